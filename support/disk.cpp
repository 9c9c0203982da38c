// Drive access common to every backend: addresses, the opener that chooses a
// backend, the backend dispatch, whole-track transfers and read_lba with its
// track reuse, read-ahead and sector-by-sector fallback.
#include "drivekit.h"
#include "ull.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    lba_to_addr(lba, dcb->geometry.heads, addr);
}

// ---------------------------------------------------------------- opening

static int g_open_flags = O_RDONLY;

void set_disk_access(disk_access access)
{
    g_open_flags = access == DISK_READ_WRITE ? O_RDWR : O_RDONLY;
}

int disk_open_flags()
{
    return g_open_flags;
}

void say_open_failure(disk_control_block *dcb, int err)
{
    dcb->io.open_errno = err;
    printf("Unable to open %s (%s) ", dcb->identity.device_path, strerror(err));
}

void set_image_geometry(disk_control_block *dcb)
{
    const uint64_t cylinder_sectors = 255 * TRACK_SECTORS;
    dcb->geometry.heads = 255;
    dcb->geometry.sectors_per_track = TRACK_SECTORS;
    // Enough cylinders to hold the drive, within the 16-bit geometry reply.
    dcb->geometry.cylinders = (dcb->geometry.total_sectors + cylinder_sectors - 1) / cylinder_sectors;
    if (dcb->geometry.cylinders > 65535)
        dcb->geometry.cylinders = 65535;
    dcb->geometry.geometry_valid = 1;
}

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
        printf("Open %s %s %llu on drive %s\n", dcb->identity.model, dcb->identity.serial,
               (ull)dcb->geometry.total_sectors, path);
    else
        printf("Open non-IDE (SCSI?) disk on drive %s\n", path);
}

int probe_serial_model(disk_control_block *dcb)
{
    return open_block_device(dcb);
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
        end_run_failed("Unable to allocate memory!");
    }
    struct stat st;
    if (!path_fits(path)) {
        // Opening the cut path could reach another file.
        dcb->io.open_errno = ENAMETOOLONG;
        printf("Unable to open %s (%s) ", path, strerror(ENAMETOOLONG));
        *status = DISK_OPEN_FAILED;
    } else if (const image_format *format = as_image ? image_format_of(path) : nullptr) {
        // Detected here once: the opener's backend keeps the format for the
        // drive block, the report and every later question.
        *status = format->open(dcb);
    } else {
        *status = probe_serial_model(dcb);
        if (*status != DISK_OPEN_OK && !dcb->geometry.geometry_valid && dcb->io.fd >= 0 && !as_image &&
            stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
            // A file answers no drive request; say how it can be read.
            snprintf(dcb->io.refusal, sizeof dcb->io.refusal,
                     "%s is a regular file, not a drive (give -image to read it as a disk image)",
                     path);
            printf("%s\n", dcb->io.refusal);
        }
    }
    if (*status == DISK_OPEN_OK && dcb->io.fd >= 0)
        posix_fadvise(dcb->io.fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // compares read front to back
    announce(dcb, path);
    return dcb;
}

void close_disk(disk_control_block *dcb)
{
    const disk_backend *b = disk_backend_of(dcb);
    if (b->close != nullptr)
        b->close(dcb);
    dcb->io.opened = 0;
    track_cache_release(dcb);
}

unsigned char *track_buffer_of(disk_control_block *dcb)
{
    return dcb->cache.track_buffer;
}

void track_cache_start(disk_control_block *dcb)
{
    dcb->cache.track_valid = 0;
    dcb->cache.last_track = UINT64_MAX;  // no track read yet
}

void track_cache_release(disk_control_block *dcb)
{
    dcb->cache.track_valid = 0;
    dcb->cache.ahead_tracks = 0;
    free(dcb->cache.ahead);
    dcb->cache.ahead = nullptr;
}

// ---------------------------------------------------------------- backend dispatch

const disk_backend *disk_backend_of(const disk_control_block *dcb)
{
    if (dcb->io.backend != nullptr)
        return dcb->io.backend;
    return dcb->io.is_image ? &raw_image_backend : &block_device_backend;
}

