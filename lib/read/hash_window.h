// Piecewise hashes: a span's sectors also hashed in windows of a fixed size
// from the span's first sector, each algorithm on a lane of its own beside
// the whole-span digest, and what the run log, the report and the hash log
// (-hash_log) say of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "read/read.h"

// One finished window of one algorithm.
struct window_digest {
    uint64_t first;       // absolute LBA
    uint64_t sectors;     // the last window of a span may be shorter
    uint64_t unreadable;  // hashed as 512 zero bytes each
    unsigned length;
    unsigned char bytes[HASH_MAX_DIGEST];
};

// Reads a window size: bytes with an optional K, M or G (1024-based), a
// multiple of 512, at least 512. False, with why set, otherwise.
bool parse_window_size(const char *text, uint64_t *sectors, std::string *why);

// Gives a begun span windows of window_sectors (0: none). Call after
// span_hash_begin and before anything is fed.
void span_hash_windows(span_hash *h, uint64_t window_sectors);
// Sectors of a window, 0 when the span has none.
uint64_t span_window_sectors(const span_hash *h);
// Feeds the windows of algorithm index alone, as span_hash_feed_alg feeds
// the whole span: a thread of its own may do it.
void span_hash_feed_windows(span_hash *h, int index, const unsigned char *data, uint64_t sectors);
// The windows of algorithm index finished so far, in order.
const std::vector<window_digest> &span_windows_of(const span_hash *h, int index);
// False once libcrypto refused a window's update or digest.
bool span_windows_ok(const span_hash *h);
// Frees the windows' records of a span that will not be completed.
void span_windows_drop(span_hash *h);
// The record of the window open in algorithm index's lane and its unreadable
// sectors; null once the lane is complete. Only while nothing feeds it.
const digest_state *span_window_record(const span_hash *h, int index, uint64_t *unreadable);
// Puts algorithm index's lane where a checkpoint's state had it: fed sectors
// of the span, the open window's record (hash_saved.h checked it) and the
// windows finished. Before anything is fed.
void span_windows_restore(span_hash *h, int index, uint64_t fed, const std::string &fields, uint64_t unreadable,
                          const std::vector<window_digest> &windows);


// The windows of a compared pair of spans: which windows of the same first
// LBA and size differ in any algorithm, and the windows the longer span has
// past the other's last.
struct window_compare {
    std::vector<lba_range> differing;
    uint64_t compared = 0;
    uint64_t only_source = 0, only_destination = 0;
    std::vector<uint64_t> differ_per_alg;  // in the order of the algorithms
};
window_compare compare_windows(const span_hash *src, const span_hash *dst);

// A list of LBA ranges as the run log shows it: the first 20, then
// ". . . + N more".
std::string window_range_text(const std::vector<lba_range> &ranges);



// One hash log line of a window: "<drive> <alg> <first>-<last> <hex>" and
// " unreadable N" when some of its sectors could not be read.
std::string hash_log_line(const char *drive, const char *alg, const window_digest &w);
