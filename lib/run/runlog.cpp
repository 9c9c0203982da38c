// The run log: the header, drive block and trailer of every program's entry.
#include "run/run.h"
#include "drive/hidden_area.h"
#include "base/ull.h"
#include "read/hash_window.h"
#include "output/mapfile.h"
#include "output/dfxml.h"
#include "run/checkpoint.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <climits>
#include <new>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char *SCCS_Z =
    "@(#) drivekit Linux Version 1.5 Created 03/21/05 at 09:09:12 \n"
    "support lib compiled " __DATE__ " at " __TIME__ "\n"
    "@(#) drivekit Linux Version 1.1 Created 02/10/05 at 10:53:24";

namespace {

// The run log of this run, from log_reserve or log_open to the end of the program.
struct run_log_state {
    FILE *log = nullptr;        // the stream log_open returned; stdout when it fell back
    int fd = -1;                // the open, locked log file; -1 before and on stdout
    bool regular = false;       // fd is a regular file (locked, truncated, synced)
    char path[PATH_FIELD] = ""; // the name as given, to know it again in log_open
    char name[PATH_FIELD] = ""; // the same, as messages show it
    int write_errno = 0;        // the first failed write's errno, 0 while none failed
    bool checked = false;       // log is written through log_cookie_write, which keeps write_errno
    bool reported = false;      // the failure message has been printed
    time_t start = 0;           // the run's start, for an interrupted run's trailer
    bool start_set = false;
    bool created = false;       // log_reserve created the file, which log_open has not written
    int open_errno = 0;         // why log_reserve could not open the log, 0 when it did
    bool fell_back = false;     // the log could not be opened: its entry went to standard output
};
run_log_state g_run;

// Every byte meant for the log goes through here, so no failed write goes unseen.
ssize_t log_cookie_write(void *cookie, const char *buf, size_t size)
{
    const int fd = (int)(intptr_t)cookie;
    size_t done = 0;
    while (done < size) {  // each pass moves at least one byte or ends
        ssize_t n = write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (g_run.write_errno == 0)
                g_run.write_errno = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += (size_t)n;
    }
    return (ssize_t)size;
}

int log_cookie_close(void *)
{
    return 0;  // the descriptor, and with it the lock, lasts until the program ends
}

// Whether the log has lost a write; sets the reason when it has.
bool log_lost(const char **reason)
{
    if (g_run.log == nullptr)
        return false;
    if (g_run.write_errno != 0) {
        *reason = strerror(g_run.write_errno);
        return true;
    }
    // A checked stream has said so above; only a plain standard output, when no
    // checked one could be made, is asked (its lock costs every sector a call).
    if (!g_run.checked && ferror(g_run.log)) {
        // Standard output as the log: the reason went with the write that
        // failed; a second try of what is still buffered gives it again.
        int err = EIO;
        if (g_run.log == stdout) {
            clearerr(stdout);
            errno = 0;
            if (fflush(stdout) != 0 && errno != 0)
                err = errno;
        }
        g_run.write_errno = err;
        *reason = strerror(err);
        return true;
    }
    return false;
}

// Says once per run, on standard error, that the run log lost a write and why;
// later calls say nothing.
void say_lost_log(const char *reason)
{
    if (g_run.reported)
        return;
    g_run.reported = true;
    fflush(stdout);
    fprintf(stderr, "Run log %s could not be written: %s\n",
            g_run.fd >= 0 ? g_run.name : "(standard output)", reason);
    fflush(stderr);
}

// Pushes the log's buffered text out; false when it could not all be written.
bool flush_log(bool sync)
{
    if (g_run.log == nullptr)
        return true;
    if (fflush(g_run.log) != 0 && g_run.fd < 0 && g_run.write_errno == 0)
        g_run.write_errno = errno;  // standard output as the log
    if (sync && g_run.regular && fsync(g_run.fd) != 0 && g_run.write_errno == 0)
        g_run.write_errno = errno;
    const char *reason;
    return !log_lost(&reason);
}

// Whatever way the program ends, a log that lost a write is reported, and
// the run does not end with a status that claims otherwise.
void check_log_at_exit()
{
    const char *reason;
    flush_log(true);
    if (log_lost(&reason)) {
        say_lost_log(reason);
        fflush(nullptr);
        _exit(stop_signal() != 0 ? 128 + stop_signal() : RUN_LOG_FAILED);
    }
    // An entry on the screen is no run log: the run lost its log as surely as
    // one whose writes failed, though every line of it was printed.
    if (g_run.fell_back) {
        fflush(stdout);
        fprintf(stderr, "Run log %s could not be opened: %s; its entry went to standard output\n",
                g_run.name, strerror(g_run.open_errno != 0 ? g_run.open_errno : EIO));
        fflush(nullptr);
        _exit(stop_signal() != 0 ? 128 + stop_signal() : report_trouble_status(RUN_LOG_FAILED));
    }
}

// A run that ended before log_open (a failed corrupt run) leaves no log behind
// that it created only to hold the lock.
void remove_unused_log()
{
    if (g_run.created && g_run.log == nullptr && g_run.fd >= 0)
        unlink(g_run.path);
}

// How a run ends, in one place. Every run that reaches exit (its main
// returned, or a program part called exit) ends here, in this order:
//  1. the reader threads are stopped and joined: nothing reads a drive on;
//  2. the report and map are written if log_close has not written them (they
//     then say the run is not complete);
//  3. the run log is flushed and committed; a log that lost a write, or that
//     fell back to standard output, ends the program with its status;
//  4. a log file that the run created only to hold its lock, and never
//     opened, is removed.
// A run that is stopped (a signal, a lost log) or cannot go on (fail_run,
// no memory) ends at once through end_run_early in the same order: readers,
// the log's last line, the report marked incomplete, the trailer.
void end_of_run()
{
    stop_sector_readers();
    report_write_at_end();
    check_log_at_exit();
    remove_unused_log();
}

// Registers end_of_run once, when the run first takes its log.
void hold_run_frame()
{
    static const bool held = atexit(end_of_run) == 0;
    (void)held;
}

void write_times(FILE *out, time_t start_time, time_t now, bool calendar)
{
    uint32_t elapsed = (uint32_t)(now - start_time);
    unsigned long hours = elapsed / 3600, minutes = (elapsed / 60) % 60, seconds = elapsed % 60;
    if (calendar) {
        fprintf(out, "run start %s", ctime(&start_time));
        fprintf(out, "run finish %s", ctime(&now));
    }
    fprintf(out, "elapsed time %lu:%lu:%lu\n", hours, minutes, seconds);
}

bool same_file(const struct stat *a, const struct stat *b)
{
    if (a->st_dev == b->st_dev && a->st_ino == b->st_ino)
        return true;
    // Two device nodes of one device are the same drive.
    bool devices = (S_ISBLK(a->st_mode) && S_ISBLK(b->st_mode)) ||
                   (S_ISCHR(a->st_mode) && S_ISCHR(b->st_mode));
    return devices && a->st_rdev == b->st_rdev;
}

// One file behind a drive of the run: the drive's path and the file, by its
// name, or for a loop device's backing file by its device and inode as well.
struct drive_file {
    const char *drive;
    std::string file;      // "" when only the inode is known
    const char *role;      // "the drive", "part of the drive", "the backing file of the drive"
    bool by_inode = false;  // dev and ino are valid
    dev_t dev = 0;
    ino_t ino = 0;
};

std::vector<drive_file> files_of(const char *const drives[], int drive_count)
{
    std::vector<drive_file> files;
    for (int i = 0; i < drive_count; i++) {
        if (drives[i] == nullptr)
            continue;
        for (std::string &file : drive_files(drives[i])) {
            const char *role = file == drives[i] ? "the drive" : "part of the drive";
            files.push_back({drives[i], std::move(file), role});
        }
        loop_backing backing;
        if (loop_backing_file(drives[i], &backing))
            files.push_back({drives[i], backing.path, "the backing file of the drive",
                             backing.has_inode, backing.dev, backing.ino});
    }
    return files;
}

// Whether st is the file f (also a link of it, or another node of its device).
bool is_drive_file(const struct stat *st, const drive_file &f)
{
    if (f.by_inode && S_ISREG(st->st_mode) && st->st_dev == f.dev && st->st_ino == f.ino)
        return true;
    struct stat d;
    return !f.file.empty() && stat(f.file.c_str(), &d) == 0 && same_file(st, &d);
}

// The file of a drive that st is, or null.
const drive_file *drive_named(const struct stat *st, const std::vector<drive_file> &files)
{
    for (const drive_file &f : files)
        if (is_drive_file(st, f))
            return &f;
    return nullptr;
}

// "the drive D", "part of the drive D" for another file of its image set,
// "the backing file of the drive D" for the file a loop device reads.
void say_drive(char *out, size_t size, const drive_file &f)
{
    char shown[PATH_FIELD];
    clean_text(shown, sizeof shown, f.drive);
    snprintf(out, size, "%s %s", f.role, shown);
}

void refuse_as_drive(const char *log_name, const drive_file &f)
{
    char drive[PATH_FIELD + 40];
    say_drive(drive, sizeof drive, f);
    printf("Run log %s is %s: the run log is never a drive of the run\n", log_name, drive);
}

void refuse_link(const char *what, const char *shown, const char *word)
{
    printf("%s %s is a symbolic link: the %s is never written through a link\n", what, shown, word);
}

// A name as it would be written: the file it names after links, or, for one
// not there yet, its folder's real path with its own last part.
std::string place_of(const char *path)
{
    char real[PATH_MAX];
    if (realpath(path, real) != nullptr)
        return real;
    const char *slash = strrchr(path, '/');
    std::string folder = slash == nullptr ? "." : std::string(path, (size_t)(slash - path) + 1);
    if (realpath(folder.c_str(), real) == nullptr)
        return path;
    return std::string(real) + "/" + (slash == nullptr ? path : slash + 1);
}

// Whether two names reach one file or device, also when neither is there yet.
bool same_place(const char *a, const char *b)
{
    struct stat sa, sb;
    const bool has_a = stat(a, &sa) == 0, has_b = stat(b, &sb) == 0;
    if (has_a && has_b)
        return same_file(&sa, &sb);
    return !has_a && !has_b && place_of(a) == place_of(b);
}

// Whether name reaches the file f, also when neither is there yet.
bool names_drive_file(const char *name, const drive_file &f)
{
    struct stat st;
    if (stat(name, &st) == 0)
        return is_drive_file(&st, f);
    return !f.file.empty() && same_place(name, f.file.c_str());
}

// The report and the map replace their files at the end of the run: neither
// may be a drive of the run, its log, or the other one, nor be a link or
// anything but a regular file. 0, or 1 after the message.
int refuse_outputs(const char *log_name, const std::vector<drive_file> &files)
{
    struct output {
        const char *what, *word, *path;
    } outputs[] = {{"Report", "report", report_path()},
                   {"Map", "map", map_path()},
                   {"Hash log", "hash log", hash_log_path()},
                   {"Mapfile", "mapfile", mapfile_path()},
                   {"DFXML", "DFXML document", dfxml_path()},
                   {"Progress file", "progress file", progress_path()},
                   {"Checkpoint", "checkpoint", checkpoint_path()}};
    for (const output &o : outputs) {
        if (o.path[0] == '\0')
            continue;
        char shown[PATH_FIELD];
        clean_text(shown, sizeof shown, o.path);
        struct stat st;
        if (stat(o.path, &st) == 0 && S_ISBLK(st.st_mode)) {
            printf("%s %s is a block device: the %s is never written onto a drive\n", o.what,
                   shown, o.word);
            return 1;
        }
        for (const drive_file &f : files) {
            if (names_drive_file(o.path, f)) {
                char drive[PATH_FIELD + 40];
                say_drive(drive, sizeof drive, f);
                printf("%s %s is %s: the %s is never a drive of the run\n", o.what, shown, drive,
                       o.word);
                return 1;
            }
        }
        if (same_place(o.path, log_name)) {
            char log_shown[PATH_FIELD];
            clean_text(log_shown, sizeof log_shown, log_name);
            printf("%s %s is the run log %s: the %s is never the run log\n", o.what, shown,
                   log_shown, o.word);
            return 1;
        }
        // Checked now, not when the run has ended: a FIFO there would block
        // the end of the run for ever, a folder would take no file.
        if (lstat(o.path, &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                refuse_link(o.what, shown, o.word);
                return 1;
            }
            if (!S_ISREG(st.st_mode)) {
                printf("%s %s is %s: the %s is only written as a regular file\n", o.what, shown,
                       file_kind(st.st_mode), o.word);
                return 1;
            }
        }
    }
    if (outputs[0].path[0] != '\0' && outputs[1].path[0] != '\0' &&
        same_place(outputs[0].path, outputs[1].path)) {
        char map_shown[PATH_FIELD], report_shown[PATH_FIELD];
        clean_text(map_shown, sizeof map_shown, outputs[1].path);
        clean_text(report_shown, sizeof report_shown, outputs[0].path);
        printf("Map %s is the report %s: the report and the map are two files\n", map_shown,
               report_shown);
        return 1;
    }
    return 0;
}

}  // namespace

