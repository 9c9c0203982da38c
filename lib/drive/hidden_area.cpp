// Hidden areas: what the drive says of its native size, read with the
// commands of hidden_commands.h only, and the lines, warnings and states
// made of it.
#include "drive/hidden_area.h"
#include "drive/hidden_commands.h"
#include "drive/drive.h"
#include "base/ull.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/hdreg.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace {

constexpr size_t ATA_DATA = 512;
constexpr size_t NVME_DATA = 4096;
// Namespaces asked about one by one: one list page holds 1024 identifiers.
constexpr size_t NVME_LIST_MAX = 1024;

uint16_t word(const unsigned char *data, unsigned w)
{
    return (uint16_t)(data[2 * w] | data[2 * w + 1] << 8);
}

uint64_t le_bytes(const unsigned char *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = n; i > 0; i--)
        v = v << 8 | p[i - 1];
    return v;
}

std::string hex_byte(unsigned v)
{
    char text[8];
    snprintf(text, sizeof text, "%02Xh", v & 0xff);
    return text;
}

// The name a command is reported by.
std::string command_name(const drive_command &cmd)
{
    if (cmd.transport == TRANSPORT_NVME) {
        const allowed_nvme_command *c = allowed_nvme(0x06, cmd.nvme_cns);
        return c != nullptr ? c->name : "Identify CNS " + hex_byte(cmd.nvme_cns);
    }
    const allowed_ata_command *c = allowed_ata(cmd.ata_command, cmd.feature);
    return c != nullptr ? c->name : "ATA command " + hex_byte(cmd.ata_command);
}

// The ATA registers of a descriptor-format sense answer (the ATA Status
// Return descriptor, code 09h), as the SCSI/ATA Translation gives them back.
bool ata_registers(const unsigned char *sense, size_t len, uint8_t *status, uint8_t *error, uint64_t *lba,
                   bool ext)
{
    if (len < 8 || (sense[0] & 0x7f) < 0x72)
        return false;
    size_t total = 8 + sense[7];
    if (total > len)
        total = len;
    for (size_t at = 8; at + 14 <= total; at += 2 + sense[at + 1]) {
        const unsigned char *d = sense + at;
        if (d[0] != 0x09 || d[1] < 0x0c)
            continue;
        *error = d[3];
        *status = d[13];
        uint64_t v = (uint64_t)d[11] << 16 | (uint64_t)d[9] << 8 | d[7];
        if (ext)
            v |= (uint64_t)d[10] << 40 | (uint64_t)d[8] << 32 | (uint64_t)d[6] << 24;
        else
            v |= (uint64_t)(d[12] & 0x0f) << 24;
        *lba = v;
        return true;
    }
    return false;
}

int send_sat16(int fd, const allowed_ata_command &c, uint16_t feature, unsigned char *data, uint64_t *lba,
               std::string *error)
{
    unsigned char cdb[16] = {};
    unsigned char sense[64] = {};
    cdb[0] = 0x85;  // ATA PASS-THROUGH (16)
    if (c.data_in) {
        cdb[1] = 4 << 1;  // PIO Data-In
        cdb[2] = 0x0e;    // T_DIR from the device, BYTE_BLOCK, length in the count field
        cdb[6] = 1;       // one 512-byte block
    } else {
        cdb[1] = 3 << 1;  // Non-data
        cdb[2] = 0x20;    // CK_COND: the registers come back in the sense data
        cdb[13] = 0x40;   // LBA mode
    }
    if (c.ext)
        cdb[1] |= 1;
    cdb[3] = (unsigned char)(feature >> 8);
    cdb[4] = (unsigned char)feature;
    cdb[14] = c.command;
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 15000;
    if (c.data_in) {
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.dxfer_len = ATA_DATA;
        io.dxferp = data;
    } else {
        io.dxfer_direction = SG_DXFER_NONE;
    }
    if (ioctl(fd, SG_IO, &io) != 0) {
        *error = strerror(errno);
        return -1;
    }
    uint8_t ata_status = 0, ata_error = 0;
    uint64_t value = 0;
    const bool regs = ata_registers(sense, io.sb_len_wr, &ata_status, &ata_error, &value, c.ext);
    if (regs && (ata_status & 0x01)) {
        *error = "the drive aborted it (ATA status " + hex_byte(ata_status) + ", error " + hex_byte(ata_error) + ")";
        return -1;
    }
    if (io.host_status != 0 || io.driver_status > 0x08 /* DRIVER_SENSE is expected */) {
        char text[96];
        snprintf(text, sizeof text, "host status %u, driver status %u", io.host_status, io.driver_status);
        *error = text;
        return -1;
    }
    if (io.status != 0 && !regs) {
        char text[128];
        const unsigned key = io.sb_len_wr >= 4 ? ((sense[0] & 0x7f) >= 0x72 ? sense[1] : sense[2]) & 0x0f : 0;
        const unsigned asc = io.sb_len_wr >= 14 ? ((sense[0] & 0x7f) >= 0x72 ? sense[2] : sense[12]) : 0;
        snprintf(text, sizeof text, "refused (SCSI status %02Xh, sense key %u, ASC %02Xh)", io.status, key, asc);
        *error = text;
        return -1;
    }
    if (!c.data_in) {
        if (!regs) {
            *error = "no ATA registers came back";
            return -1;
        }
        *lba = value;
    }
    return 0;
}

