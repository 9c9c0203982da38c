// The common options' table and the one loop that reads them.
#include "run/options.h"
#include "read/hash_window.h"

#include <cstring>

namespace {

struct option_row {
    const char *name;
    option_group group;  // the row counts only for programs that take its group
    common_option id;
};

// -report, -map and -verdict_status are read by report_option, which owns the
// run record they fill; they are tried after these rows and the program's own.
constexpr option_row common_rows[] = {
    {"-h", OPTIONS_LOG, OPT_HELP},
    {"-new_log", OPTIONS_LOG, OPT_NEW_LOG},
    {"-log_name", OPTIONS_LOG, OPT_LOG_NAME},
    {"-comment", OPTIONS_LOG, OPT_COMMENT},
    {"-image", OPTIONS_IMAGE, OPT_IMAGE},
    {"-hash", OPTIONS_HASH, OPT_HASH},
    {"-hash_window", OPTIONS_HASH, OPT_HASH_WINDOW},
    {"-hash_log", OPTIONS_HASH, OPT_HASH_LOG},
    {"-progress", OPTIONS_PROGRESS, OPT_PROGRESS},
};

const option_row *row_named(const char *arg, unsigned groups)
{
    for (const option_row &row : common_rows)
        if ((groups & row.group) != 0 && strcmp(arg, row.name) == 0)
            return &row;
    return nullptr;
}

bool usage_printed = false;

// The usage lines of the option groups, printed after a program's own lines.
void print_image_help()
{
    printf("-image\tRead a regular file as a raw disk image\n");
}

// -image's line, then the report's own.
void print_report_help()
{
    print_image_help();
    printf("-report <file>\tWrite a JSON report of the run\n");
    printf("-map <file.svg>\tDraw an SVG map of the run\n");
    printf("-verdict_status\tExit status 0 identical, 1 differs, 2 incomplete or trouble\n");
    printf("-mapfile <file>\tWrite the result as a GNU ddrescue mapfile of the destination\n");
    printf("-dfxml <file>\tWrite a DFXML document of the run\n");
}

void print_hash_help()
{
    printf("-hash <alg>[,<alg>...]\tHash what is read in the same pass (md5, sha1, sha256, sha512)\n");
    printf("-hash_window <size>\tAlso hash each drive in windows of size bytes (K, M, G; with -hash)\n");
    printf("-hash_log <file>\tWrite the window digests to file, one line per window and algorithm\n");
}

}  // namespace

void print_run_usage(const program_options &spec, const char *program)
{
    if (usage_printed)
        return;
    usage_printed = true;
    printf(spec.usage_line, program);
    for (const help_line &line : spec.help) {  // bound: the program's list
        switch (line.common) {
        case OPT_OWN:
            fputs(line.text, stdout);
            break;
        case OPT_HELP:
            printf("-h\tPrint this option list\n");
            break;
        case OPT_NEW_LOG:
            printf("-new_log\tStart a new log file (default is append to old log file)\n");
            break;
        case OPT_LOG_NAME:
            printf("-log_name <name>\tUse different log file (default is %s)\n",
                   spec.help_log != nullptr ? spec.help_log : spec.default_log);
            break;
        case OPT_COMMENT:
            fputs(spec.comment_help, stdout);
            break;
        case OPT_IMAGE:
        case OPT_HASH:
        case OPT_HASH_WINDOW:
        case OPT_HASH_LOG:
        case OPT_PROGRESS:
            break;  // their lines follow the list, by group
        }
    }
    // The report's lines begin with -image's: every program that writes a
    // report also reads images.
    if ((spec.groups & OPTIONS_REPORT) != 0)
        print_report_help();
    else if ((spec.groups & OPTIONS_IMAGE) != 0)
        print_image_help();
    if ((spec.groups & OPTIONS_HASH) != 0)
        print_hash_help();
    if ((spec.groups & OPTIONS_PROGRESS) != 0)
        printf("-progress <file>\tAppend the progress to file as JSON Lines, one a second\n");
}

