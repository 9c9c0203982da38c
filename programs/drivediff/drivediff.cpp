// drivediff: compare a source drive with a destination drive sector by sector
// over the smaller of the two; when the destination is larger, class each of
// its excess sectors by its fill. Results go to the run log.
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include <string>

#include "run/compare_checkpoint.h"
#include "drivekit.h"
#include "run/options.h"
#include "base/ull.h"
#include "read/census.h"
#include "read/equal_run.h"
#include "read/hash_window.h"
#include "output/mapfile.h"

const char *SCCS_ID[3] = {"@(#) drivediff Linux Version 1.2 Created 02/18/05 at 08:49:40",
                          __DATE__, __TIME__};

static disk_control_block *src_disk, *dst_disk;
static unsigned char *src_buff, *dst_buff;  // current sector of each drive, inside its track_buffer
static time_t from;                         // the run's start time

// Differing sectors and the excess scan's fill classes, all created at start-up.
static range_list *diff_list;
static fill_tally fills;

// Error lines per drive before the cut-off line; the rest are only counted.
constexpr uint64_t ERROR_LINES = 10;
// -debug visits one sector in this many.
constexpr uint64_t DEBUG_STEP = 100;

// The option list; the -debug line names DEBUG_STEP.
#define DEBUG_STEP_TEXT "100"
static_assert(DEBUG_STEP == 100, "DEBUG_STEP_TEXT names DEBUG_STEP");
static const help_line help_lines[] = {
    {.common = OPT_COMMENT},
    {.common = OPT_NEW_LOG},
    {.common = OPT_LOG_NAME},
    {.common = OPT_HELP},
    {"-debug\tVisit only one sector in " DEBUG_STEP_TEXT " (a sample, never a verdict)\n"},
    {"-domain <mapfile>\tCompare only the areas a ddrescue copy's mapfile marks finished\n"},
    {"-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops\n"},
    {"-resume <file>\tGo on with the run of a checkpoint, from where it stopped\n"},
};

static const program_options spec = compare_options("cmplog.txt", help_lines);

// Read errors of one drive. The destination's count runs on from the compare
// loop into the excess scan, so the cut-off is per drive and run.
struct error_tally {
    const char *tag;     // "src" or "dst"
    uint64_t count = 0;  // every error, also those past the cut-off
};

static compare_checkpoint ck;

static void note_read_error(FILE *log, error_tally *tally, int status, uint64_t lba)
{
    tally->count++;
    const report_side side = tally->tag[0] == 's' ? REPORT_SOURCE : REPORT_DESTINATION;
    if (tally->count <= ERROR_LINES) {
        // lba is the sector asked for, not the start of its track.
        found_read_error(log, side, lba, status, false,
                         "%s read error 0x%02X on track starting at lba %llu\n", tally->tag, status,
                         (ull)lba);
        printf("%s read error 0x%02X at lba %llu\n", tally->tag, status, (ull)lba);
        return;
    }
    found_read_error(log, side, lba, status, false, nullptr);
    if (tally->count == ERROR_LINES + 1) {
        fprintf(log, "... more %s read errors\n", tally->tag);
        printf("... more %s read errors\n", tally->tag);
    }
}

// A drive that could not be opened: said on the screen, in the log (with what
// the opener found) and as the report's reason for stopping.
static void report_access_failure(FILE *log, const char *program, const char *role,
                                  const char *path, int status, const disk_control_block *disk,
                                  const char *reason)
{
    printf("%s could not access %s drive %s status code %d\n", program, role, path, status);
    fprintf(log, "%s could not access %s drive ", program, role);
    log_text(log, path);
    fprintf(log, " status code %d\n", status);
    log_drive_open_failure(log, disk);
    found_stop(reason);
}

