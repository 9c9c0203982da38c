// What the run log and the hash log (-hash_log) say of a run's hash windows,
// and the report's windows of a compared pair.
#include "run/run.h"
#include "read/hash_window.h"
#include "base/ull.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
std::string g_hash_log;  // -hash_log, "" when none
}  // namespace

void set_hash_log_path(const char *path)
{
    g_hash_log = path != nullptr ? path : "";
}

const char *hash_log_path()
{
    return g_hash_log.c_str();
}

namespace {

struct hash_log_text {
    const span_hash *src, *dst;
    const window_compare *cmp;
};

void write_hash_log(FILE *out, const void *context)
{
    const hash_log_text &t = *static_cast<const hash_log_text *>(context);
    fprintf(out, "# drivekit hash log: windows of %llu bytes\n",
            (ull)(span_window_sectors(t.src) * SECTOR_SIZE));
    const span_hash *spans[2] = {t.src, t.dst};
    // A lone drive's windows (drivehash) are the drive's.
    const char *labels[2] = {t.dst != nullptr ? "source" : "drive", "destination"};
    for (int side = 0; side < 2; side++) {
        const span_hash *h = spans[side];
        if (h == nullptr)
            continue;
        for (int i = 0; i < h->choice.count; i++) {
            const char *alg = hash_alg_name(h->choice.algs[i]);
            for (const window_digest &w : span_windows_of(h, i))
                fprintf(out, "%s\n", hash_log_line(labels[side], alg, w).c_str());
        }
    }
    if (t.dst != nullptr) {
        if (t.cmp->differing.empty())
            fprintf(out, "Windows that differ: none\n");
        else
            fprintf(out, "Windows that differ: %s\n", window_range_text(t.cmp->differing).c_str());
    }
}

}  // namespace

namespace {

void put_hash_log(FILE *log, const hash_log_text &text)
{
    if (hash_log_path()[0] == '\0')
        return;
    bool open_failed = false;
    int err = replace_file_by(hash_log_path(), write_hash_log, &text, &open_failed);
    char shown[PATH_FIELD];
    clean_text(shown, sizeof shown, hash_log_path());
    if (err != 0) {
        printf("Hash log %s could not be written: %s\n", shown, strerror(err));
        fprintf(log, "Hash log %s could not be written: %s\n", shown, strerror(err));
    } else {
        fprintf(log, "Hash log written to %s\n", shown);
    }
}

}  // namespace

void log_drive_windows(FILE *log, const span_hash *h)
{
    if (h->windows == nullptr)
        return;
    const std::vector<window_digest> &w0 = span_windows_of(h, 0);
    uint64_t unreadable = 0;
    for (const window_digest &w : w0)
        unreadable += w.unreadable != 0;
    fprintf(log, "Hash windows of %llu bytes: %llu\n", (ull)(span_window_sectors(h) * SECTOR_SIZE),
            (ull)w0.size());
    if (unreadable != 0)
        fprintf(log, "Windows with unreadable sectors (hashed as zeros): %llu\n", (ull)unreadable);
    const window_compare none;
    put_hash_log(log, {h, nullptr, &none});
}

void log_span_windows(FILE *log, const span_hash *src, const span_hash *dst)
{
    if (src->windows == nullptr || dst->windows == nullptr)
        return;
    const uint64_t bytes = span_window_sectors(src) * SECTOR_SIZE;
    const std::vector<window_digest> &s0 = span_windows_of(src, 0), &d0 = span_windows_of(dst, 0);
    fprintf(log, "Hash windows of %llu bytes: %llu source, %llu destination\n", (ull)bytes,
            (ull)s0.size(), (ull)d0.size());
    const window_compare cmp = compare_windows(src, dst);
    for (int i = 0; i < src->choice.count; i++)
        fprintf(log, "Source and destination %s windows: %llu match, %llu differ\n",
                hash_alg_name(src->choice.algs[i]), (ull)(cmp.compared - cmp.differ_per_alg[(size_t)i]),
                (ull)cmp.differ_per_alg[(size_t)i]);
    if (!cmp.differing.empty())
        fprintf(log, "Windows that differ: %s\n", window_range_text(cmp.differing).c_str());
    if (cmp.only_source != 0)
        fprintf(log, "Windows on the source only: %llu\n", (ull)cmp.only_source);
    if (cmp.only_destination != 0)
        fprintf(log, "Windows on the destination only: %llu\n", (ull)cmp.only_destination);
    uint64_t src_unreadable = 0, dst_unreadable = 0;
    for (const window_digest &w : s0)
        src_unreadable += w.unreadable != 0;
    for (const window_digest &w : d0)
        dst_unreadable += w.unreadable != 0;
    if (src_unreadable + dst_unreadable != 0)
        fprintf(log, "Windows with unreadable sectors (hashed as zeros): %llu source, %llu destination\n",
                (ull)src_unreadable, (ull)dst_unreadable);
    report_note_windows(src, dst, cmp.differing);
    put_hash_log(log, {src, dst, &cmp});
}