size_t disk_room(const disk_control_block *dcb, size_t n, uint64_t offset)
{
    const uint64_t end = dcb->geometry.total_sectors * SECTOR_SIZE;
    const uint64_t room = offset < end ? end - offset : 0;
    return n > room ? (size_t)room : n;
}

ssize_t disk_pread(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    return disk_backend_of(dcb)->read(dcb, buf, n, offset);
}

ssize_t disk_pwrite(const disk_control_block *dcb, const void *buf, size_t n, uint64_t offset)
{
    const disk_backend *b = disk_backend_of(dcb);
    if (b->write == nullptr) {
        errno = EROFS;
        return DISK_IO_FAILED;
    }
    return b->write(dcb, buf, n, offset);
}

int disk_sync(const disk_control_block *dcb)
{
    const disk_backend *b = disk_backend_of(dcb);
    int r = b->sync != nullptr ? b->sync(dcb) : 0;
    if (r != 0)
        printf("Unable to commit (sync) data to disk: %s\n", strerror(errno));
    return r;
}

// ---------------------------------------------------------------- transfers

void *alloc_aligned(size_t size)
{
    size_t rounded = (size + PAGE_ALIGN - 1) / PAGE_ALIGN * PAGE_ALIGN;
    void *p = aligned_alloc(PAGE_ALIGN, rounded);
    if (p != nullptr)
        memset(p, 0, rounded);
    return p;
}

namespace {
thread_local read_messages *t_read_messages = nullptr;
}

void set_read_messages(read_messages *sink)
{
    t_read_messages = sink;
}

void read_message(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    read_messages *sink = t_read_messages;
    if (sink == nullptr) {
        vprintf(format, args);
        va_end(args);
        return;
    }
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t need = sink->length + (size_t)n + 1;
        if (need > sink->capacity) {
            size_t capacity = need < 2 * sink->capacity ? 2 * sink->capacity : need;
            char *grown = static_cast<char *>(realloc(sink->text, capacity));
            if (grown == nullptr) {
                va_end(again);
                return;  // no memory for the text: the statuses still tell what failed
            }
            sink->text = grown;
            sink->capacity = capacity;
        }
        vsnprintf(sink->text + sink->length, (size_t)n + 1, format, again);
        sink->length += (size_t)n;
    }
    va_end(again);
}

static void print_seek_failure(const disk_control_block *dcb, int e, uint64_t lba, const disk_addr *addr)
{
    read_message("Error: %i (%s) has occurred attempting to seek on %s (lba: %llu)\n", e, strerror(e),
                 dcb->identity.device_path, (ull)lba);
    if (addr != nullptr)
        read_message("   Cylinder %llu, Head %llu, Sector %llu\n", (ull)addr->cylinder,
                     (ull)addr->head, (ull)addr->sector);
}

static void print_read_failure(const disk_control_block *dcb, int e)
{
    read_message("Error: %i (%s) has occurred attempting to read from %s\n", e, strerror(e),
                 dcb->identity.device_path);
}

// Moves n bytes at lba between the drive and buf through the backend; an LBA
// past any byte offset fails as a seek, since a wrapped offset would reach
// another sector. Prints nothing.
static ssize_t move_bytes(disk_control_block *dcb, uint64_t lba, unsigned char *buf, size_t n,
                          bool write_it)
{
    int64_t offset;
    if (!lba_to_offset(lba, &offset)) {
        errno = EINVAL;
        return DISK_SEEK_FAILED;
    }
    return write_it ? disk_pwrite(dcb, buf, n, (uint64_t)offset)
                    : disk_pread(dcb, buf, n, (uint64_t)offset);
}

// How one track transfer ended, for the caller that reads sector by sector.
struct track_result {
    ssize_t moved = 0;         // bytes moved
    bool read_failed = false;  // the read itself failed (not the seek); its line is not printed
    int read_errno = 0;
};

