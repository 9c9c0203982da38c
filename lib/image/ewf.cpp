// EWF (E01, Ex01, S01) image sets, read through libewf.
//
// libewf does not fail a read of a chunk whose checksum is wrong: it hands
// back data and counts a checksum error. After every read this backend asks
// whether the count grew and keeps the damaged chunks' sectors; every later
// read that touches them fails, so damaged data is never compared as good.
// The set is read and checked a whole chunk at a time, since a chunk is what
// its checksum and its table entry vouch for: when any part of a chunk fails
// (a table entry that points at the wrong place gives part of a chunk and
// fails the rest), every sector of it is a read error.
#include "image/image.h"
#include "base/ull.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>

#include <libewf.h>

namespace {

struct error_free {
    void operator()(libewf_error_t *e) const { libewf_error_free(&e); }
};
using error_ptr = std::unique_ptr<libewf_error_t, error_free>;

struct handle_free {
    void operator()(libewf_handle_t *h) const
    {
        libewf_error_t *e = nullptr;
        libewf_handle_close(h, &e);
        if (e != nullptr)
            libewf_error_free(&e);
        libewf_handle_free(&h, &e);
        if (e != nullptr)
            libewf_error_free(&e);
    }
};
using handle_ptr = std::unique_ptr<libewf_handle_t, handle_free>;

// The segment names of libewf_glob, freed with it.
struct glob_names {
    char **names = nullptr;
    int count = 0;
    ~glob_names()
    {
        if (names != nullptr) {
            libewf_error_t *e = nullptr;
            libewf_glob_free(names, count, &e);
            if (e != nullptr)
                libewf_error_free(&e);
        }
    }
};

// libewf's own text for an error, on one line.
void print_error(const char *what, const char *path, libewf_error_t *error)
{
    char text[512] = "";
    if (error != nullptr && libewf_error_sprint(error, text, sizeof text) > 0) {
        for (char *c = text; *c; c++)
            if (*c == '\n')
                *c = ' ';
        size_t n = strlen(text);
        while (n > 0 && text[n - 1] == ' ')
            text[--n] = '\0';
    }
    image_refusal("%s %s: %s\n", what, path, text[0] ? text : "libewf reports no reason");
}

// A header or hash value into field; "" when the set has none.
template <typename Getter>
void take_value(Getter get, const char *identifier, char *field, size_t field_size)
{
    uint8_t value[256];
    libewf_error_t *e = nullptr;
    field[0] = '\0';
    if (get((const uint8_t *)identifier, strlen(identifier), value, sizeof value, &e) == 1) {
        // A longer value is cut to the field, as a drive's identity is.
        size_t n = strnlen((const char *)value, sizeof value);
        if (n > field_size - 1)
            n = field_size - 1;
        memcpy(field, value, n);
        field[n] = '\0';
    }
    if (e != nullptr)
        libewf_error_free(&e);
}

}  // namespace

struct ewf_image {
    handle_ptr handle;
    ewf_facts facts{};
    uint32_t checksum_errors = 0;          // libewf's count already taken in
    std::vector<ewf_bad_range> bad;         // in 512-byte sectors, in the order found
    // Held while bad grows on the thread that reads the set and while another
    // thread copies from it for the run log.
    std::mutex bad_lock;
    uint64_t chunk_bytes = 0;               // of the set, a whole number of 512-byte sectors
    // The last chunk read for a read of part of it; only a chunk read whole
    // and sound is kept.
    std::vector<unsigned char> chunk;
    uint64_t chunk_held = UINT64_MAX;       // its number; UINT64_MAX: none
};

bool is_ewf_file(const char *path)
{
    libewf_error_t *e = nullptr;
    int r = libewf_check_file_signature(path, &e);
    if (e != nullptr)
        libewf_error_free(&e);
    return r == 1;
}

std::vector<std::string> ewf_segment_files(const char *path)
{
    std::vector<std::string> files{path};
    glob_names glob;
    libewf_error_t *error = nullptr;
    if (libewf_glob(path, strlen(path), LIBEWF_FORMAT_UNKNOWN, &glob.names, &glob.count,
                    &error) == 1) {
        for (int i = 0; i < glob.count; i++)
            if (glob.names[i] != nullptr && strcmp(glob.names[i], path) != 0)
                files.push_back(glob.names[i]);
    } else if (error != nullptr) {
        libewf_error_free(&error);
    }
    return files;
}

