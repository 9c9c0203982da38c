// The options the programs share (-h, -new_log, -log_name, -comment, -image,
// -hash, -report, -map, -verdict_status), read from one table by one
// function. Each program states which of them it takes and its own wording
// (program_options); a program's own options are handed back to it one by
// one (own_option), so that its main keeps only its own arguments and steps.
//
// The messages and the order in which they are printed are those each
// program printed before the table existed, differences included: they are
// part of what the programs' users and tests read, and are kept on purpose.
#ifndef RUN_OPTIONS_H
#define RUN_OPTIONS_H

#include <functional>
#include <span>

#include "run/run.h"

// The groups of common options a program may take.
enum option_group : unsigned {
    OPTIONS_LOG = 1u << 0,     // -h, -new_log, -log_name, -comment: every program
    OPTIONS_IMAGE = 1u << 1,   // -image
    OPTIONS_HASH = 1u << 2,    // -hash, -hash_window, -hash_log
    OPTIONS_REPORT = 1u << 3,  // -report, -map, -verdict_status (report_option)
    OPTIONS_PROGRESS = 1u << 4,  // -progress
};

// The common options, each a row of the table in run_options.cpp.
enum common_option {
    OPT_OWN, OPT_HELP, OPT_NEW_LOG, OPT_LOG_NAME, OPT_COMMENT, OPT_IMAGE, OPT_HASH,
    OPT_HASH_WINDOW, OPT_HASH_LOG, OPT_PROGRESS
};

// One entry of a program's option list: its own text (ending in a line end,
// printed as it stands), or a common option's line in the program's wording.
struct help_line {
    const char *text = nullptr;  // OPT_OWN only
    common_option common = OPT_OWN;
};

// What the common options leave for the run. usage is set by every error,
// and by the program's own options through the same record.
struct run_options {
    char log_name[PATH_FIELD] = "";  // the program's default until -log_name
    bool log_named = false;          // -log_name was given
    const char *mode = "a";          // "w" with -new_log
    char comment[TEXT_FIELD] = "";   // empty: log_open asks for one
    int as_image = 0;                // -image: regular files are raw disk images
    hash_choice hashes = {};         // -hash, in the order given
    bool hash_refused = false;       // an unknown algorithm: the run ends before anything is opened
    uint64_t hash_window = 0;        // -hash_window, in sectors; 0: none
    bool hash_logged = false;        // -hash_log (its name is hash_log_path's)
    bool usage = false;              // the usage text is to be shown
};

// What a program's own option handler made of argv[i].
enum own_result {
    OWN_NOT_MINE,  // not one of the program's options: "Invalid parameter"
    OWN_TAKEN,     // taken, i left on the last argument it used
    OWN_STOP,      // taken, and no option after it is read
};

// A program's own options: argv[i] is the option; the handler moves i past
// the values it takes and sets opts.usage on an error.
using own_option = std::function<own_result(int argc, char **argv, int &i, run_options &opts)>;

// A program's choices among the common options and its own wording.
struct program_options {
    const char *default_log = "";  // the run log's name without -log_name
    unsigned groups = OPTIONS_LOG;  // option_group bits
    int first = 1;                  // argv index of the first option
    bool help_stops = false;        // -h ends the reading: the options after it are not read
    // The message for a -comment without its text; %s is the program.
    const char *comment_missing = "%s: -comment option requires a comment\n";
    // A -comment without its text ends the run at once: the usage text is
    // printed and the run ends with status 1 (report_end).
    bool comment_missing_ends = false;

    // The usage text: the usage line (%s is the program), then the entries
    // in order, then the lines of the -image, report and -hash groups taken.
    const char *usage_line = "";
    std::span<const help_line> help = {};
    const char *comment_help = "-comment \" ... \"\tGive comment on command line\n";
    const char *help_log = nullptr;  // the default named in -log_name's line; null: default_log
    // The program hashes without -hash (drivehash): -hash_window and -hash_log need no -hash.
    bool hashes_always = false;
};

// The wording drivediff, slicediff and regiondiff share: their positional
// arguments, the -comment message and line, every common option taken.
constexpr program_options compare_options(const char *default_log,
                                          std::span<const help_line> help)
{
    return {
        .default_log = default_log,
        .groups = OPTIONS_LOG | OPTIONS_IMAGE | OPTIONS_HASH | OPTIONS_REPORT | OPTIONS_PROGRESS,
        .first = 8,
        .comment_missing = "%s: comment required with -comment\n",
        .usage_line = "Usage: %s test-case host operator src-drive src-fill dst-drive dst-fill "
                      "[-options]\n",
        .help = help,
        .comment_help = "-comment \" ... \"\tDescriptive comment\n",
    };
}

// Prints the program's usage text, once a run: a second call prints nothing.
void print_run_usage(const program_options &spec, const char *program);

// Reads argv[first] to argv[argc - 1] into opts, which starts from the
// program's default log name. Errors are printed as met, and reading goes on
// to the last argument unless -h (with help_stops) or the program's own
// handler stops it. Returns -1 when the program is to go on (checking
// opts.usage and opts.hash_refused itself), else the status the program
// must end with now: a -log_name too long for the field (1, or the refused
// status with -verdict_status where the report options are taken) or a
// missing -comment text with comment_missing_ends.
int read_run_options(const program_options &spec, int argc, char **argv, run_options &opts,
                     const own_option &own = nullptr);

// The run log named by opts, reserved against the run's drives (log_reserve)
// and opened with the options' mode and comment (log_open, which may ask for
// the comment), then committed (run_checkpoint). Null when the name was
// refused, with its message printed: the run ends with status 1.
FILE *open_run_log(run_options &opts, const char *const drives[], int drive_count,
                   const char *const sccs_id[3], int argc, char **argv);

#endif
