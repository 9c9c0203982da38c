// The hidden-area readers on hand-made answers: IDENTIFY DEVICE words and
// bits, DEVICE CONFIGURATION IDENTIFY, the NVMe Identify pages; the states
// and lines settled from them; and the one send function's refusal of any
// command off the read-only list.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "e2e.h"
#include "drive/hidden_area.h"
#include "drive/hidden_commands.h"

namespace {

using page = std::vector<unsigned char>;

void put_word(page &p, unsigned w, unsigned v)
{
    p[2 * w] = (unsigned char)v;
    p[2 * w + 1] = (unsigned char)(v >> 8);
}

void put_le(page &p, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[at + (size_t)i] = (unsigned char)(v >> (8 * i));
}

page identify(uint64_t user, bool lba48, unsigned w82, unsigned w83_bits, unsigned w119_bits)
{
    page p(512, 0);
    const uint64_t user28 = user > 0x0FFFFFFF ? 0x0FFFFFFF : user;
    put_word(p, 60, (unsigned)(user28 & 0xffff));
    put_word(p, 61, (unsigned)(user28 >> 16));
    put_word(p, 82, w82);
    put_word(p, 83, 0x4000 | (lba48 ? 1u << 10 : 0) | w83_bits);
    put_word(p, 85, w82);
    put_word(p, 86, lba48 ? 1u << 10 : 0);
    put_word(p, 87, 0x4000);
    if (lba48)
        for (unsigned i = 0; i < 4; i++)
            put_word(p, 100 + i, (unsigned)((user >> (16 * i)) & 0xffff));
    put_word(p, 119, 0x4000 | w119_bits);
    return p;
}

TEST(HiddenAreaParse, IdentifyWordsAndFeatureBits)
{
    struct row {
        const char *name;
        page data;
        bool ok;
        uint64_t user;
        bool lba48, hpa, dco, ama;
    };
    page packet = identify(1000, true, 0, 0, 0);
    put_word(packet, 0, 0x8580);
    page invalid83 = identify(1000, true, 1u << 10, 1u << 11, 0);
    put_word(invalid83, 83, 1u << 10 | 1u << 11);  // bits 15:14 not 01b: 82-83 hold nothing
    page invalid119 = identify(1000, true, 0, 0, 1u << 8);
    put_word(invalid119, 119, 1u << 8);
    const std::vector<row> rows = {
        {"48-bit with HPA", identify(976773168, true, 1u << 10, 0, 0), true, 976773168, true, true, false, false},
        {"48-bit past 28 bits", identify(5860533168ull, true, 0, 0, 0), true, 5860533168ull, true, false, false,
         false},
        {"28-bit only", identify(1000, false, 1u << 10, 0, 0), true, 1000, false, true, false, false},
        {"DCO", identify(1000, true, 1u << 10, 1u << 11, 0), true, 1000, true, true, true, false},
        {"AMA", identify(1000, true, 0, 0, 1u << 8), true, 1000, true, false, false, true},
        {"word 83 not valid", invalid83, true, 1000, false, false, false, false},
        {"word 119 not valid", invalid119, true, 1000, true, false, false, false},
        {"packet device", packet, false, 0, false, false, false, false},
        {"no sectors", page(512, 0), false, 0, false, false, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ata_identify_facts f;
        std::string why;
        ASSERT_EQ(parse_ata_identify(r.data.data(), r.data.size(), &f, &why), r.ok) << why;
        if (!r.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(f.user_addressable(), r.user);
        EXPECT_EQ(f.lba48, r.lba48);
        EXPECT_EQ(f.hpa_supported, r.hpa);
        EXPECT_EQ(f.dco_supported, r.dco);
        EXPECT_EQ(f.ama_supported, r.ama);
    }
    ata_identify_facts f;
    std::string why;
    EXPECT_FALSE(parse_ata_identify(page(511, 0).data(), 511, &f, &why)) << "cut short";
}

TEST(HiddenAreaParse, DeviceConfigurationIdentify)
{
    page p(512, 0);
    put_word(p, 0, 2);
    for (unsigned i = 0; i < 4; i++)
        put_word(p, 3 + i, (unsigned)((976773167ull >> (16 * i)) & 0xffff));
    uint64_t max = 0;
    std::string why;
    ASSERT_TRUE(parse_dco_identify(p.data(), p.size(), &max, &why)) << why;
    EXPECT_EQ(max, 976773167u);
    put_word(p, 0, 0);
    EXPECT_FALSE(parse_dco_identify(p.data(), p.size(), &max, &why)) << "no revision";
    put_word(p, 0, 2);
    for (unsigned i = 0; i < 4; i++)
        put_word(p, 3 + i, 0);
    EXPECT_FALSE(parse_dco_identify(p.data(), p.size(), &max, &why)) << "no maximum";
}

TEST(HiddenAreaParse, NvmeControllerNamespaceAndLists)
{
    page c(4096, 0);
    put_le(c, 256, 1u << 3, 2);
    put_le(c, 280, 4000787030016ull, 8);
    put_le(c, 296, 2000398934016ull, 8);
    put_le(c, 516, 32, 4);
    nvme_controller_facts cf;
    std::string why;
    ASSERT_TRUE(parse_nvme_controller(c.data(), c.size(), &cf, &why)) << why;
    EXPECT_EQ(cf.tnvmcap, 4000787030016ull);
    EXPECT_EQ(cf.unvmcap, 2000398934016ull);
    EXPECT_TRUE(cf.ns_management);
    EXPECT_EQ(cf.nn, 32u);
    put_le(c, 296, 5000787030016ull, 8);
    EXPECT_FALSE(parse_nvme_controller(c.data(), c.size(), &cf, &why)) << "more unallocated than total";
    put_le(c, 296, 0, 8);
    put_le(c, 288, 1, 8);
    EXPECT_FALSE(parse_nvme_controller(c.data(), c.size(), &cf, &why)) << "2^64 bytes or more";

    page n(4096, 0);
    put_le(n, 0, 1000, 8);
    put_le(n, 8, 900, 8);
    put_le(n, 16, 10, 8);
    n[25] = 1;  // two formats
    n[26] = 1;  // the second in use
    n[128 + 2] = 9;
    n[132 + 2] = 12;
    nvme_namespace_facts nf;
    ASSERT_TRUE(parse_nvme_namespace(n.data(), n.size(), &nf, &why)) << why;
    EXPECT_EQ(nf.lba_format, 1u);
    EXPECT_EQ(nf.lba_shift, 12u);
    EXPECT_EQ(nf.sectors(), 8000u);
    n[26] = 3;
    EXPECT_FALSE(parse_nvme_namespace(n.data(), n.size(), &nf, &why)) << "a format it does not list";
    n[26] = 0;
    n[130] = 40;
    EXPECT_FALSE(parse_nvme_namespace(n.data(), n.size(), &nf, &why)) << "a block size out of range";
    n[130] = 9;
    put_le(n, 8, 2000, 8);
    EXPECT_FALSE(parse_nvme_namespace(n.data(), n.size(), &nf, &why)) << "capacity above size";

    page l(4096, 0);
    put_le(l, 0, 1, 4);
    put_le(l, 4, 3, 4);
    std::vector<uint32_t> ids;
    ASSERT_TRUE(parse_nvme_list(l.data(), l.size(), &ids, &why));
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3}));
    put_le(l, 8, 2, 4);
    EXPECT_FALSE(parse_nvme_list(l.data(), l.size(), &ids, &why)) << "out of order";
    EXPECT_TRUE(ids.empty());
}

