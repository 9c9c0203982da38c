// GUID partition tables for test images, written from a short description.
#include "fixture.h"

#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace fixture {

const char *const GUID_EFI_SYSTEM = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char *const GUID_BASIC_DATA = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char *const GUID_LINUX_FS = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
const char *const GUID_LINUX_SWAP = "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F";
const char *const GUID_BIOS_BOOT = "21686148-6E6F-744E-6565-6449726F6D65";

namespace {

void put32(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// crc32() with a null buffer returns zlib's starting value, which the second call continues over
// the data.
uint32_t crc(const uint8_t *p, size_t n) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

// Also rejects a hyphen that falls inside a digit pair, since guid_bytes() skips hyphens only
// between pairs.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("fixture::guid_bytes: not a hex digit");
}

}  // namespace

// Reads the digits pairwise into 16 bytes in text order, then reverses the first three fields.
// Anything but 16 bytes throws.
std::vector<uint8_t> guid_bytes(const std::string &text) {
    std::vector<uint8_t> digits;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') continue;
        if (i + 1 >= text.size()) throw std::invalid_argument("fixture::guid_bytes: odd digits");
        digits.push_back(static_cast<uint8_t>(hex(text[i]) << 4 | hex(text[i + 1])));
        ++i;
    }
    if (digits.size() != 16) throw std::invalid_argument("fixture::guid_bytes: " + text);
    std::vector<uint8_t> out(digits);
    // Each pair is a field's offset and length. The leading "C12A7328" is read as C1 2A 73 28 and
    // stored as 28 73 2A C1.
    const int swaps[][2] = {{0, 4}, {4, 2}, {6, 2}};  // fields stored little-endian
    for (const auto &f : swaps)
        for (int i = 0; i < f[1]; ++i) out[f[0] + i] = digits[f[0] + f[1] - 1 - i];
    return out;
}

// Rounds down: bytes behind the last whole logical sector are not counted.
uint64_t logical_sectors(const image &img, uint32_t sector_size) {
    return img.bytes().size() / sector_size;
}

uint64_t logical_offset(uint64_t lba, uint32_t sector_size) {
    return lba * sector_size;
}

