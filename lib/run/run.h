// A program's run: the run log and its drive blocks, the run guards
// (signals, standard descriptors, checkpoints, the end of a failed run),
// progress lines, the findings written to the log and the record, and
// (options.h) the options every program shares.
#pragma once

#include <cstdio>
#include <ctime>

#include "base/base.h"
#include "base/status.h"
#include "output/output.h"
#include "partition/partition.h"
#include "read/read.h"

// ---------------------------------------------------------------- run log

// Each program module defines its own: stamp line, build date, build time.
// extern const char *SCCS_ID[3];
extern const char *SCCS_Z;

// The run log's stream buffer: a block of lines goes out in one write.
constexpr int LOG_BUFFER_SIZE = 256 * 1024;

// comment: the caller's 80-character buffer; empty makes log_open ask for one.
// A log that cannot be opened falls back to standard output, which then gets
// the whole entry; the program still ends with status RUN_LOG_FAILED
// (VERDICT_INCOMPLETE under -verdict_status), standard error saying "Run log
// <name> could not be opened: <reason>; its entry went to standard output".
FILE *log_open(const char *log_name, const char *mode, char *comment,
               const char *const sccs_id[3], int argc, char **argv);
void log_disk(FILE *log, const char *label, const disk_control_block *dcb);
// Writes the report and the map (report_write_outputs), then the trailer,
// and makes sure the log holds it; a run that was interrupted or whose log
// lost a write ends there as run_checkpoint says. A report or map that could
// not be written leaves "Normal exit" out, and report_end then gives
// RUN_LOG_FAILED.
void log_close(FILE *log, time_t start_time);
// Writes out and commits (fsync) what the run log holds so far; a log that
// lost a write ends the run there as run_checkpoint says (RUN_LOG_FAILED).
// A program that changes a drive calls it after logging the change it is
// about to make and before it opens the drive for writing.
void log_commit();
// When standard output's reader has gone (a closed pipe), notes once in the
// run log "Standard output closed; screen text stopped at <ctime>" and sends
// all later screen text to /dev/null; the run itself goes on. Called at every
// progress line, by log_open and by log_close; does nothing while standard
// output is itself the log.
void screen_checkpoint();

// Reserves the run log before anything else is opened: refuses (status 1,
// with its message) a log name that names the same file or device as one of
// drives (after links), a log name that is itself a symbolic link, and a log
// file that another run holds; otherwise opens it (O_NOFOLLOW) without
// truncating and holds its lock until the program ends.
// A log that cannot be opened is left to log_open, which falls back to
// standard output. drives may hold null entries; drive_count may be 0.
// Every file behind a drive counts as that drive: every file of its image
// set (drive_files, whether or not the run reads files as images)
// and the backing file of a loop device (loop_backing_file, by name and by
// inode). The report and map of the run (report_option) are checked first,
// with the same test: neither may be a drive, the log or the other, nor be a
// symbolic link or anything but a regular file where it exists (status 1,
// with its message), before anything at all is opened.
int log_reserve(const char *log_name, const char *const drives[], int drive_count);
// The reason a drive did not open ("Unable to open <path>: <strerror>"),
// when dcb holds a failed open; nothing otherwise.
void log_drive_open_failure(FILE *log, const disk_control_block *dcb);
// Writes the lines the drive's backend found while reading since the last
// call: "EWF checksum error: sectors A-B" for every damaged chunk of an EWF
// set. Programs call it where they report a read error, and before log_close.
void log_disk_notes(FILE *log, const disk_control_block *dcb);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no drive or log opened later takes the place of one. Every program calls it
// first. It also ignores SIGPIPE and SIGXFSZ: a closed standard output or a
// file-size limit is a failed write (EPIPE, EFBIG) of that stream, never the
// end of the run.
void open_standard_descriptors();
// SIGINT, SIGTERM and SIGHUP only note the signal (the run ends at its next
// run_checkpoint); a read of standard input they interrupt ends at once.
void catch_stop_signals();
// True once, when standard output is a pipe or socket whose reader has gone:
// descriptor 1 then points at /dev/null. False otherwise and after that.
bool standard_output_gone();
int stop_signal();                       // the first stop signal received, 0 when none
const char *stop_signal_name(int sig);   // "SIGINT", "SIGTERM", "SIGHUP"
// The start time an interrupted run's trailer shows; log_open takes the
// current time when the program has not set it, log_close sets its own.
void set_run_start(time_t start);
// Ends the program when a stop signal came ("Run interrupted by signal N
// (NAME)", run start, run finish and elapsed time in the log; status 128 + N)
// or when the run log lost a write ("Run log <name> could not be written:
// <reason>" on standard error; status RUN_LOG_FAILED). Returns otherwise.
// Called for every sector of the compare loops (through feedback), after
// every read of standard input, and by log_close.
void run_checkpoint();
// The stream log_open returned (standard output when it fell back), or null before.
FILE *run_log_stream();
// Ends the program because it cannot go on (a thread that could not be
// started, memory that could not be had): why on standard output and in the
// log, the log's run start, run finish and elapsed time, the report with
// complete false; status 1. Callable from any thread; never returns. Operator
// new that finds no memory ends the run here as "Unable to allocate memory!".
[[noreturn]] void end_run_failed(const char *why);
// run_checkpoint after a read of in at a prompt. A read that a signal cut
// short can return before the signal's handler has run (a thread sanitizer
// defers it to its next intercepted call): one call that lets it run comes first.
void input_checkpoint(FILE *in);

