// blockdiff: compare one sector of a source drive with one of a destination
// drive, once from the command line or pair after pair in a dialog.
#include <cstdlib>
#include <cstring>

#include "blockdiff_cmp.h"
#include "drivekit.h"
#include "run/options.h"

const char *SCCS_ID[3] = {"@(#) blockdiff Linux Version 1.3 Created 03/18/05 at 14:39:56",
                          __DATE__, __TIME__};

static disk_control_block *src_dcb, *dst_dcb;
static time_t from;

static const help_line help_lines[] = {
    {.common = OPT_COMMENT},
    {"-sector src_lba dst_lba\tSpecify the sectors to compare\n"},
    {.common = OPT_NEW_LOG},
    {.common = OPT_LOG_NAME},
    {.common = OPT_HELP},
};

static const program_options spec = {
    .default_log = "seclog.txt",
    .groups = OPTIONS_LOG | OPTIONS_IMAGE | OPTIONS_REPORT,
    .first = 8,
    .help_stops = true,  // -h stops the run: the options after it are not read
    .usage_line = "Usage: %s test-case host operator src-drv src-label dst-drv dst-label "
                  "[-options]\n",
    .help = help_lines,
    .comment_help = "-comment \"...\"\tDescriptive comment\n",
};

int main(int argc, char **argv)
{
    static char src_path[PATH_FIELD], dst_path[PATH_FIELD];
    static run_options opts;
    uint64_t src_sector = 0, dst_sector = 0;
    int dialog = 1;

    open_standard_descriptors();
    catch_stop_signals();
    printf("\n%s compiled at %s on %s\n", argv[0], __TIME__, __DATE__);

    if (argc >= 8) {
        if (!copy_path(src_path, argv[4]) || !copy_path(dst_path, argv[6]))
            return report_refused_status(argc, argv, 1);
        if (strcmp(src_path, dst_path) == 0) {
            printf("Source and destination drives must be different\n");
            opts.usage = true;
        }
    } else {
        opts.usage = true;
    }

    const int ended = read_run_options(
        spec, argc, argv, opts, [&](int n, char **av, int &i, run_options &o) {
            if (strcmp(av[i], "-sector") != 0)
                return OWN_NOT_MINE;
            if (i + 2 >= n) {
                printf("%s: -sector option requires src and dst sector LBA addresses\n", av[0]);
                o.usage = true;
                return OWN_STOP;
            }
            const char *s = av[++i], *d = av[++i];
            if (!parse_lba_text(s, &src_sector) || !parse_lba_text(d, &dst_sector)) {
                printf("%s: -sector values must be unsigned decimal numbers: %s %s\n", av[0], s,
                       d);
                o.usage = true;
            }
            dialog = 0;
            return OWN_TAKEN;
        });
    if (ended >= 0)
        return ended;

    if (opts.usage) {
        print_run_usage(spec, argv[0]);
        return report_end(report_refused_status(argc, argv, 0));
    }

    from = time(nullptr);
    const char *const drives[] = {src_path, dst_path};
    FILE *log = open_run_log(opts, drives, 2, SCCS_ID, argc, argv);
    if (log == nullptr)
        return report_end(1);

    int status;
    src_dcb = open_disk_as(src_path, &status, opts.as_image);
    printf("Open disk %s status code %d\n", src_path, status);
    if (status != 0) {
        fprintf(log, "Open disk ");
        log_text(log, src_path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, src_dcb);
        found_stop("the source drive could not be opened");
        exit(report_end(status));
    }
    dst_dcb = open_disk_as(dst_path, &status, opts.as_image);
    printf("Open disk %s status code %d\n", dst_path, status);
    if (status != 0) {
        fprintf(log, "Open disk ");
        log_text(log, dst_path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, dst_dcb);
        found_stop("the destination drive could not be opened");
        exit(report_end(status));
    }

    log_disk(log, "Source disk", src_dcb);
    log_disk(log, "Destination disk", dst_dcb);

    if (dialog)
        sector_dialog(stdin, src_dcb, dst_dcb, log);
    else
        cmp_sec(src_dcb, dst_dcb, src_sector, 0, dst_sector, 0, log);

    log_disk_notes(log, src_dcb);
    log_disk_notes(log, dst_dcb);
    log_close(log, from);
    return report_end(0);
}
