// regiondiff: region matching and the assignment dialog.
#include "regiondiff_match.h"
#include "base/ull.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The "%31s" conversions below hold ANSWER_CHARS characters.
static_assert(ANSWER_CHARS == 31, "conversion width and ANSWER_CHARS differ");

bool valid_region(int number, int count) {
    return number >= 0 && number < count;
}

void print_matching_row(FILE *stream, const region_entry *src, int r, const region_entry *dst,
                        int dst_count, int d) {
    const region_entry &s = src[r];
    fprintf(stream, "%2d %c %9llu %9llu %8llu => ", r, s.chunk_class, (ull)s.start_lba,
            (ull)region_end(s), (ull)s.length);
    if (!valid_region(d, dst_count)) {
        // A destination without regions, or a source region the auto pairing
        // left without partner.
        fprintf(stream, "none\n");
        return;
    }
    const region_entry &e = dst[d];
    fprintf(stream, "%2d %c %9llu %9llu %8llu\n", d, e.chunk_class, (ull)e.start_lba,
            (ull)region_end(e), (ull)e.length);
}

void display(FILE *out, const region_entry *src, int src_count, const region_entry *dst,
             int dst_count, const region_matching *m) {
    fprintf(out, "Matching regions\n%4s%10s%10s%10s%9s%10s%10s%10s\n", "", "Start", "End",
            "Length", "", "Start", "End", "Length");
    for (int r = 0; r < src_count; ++r)
        print_matching_row(out, src, r, dst, dst_count, m->ml[r]);
}

// Reads one word of at most ANSWER_CHARS characters and skips the rest of a
// longer one, so that it cannot become the next answer; *cut tells whether
// there was such a rest. False at end of input.
bool read_word(FILE *in, FILE *out, char word[ANSWER_CHARS + 1], bool *cut) {
    fflush(out);
    fflush(nullptr);  // the run log too: nothing is held back while the operator answers
    int items = fscanf(in, "%31s", word);
    input_checkpoint(in);  // a stop signal ends the dialog here, not as an end of input
    if (items != 1)
        return false;
    int c = fgetc(in);
    if (c != EOF)
        ungetc(c, in);
    *cut = c != EOF && !isspace(c);
    if (*cut) {
        int rest = fscanf(in, "%*[^ \t\r\n\v\f]");
        (void)rest;  // nothing left of the word, or the end: both fine here
    }
    return true;
}

// A whole word that is a decimal number fitting an int.
bool parse_number(const char *word, int *number) {
    errno = 0;
    char *end = nullptr;
    long value = strtol(word, &end, 10);
    if (end == word || *end != '\0' || errno == ERANGE || value < -2147483647L - 1 || value > 2147483647L)
        return false;
    *number = static_cast<int>(value);
    return true;
}

void print_source_prompt(FILE *out, const region_entry *src, int r) {
    const region_entry &s = src[r];
    fprintf(out, "Enter match for: %2d %c from %llu to %llu len=%llu %8.2fMB %8.2fBMB\n", r,
            s.chunk_class, (ull)s.start_lba, (ull)region_end(s), (ull)s.length, region_mb(s),
            region_bmb(s));
}

void print_destination_list(FILE *out, const region_entry *dst, int dst_count,
                            const region_matching *m) {
    for (int d = 0; d < dst_count; ++d) {
        const region_entry &e = dst[d];
        fprintf(out, "%s%2d %c %9llu %9llu %9llu %8.2fMB %8.2fBMB\n", m->uml[d] == -1 ? "ok " : "NO ",
                d, e.chunk_class, (ull)e.start_lba, (ull)region_end(e), (ull)e.length,
                region_mb(e), region_bmb(e));
    }
}

