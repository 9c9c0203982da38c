// regiondiff: compares a source drive with a destination drive region by
// region. Both drives are laid out in regions from their partition tables,
// the regions are paired (by index, by the partitions' identity with
// -pair auto, or by the operator), each pair is compared
// and the destination's sectors without a source counterpart are classed by
// their fill. Results go to the run log, by default cmpalog.txt.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "drivekit.h"
#include "base/ull.h"
#include "run/options.h"
#include "read/census.h"
#include "read/hash_window.h"
#include "regiondiff_compare.h"
#include "regiondiff_layout.h"

const char *SCCS_ID[3] = {"@(#) regiondiff Linux Version 1.4 Created 03/25/05 at 19:16:24", __DATE__,
                          __TIME__};

static disk_control_block *src_dcb;
static disk_control_block *dst_dcb;
static time_t from;    // run start: taken once the source partition table is shown

// Per drive, for the whole run.
static drive_partitions src_table;
static drive_partitions dst_table;
// Room for either kind of drive; the layout keeps each to its own limit.
// Set at compile time: a start-up loop would touch every page of these large tables.
constinit static region_entry src_regions[REGION_ROOM];
constinit static region_entry dst_regions[REGION_ROOM];

static const help_line help_lines[] = {
    {.common = OPT_COMMENT},
    {"-layout\tPrint disk layout only (no compare)\n"},
    {.common = OPT_NEW_LOG},
    {.common = OPT_LOG_NAME},
    {"-assign \tAssign corresponding regions between src and dst via dialog\n"},
    {"-pair auto\tPair partitions by identity and the regions between them by class "
     "(default: by index)\n"},
    {.common = OPT_HELP},
    {"-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops\n"},
    {"-resume <file>\tGo on with the run of a checkpoint, from where it stopped\n"},
};

static region_checkpoint ck;

// A -comment without its text ends the run at once.
static const program_options spec = [] {
    program_options s = compare_options("cmpalog.txt", help_lines);
    s.comment_missing_ends = true;
    return s;
}();

// A drive's layout in the run report.
static void report_layout(report_side side, const region_entry *regions, int count) {
    for (int i = 0; i < count; ++i)
        report_region(side, i, regions[i].chunk_class, regions[i].start_lba, regions[i].length);
}

// Writes the table to the log without entry numbers, then to the screen with them.
static void show_partition_table(FILE *log, const char *heading, const drive_partitions *table) {
    fprintf(log, "%s\n", heading);
    print_partitions(log, table, 0, 1);
    // A chain cut short is part of the evidence: the table above is not the whole chain.
    fputs(partition_chain_note(), log);
    print_partitions(stdout, table, 1, 1);
}

