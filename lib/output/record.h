// The run record behind the report and the map. Internal to the library:
// report_json.cpp fills and writes it, map_svg.cpp draws it. Programs reach it only
// through the report_* calls of output.h.
#ifndef REPORT_RECORD_H
#define REPORT_RECORD_H

#include <cstdint>
#include <algorithm>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "output/output.h"
#include "read/census.h"

// One compare: positions 0 .. sectors - 1 of the source from src_first
// against the same positions of the destination from dst_first.
struct compare_record {
    int src_region = -1, dst_region = -1;  // the pair, for regiondiff; else -1
    uint64_t src_first = 0, dst_first = 0, sectors = 0;
    bool finished = false;  // the compare reached its end; false: the run stopped in it
    compare_tally tally;    // kept by the compare loop as it goes; tally.done <= sectors
    full_ranges diffs;      // differing positions, counted from the firsts
};

// Sectors the compare got through: all of them once finished, else as far as it got.
inline uint64_t compared_sectors(const compare_record &c)
{
    return c.finished || c.tally.done > c.sectors ? c.sectors : c.tally.done;
}

// One excess scan of destination LBAs first .. end - 1.
struct scan_record {
    int src_region = -1, dst_region = -1;
    uint64_t first = 0, end = 0;
    uint64_t base = 0;                        // LBA = base + position in the lists
    uint64_t next = 0;                        // position of the sector the scan examines next
    bool finished = false;                    // the scan reached end; else it stopped at base + next
    full_ranges classes[FILL_CLASS_COUNT];    // positions, by fill_class
    std::vector<unsigned char> other_bytes;   // fill bytes of its other-fill sectors, each once, as met
};

// One past the last sector the scan got through.
inline uint64_t scanned_end(const scan_record &s)
{
    return s.finished || s.base + s.next > s.end ? s.end : std::max(s.first, s.base + s.next);
}

// The digests of one hashed span, per algorithm, in hexadecimal.
struct span_digest_record {
    uint64_t first = 0, sectors = 0, unreadable = 0;
    std::vector<std::string> hex;  // in the order of the algorithms
};

// A source span and a destination span hashed in the same pass.
struct hash_record {
    std::vector<std::string> algorithms;
    span_digest_record source, destination;
    bool has_extent = false;           // the destination is longer: also over the source's extent
    span_digest_record extent;
    std::vector<bool> match;           // source against (that extent of) the destination
    // -hash_window: both spans' windows and those that differ.
    bool has_windows = false;
    uint64_t window_bytes = 0;
    std::vector<span_digest_record> source_windows, destination_windows;
    std::vector<lba_range> differing_windows;
};

// A drive's digest checked against the one its image set stores.
struct stored_hash_record {
    std::string label, algorithm, stored;
    bool matches;
};

// drivehash -check: the drive against a hash list.
struct check_record {
    bool present = false;
    std::string list, format, verdict, reason;
    std::vector<lba_range> mismatched, lacking;
};

// The content census of one drive.
struct census_record {
    report_side side;
    census_counts counts;
};

struct read_error_record {
    report_side side;
    uint64_t lba;
    int status;
};

// A partition (slicediff) or a region (regiondiff) of one drive.
struct block_record {
    int number;
    char region_class;  // 'P' for a chosen partition, else the region's class code
    uint64_t start, length;
};

struct run_record {
    // Options.
    bool wanted = false;  // -report or -map given
    std::string report_path, map_path;
    bool verdict_status = false;
    bool keep_ranges = false;  // every range and read error kept whole: -report, -map, -mapfile, -dfxml, -checkpoint
    bool written = false;  // report_end or the exit hook has run
    bool outputs_ok = true;  // every file asked for was written (once written is set)

    // Header, from log_open.
    bool have_header = false;
    std::string program, stamp, build_date, build_time, comment;
    std::vector<std::string> argv;
    time_t opened = 0;                  // when the log was opened
    time_t start = 0, finish = 0;       // the log's run start and finish
    bool closed = false;                // log_close was reached
    bool stopped = false;               // report_stop was called
    std::string why;

