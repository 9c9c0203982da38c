// slicediff: compare one partition of a source drive with one partition of a
// destination drive, sector by sector, and class the fill of the longer
// destination partition's further sectors.
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "drivekit.h"
#include "run/compare_checkpoint.h"
#include "run/options.h"
#include "read/census.h"
#include "read/equal_run.h"
#include "read/hash_window.h"
#include "slicediff_select.h"
#include "base/ull.h"

const char *SCCS_ID[3] = {"@(#) slicediff Linux Version 1.3 Created 03/15/05 at 17:25:33",
                          __DATE__, __TIME__};

static disk_control_block *src_disk, *dst_disk;
// Differing sectors and the five fill classes, positions from the base sector.
static range_list *diff_list;
static fill_tally fills;
static unsigned char *src_buff, *dst_buff;
static time_t from;

// Sector read at position 0 on each drive: the base sector, or sector 0 when
// -boot puts the base before it (src_before, dst_before sectors). Kept fixed:
// position lba is read at src_lba + lba - src_before.
static uint64_t src_lba, dst_lba;
static uint64_t lba;               // position in the compared range, 0 at the base sector
static uint64_t common;            // sectors compared

static const help_line help_lines[] = {
    {"-select src dst\tSelect partitions to compare\n"},
    {"-boot\tInclude Boot track in compare\n"},
    {.common = OPT_COMMENT},
    {.common = OPT_NEW_LOG},
    {.common = OPT_LOG_NAME},
    {.common = OPT_HELP},
    {"-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops\n"},
    {"-resume <file>\tGo on with the run of a checkpoint, from where it stopped\n"},
};

static compare_checkpoint ck;

static const program_options spec = compare_options("cmpptlog.txt", help_lines);

// The LBA of position offset; 0 for a position before the drive's start,
// which is never read.
static uint64_t lba_at(uint64_t base, uint64_t base_before, uint64_t offset)
{
    return offset < base_before ? 0 : base + (offset - base_before);
}

// Reads the sector at base + offset. With -boot a partition near the start of
// the drive has its base before sector 0 (base_before sectors before it):
// such a sector does not exist, and the read fails rather than wrap around to
// a sector at the far end of the address range.
static int read_at(sector_reader *reader, const disk_control_block *dcb, uint64_t base,
                   uint64_t base_before, uint64_t offset, unsigned char **sector)
{
    if (offset < base_before) {
        printf("Sector %lld lies before the start of drive %s\n",
               (long long)offset - (long long)base_before, dcb->identity.device_path);
        return XFER_FAILED;
    }
    return reader_sector(reader, base + (offset - base_before), sector);
}

