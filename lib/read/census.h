// The content census of a drive: of the sectors a run read, how many are all
// zeros, how many one repeated byte (a fill, as classify_fill has it), how
// many anything else, and the largest run of each of the first two. A copy
// whose every hash matched says nothing of a source that was mostly zeros;
// the census says it. Taken by a thread of the drive's reader beside the
// compare and the hashers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compare/compare.h"
#include "read/read.h"

struct census_run {
    uint64_t first = 0, count = 0;  // count 0: none
};

struct census_counts {
    uint64_t sectors = 0;  // sectors counted, each once
    uint64_t zero = 0, fill = 0, other = 0, unreadable = 0;
    census_run largest_zero, largest_fill;
};

struct drive_census;

// Starts the census of a drive: its readers count every sector they deliver
// (once, however many readers read it).
void census_begin(const disk_control_block *dcb);
// The census of a drive, null when none was begun.
drive_census *census_of(const disk_control_block *dcb);
// Counts the sectors from .. to - 1 of a batch (status per sector from base);
// the parts counted before are skipped. Safe from any thread.
void census_count(drive_census *c, uint64_t base, const unsigned char *data, const signed char *status,
                  uint64_t from, uint64_t to);
census_counts census_counts_of(const drive_census *c);


