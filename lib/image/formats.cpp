// The image-format table and the questions every caller asks of it: which
// format a file holds and which files a drive path stands for.
#include "image/image.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

// Each format's entry lives in its own file.
extern const image_format ewf_image_format;    // ewf.cpp
extern const image_format aff_image_format;    // aff.cpp
extern const image_format vmdk_image_format;   // vmdk.cpp
extern const image_format vhdx_image_format;   // vhdi.cpp
extern const image_format vhd_image_format;    // vhdi.cpp
extern const image_format qcow2_image_format;  // qcow.cpp
extern const image_format qcow1_image_format;  // qcow.cpp
extern const image_format split_image_format;  // split.cpp
extern const image_format raw_image_format;    // raw.cpp

// The signature decides before the name (a renamed E01 is still EWF, an EWF
// segment named like a split piece too); raw takes whatever is left.
const image_format *const image_formats[] = {
    &ewf_image_format,
    &aff_image_format,
    &vmdk_image_format,
    &vhdx_image_format,
    &vhd_image_format,
    &qcow2_image_format,
    &qcow1_image_format,
    &split_image_format,
    &raw_image_format,
    nullptr,
};

static bool is_regular_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

const image_format *image_format_of(const char *path)
{
    if (!is_regular_file(path))
        return nullptr;
    for (const image_format *const *f = image_formats; *f != nullptr; f++)
        if ((*f)->probe == nullptr || (*f)->probe(path))
            return *f;
    return nullptr;
}

const image_format *disk_image_format(const disk_control_block *dcb)
{
    if (dcb->io.format == nullptr && dcb->io.is_image)
        return &raw_image_format;  // a record filled by hand
    return dcb->io.format;
}

std::vector<std::string> drive_files(const char *path)
{
    std::vector<std::string> files{path};
    if (!is_regular_file(path))
        return files;
    // By names alone, whatever the file's signature and with or without
    // -image: a set read without the option is refused only after the log is
    // taken, and a guess too many only keeps a sibling of the drive free.
    for (const image_format *const *f = image_formats; *f != nullptr; f++) {
        if ((*f)->set_files == nullptr)
            continue;
        for (std::string &file : (*f)->set_files(path))
            if (std::find(files.begin(), files.end(), file) == files.end())
                files.push_back(std::move(file));
    }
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
    vsay_text(format, args);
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
    size_t n = strnlen(g_refusal, sizeof dcb->io.refusal - 1);
    while (n > 0 && g_refusal[n - 1] == '\n')
        n--;
    memcpy(dcb->io.refusal, g_refusal, n);
    dcb->io.refusal[n] = '\0';
}
