// Image sets built from a fixture image: split raw sets cut from it, EWF sets
// written through libewf's own write calls, and damage to a stored chunk.
#ifndef TEST_IMAGE_SETS_H
#define TEST_IMAGE_SETS_H

#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"

namespace fixture {

// Cuts img into pieces of piece_bytes (the last one holds the rest), named
// stem + "." + a piece number counting up from first_suffix ("000", "001",
// "0001", "aa", "aaa", "AA"). Returns the piece paths in order.
std::vector<std::string> write_split(const image &img, const std::string &stem,
                                     const std::string &first_suffix, uint64_t piece_bytes);

struct ewf_options {
    std::string model;            // header values; "" leaves the value out
    std::string serial;
    std::string case_number;
    std::string evidence_number;
    std::string examiner;
    uint64_t segment_bytes = 0;   // maximum segment file size; 0: libewf's default
    bool compress = false;        // deflate (best) instead of stored chunks
    bool store_md5 = true;        // the MD5 of the media, computed here
    bool store_sha1 = false;      // the SHA-1 of the media, computed here
    uint32_t sectors_per_chunk = 64;
};

// Writes img as an EWF set (EnCase 6 format) at base + ".E01", ".E02", ...
// Returns the segment paths in order; throws when libewf refuses.
std::vector<std::string> write_ewf(const image &img, const std::string &base,
                                   const ewf_options &options);

// Changes one byte of the stored copy of sector lba in an uncompressed set's
// segments, so that its chunk's checksum fails. The sector's content must
// occur once in the set (number_sectors gives that). False when not found.
bool damage_stored_sector(const std::vector<std::string> &segments, const image &img, uint64_t lba);

// Hexadecimal digests of bytes, lower case.
std::string md5_hex(const std::vector<uint8_t> &bytes);
std::string sha1_hex(const std::vector<uint8_t> &bytes);
std::string sha256_hex(const std::vector<uint8_t> &bytes);

}  // namespace fixture

#endif
