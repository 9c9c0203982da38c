// The library's one status vocabulary, and the exit statuses the programs
// end with: what a run ending in trouble gives, and the verdicts under
// -verdict_status.
#pragma once

#include <stdexcept>

// ---------------------------------------------------------------- statuses
//
// What a call of the library that can fail returns, in every layer: opening
// a drive or an image set, reading a partition table. The values are those
// the run log and the screen show ("status code 3000"). The errno behind a
// failure stays where the call keeps it (the drive record's open_errno, or
// errno itself), and what happened is said, in the suite's words, through
// say_text (drive.h) before the call returns, so the caller only decides
// whether the run goes on. Byte counts of transfers are no statuses: a
// backend returns the bytes moved or DISK_IO_FAILED / DISK_SEEK_FAILED.
constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;       // refused or not done; the reason was said
constexpr int STATUS_NOT_A_SET = 2;    // nothing of the kind asked for: a file that is no split set
constexpr int STATUS_NO_MEMORY = 3000; // an allocation failed; nothing half done is kept

// ---------------------------------------------------------------- exit statuses

// Exit status of every program whose run log (or record file) could not be
// written completely; the program also says so on standard error.
constexpr int RUN_LOG_FAILED = 3;

// Exit statuses under -verdict_status, as cmp gives them.
constexpr int VERDICT_IDENTICAL = 0;
constexpr int VERDICT_DIFFERS = 1;
constexpr int VERDICT_INCOMPLETE = 2;  // also: the report or map could not be written

// A layer below the run frame that finds the run cannot go on (no memory, a
// thread that will not start, a digest libcrypto will not set up) says why
// through fail_run and never ends the program itself: the run frame installs
// its one ending (the log's last lines, the report, status 1) with
// set_run_failure. Without one (a test, a fuzz target) fail_run throws
// run_failure, so the caller sees the reason and nothing exits under it.
struct run_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
using run_failure_handler = void (*)(const char *why);
// Returns the ending installed before.
run_failure_handler set_run_failure(run_failure_handler handler);
[[noreturn]] void fail_run(const char *why);
// fail_run("Unable to allocate memory!"), through the new-handler when the
// run frame has set one (it ends the run the same way).
[[noreturn]] void fail_run_no_memory();
