// Raw image backend: a regular file holding a drive's sectors from byte 0.
// No drive request is sent; the drive ends at the file's last whole sector,
// and neither a read nor a write goes past that end, so a write never grows
// the file.
#include "drivekit.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern const image_format raw_image_format;

namespace {

// The bytes of the transfer that lie inside the drive; false when the offset
// is no file offset at all.
bool clamp_to_drive(const disk_control_block *dcb, size_t *n, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    *n = disk_room(dcb, *n, offset);
    return true;
}

ssize_t image_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    if (!clamp_to_drive(dcb, &n, offset) || lseek64(dcb->io.fd, (off64_t)offset, SEEK_SET) < 0)
        return DISK_SEEK_FAILED;
    return n == 0 ? 0 : read(dcb->io.fd, buf, n);
}

ssize_t image_write(const disk_control_block *dcb, const void *buf, size_t n, uint64_t offset)
{
    if (!clamp_to_drive(dcb, &n, offset) || lseek64(dcb->io.fd, (off64_t)offset, SEEK_SET) < 0)
        return DISK_SEEK_FAILED;
    return n == 0 ? 0 : write(dcb->io.fd, buf, n);
}

int image_sync(const disk_control_block *dcb)
{
    return fsync(dcb->io.fd);
}

void image_close(disk_control_block *dcb)
{
    if (dcb->io.fd >= 0)
        close(dcb->io.fd);
    dcb->io.fd = -1;
}

}  // namespace

const disk_backend raw_image_backend = {
    .name = "raw image",
    .read = image_read,
    .write = image_write,
    .sync = image_sync,
    .close = image_close,
    .describe = nullptr,
    .format = &raw_image_format,
    .notes = nullptr,
    .mappable = 1,
};

int open_raw_image(disk_control_block *dcb)
{
    dcb->io.backend = &raw_image_backend;
    dcb->io.is_image = 1;
    struct stat st;
    dcb->io.fd = open64(dcb->identity.device_path, disk_open_flags());
    if (dcb->io.fd < 0 || fstat(dcb->io.fd, &st) != 0) {
        say_open_failure(dcb, errno);
        return DISK_OPEN_FAILED;
    }
    dcb->io.opened = 1;
    dcb->geometry.total_sectors = (uint64_t)st.st_size / SECTOR_SIZE;
    dcb->io.partial_bytes = (uint64_t)st.st_size % SECTOR_SIZE;
    set_image_geometry(dcb);
    snprintf(dcb->identity.model, sizeof dcb->identity.model, "%s", "raw disk image");
    return DISK_OPEN_OK;
}

// Any regular file, so the table tries it last; one file, written in place.
extern const image_format raw_image_format = {
    .name = "raw",
    .probe = nullptr,
    .open = open_raw_image,
    .set_files = nullptr,
    .writable = 1,
};
