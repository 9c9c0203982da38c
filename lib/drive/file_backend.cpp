// The plain-file backend: a regular file holding a drive's sectors from
// byte 0. No drive request is sent; the drive ends at the file's last whole
// sector, and neither a read nor a write goes past that end, so a write never
// grows the file.
#include "drive/drive.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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
    .notes = nullptr,
    .mappable = 1,
};