int main(int argc, char **argv)
{
    open_standard_descriptors();
    catch_stop_signals();
    report_show_verdict();
    diff_list = create_range_list();
    reset_fill_tally(&fills);
    from = time(nullptr);

    if (argc < 8) {
        printf("%s: Missing parameters\n", argv[0]);
        print_run_usage(spec, argv[0]);
        return report_refused_status(argc, argv, 1);
    }

    static char src_path[PATH_FIELD], dst_path[PATH_FIELD];
    static run_options opts;
    int interactive = 1, boot = 0;
    int src_number = NO_PARTITION, dst_number = NO_PARTITION;
    const char *checkpoint_name = nullptr, *resume_name = nullptr;

    unsigned char src_fill = parse_fill_arg(argv[5]);
    unsigned char dst_fill = parse_fill_arg(argv[7]);
    report_fill_bytes(src_fill, dst_fill);

    const int ended = read_run_options(
        spec, argc, argv, opts, [&](int n, char **av, int &i, run_options &o) {
            if (strcmp(av[i], "-boot") == 0) {
                boot = 1;
                return OWN_TAKEN;
            }
            const bool ckp = strcmp(av[i], "-checkpoint") == 0;
            if (ckp || strcmp(av[i], "-resume") == 0) {
                if (i + 1 >= n) {
                    printf("%s: %s requires a file name\n", av[0], av[i]);
                    o.usage = true;
                    return OWN_TAKEN;
                }
                (ckp ? checkpoint_name : resume_name) = av[++i];
                return OWN_TAKEN;
            }
            if (strcmp(av[i], "-select") != 0)
                return OWN_NOT_MINE;
            if (i + 2 >= n) {
                printf("%s -select requires two parameters: src partition index\n", av[0]);
                printf("and dst partition index\n");
                o.usage = true;
                return OWN_STOP;  // the lone value after it is no option of its own
            }
            src_number = parse_partition_number(av[++i]);
            dst_number = parse_partition_number(av[++i]);
            interactive = 0;
            return OWN_TAKEN;
        });
    if (ended >= 0)
        return ended;

    if (!copy_path(src_path, argv[4]) || !copy_path(dst_path, argv[6]))
        return report_refused_status(argc, argv, 1);
    if (strcmp(src_path, dst_path) == 0) {
        opts.usage = true;
        printf("Source and destination drives must be different\n");
    }

    if (opts.hash_refused)
        return report_end(1);
    if (opts.usage) {
        print_run_usage(spec, argv[0]);
        return report_end(0);
    }
    // A resumed run goes on keeping its checkpoint, in the same file unless told otherwise.
    ck.path = checkpoint_name != nullptr ? checkpoint_name : resume_name;
    if (ck.path != nullptr) {
        set_checkpoint_path(ck.path);
        report_keep_ranges();  // the checkpoint holds every range
    }

    const char *const drives[] = {src_path, dst_path};
    FILE *log = open_run_log(opts, drives, 2, SCCS_ID, argc, argv);
    if (log == nullptr)
        return report_end(1);

    uint64_t src_start = 0, src_length = 0, dst_start = 0, dst_length = 0;
    if (setup_disk(src_path, "Source disk", log, argv, interactive, src_number, &src_start,
                   &src_length, &src_disk, opts.as_image) != 0) {
        found_stop("the source drive or its partition could not be had");
        return report_end(1);
    }
    if (setup_disk(dst_path, "Destination disk", log, argv, interactive, dst_number, &dst_start,
                   &dst_length, &dst_disk, opts.as_image) != 0) {
        found_stop("the destination drive or its partition could not be had");
        return report_end(1);
    }

    int src_larger = 0, dst_larger = 0;
    if (src_length == dst_length) {
        common = src_length;
    } else if (src_length < dst_length) {
        common = src_length;
        dst_larger = 1;
    } else {
        common = dst_length;
        src_larger = 1;
    }

    printf("Source disk fill byte %2X\n", src_fill);
    printf("Destination disk fill byte %2X\n", dst_fill);
    fprintf(log, "Source disk fill byte %2X\n", src_fill);
    fprintf(log, "Destination disk fill byte %2X\n", dst_fill);

    // The base is the sector at position 0. With -boot it is the track before
    // the partition, which for a start below 63 begins before sector 0: the
    // sectors in front of sector 0 are counted apart instead of wrapping.
    src_lba = src_start;
    dst_lba = dst_start;
    uint64_t src_before = 0, dst_before = 0;
    if (boot) {
        common += TRACK_SECTORS;
        src_length += TRACK_SECTORS;
        dst_length += TRACK_SECTORS;
        src_before = src_start < TRACK_SECTORS ? TRACK_SECTORS - src_start : 0;
        dst_before = dst_start < TRACK_SECTORS ? TRACK_SECTORS - dst_start : 0;
        src_lba = src_start - (TRACK_SECTORS - src_before);
        dst_lba = dst_start - (TRACK_SECTORS - dst_before);
    }
    // Starts fit a signed 64-bit value, and so do the bases: PC table starts are
    // 32-bit fields, and the GPT reader gives no extent that passes 2^63.
    fprintf(log, "Source base sector %lld Destination base sector %lld\n",
            (long long)src_lba - (long long)src_before, (long long)dst_lba - (long long)dst_before);

    // What the run keeps and checks of its checkpoint: positions from the base sectors.
    checkpoint_state resumed;
    const bool resuming = resume_name != nullptr;
    if (ck.path != nullptr) {
        char options[160];
        snprintf(options, sizeof options, "fills %02X %02X, %s, partitions at %llu and %llu, %s", src_fill,
                 dst_fill, opts.as_image ? "-image" : "no -image", (ull)src_start, (ull)dst_start,
                 boot ? "-boot" : "no -boot");
        disk_control_block *const disks[] = {src_disk, dst_disk};
        const uint64_t base[] = {src_lba - src_before, dst_lba - dst_before};
        const uint64_t extent[] = {src_length, dst_length}, spans[] = {src_lba, dst_lba};
        compare_checkpoint_setup(&ck, "slicediff", options, disks, base, extent, spans, opts.hashes,
                                 opts.hash_window, from);
        const char *too_large = checkpoint_too_large(ck.st);
        const std::string why = too_large != nullptr ? too_large
                                : resuming          ? compare_checkpoint_resume(&ck, resume_name, &resumed)
                                                    : "";
        if (too_large != nullptr) {
            printf("%s: -checkpoint and -resume %s\n", argv[0], too_large);
            fprintf(log, "%s: -checkpoint and -resume %s\n", argv[0], too_large);
            found_stop("the checkpoint would be too large");
            return report_end(1);
        }
        if (!why.empty()) {
            compare_checkpoint_refused(log, resume_name, why);
            return report_end(1);
        }
        if (resuming)
            compare_checkpoint_log_resumed(log, resumed);
        ck.last = time(nullptr);
    }
    const uint64_t compare_from = resuming ? (resumed.scanning ? common : resumed.lba) : 0;
    // The readers start at the position the compare goes on from.
    const uint64_t src_skip = compare_from > src_before ? compare_from - src_before : 0;
    const uint64_t dst_skip = compare_from > dst_before ? compare_from - dst_before : 0;

    // With hashes each partition is read whole, a longer source's further
    // sectors too. A base before sector 0 fails at the first read, so the
    // spans start at the base sector itself.
    const bool hashing = opts.hashes.count > 0;
    census_begin(src_disk);
    census_begin(dst_disk);
    span_hash src_hash, dst_hash;
    span_hash *src_spans[] = {&src_hash}, *dst_spans[] = {&dst_hash};
    if (hashing) {
        span_hash_begin(&src_hash, &opts.hashes, src_lba, src_length, false, 0);
        span_hash_begin(&dst_hash, &opts.hashes, dst_lba, dst_length, true, src_length);
        span_hash_windows(&src_hash, opts.hash_window);
        span_hash_windows(&dst_hash, opts.hash_window);
        compare_checkpoint_spans(&ck, &src_hash, &dst_hash, resuming ? &resumed : nullptr);
    }
    // A resumed run takes no census: the checkpoint does not count one.
    sector_reader *src_reader = open_sector_reader(
        src_disk, src_lba + src_skip, src_lba + (hashing ? src_length : common), src_spans, hashing ? 1 : 0, true,
        resuming ? 0 : src_lba + common);
    sector_reader *dst_reader =
        open_sector_reader(dst_disk, dst_lba + dst_skip, dst_lba + dst_length, dst_spans, hashing ? 1 : 0, true,
                           resuming ? 0 : dst_lba + dst_length);

    uint64_t progress_total = dst_larger ? dst_length : common;
    // The counts live in the report's tally, so that a run stopped in the
    // loop reports what it did up to there.
    compare_tally &tally = *report_compare(diff_list, lba_at(src_lba, src_before, 0),
                                           lba_at(dst_lba, dst_before, 0), common);
    uint64_t &match = tally.match, &diffs = tally.differ, &byte_diffs = tally.bytes_differ;
    if (resuming) {
        // Everything the checkpoint's run found, as if this run had found it.
        tally = resumed.tally;
        checkpoint_restore_list(diff_list, resumed.diffs);
    }
    ck.tally = &tally;
    ck.fills = &fills;
    compare_checkpoint_start(&ck, resuming, common);
    for (lba = compare_from; lba < common; lba++) {
        tally.done = lba;
        feedback(from, 0, lba, progress_total);
        compare_checkpoint_at(&ck, lba, common);
        int src_status = read_at(src_reader, src_disk, src_lba, src_before, lba, &src_buff);
        int dst_status = read_at(dst_reader, dst_disk, dst_lba, dst_before, lba, &dst_buff);
        if (src_status != 0 || dst_status != 0) {
            log_disk_notes(log, src_disk);
            log_disk_notes(log, dst_disk);
            // One line for the pair, one record entry for each side that failed.
            const char *line = "read error at sector %llu: src %d dst %d\n";
            if (src_status != 0)
                found_read_error(log, REPORT_SOURCE, lba_at(src_lba, src_before, lba), src_status,
                                 false, line, (ull)lba, src_status, dst_status);
            if (dst_status != 0)
                found_read_error(log, REPORT_DESTINATION, lba_at(dst_lba, dst_before, lba),
                                 dst_status, false, src_status != 0 ? nullptr : line, (ull)lba,
                                 src_status, dst_status);
            printf("read error at lba %llu: src %d dst %d\n", (ull)lba, src_status, dst_status);
            close_sector_reader(src_reader, false);
            close_sector_reader(dst_reader, false);
            if (hashing) {
                span_hash_drop(&src_hash);
                span_hash_drop(&dst_hash);
            }
            found_stop("a read error ended the compare");
            return report_end(1);
        }
        // Equal pairs both readers hold ready go as one run, up to the next
        // position that has a progress line or a checkpoint of its own.
        const uint64_t most =
            1 + std::min({feedback_quiet(0, lba, progress_total), compare_checkpoint_quiet(&ck, lba), common - lba - 1});
        if (const uint64_t k = equal_run(src_reader, lba_at(src_lba, src_before, lba), dst_reader,
                                         lba_at(dst_lba, dst_before, lba), most)) {
            compare_checkpoint_pairs(&ck, lba, k, src_buff, dst_buff);
            match += k;
            lba += k - 1;
            continue;
        }
        compare_checkpoint_pair(&ck, lba, true, src_buff, dst_buff);
        const uint64_t positions =
            census_compare(src_reader, lba_at(src_lba, src_before, lba), src_buff, dst_reader,
                           lba_at(dst_lba, dst_before, lba), dst_buff);
        byte_diffs += positions;
        if (positions != 0) {
            diffs++;
            add_to_range(diff_list, lba);
        } else {
            match++;
        }
    }

    found_compare_result(log, {.width = 12, .range_label = "Diffs range: "},
                         {.compared = common, .match = match, .differ = diffs,
                          .bytes_differ = byte_diffs},
                         diff_list);
    fflush(log);  // the compare's findings are on file before the excess scan

    if (src_larger) {
        found_source_excess(log, src_length, dst_length);
    } else if (dst_larger) {
        fprintf(log, "Source (%llu) has %llu fewer sectors than destination (%llu)\n",
                (ull)src_length, (ull)(dst_length - src_length), (ull)dst_length);

        printf("Destination larger than source; scanning %llu sectors\n",
               (ull)(dst_length - common));
        uint64_t &scanned =
            *report_scan(&fills, lba_at(dst_lba, dst_before, common),
                         lba_at(dst_lba, dst_before, dst_length), lba_at(dst_lba, dst_before, 0));
        uint64_t scan_from = common;
        if (resuming && resumed.scanning) {
            for (int c = 0; c < FILL_CLASS_COUNT; c++) {
                fills.count[c] = resumed.fill_count[c];
                checkpoint_restore_list(fills.ranges[c], resumed.fill_ranges[c]);
            }
            checkpoint_restore_scan_bytes(resumed);
            scan_from = resumed.lba;
        }
        ck.scanning = true;
        ck.scanned = &scanned;
        for (lba = scan_from; lba < dst_length; lba++) {
            scanned = lba;
            feedback(from, 0, lba, dst_length);
            compare_checkpoint_scan_at(&ck, lba);
            int status = read_at(dst_reader, dst_disk, dst_lba, dst_before, lba, &dst_buff);
            if (status != 0) {
                log_disk_notes(log, dst_disk);
                found_read_error(log, REPORT_DESTINATION, lba_at(dst_lba, dst_before, lba), status,
                                 false, "read error at sector %llu: dst %d\n", (ull)lba, status);
                printf("read error at lba %llu: dst %d\n", (ull)lba, status);
                continue;
            }
            unsigned char other_byte = 0;  // the log shows no byte; the report does
            const fill_class cls = classify_fill(dst_buff, src_fill, dst_fill, &other_byte);
            census_note(dst_reader, lba_at(dst_lba, dst_before, lba), cls);
            if (cls == FILL_OTHER)
                found_other_fill(other_byte);
            tally_fill(&fills, cls, lba);
        }
        report_scan_done();

        fprintf(log, "Zero fill:     %llu\n", (ull)fills.count[FILL_ZERO]);
        fprintf(log, "Src Byte fill (%02X): %llu\n", src_fill, (ull)fills.count[FILL_SRC]);
        if (src_fill == dst_fill)
            fprintf(log, "Dst Fill Byte same as Src Fill Byte\n");
        else
            fprintf(log, "Dst Byte fill (%02X): %llu\n", dst_fill, (ull)fills.count[FILL_DST]);
        fprintf(log, "Other fill:    %llu\n", (ull)fills.count[FILL_OTHER]);
        fprintf(log, "Other no fill: %llu\n", (ull)fills.count[FILL_NONE]);
        print_fill_ranges(log, &fills);
    }

    close_sector_reader(src_reader, hashing);
    close_sector_reader(dst_reader, hashing);
    if (hashing)
        log_span_hashes(log, &src_hash, &dst_hash);
    if (resuming) {
        fprintf(log, "Content census: not taken in a resumed run\n");
    } else {
        log_census(log, "Source content", src_disk, true);
        log_census(log, "Destination content", dst_disk, false);
    }
    log_disk_notes(log, src_disk);
    log_disk_notes(log, dst_disk);
    log_close(log, from);
    return report_end(0);
}
