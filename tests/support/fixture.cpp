// Test image builder. Its own C/H/S arithmetic, kept apart from the library's,
// so that tests check the library against an independent computation.
#include "fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace fixture {

namespace {

constexpr uint64_t SECTOR = 512;
constexpr uint64_t TRACK = 63;
// Four 16-byte entries start here and end at byte 510 (446 + 64), directly in front of the
// signature that sign() writes.
constexpr unsigned TABLE_OFFSET = 446;

// Kept at 64 bits and unclamped: entry() does its own limiting, while stamp_fill() prints the full
// values.
struct chs {
    uint64_t cyl, head, sector;
};

// Sectors count from 1, heads and cylinders from 0. LBA 2048 under 255 heads gives sector 2048 %
// 63 + 1 = 33 and track 32, so 0/32/33.
chs chs_under(uint64_t lba, uint64_t heads) {
    chs a;
    a.sector = lba % TRACK + 1;
    uint64_t track = lba / TRACK;
    if (heads == 0) {  // nothing to divide by: the head carries the track number
        a.head = track;
        a.cyl = 0;
    } else {
        a.head = track % heads;
        a.cyl = track / heads;
    }
    return a;
}

// Stores the low 32 bits, least significant byte first, and drops the rest: 2048 becomes 00 08 00
// 00.
void put32(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

raw_entry entry(uint8_t type, uint64_t start_lba, uint64_t length, uint8_t boot) {
    raw_entry e;
    e.boot = boot;
    e.type = type;
    e.start_lba = start_lba;
    e.length = length;
    chs s = chs_under(start_lba, 255);
    // The end address is that of the last sector, inclusive: start 2048 with length 2048 ends at
    // LBA 4095, which is 0/65/1. A zero length reuses the start, as subtracting 1 would point in
    // front of it.
    chs t = chs_under(length ? start_lba + length - 1 : start_lba, 255);
    // A record has 10 bits for the cylinder, hence the clamp. Head (at most 254) and sector (at
    // most 63) already fit and keep their computed values even when the cylinder is clamped.
    e.start_cyl = static_cast<unsigned>(s.cyl > 1023 ? 1023 : s.cyl);
    e.start_head = static_cast<unsigned>(s.head);
    e.start_sector = static_cast<unsigned>(s.sector);
    e.end_cyl = static_cast<unsigned>(t.cyl > 1023 ? 1023 : t.cyl);
    e.end_head = static_cast<unsigned>(t.head);
    e.end_sector = static_cast<unsigned>(t.sector);
    return e;
}

image::image(uint64_t sectors) : sectors_(sectors), bytes_(sectors * SECTOR, 0) {}

// The shared bounds check: methods that write through this pointer rely on it to reject a bad LBA.
// The pointer is good for 512 bytes from there.
uint8_t *image::sector(uint64_t lba) {
    if (lba >= sectors_) throw std::out_of_range("fixture::image: sector " + std::to_string(lba) +
                                                 " outside an image of " + std::to_string(sectors_));
    return bytes_.data() + lba * SECTOR;
}

image &image::set_entry(uint64_t record_lba, int slot, const raw_entry &e) {
    if (slot < 0 || slot > 3) throw std::out_of_range("fixture::image: entry slot");
    uint8_t *p = sector(record_lba) + TABLE_OFFSET + 16 * slot;
    p[0] = e.boot;
    p[1] = static_cast<uint8_t>(e.start_head);
    // The sector takes the low six bits and cylinder bits 8 and 9 the top two; the next byte holds
    // the cylinder's low eight. Cylinder 300 (0x12C) with sector 5 gives 0x45, 0x2C.
    p[2] = static_cast<uint8_t>((e.start_sector & 0x3f) | ((e.start_cyl >> 8) & 3) << 6);
    p[3] = static_cast<uint8_t>(e.start_cyl);
    p[4] = e.type;
    p[5] = static_cast<uint8_t>(e.end_head);
    p[6] = static_cast<uint8_t>((e.end_sector & 0x3f) | ((e.end_cyl >> 8) & 3) << 6);
    p[7] = static_cast<uint8_t>(e.end_cyl);
    put32(p + 8, e.start_lba);
    put32(p + 12, e.length);
    // Setting an entry also signs the record, so a test that wants entries without a signature
    // must call unsign() afterwards.
    return sign(record_lba);
}

image &image::sign(uint64_t record_lba) {
    uint8_t *p = sector(record_lba);
    p[510] = 0x55;
    p[511] = 0xAA;
    return *this;
}

image &image::unsign(uint64_t record_lba) {
    uint8_t *p = sector(record_lba);
    p[510] = 0;
    p[511] = 0;
    return *this;
}

image &image::fill(uint64_t lba, uint64_t count, uint8_t value) {
    for (uint64_t i = 0; i < count; ++i) memset(sector(lba + i), value, SECTOR);
    return *this;
}

// LBA 2048 under 255 heads is stamped "00000/032/33 000000002048": 25 characters and a terminator,
// with the fill byte from offset 26 on. The widths are minimums, so larger numbers lengthen the
// text.
image &image::stamp_fill(uint64_t lba, uint64_t count, uint8_t value, unsigned heads) {
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = lba + i;
        uint8_t *p = sector(at);
        chs a = chs_under(at, heads);
        char text[SECTOR];
        int n = snprintf(text, sizeof text, "%05llu/%03llu/%02llu %012llu",
                         static_cast<unsigned long long>(a.cyl),
                         static_cast<unsigned long long>(a.head),
                         static_cast<unsigned long long>(a.sector),
                         static_cast<unsigned long long>(at));
        // The fill goes first because it covers the whole sector and would erase the stamp.
        memset(p, value, SECTOR);
        memcpy(p, text, static_cast<size_t>(n) + 1);  // the terminator too
    }
    return *this;
}

// Overwrites just the digits and their terminator; the rest of the sector keeps its earlier
// content.
image &image::number_sectors(uint64_t lba, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t *p = sector(lba + i);
        char text[32];
        int n = snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(lba + i));
        memcpy(p, text, static_cast<size_t>(n) + 1);
    }
    return *this;
}