// A record of benchnote or trialnote put in place by replace_file; returns
// the exit status: 0, 1 after "Record <name> is a symbolic link: the record
// is never written through a link" (or "is a FIFO: the record is only
// written as a regular file", and so for a socket or device) before anything
// is opened, 1 after "Unable to open "<name>" error code N (text)",
// or RUN_LOG_FAILED after "Unable to write ..." and, on standard error,
// "Record <name> could not be written: <reason>".
int write_record_file(const char *name, const char *text, size_t size);

// ---------------------------------------------------------------- progress

// Percent of the span between two progress lines; the span is cut into
// 100 / FEEDBACK_STEP intervals.
constexpr int FEEDBACK_STEP = 5;

// Prints the announcement at the first call of the program run, then a
// progress line on standard output when the sector at is due for one. Every
// line it prints also flushes the run log, so that a long run's findings
// reach the file as it goes.
void feedback(time_t start_time, uint64_t span_start, uint64_t at, uint64_t span_end);

// The pieces of feedback, apart from the clock and the first-call flag.
// Sectors between two progress lines: (span_end - span_start) / 20, at least 1.
uint64_t feedback_interval(uint64_t span_start, uint64_t span_end);
// Whether the sector at (the (at + 1)th) gets a progress line.
bool feedback_due(uint64_t span_start, uint64_t at, uint64_t span_end);
// How many sectors after at get no progress line: a loop that calls feedback
// at at may take that many more before it calls it again.
uint64_t feedback_quiet(uint64_t span_start, uint64_t at, uint64_t span_end);
// Seconds left: elapsed * (total - done) / done in extended precision,
// truncated toward zero to 64 bits, low 32 bits (0 when out of 64-bit range).
uint32_t feedback_remaining(float done, float total, int64_t elapsed);
// Writes the progress line for at, with now as the current time.
void feedback_line(FILE *out, time_t start_time, time_t now, uint64_t span_start,
                   uint64_t at, uint64_t span_end);

// The status line on a terminal (live_progress.cpp): feedback hands it every
// sector; it draws at most 4 times a second, and only when standard error is
// a terminal. live_progress_end takes it away for good (the run's end) and
// writes the last line of the progress file.
void live_progress(uint64_t span_start, uint64_t at, uint64_t span_end);
void live_progress_end(bool complete);
// -progress FILE: JSON Lines of the progress, one a second and one at the
// end, appended (progress.schema.json). "" when not given.
void set_progress_path(const char *path);
const char *progress_path();

// ---------------------------------------------------------------- findings
//
// Every finding of a compare goes through one call here, which writes its
// run log line in the program's words and keeps it in the run record (the
// report and map), so the log and the report can never tell two stories.
// The compare loops keep their counts with plain stores; what they find is
// said here once, as it is found or when the compare ends.