// One pass of the dialog: a destination region for every source region.
// At end of input, or after MAX_MATCH_ATTEMPTS unusable entries for one
// source region, the pass stops there: the source regions answered so far are
// compared, the rest keep the partner shown before and are not compared.
void dialog_pass(FILE *in, FILE *out, const region_entry *src, int src_count,
                 const region_entry *dst, int dst_count, region_matching *m) {
    for (int d = 0; d < dst_count; ++d)
        m->uml[d] = -1;
    fprintf(out, "\n\nMatch regions: type # of matching dst region or -1 to print list\n");
    for (int r = 0; r < src_count; ++r) {
        print_source_prompt(out, src, r);
        int number = -1;
        for (int attempts = 0;; ) {
            char word[ANSWER_CHARS + 1];
            bool cut = false;
            if (!read_word(in, out, word, &cut)) {
                fprintf(out, "\nEnd of input: source regions %d to %d are not compared\n", r,
                        src_count - 1);
                m->compare_count = r;
                return;
            }
            // A cut word is no number: its first characters alone could
            // read as another one ("000...02" as 0).
            if (cut || !parse_number(word, &number)) {
                fprintf(out, "Not a number: %s\n", word);
                number = -1;  // never a region number
            }
            if (valid_region(number, dst_count))
                break;
            if (++attempts >= MAX_MATCH_ATTEMPTS) {
                fprintf(out, "Too many entries: source regions %d to %d are not compared\n", r,
                        src_count - 1);
                m->compare_count = r;
                return;
            }
            print_destination_list(out, dst, dst_count, m);
            fprintf(out, "Enter match for: %d ", r);
        }
        m->ml[r] = number;
        if (m->uml[number] != -1)
            fprintf(out, "Warning: dst region %d assigned to src region %d (reassigning)\n", number,
                    m->uml[number]);
        m->uml[number] = r;
    }
    m->compare_count = src_count;
}

void write_log_tables(FILE *log, const region_entry *src, int src_count, const region_entry *dst,
                      int dst_count, region_matching *m) {
    fprintf(log, "Matching regions\n");
    fprintf(log, "%4s%10s%10s%8s%8s%10s%10s%9s\n", "", "Start", "End", "Length", "", "Start", "End",
            "Length");
    for (int r = 0; r < src_count; ++r)
        print_matching_row(log, src, r, dst, dst_count, m->ml[r]);
    fprintf(log, "Unmatched destination regions\n");
    fprintf(log, "%5s%10s%10s%10s\n", "", "Start", "End", "Length");
    m->unmatched_count = 0;
    for (int d = 0; d < dst_count; ++d) {
        if (m->uml[d] != -1)
            continue;
        const region_entry &e = dst[d];
        fprintf(log, "%2d%c %9llu %9llu %8llu\n", d, e.chunk_class, (ull)e.start_lba,
                (ull)region_end(e), (ull)e.length);
        ++m->unmatched_count;
    }
    fprintf(log, "Chunk class codes: %c/%c Boot track, %c partition, %c unallocated\n",
            CLASS_EXT_TABLE, CLASS_BOOT, CLASS_PART, CLASS_UNALLOC);
}

// The identity of a partition region, as the auto pairing compares it.
bool has_guid(const region_entry &r) {
    static const unsigned char none[GPT_GUID_SIZE] = {};
    return r.gpt_origin != nullptr && memcmp(r.gpt_origin->unique_guid, none, GPT_GUID_SIZE) != 0;
}

bool same_guid(const region_entry &s, const region_entry &d) {
    return has_guid(s) && has_guid(d) &&
           memcmp(s.gpt_origin->unique_guid, d.gpt_origin->unique_guid, GPT_GUID_SIZE) == 0;
}

// Types of two GPT entries, or of two PC entries; a PC type never equals a GPT type.
bool same_type_and_length(const region_entry &s, const region_entry &d) {
    if (s.length != d.length)
        return false;
    if (s.gpt_origin != nullptr && d.gpt_origin != nullptr)
        return memcmp(s.gpt_origin->type_guid, d.gpt_origin->type_guid, GPT_GUID_SIZE) == 0;
    if (s.gpt_origin == nullptr && d.gpt_origin == nullptr && s.origin != nullptr &&
        d.origin != nullptr)
        return s.origin->type == d.origin->type;
    return false;
}

void pair(region_matching *m, int r, int d) {
    m->ml[r] = d;
    m->uml[d] = r;
}