image &image::set_byte(uint64_t lba, unsigned offset, uint8_t value) {
    if (offset >= SECTOR) throw std::out_of_range("fixture::image: byte offset");
    sector(lba)[offset] = value;
    return *this;
}

// A run may end exactly at the sector's end, such as two values at offset 510, but may not cross
// into the next one.
image &image::set_bytes(uint64_t lba, unsigned offset, const std::vector<uint8_t> &values) {
    if (offset + values.size() > SECTOR) throw std::out_of_range("fixture::image: byte offset");
    if (!values.empty()) memcpy(sector(lba) + offset, values.data(), values.size());
    return *this;
}

image &image::copy_from(const image &other, uint64_t from_lba, uint64_t to_lba, uint64_t count) {
    // Has to come first: with a zero count, the target check below would test the sector before
    // to_lba.
    if (count == 0) return *this;
    // The second test catches a sum that wrapped around 64 bits and would pass the first.
    if (from_lba + count > other.sectors_ || from_lba + count < from_lba)
        throw std::out_of_range("fixture::image: copy source");
    sector(to_lba + count - 1);  // range check of the target
    // memmove, as other may be this same image with overlapping ranges.
    memmove(bytes_.data() + to_lba * SECTOR, other.bytes_.data() + from_lba * SECTOR,
            count * SECTOR);
    return *this;
}

void image::write(const std::string &path) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("fixture::image: cannot create " + path + ": " + strerror(errno));
    size_t done = 0;
    // write() may accept fewer bytes than asked, so the loop resumes at done; an interrupted call
    // is simply repeated.
    while (done < bytes_.size()) {
        ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close(), which may change errno.
            int e = errno;
            ::close(fd);
            throw std::runtime_error("fixture::image: cannot write " + path + ": " + strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// A file that cannot be opened yields an empty vector rather than an exception, just as an empty
// file does.
std::vector<uint8_t> read_file_bytes(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

}  // namespace fixture
