// corrupt: changes one byte of a file (or of a drive through its device node),
// reads it back to verify, and records the verified change in the run log.
//
// A run that fails before the change is announced prints one message and
// ends with status 1 before the run log is opened. The change is logged and
// committed before the file is opened for writing; a failure after that is
// logged too, and only a verified change ends "Normal exit".
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivekit.h"
#include "run/options.h"

const char *SCCS_ID[3] = {"@(#) corrupt Linux Version 1.2 Created 02/18/05 at 08:49:40", __DATE__,
                          __TIME__};

static time_t from;                         // the run's start time, for log_close
static run_options opts;                    // the log's name and mode, the comment

static const help_line help_lines[] = {
    {.common = OPT_COMMENT},
    {.common = OPT_NEW_LOG},
    {.common = OPT_LOG_NAME},
    {.common = OPT_HELP},
};

static const program_options spec = {
    .default_log = "corlog.txt",
    .first = 7,
    .help_stops = true,  // the options after -h are not examined
    .usage_line = "Usage: %s test-case host operator file_name offset hex_value [-options]\n",
    .help = help_lines,
};

// Examines the options from argv[7] on; returns 1 when the usage is to be
// shown, -1 when a name is refused.
static int parse_options(int argc, char **argv)
{
    opts.usage = argc < 7;
    if (read_run_options(spec, argc, argv, opts) >= 0)
        return -1;
    return opts.usage ? 1 : 0;
}

