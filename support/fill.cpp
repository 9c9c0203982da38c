// The fill classification of a destination sector that has no source
// counterpart, the fill byte arguments, the sector compare and the excess-scan
// bookkeeping of the compare programs. Written once here: the whole-drive,
// partition and region compares must agree.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "drivekit.h"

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
    // Two plain counts, which the compiler turns into vector compares: the
    // scan of a large excess should cost no more per sector than the compare.
    int nz = 0;     // bytes equal to 00
    int nprobe = 0;  // bytes equal to the probe byte
    for (int i = 0; i < SECTOR_SIZE; i++) {
        nz += sector[i] == 0;
        nprobe += sector[i] == probe;
    }
    // Nonzero bytes equal to the probe byte; 0 when the probe is 00.
    const int nfill = probe == 0 ? 0 : nprobe;
    if (nz == SECTOR_SIZE)
        return FILL_ZERO;
    if (nfill <= FILL_THRESHOLD)
        return FILL_NONE;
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

uint64_t sector_differences(const unsigned char *a, const unsigned char *b)
{
    // Most sectors of a copy match: one memcmp settles those, and only a
    // sector that differs is counted position by position, to the end.
    if (memcmp(a, b, SECTOR_SIZE) == 0)
        return 0;
    uint64_t positions = 0;
    for (int i = 0; i < SECTOR_SIZE; i++)
        if (a[i] != b[i])
            positions++;
    return positions;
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
