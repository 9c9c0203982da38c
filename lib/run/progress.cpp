// Progress feedback: a line on standard output at every twentieth part of a
// span and at its last sector, with the share done and an estimate of the
// time left. Nothing of it goes to the run log.
#include <cstdio>
#include <ctime>

#include "run/run.h"

namespace {
// The announcement comes once per program run, whatever span the first call covers.
int first = 1;
}

uint64_t feedback_interval(uint64_t span_start, uint64_t span_end)
{
    uint64_t interval = (span_end - span_start) / (100 / FEEDBACK_STEP);
    return interval == 0 ? 1 : interval;
}

uint32_t feedback_remaining(float done, float total, int64_t elapsed)
{
    long double estimate = (long double)elapsed * ((long double)total - (long double)done) /
                           (long double)done;
    // A caller that reports a sector before its span (done 0) or a clock that
    // jumped would give a value no 64-bit integer holds; converting that is
    // undefined, so such an estimate shows as 0.
    if (!(estimate > -9.2e18L && estimate < 9.2e18L))
        return 0;
    return (uint32_t)(int64_t)estimate;
}

bool feedback_due(uint64_t span_start, uint64_t at, uint64_t span_end)
{
    uint64_t n = at + 1;  // the sector being processed, counted from 1
    return (n - span_start) % feedback_interval(span_start, span_end) == 0 || n == span_end;
}

uint64_t feedback_quiet(uint64_t span_start, uint64_t at, uint64_t span_end)
{
    const uint64_t n = at + 1;
    if (n < span_start || n >= span_end)
        return 0;
    // The next count past n that is a whole number of intervals from the
    // span's start, or the span's last sector, whichever comes first.
    const uint64_t interval = feedback_interval(span_start, span_end);
    const uint64_t next = ((n - span_start) / interval + 1) * interval + span_start;
    const uint64_t due = next < span_end ? next : span_end;
    return due - n - 1;
}

void feedback_line(FILE *out, time_t start_time, time_t now, uint64_t span_start, uint64_t at,
                   uint64_t span_end)
{
    uint64_t n = at + 1;
    if (span_start != 0)
        fprintf(out, "at %llu (%llu) of %llu (%llu) from %llu", (unsigned long long)n,
                (unsigned long long)(n - span_start), (unsigned long long)span_end,
                (unsigned long long)(span_end - span_start), (unsigned long long)span_start);
    else
        fprintf(out, "at %llu of %llu", (unsigned long long)n, (unsigned long long)span_end);

    float done = (float)(n - span_start);
    float total = (float)(span_end - span_start);
    float percent = (float)((long double)done * 100 / (long double)total);
    uint32_t remaining = feedback_remaining(done, total, (int64_t)(now - start_time));
    // ctime's text ends the line with its own line end.
    fprintf(out, " %5.1f%%    %lu:%02lu:%02lu remains on %s", (double)percent,
            (unsigned long)(remaining / 3600), (unsigned long)((remaining / 60) % 60),
            (unsigned long)(remaining % 60), ctime(&now));
}

void feedback(time_t start_time, uint64_t span_start, uint64_t at, uint64_t span_end)
{
    // Every compare loop comes here before each sector (or run of equal
    // sectors): those before at are done, which is what a stop here reports.
    live_progress(span_start, at, span_end);  // the terminal's status line, if there is one
    run_checkpoint();
    if (first) {
        first = 0;
        set_run_start(start_time);  // every call of a run gives the same start
        printf("Feedback every %llu sectors (%d%%) of %llu\n",
               (unsigned long long)feedback_interval(span_start, span_end), FEEDBACK_STEP,
               (unsigned long long)(span_end - span_start));
        fflush(nullptr);
    }
    // Most calls end here: no clock and no floating point on the way.
    if (!feedback_due(span_start, at, span_end))
        return;
    feedback_line(stdout, start_time, time(nullptr), span_start, at, span_end);
    fflush(nullptr);  // the run log too, which feedback does not know
    screen_checkpoint();  // a reader gone away stops the screen text, not the run
}
