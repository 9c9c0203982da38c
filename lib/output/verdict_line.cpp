// The verdict in words, on standard output and in the run log after the
// result lines of the compare programs: the report's verdict (run_verdict,
// whose rules it follows) with the counts an examiner looks for first.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "output/record.h"
#include "base/ull.h"

namespace {

bool g_shown = false;               // the program asked for the line
std::atomic<bool> g_said{false};    // once per run

std::string plural(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "12 source read errors", "1 source and 3 destination read errors", or "".
std::string read_errors_text(const run_record &run)
{
    const uint64_t src = run.error_count[REPORT_SOURCE], dst = run.error_count[REPORT_DESTINATION];
    if (src != 0 && dst != 0)
        return std::to_string(src) + " source and " + std::to_string(dst) +
               " destination read errors";
    if (src != 0)
        return plural(src, "source read error", "source read errors");
    if (dst != 0)
        return plural(dst, "destination read error", "destination read errors");
    return "";
}

void add_part(std::string *text, const std::string &part)
{
    if (part.empty())
        return;
    if (!text->empty())
        *text += "; ";
    *text += part;
}

}  // namespace

std::string verdict_line_text(const run_record &run, const char *stopping_why)
{
    std::string reason;
    const char *verdict = run_verdict(run, &reason);
    // A run on its way out early is incomplete whatever the record says yet.
    if (stopping_why != nullptr && !run.stopped)
        verdict = "incomplete";
    std::string why;
    if (run.check.present && run_complete(run) && stopping_why == nullptr) {
        // A drive checked against a list: the check's own reason, which
        // counts windows, not compared sectors.
        if (strcmp(verdict, "identical") != 0)
            why = reason;
    } else if (strcmp(verdict, "incomplete") == 0) {
        uint64_t compared = 0;
        for (const compare_record &c : run.compares)
            compared += compared_sectors(c);
        if (stopping_why != nullptr && !run.stopped)
            why = stopping_why;
        else if (!run_complete(run))
            why = run.why.empty() ? "the run ended early" : run.why;
        add_part(&why, read_errors_text(run));
        if (why.empty() && run.step > 1)
            why = "only one sector in " + std::to_string(run.step) + " compared";
        if (why.empty() && compared == 0)
            why = "no sector compared";
    } else if (strcmp(verdict, "differs") == 0) {
        uint64_t differ = 0, ranges = 0;
        for (const compare_record &c : run.compares) {
            differ += c.tally.differ;
            ranges += c.diffs.count;
        }
        if (differ != 0)
            why = plural(differ, "sector", "sectors") + " in " + plural(ranges, "range", "ranges");
        if (run.source_excess != 0)
            add_part(&why, "the source has " + std::to_string(run.source_excess) + " sectors more");
        add_part(&why, read_errors_text(run));
    }
    std::string line = std::string("Verdict: ") + verdict;
    if (!why.empty())
        line += " (" + why + ")";
    return line;
}

void report_keep_ranges()
{
    the_run().keep_ranges = true;
}

void report_show_verdict()
{
    g_shown = true;
    // The line needs the run's record, with or without a report to write.
    the_run().wanted = true;
}

void say_verdict(const char *stopping_why)
{
    if (!g_shown || g_said.exchange(true))
        return;
    const run_record &run = the_run();
    FILE *log = report_log();
    if (!run.have_header || log == nullptr)
        return;  // no run began: a usage text or a refused name
    const std::string line = verdict_line_text(run, stopping_why);
    if (log != stdout) {
        // The log keeps only what it can still take; its loss is said elsewhere.
        fprintf(log, "%s\n", line.c_str());
    }
    printf("%s\n", line.c_str());
}
