// regiondiff's part of a checkpoint (checkpoint_state::part): the layouts and
// the work of the run (each compared pair and each examined destination
// region, in the order do_compare takes them), and the results of the work
// done, each item as the counts and ranges of a compare and its scan.
#ifndef REGIONDIFF_CHECKPOINT_H
#define REGIONDIFF_CHECKPOINT_H

#include <cstdint>
#include <string>
#include <vector>

#include "run/checkpoint.h"
#include "regiondiff_layout.h"

// One item of the run's work: a pair (src >= 0) compared for compare sectors
// from the regions' starts, then the destination's scan_first .. scan_end - 1
// scanned; or an unmatched destination region (src -1) scanned whole.
struct region_work {
    int src = -1, dst = -1;
    uint64_t src_first = 0, dst_first = 0, compare = 0;
    uint64_t scan_first = 0, scan_end = 0;  // equal: no scan
};

struct region_layout_entry {
    unsigned char cls = 0;
    uint64_t start = 0, length = 0;
};

// What a checkpoint holds of a regiondiff run. An item's result is a state of
// its own: tally and diffs of the compare (positions from the pair's starts),
// and, scanning, the scan's position (an LBA), fill counts, ranges and bytes;
// with -hash, a pair's two spans (source region, destination region) as its
// hashers stood, whole once the pair is finished.
struct region_progress {
    std::vector<region_layout_entry> layout[2];  // source, destination
    std::vector<region_work> work;
    std::vector<checkpoint_state> done;  // the items finished, in order
    bool has_current = false;            // the next item was begun, and stood at current
    checkpoint_state current;
};

std::string region_progress_text(const region_progress &p);
// Reads text into p; false with the reason (it is damaged: ...).
bool region_progress_parse(const std::string &text, region_progress *p, std::string *why);
// Why p is no state of a run with this layout and work, or "": the layouts and
// pairing the same, every result within its item, the finished ones complete.
std::string region_progress_differs(const region_progress &p, const region_progress &now);
// Why the digests of p's pairs are not those of a run whose drives' spans
// are drives (empty: no -hash), or "".
std::string region_spans_differ(const region_progress &p, const std::vector<span_state> &drives);
// Whether item st is finished (compare and scan done) for w.
bool region_item_complete(const region_work &w, const checkpoint_state &st);

#endif