int send_hdio(int fd, const allowed_ata_command &c, uint16_t feature, unsigned char *data, uint64_t *lba,
              std::string *error)
{
    if (c.ext) {
        *error = "a 48-bit command cannot pass the IDE driver's requests";
        return -1;
    }
    if (c.data_in) {
        unsigned char args[4 + ATA_DATA] = {};
        args[0] = c.command;
        args[2] = (unsigned char)feature;
        args[3] = 1;
        if (ioctl(fd, HDIO_DRIVE_CMD, args) != 0) {
            *error = strerror(errno);
            return -1;
        }
        memcpy(data, args + 4, ATA_DATA);
        return 0;
    }
    unsigned char task[7] = {};
    task[0] = c.command;
    task[1] = (unsigned char)feature;
    task[6] = 0x40;
    if (ioctl(fd, HDIO_DRIVE_TASK, task) != 0) {
        *error = strerror(errno);
        return -1;
    }
    if (task[0] & 0x01) {
        *error = "the drive aborted it (ATA status " + hex_byte(task[0]) + ", error " + hex_byte(task[1]) + ")";
        return -1;
    }
    *lba = (uint64_t)task[3] | (uint64_t)task[4] << 8 | (uint64_t)task[5] << 16 | (uint64_t)(task[6] & 0x0f) << 24;
    return 0;
}

int send_nvme(int fd, const drive_command &cmd, unsigned char *data, std::string *error)
{
    struct nvme_admin_cmd a;
    memset(&a, 0, sizeof a);
    a.opcode = 0x06;
    a.nsid = cmd.nvme_nsid;
    a.addr = (uint64_t)(uintptr_t)data;
    a.data_len = NVME_DATA;
    a.cdw10 = cmd.nvme_cns;
    int r = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &a);
    if (r < 0) {
        *error = strerror(errno);
        return -1;
    }
    if (r > 0) {
        char text[64];
        snprintf(text, sizeof text, "NVMe status %04Xh", (unsigned)r);
        *error = text;
        return -1;
    }
    return 0;
}

}  // namespace

int send_drive_command(int fd, const drive_command &cmd, unsigned char *data, uint64_t *lba, std::string *error)
{
    if (cmd.transport == TRANSPORT_NVME) {
        if (allowed_nvme(0x06, cmd.nvme_cns) == nullptr) {
            *error = "not a read-only command of the allowed list; not sent";
            errno = EPERM;
            return -1;
        }
        memset(data, 0, NVME_DATA);
        return send_nvme(fd, cmd, data, error);
    }
    const allowed_ata_command *c = allowed_ata(cmd.ata_command, cmd.feature);
    if (c == nullptr) {
        *error = "not a read-only command of the allowed list; not sent";
        errno = EPERM;
        return -1;
    }
    if (c->data_in)
        memset(data, 0, ATA_DATA);
    *lba = 0;
    return cmd.transport == TRANSPORT_SAT16 ? send_sat16(fd, *c, cmd.feature, data, lba, error)
                                            : send_hdio(fd, *c, cmd.feature, data, lba, error);
}