// Each free source partition in order takes the first free destination
// partition that fits.
template <typename Fits>
void pair_partitions(const region_entry *src, int src_count, const region_entry *dst,
                     int dst_count, region_matching *m, Fits fits) {
    for (int r = 0; r < src_count; ++r) {
        if (src[r].chunk_class != CLASS_PART || m->ml[r] != -1)
            continue;
        for (int d = 0; d < dst_count; ++d) {
            if (dst[d].chunk_class == CLASS_PART && m->uml[d] == -1 && fits(src[r], dst[d])) {
                pair(m, r, d);
                break;
            }
        }
    }
}

// The regions other than partitions strictly between two places of each
// drive pair in order where their classes agree: the longest common run of
// classes, the earliest pairs where there is a choice.
void pair_between(const region_entry *src, int src_from, int src_to, const region_entry *dst,
                  int dst_from, int dst_to, region_matching *m) {
    std::vector<int> s, d;
    for (int r = src_from + 1; r < src_to; ++r)
        if (src[r].chunk_class != CLASS_PART)
            s.push_back(r);
    for (int e = dst_from + 1; e < dst_to; ++e)
        if (dst[e].chunk_class != CLASS_PART)
            d.push_back(e);
    const size_t n = s.size(), k = d.size();
    // run[i * (k + 1) + j]: the longest common run of s[i..] and d[j..].
    std::vector<int> run((n + 1) * (k + 1), 0);
    auto at = [&](size_t i, size_t j) -> int & { return run[i * (k + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = k; j-- > 0;)
            at(i, j) = src[s[i]].chunk_class == dst[d[j]].chunk_class
                           ? at(i + 1, j + 1) + 1
                           : std::max(at(i + 1, j), at(i, j + 1));
    for (size_t i = 0, j = 0; i < n && j < k;) {
        if (src[s[i]].chunk_class == dst[d[j]].chunk_class && at(i, j) == at(i + 1, j + 1) + 1) {
            pair(m, s[i], d[j]);
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
}

}  // namespace

void default_pairing(int src_count, int dst_count, region_matching *m) {
    for (int i = 0; i < MATCH_TABLE; ++i) {
        m->ml[i] = 0;
        m->uml[i] = -1;
    }
    int paired = src_count <= dst_count ? src_count : dst_count;
    for (int r = 0; r < paired; ++r) {
        m->ml[r] = r;
        m->uml[r] = r;
    }
    m->compare_count = paired;
    m->unmatched_count = dst_count - paired;
}

void auto_pairing(const region_entry *src, int src_count, const region_entry *dst, int dst_count,
                  region_matching *m) {
    for (int i = 0; i < MATCH_TABLE; ++i) {
        m->ml[i] = -1;
        m->uml[i] = -1;
    }
    pair_partitions(src, src_count, dst, dst_count, m, same_guid);
    pair_partitions(src, src_count, dst, dst_count, m, same_type_and_length);

    // The paired partitions in source order, the drives' two ends around them.
    std::vector<int> anchors = {-1};
    for (int r = 0; r < src_count; ++r)
        if (src[r].chunk_class == CLASS_PART && m->ml[r] != -1)
            anchors.push_back(r);
    anchors.push_back(src_count);
    auto partner = [&](int r) { return r < 0 ? -1 : r >= src_count ? dst_count : m->ml[r]; };
    for (size_t k = 0; k + 1 < anchors.size(); ++k) {
        const int lo = partner(anchors[k]), hi = partner(anchors[k + 1]);
        if (lo >= hi)
            continue;  // partitions in another order: nothing lies between both
        // Another paired partition between the partners splits the destination's stretch.
        bool split = false;
        for (int e = lo + 1; e < hi && !split; ++e)
            split = dst[e].chunk_class == CLASS_PART && m->uml[e] != -1;
        if (!split)
            pair_between(src, anchors[k], anchors[k + 1], dst, lo, hi, m);
    }
    // The boot track and the GPT areas are one of a kind on a drive: left
    // over on both (partitions in another order), they still pair.
    for (char c : {CLASS_BOOT, CLASS_GPT_PRIMARY, CLASS_GPT_BACKUP}) {
        int r = -1, d = -1, rs = 0, ds = 0;
        for (int i = 0; i < src_count; ++i)
            if (src[i].chunk_class == c && ++rs == 1)
                r = i;
        for (int i = 0; i < dst_count; ++i)
            if (dst[i].chunk_class == c && ++ds == 1)
                d = i;
        if (rs == 1 && ds == 1 && m->ml[r] == -1 && m->uml[d] == -1)
            pair(m, r, d);
    }
    m->compare_count = src_count;
    m->unmatched_count = 0;
    for (int d = 0; d < dst_count; ++d)
        m->unmatched_count += m->uml[d] == -1 ? 1 : 0;
}

const char *region_class_word(char chunk_class) {
    switch (chunk_class) {
    case CLASS_BOOT:
        return "boot track";
    case CLASS_EXT_TABLE:
        return "partition table track";
    case CLASS_PART:
        return "partition";
    case CLASS_UNALLOC:
        return "gap";
    case CLASS_GPT_PRIMARY:
        return "primary GPT";
    case CLASS_GPT_BACKUP:
        return "backup GPT";
    default:
        return "unknown";
    }
}

int warn_index_pairs(FILE *out, FILE *log, const region_entry *src, const region_entry *dst,
                     const region_matching *m) {
    static const char advice[] = "the layouts differ (give -pair auto or -assign)";
    int warnings = 0;
    for (int r = 0; r < m->compare_count; ++r) {
        if (m->ml[r] < 0)
            continue;
        const region_entry &s = src[r];
        const region_entry &e = dst[m->ml[r]];
        char line[256];
        if (s.chunk_class != e.chunk_class)
            snprintf(line, sizeof line, "WARNING: pair %d joins a %s region with a %s region; %s\n",
                     r, region_class_word(s.chunk_class), region_class_word(e.chunk_class), advice);
        else if (s.chunk_class == CLASS_PART && s.length != e.length)
            snprintf(line, sizeof line,
                     "WARNING: pair %d joins a partition of %llu sectors with a partition of %llu "
                     "sectors; %s\n",
                     r, (ull)s.length, (ull)e.length, advice);
        else
            continue;
        fputs(line, out);
        fputs(line, log);
        ++warnings;
    }
    return warnings;
}

int match_regions(FILE *in, FILE *out, FILE *log, const region_entry *src, int src_count,
                  const region_entry *dst, int dst_count, int assign, region_matching *m,
                  pairing_mode mode) {
    // A layout never holds more than its kind's limit, and no limit exceeds the
    // match tables' room: a count beyond it comes from no layout.
    static_assert(GPT_MAX_REGIONS <= MATCH_TABLE && MAX_REGIONS <= MATCH_TABLE,
                  "match tables smaller than a layout");
    const int src_limit = region_limit(src, src_count);
    const int dst_limit = region_limit(dst, dst_count);
    if (!valid_region(src_count, src_limit + 1) || !valid_region(dst_count, dst_limit + 1)) {
        // The run ends here: the message goes to the log as well.
        FILE *streams[2] = {out, log};
        for (FILE *stream : streams)
            fprintf(stream, "Error: region counts %d and %d exceed %d and %d\n", src_count,
                    dst_count, src_limit, dst_limit);
        return 1;
    }
    if (mode == PAIR_AUTO)
        auto_pairing(src, src_count, dst, dst_count, m);
    else
        default_pairing(src_count, dst_count, m);
    // Each pass of the loop reads at least one answer; the pass limit bounds
    // it also for an input that never says yes.
    for (int passes = 0;; ++passes) {
        display(out, src, src_count, dst, dst_count, m);
        if (!assign)
            break;
        if (dst_count == 0) {
            fprintf(out, "No destination region to assign\n");
            break;
        }
        if (passes >= MAX_ASSIGN_PASSES) {
            fprintf(out, "Assignment taken as shown after %d passes\n", passes);
            break;
        }
        fprintf(out, "Assignment correct? [y/n] (default: n)\n");
        char answer[ANSWER_CHARS + 1];
        bool cut = false;  // only the first character counts
        if (!read_word(in, out, answer, &cut)) {
            fprintf(out, "End of input: assignment taken as shown\n");
            break;
        }
        fprintf(out, "ans %s\n", answer);
        if (answer[0] == 'y')
            break;
        dialog_pass(in, out, src, src_count, dst, dst_count, m);
    }
    write_log_tables(log, src, src_count, dst, dst_count, m);
    return 0;
}
