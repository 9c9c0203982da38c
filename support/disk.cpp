// Drive access: open and probe a drive, move whole tracks between the drive
// and its track buffer, commit written data.
#include "drivekit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

typedef unsigned long long ull;

void copy_field(char field[TEXT_FIELD], const char *src)
{
    size_t n = strnlen(src, TEXT_FIELD - 1);
    memcpy(field, src, n);
    field[n] = '\0';
}

// ---------------------------------------------------------------- addresses

void lba_to_addr(uint64_t lba, uint64_t heads, disk_addr *addr)
{
    uint64_t track = lba / TRACK_SECTORS;
    addr->sector = lba % TRACK_SECTORS + 1;
    if (heads == 0) {
        // No division by a zero head count: the head carries the track number,
        // and addr_to_lba maps it back to the same LBA.
        addr->head = track;
        addr->cylinder = 0;
    } else {
        addr->head = track % heads;
        addr->cylinder = track / heads;
    }
}

uint64_t addr_to_lba(const disk_addr *addr, uint64_t heads)
{
    return (addr->cylinder * heads + addr->head) * TRACK_SECTORS + addr->sector - 1;
}

bool addr_to_lba_checked(const disk_addr *addr, uint64_t heads, uint64_t *lba)
{
    uint64_t v;
    if (__builtin_mul_overflow(addr->cylinder, heads, &v) ||
        __builtin_add_overflow(v, addr->head, &v) ||
        __builtin_mul_overflow(v, (uint64_t)TRACK_SECTORS, &v) ||
        __builtin_add_overflow(v, addr->sector, &v))
        return false;
    *lba = v - 1;  // sector 0 gives 2^64 - 1, as the formula does
    return true;
}

bool lba_to_offset(uint64_t lba, int64_t *offset)
{
    if (lba > (uint64_t)INT64_MAX / SECTOR_SIZE)
        return false;
    *offset = (int64_t)(lba * SECTOR_SIZE);
    return true;
}

void lba_to_chs(const disk_control_block *dcb, uint64_t lba, disk_addr *addr)
{
    lba_to_addr(lba, dcb->heads, addr);
}

// ---------------------------------------------------------------- opening

static int g_open_flags = O_RDONLY;

void set_disk_access(disk_access access)
{
    g_open_flags = access == DISK_READ_WRITE ? O_RDWR : O_RDONLY;
}

// Sends one 6-byte INQUIRY command; *reply points at the reply, which comes
// back in place of the command bytes and stays valid until the next call.
static int scsi_inquiry(int fd, const unsigned char command[6], const unsigned char **reply)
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

