// corrupt: changes one byte of a file (or of a drive through its device node),
// reads it back to verify, and records the verified change in the run log.
//
// A failed run prints one message and ends with status 1 before the run log
// is opened, so only verified changes ever appear in the log.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "drivekit.h"

const char *SCCS_ID[3] = {"@(#) corrupt Linux Version 1.2 Created 02/18/05 at 08:49:40", __DATE__,
                          __TIME__};

static time_t from;                         // the run's start time, for log_close
static char log_name[PATH_FIELD] = "corlog.txt";  // kept whole, terminated
// The log mode ("a" or "w"); not named access, which unistd.h declares.
static char log_access[3] = "a";
static char comment[TEXT_FIELD] = "";       // at most 79 characters, terminated
static int been_here = 0;                   // 1 once the usage text was printed

static void print_help(const char *name)
{
    if (been_here)
        return;
    been_here = 1;
    printf("Usage: %s test-case host operator file_name offset hex_value [-options]\n", name);
    printf("-comment \" ... \"\tGive comment on command line\n");
    printf("-new_log\tStart a new log file (default is append to old log file)\n");
    printf("-log_name <name>\tUse different log file (default is corlog.txt)\n");
    printf("-h\tPrint this option list\n");
}

// Examines the options from argv[7] on; returns 1 when the usage is to be
// shown, -1 when a name is refused.
static int parse_options(int argc, char **argv)
{
    int show_help = argc < 7;
    for (int i = 7; i < argc; i++) {  // bound: argc
        if (strcmp(argv[i], "-comment") == 0) {
            if (i + 1 < argc) {
                copy_field(comment, argv[++i]);
            } else {
                printf("%s: -comment option requires a comment\n", argv[0]);
                show_help = 1;
            }
        } else if (strcmp(argv[i], "-new_log") == 0) {
            strcpy(log_access, "w");
        } else if (strcmp(argv[i], "-log_name") == 0) {
            if (i + 1 < argc) {
                if (!copy_path(log_name, argv[++i]))
                    return -1;
            } else {
                printf("%s: -log_name option requires a logfile name\n", argv[0]);
                show_help = 1;
            }
        } else if (strcmp(argv[i], "-h") == 0) {
            show_help = 1;
            break;  // the options after -h are not examined
        } else {
            printf("Invalid parameter: %s\n", argv[i]);
            show_help = 1;
        }
    }
    return show_help;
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
        print_help(argv[0]);
        return 0;
    }

    static char path[PATH_FIELD];
    if (!copy_path(path, argv[4]))
        return 1;
    // The log is taken before the file: a log in use, or one that is the
    // file itself, stops the run before anything is opened.
    const char *const files[] = {path};
    if (log_reserve(log_name, files, 1, 0) != 0)
        return 1;
    // An EWF set and a split raw set are read-only: one byte changed in a
    // segment or a piece would damage the set, not change the drive it holds.
    const image_set_kind kind = image_set_of(path);
    if (kind == IMAGE_EWF || kind == IMAGE_SPLIT) {
        printf("%s: %s is %s, which is read-only; nothing written\n", argv[0], path,
               kind == IMAGE_EWF ? "a segment of an EWF image set"
                                 : "a piece of a split raw image set");
        return 1;
    }
    // Never created: a mistyped name must not leave a new file behind.
    int fd = open64(path, O_RDWR);
    if (fd < 0) {
        int err = errno;
        printf("%s: Open %s failed with error %i (%s)\n", argv[0], path, err, strerror(err));
        return 1;
    }

    unsigned long long offset = 0;
    if (sscanf(argv[5], "%llu", &offset) != 1) {
        printf("%s: Offset value (%s) is not valid\n", argv[0], argv[5]);
        return 1;
    }

    // A field of two hexadecimal digits: further characters are ignored. A sign
    // is refused rather than folded into a byte ("-c" would otherwise give 0xF4).
    unsigned int value = 0;
    const char *digits = argv[6] + strspn(argv[6], " \t\n\v\f\r");
    if (!isxdigit(static_cast<unsigned char>(*digits)) || sscanf(digits, "%2x", &value) != 1) {
        printf("%s: Replacement value (%s) is not valid\n", argv[0], argv[6]);
        return 1;
    }
    unsigned char new_byte = static_cast<unsigned char>(value);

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

    if (lseek64(fd, where, SEEK_SET) < 0) {
        printf("%s: Seek to %llu on %s after read failed\n\n", argv[0], offset, path);
        return 1;
    }

    if (write(fd, &new_byte, 1) != 1) {
        printf("%s: Write failed\n", argv[0]);
        return 1;
    }

    mysync(fd);  // reports its own failure; the read back still decides

    if (lseek64(fd, where, SEEK_SET) < 0) {
        printf("%s: Seek to %llu on %s after write failed\n", argv[0], offset, path);
        return 1;
    }

    unsigned char check_byte = 0;
    if (read(fd, &check_byte, 1) != 1) {
        printf("%s: Verify read failed\n", argv[0]);
        return 1;
    }
    if (check_byte != new_byte) {
        printf("%s: verify failed: char read back (0x%02X) should be (0x%02x)\n", argv[0],
               check_byte, new_byte);
        return 1;
    }

    FILE *log = log_open(log_name, log_access, comment, SCCS_ID, argc, argv);
    fprintf(log, "Change byte %llu of file ", offset);
    log_text(log, path);
    fprintf(log, " from 0x%02X to 0x%02X\n", old_byte, new_byte);
    printf("Change byte %llu of file %s from 0x%02X to 0x%02X\n", offset, path, old_byte,
           new_byte);
    log_close(log, from);
    return 0;  // fd stays open until exit
}