int main(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : "regiondiff";
    static char src_path[PATH_FIELD];
    static char dst_path[PATH_FIELD];
    unsigned char src_fill = FILL_DEFAULT;
    unsigned char dst_fill = FILL_DEFAULT;
    static run_options opts;
    int layout_only = 0;
    int assign = 0;
    pairing_mode pairing = PAIR_INDEX;
    const char *checkpoint_name = nullptr, *resume_name = nullptr;

    open_standard_descriptors();
    catch_stop_signals();
    report_show_verdict();
    printf("\n%s Version 3.1 compiled at %s on %s\n", program, __TIME__, __DATE__);
    if (argc > 7) {
        src_fill = parse_fill_arg(argv[5]);
        dst_fill = parse_fill_arg(argv[7]);
        if (!copy_path(src_path, argv[4]) || !copy_path(dst_path, argv[6]))
            return report_refused_status(argc, argv, 1);
        printf("Src drive %s dst drive %s\n", src_path, dst_path);
        printf("Src fill 0x%02X dst fill 0x%02X\n", src_fill, dst_fill);
        report_fill_bytes(src_fill, dst_fill);
        const int ended = read_run_options(
            spec, argc, argv, opts, [&](int n, char **av, int &i, run_options &o) {
                if (strcmp(av[i], "-assign") == 0) {
                    assign = 1;
                } else if (strcmp(av[i], "-layout") == 0) {
                    layout_only = 1;
                } else if (strcmp(av[i], "-checkpoint") == 0 || strcmp(av[i], "-resume") == 0) {
                    if (i + 1 >= n) {
                        printf("%s: %s requires a file name\n", program, av[i]);
                        o.usage = true;
                    } else {
                        const char *&name = strcmp(av[i], "-checkpoint") == 0 ? checkpoint_name : resume_name;
                        name = av[++i];
                    }
                } else if (strcmp(av[i], "-pair") != 0) {
                    return OWN_NOT_MINE;
                } else if (i + 1 < n && strcmp(av[i + 1], "auto") == 0) {
                    pairing = PAIR_AUTO;
                    ++i;
                } else if (i + 1 < n && strcmp(av[i + 1], "index") == 0) {
                    pairing = PAIR_INDEX;
                    ++i;
                } else {
                    printf("%s: -pair requires auto or index\n", program);
                    o.usage = true;
                }
                return OWN_TAKEN;
            });
        if (ended >= 0)
            return ended;
    } else {
        printf("%s: Missing parameters\n", program);
        opts.usage = true;
    }
    if (opts.hash_refused)
        return report_end(1);
    if (opts.usage) {
        print_run_usage(spec, program);
        return report_end(report_refused_status(argc, argv, 0));
    }

    // A resumed run goes on keeping its checkpoint, in the same file unless told otherwise.
    ck.base.path = checkpoint_name != nullptr ? checkpoint_name : resume_name;
    ck.resume_name = resume_name;
    if (ck.base.path != nullptr) {
        set_checkpoint_path(ck.base.path);
        report_keep_ranges();  // the checkpoint holds every range
    }

    const char *const drives[] = {src_path, dst_path};
    FILE *log = open_run_log(opts, drives, 2, SCCS_ID, argc, argv);
    if (log == nullptr)
        return report_end(1);
    fprintf(log, "Src drive ");
    log_text(log, src_path);
    fprintf(log, " dst drive ");
    log_text(log, dst_path);
    fprintf(log, "\n");
    fprintf(log, "Src fill 0x%02X dst fill 0x%02X\n", src_fill, dst_fill);

    int status = 0;
    src_dcb = open_disk_as(src_path, &status, opts.as_image);
    if (status != 0) {
        printf("Could not access source drive %s status code %d\n", src_path, status);
        fprintf(log, "Could not access source drive ");
        log_text(log, src_path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, src_dcb);
        found_stop("the source drive could not be opened");
        return report_end(1);
    }
    log_disk(log, "Source Disk", src_dcb);
    status = read_partitions(src_dcb, &src_table);
    if (status != 0) {
        fprintf(log, "Error reading src partition table code %d\n", status);
        printf("No partition table signature or error reading partition table (code %d)\n", status);
        fprintf(log, "No partition table signature or error reading partition table (code %d)\n",
                status);
        found_stop("the source partition table could not be read");
        return report_end(1);
    }
    show_partition_table(log, "Source disk partition table", &src_table);
    from = time(nullptr);
    set_run_start(from);
    int src_count = layout_disk(&src_table, src_regions, src_dcb, log);
    print_layout_report(stdout, log, 1, src_dcb, src_regions, src_count);
    report_layout(REPORT_SOURCE, src_regions, src_count);

    dst_dcb = open_disk_as(dst_path, &status, opts.as_image);
    if (status != 0) {
        printf("Could not access destination drive %s status code %d\n", dst_path, status);
        fprintf(log, "Could not access destination drive ");
        log_text(log, dst_path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, dst_dcb);
        found_stop("the destination drive could not be opened");
        return report_end(1);
    }
    log_disk(log, "Destination Disk", dst_dcb);
    status = read_partitions(dst_dcb, &dst_table);
    if (status != 0) {
        printf("No partition table signature or error reading partition table (code %d)\n", status);
        fprintf(log, "No partition table signature or error reading partition table (code %d)\n",
                status);
        found_stop("the destination partition table could not be read");
        return report_end(1);
    }
    show_partition_table(log, "Destination disk partition table", &dst_table);
    int dst_count = layout_disk(&dst_table, dst_regions, dst_dcb, log);
    print_layout_report(stdout, log, 0, dst_dcb, dst_regions, dst_count);
    report_layout(REPORT_DESTINATION, dst_regions, dst_count);

    // A pair that stopped on a read error leaves the later pairs, the summary
    // and the drives' hashes out: the run ended early, and its log says so by
    // having no trailer.
    if (!layout_only) {
        census_begin(src_dcb);
        census_begin(dst_dcb);
        static run_hashes run_hash;
        begin_run_hashes(&run_hash, &opts.hashes, src_dcb, dst_dcb);
        span_hash_windows(&run_hash.src_drive, opts.hash_window);
        span_hash_windows(&run_hash.dst_drive, opts.hash_window);
        if (ck.base.path != nullptr) {
            // What decides the results besides the drives; the layouts and the
            // pairing are checked as the checkpoint's part.
            char options[160];
            snprintf(options, sizeof options, "fills %02X %02X, %s, pair %s, %s", src_fill, dst_fill,
                     opts.as_image ? "-image" : "no -image", pairing == PAIR_AUTO ? "auto" : "index",
                     assign ? "-assign" : "no -assign");
            disk_control_block *const disks[] = {src_dcb, dst_dcb};
            const uint64_t base[] = {0, 0}, firsts[] = {0, 0};
            const uint64_t extent[] = {src_dcb->geometry.total_sectors, dst_dcb->geometry.total_sectors};
            compare_checkpoint_setup(&ck.base, "regiondiff", options, disks, base, extent, firsts, opts.hashes,
                                     opts.hash_window, from);
            // Every window finished goes into each checkpoint: too many would make
            // one that no resume could read.
            if (const char *why = checkpoint_too_large(ck.base.st)) {
                printf("%s: -checkpoint and -resume %s\n", program, why);
                fprintf(log, "%s: -checkpoint and -resume %s\n", program, why);
                found_stop("the checkpoint would be too large");
                return report_end(1);
            }
        }
        if (do_compare(src_dcb, src_count, src_regions, dst_dcb, dst_count, dst_regions, src_fill,
                       dst_fill, log, assign, from, &run_hash, pairing, &ck) != 0) {
            span_hash_drop(&run_hash.src_drive);  // never to be complete
            span_hash_drop(&run_hash.dst_drive);
            return report_end(1);
        }
        finish_run_hashes(log, src_dcb, dst_dcb, &run_hash);
    }
    if (resume_name != nullptr && !layout_only) {
        fprintf(log, "Content census: not taken in a resumed run\n");
    } else {
        log_census(log, "Source content", src_dcb, true);
        log_census(log, "Destination content", dst_dcb, false);
    }
    log_disk_notes(log, src_dcb);
    log_disk_notes(log, dst_dcb);
    log_close(log, from);
    return report_end(0);
}