int probe_serial_model(disk_control_block *dcb)
{
    dcb->fd = open64(dcb->device_path, g_open_flags);
    if (dcb->fd < 0) {
        dcb->open_errno = errno;
        printf("Unable to open %s ", dcb->device_path);
        return DISK_OPEN_FAILED;
    }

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

// A zeroed record for path; null when there is no memory.
static disk_control_block *new_record(const char *path)
{
    disk_control_block *dcb = static_cast<disk_control_block *>(calloc(1, sizeof *dcb));
    if (dcb == nullptr)
        return nullptr;
    copy_field(dcb->device_path, path);
    dcb->is_scsi = dcb->device_path[5] == 's' ? 1 : 0;
    dcb->last_track = UINT64_MAX;  // no track read yet
    return dcb;
}

static void announce(const disk_control_block *dcb)
{
    if (dcb->fd > 0)
        printf("Open %s %s %llu on drive %s\n", dcb->model, dcb->serial,
               (ull)dcb->total_sectors, dcb->device_path);
    else
        printf("Open non-IDE (SCSI?) disk on drive %s\n", dcb->device_path);
}

disk_control_block *open_disk(const char *path, int *status)
{
    disk_control_block *dcb = new_record(path);
    if (dcb == nullptr) {
        *status = DISK_NO_MEMORY;
        return nullptr;
    }
    *status = probe_serial_model(dcb);
    if (*status == DISK_OPEN_OK)
        posix_fadvise(dcb->fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // compares read front to back
    announce(dcb);
    return dcb;
}

disk_control_block *open_disk_as(const char *path, int *status, int as_image)
{
    struct stat st;
    if (!as_image || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return open_disk(path, status);

    disk_control_block *dcb = new_record(path);
    if (dcb == nullptr) {
        *status = DISK_NO_MEMORY;
        return nullptr;
    }
    dcb->is_image = 1;
    *status = DISK_OPEN_OK;
    dcb->fd = open64(dcb->device_path, g_open_flags);
    if (dcb->fd < 0 || fstat(dcb->fd, &st) != 0) {
        dcb->open_errno = errno;
        printf("Unable to open %s ", dcb->device_path);
        *status = DISK_OPEN_FAILED;
    } else {
        const uint64_t cylinder_sectors = 255 * TRACK_SECTORS;
        dcb->total_sectors = (uint64_t)st.st_size / SECTOR_SIZE;
        dcb->partial_bytes = (uint64_t)st.st_size % SECTOR_SIZE;
        dcb->heads = 255;
        dcb->sectors_per_track = TRACK_SECTORS;
        // Enough cylinders to hold the image, within the 16-bit geometry reply.
        dcb->cylinders = (dcb->total_sectors + cylinder_sectors - 1) / cylinder_sectors;
        if (dcb->cylinders > 65535)
            dcb->cylinders = 65535;
        dcb->geometry_valid = 1;
        snprintf(dcb->model, sizeof dcb->model, "%s", "raw disk image");
        posix_fadvise(dcb->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    announce(dcb);
    return dcb;
}

// ---------------------------------------------------------------- transfers

// Seeks to lba; prints the seek message on failure. addr is the address the
// caller gave (null for an LBA read), printed after a failed seek.
static bool seek_to(disk_control_block *dcb, uint64_t lba, const disk_addr *addr, bool quiet)
{
    int64_t offset;
    bool seek_ok;
    if (lba_to_offset(lba, &offset)) {
        seek_ok = lseek64(dcb->fd, offset, SEEK_SET) >= 0;
    } else {
        // Past any file offset: a wrapped offset would reach another sector.
        errno = EINVAL;
        seek_ok = false;
    }
    if (!seek_ok && !quiet) {
        int e = errno;
        printf("Error: %i (%s) has occurred attempting to seek on %s (lba: %llu)\n", e, strerror(e),
               dcb->device_path, (ull)lba);
        if (addr != nullptr)
            printf("   Cylinder %llu, Head %llu, Sector %llu\n", (ull)addr->cylinder, (ull)addr->head,
                   (ull)addr->sector);
    }
    return seek_ok;
}

// Moves one track between the drive and track_buffer; *moved gets the byte count.
static int track_transfer(disk_control_block *dcb, uint64_t lba, const disk_addr *addr, bool write_it,
                          ssize_t *moved)
{
    *moved = 0;
    if (!seek_to(dcb, lba, addr, false))
        return XFER_FAILED;

    ssize_t n;
    if (write_it && dcb->is_image) {
        // An image file ends where its drive ends: a write past it would grow the file.
        uint64_t room = lba < dcb->total_sectors ? dcb->total_sectors - lba : 0;
        size_t size = room < TRACK_SECTORS ? (size_t)room * SECTOR_SIZE : TRACK_SIZE;
        n = size == 0 ? 0 : write(dcb->fd, dcb->track_buffer, size);
    } else {
        n = write_it ? write(dcb->fd, dcb->track_buffer, TRACK_SIZE)
                     : read(dcb->fd, dcb->track_buffer, TRACK_SIZE);
    }
    *moved = n;
    if (n == 0) {
        printf(write_it ? "An attempt was made to access an invalid address(LBA): %llu on %s\n"
                        : "an attempt was made to access an invalid address(LBA): %llu on %s\n",
               (ull)lba, dcb->device_path);
        return XFER_EMPTY;
    }
    if (n < 0) {
        int e = errno;
        printf(write_it ? "Error: %i (%s) has occurred attempting to write to %s\n"
                        : "Error: %i (%s) has occurred attempting to read from %s\n",
               e, strerror(e), dcb->device_path);
        return XFER_FAILED;
    }
    // A short transfer counts as done; the rest of the buffer keeps its old bytes.
    return XFER_OK;
}

static void forget_tracks(disk_control_block *dcb)
{
    dcb->track_valid = 0;
    dcb->ahead_tracks = 0;
}

int disk_read(disk_control_block *dcb, const disk_addr *addr)
{
    forget_tracks(dcb);
    ssize_t n;
    return track_transfer(dcb, addr_to_lba(addr, dcb->heads), addr, false, &n);
}

int disk_write(disk_control_block *dcb, const disk_addr *addr)
{
    forget_tracks(dcb);
    ssize_t n;
    return track_transfer(dcb, addr_to_lba(addr, dcb->heads), addr, true, &n);
}

int disk_read_lba(disk_control_block *dcb, uint64_t lba)
{
    forget_tracks(dcb);
    ssize_t n;
    return track_transfer(dcb, lba, nullptr, false, &n);
}

// Reads up to AHEAD_TRACKS whole tracks from track in one transfer, silently.
// Succeeds only when every track came back in full; otherwise the caller reads
// track by track, so that each track's status is that of a single-track read.
static bool read_ahead(disk_control_block *dcb, uint64_t track)
{
    if (track < dcb->no_ahead_below || track >= dcb->total_sectors)
        return false;
    uint64_t tracks = (dcb->total_sectors - track) / TRACK_SECTORS;  // whole tracks inside the drive
    if (tracks > AHEAD_TRACKS)
        tracks = AHEAD_TRACKS;
    if (tracks < 2)
        return false;
    if (dcb->ahead == nullptr) {
        dcb->ahead = static_cast<unsigned char *>(malloc((size_t)AHEAD_TRACKS * TRACK_SIZE));
        if (dcb->ahead == nullptr)
            return false;  // no memory: single-track reads serve as well
    }
    dcb->ahead_tracks = 0;
    size_t want = (size_t)tracks * TRACK_SIZE;
    ssize_t n = -1;
    if (seek_to(dcb, track, nullptr, true))
        n = read(dcb->fd, dcb->ahead, want);
    if (n != (ssize_t)want) {
        dcb->no_ahead_below = track + tracks * TRACK_SECTORS;
        return false;
    }
    dcb->ahead_lba = track;
    dcb->ahead_tracks = tracks;
    return true;
}

int read_lba(disk_control_block *dcb, uint64_t lba, unsigned char **sector_ptr)
{
    size_t in_track = (lba % TRACK_SECTORS) * SECTOR_SIZE;
    uint64_t track = lba - lba % TRACK_SECTORS;
    *sector_ptr = dcb->track_buffer + in_track;

    bool sequential = track == dcb->last_track + TRACK_SECTORS;
    dcb->last_track = track;

    // A track read before in full and untouched since is not read again.
    if (dcb->track_valid && dcb->track_lba == track)
        return XFER_OK;
    if (dcb->ahead_tracks > 0 && track >= dcb->ahead_lba &&
        track < dcb->ahead_lba + dcb->ahead_tracks * TRACK_SECTORS) {
        *sector_ptr = dcb->ahead + (track - dcb->ahead_lba) * SECTOR_SIZE + in_track;
        return XFER_OK;
    }
    if (sequential && read_ahead(dcb, track)) {
        *sector_ptr = dcb->ahead + in_track;
        return XFER_OK;
    }

    disk_addr addr;
    lba_to_chs(dcb, lba, &addr);
    addr.sector = 1;
    forget_tracks(dcb);
    ssize_t n;
    int status = track_transfer(dcb, addr_to_lba(&addr, dcb->heads), &addr, false, &n);
    if (status == XFER_OK && n == TRACK_SIZE) {
        dcb->track_valid = 1;
        dcb->track_lba = track;
    }
    return status;
}

int mysync(int fd)
{
    int r = fsync(fd);
    if (r != 0)
        printf("Unable to commit (sync) data to disk: %s\n", strerror(errno));
    return r;
}
