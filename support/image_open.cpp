// Which backend reads an image file: an EWF set by its signature, a split raw
// set by its piece numbers, anything else as one raw image.
#include "drivekit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

image_set_kind image_set_of(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return IMAGE_NOT_A_FILE;
    // The signature decides, not the name: a renamed E01 is still EWF.
    if (is_ewf_file(path))
        return IMAGE_EWF;
    if (split_set_member(path))
        return IMAGE_SPLIT;
    return IMAGE_RAW;
}

std::vector<std::string> drive_files(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return {path};
    // By names alone, whatever the file's signature and with or without
    // -image: a set read without the option is refused only after the log is
    // taken, and a guess too many only keeps a sibling of the drive free.
    std::vector<std::string> files = split_set_files(path);
    for (std::string &segment : ewf_segment_files(path))
        if (std::find(files.begin(), files.end(), segment) == files.end())
            files.push_back(std::move(segment));
    return files;
}

// ---------------------------------------------------------------- refusals

// The last refusal, cut to the record's field (standard output has it whole).
static char g_refusal[IMAGE_REFUSAL_SIZE];

void image_refusal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    vprintf(format, args);
    vsnprintf(g_refusal, sizeof g_refusal, format, again);
    va_end(again);
    va_end(args);
}

void image_refusal_clear()
{
    g_refusal[0] = '\0';
}

void keep_refusal(disk_control_block *dcb)
{
    size_t n = strnlen(g_refusal, sizeof dcb->refusal - 1);
    while (n > 0 && g_refusal[n - 1] == '\n')
        n--;
    memcpy(dcb->refusal, g_refusal, n);
    dcb->refusal[n] = '\0';
}