// ---------------------------------------------------------------- parsing

const char *hidden_state_name(int state)
{
    static const char *const names[] = {"not_applicable", "none", "hpa", "dco", "ama", "namespaces",
                                        "unlocked_by_kernel", "unknown"};
    return state >= 0 && state < (int)(sizeof names / sizeof names[0]) ? names[state] : "unknown";
}

bool parse_ata_identify(const unsigned char *data, size_t size, ata_identify_facts *f, std::string *why)
{
    *f = ata_identify_facts{};
    if (size < ATA_DATA) {
        *why = "IDENTIFY DEVICE answer cut short";
        return false;
    }
    if (word(data, 0) & 0x8000) {
        *why = "IDENTIFY DEVICE answer is a packet device's";
        return false;
    }
    static const unsigned kept[8] = {60, 61, 82, 83, 85, 86, 119, 120};
    for (int i = 0; i < 8; i++)
        f->words[i] = word(data, kept[i]);
    f->user_28 = (uint64_t)word(data, 61) << 16 | word(data, 60);
    f->user_48 = (uint64_t)word(data, 103) << 48 | (uint64_t)word(data, 102) << 32 | (uint64_t)word(data, 101) << 16 |
                 word(data, 100);
    // Words 82-84 and 85-87 hold something only when bits 15:14 of 83 and 87 read 01b.
    const bool w83_valid = (word(data, 83) & 0xc000) == 0x4000;
    const bool w87_valid = (word(data, 87) & 0xc000) == 0x4000;
    const bool w119_valid = (word(data, 119) & 0xc000) == 0x4000;
    if (w83_valid) {
        f->hpa_supported = (word(data, 82) & (1u << 10)) != 0;
        f->dco_supported = (word(data, 83) & (1u << 11)) != 0;
        f->lba48 = (word(data, 83) & (1u << 10)) != 0 && (!w87_valid || (word(data, 86) & (1u << 10)) != 0);
    }
    if (w87_valid)
        f->hpa_enabled = (word(data, 85) & (1u << 10)) != 0;
    if (w119_valid)
        f->ama_supported = (word(data, 119) & (1u << 8)) != 0;
    if (f->user_addressable() == 0) {
        *why = "IDENTIFY DEVICE gives no user addressable sectors";
        return false;
    }
    return true;
}

bool parse_dco_identify(const unsigned char *data, size_t size, uint64_t *max_lba, std::string *why)
{
    if (size < ATA_DATA) {
        *why = "DEVICE CONFIGURATION IDENTIFY answer cut short";
        return false;
    }
    if (word(data, 0) == 0) {
        *why = "DEVICE CONFIGURATION IDENTIFY answer has no revision";
        return false;
    }
    *max_lba = (uint64_t)word(data, 6) << 48 | (uint64_t)word(data, 5) << 32 | (uint64_t)word(data, 4) << 16 |
               word(data, 3);
    if (*max_lba == 0) {
        *why = "DEVICE CONFIGURATION IDENTIFY gives no maximum LBA";
        return false;
    }
    return true;
}

uint64_t nvme_namespace_facts::sectors() const
{
    if (lba_shift < 9)
        return nsze >> (9 - lba_shift);
    const unsigned up = lba_shift - 9;
    return up >= 64 || nsze > (UINT64_MAX >> up) ? UINT64_MAX : nsze << up;
}

bool parse_nvme_controller(const unsigned char *data, size_t size, nvme_controller_facts *f, std::string *why)
{
    *f = nvme_controller_facts{};
    if (size < NVME_DATA) {
        *why = "Identify Controller answer cut short";
        return false;
    }
    f->oacs = (uint16_t)le_bytes(data + 256, 2);
    f->ns_management = (f->oacs & (1u << 3)) != 0;
    f->tnvmcap = le_bytes(data + 280, 8);
    f->unvmcap = le_bytes(data + 296, 8);
    f->capacity_too_large = le_bytes(data + 288, 8) != 0 || le_bytes(data + 304, 8) != 0;
    f->nn = (uint32_t)le_bytes(data + 516, 4);
    if (f->capacity_too_large) {
        *why = "Identify Controller gives a capacity of 2^64 bytes or more";
        return false;
    }
    if (f->unvmcap > f->tnvmcap) {
        *why = "Identify Controller gives more unallocated capacity than total";
        return false;
    }
    return true;
}

