// The run record of a compare and its two renderings: the JSON report and
// the SVG map.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "base/status.h"
#include "compare/compare.h"
#include "image/image.h"
#include "read/read.h"

// ---------------------------------------------------------------- run report and map
//
// A compare program that is given -report FILE or -map FILE.svg keeps a record
// of its run as it goes: the header and drives (through log_open, log_disk and
// log_close), every compare and excess scan with their ranges kept whole, every
// read error, the partitions or region layouts and the pairs. At its end, also
// an early one, the record is written as JSON (-report) and drawn as an SVG
// picture (-map). Without either option every call below does nothing.
// Sector numbers in the record are absolute 512-byte LBAs of each drive.

enum report_side { REPORT_SOURCE = 0, REPORT_DESTINATION = 1 };



// Takes -report FILE, -map FILE and -verdict_status at argv[*i]: 1 when taken
// (*i then on its last argument), -1 when its value is missing (the message is
// printed; the caller shows the usage), 0 when argv[*i] is none of them.
int report_option(const char *program, int argc, char **argv, int *i);
// The status of a run refused before or while its options are read (too few
// arguments, a name past the system's limit): VERDICT_INCOMPLETE when
// -verdict_status stands anywhere among the arguments, else status.
int report_refused_status(int argc, char **argv, int status);

// The fill bytes of the run, as the program printed them.
void report_fill_bytes(unsigned char src_fill, unsigned char dst_fill);
// The compare loop visits one sector in step (-debug).
void report_sampled(uint64_t step);

// Where a compare stands, kept by its loop with plain stores (no call per
// sector), so that the report of a run that stops in it (a signal, a lost
// log, a read error) gives what it did up to there.
struct compare_tally {
    uint64_t done = 0;  // positions 0 .. done - 1 have been examined
    uint64_t match = 0, differ = 0, skipped = 0, bytes_differ = 0;  // over those positions
};

// A compare begins: sectors positions from src_first on the source against
// dst_first on the destination. diffs (may be null) receives the differing
// positions, counted from the firsts; the report keeps them all. The tally
// returned lives until the program ends (without -report or -map it is one
// scratch record that the next compare starts again from zero).
compare_tally *report_compare(range_list *diffs, uint64_t src_first, uint64_t dst_first,
                              uint64_t sectors);
// The compare that began last has ended with these counts (the log's).
void report_compare_counts(uint64_t match, uint64_t differ, uint64_t skipped,
                           uint64_t bytes_differ);
// One sector pair compared on its own: a compare of one sector with its counts.
void report_compare_sector(uint64_t src_lba, uint64_t dst_lba, uint64_t bytes_differ);
// An excess scan of destination sectors first .. end - 1 begins; the lists of
// fills receive its sectors as positions from base (base + position = LBA).
// The scan loop stores in the value returned the position of the sector it
// examines next (as compare_tally::done; it lives until the program ends).
uint64_t *report_scan(fill_tally *fills, uint64_t first, uint64_t end, uint64_t base);
// The scan that began last has reached its end.
void report_scan_done();
// An other-fill sector of the scan that began last, with its fill byte.
void report_other_fill(unsigned char fill_byte);
// A sector that could not be read.
void report_read_error(report_side side, uint64_t lba, int status);
// Source sectors that no destination sector was compared with (a larger
// source, a longer source partition or region, a source region left unpaired).
void report_source_excess(uint64_t sectors);
// The partition chosen for the compare on the drive whose block the log
// showed last (number as the table print gives it).
void report_partition(int number, uint64_t start, uint64_t length);
// One region of a drive's layout.
void report_region(report_side side, int number, char region_class, uint64_t start,
                   uint64_t length);
// The compares and scans that follow belong to these regions (-1: none).
void report_pair(int src_region, int dst_region);
// The run ends before its end, for this reason; the report says so.
void report_stop(const char *why);
// Writes the report and the map when asked for, once (log_close has written
// them at a run's end), and gives the exit status: status itself, or under
// -verdict_status the verdict's. A report or map that could not be written is
// said on standard error and in the log (report_write_outputs) and makes the
// status RUN_LOG_FAILED (VERDICT_INCOMPLETE under -verdict_status).
int report_end(int status);