int main(int argc, char **argv)
{
    static char src_path[PATH_FIELD], dst_path[PATH_FIELD];
    static run_options opts;
    static compare_domain domain;
    const char *domain_path = nullptr;
    bool debug = false;
    const char *checkpoint_name = nullptr, *resume_name = nullptr;

    open_standard_descriptors();
    catch_stop_signals();
    report_show_verdict();
    diff_list = create_range_list();
    reset_fill_tally(&fills);
    from = time(nullptr);
    src_disk = nullptr;
    dst_disk = nullptr;

    if (argc < 8) {
        print_run_usage(spec, argv[0]);
        return report_refused_status(argc, argv, 1);
    }
    if (!copy_path(src_path, argv[4]) || !copy_path(dst_path, argv[6]))
        return report_refused_status(argc, argv, 1);
    printf("Src drive %s dst drive %s\n", src_path, dst_path);
    const unsigned char src_fill = parse_fill_arg(argv[5]);
    const unsigned char dst_fill = parse_fill_arg(argv[7]);
    printf("Src fill 0x%02X dst fill 0x%02X\n", src_fill, dst_fill);
    report_fill_bytes(src_fill, dst_fill);

    // Errors are reported as met; parsing goes on to the last argument.
    const int ended = read_run_options(spec, argc, argv, opts,
                                       [&](int ac, char **av, int &i, run_options &o) {
                                           if (strcmp(av[i], "-domain") == 0) {
                                               if (i + 1 >= ac) {
                                                   printf("%s: -domain requires a mapfile\n", av[0]);
                                                   o.usage = true;
                                               } else {
                                                   domain_path = av[++i];
                                               }
                                               return OWN_TAKEN;
                                           }
                                           if (strcmp(av[i], "-debug") == 0) {
                                               debug = true;
                                               return OWN_TAKEN;
                                           }
                                           const bool ckp = strcmp(av[i], "-checkpoint") == 0;
                                           if (!ckp && strcmp(av[i], "-resume") != 0)
                                               return OWN_NOT_MINE;
                                           if (i + 1 >= ac) {
                                               printf("%s: %s requires a file name\n", av[0], av[i]);
                                               o.usage = true;
                                               return OWN_TAKEN;
                                           }
                                           (ckp ? checkpoint_name : resume_name) = av[++i];
                                           return OWN_TAKEN;
                                       });
    if (ended >= 0)
        return ended;
    if (opts.hash_refused)
        return report_end(1);
    if (opts.usage) {
        print_run_usage(spec, argv[0]);
        return report_end(0);
    }
    if ((checkpoint_name != nullptr || resume_name != nullptr) && (debug || domain_path != nullptr)) {
        // A domain's count is not kept in a checkpoint yet, and a sample is
        // never a verdict worth a day's reading.
        printf("%s: -checkpoint and -resume are not taken with %s\n", argv[0], debug ? "-debug" : "-domain");
        return report_refused_status(argc, argv, 1);
    }
    // A resumed run goes on keeping its checkpoint, in the same file unless told otherwise.
    ck.path = checkpoint_name != nullptr ? checkpoint_name : resume_name;
    if (ck.path != nullptr) {
        set_checkpoint_path(ck.path);
        report_keep_ranges();  // the checkpoint holds every range
    }

    // The copy's mapfile is read whole, and refused, before any drive is opened.
    if (domain_path != nullptr && !load_domain(domain_path, &domain))
        return report_refused_status(argc, argv, 1);

    const char *const drives[] = {src_path, dst_path};
    FILE *log = open_run_log(opts, drives, 2, SCCS_ID, argc, argv);
    if (log == nullptr)
        return report_end(1);

    int status = 0;
    src_disk = open_disk_as(src_path, &status, opts.as_image);
    if (status != 0) {
        report_access_failure(log, argv[0], "src", src_path, status, src_disk,
                              "the source drive could not be opened");
        return report_end(1);
    }
    log_disk(log, "Source", src_disk);
    dst_disk = open_disk_as(dst_path, &status, opts.as_image);
    if (status != 0) {
        report_access_failure(log, argv[0], "dst", dst_path, status, dst_disk,
                              "the destination drive could not be opened");
        return report_end(1);
    }
    log_disk(log, "Destination", dst_disk);

    checkpoint_state resumed;
    if (ck.path != nullptr) {
        char options[64];
        snprintf(options, sizeof options, "fills %02X %02X, %s", src_fill, dst_fill,
                 opts.as_image ? "-image" : "no -image");
        disk_control_block *const disks[] = {src_disk, dst_disk};
        const uint64_t base[] = {0, 0};
        const uint64_t extent[] = {src_disk->geometry.total_sectors, dst_disk->geometry.total_sectors};
        compare_checkpoint_setup(&ck, "drivediff", options, disks, base, extent, base, opts.hashes,
                                 opts.hash_window, from);
        // Every window finished goes into each checkpoint: too many would make
        // one that no resume could read.
        if (const char *why = checkpoint_too_large(ck.st)) {
            printf("%s: -checkpoint and -resume %s\n", argv[0], why);
            fprintf(log, "%s: -checkpoint and -resume %s\n", argv[0], why);
            found_stop("the checkpoint would be too large");
            return report_end(1);
        }
        if (resume_name != nullptr) {
            const std::string why = compare_checkpoint_resume(&ck, resume_name, &resumed);
            if (!why.empty()) {
                compare_checkpoint_refused(log, resume_name, why);
                return report_end(1);
            }
            compare_checkpoint_log_resumed(log, resumed);
        }
        ck.last = time(nullptr);
    }

    // Compare extent: the smaller drive. With a larger destination the
    // compare loop and the excess scan report progress against D.
    const uint64_t S = src_disk->geometry.total_sectors;
    const uint64_t D = dst_disk->geometry.total_sectors;
    const bool src_larger = S > D;
    const bool dst_larger = D > S;
    const uint64_t N = src_larger ? D : S;
    const uint64_t progress_total = dst_larger ? D : N;
    const uint64_t step = debug ? DEBUG_STEP : 1;

    // The counts live in the report's tally, so that a run stopped in the
    // loop reports what it did up to there.
    compare_tally &tally = *report_compare(diff_list, 0, 0, N);
    uint64_t &match = tally.match, &differ = tally.differ, &byte_differ = tally.bytes_differ;
    error_tally src_errors{"src"}, dst_errors{"dst"};
    report_sampled(step);
    const bool resuming = resume_name != nullptr;
    uint64_t compare_from = 0;
    if (resuming) {
        // Everything the checkpoint's run found, as if this run had found it.
        tally = resumed.tally;
        checkpoint_restore_list(diff_list, resumed.diffs);
        src_errors.count = resumed.error_count[0];
        dst_errors.count = resumed.error_count[1];
        checkpoint_restore_errors(resumed);
        compare_from = resumed.scanning ? N : resumed.lba;
    }
    ck.tally = &tally;
    ck.errors[0] = &src_errors.count;
    ck.errors[1] = &dst_errors.count;
    ck.fills = &fills;
    compare_checkpoint_start(&ck, resuming, N);

    // With hashes each drive is read whole, the source's excess too; the
    // destination's digests are also taken over the source's extent.
    const bool hashing = opts.hashes.count > 0;
    census_begin(src_disk);
    census_begin(dst_disk);
    span_hash src_hash, dst_hash;
    span_hash *src_spans[] = {&src_hash}, *dst_spans[] = {&dst_hash};
    if (hashing) {
        span_hash_begin(&src_hash, &opts.hashes, 0, S, false, 0);
        span_hash_begin(&dst_hash, &opts.hashes, 0, D, true, S);
        span_hash_windows(&src_hash, opts.hash_window);
        span_hash_windows(&dst_hash, opts.hash_window);
        compare_checkpoint_spans(&ck, &src_hash, &dst_hash, resuming ? &resumed : nullptr);
    }
    // Sampling reads only the sectors it visits, and a sample is no census;
    // nor is a resumed run's part of the drive, which the checkpoint does not
    // count: it shows no census rather than one of part of the drives.
    const uint64_t census_src = debug || resuming ? 0 : N, census_dst = debug || resuming ? 0 : D;
    sector_reader *src_reader = open_sector_reader(src_disk, compare_from < N ? compare_from : N,
                                                   hashing ? S : N, src_spans, hashing ? 1 : 0, !debug,
                                                   census_src);
    sector_reader *dst_reader = open_sector_reader(dst_disk, compare_from, D, dst_spans,
                                                   hashing ? 1 : 0, !debug, census_dst);

    uint64_t not_rescued = 0;
    for (uint64_t lba = compare_from; lba < N; lba += step) {
        tally.done = lba;
        feedback(from, 0, lba, progress_total);
        compare_checkpoint_at(&ck, lba, N);
        // Both reads come first: the destination is read even when the source failed.
        int src_status = reader_sector(src_reader, lba, &src_buff);
        int dst_status = reader_sector(dst_reader, lba, &dst_buff);
        // What the rescue did not finish holds nothing of the source to compare.
        if (!in_domain(&domain, lba)) {
            not_rescued++;
            mapfile_note_not_rescued(lba);
            continue;
        }
        if (src_status != 0 || dst_status != 0) {
            // What made the read fail, such as a damaged EWF chunk, goes first.
            log_disk_notes(log, src_disk);
            log_disk_notes(log, dst_disk);
        }
        // Equal pairs both readers hold ready go as one run, up to the next
        // position that has a progress line or a checkpoint of its own.
        if (step == 1 && !domain.active && src_status == 0 && dst_status == 0) {
            const uint64_t most =
                1 + std::min({feedback_quiet(0, lba, progress_total), compare_checkpoint_quiet(&ck, lba), N - lba - 1});
            if (const uint64_t k = equal_run(src_reader, lba, dst_reader, lba, most)) {
                compare_checkpoint_pairs(&ck, lba, k, src_buff, dst_buff);
                match += k;
                lba += k - 1;
                continue;
            }
        }
        compare_checkpoint_pair(&ck, lba, src_status == 0 && dst_status == 0, src_buff, dst_buff);
        if (src_status != 0) {
            note_read_error(log, &src_errors, src_status, lba);
            tally.skipped++;
        } else if (dst_status != 0) {
            note_read_error(log, &dst_errors, dst_status, lba);
            tally.skipped++;
        } else {
            const uint64_t positions = census_compare(src_reader, lba, src_buff, dst_reader, lba, dst_buff);
            if (positions == 0) {
                match++;
            } else {
                byte_differ += positions;
                differ++;
                add_to_range(diff_list, lba);
            }
        }
    }

    tally.done = N;
    // The compare's own errors: a run resumed in the scan has counted some of the scan's too.
    const uint64_t compare_src_errors =
        resuming && resumed.scanning ? resumed.compare_errors[0] : src_errors.count;
    const uint64_t compare_dst_errors =
        resuming && resumed.scanning ? resumed.compare_errors[1] : dst_errors.count;
    ck.st.compare_errors[0] = compare_src_errors;
    ck.st.compare_errors[1] = compare_dst_errors;
    const compare_result result = {.compared = N, .match = match, .differ = differ,
                                   .bytes_differ = byte_differ, .src_errors = compare_src_errors,
                                   .dst_errors = compare_dst_errors};
    found_compare_result(log, {.width = 8, .range_label = "Diffs range"}, result, diff_list);
    if (domain.active)
        found_not_rescued(log, not_rescued);
    fflush(log);  // the compare's findings are on file before the excess scan

    if (src_larger) {
        // The source's excess is not read.
        found_source_excess(log, S, D);
    } else if (dst_larger) {
        fprintf(log, "Source (%llu) has %llu fewer sectors than destination (%llu)\n", (ull)S,
                (ull)(D - S), (ull)D);

        bool other_seen = false;
        unsigned char other_byte = 0;  // the latest other fill byte seen
        printf("Destination larger than source; scanning %llu sectors\n", (ull)(D - N));
        uint64_t &scanned = *report_scan(&fills, N, D, 0);
        uint64_t scan_from = N;
        if (resuming && resumed.scanning) {
            for (int c = 0; c < FILL_CLASS_COUNT; c++) {
                fills.count[c] = resumed.fill_count[c];
                checkpoint_restore_list(fills.ranges[c], resumed.fill_ranges[c]);
            }
            other_seen = resumed.other_seen;
            other_byte = resumed.other_byte;
            checkpoint_restore_scan_bytes(resumed);
            scan_from = resumed.lba;
        }
        if (ck.path != nullptr) {
            ck.scanning = true;
            ck.scanned = &scanned;
            ck.other_seen = &other_seen;
            ck.other_byte = &other_byte;
        }
        for (uint64_t lba = scan_from; lba < D; lba += step) {
            scanned = lba;
            feedback(from, 0, lba, D);
            compare_checkpoint_scan_at(&ck, lba);
            int dst_status = reader_sector(dst_reader, lba, &dst_buff);
            if (dst_status != 0) {
                log_disk_notes(log, dst_disk);
                note_read_error(log, &dst_errors, dst_status, lba);
                continue;
            }
            const fill_class cls = classify_fill(dst_buff, src_fill, dst_fill, &other_byte);
            census_note(dst_reader, lba, cls);
            if (cls == FILL_OTHER) {
                other_seen = true;
                found_other_fill(other_byte);
            }
            tally_fill(&fills, cls, lba);
        }
        report_scan_done();

        fprintf(log, "Zero fill:          %8llu\n", (ull)fills.count[FILL_ZERO]);
        fprintf(log, "Src Byte fill (%02X): %8llu\n", src_fill, (ull)fills.count[FILL_SRC]);
        if (src_fill == dst_fill)
            fprintf(log, "Dst Fill Byte same as Src Fill Byte\n");
        else
            fprintf(log, "Dst Byte fill (%02X): %8llu\n", dst_fill, (ull)fills.count[FILL_DST]);
        if (other_seen)
            fprintf(log, "Other fill (%02X):    %8llu\n", other_byte,
                    (ull)fills.count[FILL_OTHER]);
        else
            fprintf(log, "Other fill:         %8llu\n", (ull)fills.count[FILL_OTHER]);
        fprintf(log, "Other no fill:      %8llu\n", (ull)fills.count[FILL_NONE]);
        print_fill_ranges(log, &fills);
    }

    close_sector_reader(src_reader, hashing);
    close_sector_reader(dst_reader, hashing);
    fprintf(log, "%llu source read errors, %llu destination read errors\n",
            (ull)src_errors.count, (ull)dst_errors.count);
    if (hashing) {
        log_span_hashes(log, &src_hash, &dst_hash);
        log_stored_hashes(log, "Source", src_disk, &src_hash);
        log_stored_hashes(log, "Destination", dst_disk, &dst_hash);
    }
    if (resuming) {
        // The checkpoint holds no census: one of part of the drives would mislead.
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