bool parse_nvme_namespace(const unsigned char *data, size_t size, nvme_namespace_facts *f, std::string *why)
{
    if (size < NVME_DATA) {
        *why = "Identify Namespace answer cut short";
        return false;
    }
    f->nsze = le_bytes(data, 8);
    f->ncap = le_bytes(data + 8, 8);
    f->nuse = le_bytes(data + 16, 8);
    const unsigned nlbaf = data[25];  // 0's based
    const unsigned flbas = data[26];
    f->lba_format = (flbas & 0x0f) | ((flbas >> 5) & 0x03) << 4;
    if (f->lba_format > nlbaf || f->lba_format >= 64) {
        *why = "Identify Namespace names an LBA format it does not list";
        return false;
    }
    f->lba_shift = data[128 + 4 * f->lba_format + 2];
    if (f->lba_shift < 9 || f->lba_shift > 16) {
        *why = "Identify Namespace gives a block size outside 512 to 65536 bytes";
        return false;
    }
    if (f->ncap > f->nsze || f->nuse > f->ncap) {
        *why = "Identify Namespace gives a capacity or use above its size";
        return false;
    }
    f->read = true;
    return true;
}

bool parse_nvme_list(const unsigned char *data, size_t size, std::vector<uint32_t> *ids, std::string *why)
{
    ids->clear();
    if (size < NVME_DATA) {
        *why = "namespace list cut short";
        return false;
    }
    for (size_t i = 0; i < NVME_LIST_MAX; i++) {
        const uint32_t id = (uint32_t)le_bytes(data + 4 * i, 4);
        if (id == 0)
            break;
        if (id == 0xffffffff || (!ids->empty() && id <= ids->back())) {
            *why = "namespace list is not in ascending order";
            ids->clear();
            return false;
        }
        ids->push_back(id);
    }
    return true;
}

// ---------------------------------------------------------------- probing