int read_run_options(const program_options &spec, int argc, char **argv, run_options &opts,
                     const own_option &own)
{
    snprintf(opts.log_name, sizeof opts.log_name, "%s", spec.default_log);
    const char *program = argv[0];
    for (int i = spec.first; i < argc; i++) {  // bound: argc
        const char *arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (const option_row *row = row_named(arg, spec.groups)) {
            switch (row->id) {
            case OPT_HELP:
                opts.usage = true;
                if (spec.help_stops)
                    return -1;
                break;
            case OPT_NEW_LOG:
                opts.mode = "w";
                break;
            case OPT_LOG_NAME:
                if (!has_value) {
                    printf("%s: -log_name option requires a logfile name\n", program);
                    opts.usage = true;
                } else if (!copy_path(opts.log_name, argv[++i])) {
                    return (spec.groups & OPTIONS_REPORT) != 0 ? report_refused_status(argc, argv, 1)
                                                               : 1;
                } else {
                    opts.log_named = true;
                }
                break;
            case OPT_COMMENT:
                if (has_value) {
                    copy_field(opts.comment, argv[++i]);
                } else {
                    printf(spec.comment_missing, program);
                    if (spec.comment_missing_ends) {
                        print_run_usage(spec, program);
                        return report_end(1);
                    }
                    opts.usage = true;
                }
                break;
            case OPT_IMAGE:
                opts.as_image = 1;
                break;
            case OPT_OWN:
                break;  // no row has it
            case OPT_HASH:
                if (!has_value) {
                    printf("%s: -hash requires a list of algorithms\n", program);
                    opts.usage = true;
                } else if (parse_hash_list(argv[++i], &opts.hashes) != 0) {
                    opts.hash_refused = true;
                }
                break;
            case OPT_HASH_WINDOW: {
                std::string why;
                if (!has_value) {
                    printf("%s: -hash_window requires a size in bytes\n", program);
                    opts.usage = true;
                } else if (!parse_window_size(argv[++i], &opts.hash_window, &why)) {
                    char shown[80];
                    clean_text(shown, sizeof shown, argv[i]);
                    printf("%s: -hash_window %s refused: %s\n", program, shown, why.c_str());
                    opts.usage = true;
                }
                break;
            }
            case OPT_HASH_LOG:
                if (!has_value) {
                    printf("%s: -hash_log option requires a file name\n", program);
                    opts.usage = true;
                } else {
                    set_hash_log_path(argv[++i]);
                    opts.hash_logged = true;
                }
                break;
            case OPT_PROGRESS:
                if (!has_value) {
                    printf("%s: -progress requires a file name\n", program);
                    opts.usage = true;
                } else {
                    set_progress_path(argv[++i]);
                }
                break;
            }
            continue;
        }
        const own_result mine = own ? own(argc, argv, i, opts) : OWN_NOT_MINE;
        if (mine == OWN_STOP)
            return -1;
        if (mine == OWN_TAKEN)
            continue;
        if ((spec.groups & OPTIONS_REPORT) != 0) {
            if (int taken = report_option(program, argc, argv, &i)) {
                opts.usage = opts.usage || taken < 0;
                continue;
            }
        }
        printf("Invalid parameter: %s\n", arg);
        opts.usage = true;
    }
    // Windows are windows of the digests: without algorithms there are none.
    if ((opts.hash_window != 0 || opts.hash_logged) && opts.hashes.count == 0 && !opts.hash_refused &&
        !spec.hashes_always) {
        printf("%s: -hash_window and -hash_log need -hash\n", program);
        opts.usage = true;
    }
    if (opts.hash_logged && opts.hash_window == 0 && !opts.usage) {
        printf("%s: -hash_log needs -hash_window\n", program);
        opts.usage = true;
    }
    return -1;
}

FILE *open_run_log(run_options &opts, const char *const drives[], int drive_count,
                   const char *const sccs_id[3], int argc, char **argv)
{
    if (log_reserve(opts.log_name, drives, drive_count) != 0)
        return nullptr;
    FILE *log = log_open(opts.log_name, opts.mode, opts.comment, sccs_id, argc, argv);
    run_checkpoint();
    return log;
}
