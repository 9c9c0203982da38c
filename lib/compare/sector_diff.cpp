// The byte-by-byte count of two sectors' differences, and the content class
// the census takes from the compare.
#include "compare/sector_diff.h"

#include <cstring>

#include "compare/compare.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// True when one of the 32 bytes at at is byte.
inline bool holds_byte(const unsigned char *at, unsigned char byte)
{
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8((char)byte);
    const __m128i lo = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), pattern);
    const __m128i hi = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16)), pattern);
    return _mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0;
#else
    // A byte of x is 00 exactly where w holds byte; (x - 01..) & ~x & 80..
    // is not zero exactly when some byte of x is.
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t pattern = byte * ones;
    uint64_t found = 0;
    for (int i = 0; i < 32; i += 8) {
        uint64_t w;
        memcpy(&w, at + i, 8);
        const uint64_t x = w ^ pattern;
        found |= (x - ones) & ~x & highs;
    }
    return found != 0;
#endif
}

}  // namespace

unsigned char sector_content(const unsigned char *sector)
{
    // classify_fill's probe byte: a zero probe leaves all zeros or no fill.
    const unsigned char probe = sector[30];
    if (probe == 0) {
        // Zero sectors are common and are read whole: memcmp against a
        // sector of zeros (always in cache) takes the widest vector
        // instructions the processor has.
        static const unsigned char zeros[SECTOR_SIZE] = {};
        return memcmp(sector, zeros, SECTOR_SIZE) == 0 ? FILL_ZERO : FILL_NONE;
    }
    // A fill leaves at most 31 bytes other than the probe byte, so 32 bytes
    // without it are no fill: two such runs past the probe byte settle all
    // but one sector of data in about 70 in a few instructions. Anything
    // else is counted out in full.
    if (!holds_byte(sector + 32, probe) || !holds_byte(sector + 64, probe))
        return FILL_NONE;
    return classify_fill(sector, 0, 0, nullptr);
}

uint64_t sector_differences_classed(const unsigned char *a, const unsigned char *b,
                                    unsigned char *content_a, unsigned char *content_b)
{
    const uint64_t positions = sector_differences(a, b);
    if (positions == 0) {
        if (content_a != nullptr || content_b != nullptr) {
            const unsigned char c = sector_content(a);
            if (content_a != nullptr)
                *content_a = c;
            if (content_b != nullptr)
                *content_b = c;
        }
        return 0;
    }
    if (content_a != nullptr)
        *content_a = sector_content(a);
    if (content_b != nullptr)
        *content_b = sector_content(b);
    return positions;
}