// Moves one track between the drive and track_buffer and prints what went
// wrong. With result given, a failed read is left to the caller to report.
static int track_transfer(disk_control_block *dcb, uint64_t lba, const disk_addr *addr, bool write_it,
                          track_result *result = nullptr)
{
    ssize_t n = move_bytes(dcb, lba, dcb->cache.track_buffer, TRACK_SIZE, write_it);
    int e = errno;
    if (result != nullptr)
        result->moved = n > 0 ? n : 0;
    if (n == DISK_SEEK_FAILED) {
        print_seek_failure(dcb, e, lba, addr);
        return XFER_FAILED;
    }
    if (n == 0) {
        read_message(write_it ? "An attempt was made to access an invalid address(LBA): %llu on %s\n"
                              : "an attempt was made to access an invalid address(LBA): %llu on %s\n",
                     (ull)lba, dcb->identity.device_path);
        return XFER_EMPTY;
    }
    if (n < 0) {
        if (write_it) {
            printf("Error: %i (%s) has occurred attempting to write to %s\n", e, strerror(e),
                   dcb->identity.device_path);
        } else if (result != nullptr) {
            result->read_failed = true;
            result->read_errno = e;
        } else {
            print_read_failure(dcb, e);
        }
        return XFER_FAILED;
    }
    // A short transfer counts as done; the rest of the buffer keeps its old bytes.
    return XFER_OK;
}

static void forget_tracks(disk_control_block *dcb)
{
    dcb->cache.track_valid = 0;
    dcb->cache.track_bad = 0;
    dcb->cache.ahead_tracks = 0;
}

int disk_read(disk_control_block *dcb, const disk_addr *addr)
{
    forget_tracks(dcb);
    return track_transfer(dcb, addr_to_lba(addr, dcb->geometry.heads), addr, false);
}

int disk_write(disk_control_block *dcb, const disk_addr *addr)
{
    forget_tracks(dcb);
    return track_transfer(dcb, addr_to_lba(addr, dcb->geometry.heads), addr, true);
}

int disk_read_lba(disk_control_block *dcb, uint64_t lba)
{
    forget_tracks(dcb);
    return track_transfer(dcb, lba, nullptr, false);
}

// Reads up to AHEAD_TRACKS whole tracks from track in one transfer, silently.
// Succeeds only when every track came back in full; otherwise the caller reads
// track by track, so that each track's status is that of a single-track read.
static bool read_ahead(disk_control_block *dcb, uint64_t track)
{
    if (track < dcb->cache.no_ahead_below || track >= dcb->geometry.total_sectors)
        return false;
    uint64_t tracks = (dcb->geometry.total_sectors - track) / TRACK_SECTORS;  // whole tracks inside the drive
    if (tracks > AHEAD_TRACKS)
        tracks = AHEAD_TRACKS;
    if (tracks < 2)
        return false;
    if (dcb->cache.ahead == nullptr) {
        dcb->cache.ahead = static_cast<unsigned char *>(alloc_aligned((size_t)AHEAD_TRACKS * TRACK_SIZE));
        if (dcb->cache.ahead == nullptr)
            return false;  // no memory: single-track reads serve as well
    }
    dcb->cache.ahead_tracks = 0;
    size_t want = (size_t)tracks * TRACK_SIZE;
    ssize_t n = move_bytes(dcb, track, dcb->cache.ahead, want, false);
    if (n != (ssize_t)want) {
        dcb->cache.no_ahead_below = track + tracks * TRACK_SECTORS;
        return false;
    }
    dcb->cache.ahead_lba = track;
    dcb->cache.ahead_tracks = tracks;
    return true;
}

// Marks the sectors of the track at track from index from on that lie past
// the end of the drive as past the end of its data.
static void mark_past_end(disk_control_block *dcb, uint64_t track, int from)
{
    for (int i = 0; i < TRACK_SECTORS; i++) {
        if (i >= from || track + (uint64_t)i >= dcb->geometry.total_sectors) {
            dcb->cache.track_bad |= 1ull << i;
            dcb->cache.track_bad_errno[i] = 0;
        }
    }
}