    bool have_fills = false;
    unsigned char src_fill = 0, dst_fill = 0;
    uint64_t step = 1;

    // Drives in the order the log shows them: source first. Each record lives
    // until the program ends, so a pointer stays good for the exit hook.
    std::vector<const disk_control_block *> drives;
    std::vector<std::string> labels;

    // Deques: the range lists of the programs point into these records.
    std::deque<compare_record> compares;
    std::deque<scan_record> scans;
    std::vector<read_error_record> errors;  // with keep_ranges
    uint64_t error_count[2] = {0, 0};       // by report_side, always
    std::vector<hash_record> hashes;
    std::vector<stored_hash_record> stored_hashes;
    check_record check;
    bool has_domain = false;     // -domain: only the copy's finished areas were compared
    uint64_t not_rescued = 0;    // sectors outside them
    std::vector<census_record> census;
    uint64_t source_excess = 0;

    std::vector<block_record> blocks[2];  // by report_side
    bool blocks_are_partitions = false;
    int pair_src = -1, pair_dst = -1;
    // Which record began last: the one a run that stops early stopped in.
    enum { BEGUN_NOTHING, BEGUN_COMPARE, BEGUN_SCAN } last_begun = BEGUN_NOTHING;
};

// The one record of the run.
run_record &the_run();

// The larger drive's size, which sets the map's scale (at least 1).
uint64_t run_scale_sectors(const run_record &run);
// A whole-drive compare's source sectors past the copy's end (first, how
// many), which the map hatches as "not in the copy"; false when there are none.
bool map_source_tail(const run_record &run, uint64_t *first, uint64_t *sectors);
// Verdict text and the sentence that explains it.
const char *run_verdict(const run_record &run, std::string *reason);
bool run_complete(const run_record &run);
// "Verdict: differs (25 sectors in 3 ranges; the source has 124288 sectors
// more)": run_verdict's word and the counts behind it. stopping_why: the
// reason of a run being ended early that the record does not hold yet.
std::string verdict_line_text(const run_record &run, const char *stopping_why);
// The terminal's status line for done of total sectors at rate bytes a
// second per drive, elapsed and left seconds (left < 0: not known yet).
std::string live_status_text(const run_record &run, uint64_t done, uint64_t total, double rate,
                             double elapsed, double left);
// The destination LBA a run that stopped early had reached in the compare or
// scan it stopped in; false for a complete run and one that stopped outside both.
bool run_stopped_at(const run_record &run, uint64_t *lba);
// Text as valid UTF-8: every byte that is not part of a well-formed sequence
// (a stray continuation byte, a cut-short or overlong sequence, a surrogate,
// a code point past U+10FFFF) becomes U+FFFD; the rest stays as it is.
std::string valid_utf8(const std::string &text);
// ISO 8601 local time with its zone offset: 2026-12-30T08:57:33+00:00.
std::string iso_time(time_t t);

// The report as one JSON document, each array of ranges and read errors
// built as a JSON value, as it was made before those arrays were streamed:
// what the written report must parse as.
nlohmann::ordered_json report_json_document();

// ---------------------------------------------------------------- hidden areas

// The report's hidden_areas object of a drive: every raw value read, the
// state and the commands sent (hidden_area_json.cpp).
nlohmann::ordered_json hidden_area_json(const disk_control_block *dcb);

// ---------------------------------------------------------------- outputs

// One rendering of the record that a run writes at its end: the JSON report,
// the SVG map. A new output is one file that fills its row (with designated
// initializers) and one line in the table in outputs.cpp.
struct run_output {
    const char *what = nullptr;  // "Report", "Map": the word its messages use
    std::string run_record::*path = nullptr;  // where the run asked for it; "" when not
    // Writes the record to path whole or not at all (replace_file_by): 0 or
    // the errno, *open_failed when the file could not be had at all.
    int (*write)(const char *path, bool *open_failed) = nullptr;
};
// Written in this order; ends with a null entry.
extern const run_output *const run_outputs[];

#endif
