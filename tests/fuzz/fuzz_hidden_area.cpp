// Fuzz target: the drive's answers to the hidden-area commands, read as the
// probe reads them, then settled, printed, reported and compared.
//
// Input: byte 0 chooses the drive (bit 0: NVMe, else ATA; bits 1-3: which
// answers came back), bytes 1-8 the visible size (little-endian), byte 9 the
// logical sector size in 512-byte sectors; then the answers, each in a slot
// of its own, zero-filled when the input ends first:
//   ATA:  IDENTIFY DEVICE (512), DEVICE CONFIGURATION IDENTIFY (512), the
//         native max LBA (8), the accessible native max LBA (8);
//   NVMe: Identify Controller (4096), the active list (4096), the allocated
//         list (4096), Identify Namespace (4096, the answer of every namespace).
// Checked beyond the sanitizers: no line holds a control character; every
// hidden stretch has sectors; a drive compared with itself gives no warning;
// the report object is one JSON value.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivekit.h"
#include "drive/hidden_area.h"
#include "output/record.h"

namespace {

struct input {
    const uint8_t *data;
    size_t size, at;
    // The next n bytes, zero past the end of the input.
    std::vector<unsigned char> take(size_t n)
    {
        std::vector<unsigned char> out(n, 0);
        if (at < size)
            memcpy(out.data(), data + at, size - at < n ? size - at : n);
        at += n;
        return out;
    }
};

uint64_t le64(const std::vector<unsigned char> &b)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | b[(size_t)i];
    return v;
}

void fail(const char *what)
{
    fprintf(stderr, "fuzz_hidden_area: %s\n", what);
    abort();
}

void read_ata(input &in, unsigned answered, hidden_area *h)
{
    h->ata = true;
    std::string why;
    const std::vector<unsigned char> identify = in.take(512), dco = in.take(512);
    const uint64_t native = le64(in.take(8)), ama = le64(in.take(8));
    if (!parse_ata_identify(identify.data(), identify.size(), &h->identify, &why)) {
        if (why.empty())
            fail("an IDENTIFY answer refused without a reason");
        h->reason = why;
        return;
    }
    if (h->identify.user_addressable() == 0)
        fail("an IDENTIFY answer taken without user addressable sectors");
    h->have_identify = true;
    if ((answered & 1) && h->identify.ama_supported && ama != UINT64_MAX) {
        h->have_ama = true;
        h->ama_native = ama + 1;
    } else if ((answered & 1) && native != UINT64_MAX) {
        h->have_native = true;
        h->native = native + 1;
    }
    uint64_t max_lba = 0;
    if (answered & 2) {
        if (parse_dco_identify(dco.data(), dco.size(), &max_lba, &why) && max_lba != UINT64_MAX) {
            h->have_dco = true;
            h->dco = max_lba + 1;
        } else if (h->reason.empty()) {
            h->reason = "DEVICE CONFIGURATION IDENTIFY failed: " + why;
        }
    }
}

void read_nvme(input &in, unsigned answered, hidden_area *h)
{
    h->nvme = true;
    h->this_nsid = 1;
    std::string why;
    const std::vector<unsigned char> ctrl = in.take(4096), active = in.take(4096), allocated = in.take(4096),
                                     ns = in.take(4096);
    if (!parse_nvme_controller(ctrl.data(), ctrl.size(), &h->controller, &why)) {
        h->reason = why;
        return;
    }
    h->have_controller = true;
    std::vector<uint32_t> ids;
    if ((answered & 1) && parse_nvme_list(active.data(), active.size(), &ids, &why)) {
        h->have_active = true;
        for (uint32_t id : ids) {
            nvme_namespace_facts n;
            n.nsid = id;
            n.active = true;
            n.this_node = id == h->this_nsid;
            h->namespaces.push_back(n);
        }
    }
    if ((answered & 2) && parse_nvme_list(allocated.data(), allocated.size(), &ids, &why)) {
        h->have_allocated = true;
        for (uint32_t id : ids) {
            bool known = false;
            for (nvme_namespace_facts &n : h->namespaces)
                if (n.nsid == id)
                    known = n.allocated = true;
            if (!known && h->namespaces.size() < 64) {
                nvme_namespace_facts n;
                n.nsid = id;
                n.allocated = true;
                h->namespaces.push_back(n);
            }
        }
    }
    for (nvme_namespace_facts &n : h->namespaces)
        if (!parse_nvme_namespace(ns.data(), ns.size(), &n, &why) && h->reason.empty())
            h->reason = "Identify Namespace failed: " + why;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input in{data, size, 0};
    const std::vector<unsigned char> head = in.take(10);
    hidden_area h;
    h.visible = 0;
    for (int i = 8; i >= 1; i--)
        h.visible = h.visible << 8 | head[(size_t)i];
    h.logical_ratio = head[9] == 0 ? 1 : head[9];
    const unsigned answered = head[0] >> 1 & 7;
    if (head[0] & 1)
        read_nvme(in, answered, &h);
    else
        read_ata(in, answered, &h);
    settle_hidden_area(&h);

    for (const hidden_piece &p : h.pieces)
        if (p.sectors == 0)
            fail("a hidden stretch without sectors");
    for (const std::string &line : hidden_area_lines(h))
        for (char c : line)
            if ((unsigned char)c < 0x20)
                fail("a control character in a drive block line");

    // The record on a drive, as the drive block, the warnings and the report see it.
    static disk_control_block *dcb = static_cast<disk_control_block *>(alloc_aligned(sizeof *dcb));
    if (dcb == nullptr)
        return 0;
    dcb->io.fd = -1;
    dcb->hidden = &h;
    if (!hidden_area_warnings(dcb, dcb).empty())
        fail("a drive compared with itself warns");
    const std::string text = hidden_area_json(dcb).dump();
    if (nlohmann::json::parse(text, nullptr, false).is_discarded())
        fail("the report object is no JSON");
    FILE *sink = fopen("/dev/null", "w");
    if (sink != nullptr) {
        log_hidden_area(sink, dcb);
        fclose(sink);
    }
    dcb->hidden = nullptr;
    return 0;
}