TEST(HiddenAreaSettle, StatesPiecesAndLines)
{
    // A 4096-byte-sector drive: its ATA counts are in its own sectors.
    hidden_area h;
    h.ata = true;
    h.have_identify = true;
    h.identify.user_48 = 1000;
    h.identify.lba48 = true;
    h.identify.hpa_supported = true;
    h.logical_ratio = 8;
    h.visible = 8000;
    h.have_native = true;
    h.native = 1250;
    settle_hidden_area(&h);
    EXPECT_EQ(h.state, HIDDEN_HPA);
    ASSERT_EQ(h.pieces.size(), 1u);
    EXPECT_EQ(h.pieces[0].sectors, 2000u);
    EXPECT_EQ(h.pieces[0].first, 8000u);
    EXPECT_EQ(hidden_area_lines(h),
              (std::vector<std::string>{
                  "Visible sectors: 8000 (the size the kernel reports)",
                  "ATA capacity: user addressable 8000, native max 10000, DCO max not read (no DCO feature)",
                  "Hidden area: HPA of 2000 sectors (LBA 8000-9999)"}));
    // A failed DCO IDENTIFY after the HPA was read: the HPA stays, the rest is unknown.
    h.identify.dco_supported = true;
    h.reason = "DEVICE CONFIGURATION IDENTIFY failed: Input/output error";
    settle_hidden_area(&h);
    EXPECT_EQ(h.state, HIDDEN_HPA);
    EXPECT_EQ(h.states, (std::vector<int>{HIDDEN_HPA, HIDDEN_UNKNOWN}));
    EXPECT_EQ(hidden_area_lines(h).back(),
              "Hidden area: unknown (DEVICE CONFIGURATION IDENTIFY failed: Input/output error)");
}

