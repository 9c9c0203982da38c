// The content census of a drive: of the sectors a run read, how many are all
// zeros, how many one repeated byte (a fill, as classify_fill has it), how
// many anything else, and the largest run of each of the first two. A copy
// whose every hash matched says nothing of a source that was mostly zeros;
// the census says it. Taken by the drive's reader, from the classes the
// compare notes as it compares (census_compare) where it can.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compare/compare.h"
#include "compare/sector_diff.h"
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
// A sector whose class the compare did not note.
constexpr unsigned char CENSUS_UNKNOWN = 0xFF;
// Counts the sectors from .. to - 1 of a batch (status per sector from base);
// the parts counted before are skipped. A readable sector's class is
// classes[i] (sector_content's) where classes is not null and holds one,
// else it is taken from its bytes. Safe from any thread.
void census_count(drive_census *c, uint64_t base, const unsigned char *data, const signed char *status,
                  uint64_t from, uint64_t to, const unsigned char *classes = nullptr);
census_counts census_counts_of(const drive_census *c);

// Where the compare notes the class of the sector at lba of a reader whose
// census counts the batches the caller lets go; null when the reader
// classes the sector itself (a batch counted on its own thread, a batch
// whose reads had something to say, no census).
inline unsigned char *census_slot(sector_reader *r, uint64_t lba)
{
    const sector_window &w = r->window;
    return w.classes != nullptr && lba >= w.from && lba < w.to ? w.classes + (lba - w.base) : nullptr;
}

// The compare of two readable sectors (sector_differences) that notes their
// classes for their drives' census while their bytes are in cache from the
// compare, where the census takes them (census_slot): the census then never
// reads the sectors again, and equal sectors are classed once for both.
inline uint64_t census_compare(sector_reader *src, uint64_t src_lba, const unsigned char *a,
                               sector_reader *dst, uint64_t dst_lba, const unsigned char *b)
{
    return sector_differences_classed(a, b, census_slot(src, src_lba), census_slot(dst, dst_lba));
}

// Notes the class of a sector that a scan classed with classify_fill (any
// fill bytes: its zero, fill and no-fill classes are the census's).
inline void census_note(sector_reader *r, uint64_t lba, fill_class cls)
{
    if (unsigned char *slot = census_slot(r, lba))
        *slot = (unsigned char)cls;
}


