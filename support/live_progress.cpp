// The live status line of a compare on a terminal: when standard error is a
// terminal, one line there, rewritten in place at most 4 times a second, with
// the share done, the rate, the time taken and left, and the differences and
// read errors so far. It is screen text only: never in the log, never on a
// standard error that is a file or a pipe. Standard output and error are
// written through streams that take the line away before any text of theirs,
// so no output line ever lands behind it.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "report_record.h"

namespace {

enum class live { unknown, off, on };
live g_state = live::unknown;
std::atomic<bool> g_shown{false};  // a status line stands on the terminal
uint32_t g_tick = 0;

double g_begin = 0;            // monotonic seconds at the first sector
double g_last_draw = 0;
uint64_t g_last_at = 0;        // the position at the last call, to tell a new span
uint64_t g_done_before = 0;    // sectors of earlier spans, for the rates
// The sectors done at the last drawings: the rate is taken over the last 2
// seconds, long enough to hold several of the reader's buffers even on a
// slow drive, short enough to follow a drive that slows down.
constexpr int SAMPLES = 9;
struct sample {
    double t;
    uint64_t done;
} g_samples[SAMPLES];
int g_sample_count = 0;
uint64_t g_span_start = 0, g_span_end = 0;

constexpr double DRAW_INTERVAL = 0.25;  // at most 4 times a second
constexpr uint32_t CLOCK_EVERY = 256;   // sectors between looks at the clock

double now_s()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void put(int fd, const char *text, size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, text, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        text += k;
        n -= (size_t)k;
    }
}

void take_line_away()
{
    if (g_shown.exchange(false))
        put(2, "\r\033[K", 4);
}

// Standard output and error as streams whose every write first takes the
// status line away.
ssize_t screen_write(void *cookie, const char *buf, size_t size)
{
    const int fd = (int)(intptr_t)cookie;
    take_line_away();
    size_t done = 0;
    while (done < size) {
        ssize_t k = write(fd, buf + done, size - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return done > 0 ? (ssize_t)done : -1;
        done += (size_t)k;
    }
    return (ssize_t)size;
}

FILE *screen_stream(int fd, int mode)
{
    cookie_io_functions_t io = {nullptr, screen_write, nullptr, nullptr};
    FILE *f = fopencookie((void *)(intptr_t)fd, "w", io);
    if (f != nullptr)
        setvbuf(f, nullptr, mode, BUFSIZ);
    return f;
}

void start()
{
    g_state = isatty(2) ? live::on : live::off;
    if (g_state == live::off)
        return;
    // A log that fell back to standard output is written through the
    // standard output stream itself: that one stays as it is.
    if (run_log_stream() != stdout) {
        fflush(stdout);
        if (FILE *out = screen_stream(1, isatty(1) ? _IOLBF : _IOFBF))
            stdout = out;
    }
    fflush(stderr);
    if (FILE *err = screen_stream(2, _IONBF))
        stderr = err;
    atexit(take_line_away);
}

std::string clock_text(double seconds)
{
    if (!(seconds >= 0) || seconds > 1e8)
        return "-:--:--";
    const unsigned long s = (unsigned long)seconds;
    char text[32];
    snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

std::string rate_text(double bytes_per_s)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f MB/s", bytes_per_s / 1e6);
    return text;
}

}  // namespace

std::string live_status_text(const run_record &run, uint64_t done, uint64_t total,
                             double rate, double elapsed, double left)
{
    uint64_t differ = 0;
    for (const compare_record &c : run.compares)
        differ += c.tally.differ;
    char head[96];
    snprintf(head, sizeof head, "%5.1f%% %llu of %llu sectors",
             total == 0 ? 100.0 : (double)done * 100 / (double)total, (unsigned long long)done,
             (unsigned long long)total);
    std::string text = head;
    // A scan of the destination's excess reads that drive alone.
    if (run.last_begun == run_record::BEGUN_SCAN)
        text += "  src " + rate_text(0) + ", dst " + rate_text(rate);
    else
        text += "  " + rate_text(rate);
    text += "  " + clock_text(elapsed) + " elapsed  " + clock_text(left) + " left  " +
            std::to_string(differ) + " differ  " + std::to_string(run.errors.size()) +
            (run.errors.size() == 1 ? " read error" : " read errors");
    return text;
}

void live_progress(uint64_t span_start, uint64_t at, uint64_t span_end)
{
    if (g_state == live::off)
        return;
    if (g_state == live::unknown) {
        start();
        if (g_state == live::off)
            return;
        g_begin = g_last_draw = now_s();
        g_last_at = at;
        g_samples[0] = {g_begin, 0};
        g_sample_count = 1;
    }
    if (span_start != g_span_start || span_end != g_span_end) {
        // A new span (a region pair, the excess scan): the rate goes on from its start.
        if (g_span_end != 0 && g_last_at >= g_span_start)
            g_done_before += g_last_at - g_span_start;
        g_span_start = span_start;
        g_span_end = span_end;
    }
    g_last_at = at;
    if (++g_tick % CLOCK_EVERY != 0)
        return;
    const double t = now_s();
    if (t - g_last_draw < DRAW_INTERVAL)
        return;
    g_last_draw = t;
    const uint64_t done = at - span_start, total = span_end - span_start;
    const uint64_t done_all = g_done_before + done;
    if (g_sample_count == SAMPLES) {
        for (int i = 1; i < SAMPLES; i++)
            g_samples[i - 1] = g_samples[i];
        g_sample_count--;
    }
    g_samples[g_sample_count++] = {t, done_all};
    const sample &oldest = g_samples[0];
    const double rate = t > oldest.t && done_all >= oldest.done
                            ? (double)(done_all - oldest.done) * SECTOR_SIZE / (t - oldest.t)
                            : 0;
    const double elapsed = t - g_begin;
    // Time left from the average rate of the run so far, which moves less
    // than the rate of the last seconds.
    const double average = (double)done_all / (elapsed > 0 ? elapsed : 1);
    const double left = average > 0 ? (double)(total - done) / average : -1;
    std::string text = live_status_text(the_run(), done, total, rate, elapsed, left);
    struct winsize ws;
    size_t width = ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
    if (text.size() > width)
        text.resize(width);  // one row: a wrapped line could not be taken away
    text = "\r" + text + "\033[K";
    put(2, text.data(), text.size());
    g_shown = true;
}

void live_progress_end()
{
    take_line_away();
}
