// What a compare found, written once to the run log and once to the run
// record: the digests of compared spans and those an image stores.
#include "run/run.h"
#include "drive/hidden_area.h"
#include "read/hash_window.h"
#include "output/mapfile.h"
#include "base/ull.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>
#include <strings.h>

namespace {

void span_text(char *text, size_t size, uint64_t first, uint64_t count)
{
    if (count == 0)
        snprintf(text, size, "no sectors");
    else
        snprintf(text, size, "sectors %llu-%llu", (ull)first, (ull)(first + count - 1));
}

void hash_line(FILE *log, const char *label, const span_hash *h, const hash_digests *d, int index,
               const char *note)
{
    char span[64], hex[2 * HASH_MAX_DIGEST + 1];
    span_text(span, sizeof span, h->first, d->sectors);
    digest_hex(d, index, hex);
    fprintf(log, "%s %s (%s%s): %s", label, hash_alg_name(h->choice.algs[index]), span, note, hex);
    if (d->unreadable != 0)
        fprintf(log, " (%llu unreadable sectors hashed as zeros)", (ull)d->unreadable);
    fprintf(log, "\n");
}

}  // namespace

void log_span_hashes(FILE *log, const span_hash *src, const span_hash *dst)
{
    // The destination's part that answers to the source: the source's extent
    // when the destination span is longer, else all of it.
    const bool extent = dst->has_mark && dst->count > src->count;
    const hash_digests *dst_part = extent ? &dst->at_mark : &dst->whole;
    if (src->failed || dst->failed || !span_windows_ok(src) || !span_windows_ok(dst)) {
        // Never a digest that may not be the drive's.
        printf("Hashes could not be computed: libcrypto refused a digest update\n");
        fprintf(log, "Hashes could not be computed: libcrypto refused a digest update\n");
        return;
    }
    for (int i = 0; i < src->choice.count; i++) {
        hash_line(log, "Source", src, &src->whole, i, "");
        hash_line(log, "Destination", dst, &dst->whole, i, "");
        if (extent)
            hash_line(log, "Destination", dst, &dst->at_mark, i, ", the source's extent");
        const bool same = src->whole.sectors == dst_part->sectors &&
                          src->whole.length[i] == dst_part->length[i] &&
                          memcmp(src->whole.bytes[i], dst_part->bytes[i], src->whole.length[i]) == 0;
        fprintf(log, "Source and destination %s %s\n", hash_alg_name(src->choice.algs[i]),
                same ? "match" : "differ");
    }
    report_note_hashes(src, dst);
    log_span_windows(log, src, dst);
}

void log_stored_hashes(FILE *log, const char *label, const disk_control_block *dcb,
                       const span_hash *span)
{
    // Only a format that stores digests of the whole drive has any to match.
    const image_format *format = disk_image_format(dcb);
    if (format == nullptr || format->stored_digest == nullptr || span->failed ||
        !span_hash_complete(span) || span->first != 0 || span->count != dcb->geometry.total_sectors ||
        dcb->io.partial_bytes != 0)
        return;
    for (int i = 0; i < span->choice.count; i++) {
        const hash_alg alg = span->choice.algs[i];
        if (alg != HASH_MD5 && alg != HASH_SHA1)
            continue;
        const char *name = alg == HASH_MD5 ? "MD5" : "SHA-1";
        const char *stored = format->stored_digest(dcb, name);
        if (stored == nullptr || stored[0] == '\0')
            continue;
        char hex[2 * HASH_MAX_DIGEST + 1];
        digest_hex(&span->whole, i, hex);
        report_note_stored_hash(label, hash_alg_name(alg), stored, strcasecmp(hex, stored) == 0);
        if (strcasecmp(hex, stored) == 0)
            fprintf(log, "%s %s matches the %s stored in %s\n", label, hash_alg_name(alg), name,
                    format->stored_in);
        else
            fprintf(log, "%s %s DOES NOT MATCH the stored %s %s\n", label, hash_alg_name(alg), name,
                    stored);
    }
}

void found_compare_result(FILE *log, const result_style &style, const compare_result &r,
                          const range_list *diffs)
{
    const uint64_t skipped = r.src_errors + r.dst_errors;
    report_compare_counts(r.match, r.differ, skipped, r.bytes_differ);
    const int w = style.width;
    fprintf(log, "Sectors compared: %*llu\n", w, (ull)r.compared);
    fprintf(log, "Sectors match:    %*llu\n", w, (ull)r.match);
    fprintf(log, "Sectors differ:   %*llu\n", w, (ull)r.differ);
    if (skipped != 0)
        fprintf(log, "Sectors skipped:  %*llu (due to %llu src & %llu dst I/O errors)\n", w,
                (ull)skipped, (ull)r.src_errors, (ull)r.dst_errors);
    fprintf(log, "Bytes differ:     %*llu\n", w, (ull)r.bytes_differ);
    print_range_list(log, style.range_label, diffs);
}

void found_source_excess(FILE *log, uint64_t src_sectors, uint64_t dst_sectors)
{
    report_source_excess(src_sectors - dst_sectors);
    fprintf(log, "Source (%llu) has %llu more sectors than destination (%llu)\n", (ull)src_sectors,
            (ull)(src_sectors - dst_sectors), (ull)dst_sectors);
}

void found_unpaired_source(uint64_t sectors)
{
    report_source_excess(sectors);
}

void found_read_error(FILE *log, report_side side, uint64_t lba, int status, bool on_screen,
                      const char *format, ...)
{
    report_read_error(side, lba, status);
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    if (on_screen) {
        va_list again;
        va_copy(again, args);
        vprintf(format, again);
        va_end(again);
    }
    vfprintf(log, format, args);
    va_end(args);
}

void found_not_rescued(FILE *log, uint64_t sectors)
{
    fprintf(log, "Sectors not rescued by the copy: %llu (not compared)\n", (ull)sectors);
    report_note_not_rescued(sectors);
}

void found_stop(const char *why)
{
    report_stop(why);
}

void found_other_fill(unsigned char fill_byte)
{
    report_other_fill(fill_byte);
}

namespace {
// The drives whose blocks the log has shown, in order: the source, then the destination.
std::vector<const disk_control_block *> g_noted;
}  // namespace

void note_hidden_area_drive(FILE *log, const disk_control_block *dcb)
{
    g_noted.push_back(dcb);
    if (g_noted.size() != 2)
        return;
    for (const std::string &line : hidden_area_warnings(g_noted[0], g_noted[1])) {
        fprintf(log, "%s\n", line.c_str());
        printf("%s\n", line.c_str());
    }
}
