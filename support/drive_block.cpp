// Block device backend: the probe that opens a drive through its device node
// and asks the kernel for its geometry, size and identity, and the transfers
// through the node's descriptor.
#include "drivekit.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Places the descriptor at offset; false, with errno set, when it cannot be.
bool seek_fd(int fd, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    return lseek64(fd, (off64_t)offset, SEEK_SET) >= 0;
}

ssize_t block_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    return seek_fd(dcb->fd, offset) ? read(dcb->fd, buf, n) : DISK_SEEK_FAILED;
}

ssize_t block_write(const disk_control_block *dcb, const void *buf, size_t n, uint64_t offset)
{
    return seek_fd(dcb->fd, offset) ? write(dcb->fd, buf, n) : DISK_SEEK_FAILED;
}

int block_sync(const disk_control_block *dcb)
{
    return fsync(dcb->fd);
}

void block_close(disk_control_block *dcb)
{
    if (dcb->fd >= 0)
        close(dcb->fd);
    dcb->fd = -1;
}

// Sends one 6-byte INQUIRY command; *reply points at the reply, which comes
// back in place of the command bytes and stays valid until the next call.
int scsi_inquiry(int fd, const unsigned char command[6], const unsigned char **reply)
{
    static unsigned char request[10240];
    const uint32_t in_len = 0, out_len = 1024;
    memset(request, 0, sizeof request);
    memcpy(request, &in_len, 4);
    memcpy(request + 4, &out_len, 4);
    memcpy(request + 8, command, 6);
    *reply = request + 8;
    return ioctl(fd, SCSI_IOCTL_SEND_COMMAND, request);
}

}  // namespace

const disk_backend block_device_backend = {
    "block device", block_read, block_write, block_sync, block_close, nullptr, nullptr, nullptr,
};

int open_block_device(disk_control_block *dcb)
{
    dcb->backend = &block_device_backend;
    dcb->fd = open64(dcb->device_path, disk_open_flags());
    if (dcb->fd < 0) {
        report_open_failure(dcb, errno);
        return DISK_OPEN_FAILED;
    }
    dcb->opened = 1;

    struct hd_geometry geo;
    memset(&geo, 0, sizeof geo);
    int r = ioctl(dcb->fd, HDIO_GETGEO, &geo);
    if (r != 0) {
        printf("ioctl(HDIO_GETGEO) status\t= %d\n", r);
        dcb->geometry_valid = 0;
        return DISK_OPEN_FAILED;
    }
    dcb->geometry_valid = 1;
    dcb->cylinders = geo.cylinders;
    dcb->heads = geo.heads;
    dcb->sectors_per_track = geo.sectors;
    if (dcb->heads == 0) {
        // Every C/H/S address divides by the head count.
        printf("ioctl(HDIO_GETGEO) reports 0 heads on %s: drive not supported\n", dcb->device_path);
        return DISK_OPEN_FAILED;
    }

    // The kernel writes an unsigned long here; a narrower variable would be overrun.
    unsigned long size = 0;
    r = ioctl(dcb->fd, BLKGETSIZE, &size);
    if (r != 0) {
        printf("ioctl(BLKGETSIZE) status\t= %d\n", r);
        return DISK_OPEN_FAILED;
    }
    dcb->total_sectors = size;

    if (dcb->is_scsi == 1) {
        const unsigned char serial_page[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
        const unsigned char *reply = nullptr;
        r = scsi_inquiry(dcb->fd, serial_page, &reply);
        if (r != 0) {
            printf("Could not get serial number (EVPD not supported) (ioctl status %d)\n", r);
        } else {
            // The page may announce up to 255 bytes; the field holds 20.
            size_t n = reply[3];
            if (n > sizeof dcb->serial - 1)
                n = sizeof dcb->serial - 1;
            memcpy(dcb->serial, reply + 4, n);
            dcb->serial[n] = '\0';
        }

        const unsigned char inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
        r = scsi_inquiry(dcb->fd, inquiry, &reply);
        if (r != 0) {
            printf("Could not get drive model (ioctl status %d)\n", r);
            return DISK_OPEN_FAILED;
        }
        memcpy(dcb->model, reply + 16, 16);
        dcb->model[16] = '\0';
        return DISK_OPEN_OK;
    }

    unsigned char identity[512];
    memset(identity, 0, sizeof identity);
    r = ioctl(dcb->fd, HDIO_GET_IDENTITY, identity);
    if (r != 0) {
        printf("ioctl(HDIO_GET_IDENTITY) status\t= %d\n", r);
        return DISK_OPEN_FAILED;
    }
    memcpy(dcb->serial, identity + 20, 20);
    dcb->serial[20] = '\0';
    memcpy(dcb->model, identity + 54, 40);
    dcb->model[40] = '\0';
    return DISK_OPEN_OK;
}