TEST(HiddenAreaSend, CommandsOffTheListAreRefusedBeforeTheyLeave)
{
    // A descriptor that would take any request: the refusal must come first.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char data[4096];
    uint64_t lba = 0;
    struct row {
        const char *name;
        drive_command cmd;
    };
    const std::vector<row> refused = {
        {"SET MAX ADDRESS", {.transport = TRANSPORT_SAT16, .ata_command = 0xF9}},
        {"SET MAX ADDRESS EXT", {.transport = TRANSPORT_SAT16, .ata_command = 0x37}},
        {"DCO RESTORE", {.transport = TRANSPORT_SAT16, .ata_command = 0xB1, .feature = 0xC0}},
        {"DCO FREEZE LOCK", {.transport = TRANSPORT_HDIO, .ata_command = 0xB1, .feature = 0xC1}},
        {"DCO SET", {.transport = TRANSPORT_SAT16, .ata_command = 0xB1, .feature = 0xC3}},
        {"SET ACCESSIBLE MAX ADDRESS EXT", {.transport = TRANSPORT_SAT16, .ata_command = 0x78, .feature = 0x0001}},
        {"FREEZE ACCESSIBLE MAX ADDRESS EXT", {.transport = TRANSPORT_SAT16, .ata_command = 0x78, .feature = 0x0002}},
        {"WRITE SECTORS", {.transport = TRANSPORT_HDIO, .ata_command = 0x30}},
        {"Identify CNS 0x15 (a namespace attachment list)", {.transport = TRANSPORT_NVME, .nvme_cns = 0x15}},
    };
    for (const row &r : refused) {
        SCOPED_TRACE(r.name);
        std::string error;
        errno = 0;
        EXPECT_EQ(send_drive_command(fd, r.cmd, data, &lba, &error), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(error, "not a read-only command of the allowed list; not sent");
    }
    close(fd);
    // What the tests accept of a recorded command is the same list.
    for (const char *ok : {"ata ec 0000 sat16", "ata 27 0000 sat12", "ata b1 00c2 hdio_cmd", "ata 78 0000 sat16",
                           "ata f8 0000 hdio_task", "nvme 06 01 0", "nvme 06 11 7"})
        EXPECT_TRUE(e2e::command_allowed(ok)) << ok;
    for (const char *bad : {"ata f9 0000 sat16", "ata b1 00c3 sat16", "ata 78 0001 sat16", "nvme 0d 00 1",
                            "nvme 06 15 0", "scsi 2a", "garbage"})
        EXPECT_FALSE(e2e::command_allowed(bad)) << bad;
}

}  // namespace
