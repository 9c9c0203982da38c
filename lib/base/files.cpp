// Files put in place whole: written beside their name, committed, renamed.
#include "base/base.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes what write puts on a stream over fd; 0, or the errno of the failure.
// The stream owns fd and closes it.
int write_stream(int fd, void (*write)(FILE *, const void *), const void *context, bool sync)
{
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        int err = errno;
        close(fd);
        return err;
    }
    errno = 0;
    try {
        write(f, context);
    } catch (...) {
        fclose(f);
        throw;
    }
    int err = ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    if (fflush(f) != 0 && err == 0)
        err = errno;
    if (sync && err == 0 && fsync(fd) != 0)
        err = errno;
    if (fclose(f) != 0 && err == 0)
        err = errno;
    return err;
}

struct text_span {
    const char *text;
    size_t size;
};

void write_text(FILE *out, const void *context)
{
    const text_span *span = (const text_span *)context;
    fwrite(span->text, 1, span->size, out);
}

}  // namespace

int replace_file_by(const char *name, void (*write)(FILE *out, const void *context),
                    const void *context, bool *open_failed)
{
    *open_failed = false;
    // The name itself is replaced, never what a link there points to; a name
    // that holds no regular file is left alone: a FIFO would block the run, a
    // device node would be lost.
    struct stat st;
    if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        *open_failed = true;
        return S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    }

    char temp[PATH_FIELD];
    if (snprintf(temp, sizeof temp, "%s.XXXXXX", name) >= (int)sizeof temp) {
        *open_failed = true;
        return ENAMETOOLONG;
    }
    // A new name of its own (O_EXCL): nothing planted beside the file is followed.
    int fd = mkstemp(temp);
    if (fd < 0) {
        *open_failed = true;
        return errno;
    }
    // The mode a new file gets from fopen, not mkstemp's private one.
    mode_t mask = umask(0);
    umask(mask);
    int err = 0;
    if (fchmod(fd, 0666 & ~mask) != 0)
        err = errno;
    if (err == 0) {
        try {
            err = write_stream(fd, write, context, true);
        } catch (...) {
            unlink(temp);  // a writer that throws leaves no half document behind
            throw;
        }
    } else {
        close(fd);
    }
    if (err == 0 && rename(temp, name) != 0) {
        err = errno;
        *open_failed = true;  // the record's place cannot take a file
    }
    if (err != 0) {
        unlink(temp);  // the old record stays as it was
        return err;
    }
    return 0;
}

int replace_file(const char *name, const char *text, size_t size, bool *open_failed)
{
    const text_span span = {text, size};
    return replace_file_by(name, write_text, &span, open_failed);
}

const char *file_kind(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return S_ISREG(mode) ? nullptr : "no regular file";
}
