// Which backend reads an image file: an EWF set by its signature, a split raw
// set by its piece numbers, anything else as one raw image.
#include "drivekit.h"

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