int ewf_image_open(const char *path, ewf_image **image)
{
    *image = nullptr;
    libewf_error_t *raw_error = nullptr;
    glob_names glob;
    // The other segments are found by their names. A segment under a name
    // libewf does not know (a renamed E01) is opened on its own: a set of one
    // segment reads, the first of several is refused below as incomplete.
    char *single[1] = {const_cast<char *>(path)};
    char *const *names = single;
    int count = 1;
    if (libewf_glob(path, strlen(path), LIBEWF_FORMAT_UNKNOWN, &glob.names, &glob.count,
                    &raw_error) == 1 &&
        glob.count >= 1) {
        names = glob.names;
        count = glob.count;
    } else if (raw_error != nullptr) {
        libewf_error_free(&raw_error);
    }
    libewf_handle_t *raw_handle = nullptr;
    if (libewf_handle_initialize(&raw_handle, &raw_error) != 1) {
        error_ptr error(raw_error);
        print_error("Unable to open EWF image", path, error.get());
        return 1;
    }
    // Freed on every path from here on, also when open fails.
    handle_ptr handle(raw_handle);
    if (libewf_handle_open(handle.get(), names, count, LIBEWF_OPEN_READ, &raw_error) != 1) {
        error_ptr error(raw_error);
        print_error("Unable to open EWF image", path, error.get());
        return 1;
    }

    // libewf opens a set with a missing or cut-short segment and fails the
    // reads of what is not there; such a set is refused as a whole instead.
    if (libewf_handle_segment_files_corrupted(handle.get(), &raw_error) != 0) {
        error_ptr error(raw_error);
        image_refusal("EWF image %s is incomplete or damaged: a segment file is missing or cut short "
               "(%d found)\n", path, count);
        return 1;
    }

    std::unique_ptr<ewf_image> img(new ewf_image);
    ewf_facts &f = img->facts;
    size64_t media_size = 0;
    uint32_t bytes_per_sector = 0;
    if (libewf_handle_get_media_size(handle.get(), &media_size, &raw_error) != 1 ||
        libewf_handle_get_bytes_per_sector(handle.get(), &bytes_per_sector, &raw_error) != 1) {
        error_ptr error(raw_error);
        print_error("Unable to read the media size of EWF image", path, error.get());
        return 1;
    }
    f.media_size = media_size;
    f.bytes_per_sector = bytes_per_sector;
    f.segments = count;
    size32_t chunk_size = 0;
    if (libewf_handle_get_chunk_size(handle.get(), &chunk_size, &raw_error) != 1 || chunk_size == 0 ||
        chunk_size % SECTOR_SIZE != 0) {
        error_ptr error(raw_error);
        print_error("Unable to read the chunk size of EWF image", path, error.get());
        return 1;
    }
    img->chunk_bytes = chunk_size;
    img->chunk.resize(chunk_size);

    auto header = [&](const uint8_t *id, size_t id_len, uint8_t *value, size_t size,
                      libewf_error_t **error) {
        return libewf_handle_get_utf8_header_value(handle.get(), id, id_len, value, size, error);
    };
    auto hash = [&](const uint8_t *id, size_t id_len, uint8_t *value, size_t size,
                    libewf_error_t **error) {
        return libewf_handle_get_utf8_hash_value(handle.get(), id, id_len, value, size, error);
    };
    take_value(header, "model", f.model, sizeof f.model);
    take_value(header, "serial_number", f.serial, sizeof f.serial);
    take_value(header, "case_number", f.case_number, sizeof f.case_number);
    take_value(header, "evidence_number", f.evidence_number, sizeof f.evidence_number);
    take_value(header, "examiner_name", f.examiner, sizeof f.examiner);
    take_value(header, "acquiry_date", f.acquisition_date, sizeof f.acquisition_date);
    take_value(hash, "MD5", f.md5, sizeof f.md5);
    take_value(hash, "SHA1", f.sha1, sizeof f.sha1);

    img->handle = std::move(handle);
    *image = img.release();
    return 0;
}

void ewf_image_close(ewf_image *image)
{
    delete image;
}

const ewf_facts *ewf_image_info(const ewf_image *image)
{
    return &image->facts;
}

