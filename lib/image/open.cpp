// Opening a drive by its path: a block device through the probe, a regular
// file given as an image through the format the table finds for it.
#include "image/image.h"
#include "image/sector_guess.h"
#include "base/ull.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A zeroed record for path; null when there is no memory. A path too long for
// device_path is kept cut there for the messages only; the caller refuses it.
static disk_control_block *new_record(const char *path)
{
    disk_control_block *dcb = static_cast<disk_control_block *>(alloc_aligned(sizeof *dcb));
    if (dcb == nullptr)
        return nullptr;
    snprintf(dcb->identity.device_path, sizeof dcb->identity.device_path, "%s", path);
    dcb->identity.is_scsi = dcb->identity.device_path[5] == 's' ? 1 : 0;
    dcb->io.fd = -1;
    track_cache_start(dcb);
    dcb->geometry.logical_sector_size = SECTOR_SIZE;
    dcb->geometry.physical_sector_size = SECTOR_SIZE;
    return dcb;
}

static bool path_fits(const char *path)
{
    return strnlen(path, PATH_MAX) < PATH_MAX;
}

static void announce(const disk_control_block *dcb, const char *path)
{
    if (dcb->io.opened)
        say_text("Open %s %s %llu on drive %s\n", dcb->identity.model, dcb->identity.serial,
               (ull)dcb->geometry.total_sectors, path);
    else
        say_text("Open non-IDE (SCSI?) disk on drive %s\n", path);
}

disk_control_block *open_disk(const char *path, int *status)
{
    return open_disk_as(path, status, 0);
}

disk_control_block *open_disk_as(const char *path, int *status, int as_image)
{
    disk_control_block *dcb = new_record(path);
    if (dcb == nullptr) {
        // No memory for the record is no memory for the run: it ends as any
        // run without memory does, with its reason, report and trailer.
        fail_run_no_memory();
    }
    struct stat st;
    if (!path_fits(path)) {
        // Opening the cut path could reach another file.
        dcb->io.open_errno = ENAMETOOLONG;
        say_text("Unable to open %s (%s) ", path, strerror(ENAMETOOLONG));
        *status = STATUS_FAILED;
    } else if (const image_format *format = as_image ? image_format_of(path) : nullptr) {
        // Detected here once: the opener's backend keeps the format for the
        // drive block, the report and every later question.
        *status = format->open(dcb);
        // The sector size the tables are read in, when the format records none.
        if (*status == STATUS_OK)
            apply_sector_guess(dcb);
    } else {
        *status = probe_serial_model(dcb);
        if (*status != STATUS_OK && !dcb->geometry.geometry_valid && dcb->io.fd >= 0 && !as_image &&
            stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
            // A file answers no drive request; say how it can be read.
            snprintf(dcb->io.refusal, sizeof dcb->io.refusal,
                     "%s is a regular file, not a drive (give -image to read it as a disk image)",
                     path);
            say_text("%s\n", dcb->io.refusal);
        }
    }
    if (*status == STATUS_OK && dcb->io.fd >= 0)
        posix_fadvise(dcb->io.fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // compares read front to back
    announce(dcb, path);
    return dcb;
}
