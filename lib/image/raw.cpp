// The raw image format: any regular file, read as a drive's sectors from
// byte 0 through the plain-file backend.
#include "image/image.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern const image_format raw_image_format;

int open_raw_image(disk_control_block *dcb)
{
    dcb->io.backend = &raw_image_backend;
    dcb->io.format = &raw_image_format;
    dcb->io.is_image = 1;
    struct stat st;
    dcb->io.fd = open64(dcb->identity.device_path, disk_open_flags());
    if (dcb->io.fd < 0 || fstat(dcb->io.fd, &st) != 0) {
        say_open_failure(dcb, errno);
        return STATUS_FAILED;
    }
    dcb->io.opened = 1;
    dcb->geometry.total_sectors = (uint64_t)st.st_size / SECTOR_SIZE;
    dcb->io.partial_bytes = (uint64_t)st.st_size % SECTOR_SIZE;
    set_image_geometry(dcb);
    snprintf(dcb->identity.model, sizeof dcb->identity.model, "%s", "raw disk image");
    return STATUS_OK;
}

// Any regular file, so the table tries it last; one file, written in place.
extern const image_format raw_image_format = {
    .name = "raw",
    .probe = nullptr,
    .open = open_raw_image,
    .set_files = nullptr,
    .writable = 1,
};