namespace {

// Sends one command and records it on the drive's record.
bool ask(hidden_area *h, int fd, const drive_command &cmd, unsigned char *data, uint64_t *lba, std::string *error)
{
    hidden_command_record rec;
    rec.name = command_name(cmd);
    if (cmd.transport == TRANSPORT_NVME && cmd.nvme_nsid != 0)
        rec.name += " nsid " + std::to_string(cmd.nvme_nsid);
    const bool ok = send_drive_command(fd, cmd, data, lba, error) == 0;
    rec.ok = ok;
    if (!ok)
        rec.error = *error;
    h->commands.push_back(rec);
    return ok;
}

void unknown(hidden_area *h, const std::string &command, const std::string &error)
{
    if (h->reason.empty())
        h->reason = command + " failed: " + error;
}

void probe_ata(hidden_area *h, int fd, drive_transport t)
{
    h->ata = true;
    unsigned char data[ATA_DATA];
    uint64_t lba = 0;
    std::string error;
    drive_command identify{.transport = t, .ata_command = 0xEC};
    if (!ask(h, fd, identify, data, &lba, &error)) {
        unknown(h, t == TRANSPORT_SAT16 ? "IDENTIFY DEVICE through ATA PASS-THROUGH" : "IDENTIFY DEVICE", error);
        return;
    }
    if (!parse_ata_identify(data, sizeof data, &h->identify, &error)) {
        h->reason = error;
        return;
    }
    h->have_identify = true;
    const ata_identify_facts &f = h->identify;
    if (f.ama_supported) {
        drive_command get{.transport = t, .ata_command = 0x78, .feature = 0x0000};
        if (ask(h, fd, get, data, &lba, &error)) {
            h->have_ama = true;
            h->ama_native = lba + 1;
        } else {
            unknown(h, "GET NATIVE MAX ADDRESS EXT", error);
        }
    } else if (f.hpa_supported) {
        // The IDE driver passes 28-bit commands only; their answer holds for a
        // drive whose sectors all lie below 2^28 - 1.
        const bool ext = f.lba48 && !(t == TRANSPORT_HDIO && f.user_addressable() < 0x0FFFFFFF);
        drive_command read{.transport = t, .ata_command = (uint8_t)(ext ? 0x27 : 0xF8)};
        h->native_command = ext ? "READ NATIVE MAX ADDRESS EXT" : "READ NATIVE MAX ADDRESS";
        if (ask(h, fd, read, data, &lba, &error)) {
            h->have_native = true;
            h->native = lba + 1;
        } else {
            unknown(h, h->native_command, error);
        }
    }
    if (f.dco_supported) {
        drive_command dco{.transport = t, .ata_command = 0xB1, .feature = 0xC2};
        uint64_t max_lba = 0;
        if (!ask(h, fd, dco, data, &lba, &error))
            unknown(h, "DEVICE CONFIGURATION IDENTIFY", error);
        else if (!parse_dco_identify(data, sizeof data, &max_lba, &error))
            unknown(h, "DEVICE CONFIGURATION IDENTIFY", error);
        else {
            h->have_dco = true;
            h->dco = max_lba + 1;
        }
    }
}

nvme_namespace_facts *namespace_of(hidden_area *h, uint32_t nsid)
{
    for (nvme_namespace_facts &n : h->namespaces)
        if (n.nsid == nsid)
            return &n;
    nvme_namespace_facts n;
    n.nsid = nsid;
    h->namespaces.push_back(n);
    return &h->namespaces.back();
}

void probe_nvme(hidden_area *h, int fd)
{
    h->nvme = true;
    int nsid = ioctl(fd, NVME_IOCTL_ID);
    h->this_nsid = nsid > 0 ? (uint32_t)nsid : 0;
    static unsigned char data[NVME_DATA];
    uint64_t lba = 0;
    std::string error;
    drive_command ctrl{.transport = TRANSPORT_NVME, .nvme_cns = 0x01};
    if (!ask(h, fd, ctrl, data, &lba, &error)) {
        unknown(h, "Identify Controller", error);
        return;
    }
    if (!parse_nvme_controller(data, sizeof data, &h->controller, &error)) {
        h->reason = error;
        return;
    }
    h->have_controller = true;
    std::vector<uint32_t> ids;
    drive_command active{.transport = TRANSPORT_NVME, .nvme_cns = 0x02};
    if (!ask(h, fd, active, data, &lba, &error))
        unknown(h, "Identify Active Namespace List", error);
    else if (!parse_nvme_list(data, sizeof data, &ids, &error))
        unknown(h, "Identify Active Namespace List", error);
    else {
        h->have_active = true;
        for (uint32_t id : ids)
            namespace_of(h, id)->active = true;
    }
    if (h->controller.ns_management) {
        drive_command allocated{.transport = TRANSPORT_NVME, .nvme_cns = 0x10};
        if (!ask(h, fd, allocated, data, &lba, &error))
            unknown(h, "Identify Allocated Namespace List", error);
        else if (!parse_nvme_list(data, sizeof data, &ids, &error))
            unknown(h, "Identify Allocated Namespace List", error);
        else {
            h->have_allocated = true;
            for (uint32_t id : ids)
                namespace_of(h, id)->allocated = true;
        }
    }
    if (h->this_nsid != 0)
        namespace_of(h, h->this_nsid)->this_node = true;
    std::sort(h->namespaces.begin(), h->namespaces.end(),
              [](const nvme_namespace_facts &a, const nvme_namespace_facts &b) { return a.nsid < b.nsid; });
    for (nvme_namespace_facts &n : h->namespaces) {
        // An attached namespace answers Identify Namespace; one only allocated
        // answers the allocated form.
        const bool active_one = n.active || (!h->have_active && n.this_node);
        drive_command one{.transport = TRANSPORT_NVME, .nvme_cns = (uint8_t)(active_one ? 0x00 : 0x11),
                          .nvme_nsid = n.nsid};
        if (!ask(h, fd, one, data, &lba, &error))
            unknown(h, "Identify Namespace nsid " + std::to_string(n.nsid), error);
        else if (!parse_nvme_namespace(data, sizeof data, &n, &error))
            unknown(h, "Identify Namespace nsid " + std::to_string(n.nsid), error);
    }
}

const char *other_kind_name(int kind)
{
    switch (kind) {
    case DRIVE_VIRTIO:
        return "virtio";
    case DRIVE_MD:
        return "md array";
    case DRIVE_DM:
        return "device mapper";
    case DRIVE_LOOP:
        return "loop device";
    default:
        return "block device";
    }
}

}  // namespace