const ewf_bad_range *ewf_image_bad_ranges(const ewf_image *image, int *count)
{
    *count = (int)image->bad.size();
    return image->bad.data();
}

// Keeps the chunks that hold sectors first .. last as damaged, whole, and
// says so once.
static void keep_bad(ewf_image *image, uint64_t first, uint64_t last, bool unreadable)
{
    const uint64_t per_chunk = image->chunk_bytes / SECTOR_SIZE;
    const uint64_t sectors = (image->facts.media_size + SECTOR_SIZE - 1) / SECTOR_SIZE;
    ewf_bad_range r{first - first % per_chunk, (last / per_chunk + 1) * per_chunk - 1, unreadable};
    if (r.last >= sectors)
        r.last = sectors - 1;
    {
        std::lock_guard<std::mutex> hold(image->bad_lock);
        for (const ewf_bad_range &b : image->bad)
            if (b.first <= r.first && r.last <= b.last)
                return;
        image->bad.push_back(r);
    }
    say_text(unreadable ? "EWF chunk unreadable: sectors %llu-%llu\n"
                            : "EWF checksum error: sectors %llu-%llu\n",
                 (ull)r.first, (ull)r.last);
}

// Takes in the checksum errors libewf counted since the last call.
static void take_checksum_errors(ewf_image *image)
{
    libewf_error_t *e = nullptr;
    uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(image->handle.get(), &count, &e) != 1) {
        libewf_error_free(&e);
        return;
    }
    const uint64_t per_sector = image->facts.bytes_per_sector;
    for (uint32_t i = image->checksum_errors; i < count; i++) {
        uint64_t start = 0, sectors = 0;
        if (libewf_handle_get_checksum_error(image->handle.get(), i, &start, &sectors, &e) != 1) {
            libewf_error_free(&e);
            continue;
        }
        if (sectors == 0)
            continue;
        // libewf counts in the imaged drive's sectors; the drive here has 512-byte ones.
        keep_bad(image, start * per_sector / SECTOR_SIZE,
                 ((start + sectors) * per_sector + SECTOR_SIZE - 1) / SECTOR_SIZE - 1, false);
    }
    image->checksum_errors = count;
}

// True when libewf's checksum error ranges (512-byte sectors first .. last
// in the set's own sectors) cover part of the sectors first .. last. libewf
// merges a new damaged chunk into a range next to it without counting a new
// error, so a chunk just read is looked for in the ranges themselves, which
// libewf keeps in order of their starts.
static bool flagged_by_libewf(ewf_image *image, uint64_t first, uint64_t last)
{
    const uint64_t per_sector = image->facts.bytes_per_sector;
    uint64_t lo = 0, hi = image->checksum_errors;  // the ranges that start at or before last
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        uint64_t start = 0, sectors = 0;
        libewf_error_t *e = nullptr;
        if (libewf_handle_get_checksum_error(image->handle.get(), (uint32_t)mid, &start, &sectors,
                                             &e) != 1) {
            libewf_error_free(&e);
            return false;
        }
        if (start * per_sector / SECTOR_SIZE <= last)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return false;
    uint64_t start = 0, sectors = 0;
    libewf_error_t *e = nullptr;
    if (libewf_handle_get_checksum_error(image->handle.get(), (uint32_t)(lo - 1), &start, &sectors,
                                         &e) != 1) {
        libewf_error_free(&e);
        return false;
    }
    return sectors != 0 && ((start + sectors) * per_sector + SECTOR_SIZE - 1) / SECTOR_SIZE > first;
}

static bool is_bad(const ewf_image *image, uint64_t first, uint64_t last)
{
    for (const ewf_bad_range &b : image->bad)
        if (b.first <= last && first <= b.last)
            return true;
    return false;
}

