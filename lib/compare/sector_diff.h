// Comparing two sectors byte by byte: one count that every compare program
// reports in the same way.
#ifndef SECTOR_DIFF_H
#define SECTOR_DIFF_H

#include <cstdint>

// Positions at which two 512-byte sectors differ: 0 when they are equal, else
// all 512 positions are looked at (1 .. 512).
uint64_t sector_differences(const unsigned char *a, const unsigned char *b);

#endif