// After a failed read of the track at track, reads its sectors one at a time
// into their places in track_buffer and remembers those that fail. Sectors
// past the end of the drive are not read. The track then counts as read.
static void read_sector_by_sector(disk_control_block *dcb, uint64_t track)
{
    dcb->cache.track_bad = 0;
    for (int i = 0; i < TRACK_SECTORS; i++) {
        uint64_t lba = track + (uint64_t)i;
        if (lba >= dcb->geometry.total_sectors)
            break;
        ssize_t n = move_bytes(dcb, lba, dcb->cache.track_buffer + (size_t)i * SECTOR_SIZE, SECTOR_SIZE,
                               false);
        if (n != SECTOR_SIZE) {
            // A failed read is unreadable for its reason; a sector that comes
            // back empty or cut lies past the end of the drive's data.
            dcb->cache.track_bad |= 1ull << i;
            dcb->cache.track_bad_errno[i] = n < 0 ? errno : 0;
        }
    }
    mark_past_end(dcb, track, TRACK_SECTORS);
    dcb->cache.track_valid = 1;
    dcb->cache.track_lba = track;
}

// The status of a sector of the track held in track_buffer; prints its error
// line when it could not be read.
static int sector_status(const disk_control_block *dcb, uint64_t lba)
{
    uint64_t i = lba - dcb->cache.track_lba;
    if ((dcb->cache.track_bad >> i & 1) == 0)
        return XFER_OK;
    if (dcb->cache.track_bad_errno[i] == 0) {
        // Past the end of the data: what a read that starts there gives.
        read_message("an attempt was made to access an invalid address(LBA): %llu on %s\n",
                     (ull)lba, dcb->identity.device_path);
        return XFER_EMPTY;
    }
    print_read_failure(dcb, dcb->cache.track_bad_errno[i]);
    return XFER_FAILED;
}

int read_lba(disk_control_block *dcb, uint64_t lba, unsigned char **sector_ptr)
{
    size_t in_track = (lba % TRACK_SECTORS) * SECTOR_SIZE;
    uint64_t track = lba - lba % TRACK_SECTORS;
    *sector_ptr = dcb->cache.track_buffer + in_track;

    bool sequential = track == dcb->cache.last_track + TRACK_SECTORS;
    dcb->cache.last_track = track;

    // A track read before and untouched since is not read again.
    if (dcb->cache.track_valid && dcb->cache.track_lba == track)
        return sector_status(dcb, lba);
    if (dcb->cache.ahead_tracks > 0 && track >= dcb->cache.ahead_lba &&
        track < dcb->cache.ahead_lba + dcb->cache.ahead_tracks * TRACK_SECTORS) {
        *sector_ptr = dcb->cache.ahead + (track - dcb->cache.ahead_lba) * SECTOR_SIZE + in_track;
        return XFER_OK;
    }
    if (sequential && read_ahead(dcb, track)) {
        *sector_ptr = dcb->cache.ahead + in_track;
        return XFER_OK;
    }

    disk_addr addr;
    lba_to_chs(dcb, lba, &addr);
    addr.sector = 1;
    forget_tracks(dcb);
    track_result result;
    int status = track_transfer(dcb, addr_to_lba(&addr, dcb->geometry.heads), &addr, false, &result);
    if (result.read_failed) {
        if (lba >= dcb->geometry.total_sectors) {
            // No sector of the drive to fall back on.
            print_read_failure(dcb, result.read_errno);
            return status;
        }
        // One bad sector must not cost its neighbours: only the sectors that
        // fail on their own are read errors.
        read_sector_by_sector(dcb, track);
        return sector_status(dcb, lba);
    }
    if (status == XFER_OK) {
        dcb->cache.track_valid = 1;
        dcb->cache.track_lba = track;
        if (result.moved < TRACK_SIZE || track + TRACK_SECTORS > dcb->geometry.total_sectors) {
            // A short read covers only the whole sectors it returned: the rest
            // of the buffer is stale and must never pass for the drive's data.
            mark_past_end(dcb, track, (int)(result.moved / SECTOR_SIZE));
            return sector_status(dcb, lba);
        }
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