// Reads chunk number chunk, length bytes (the whole chunk, or what the media
// holds of the last one), into to; false when any part of it is damaged.
static bool read_chunk(ewf_image *image, uint64_t chunk, unsigned char *to, size_t length)
{
    const uint64_t offset = chunk * image->chunk_bytes;
    const uint64_t first = offset / SECTOR_SIZE;
    const uint64_t last = (offset + length - 1) / SECTOR_SIZE;
    if (is_bad(image, first, last))
        return false;
    libewf_error_t *e = nullptr;
#if defined(DRIVEKIT_EWF_READ_AT_OFFSET)
    ssize_t n = libewf_handle_read_buffer_at_offset(image->handle.get(), to, length,
                                                    (off64_t)offset, &e);
#else
    ssize_t n = libewf_handle_read_random(image->handle.get(), to, length, (off64_t)offset, &e);
#endif
    if (e != nullptr)
        libewf_error_free(&e);
    take_checksum_errors(image);
    if (n != (ssize_t)length)
        keep_bad(image, first, last, true);
    else if (!is_bad(image, first, last) && flagged_by_libewf(image, first, last))
        keep_bad(image, first, last, false);
    return !is_bad(image, first, last);
}

ssize_t ewf_image_read(ewf_image *image, void *buffer, size_t count, uint64_t offset)
{
    const uint64_t media = image->facts.media_size;
    if (offset >= media)
        return 0;
    if (count > media - offset)
        count = (size_t)(media - offset);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        const uint64_t chunk = at / image->chunk_bytes;
        const uint64_t start = chunk * image->chunk_bytes;
        const size_t length = (size_t)std::min<uint64_t>(image->chunk_bytes, media - start);
        const size_t skip = (size_t)(at - start);
        const size_t take = std::min(length - skip, count - done);
        if (skip == 0 && take == length) {
            // A whole chunk goes straight to the caller.
            if (!read_chunk(image, chunk, out + done, length)) {
                errno = EIO;
                return -1;
            }
        } else {
            if (image->chunk_held != chunk) {
                image->chunk_held = UINT64_MAX;
                if (!read_chunk(image, chunk, image->chunk.data(), length)) {
                    errno = EIO;
                    return -1;
                }
                image->chunk_held = chunk;
            }
            memcpy(out + done, image->chunk.data() + skip, take);
        }
        done += take;
    }
    return (ssize_t)count;
}

// ---------------------------------------------------------------- the drive backend

namespace {

// What the backend keeps for one drive.
struct ewf_drive {
    ewf_image *image;
    int noted;  // damaged chunks already written to the run log
};

ewf_drive *drive_of(const disk_control_block *dcb)
{
    return static_cast<ewf_drive *>(dcb->io.backend_data);
}

ssize_t ewf_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    // The drive ends at the last whole sector of the media.
    n = disk_room(dcb, n, offset);
    if (n == 0)
        return 0;
    ssize_t r = ewf_image_read(drive_of(dcb)->image, buf, n, offset);
    return r < 0 ? DISK_IO_FAILED : r;
}

void ewf_close(disk_control_block *dcb)
{
    ewf_drive *d = drive_of(dcb);
    if (d != nullptr) {
        ewf_image_close(d->image);
        delete d;
    }
    dcb->io.backend_data = nullptr;
}

void ewf_describe(const disk_control_block *dcb, FILE *log)
{
    const ewf_drive *d = drive_of(dcb);
    if (d == nullptr)
        return;
    const ewf_facts *f = ewf_image_info(d->image);
    fprintf(log, "EWF image: %d segments, stored MD5 %s, stored SHA-1 %s\n", f->segments,
            f->md5[0] ? f->md5 : "none", f->sha1[0] ? f->sha1 : "none");
    if (f->bytes_per_sector != SECTOR_SIZE)
        fprintf(log, "Sector size: logical %u, physical %u\n", (unsigned)f->bytes_per_sector,
                (unsigned)f->bytes_per_sector);
    const struct {
        const char *label;
        const char *value;
    } lines[] = {
        {"Case number", f->case_number},
        {"Evidence number", f->evidence_number},
        {"Examiner", f->examiner},
        {"Acquisition date", f->acquisition_date},
    };
    for (const auto &line : lines) {
        if (line.value[0] == '\0')
            continue;
        fprintf(log, "%s: ", line.label);
        log_text(log, line.value);
        fprintf(log, "\n");
    }
}

void ewf_notes(const disk_control_block *dcb, FILE *log)
{
    ewf_drive *d = drive_of(dcb);
    if (d == nullptr)
        return;
    // A copy of each range, taken under the lock: the set's reader thread
    // may be adding to them (and moving them) meanwhile.
    for (;; d->noted++) {
        ewf_bad_range bad;
        {
            std::lock_guard<std::mutex> hold(d->image->bad_lock);
            if ((size_t)d->noted >= d->image->bad.size())
                break;
            bad = d->image->bad[(size_t)d->noted];
        }
        fprintf(log, bad.unreadable ? "EWF chunk unreadable: sectors %llu-%llu\n"
                                    : "EWF checksum error: sectors %llu-%llu\n",
                (ull)bad.first, (ull)bad.last);
    }
}

}  // namespace

