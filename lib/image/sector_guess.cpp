// The sector size of an image's PC table when the image records none
// (sector_guess.h). Conservative: every doubt keeps 512, the size every
// table was read in before, so an ordinary table never changes its reading.
#include "image/sector_guess.h"
#include "image/image.h"
#include "base/le_bytes.h"

#include <cstring>
#include <mutex>

extern const image_format ewf_image_format;   // ewf.cpp
extern const image_format vhdx_image_format;  // vhdi.cpp

namespace {

constexpr uint64_t UNIT = 4096 / SECTOR_SIZE;  // 512-byte sectors in a 4096-byte one
constexpr uint64_t MIB_SECTORS = (1u << 20) / SECTOR_SIZE;
constexpr uint64_t MIB_UNITS = (1u << 20) / 4096;
constexpr int ENTRY_OFFSET = 446;
constexpr int ENTRY_SIZE = 16;

bool has_signature(const unsigned char *sector)
{
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

unsigned le16(const unsigned char *p)
{
    return (unsigned)p[0] | (unsigned)p[1] << 8;
}

// 0x85 is Linux's extended type; the chain reader follows 0x05 and 0x0F, so an
// 0x85 entry is looked at as an extended one but read as any other.
bool holds_chain(unsigned char type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// A FAT boot sector's BPB as mkfs and the formatters write it: a jump, a
// power-of-two sector size from 512 to 4096, a power-of-two cluster, reserved
// sectors, one or two FATs and a media byte.
bool plausible_bpb(const unsigned char *b)
{
    const bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
    const unsigned bytes = le16(b + 11);
    const unsigned cluster = b[13];
    const bool bytes_ok = bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
    const bool cluster_ok = cluster != 0 && (cluster & (cluster - 1)) == 0;
    const bool media_ok = b[21] == 0xF0 || b[21] >= 0xF8;
    return jump && bytes_ok && cluster_ok && le16(b + 14) >= 1 && (b[16] == 1 || b[16] == 2) &&
           media_ok;
}

// Reads n bytes at a byte offset through the backend, silently; false when
// they are not all there.
bool read_at(const disk_control_block *dcb, uint64_t offset, unsigned char *out, size_t n)
{
    const uint64_t bytes = dcb->geometry.total_sectors * SECTOR_SIZE;
    if (offset > bytes || n > bytes - offset)
        return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = disk_pread(dcb, out + done, n - done, offset + done);
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

bool gpt_signature_at(const disk_control_block *dcb, uint64_t lba)
{
    unsigned char head[8];
    return read_at(dcb, lba * SECTOR_SIZE, head, sizeof head) && memcmp(head, "EFI PART", 8) == 0;
}

// What lies at a partition's start read at byte offset: a volume, or for an
// extended entry an extended boot record.
bool recognised_at(const disk_control_block *dcb, uint64_t offset, bool chain)
{
    unsigned char bytes[VOLUME_PROBE_BYTES];
    if (!read_at(dcb, offset, bytes, chain ? SECTOR_SIZE : sizeof bytes))
        return false;
    return chain ? has_signature(bytes) : volume_start_kind(bytes) != nullptr;
}

struct pc_slot {
    unsigned char type;
    uint64_t start, length;  // as stored: logical sectors of either size
};

}  // namespace

const char *volume_start_kind(const unsigned char b[VOLUME_PROBE_BYTES])
{
    if (memcmp(b, "LUKS\xba\xbe", 6) == 0)
        return "LUKS";
    if (memcmp(b, "XFSB", 4) == 0)
        return "XFS";
    if (has_signature(b) && memcmp(b + 3, "NTFS    ", 8) == 0)
        return "NTFS";
    if (has_signature(b) && memcmp(b + 3, "EXFAT   ", 8) == 0)
        return "exFAT";
    if (has_signature(b) && plausible_bpb(b))
        return "FAT";
    if (le16(b + 1024 + 56) == 0xEF53)  // the ext superblock's magic
        return "ext";
    for (size_t at = 0; at < 4 * SECTOR_SIZE; at += SECTOR_SIZE)
        if (memcmp(b + at, "LABELONE", 8) == 0)
            return "LVM";
    // Swap's signature ends the first page (4096 bytes on the machines that
    // make 4096-byte sector drives).
    if (memcmp(b + 4086, "SWAPSPACE2", 10) == 0 || memcmp(b + 4086, "SWAP-SPACE", 10) == 0)
        return "swap";
    return nullptr;
}

sector_guess guess_pc_sector_size(disk_control_block *dcb)
{
    const sector_guess keep;
    const uint64_t total = dcb->geometry.total_sectors;
    const uint64_t units = total / UNIT;  // whole 4096-byte sectors of the image
    if (units < 2)
        return keep;
    unsigned char mbr[SECTOR_SIZE];
    if (!read_at(dcb, 0, mbr, sizeof mbr) || !has_signature(mbr))
        return keep;
    // A GPT header at either size, primary or backup, is the GPT's to read.
    for (uint64_t lba : {(uint64_t)1, UNIT, total - 1, (units - 1) * UNIT})
        if (gpt_signature_at(dcb, lba))
            return keep;

    pc_slot slots[4];
    int used = 0;
    for (int k = 0; k < 4; k++) {
        const unsigned char *raw = mbr + ENTRY_OFFSET + k * ENTRY_SIZE;
        pc_slot s = {raw[4], le32(raw + 8), le32(raw + 12)};
        if (s.type == 0)
            continue;
        // A protective entry without a header, an entry over the table itself,
        // an empty one: nothing to tell the sizes by.
        if (s.type == 0xEE || s.start == 0 || s.length == 0)
            return keep;
        // Every entry inside the image in 4096-byte sectors.
        if (s.start + s.length > units)
            return keep;
        slots[used++] = s;
    }
    if (used == 0)
        return keep;

    bool volume_each = true;  // every entry begins with one at its 4096-byte offset
    uint64_t furthest = 0;    // the entries' furthest end, in 4096-byte sectors
    bool aligned_4k = true;   // every start on a MiB in 4096-byte sectors
    bool aligned_512 = true;  // every start on a MiB in 512-byte sectors
    for (int i = 0; i < used; i++) {
        const pc_slot &s = slots[i];
        const bool chain = holds_chain(s.type);
        // Something sensible at a 512-byte offset: the 512-byte reading makes sense.
        if (recognised_at(dcb, s.start * SECTOR_SIZE, chain))
            return keep;
        if (!recognised_at(dcb, s.start * 4096, chain))
            volume_each = false;
        furthest = s.start + s.length > furthest ? s.start + s.length : furthest;
        aligned_4k = aligned_4k && s.start % MIB_UNITS == 0;
        aligned_512 = aligned_512 && s.start % MIB_SECTORS == 0;
    }
    if (volume_each)
        return {4096, SECTOR_GUESS_VOLUMES};
    // In 512-byte sectors the same entries then end by an eighth of the
    // image: seven eighths would lie unused. The alignment keeps a 512-byte
    // table that happens to end near an eighth (aligned to 1 MiB or to
    // cylinders in its own sectors) as it is.
    if (furthest * UNIT + MIB_SECTORS >= total && aligned_4k && !aligned_512)
        return {4096, SECTOR_GUESS_COVERAGE};
    return keep;
}

const char *sector_guess_line(sector_guess_reason reason)
{
    switch (reason) {
    case SECTOR_GUESS_VOLUMES:
        return "Sector size: logical 4096, guessed from the PC table: every partition begins with "
               "a volume in 4096-byte sectors and none in 512-byte sectors; every LBA here counts "
               "512-byte sectors";
    case SECTOR_GUESS_COVERAGE:
        return "Sector size: logical 4096, guessed from the PC table: its entries fill the image "
               "to its last MiB, 1 MiB-aligned, only in 4096-byte sectors, with no volume in "
               "512-byte sectors; every LBA here counts 512-byte sectors";
    default:
        return "";
    }
}

namespace {

// An image's backend with the guess's line behind its own drive block lines.
// The record points at backend, so describe finds the rest from it.
struct guessed_backend {
    disk_backend backend;
    const disk_backend *inner;
    sector_guess_reason reason;
};

// One per format's backend and reason at most: a handful of formats, two reasons.
constexpr int GUESSED_LIMIT = 32;
guessed_backend g_guessed[GUESSED_LIMIT];
int g_guessed_count = 0;
std::mutex g_guessed_lock;

void guessed_describe(const disk_control_block *dcb, FILE *log)
{
    const auto *g = reinterpret_cast<const guessed_backend *>(dcb->io.backend);
    if (g->inner->describe != nullptr)
        g->inner->describe(dcb, log);
    fprintf(log, "%s\n", sector_guess_line(g->reason));
}

const disk_backend *guessed_backend_for(const disk_backend *inner, sector_guess_reason reason)
{
    std::lock_guard<std::mutex> hold(g_guessed_lock);
    for (int i = 0; i < g_guessed_count; i++)
        if (g_guessed[i].inner == inner && g_guessed[i].reason == reason)
            return &g_guessed[i].backend;
    if (g_guessed_count == GUESSED_LIMIT)
        return nullptr;
    guessed_backend &g = g_guessed[g_guessed_count++];
    g.backend = *inner;
    g.backend.describe = guessed_describe;
    g.inner = inner;
    g.reason = reason;
    return &g.backend;
}

}  // namespace

void apply_sector_guess(disk_control_block *dcb)
{
    const image_format *format = disk_image_format(dcb);
    // EWF and VHDX record the imaged drive's sector size: theirs stands.
    if (format == nullptr || format == &ewf_image_format || format == &vhdx_image_format)
        return;
    if (dcb->geometry.logical_sector_size != SECTOR_SIZE)
        return;
    const sector_guess guess = guess_pc_sector_size(dcb);
    if (guess.reason == SECTOR_GUESS_NONE)
        return;
    const disk_backend *wrapped = guessed_backend_for(disk_backend_of(dcb), guess.reason);
    if (wrapped == nullptr)
        return;  // never with the formats there are; the tables then stay in 512
    dcb->io.backend = wrapped;
    dcb->geometry.logical_sector_size = guess.size;
    dcb->geometry.physical_sector_size = guess.size;
}
