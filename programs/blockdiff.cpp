// blockdiff: compare one sector of a source drive with one of a destination
// drive, once from the command line or pair after pair in a dialog.
#include <cstdlib>
#include <cstring>

#include "blockdiff_cmp.h"
#include "drivekit.h"

const char *SCCS_ID[3] = {"@(#) blockdiff Linux Version 1.3 Created 03/18/05 at 14:39:56",
                          __DATE__, __TIME__};

static disk_control_block *src_dcb, *dst_dcb;
static time_t from;
static int been_here;

static void print_help(const char *program)
{
    if (been_here)
        return;
    been_here = 1;
    printf("Usage: %s test-case host operator src-drv src-label dst-drv dst-label [-options]\n",
           program);
    printf("-comment \"...\"\tDescriptive comment\n");
    printf("-sector src_lba dst_lba\tSpecify the sectors to compare\n");
    printf("-new_log\tStart a new log file (default is append to old log file)\n");
    printf("-log_name <name>\tUse different log file (default is seclog.txt)\n");
    printf("-h\tPrint this option list\n");
    report_print_help();
}

int main(int argc, char **argv)
{
    static char src_path[PATH_FIELD], dst_path[PATH_FIELD];
    static char log_name[PATH_FIELD] = "seclog.txt";
    char comment[TEXT_FIELD] = "";
    const char *mode = "a";
    uint64_t src_sector = 0, dst_sector = 0;
    int dialog = 1;
    int as_image = 0;  // -image: regular files are raw disk images
    bool usage = false;

    open_standard_descriptors();
    catch_stop_signals();
    printf("\n%s compiled at %s on %s\n", argv[0], __TIME__, __DATE__);

    if (argc >= 8) {
        if (!copy_path(src_path, argv[4]) || !copy_path(dst_path, argv[6]))
            return report_refused_status(argc, argv, 1);
        if (strcmp(src_path, dst_path) == 0) {
            printf("Source and destination drives must be different\n");
            usage = true;
        }
    } else {
        usage = true;
    }

    for (int i = 8; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "-h") == 0) {
            usage = true;
            break;  // -h stops the run: the options after it are not read
        } else if (strcmp(arg, "-log_name") == 0) {
            if (i + 1 < argc) {
                if (!copy_path(log_name, argv[++i]))
                    return report_refused_status(argc, argv, 1);
            } else {
                printf("%s: -log_name option requires a logfile name\n", argv[0]);
                usage = true;
            }
        } else if (strcmp(arg, "-comment") == 0) {
            if (i + 1 < argc) {
                copy_field(comment, argv[++i]);
            } else {
                printf("%s: -comment option requires a comment\n", argv[0]);
                usage = true;
            }
        } else if (strcmp(arg, "-new_log") == 0) {
            mode = "w";
        } else if (strcmp(arg, "-image") == 0) {
            as_image = 1;
        } else if (strcmp(arg, "-sector") == 0) {
            if (i + 2 < argc) {
                const char *s = argv[++i], *d = argv[++i];
                if (!parse_lba_text(s, &src_sector) || !parse_lba_text(d, &dst_sector)) {
                    printf("%s: -sector values must be unsigned decimal numbers: %s %s\n", argv[0],
                           s, d);
                    usage = true;
                }
                dialog = 0;
            } else {
                printf("%s: -sector option requires src and dst sector LBA addresses\n", argv[0]);
                usage = true;
                break;
            }
        } else if (int taken = report_option(argv[0], argc, argv, &i)) {
            usage = usage || taken < 0;
        } else {
            printf("Invalid parameter: %s\n", arg);
            usage = true;
        }
    }

    if (usage) {
        print_help(argv[0]);
        return report_end(report_refused_status(argc, argv, 0));
    }

    from = time(nullptr);
    const char *const drives[] = {src_path, dst_path};
    if (log_reserve(log_name, drives, 2, as_image) != 0)
        return report_end(1);
    FILE *log = log_open(log_name, mode, comment, SCCS_ID, argc, argv);
    run_checkpoint();

    int status;
    src_dcb = open_disk_as(src_path, &status, as_image);
    printf("Open disk %s status code %d\n", src_path, status);
    if (status != 0) {
        fprintf(log, "Open disk ");
        log_text(log, src_path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, src_dcb);
        report_stop("the source drive could not be opened");
        exit(report_end(status));
    }
    dst_dcb = open_disk_as(dst_path, &status, as_image);
    printf("Open disk %s status code %d\n", dst_path, status);
    if (status != 0) {
        fprintf(log, "Open disk ");
        log_text(log, dst_path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, dst_dcb);
        report_stop("the destination drive could not be opened");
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
