// What protects a run before and while it works: the standard descriptors,
// the stop signals, long paths and control characters in logged text.
#include "run/run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop_signal = 0;  // the first stop signal received, 0 before
int g_null_fd = -1;                        // /dev/null, for the signal handler

void on_stop_signal(int sig)
{
    if (g_stop_signal == 0)
        g_stop_signal = sig;
    // A program about to block in a read of standard input would wait there
    // for the operator: from now on that read meets the end of input at once.
    if (g_null_fd >= 0)
        dup2(g_null_fd, 0);
}

}  // namespace

void open_standard_descriptors()
{
    // A reader of the screen text that went away (| head) or a file-size
    // limit must not end the run: each is a failed write of its own stream,
    // the log and report go on, and a log that lost a write says so.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself, since those below it are open.
        int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            // Nothing else may take the place of a standard descriptor: a drive
            // or run log opened there would receive the program's screen text.
            _exit(1);
        }
    }
}

void catch_stop_signals()
{
    if (g_null_fd < 0)
        g_null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a read waiting at a prompt returns
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : signals)
        sigaction(sig, &sa, nullptr);
}

bool standard_output_gone()
{
    static bool gone = false;
    if (gone)
        return false;
    // A pipe or socket without a reader polls as an error, whether or not a
    // write has failed on it yet; a file or terminal never does.
    struct pollfd out = {1, POLLOUT, 0};
    if (poll(&out, 1, 0) != 1 || (out.revents & (POLLERR | POLLHUP)) == 0)
        return false;
    gone = true;
    // What is still buffered, and all later screen text, goes nowhere at
    // the cost of a write to /dev/null.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        close(null_fd);
    }
    clearerr(stdout);
    return true;
}

int stop_signal()
{
    return g_stop_signal;
}

const char *stop_signal_name(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "unknown";
    }
}

void input_checkpoint(FILE *in)
{
    if (ferror(in) && stop_signal() == 0) {
        struct timespec none = {0, 0};
        nanosleep(&none, nullptr);
    }
    run_checkpoint();
}


int write_record_file(const char *name, const char *text, size_t size)
{
    // Refused before anything is opened. A folder keeps the message of a
    // record that cannot be opened, as it always had.
    struct stat st;
    if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        printf("Record %s is %s: the record is %s\n", name, file_kind(st.st_mode),
               S_ISLNK(st.st_mode) ? "never written through a link"
                                   : "only written as a regular file");
        return 1;
    }
    bool open_failed = false;
    int err = replace_file(name, text, size, &open_failed);
    if (err == 0)
        return 0;
    if (open_failed) {
        printf("Unable to open \"%s\" error code %i (%s)\n", name, err, strerror(err));
        return 1;
    }
    printf("Unable to write \"%s\" error code %i (%s)\n", name, err, strerror(err));
    fflush(stdout);
    fprintf(stderr, "Record %s could not be written: %s\n", name, strerror(err));
    return RUN_LOG_FAILED;
}