// A byte offset: decimal digits and nothing else, within 64 bits. "0x1BE",
// "1e3" or "12abc" would otherwise change the byte their first digits name.
static bool whole_decimal(const char *text, unsigned long long *value)
{
    if (*text == '\0')
        return false;
    unsigned long long v = 0;
    for (const char *p = text; *p != '\0'; p++) {  // bound: the text's length
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        unsigned digit = (unsigned)(*p - '0');
        if (v > (ULLONG_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// The new byte: one or two hexadecimal digits and nothing else. A third
// digit, a sign or a "0x" would otherwise leave a byte nobody typed.
static bool whole_byte(const char *text, unsigned char *value)
{
    size_t n = strlen(text);
    if (n < 1 || n > 2 || strspn(text, "0123456789abcdefABCDEF") != n)
        return false;
    *value = static_cast<unsigned char>(strtoul(text, nullptr, 16));
    return true;
}

// A failure once the change is logged: on standard output and in the log.
static void say_both(FILE *log, const char *format, ...) __attribute__((format(printf, 2, 3)));

static void say_both(FILE *log, const char *format, ...)
{
    char line[PATH_FIELD + 256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    printf("%s", line);
    // Control characters of the path never start a line of the log.
    size_t n = strlen(line);
    size_t ends = 0;  // the line ends the message closes with
    while (n > 0 && line[n - 1] == '\n') {
        line[--n] = '\0';
        ends++;
    }
    log_text(log, line);
    for (size_t i = 0; i < ends; i++)
        fputc('\n', log);
}

int main(int argc, char **argv)
{
    open_standard_descriptors();
    catch_stop_signals();
    from = time(nullptr);
    printf("\n%s compiled at %s on %s\n", argv[0], SCCS_ID[2], SCCS_ID[1]);

    int parsed = parse_options(argc, argv);
    if (parsed < 0)
        return 1;
    if (parsed != 0) {
        print_run_usage(spec, argv[0]);
        return 0;
    }

    static char path[PATH_FIELD];
    if (!copy_path(path, argv[4]))
        return 1;
    // The log is taken before the file: a log in use, or one that is the
    // file itself, stops the run before anything is opened.
    const char *const files[] = {path};
    if (log_reserve(opts.log_name, files, 1) != 0)
        return 1;
    // A file of a format that is not writable (an EWF segment, a split raw
    // piece) is left alone: one byte changed in it would damage the set, not
    // change the drive it holds.
    const image_format *format = image_format_of(path);
    if (format != nullptr && !format->writable) {
        printf("%s: %s is %s, which is read-only; nothing written\n", argv[0], path,
               format->member_words);
        return 1;
    }

    // Read-only until the change is in the log. Never created: a mistyped
    // name must not leave a new file behind. Not held up by a FIFO without a
    // writer, which the seek then refuses.
    int fd = open64(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        printf("%s: Open %s failed with error %i (%s)\n", argv[0], path, err, strerror(err));
        return 1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // Whole numbers only: "0x1BE", "1e3" or "123" never name a byte nobody typed.
    unsigned long long offset = 0;
    if (!whole_decimal(argv[5], &offset)) {
        printf("%s: Offset value (%s) is not valid\n", argv[0], argv[5]);
        return 1;
    }
    unsigned char new_byte = 0;
    if (!whole_byte(argv[6], &new_byte)) {
        printf("%s: Replacement value (%s) is not valid\n", argv[0], argv[6]);
        return 1;
    }

    // An offset beyond the signed range is refused by the seek itself (EINVAL).
    off64_t where = static_cast<off64_t>(offset);
    if (lseek64(fd, where, SEEK_SET) < 0) {
        int err = errno;
        printf("%s: Offset %llu is not valid for %s\n", argv[0], offset, path);
        printf("Error: %i (%s)\n", err, strerror(err));
        return 1;
    }

    // At or past the end nothing is read, and the run stops before any write:
    // the file (or drive) is neither changed nor extended.
    unsigned char old_byte = 0;
    if (read(fd, &old_byte, 1) != 1) {
        printf("%s: Read failed\n", argv[0]);
        return 1;
    }

    // The change is logged and committed before the file is opened for
    // writing: a change the log cannot hold is never made (log_commit ends
    // the run with RUN_LOG_FAILED).
    FILE *log = log_open(opts.log_name, opts.mode, opts.comment, SCCS_ID, argc, argv);
    fprintf(log, "Changing byte %llu of file ", offset);
    log_text(log, path);
    fprintf(log, " from 0x%02X to 0x%02X\n", old_byte, new_byte);
    log_commit();

    // From here on the log holds the announced change, so every failure is
    // written there too and the entry never ends "Normal exit".
    int wfd = open64(path, O_RDWR);
    if (wfd < 0) {
        int err = errno;
        say_both(log, "%s: Open %s failed with error %i (%s)\n", argv[0], path, err, strerror(err));
        return 1;
    }
    struct stat opened, now;
    if (fstat(fd, &opened) != 0 || fstat(wfd, &now) != 0 || opened.st_dev != now.st_dev ||
        opened.st_ino != now.st_ino || opened.st_rdev != now.st_rdev) {
        say_both(log, "%s: %s no longer names the file that was read; nothing written\n", argv[0],
                 path);
        return 1;
    }
    close(fd);
    fd = wfd;

    if (lseek64(fd, where, SEEK_SET) < 0) {
        say_both(log, "%s: Seek to %llu on %s after read failed\n\n", argv[0], offset, path);
        return 1;
    }

    if (write(fd, &new_byte, 1) != 1) {
        say_both(log, "%s: Write failed\n", argv[0]);
        return 1;
    }

    mysync(fd);  // reports its own failure; the read back still decides

    if (lseek64(fd, where, SEEK_SET) < 0) {
        say_both(log, "%s: Seek to %llu on %s after write failed\n", argv[0], offset, path);
        return 1;
    }

    unsigned char check_byte = 0;
    if (read(fd, &check_byte, 1) != 1) {
        say_both(log, "%s: Verify read failed\n", argv[0]);
        return 1;
    }
    if (check_byte != new_byte) {
        say_both(log, "%s: verify failed: char read back (0x%02X) should be (0x%02x)\n", argv[0],
                 check_byte, new_byte);
        return 1;
    }

    fprintf(log, "Change byte %llu of file ", offset);
    log_text(log, path);
    fprintf(log, " from 0x%02X to 0x%02X\n", old_byte, new_byte);
    printf("Change byte %llu of file %s from 0x%02X to 0x%02X\n", offset, path, old_byte,
           new_byte);
    log_close(log, from);
    return 0;  // fd stays open until exit
}
