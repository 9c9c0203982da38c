// drivehash: hash one drive (whole, or one partition), also in windows, and
// check it against a hash list instead of a second drive. Results go to the
// run log.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivekit.h"
#include "base/hex.h"
#include "base/whole_file.h"
#include "read/census.h"
#include "output/dfxml.h"
#include "read/hash_list.h"
#include "read/hash_window.h"
#include "partition/list.h"
#include "run/options.h"
#include "base/ull.h"

// Settles everything a run can be refused for before the drive is opened, then reads the chosen
// sectors once, in order. A -check list is loaded first by load_list because its window size and
// algorithms decide what gets hashed. The sector_reader feeds the span_hash during the pass, and
// the digests are looked at only once that reader is closed. check_span then sets the span's
// digests beside the list's and returns a check_result, from which main words the verdict.
const char *SCCS_ID[3] = {"@(#) drivehash Linux Version 1.0 Created 01/04/27 at 20:00:00", __DATE__,
                          __TIME__};

// Error lines before the cut-off line; the rest are only counted.
constexpr uint64_t ERROR_LINES = 10;

static const help_line help_lines[] = {
    {.common = OPT_COMMENT},
    {.common = OPT_NEW_LOG},
    {.common = OPT_LOG_NAME},
    {.common = OPT_HELP},
    {"-select <n>\tHash partition n of the drive's table instead of the whole drive\n"},
    {"-check <file>\tCheck the drive against a hash list (drivekit, dcfldd, hashdeep, *sum, EWF set)\n"},
};

// first is 5 because argv[1] to argv[4] hold test-case, host, operator and drive. The argc check
// in main and its use of argv[4] depend on the same layout.
static const program_options spec = {
    .default_log = "hashlog.txt",
    .groups = OPTIONS_LOG | OPTIONS_IMAGE | OPTIONS_HASH | OPTIONS_REPORT,
    .first = 5,
    .comment_missing = "%s: comment required with -comment\n",
    .usage_line = "Usage: %s test-case host operator drive [-options]\n",
    .help = help_lines,
    .comment_help = "-comment \" ... \"\tDescriptive comment\n",
    .hashes_always = true,
};

// The drive, kept where the exit hook's report can reach its record.
static disk_control_block *disk, *list_set;