// Writes the report and the map when asked for and not yet written (a run
// that reached exit without log_close: a failed scan read, a usage refusal
// after the log opened); the run frame calls it as a run ends.
void report_write_at_end();

// The run is ended at once (an interrupt, a lost log): the report says why
// and is written; gives status, or VERDICT_INCOMPLETE under -verdict_status.
int report_abort(const char *why, int status);
// Writes the report and the map when asked for, once: false when either could
// not be written, which is then said on standard error and, as "Report <name>
// could not be written: <reason>" (or "Map ..."), in the run log.
bool report_write_outputs();
// status, or VERDICT_INCOMPLETE under -verdict_status: a run in trouble.
int report_trouble_status(int status);

// These record facts for the report only; none writes to the log, and each
// does nothing when no report was asked for (report_note_close excepted).
//
// Records one hash entry from two completed spans: each side's digests of
// its whole span, the destination's at its mark when it ran past the source,
// and per algorithm whether the source matches the destination's span of
// equal length.
void report_note_hashes(const span_hash *src, const span_hash *dst);
struct census_counts;
// The report's record of a drive's census (report_json.cpp).
void report_note_census(report_side side, const census_counts &counts);
// The report's record of a check (report_json.cpp): its verdict stands as the run's
// once the run is complete.
void report_note_check(const char *list, const char *format, const char *verdict,
                       const std::string &reason, const std::vector<lba_range> &mismatched,
                       const std::vector<lba_range> &lacking);
// Adds the windows of the two spans to the hash entry noted last.
void report_note_windows(const span_hash *src, const span_hash *dst,
                         const std::vector<lba_range> &differing);
// Records one digest compared against the one an image stores, and whether
// they matched.
void report_note_stored_hash(const char *label, const char *alg, const char *stored, bool matches);

// Records the run's build stamp, arguments, program name and comment (without
// its line end), and arranges for the report to be written at exit.
void report_note_header(const char *const sccs_id[3], int argc, char **argv, const char *comment);
// Records a drive under its label; dcb is kept, so it must stay valid until
// the report is written.
void report_note_drive(const char *label, const disk_control_block *dcb);
// Marks the run as closed at finish_time and every scan as finished.
void report_note_close(time_t start_time, time_t finish_time);

// The run log's stream, where a report or map that could not be written is
// said too; null before the run has one.
void report_set_log(FILE *log);

// The -report and -map paths given, "" for one not asked for.
const char *report_path();
const char *map_path();

// For tests: forget the record and the options.
void report_reset();
// The record as JSON text, and the verdict as it stands ("identical", "differs", "incomplete").
std::string report_json_text();
const char *report_verdict();
// The program ends its runs with "Verdict: ..." on standard output and in the
// run log (drivediff, slicediff, regiondiff). Called before the log is opened.
void report_show_verdict();
// Every range and read error of the run is kept whole (for a checkpoint);
// -report and -map ask for the same. Before the first compare.
void report_keep_ranges();
// Writes that line once, where a run's log was opened: after the result lines
// (log_close), after the line that ends a run early (stopping_why, its reason,
// as the report will give it), or at report_end or exit for a run that
// returned without a trailer.
void say_verdict(const char *stopping_why = nullptr);
// The run log's stream as report_set_log gave it; null before.
FILE *report_log();

// The map's geometry, for whoever reads the picture: both bars share one
// scale, the larger drive spanning bar_width pixels from bar_x.
constexpr int MAP_WIDTH = 1200;
constexpr int MAP_BAR_X = 40;
constexpr int MAP_BAR_WIDTH = 1120;
constexpr int MAP_BAR_HEIGHT = 40;
constexpr int MAP_MARK_TOP = 14;     // marks fill the bar from this offset to its bottom
constexpr int MAP_MIN_MARK = 2;      // a mark is at least this wide, so one sector shows
int map_bar_top(int side);           // y of the bar's top edge
// The pixel column (0 .. MAP_BAR_WIDTH - 1) of an LBA when the larger drive has scale_sectors.
int map_column(uint64_t lba, uint64_t scale_sectors);
// The SVG text of the record.
std::string map_svg_text();
