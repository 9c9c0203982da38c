// Little-endian fields of on-disk records (partition tables, GPT headers),
// read byte by byte so neither the host's byte order nor alignment matters.
#pragma once

#include <cstdint>

// The 32-bit little-endian value at p[0..3].
inline uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The 64-bit little-endian value at p[0..7].
inline uint64_t le64(const unsigned char *p)
{
    return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32;
}