extern const image_format ewf_image_format;

// No write: an EWF set is an acquisition record, never changed in place.
const disk_backend ewf_image_backend = {
    .name = "EWF image",
    .read = ewf_read,
    .write = nullptr,
    .sync = nullptr,
    .close = ewf_close,
    .describe = ewf_describe,
    .notes = ewf_notes,
    .mappable = 0,
};

const ewf_facts *disk_ewf_facts(const disk_control_block *dcb)
{
    if (dcb->io.backend != &ewf_image_backend || drive_of(dcb) == nullptr)
        return nullptr;
    return ewf_image_info(drive_of(dcb)->image);
}

int open_ewf_image(disk_control_block *dcb)
{
    dcb->io.backend = &ewf_image_backend;
    dcb->io.format = &ewf_image_format;
    dcb->io.is_image = 1;
    if (disk_open_flags() != O_RDONLY) {
        say_open_failure(dcb, EROFS);
        return STATUS_FAILED;
    }
    image_refusal_clear();
    ewf_image *image = nullptr;
    if (ewf_image_open(dcb->identity.device_path, &image) != 0) {
        keep_refusal(dcb);
        return STATUS_FAILED;
    }
    dcb->io.backend_data = new ewf_drive{image, 0};
    dcb->io.opened = 1;
    const ewf_facts *f = ewf_image_info(image);
    dcb->geometry.total_sectors = f->media_size / SECTOR_SIZE;
    dcb->io.partial_bytes = f->media_size % SECTOR_SIZE;
    set_image_geometry(dcb);
    // Partition tables are read in the imaged drive's own sectors.
    if (f->bytes_per_sector % SECTOR_SIZE == 0 && f->bytes_per_sector != 0) {
        dcb->geometry.logical_sector_size = f->bytes_per_sector;
        dcb->geometry.physical_sector_size = f->bytes_per_sector;
    }
    // Header text from the set goes into the drive block as it stands, so a
    // control character in it is blanked.
    clean_text(dcb->identity.model, sizeof dcb->identity.model, f->model);
    clean_text(dcb->identity.serial, sizeof dcb->identity.serial, f->serial);
    return STATUS_OK;
}

namespace {

// What the set's acquisition header says and the hashes it stores.
int ewf_report_facts(const disk_control_block *dcb, image_fact facts[], int capacity)
{
    const ewf_facts *e = disk_ewf_facts(dcb);
    if (e == nullptr)
        return 0;
    const image_fact all[] = {
        {"segments", nullptr, (uint64_t)e->segments},
        {"media_bytes", nullptr, e->media_size},
        {"bytes_per_sector", nullptr, e->bytes_per_sector},
        {"case_number", e->case_number, 0},
        {"evidence_number", e->evidence_number, 0},
        {"examiner", e->examiner, 0},
        {"acquisition_date", e->acquisition_date, 0},
        {"stored_md5", e->md5, 0},
        {"stored_sha1", e->sha1, 0},
    };
    int n = 0;
    for (const image_fact &f : all)
        if (n < capacity)
            facts[n++] = f;
    return n;
}

const char *ewf_stored_digest(const disk_control_block *dcb, const char *algorithm)
{
    const ewf_facts *e = disk_ewf_facts(dcb);
    if (e == nullptr)
        return nullptr;
    if (strcmp(algorithm, "MD5") == 0)
        return e->md5;
    if (strcmp(algorithm, "SHA-1") == 0)
        return e->sha1;
    return nullptr;
}

}  // namespace

// Told by its segment signature, whatever the file's name.
extern const image_format ewf_image_format = {
    .name = "EWF",
    .probe = is_ewf_file,
    .open = open_ewf_image,
    .set_files = ewf_segment_files,
    .writable = 0,
    .set_words = "an EWF image set",
    .member_words = "a segment of an EWF image set",
    .report_key = "ewf",
    .report_facts = ewf_report_facts,
    .stored_digest = ewf_stored_digest,
    .stored_in = "the EWF set",
};
