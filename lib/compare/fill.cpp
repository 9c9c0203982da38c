// The fill classification of a destination sector that has no source
// counterpart, the fill byte arguments and the excess-scan
// bookkeeping of the compare programs. Written once here: the whole-drive,
// partition and region compares must agree.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "compare/compare.h"

namespace {
// The byte that blockedit's fill writes behind its address stamp; an
// unstamped fill repeats it too.
constexpr int FILL_PROBE = 30;
// A fill needs more than this many bytes equal to a nonzero probe byte, so
// that a stamp and a few stray bytes (up to 31) still count as filled.
constexpr int FILL_THRESHOLD = 480;
}

fill_class classify_fill(const unsigned char *sector, unsigned char src_fill,
                         unsigned char dst_fill, unsigned char *other_byte)
{
    const unsigned char probe = sector[FILL_PROBE];
    // A fill needs a nonzero probe byte: with a zero probe the sector is
    // either all zeros or not filled, and its first nonzero word says which.
    if (probe == 0) {
        for (int i = 0; i < SECTOR_SIZE; i += 8) {
            uint64_t w;
            memcpy(&w, sector + i, 8);
            if (w != 0)
                return FILL_NONE;
        }
        return FILL_ZERO;
    }
    // Otherwise the sector is filled when at most this many bytes differ from
    // the probe byte. They are counted eight bytes at a time (a byte of
    // x = w ^ pattern is 00 exactly when bit 7 of ((x & 0x7F..) + 0x7F..) | x
    // is clear in its lane; no carry crosses a lane), and the count stops as
    // soon as it is past that: a sector of data is settled within its first
    // 64 bytes, so a large excess costs less per sector than the compare.
    constexpr int most_others = SECTOR_SIZE - FILL_THRESHOLD - 1;
    const uint64_t ones = 0x0101010101010101ull, low7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t pattern = probe * ones;
    int others = 0;
    for (int block = 0; block < SECTOR_SIZE; block += 64) {
        uint64_t probe_lanes = 0;  // per lane at most 8
        for (int i = block; i < block + 64; i += 8) {
            uint64_t w;
            memcpy(&w, sector + i, 8);
            const uint64_t x = w ^ pattern;
            probe_lanes += (~(((x & low7) + low7) | x) >> 7) & ones;
        }
        const uint64_t pairs = (probe_lanes & 0x00FF00FF00FF00FFull) + ((probe_lanes >> 8) & 0x00FF00FF00FF00FFull);
        others += 64 - (int)((pairs * 0x0001000100010001ull) >> 48);
        if (others > most_others)
            return FILL_NONE;
    }
    // The source's byte wins when both fill bytes are the same.
    if (probe == src_fill)
        return FILL_SRC;
    if (probe == dst_fill)
        return FILL_DST;
    if (other_byte != nullptr)
        *other_byte = probe;
    return FILL_OTHER;
}

unsigned char parse_fill_arg(const char *text)
{
    // sscanf would also skip blanks and take a sign; a fill argument is
    // plain hexadecimal, anything else is the default byte.
    if (text == nullptr || !isxdigit((unsigned char)text[0]))
        return FILL_DEFAULT;
    unsigned int value = 0;
    if (sscanf(text, "%2x", &value) != 1)
        return FILL_DEFAULT;
    return (unsigned char)(value & 0xFF);
}

void reset_fill_tally(fill_tally *tally)
{
    for (int c = 0; c < FILL_CLASS_COUNT; c++) {
        tally->count[c] = 0;
        if (tally->ranges[c] == nullptr) {
            tally->ranges[c] = create_range_list();
        } else {
            tally->ranges[c]->count = 0;
            tally->ranges[c]->more = 0;
        }
    }
}

void tally_fill(fill_tally *tally, fill_class cls, uint64_t lba)
{
    tally->count[cls]++;
    add_to_range(tally->ranges[cls], lba);
}

void print_fill_ranges(FILE *log, const fill_tally *tally)
{
    // Labels in fill_class order.
    static const char *const labels[FILL_CLASS_COUNT] = {
        "Zero fill range: ", "Src fill range: ", "Dst fill range: ", "Other fill range: ",
        "Other not filled range: ",
    };
    for (int c = 0; c < FILL_CLASS_COUNT; c++)
        print_range_list(log, labels[c], tally->ranges[c]);
}
