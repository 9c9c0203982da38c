// regiondiff: compare of paired regions, fill scan of destination sectors
// without a source counterpart, and the run summary.
#ifndef REGIONDIFF_COMPARE_H
#define REGIONDIFF_COMPARE_H

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "regiondiff_checkpoint.h"
#include "regiondiff_layout.h"
#include "regiondiff_match.h"
#include "run/compare_checkpoint.h"

// Totals of the run, booked by the class of each pair's destination region.
// Only ever grows; each pair adds to it once, after a compare without read error.
struct compare_totals {
    uint64_t boot_diffs;           // differing sectors, destination class B or b
    uint64_t part_diffs;           // differing sectors, destination class P
    uint64_t unalloc_diffs;        // differing sectors, destination class U
    uint64_t part_excess_zero;     // zero-fill excess of pairs not of destination class U
    uint64_t part_excess_nonzero;  // other classified excess of those pairs
    uint64_t disk_excess_zero;     // zero-fill excess of U pairs and unmatched regions
    uint64_t disk_excess_nonzero;  // other classified sectors of those scans
    uint64_t part_sectors;         // sectors compared, destination class P
    uint64_t unalloc_sectors;      // sectors compared, destination class U
    int boot_count;                // compared pairs, destination class B or b (63 sectors each)
    int part_count;                // compared pairs, destination class P
    int unalloc_count;             // compared pairs, destination class U
    uint64_t gpt_diffs;            // differing sectors, destination class G or g
    uint64_t gpt_sectors;          // sectors compared, destination class G or g
    int gpt_count;                 // compared pairs, destination class G or g
    uint64_t pair_sectors;         // sector pairs compared, every class at its true length
};

// Sectors counted in the summary for each pair of class B or b.
constexpr uint64_t BOOT_TRACK_SECTORS = 63;

// The hashes of a run: each drive whole, fed as the pairs and scans read it.
struct run_hashes {
    hash_choice choice;    // count 0: nothing is hashed
    span_hash src_drive;   // sectors 0 .. total - 1 of the source
    span_hash dst_drive;   // the same of the destination, also taken over the source's extent
};

// Starts both drives' spans.
void begin_run_hashes(run_hashes *h, const hash_choice *choice, const disk_control_block *src,
                      const disk_control_block *dst);
// Reads what the drives' spans still lack and writes their lines to the log.
void finish_run_hashes(FILE *log, disk_control_block *src, disk_control_block *dst, run_hashes *h);

// Compares sector k of the source region with sector k of the destination
// region for the shorter length, and scans the rest of a longer destination
// region. Positions in the log are offsets within the pair.
// Returns 0, or 1 after a read error (nothing then added to t).
int cmp_region(FILE *log, disk_control_block *src, const region_entry &src_region,
               unsigned char src_fill, disk_control_block *dst, const region_entry &dst_region,
               unsigned char dst_fill, time_t from, compare_totals *t, run_hashes *h = nullptr);

// Classes the destination sectors first .. end - 1 by fill, writes the fill
// report and adds the zero and the other counts to the two counters.
// A read error ends the program with status 1.
void scan_region(FILE *log, disk_control_block *dst, uint64_t first, uint64_t end,
                 unsigned char src_fill, unsigned char dst_fill, time_t from,
                 uint64_t *zero_counter, uint64_t *nonzero_counter, run_hashes *h = nullptr,
                 span_hash *region_span = nullptr);

// The summary lines of the run; gpt_line adds the line of the GPT areas
// (drives with a GPT), which a run on PC tables alone does not have. The last
// line gives the sector pairs compared in all, boot tracks at their length.
void write_summary(FILE *log, const compare_totals &t, bool gpt_line = false);

// The run's checkpoints (-checkpoint, -resume), set up by main and kept by
// do_compare: the drives, options and tie digests in base (its path null:
// none), the pairs' state in the checkpoint's part.
struct region_checkpoint {
    compare_checkpoint base;
    const char *resume_name = nullptr;  // -resume's file
};

// Matching (pairing by mode), compare of the pairs, the source regions left
// without partner, scan of the unmatched destination regions and the summary.
// Returns 0 when the summary was written, or the failed pair's result. The
// assignment dialog talks on standard input and output.
int do_compare(disk_control_block *src, int src_count, const region_entry *src_regions,
               disk_control_block *dst, int dst_count, const region_entry *dst_regions,
               unsigned char src_fill, unsigned char dst_fill, FILE *log, int assign, time_t from,
               run_hashes *h = nullptr, pairing_mode mode = PAIR_INDEX,
               region_checkpoint *ck = nullptr);

#endif
