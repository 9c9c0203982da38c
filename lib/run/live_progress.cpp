// The live progress of a compare. On a terminal: when standard error is a
// terminal, one line there, rewritten in place at most 4 times a second, with
// the share done, the rate, the time taken and left, and the differences and
// read errors so far. It is screen text only: never in the log, never on a
// standard error that is a file or a pipe. Standard output and error are
// written through streams that take the line away before any text of theirs,
// so no output line ever lands behind it. With -progress FILE the same
// figures go to the file as JSON Lines (progress.schema.json), one a second
// and one at the end, each line appended by one write.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/record.h"
#include "run/run.h"

namespace {

enum class live { unknown, off, on };
live g_state = live::unknown;
bool g_terminal = false;       // standard error is a terminal: the status line is drawn

std::string g_progress_path;   // -progress
int g_progress_fd = -1;
bool g_progress_lost = false;  // could not be opened or written: no more lines
double g_last_line = 0;        // when the last line went to the file
bool g_ended = false;
std::atomic<bool> g_shown{false};  // a status line stands on the terminal
uint64_t g_tick = 0;  // sectors passed since the last look at the clock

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
constexpr double LINE_INTERVAL = 1.0;   // a line of the progress file a second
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
    g_terminal = isatty(2);
    g_state = g_terminal || !g_progress_path.empty() ? live::on : live::off;
    if (!g_terminal)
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

// Says once, on standard error and in the log, that the progress file is
// lost; the run goes on: the file is never evidence.
void lose_progress(const char *reason)
{
    if (g_progress_lost)
        return;
    g_progress_lost = true;
    if (g_progress_fd >= 0)
        close(g_progress_fd);
    g_progress_fd = -1;
    fflush(stdout);
    fprintf(stderr, "Progress file %s could not be written: %s\n", g_progress_path.c_str(), reason);
    if (FILE *log = run_log_stream()) {
        fprintf(log, "Progress file ");
        log_text(log, g_progress_path.c_str());
        fprintf(log, " could not be written: %s\n", reason);
    }
}

// Appended to, never replaced, so that a reader can follow it; created when
// missing. A link at the name, and anything but a regular file, was refused
// before the run (log_reserve); O_NOFOLLOW and the check of what was opened
// catch one put there since.
bool open_progress()
{
    if (g_progress_fd >= 0 || g_progress_lost)
        return g_progress_fd >= 0;
    int fd = open(g_progress_path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        lose_progress(errno == ELOOP ? "it is a symbolic link" : strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        lose_progress("it is not a regular file");
        return false;
    }
    g_progress_fd = fd;
    return true;
}

void progress_line(const char *phase, uint64_t lba, uint64_t total, double src_rate,
                   double dst_rate, double elapsed, double eta)
{
    // Only a run whose log was opened had the name checked (log_reserve):
    // one refused before, a drive of the run among them, never gets a line.
    const run_record &run = the_run();
    if (g_progress_path.empty() || !run.have_header || !open_progress())
        return;
    uint64_t differ = 0;
    for (const compare_record &c : run.compares)
        differ += c.tally.differ;
    char eta_text[32] = "null";
    if (eta >= 0 && eta < 1e12)
        snprintf(eta_text, sizeof eta_text, "%.1f", eta);
    char line[512];
    const int n = snprintf(line, sizeof line,
                           "{\"lba\": %llu, \"total\": %llu, \"bytes_per_s\": {\"source\": %.0f, "
                           "\"destination\": %.0f}, \"elapsed_s\": %.1f, \"eta_s\": %s, "
                           "\"differ\": %llu, \"read_errors\": %llu, \"phase\": \"%s\"}\n",
                           (unsigned long long)lba, (unsigned long long)total, src_rate, dst_rate,
                           elapsed < 0 ? 0.0 : elapsed, eta_text, (unsigned long long)differ,
                           (unsigned long long)(run.error_count[0] + run.error_count[1]), phase);
    // One write per line: a reader never meets half a line that is not the last.
    ssize_t k;
    do
        k = write(g_progress_fd, line, (size_t)n);
    while (k < 0 && errno == EINTR);
    if (k != n)
        lose_progress(k < 0 ? strerror(errno) : "No space left on device");
}

}  // namespace

void set_progress_path(const char *path)
{
    static bool hooked = false;
    g_progress_path = path;
    // A run that ends through exit() elsewhere still gets its last line.
    if (!hooked) {
        hooked = true;
        atexit([] { live_progress_end(false); });
    }
}

const char *progress_path()
{
    return g_progress_path.c_str();
}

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
    const uint64_t errors = run.error_count[0] + run.error_count[1];
    text += "  " + clock_text(elapsed) + " elapsed  " + clock_text(left) + " left  " +
            std::to_string(differ) + " differ  " + std::to_string(errors) +
            (errors == 1 ? " read error" : " read errors");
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
        g_begin = g_last_draw = g_last_line = now_s();  // the first line after a second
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
    // Counted in sectors, not calls: a compare hands on a run of equal
    // sectors with one call.
    g_tick += at > g_last_at ? at - g_last_at : 1;
    g_last_at = at;
    if (g_tick < CLOCK_EVERY)
        return;
    g_tick = 0;
    const double t = now_s();
    const bool draw = g_terminal && t - g_last_draw >= DRAW_INTERVAL;
    const bool line = !g_progress_path.empty() && t - g_last_line >= LINE_INTERVAL;
    if (!draw && !line)
        return;
    if (t - g_last_draw >= DRAW_INTERVAL) {
        g_last_draw = t;
        if (g_sample_count == SAMPLES) {
            for (int i = 1; i < SAMPLES; i++)
                g_samples[i - 1] = g_samples[i];
            g_sample_count--;
        }
        g_samples[g_sample_count++] = {t, g_done_before + (at - span_start)};
    }
    const uint64_t done = at - span_start, total = span_end - span_start;
    const uint64_t done_all = g_done_before + done;
    const sample &oldest = g_samples[0];
    const double rate = t > oldest.t && done_all >= oldest.done
                            ? (double)(done_all - oldest.done) * SECTOR_SIZE / (t - oldest.t)
                            : 0;
    const double elapsed = t - g_begin;
    // Time left from the average rate of the run so far, which moves less
    // than the rate of the last seconds.
    const double average = (double)done_all / (elapsed > 0 ? elapsed : 1);
    const double left = average > 0 ? (double)(total - done) / average : -1;
    const bool scan = the_run().last_begun == run_record::BEGUN_SCAN;
    if (line) {
        g_last_line = t;
        progress_line(scan ? "scan" : "compare", at, span_end, scan ? 0 : rate, rate, elapsed, left);
    }
    if (!draw)
        return;
    std::string text = live_status_text(the_run(), done, total, rate, elapsed, left);
    struct winsize ws;
    size_t width = ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
    if (text.size() > width)
        text.resize(width);  // one row: a wrapped line could not be taken away
    text = "\r" + text + "\033[K";
    put(2, text.data(), text.size());
    g_shown = true;
}

void live_progress_end(bool complete)
{
    take_line_away();
    if (g_ended)
        return;
    g_ended = true;
    // The last line, also for a run that ended before its first sector.
    const double elapsed = g_state == live::on ? now_s() - g_begin : 0;
    const uint64_t lba = complete ? g_span_end : g_last_at;
    progress_line(complete ? "done" : "stopped", lba, g_span_end, 0, 0, elapsed, complete ? 0 : -1);
}
