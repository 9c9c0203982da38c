// The backend every virtual disk format shares (virtual_disk.h).
#include "image/virtual_disk.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

virtual_disk *disk_of(const disk_control_block *dcb)
{
    return static_cast<virtual_disk *>(dcb->io.backend_data);
}

}  // namespace

const virtual_disk *disk_virtual_disk(const disk_control_block *dcb)
{
    return disk_of(dcb);
}

int open_virtual_disk(disk_control_block *dcb, const disk_backend *backend, const image_format *format,
                      std::unique_ptr<virtual_disk> (*make)(const char *path))
{
    dcb->io.backend = backend;
    dcb->io.format = format;
    dcb->io.is_image = 1;
    if (disk_open_flags() != O_RDONLY) {
        say_open_failure(dcb, EROFS);
        return STATUS_FAILED;
    }
    image_refusal_clear();
    std::unique_ptr<virtual_disk> disk = make(dcb->identity.device_path);
    if (disk == nullptr) {
        keep_refusal(dcb);
        return STATUS_FAILED;
    }
    dcb->geometry.total_sectors = disk->media_size / SECTOR_SIZE;
    dcb->io.partial_bytes = disk->media_size % SECTOR_SIZE;
    dcb->io.opened = 1;
    set_image_geometry(dcb);
    // Partition tables are read in the imaged drive's own sectors.
    if (disk->bytes_per_sector != SECTOR_SIZE && disk->bytes_per_sector % SECTOR_SIZE == 0) {
        dcb->geometry.logical_sector_size = disk->bytes_per_sector;
        dcb->geometry.physical_sector_size = disk->bytes_per_sector;
    }
    snprintf(dcb->identity.model, sizeof dcb->identity.model, "%s", "virtual disk image");
    dcb->io.backend_data = disk.release();
    return STATUS_OK;
}

ssize_t virtual_disk_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    // The drive ends at the last whole sector of the media.
    n = disk_room(dcb, n, offset);
    if (n == 0)
        return 0;
    virtual_disk *disk = disk_of(dcb);
    if (disk == nullptr) {
        errno = EBADF;
        return DISK_IO_FAILED;
    }
    size_t done = 0;
    while (done < n) {
        size_t take = n - done;
        if (disk->piece_bytes != 0) {
            const uint64_t at = offset + done;
            take = (size_t)std::min<uint64_t>(take, disk->piece_bytes - at % disk->piece_bytes);
        }
        if (disk->read_at(static_cast<unsigned char *>(buf) + done, take, offset + done) < 0) {
            // The library failed a table, a grain or a cluster: no data of it
            // is handed on.
            errno = EIO;
            return DISK_IO_FAILED;
        }
        done += take;
    }
    return (ssize_t)n;
}

void virtual_disk_close(disk_control_block *dcb)
{
    delete disk_of(dcb);
    dcb->io.backend_data = nullptr;
}

void virtual_disk_describe(const disk_control_block *dcb, FILE *log)
{
    const virtual_disk *disk = disk_of(dcb);
    if (disk == nullptr)
        return;
    // Names recorded in the disk go into the log as log_text writes them.
    log_text(log, disk->facts_line.c_str());
    fprintf(log, "\n");
    if (disk->bytes_per_sector != SECTOR_SIZE)
        fprintf(log, "Sector size: logical %u, physical %u\n", (unsigned)disk->bytes_per_sector,
                (unsigned)disk->bytes_per_sector);
}

int virtual_disk_facts(const disk_control_block *dcb, image_fact facts[], int capacity)
{
    const virtual_disk *disk = disk_of(dcb);
    if (disk == nullptr)
        return 0;
    int n = 0;
    for (const virtual_disk::fact &f : disk->facts) {
        if (n == capacity)
            break;
        facts[n++] = {f.key.c_str(), f.is_text ? f.text.c_str() : nullptr, f.number};
    }
    return n;
}

std::string folder_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? std::string() : std::string(path, (size_t)(slash - path) + 1);
}

std::string last_name_part(const std::string &name)
{
    const size_t at = name.find_last_of("/\\");
    return at == std::string::npos ? name : name.substr(at + 1);
}

bool regular_file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool read_file_start(const char *path, void *to, size_t count)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < count) {
        const ssize_t r = pread(fd, static_cast<char *>(to) + got, count - got, (off_t)got);
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    return got == count;
}

bool next_in_chain(const char *what, const char *link, const char *path, int depth,
                   const std::string &name, std::string *at)
{
    if (depth + 1 == VIRTUAL_DISK_CHAIN_MAX) {
        image_refusal("%s %s: its chain of %ss is longer than %d\n", what, path, link,
                      VIRTUAL_DISK_CHAIN_MAX);
        return false;
    }
    const std::string next = folder_of(at->c_str()) + last_name_part(name);
    if (!regular_file_exists(next)) {
        image_refusal("%s %s: its %s %s is missing (looked for %s)\n", what, path, link, name.c_str(),
                      next.c_str());
        return false;
    }
    *at = next;
    return true;
}