void set_run_start(time_t start)
{
    g_run.start = start;
    g_run.start_set = true;
}

int log_reserve(const char *log_name, const char *const drives[], int drive_count)
{
    char shown[PATH_FIELD];
    clean_text(shown, sizeof shown, log_name);
    const std::vector<drive_file> files = files_of(drives, drive_count);
    // A name that already is a drive is refused without being opened at all.
    struct stat st;
    if (stat(log_name, &st) == 0) {
        if (const drive_file *drive = drive_named(&st, files)) {
            refuse_as_drive(shown, *drive);
            return 1;
        }
        // A drive that is not one of the run's is still a drive: no log is ever
        // written onto one, where it would overwrite whatever the drive holds.
        if (S_ISBLK(st.st_mode)) {
            printf("Run log %s is a block device: the run log is never written onto a drive\n", shown);
            return 1;
        }
    }
    // The log is the name itself: a link there could be pointed anywhere.
    if (lstat(log_name, &st) == 0 && S_ISLNK(st.st_mode)) {
        refuse_link("Run log", shown, "run log");
        return 1;
    }
    if (refuse_outputs(log_name, files) != 0)
        return 1;
    // Neither created as a FIFO's reader would wait nor truncated here: "w"
    // mode truncates in log_open, once the lock is held. O_NOFOLLOW: a link
    // planted since the check above is refused as well.
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    bool created = false;
    int fd = open64(log_name, flags);
    if (fd < 0 && errno == ENOENT) {
        fd = open64(log_name, flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    if (fd < 0 && errno == ELOOP) {
        refuse_link("Run log", shown, "run log");
        return 1;
    }
    if (fd < 0) {
        g_run.open_errno = errno;
        return 0;  // log_open reports it and falls back to standard output
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The same check on what was opened: a link swapped in between is caught.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return 0;
    }
    if (const drive_file *drive = drive_named(&st, files)) {
        close(fd);
        // A drive path that named nothing until the log was created leaves nothing behind.
        if (created)
            unlink(log_name);
        refuse_as_drive(shown, *drive);
        return 1;
    }
    if (S_ISBLK(st.st_mode)) {
        close(fd);
        printf("Run log %s is a block device: the run log is never written onto a drive\n", shown);
        return 1;
    }
    bool regular = S_ISREG(st.st_mode);
    // Only a file has a run of its own to protect; /dev/null is everybody's.
    if (regular && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        printf("Run log %s is in use by another run\n", shown);
        return 1;
    }
    if (g_run.fd >= 0)
        close(g_run.fd);
    g_run.fd = fd;
    g_run.regular = regular;
    g_run.created = created;
    hold_run_frame();
    snprintf(g_run.path, sizeof g_run.path, "%s", log_name);
    snprintf(g_run.name, sizeof g_run.name, "%s", shown);
    return 0;
}

FILE *log_open(const char *log_name, const char *mode, char *comment,
               const char *const sccs_id[3], int argc, char **argv)
{
    if (comment[0] == '\0') {
        printf("Type a descriptive comment and press ENTER\n");
        fflush(stdout);
        // The line end of the typed line stays in the comment; a longer line
        // leaves its rest in standard input for whatever reads next.
        if (fgets(comment, TEXT_FIELD, stdin) == nullptr)
            comment[0] = '\0';
    }

    if (g_run.fd < 0 || strcmp(g_run.path, log_name) != 0) {
        // Not reserved by the program: at least the lock is taken now.
        if (log_reserve(log_name, nullptr, 0) != 0)
            exit(1);
    }
    FILE *log = nullptr;
    if (g_run.fd >= 0) {
        if (mode[0] == 'w' && g_run.regular && ftruncate(g_run.fd, 0) != 0)
            g_run.write_errno = errno;
        cookie_io_functions_t io = {nullptr, log_cookie_write, nullptr, log_cookie_close};
        log = fopencookie((void *)(intptr_t)g_run.fd, "w", io);
        g_run.checked = log != nullptr;
    }
    if (log == nullptr) {
        if (g_run.fd >= 0 && g_run.open_errno == 0)
            g_run.open_errno = errno;  // fopencookie's
        printf("open of log file unsuccessful...using stdout instead\n");
        g_run.fell_back = true;
        clean_text(g_run.name, sizeof g_run.name, log_name);
        if (g_run.fd >= 0)
            close(g_run.fd);
        g_run.fd = -1;
        g_run.regular = false;
        // Standard output becomes the log: it is written through the same
        // checked path, so that a failed write keeps its reason.
        fflush(stdout);
        cookie_io_functions_t io = {nullptr, log_cookie_write, nullptr, log_cookie_close};
        if (FILE *out = fopencookie((void *)(intptr_t)1, "w", io)) {
            setvbuf(out, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
            stdout = out;
            g_run.checked = true;
        }
        log = stdout;
    } else {
        // Whole entries, or blocks of lines, go out in one write each instead
        // of one per line. What is held back is flushed before the program
        // waits for input, at every progress line and at the end of each
        // compare, so a run that is stopped loses little of what it found.
        // glibc ignores the size without a buffer of the caller's; this one
        // lives as long as the stream, which stays open until exit.
        static char buffer[LOG_BUFFER_SIZE];
        setvbuf(log, buffer, _IOFBF, sizeof buffer);
    }
    hold_run_frame();
    g_run.log = log;
    report_set_log(log);
    if (!g_run.start_set)
        set_run_start(time(nullptr));

    fprintf(log, "%s %s\ncompiled on %s at %s using gcc Version %s\n", argv[0], sccs_id[0],
            sccs_id[1], sccs_id[2], __VERSION__);
    fprintf(log, "%s\n", SCCS_Z);
    // No text from the command line or the operator may start a line of its own.
    fprintf(log, "cmd:");
    for (int i = 0; i < argc; i++) {
        fputc(' ', log);
        log_text(log, argv[i]);
    }
    fprintf(log, "\nTEST ");
    log_text(log, argv[1]);
    fprintf(log, " HOST ");
    log_text(log, argv[2]);
    fprintf(log, " OPERATOR ");
    log_text(log, argv[3]);
    fprintf(log, " \nComment: ");
    // A typed comment keeps the line end that ended it; nothing else of it
    // may end a line.
    size_t n = strlen(comment);
    bool typed_end = n > 0 && comment[n - 1] == '\n';
    if (typed_end)
        comment[n - 1] = '\0';
    log_text(log, comment);
    if (typed_end)
        comment[n - 1] = '\n';
    fprintf(log, "%s\n", typed_end ? "\n" : "");
    report_note_header(sccs_id, argc, argv, comment);
    screen_checkpoint();  // a reader gone before the log opened is noted first thing
    return log;
}

void screen_checkpoint()
{
    // Before the log there is nowhere to note it; a log on standard output
    // that lost its reader is a lost log, which run_checkpoint ends the run for.
    if (g_run.log == nullptr || g_run.log == stdout)
        return;
    if (!standard_output_gone())
        return;
    time_t now = time(nullptr);
    fprintf(g_run.log, "Standard output closed; screen text stopped at %s", ctime(&now));
}

void log_commit()
{
    if (!flush_log(true))
        run_checkpoint();
}

FILE *run_log_stream()
{
    return g_run.log;
}

void log_drive_open_failure(FILE *log, const disk_control_block *dcb)
{
    if (dcb != nullptr && dcb->io.refusal[0] != '\0') {
        log_text(log, dcb->io.refusal);
        fprintf(log, "\n");
        return;
    }
    if (dcb == nullptr || dcb->io.fd >= 0 || dcb->io.open_errno == 0)
        return;
    fprintf(log, "Unable to open ");
    log_text(log, dcb->identity.device_path);
    fprintf(log, ": %s\n", strerror(dcb->io.open_errno));
}

namespace {

// The run start, run finish and elapsed time of a run that ends early, in
// the log and on standard output, committed. Once only.
void write_early_trailer(time_t start, time_t now)
{
    static std::atomic<bool> written{false};
    if (written.exchange(true))
        return;
    const char *reason;
    if (g_run.log != nullptr && !log_lost(&reason))
        write_times(g_run.log, start, now, true);
    if (g_run.log != stdout)
        write_times(stdout, start, now, false);
    flush_log(true);
    if (log_lost(&reason))
        say_lost_log(reason);
    fflush(nullptr);
}

std::atomic<time_t> g_early_start{0}, g_early_now{0};  // set before the report is tried
bool g_stopped_by_signal = false;  // the run ends for a stop signal: the stop hint follows its times

// Ends a run before its end: line on standard output and in the log, then the
// report and map (so that a line saying one was lost comes before the
// trailer), then the run start, run finish and elapsed time. Never returns.
[[noreturn]] void end_run_early(const char *line, const char *why, int status)
{
    live_progress_end(false);
    stop_sector_readers();  // no reader thread reads on while the run ends
    const time_t now = time(nullptr);
    g_early_start = g_run.start_set ? g_run.start : now;
    g_early_now = now;
    const char *reason;
    printf("%s\n", line);
    if (g_run.log != nullptr && !log_lost(&reason) && g_run.log != stdout)
        fprintf(g_run.log, "%s\n", line);
    // On file before the report is made: making it may need memory that a
    // run ended for want of memory does not have.
    say_verdict(why);
    flush_log(false);
    fflush(stdout);
    status = report_abort(why, status);
    write_early_trailer(g_early_start, g_early_now);
    if (g_stopped_by_signal && stop_hint() != nullptr) {
        printf("%s\n", stop_hint());
        fflush(stdout);
    }
    _exit(status);
}

}  // namespace

void run_checkpoint()
{
    int sig = stop_signal();
    const char *reason;
    if (sig != 0) {
        run_stop_hook();  // a checkpoint of where the run stands, where it keeps one
        g_stopped_by_signal = true;
        char line[64], why[64];
        snprintf(line, sizeof line, "Run interrupted by signal %d (%s)", sig, stop_signal_name(sig));
        snprintf(why, sizeof why, "interrupted by signal %d (%s)", sig, stop_signal_name(sig));
        end_run_early(line, why, 128 + sig);
    }
    if (log_lost(&reason)) {
        say_lost_log(reason);
        fflush(nullptr);
        _exit(report_abort("the run log could not be written", RUN_LOG_FAILED));
    }
}

namespace {

// Memory held back from the start and given back when a run cannot go on
// (mostly for want of memory), so that it can still make its report.
// A little over the 1 MiB that the allocator maps at once when its heap
// cannot grow: given back, it makes room for just that.
constexpr size_t RESERVE_SIZE = (1 << 20) + (64 << 10);
std::atomic<void *> g_reserve{malloc(RESERVE_SIZE)};

}  // namespace

void end_run_failed(const char *why)
{
    free(g_reserve.exchange(nullptr));
    // A second failure on the way out (no memory for the report either)
    // ends the program at once: the first one's reason is already out.
    // The report is then lost; the log still gets its trailer.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        if (g_early_now != 0)
            write_early_trailer(g_early_start, g_early_now);
        _exit(1);
    }
    end_run_early(why, why, 1);
}

namespace {

// No exception of a failed allocation ever reaches the top of a thread (an
// abort with a cut log): every program ends its run here instead.
void on_no_memory()
{
    end_run_failed("Unable to allocate memory!");
}
[[maybe_unused]] const bool g_new_handler_set = (std::set_new_handler(on_no_memory), true);
// The layers below end a run that cannot go on here too.
[[maybe_unused]] const bool g_failure_set = (set_run_failure(end_run_failed), true);

}  // namespace

void log_disk(FILE *log, const char *label, const disk_control_block *dcb)
{
    printf("%s Drive %s \n", label, dcb->identity.device_path);
    fprintf(log, "%s Drive ", label);
    log_text(log, dcb->identity.device_path);
    fprintf(log, "\n");
    fprintf(log, "%05llu/%03llu/%02llu (max cyl/hd values)\n", (ull)(dcb->geometry.cylinders - 1),
            (ull)(dcb->geometry.heads - 1), (ull)dcb->geometry.sectors_per_track);
    fprintf(log, "%05llu/%03llu/%02llu (number of cyl/hd)\n", (ull)dcb->geometry.cylinders,
            (ull)dcb->geometry.heads, (ull)dcb->geometry.sectors_per_track);
    fprintf(log, "%llu total number of sectors\n", (ull)dcb->geometry.total_sectors);
    if (dcb->io.partial_bytes != 0)
        fprintf(log, "%llu bytes after the last whole sector of the image are not part of the drive\n",
                (ull)dcb->io.partial_bytes);
    // A geometry its driver made up says nothing of the drive: the drive
    // block's own line names it.
    if (dcb->geometry.sectors_per_track != TRACK_SECTORS && !dcb->geometry.geometry_made_up)
        fprintf(log, "WARNING: disk is not supported; it has other than %u sectors per track.\n",
                (unsigned)TRACK_SECTORS);
    // An image is never an IDE disk, whatever its path's sixth character.
    const disk_backend *backend = disk_backend_of(dcb);
    if (const image_format *format = disk_image_format(dcb)) {
        fprintf(log, "Non-IDE disk\n");
        fprintf(log, "Image file: %s, %llu bytes\n", format->name,
                (ull)(dcb->geometry.total_sectors * SECTOR_SIZE + dcb->io.partial_bytes));
    } else if (dcb->identity.is_scsi) {
        fprintf(log, "Non-IDE disk\n");
    } else {
        fprintf(log, "IDE disk: ");
    }
    fprintf(log, "Model (%s) serial # (%s)\n", dcb->identity.model, dcb->identity.serial);
    // What the backend knows beyond the fields above.
    if (backend->describe != nullptr)
        backend->describe(dcb, log);
    log_hidden_area(log, dcb);
    report_note_drive(label, dcb);
    note_hidden_area_drive(log, dcb);
}

void log_close(FILE *log, time_t start_time)
{
    live_progress_end(true);
    set_run_start(start_time);
    screen_checkpoint();
    run_checkpoint();
    // What the log holds so far is on file before the report says the run is
    // complete: a log already lost ends the run with an incomplete report.
    if (!flush_log(false))
        run_checkpoint();
    time_t now = time(nullptr);
    report_note_close(start_time, now);
    say_verdict();
    // The report and the map are written before the trailer: a run that lost
    // either does not end "Normal exit" (its status is RUN_LOG_FAILED, through
    // report_end), and its log says which was lost and why.
    const bool outputs_written = report_write_outputs();
    write_times(log, start_time, now, true);
    if (outputs_written)
        fprintf(log, "Normal exit\n");
    // The run is over only when its log is on the disk.
    if (!flush_log(true))
        run_checkpoint();
    write_times(stdout, start_time, now, false);
    if (outputs_written)
        printf("Normal exit\n");
}

void log_disk_notes(FILE *log, const disk_control_block *dcb)
{
    if (dcb == nullptr)
        return;
    const disk_backend *backend = disk_backend_of(dcb);
    if (backend->notes != nullptr)
        backend->notes(dcb, log);
}