void probe_hidden_area(disk_control_block *dcb)
{
    hidden_area *h = new hidden_area;
    dcb->hidden = h;
    h->visible = dcb->geometry.total_sectors;
    const uint32_t logical = dcb->geometry.logical_sector_size ? dcb->geometry.logical_sector_size : SECTOR_SIZE;
    h->logical_ratio = logical >= SECTOR_SIZE ? logical / SECTOR_SIZE : 1;
    const int fd = dcb->io.fd;
    switch (dcb->identity.kind) {
    case DRIVE_BY_PATH:
        probe_ata(h, fd, dcb->identity.is_scsi ? TRANSPORT_SAT16 : TRANSPORT_HDIO);
        break;
    case DRIVE_SCSI:
        probe_ata(h, fd, TRANSPORT_SAT16);
        break;
    case DRIVE_IDE:
        probe_ata(h, fd, TRANSPORT_HDIO);
        break;
    case DRIVE_NVME:
        probe_nvme(h, fd);
        break;
    case DRIVE_MD:
    case DRIVE_DM:
    case DRIVE_LOOP:
        h->state = HIDDEN_NOT_APPLICABLE;
        h->reason = std::string(other_kind_name(dcb->identity.kind)) + ": its sectors lie on other devices";
        return;
    default:
        h->state = HIDDEN_UNKNOWN;
        h->states = {HIDDEN_UNKNOWN};
        h->reason = std::string("a ") + other_kind_name(dcb->identity.kind) + " answers no ATA or NVMe commands";
        return;
    }
    settle_hidden_area(h);
}

namespace {

uint64_t scaled(uint64_t count, unsigned ratio)
{
    return count > UINT64_MAX / ratio ? UINT64_MAX : count * ratio;
}

void add_state(hidden_area *h, int state)
{
    for (int s : h->states)
        if (s == state)
            return;
    h->states.push_back(state);
}

void add_piece(hidden_area *h, int state, const std::string &kind, uint64_t first, uint64_t end)
{
    if (end <= first)
        return;
    h->pieces.push_back(hidden_piece{.kind = kind, .sectors = end - first, .first = first});
    add_state(h, state);
}

}  // namespace

void settle_hidden_area(hidden_area *h)
{
    h->states.clear();
    h->pieces.clear();
    if (h->logical_ratio == 0)
        h->logical_ratio = 1;
    const unsigned r = h->logical_ratio;
    if (h->ata && h->have_identify) {
        const uint64_t user = scaled(h->identify.user_addressable(), r);
        uint64_t end = h->visible;
        if (h->visible > user)
            add_state(h, HIDDEN_UNLOCKED_BY_KERNEL);
        if (h->have_ama) {
            const uint64_t native = scaled(h->ama_native, r);
            add_piece(h, HIDDEN_AMA, "AMA", end, native);
            if (native > end)
                end = native;
        } else if (h->have_native) {
            const uint64_t native = scaled(h->native, r);
            add_piece(h, HIDDEN_HPA, "HPA", end, native);
            if (native > end)
                end = native;
        }
        if (h->have_dco)
            add_piece(h, HIDDEN_DCO, "DCO", end, scaled(h->dco, r));
    }
    if (h->nvme && h->have_controller) {
        // A namespace of no blocks hides nothing; unallocated bytes short of
        // a sector still count as one.
        for (const nvme_namespace_facts &n : h->namespaces)
            if (!n.this_node && n.read && n.sectors() != 0)
                h->pieces.push_back(hidden_piece{.kind = "NVMe namespace nsid " + std::to_string(n.nsid),
                                                 .sectors = n.sectors(), .first = 0});
        if (h->controller.unvmcap != 0)
            h->pieces.push_back(hidden_piece{.kind = "unallocated NVMe capacity",
                                             .sectors = h->controller.unvmcap / SECTOR_SIZE +
                                                        (h->controller.unvmcap % SECTOR_SIZE != 0),
                                             .first = 0});
        if (!h->pieces.empty())
            add_state(h, HIDDEN_NAMESPACES);
    }
    if (!h->reason.empty())
        add_state(h, HIDDEN_UNKNOWN);
    if (h->states.empty())
        add_state(h, HIDDEN_NONE);
    // The state named first is the one that hides sectors, if any does.
    h->state = h->states.front();
    for (int s : h->states)
        if (s != HIDDEN_UNLOCKED_BY_KERNEL && s != HIDDEN_UNKNOWN) {
            h->state = s;
            break;
        }
}