// Writes into the image in place and leaves the sectors between the structures as they were, so
// contents may be filled in before or after.
void write_gpt(image &img, const gpt_layout &g) {
    const uint32_t ss = g.sector_size;
    const uint64_t total = logical_sectors(img, ss);
    const uint64_t array_bytes = static_cast<uint64_t>(g.entry_count) * g.entry_size;
    // Rounded up to whole sectors: 128 entries of 128 bytes are 16384 bytes, which is 32 sectors
    // of 512 or 4 of 4096.
    const uint64_t array_sectors = (array_bytes + ss - 1) / ss;
    const uint64_t backup = g.backup_lba >= 0 ? static_cast<uint64_t>(g.backup_lba) : total - 1;
    const uint64_t backup_array = backup - array_sectors;
    // The minimum is the MBR, two headers, two arrays and one usable sector. With 32-sector arrays
    // that is 68.
    if (total < 2 * array_sectors + 4) throw std::out_of_range("fixture::write_gpt: image too small");

    // The protective entry covers the drive from LBA 1, as far as 32 bits reach.
    uint64_t covered = total - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : total - 1;
    // The C/H/S fields are set by hand instead of through entry(): 0/0/2 is LBA 1, and the end is
    // fixed at 1023/254/63 whatever the image size.
    raw_entry protective;
    protective.type = 0xEE;
    protective.start_lba = 1;
    protective.length = covered;
    protective.start_sector = 2;
    protective.end_cyl = 1023;
    protective.end_head = 254;
    protective.end_sector = 63;
    // Record 0 is addressed in 512-byte sectors, so the table stays at byte 446 even when the
    // logical sector is larger.
    img.set_entry(0, 0, protective);
    for (size_t i = 0; i < g.hybrid.size() && i < 3; ++i)
        img.set_entry(0, static_cast<int>(i + 1), g.hybrid[i]);

    std::vector<uint8_t> array(array_sectors * ss, 0);
    int next = 0;
    for (size_t i = 0; i < g.parts.size(); ++i) {
        const gpt_part &p = g.parts[i];
        // Parts with slots -1, 5, -1 land in entries 0, 5 and 6, because an explicit slot also
        // moves the count on.
        int slot = p.slot >= 0 ? p.slot : next;
        next = slot + 1;
        if (static_cast<uint64_t>(slot) >= g.entry_count) throw std::out_of_range("fixture::write_gpt: slot");
        uint8_t *e = array.data() + static_cast<size_t>(slot) * g.entry_size;
        std::vector<uint8_t> type = guid_bytes(p.type);
        memcpy(e, type.data(), 16);
        // A unique GUID of its own for every entry.
        std::vector<uint8_t> unique = guid_bytes("11111111-2222-3333-4444-555555555555");
        // The slot's low byte replaces the last 0x55, so slot 2 ends in 02.
        unique[15] = static_cast<uint8_t>(slot);
        memcpy(e + 16, unique.data(), 16);
        put64(e + 32, p.first_lba);
        put64(e + 40, p.last_lba);
        put64(e + 48, p.attributes);
        // At most 36 UTF-16 units, low byte first, without a terminator when all are used. They
        // run from byte 56 to 128, the end of a default-size entry.
        for (size_t c = 0; c < p.name.size() && c < 36; ++c) {
            e[56 + 2 * c] = static_cast<uint8_t>(p.name[c]);
            e[57 + 2 * c] = static_cast<uint8_t>(p.name[c] >> 8);
        }
    }
    // Covers the entries alone, not the zero padding that fills the array's last sector.
    const uint32_t array_crc = crc(array.data(), static_cast<size_t>(array_bytes));

    // Primary and backup share everything but their own position, the other header's position and
    // the array's position; these differences give each its own CRC.
    auto header = [&](uint64_t my, uint64_t alternate, uint64_t entries) {
        std::vector<uint8_t> h(ss, 0);
        memcpy(h.data(), "EFI PART", 8);
        put32(h.data() + 8, 0x00010000);
        put32(h.data() + 12, 92);
        put64(h.data() + 24, my);
        put64(h.data() + 32, alternate);
        // The first and last usable LBA. With 32-sector arrays they are 34 and total - 34. They
        // follow from the image size, so a custom backup_lba does not move them.
        put64(h.data() + 40, 2 + array_sectors);
        put64(h.data() + 48, total - 2 - array_sectors);
        std::vector<uint8_t> disk = guid_bytes(g.disk_guid);
        memcpy(h.data() + 56, disk.data(), 16);
        put64(h.data() + 72, entries);
        put32(h.data() + 80, g.entry_count);
        put32(h.data() + 84, g.entry_size);
        put32(h.data() + 88, array_crc);
        // Must stay last: the checksum covers the 92 header bytes with its own field still zero,
        // so a field set later would invalidate it.
        put32(h.data() + 16, crc(h.data(), 92));
        return h;
    };
    // Checks the end before copying, which is what rejects a backup_lba beyond the image.
    auto place = [&](uint64_t lba, const std::vector<uint8_t> &data) {
        uint64_t at = logical_offset(lba, ss);
        if (at + data.size() > img.bytes().size()) throw std::out_of_range("fixture::write_gpt: place");
        memcpy(img.bytes().data() + at, data.data(), data.size());
    };
    // The primary header names the backup position even if write_backup is off, and the reverse
    // holds too, so a test can leave out one side alone.
    if (g.write_primary) {
        place(2, array);
        place(1, header(1, backup, 2));
    }
    if (g.write_backup) {
        place(backup_array, array);
        place(backup, header(backup, 1, backup_array));
    }
}

}  // namespace fixture
