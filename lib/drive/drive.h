// A drive as a record and a backend: the block devices, the backend
// interface every image format fills, and the track I/O (reads and writes
// by tracks of 63 sectors, read-ahead, read_lba) on top of any backend.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "base/base.h"
#include "base/status.h"
#include "drive/record.h"

// What a block device is, as sysfs tells it (/sys/dev/block/MAJ:MIN and its driver).
enum drive_kind {
    DRIVE_BY_PATH = 0,  // no block device known to sysfs: device_path[5] 's' is SCSI, else IDE
    DRIVE_SCSI,         // the sd driver: SATA through libata, SAS, USB storage
    DRIVE_IDE,          // the hd driver
    DRIVE_NVME,         // an NVMe namespace
    DRIVE_VIRTIO,       // virtio_blk
    DRIVE_MD,           // a Linux software RAID array
    DRIVE_DM,           // a device-mapper device
    DRIVE_LOOP,         // a loop device
    DRIVE_OTHER,        // any other block device
};

// ---------------------------------------------------------------- drive backends
//
// Every drive is reached through one backend: a record of functions that move
// bytes at a byte offset of the drive. The track reads, read_lba, the drive
// block of the run log and the programs' single-sector transfers all go
// through it, so nothing above this layer knows what kind of drive it reads.
// Block devices (block_device.cpp) and plain files (file_backend.cpp) are
// this layer's own; every image format is a backend and an entry of the
// image-format table one layer up, whose opener fills a record that
// open_disk_as allocated (geometry, size, identity, backend, backend_data,
// opened, the format).

// What a backend transfer returns besides a byte count.
constexpr ssize_t DISK_IO_FAILED = -1;    // the transfer failed; errno says why
constexpr ssize_t DISK_SEEK_FAILED = -2;  // the offset could not be reached; errno says why

// Filled with designated initializers; a member left out is null (or 0):
// the backend has no such operation (no write: the drive is read-only).
struct disk_backend {
    const char *name = nullptr;  // "block device", "raw image"
    // The transfers take the record as const: what a backend changes as it
    // works lives behind backend_data.
    // Move up to n bytes between buf and the drive at byte offset. Return the
    // bytes moved (0 at or past the end of the drive, fewer than n across
    // it), or DISK_IO_FAILED / DISK_SEEK_FAILED with errno set. Never retry.
    ssize_t (*read)(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset) = nullptr;
    ssize_t (*write)(const disk_control_block *dcb, const void *buf, size_t n,
                     uint64_t offset) = nullptr;
    // Commits written data: 0, or -1 with errno set.
    int (*sync)(const disk_control_block *dcb) = nullptr;
    // Releases what the backend holds; the record stays valid (fd becomes -1).
    void (*close)(disk_control_block *dcb) = nullptr;
    // Writes the backend's own lines at the end of the drive block (none: null).
    void (*describe)(const disk_control_block *dcb, FILE *log) = nullptr;
    // Writes what the backend found while reading and has not written yet, such
    // as a damaged EWF chunk (none: null). Called through log_disk_notes.
    void (*notes)(const disk_control_block *dcb, FILE *log) = nullptr;
    // 1 when the drive's bytes are those of the file dcb->fd holds open, at
    // the same offsets: the sequential readers may then map what the page
    // cache already holds instead of copying it.
    int mappable = 0;
};

extern const disk_backend block_device_backend;
extern const disk_backend raw_image_backend;


// The backend a record uses (its own, or the one a null backend stands for).
const disk_backend *disk_backend_of(const disk_control_block *dcb);
// Of a transfer of n bytes at offset, the bytes inside the drive's whole
// sectors (0 at or past its end): what a backend moves at most.
size_t disk_room(const disk_control_block *dcb, size_t n, uint64_t offset);
// The backend transfers of a record, as above.
ssize_t disk_pread(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset);
ssize_t disk_pwrite(const disk_control_block *dcb, const void *buf, size_t n, uint64_t offset);
// Commits written data; prints "Unable to commit (sync) data to disk: %s" on
// failure, as mysync does. Returns the commit's result.
int disk_sync(const disk_control_block *dcb);
// Releases the drive through its backend. Programs never need it (drives stay
// open until exit); tests and long-lived callers do.
void close_disk(disk_control_block *dcb);

// The opener of the block device backend (the probe); the image formats'
// openers fill their rows of the image-format table the same way. Fills dcb
// (device_path already set) and returns 0 or 1; a failed open is said on
// standard output with say_open_failure.
int open_block_device(disk_control_block *dcb);
int probe_serial_model(disk_control_block *dcb);  // the same
// Stores errno of a failed open in open_errno and prints
// "Unable to open <path> (<reason>) " with no line end: the rest of the line
// follows when the open is announced.
void say_open_failure(disk_control_block *dcb, int err);
// The geometry given to drives that report none: 255 heads, 63 sectors per
// track, enough cylinders to hold total_sectors (at most 65535); the
// geometry then counts as valid.
void set_image_geometry(disk_control_block *dcb);
// Flags for open64 under the access set_disk_access chose: O_RDONLY or O_RDWR.
int disk_open_flags();

// Tracks read in one read-ahead transfer (about 1 MiB).
constexpr int AHEAD_TRACKS = 32;

// Results of the track transfers.
constexpr int XFER_OK = 0;      // a positive number of bytes moved (a short transfer too)
constexpr int XFER_EMPTY = 1;   // 0 bytes moved: an address at or past the end of the drive
constexpr int XFER_FAILED = -1; // the seek or the transfer failed

// How open_disk and open_disk_as open a drive. Read-only unless the program is
// about to write to it, so that a run that only reads can never change a drive
// (and a write-protected drive or read-only image can still be compared).
enum disk_access { DISK_READ_ONLY = 0, DISK_READ_WRITE = 1 };
void set_disk_access(disk_access access);

void lba_to_chs(const disk_control_block *dcb, uint64_t lba, disk_addr *addr);
int disk_read(disk_control_block *dcb, const disk_addr *addr);
int disk_write(disk_control_block *dcb, const disk_addr *addr);
int disk_read_lba(disk_control_block *dcb, uint64_t lba);
// Reads the track holding lba and points sector_ptr at the sector inside
// track_buffer; sector_ptr is set first, whether or not the read succeeds.
// When the track cannot be read whole, its sectors are read one at a time and
// the result is that of the sector asked for: only a sector that fails on its
// own is a read error (its error line is printed each time it is asked for),
// and its neighbours come back as usual without another read.
// disk_read and disk_read_lba keep one status for the whole track.
int read_lba(disk_control_block *dcb, uint64_t lba, unsigned char **sector_ptr);
int mysync(int fd);

// The file a loop device reads. path is sysfs' loop/backing_file, the name it
// has now (" (deleted)" after it once it was removed; "" when sysfs does not
// say); dev and ino, valid when has_inode, are the file's device and inode as
// LOOP_GET_STATUS64 gives them, which find the file under any name, also
// after it was renamed or removed and is still held by another link.
struct loop_backing {
    std::string path;
    bool has_inode = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
// Fills *backing for a drive path that is a loop device (or a partition of
// one) with a file behind it; false for any other path. Opens the device
// read-only for the request and closes it again; writes nothing anywhere.
bool loop_backing_file(const char *path, loop_backing *backing);