// ---------------------------------------------------------------- lines

namespace {

std::string count_or(bool have, uint64_t v, const std::string &missing)
{
    return have ? std::to_string(v) : missing;
}

std::string namespace_item(const hidden_area &h, const nvme_namespace_facts &n)
{
    std::string s = "nsid " + std::to_string(n.nsid);
    if (n.this_node && n.nsid == h.this_nsid)
        return s;
    if (n.read)
        s += ": " + std::to_string(n.sectors()) + " sectors";
    else
        s += ": not read";
    return s + ", not this node";
}

std::string namespace_list(const hidden_area &h, bool allocated)
{
    std::string items;
    size_t count = 0;
    for (const nvme_namespace_facts &n : h.namespaces) {
        if (allocated ? !n.allocated : !n.active)
            continue;
        count++;
        items += (items.empty() ? "" : ", ") + namespace_item(h, n);
    }
    return std::to_string(count) + (items.empty() ? "" : " (" + items + ")");
}

}  // namespace

std::vector<std::string> hidden_area_lines(const hidden_area &h)
{
    std::vector<std::string> out;
    out.push_back("Visible sectors: " + std::to_string(h.visible) + " (the size the kernel reports)");
    if (!h.ata && !h.nvme && h.state == HIDDEN_NOT_APPLICABLE) {
        out.push_back("Hidden area: not applicable (" + h.reason + ")");
        return out;
    }
    const unsigned r = h.logical_ratio ? h.logical_ratio : 1;
    if (h.ata && h.have_identify) {
        const ata_identify_facts &f = h.identify;
        std::string line = "ATA capacity: user addressable " + std::to_string(scaled(f.user_addressable(), r));
        if (!f.lba48)
            line += " (28-bit)";
        if (h.have_ama)
            line += ", native max " + std::to_string(scaled(h.ama_native, r)) + " (accessible max address)";
        else if (f.ama_supported)
            line += ", native max not read";
        else if (f.hpa_supported)
            line += ", native max " + count_or(h.have_native, scaled(h.native, r), "not read");
        else
            line += ", native max not read (no HPA feature)";
        if (f.dco_supported)
            line += ", DCO max " + count_or(h.have_dco, scaled(h.dco, r), "not read");
        else
            line += ", DCO max not read (no DCO feature)";
        out.push_back(line);
    }
    if (h.nvme && h.have_controller) {
        std::string line = "NVMe capacity: " + std::to_string(h.controller.tnvmcap) + " bytes, unallocated " +
                           std::to_string(h.controller.unvmcap) + "; namespaces active " +
                           (h.have_active ? namespace_list(h, false) : std::string("not read"));
        if (h.have_allocated)
            line += ", allocated " + namespace_list(h, true);
        else if (!h.controller.ns_management)
            line += ", allocated not reported (no namespace management)";
        else
            line += ", allocated not read";
        out.push_back(line);
    }
    for (const hidden_piece &p : h.pieces) {
        if (p.kind == "unallocated NVMe capacity")
            out.push_back("Hidden area: unallocated NVMe capacity of " + std::to_string(h.controller.unvmcap) +
                          " bytes (in no namespace)");
        else if (p.first == 0)
            out.push_back("Hidden area: " + p.kind + " of " + std::to_string(p.sectors) + " sectors (not this node)");
        else
            out.push_back("Hidden area: " + p.kind + " of " + std::to_string(p.sectors) + " sectors (LBA " +
                          std::to_string(p.first) + "-" + std::to_string(p.first + p.sectors - 1) + ")");
    }
    for (int s : h.states) {
        if (s == HIDDEN_UNLOCKED_BY_KERNEL)
            out.push_back("Hidden area: HPA unlocked by the kernel (visible size above IDENTIFY's)");
        else if (s == HIDDEN_UNKNOWN)
            out.push_back("Hidden area: unknown (" + h.reason + ")");
        else if (s == HIDDEN_NONE)
            out.push_back("Hidden area: none");
    }
    return out;
}

