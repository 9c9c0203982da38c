// The record of one opened drive, as the parts that hold its different
// concerns: who the drive is, its shape, the track cache of the track I/O,
// and the backend that moves its bytes with what the open found.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "base/base.h"

// Characters kept of an image set's refusal message for the run log.
constexpr int IMAGE_REFUSAL_SIZE = 512;

struct disk_backend;
struct image_format;
struct hidden_area;

// Who the drive is: its name, what it says of itself and what the block
// device probe learned of its kind. All zero or empty for image backends
// (but the path, model and serial) and after a failed open.
struct drive_identity {
    // The path as given, whole: a path of PATH_MAX characters or more is
    // refused before anything is opened, so this never names another file.
    char device_path[PATH_MAX];
    char serial[21];               // at most 20 characters, terminated
    char model[41];                // at most 40 characters, terminated
    // Chooses the drive block's label ("Non-IDE disk"): 0 for an IDE (hd)
    // drive, 1 for every other kind; by device_path[5] == 's' for a path that
    // is no block device known to sysfs.
    int is_scsi;
    int kind;                 // a drive_kind
    int write_protected;      // 1 when BLKROGET said the device is read-only
    int path_is_link;         // 1 when device_path is a symbolic link
    char node_path[PATH_MAX]; // device_path with every link followed; "" when unresolved
    // The kind's own drive block line ("NVMe drive: firmware 1.2.3, namespace 1");
    // "" when the kind has none.
    char kind_line[PATH_MAX + 128];
};

// The drive's shape. Sector numbers everywhere stay in 512-byte units.
struct drive_geometry {
    uint64_t total_sectors;        // drive size in 512-byte sectors
    // From HDIO_GETGEO; for a block device that gives none or 0 heads
    // (geometry_assumed then set) and for images, 255 heads and 63 sectors
    // with the cylinders that hold total_sectors. heads is never
    // 0 after a successful open; a path that is no block device and reports 0
    // heads is refused.
    uint64_t cylinders;
    uint64_t heads;
    uint64_t sectors_per_track;    // reported only, never used for addressing
    int geometry_valid;            // 1 once the geometry above is set
    int geometry_assumed;     // 1 when the drive gave no usable geometry: 255/63 taken
    // 1 when a device other than an sd or hd drive reported a geometry: its
    // driver invents one (NVMe 64 heads / 32 sectors, md 2/4), so the drive
    // block names it as such instead of warning that the drive is unsupported.
    int geometry_made_up;
    // Bytes per sector as the drive reports them (BLKSSZGET, BLKPBSZGET); 512
    // for images and for drives that do not say. 0 in a record filled by hand
    // counts as 512.
    uint32_t logical_sector_size;
    uint32_t physical_sector_size;
};

// The tracks the track I/O holds for reuse and read-ahead. Its fields are the
// track I/O's own: everything else reaches the cache through the functions
// declared beside the track reads (track_scratch, track_cache_start,
// track_cache_release).
struct track_cache {
    // Filled by every track read and sent by every track write. A sector pointer
    // from read_lba into it is valid until the next transfer on this drive.
    // Page-aligned, as is every buffer a transfer lands in: the kernel copies
    // into a buffer that starts inside a page several times slower.
    alignas(PAGE_ALIGN) unsigned char track_buffer[TRACK_SIZE];

    // Reuse of tracks already read, for read_lba only; any other transfer on
    // the drive (disk_read, disk_write, disk_read_lba) forgets both.
    // track_buffer holds the track at track_lba, read successfully except for
    // the sectors whose bits are set in track_bad (bit i: sector track_lba + i),
    // which failed when read one at a time; track_bad_errno[i] is why, 0 for a
    // sector past the end of the drive's data (a read that came back short).
    int track_valid;
    uint64_t track_lba;
    uint64_t track_bad;
    int track_bad_errno[TRACK_SECTORS];
    // Read-ahead for sequential reads: ahead_tracks full tracks from ahead_lba,
    // all read successfully in one transfer. ahead is null until first used.
    unsigned char *ahead;
    uint64_t ahead_lba;
    uint64_t ahead_tracks;
    // A read-ahead that failed or came back short is not tried again below this LBA.
    uint64_t no_ahead_below;
    // The track that read_lba asked for last, to tell sequential reading.
    uint64_t last_track;
};

// The backend that moves the drive's bytes, and what the open found.
struct drive_io {
    int fd;                        // negative when the open failed (or the backend has none)
    int open_errno;                // errno of the failed open, else 0
    // Set for a regular file opened as a raw disk image; partial_bytes are the
    // bytes behind its last whole sector, which are not part of the drive.
    int is_image;
    uint64_t partial_bytes;
    // The backend that moves this drive's bytes, and its own state. A null
    // backend (a record filled by hand) reads and writes fd: as a raw image
    // when is_image is set, else as a block device.
    const disk_backend *backend;
    void *backend_data;
    // The image format the drive was opened as, set by its opener; null for
    // a block device (a record filled by hand with is_image set reads as raw).
    const image_format *format;
    // 1 once the backend holds the drive open (the "Open ..." line is printed).
    int opened;
    // Why an image set was refused when it was opened (a missing piece, an
    // incomplete EWF set), for the run log; "" otherwise.
    char refusal[IMAGE_REFUSAL_SIZE];
};

// One opened drive. Allocated by open_disk, never freed.
// After a failed probe only the fields filled before the failure are set;
// the rest keep their zero start values (after a failed open:
// identity.device_path, identity.is_scsi, io.fd and io.open_errno only).
struct disk_control_block {
    track_cache cache;  // first: its buffer's page alignment costs no padding
    drive_identity identity;
    drive_geometry geometry;
    drive_io io;
    // What the drive told of sectors past its visible end (hidden_area.h);
    // null for images and drives that did not open.
    hidden_area *hidden;
};

// The track cache from outside the track I/O. The track buffer holds what the
// last transfer on the drive moved (disk_read, disk_read_lba, a track read);
// it is also the buffer a caller fills before disk_write.
unsigned char *track_buffer_of(disk_control_block *dcb);
// Marks the cache of a record filled by hand empty, as open_disk leaves it:
// no track held, none read yet.
void track_cache_start(disk_control_block *dcb);
// Frees the read-ahead buffer and forgets every track held; the record stays
// usable and allocates a new buffer when it reads ahead again.
void track_cache_release(disk_control_block *dcb);
