// The byte-by-byte count of two sectors' differences.
#include "compare/sector_diff.h"

#include <cstring>

#include "compare/compare.h"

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