// The counts of one compare, for its result block.
struct compare_result {
    uint64_t compared = 0, match = 0, differ = 0, bytes_differ = 0;
    uint64_t src_errors = 0, dst_errors = 0;  // sectors skipped for read errors
};
// How a program sets its result block out: the counts' width and the label
// of the range line ("Diffs range" or "Diffs range: ").
struct result_style {
    int width;
    const char *range_label;
};
// The result block ("Sectors compared:", "match", "differ", "skipped" when a
// sector was, "Bytes differ:", the ranges) and the record's counts.
void found_compare_result(FILE *log, const result_style &style, const compare_result &r,
                          const range_list *diffs);
// Source sectors that no destination sector was compared with: "Source (S)
// has N more sectors than destination (D)" and the record's excess.
void found_source_excess(FILE *log, uint64_t src_sectors, uint64_t dst_sectors);
// The record's excess alone, for source sectors the program words otherwise
// (a source region left unpaired).
void found_unpaired_source(uint64_t sectors);
// A sector that could not be read (lba absolute on its drive): always in the
// record; in the log as the program words it when format is not null (a
// program that lists only the first errors passes null for the rest), and
// the same text on standard output when on_screen.
__attribute__((format(printf, 6, 7))) void found_read_error(FILE *log, report_side side,
                                                              uint64_t lba, int status,
                                                              bool on_screen, const char *format,
                                                              ...);
// The run stops before its end for this reason: the record says why (the
// log has said what happened in the lines before).
void found_stop(const char *why);
// Sectors a -domain left out of the compare: "Sectors not rescued by the
// copy: N (not compared)" and the record's count.
void found_not_rescued(FILE *log, uint64_t sectors);
// An other-fill sector of the scan under way, with its fill byte.
void found_other_fill(unsigned char fill_byte);
// Notes a drive as the run log shows it; at the second drive of the run,
// writes the warnings of what the two drives hide differently to log and
// standard output.
void note_hidden_area_drive(FILE *log, const disk_control_block *dcb);

// The run log lines of a compared pair of completed spans, per algorithm:
// the source span, the whole destination span, the destination over the
// source's extent when the destination span is longer, and whether the
// source and (that extent of) the destination match.
void log_span_hashes(FILE *log, const span_hash *src, const span_hash *dst);
// For a drive that is an EWF set storing an MD5 or SHA-1 of its whole media,
// and a completed span over the whole drive: whether the span's digest of
// that algorithm matches the stored one, one line per such algorithm, as
// "Destination md5 matches the MD5 stored in the EWF set" or "Destination
// md5 DOES NOT MATCH the stored MD5 <hex>" (label "Source" or "Destination").
// Nothing for other drives, spans and algorithms, or a media that ends inside
// a sector (its stored hash covers bytes no sector holds).
void log_stored_hashes(FILE *log, const char *label, const disk_control_block *dcb,
                       const span_hash *span);

// ---------------------------------------------------------------- hash windows and census

struct census_counts;
// The hash log named by -hash_log ("" when none): set by the options, checked
// with the report and the map before the run, written when the hashes are.
void set_hash_log_path(const char *path);
const char *hash_log_path();

// The run log lines of the windows of a pair of spans (nothing when they
// have none), the report's windows of the pair, and the hash log.
void log_span_windows(FILE *log, const span_hash *src, const span_hash *dst);

// The same for one drive's span (drivehash): the count of its windows, and
// the hash log with the drive's windows.
void log_drive_windows(FILE *log, const span_hash *h);

// "Content: 81.2 % zero sectors (largest run LBA A-B), 0.4 % one-byte fill
// (largest run LBA A-B), 18.4 % other" (and ", 0.1 % unreadable"), label
// before it ("Source content: ..."); for the source, a line of its own when
// more than 99 % of it is zeros. Nothing when the census counted nothing.
// The report gets the counts.
void log_census(FILE *log, const char *label, const disk_control_block *dcb, bool is_source);
