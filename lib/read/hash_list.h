// Hash lists a drive is checked against (drivehash -check): this suite's own
// hash log, dcfldd's per-window log, hashdeep's piecewise output, a single
// md5sum/sha1sum/sha256sum/sha512sum line. Each is outside data: read whole
// and refused, with the line and what is wrong, before any drive is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "read/read.h"

enum hash_list_format { LIST_DRIVEKIT, LIST_DCFLDD, LIST_HASHDEEP, LIST_SUM, LIST_EWF };

// One window of the list: its place from the list's first byte, in sectors,
// and its digest per algorithm of the list (in the order of algs).
struct listed_window {
    uint64_t first = 0, sectors = 0;
    std::string hex[HASH_ALG_COUNT];
    int line = 0;
};

struct hash_list {
    hash_list_format format = LIST_SUM;
    hash_choice algs = {};
    uint64_t window_sectors = 0;  // 0: whole-drive digests alone
    std::vector<listed_window> windows;
    // Digests of the whole of what the list covers, per algorithm index ("" none).
    std::string total[HASH_ALG_COUNT];
    bool has_total = false;
    // The sectors the list covers when it says (windows, a hashdeep size);
    // false for a sum line or an EWF set's stored digests, which cover the whole drive.
    bool extent_known = false;
    uint64_t extent_sectors = 0;
};

// The name of a format as the run log shows it.
const char *hash_list_format_name(hash_list_format format);

// Reads a text list. False with why as "line N: <what is wrong>" (or what is
// wrong with the list as a whole) when it is empty, malformed or foreign.
bool read_hash_list_text(const std::string &text, hash_list *list, std::string *why);

// The algorithm of a hex digest by its length (32 md5, 40 sha1, 64 sha256,
// 128 sha512); false for another length or a character that is no hex digit.
bool alg_of_hex(const std::string &hex, hash_alg *alg);