namespace {

// The list read for -check, before any drive is opened.
bool load_list(const char *path, hash_list *list, std::string *why)
{
    // A list bigger than any this reads is no list: 1 GiB. An EWF set's
    // segment may be larger: only its signature is looked at here.
    std::string text, unread;
    // A failed read is not refused at once: text may still hold the start of a file over the
    // limit, which is enough for the signature test below. With no text at all there is nothing to
    // test.
    const bool whole = read_whole_file(path, (size_t)1 << 30, &text, &unread);
    if (!whole && text.empty()) {
        *why = unread;
        return false;
    }
    // An EWF set's stored digests, through the image reader.
    if (text.size() >= 8 && (memcmp(text.data(), "EVF\x09\x0d\x0a\xff\x00", 8) == 0 ||
                             memcmp(text.data(), "LVF\x09\x0d\x0a\xff\x00", 8) == 0)) {
        int status = 0;
        // The 1 stands where main passes opts.as_image, so the set is opened as an image whatever
        // the options say. status is tested before the set is asked for its format.
        disk_control_block *set = open_disk_as(path, &status, 1);
        const image_format *format = status == 0 ? disk_image_format(set) : nullptr;
        if (format == nullptr || format->stored_digest == nullptr) {
            list_set = set;
            *why = "the EWF set cannot be read";
            return false;
        }
        *list = hash_list{};
        list->format = LIST_EWF;
        const struct {
            const char *name;
            hash_alg alg;
        } stored[] = {{"MD5", HASH_MD5}, {"SHA-1", HASH_SHA1}};
        // count is the shared index of algs and total, and it moves on only after both are stored.
        // A set with SHA-1 alone therefore has it at index 0, not 1.
        for (const auto &s : stored) {
            const char *hex = format->stored_digest(set, s.name);
            if (hex == nullptr || hex[0] == '\0')
                continue;
            list->algs.algs[list->algs.count] = s.alg;
            list->total[list->algs.count++] = hex;
            list->has_total = true;
        }
        // check_span compares a total only when this extent equals the span's length, so a set's
        // digests are not held against a single partition of another size.
        list->extent_known = true;
        list->extent_sectors = set->geometry.total_sectors;
        list_set = set;  // kept open to the end, as the drives are
        if (!list->has_total) {
            *why = "the EWF set stores no MD5 or SHA-1";
            return false;
        }
        return true;
    }
    // Past the signature test the text must be a complete list; a cut-off one would lose windows
    // without a sign.
    if (!whole) {
        *why = unread;
        return false;
    }
    return read_hash_list_text(text, list, why);
}

// Which windows of the list the drive's span does not match, and which it lacks.
struct check_result {
    // Both hold drive addresses with the last sector included, not offsets in the span. For a span
    // starting at 2048, a window at offset 100 of 50 sectors is stored as 2148 to 2197.
    std::vector<lba_range> mismatched, lacking;
    uint64_t matched = 0;
    uint64_t uncovered = 0;  // sectors of the span past the list's end
    bool total_checked = false, total_matches = true;
};

// The span's algorithm index of the list's algorithm index.
int span_index(const span_hash *h, hash_alg alg)
{
    // The two orders can differ, since main puts the algorithms of -hash ahead of those the list
    // adds.
    for (int i = 0; i < h->choice.count; i++)
        if (h->choice.algs[i] == alg)
            return i;
    // check_span uses the result as an index without testing it, so it relies on main having added
    // every algorithm of the list to opts.hashes before the hashing began.
    return -1;
}

check_result check_span(FILE *log, const span_hash *h, const hash_list &list)
{
    check_result c;
    // List windows count from the start of the span, so h->first is added only for the ranges
    // reported.
    for (const listed_window &lw : list.windows) {
        const uint64_t lba = h->first + lw.first;
        // A window that runs past the span's end is lacking as a whole, even if it starts inside.
        // With 1000 sectors, a window at 900 of 200 ends at 1100 and is not compared.
        if (lw.first + lw.sectors > h->count) {
            c.lacking.push_back({lba, lba + lw.sectors - 1});
            continue;
        }
        // Turns the offset into the window's number: with windows of 2048 sectors, offset 6144
        // gives 3. This holds only if the drive was hashed with the list's window size, which main
        // sees to.
        const size_t n = list.window_sectors != 0 ? (size_t)(lw.first / list.window_sectors) : 0;
        bool same = true;
        for (int a = 0; a < list.algs.count; a++) {
            const int i = span_index(h, list.algs.algs[a]);
            const std::vector<window_digest> &ours = span_windows_of(h, i);
            // The bound on n comes before ours[n] is touched. The lengths must agree as well as
            // the digests, and one algorithm that fails is enough to fail the window.
            same = same && n < ours.size() && ours[n].sectors == lw.sectors &&
                   hex_text(ours[n].bytes, ours[n].length) == lw.hex[a];
        }
        if (same)
            c.matched++;
        else
            c.mismatched.push_back({lba, lba + lw.sectors - 1});
    }
    // A list of 1000 sectors against a span of 1200 leaves 200 uncovered, which alone makes the
    // verdict "differs".
    if (list.extent_known && list.extent_sectors < h->count)
        c.uncovered = h->count - list.extent_sectors;
    // A total covers the whole drive or what the list says it covers.
    if (list.has_total && (!list.extent_known || list.extent_sectors == h->count)) {
        for (int a = 0; a < list.algs.count; a++) {
            const int i = span_index(h, list.algs.algs[a]);
            const std::string ours = hex_text(h->whole.bytes[i], h->whole.length[i]);
            // Letter case means nothing in a hex digest, so a list written in capitals still
            // matches.
            const bool same = strcasecmp(ours.c_str(), list.total[a].c_str()) == 0;
            fprintf(log, "Total %s %s the list's %s\n", hash_alg_name(list.algs.algs[a]),
                    same ? "matches" : "DOES NOT MATCH", list.total[a].c_str());
            c.total_checked = true;
            // Once false it stays false, so a later algorithm that matches cannot hide an earlier
            // one that did not.
            c.total_matches = c.total_matches && same;
        }
    }
    return c;
}

}  // namespace

