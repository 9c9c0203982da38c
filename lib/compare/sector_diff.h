// Comparing two sectors byte by byte: one count that every compare program
// reports in the same way.
#ifndef SECTOR_DIFF_H
#define SECTOR_DIFF_H

#include <cstdint>

// Positions at which two 512-byte sectors differ: 0 when they are equal, else
// all 512 positions are looked at (1 .. 512).
uint64_t sector_differences(const unsigned char *a, const unsigned char *b);

// A sector's content as the content census classes it: classify_fill's class
// with fill bytes 00, so FILL_ZERO, FILL_OTHER (one repeated byte) or
// FILL_NONE. A sector of data is mostly settled by its bytes 32-95.
unsigned char sector_content(const unsigned char *sector);

// sector_differences, and the content (sector_content) of a and of b where
// content_a and content_b are not null, taken while the compare has their
// bytes in the processor's cache: equal sectors are classed once for both.
uint64_t sector_differences_classed(const unsigned char *a, const unsigned char *b,
                                    unsigned char *content_a, unsigned char *content_b);

#endif
