// The census line of each drive in the run log, and the note on a source
// that is almost all zeros.
#include "run/run.h"
#include "read/census.h"
#include "base/ull.h"

#include <cstdio>
#include <string>

namespace {

double percent(uint64_t part, uint64_t whole)
{
    return whole == 0 ? 0.0 : 100.0 * (double)part / (double)whole;
}

std::string run_text(const census_run &r)
{
    if (r.count == 0)
        return "";
    char text[80];
    snprintf(text, sizeof text, " (largest run LBA %llu-%llu)", (ull)r.first, (ull)(r.first + r.count - 1));
    return text;
}

}  // namespace

void log_census(FILE *log, const char *label, const disk_control_block *dcb, bool is_source)
{
    const drive_census *c = census_of(dcb);
    if (c == nullptr)
        return;
    const census_counts n = census_counts_of(c);
    if (n.sectors == 0)
        return;
    fprintf(log, "%s: %.1f %% zero sectors%s, %.1f %% one-byte fill%s, %.1f %% other", label,
            percent(n.zero, n.sectors), run_text(n.largest_zero).c_str(), percent(n.fill, n.sectors),
            run_text(n.largest_fill).c_str(), percent(n.other, n.sectors));
    if (n.unreadable != 0)
        fprintf(log, ", %.1f %% unreadable", percent(n.unreadable, n.sectors));
    fprintf(log, "\n");
    if (is_source && n.zero * 100 > n.sectors * 99)
        fprintf(log, "Note: the source is almost entirely zeros\n");
    report_note_census(is_source ? REPORT_SOURCE : REPORT_DESTINATION, n);
}