int main(int argc, char **argv)
{
    static char path[PATH_FIELD], check_path[PATH_FIELD];
    static run_options opts;
    // 0 means the whole drive; the option parser below accepts only numbers above it.
    int select = 0;
    bool checking = false;

    open_standard_descriptors();
    catch_stop_signals();
    const time_t from = time(nullptr);

    if (argc < 5) {
        print_run_usage(spec, argv[0]);
        return report_refused_status(argc, argv, 1);
    }
    if (!copy_path(path, argv[4]))
        return report_refused_status(argc, argv, 1);
    printf("Drive %s\n", path);

    // The callback takes the two options of this program and hands the rest back with
    // OWN_NOT_MINE. A bad value sets o.usage and parsing continues, so the usage text comes after
    // the last argument.
    const int ended = read_run_options(
        spec, argc, argv, opts, [&](int ac, char **av, int &i, run_options &o) {
            if (strcmp(av[i], "-select") == 0) {
                char *end = nullptr;
                if (i + 1 < ac)
                    select = (int)strtol(av[i + 1], &end, 10);
                // The missing argument is tested first, as end is still null then. "12x" fails on
                // the character left over, an empty argument on end not having moved, and "0" or
                // "-3" on the range.
                if (i + 1 >= ac || end == av[i + 1] || *end != '\0' || select <= 0) {
                    printf("%s: -select requires a partition number\n", av[0]);
                    o.usage = true;
                }
                // The value is consumed even when it was refused, so that it is not read as an
                // option of its own next.
                if (i + 1 < ac)
                    i++;
                return OWN_TAKEN;
            }
            if (strcmp(av[i], "-check") == 0) {
                if (i + 1 >= ac) {
                    printf("%s: -check requires a hash list\n", av[0]);
                    o.usage = true;
                } else if (copy_path(check_path, av[++i])) {
                    checking = true;
                } else {
                    o.usage = true;
                }
                return OWN_TAKEN;
            }
            return OWN_NOT_MINE;
        });
    // A negative result means go on; anything else is already the exit status.
    if (ended >= 0)
        return ended;
    if (opts.hash_refused)
        return report_end(1);
    if (opts.usage) {
        print_run_usage(spec, argv[0]);
        return report_end(0);
    }

    // The list is read whole and refused before any drive is opened.
    hash_list list;
    char list_shown[PATH_FIELD];
    // Also runs without -check: check_path is static, so it starts out zeroed and can be read.
    clean_text(list_shown, sizeof list_shown, check_path);
    if (checking) {
        std::string why;
        if (!load_list(check_path, &list, &why)) {
            printf("Hash list %s refused: %s\n", list_shown, why.c_str());
            return report_refused_status(argc, argv, 1);
        }
        // Only two sizes that are both set can conflict. They are kept in sectors and multiplied
        // by SECTOR_SIZE for the message, which speaks of bytes.
        if (opts.hash_window != 0 && list.window_sectors != 0 && opts.hash_window != list.window_sectors) {
            printf("Hash list %s refused: its windows are %llu bytes, -hash_window asks for %llu\n",
                   list_shown, (ull)(list.window_sectors * SECTOR_SIZE), (ull)(opts.hash_window * SECTOR_SIZE));
            return report_refused_status(argc, argv, 1);
        }
        // check_span finds windows by number, so the drive has to be cut at the same places as the
        // list.
        if (list.window_sectors != 0)
            opts.hash_window = list.window_sectors;
        // The list's algorithms are hashed, with those -hash asks for.
        for (int a = 0; a < list.algs.count; a++) {
            // Adds only what is missing, so no algorithm is hashed twice: -hash with MD5 and a
            // list with MD5 and SHA-1 give MD5, SHA-1.
            bool have = false;
            for (int i = 0; i < opts.hashes.count; i++)
                have = have || opts.hashes.algs[i] == list.algs.algs[a];
            if (!have)
                opts.hashes.algs[opts.hashes.count++] = list.algs.algs[a];
        }
    }
    // Comes after the merge, so the default is taken only when neither -hash nor the list named an
    // algorithm.
    if (opts.hashes.count == 0)
        parse_hash_list("sha256", &opts.hashes);  // what a lone hash is taken with

    // A check against a list ends with its verdict, as a compare does; a
    // lone hash has nothing to be identical to and says none.
    if (checking)
        report_show_verdict();
    const char *const drives[] = {path};
    FILE *log = open_run_log(opts, drives, 1, SCCS_ID, argc, argv);
    if (log == nullptr)
        return report_end(1);

    int status = 0;
    // The result is kept even when status reports a failure, because log_drive_open_failure takes
    // what the opener found from it.
    disk = open_disk_as(path, &status, opts.as_image);
    if (status != 0) {
        printf("%s could not access drive %s status code %d\n", argv[0], path, status);
        fprintf(log, "%s could not access drive ", argv[0]);
        log_text(log, path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, disk);
        found_stop("the drive could not be opened");
        return report_end(1);
    }
    log_disk(log, "Source", disk);

    uint64_t first = 0, count = disk->geometry.total_sectors;
    if (select > 0) {
        static drive_partitions parts;
        static partition_list plist;
        // Stays null when the table cannot be read or listed, which the test below treats like a
        // number that is not there.
        const partition_item *item = nullptr;
        if (read_partitions(disk, &parts) == 0 && list_partitions(&parts, &plist) == 0)
            item = find_partition(&plist, select);
        // count must still be the whole drive's here. On a drive of 1000000 sectors, a partition
        // at 999000 of 2000 would end at 1001000 and is refused.
        if (item == nullptr || item->length == 0 || item->start + item->length > count) {
            printf("Partition %d is not on the drive\n", select);
            fprintf(log, "Partition %d is not on the drive\n", select);
            found_stop("the partition chosen is not on the drive");
            log_close(log, from);
            return report_end(1);
        }
        first = item->start;
        count = item->length;
        fprintf(log, "Drive partition %d at %llu for %llu\n", select, (ull)first, (ull)count);
        printf("Drive partition %d at %llu for %llu\n", select, (ull)first, (ull)count);
    }
    if (checking)
        fprintf(log, "Hash list: %s %s\n", hash_list_format_name(list.format), list_shown);

    census_begin(disk);
    span_hash h;
    span_hash_begin(&h, &opts.hashes, first, count, false, 0);
    span_hash_windows(&h, opts.hash_window);
    span_hash *spans[] = {&h};
    // The reader gets a pointer to h, so h has to outlive it. The end is exclusive, first + count.
    sector_reader *reader = open_sector_reader(disk, first, first + count, spans, 1, true, first + count);
    uint64_t errors = 0;
    // The loop does nothing with the sector itself: asking the reader for each one in turn is what
    // drives the hashing. A read error does not end the pass.
    for (uint64_t lba = first; lba < first + count; lba++) {
        feedback(from, first, lba, first + count);
        unsigned char *sector = nullptr;
        int st = reader_sector(reader, lba, &sector);
        if (st != XFER_OK) {
            errors++;
            if (errors <= ERROR_LINES) {
                found_read_error(log, REPORT_SOURCE, lba, st, true, "read error 0x%02X at lba %llu\n",
                                 st, (ull)lba);
            } else {
                found_read_error(log, REPORT_SOURCE, lba, st, false, nullptr);
            }
            // Equality makes the cut-off line appear once, at error 11; later errors are still
            // passed to found_read_error, without a text.
            if (errors == ERROR_LINES + 1) {
                fprintf(log, "... more read errors\n");
                printf("... more read errors\n");
            }
        }
    }
    // The loop stops one short of the end, so this last call brings the progress up to the full
    // count.
    feedback(from, first, first + count, first + count);
    close_sector_reader(reader, true);
    fprintf(log, "Sectors hashed: %llu\n", (ull)count);
    fprintf(log, "%llu read errors\n", (ull)errors);
    // Tested before any digest is printed or checked, so a failed whole-span or window digest
    // never reaches the log or the verdict.
    if (h.failed || !span_windows_ok(&h)) {
        fprintf(log, "Hashes could not be computed: libcrypto refused a digest update\n");
        found_stop("libcrypto refused a digest update");
        log_close(log, from);
        return report_end(1);
    }
    for (int i = 0; i < h.choice.count; i++) {
        // Two characters for each byte and one for the terminating zero.
        char hex[2 * HASH_MAX_DIGEST + 1];
        digest_hex(&h.whole, i, hex);
        fprintf(log, "Drive %s (sectors %llu-%llu): %s", hash_alg_name(h.choice.algs[i]), (ull)first,
                (ull)(first + count - 1), hex);
        if (h.whole.unreadable != 0)
            fprintf(log, " (%llu unreadable sectors hashed as zeros)", (ull)h.whole.unreadable);
        fprintf(log, "\n");
    }
    log_drive_windows(log, &h);
    report_note_lone_hash(&h);
    log_census(log, "Content", disk, true);
    // Stored hashes describe the whole drive, so a single partition's digest has nothing to be
    // compared with there.
    if (select == 0)
        log_stored_hashes(log, "Source", disk, &h);

    if (checking) {
        const check_result c = check_span(log, &h, list);
        if (!list.windows.empty()) {
            fprintf(log, "Windows of the list: %llu match, %llu do not match, %llu the drive lacks\n",
                    (ull)c.matched, (ull)c.mismatched.size(), (ull)c.lacking.size());
            if (!c.mismatched.empty())
                fprintf(log, "Windows that do not match: %s\n", window_range_text(c.mismatched).c_str());
            if (!c.lacking.empty())
                fprintf(log, "Windows the drive lacks: %s\n", window_range_text(c.lacking).c_str());
        }
        if (c.uncovered != 0)
            fprintf(log, "The list does not cover the drive's last %llu sectors\n", (ull)c.uncovered);
        const bool differs = !c.mismatched.empty() || !c.lacking.empty() || c.uncovered != 0 ||
                             !c.total_matches;
        // A difference outranks read errors: "incomplete" is said only when nothing differed but
        // some sectors could not be read.
        const char *verdict = differs ? "differs" : errors != 0 ? "incomplete" : "identical";
        std::string reason;
        char text[200];
        if (differs) {
            // Fits with room to spare: two numbers of at most 20 digits and both optional phrases
            // come to 146 characters.
            snprintf(text, sizeof text, "%llu windows do not match, %llu the drive lacks%s%s",
                     (ull)c.mismatched.size(), (ull)c.lacking.size(),
                     c.uncovered != 0 ? ", the list does not cover the whole drive" : "",
                     c.total_matches ? "" : ", the total does not match");
            reason = text;
        } else if (errors != 0) {
            snprintf(text, sizeof text, "the list matches, but %llu sectors could not be read", (ull)errors);
            reason = text;
        } else {
            reason = "every digest of the list matches";
        }
        fprintf(log, "Check against the list: %s\n", verdict);
        printf("Check against the list: %s\n", verdict);
        report_note_check(check_path, hash_list_format_name(list.format), verdict, reason, c.mismatched,
                          c.lacking);
    }
    log_disk_notes(log, disk);
    log_close(log, from);
    return report_end(0);
}