const hidden_area *hidden_area_of(const disk_control_block *dcb)
{
    return dcb != nullptr ? dcb->hidden : nullptr;
}

bool has_hidden_area(const disk_control_block *dcb)
{
    const hidden_area *h = hidden_area_of(dcb);
    return h != nullptr && !h->pieces.empty();
}

std::vector<hidden_span> hidden_spans(const disk_control_block *dcb)
{
    std::vector<hidden_span> out;
    const hidden_area *h = hidden_area_of(dcb);
    if (h == nullptr)
        return out;
    uint64_t next = dcb->geometry.total_sectors;
    for (const hidden_piece &p : h->pieces) {
        const uint64_t first = p.first != 0 ? p.first : next;
        out.push_back(hidden_span{.piece = &p, .first = first});
        next = first + p.sectors < first ? UINT64_MAX : first + p.sectors;
    }
    return out;
}

uint64_t hidden_area_end(const disk_control_block *dcb)
{
    uint64_t end = dcb->geometry.total_sectors;
    for (const hidden_span &s : hidden_spans(dcb)) {
        const uint64_t last = s.first + s.piece->sectors < s.first ? UINT64_MAX : s.first + s.piece->sectors;
        end = std::max(end, last);
    }
    return end;
}

void log_hidden_area(FILE *log, const disk_control_block *dcb)
{
    const hidden_area *h = hidden_area_of(dcb);
    if (h == nullptr) {
        // Only the block device backend probes; every other one reads a file.
        if (dcb->io.format != nullptr || dcb->io.is_image)
            fprintf(log, "Hidden area: not applicable (image file)\n");
        return;
    }
    for (const std::string &line : hidden_area_lines(*h))
        fprintf(log, "%s\n", line.c_str());
}

// ---------------------------------------------------------------- warnings

namespace {

bool shows_piece(const hidden_area *h, const hidden_piece &p)
{
    if (h == nullptr)
        return false;
    for (const hidden_piece &q : h->pieces)
        if (q.kind == p.kind && q.sectors == p.sectors)
            return true;
    return false;
}

uint64_t native_size(const hidden_area *h)
{
    if (h == nullptr || !h->ata || !h->have_identify)
        return 0;
    uint64_t n = h->visible;
    const unsigned r = h->logical_ratio ? h->logical_ratio : 1;
    if (h->have_ama && scaled(h->ama_native, r) > n)
        n = scaled(h->ama_native, r);
    if (h->have_native && scaled(h->native, r) > n)
        n = scaled(h->native, r);
    if (h->have_dco && scaled(h->dco, r) > n)
        n = scaled(h->dco, r);
    return n;
}

}  // namespace

std::vector<std::string> hidden_area_warnings(const disk_control_block *src, const disk_control_block *dst)
{
    std::vector<std::string> out;
    const hidden_area *s = hidden_area_of(src), *d = hidden_area_of(dst);
    const struct {
        const hidden_area *own, *other;
        const char *side, *other_side;
    } sides[2] = {{s, d, "source", "destination"}, {d, s, "destination", "source"}};
    for (const auto &side : sides) {
        if (side.own == nullptr)
            continue;
        for (const hidden_piece &p : side.own->pieces)
            if (!shows_piece(side.other, p))
                out.push_back(std::string("WARNING: the ") + side.side + " has a hidden area of " +
                              std::to_string(p.sectors) + " sectors (" + p.kind + ") that the " + side.other_side +
                              " does not show; those sectors were not compared");
    }
    const uint64_t ns = native_size(s), nd = native_size(d);
    if (ns != 0 && nd != 0 && ns != nd)
        out.push_back("WARNING: the drives differ in native size: source " + std::to_string(ns) +
                      " sectors, destination " + std::to_string(nd) + " sectors");
    return out;
}
