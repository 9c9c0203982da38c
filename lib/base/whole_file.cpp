#include "base/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool read_whole_file(const char *path, size_t limit, std::string *text, std::string *why)
{
    text->clear();
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        *why = std::string("it cannot be opened (") + strerror(errno) + ")";
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (n > limit - text->size()) {
            fclose(f);
            *why = "it is larger than " + std::to_string(limit >> 20) + " MiB";
            return false;
        }
        text->append(buffer, n);
    }
    const bool failed = ferror(f) != 0;
    const int err = errno;
    fclose(f);
    if (failed) {
        *why = std::string("it cannot be read (") + strerror(err) + ")";
        return false;
    }
    return true;
}
