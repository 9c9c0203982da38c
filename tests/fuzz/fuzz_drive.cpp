#include "fuzz_drive.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

void check_failed(const char *cond, const char *file, int line)
{
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, cond);
    fflush(stderr);
    abort();
}

mem_drive::mem_drive(const char *path)
{
    dcb_ = static_cast<disk_control_block *>(alloc_aligned(sizeof *dcb_));
    if (dcb_ == nullptr)
        check_failed("no memory for the control block", __FILE__, __LINE__);
    copy_field(dcb_->identity.device_path, path);
    dcb_->io.fd = memfd_create("fuzz-drive", 0);
    if (dcb_->io.fd < 0)
        check_failed("memfd_create", __FILE__, __LINE__);
    reset(255, 0);
}

void mem_drive::reset(uint64_t heads, uint64_t total_sectors)
{
    int fd = dcb_->io.fd;
    char path[TEXT_FIELD];
    memcpy(path, dcb_->identity.device_path, sizeof path);
    track_cache_release(dcb_);
    memset(dcb_, 0, sizeof *dcb_);
    memcpy(dcb_->identity.device_path, path, sizeof path);
    dcb_->io.fd = fd;
    dcb_->identity.is_scsi = dcb_->identity.device_path[5] == 's' ? 1 : 0;
    track_cache_start(dcb_);  // no track read yet, as a fresh record has it
    dcb_->geometry.heads = heads;
    dcb_->geometry.sectors_per_track = TRACK_SECTORS;
    dcb_->geometry.geometry_valid = 1;
    dcb_->geometry.total_sectors = total_sectors;
    uint64_t per_cylinder = heads * TRACK_SECTORS;
    dcb_->geometry.cylinders = per_cylinder ? total_sectors / per_cylinder : 0;
    if (dcb_->geometry.cylinders > 65535)
        dcb_->geometry.cylinders = 65535;
    snprintf(dcb_->identity.model, sizeof dcb_->identity.model, "%s", "memory image");
    snprintf(dcb_->identity.serial, sizeof dcb_->identity.serial, "%s", "FUZZ0001");
}

void mem_drive::load(const uint8_t *data, size_t size, uint64_t file_size)
{
    if (ftruncate(dcb_->io.fd, 0) != 0 || ftruncate(dcb_->io.fd, (off_t)file_size) != 0)
        check_failed("ftruncate of the memory drive", __FILE__, __LINE__);
    if (size > file_size)
        size = (size_t)file_size;
    write_at(0, data, size);
}

void mem_drive::write_at(uint64_t offset, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(dcb_->io.fd, data + done, size - done, (off_t)(offset + done));
        if (n <= 0)
            check_failed("pwrite to the memory drive", __FILE__, __LINE__);
        done += (size_t)n;
    }
}

std::vector<uint8_t> mem_drive::bytes(uint64_t offset, size_t n) const
{
    std::vector<uint8_t> out(n);
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(dcb_->io.fd, out.data() + done, n - done, (off_t)(offset + done));
        if (got < 0)
            check_failed("pread from the memory drive", __FILE__, __LINE__);
        if (got == 0)
            break;
        done += (size_t)got;
    }
    out.resize(done);
    return out;
}

FILE *null_stream()
{
    static FILE *null = fopen("/dev/null", "w");
    if (null == nullptr)
        check_failed("open /dev/null", __FILE__, __LINE__);
    return null;
}

FILE *open_input(const uint8_t *data, size_t size)
{
    // fmemopen wants a buffer of at least one byte; an empty stream reads
    // nothing from it.
    static char empty[1];
    FILE *in = size == 0 ? fmemopen(empty, 1, "r") : fmemopen((void *)data, size, "r");
    if (in == nullptr)
        check_failed("fmemopen of the input", __FILE__, __LINE__);
    if (size == 0)
        (void)fgetc(in);  // leaves the stream at its end
    return in;
}

void stamp_sector(uint8_t *sector, uint64_t lba, uint64_t heads, uint8_t value)
{
    disk_addr a;
    lba_to_addr(lba, heads, &a);
    memset(sector, value, SECTOR_SIZE);
    snprintf(reinterpret_cast<char *>(sector), SECTOR_SIZE, "%05llu/%03llu/%02llu %012llu",
             (unsigned long long)a.cylinder, (unsigned long long)a.head,
             (unsigned long long)a.sector, (unsigned long long)lba);
}

}  // namespace fuzz
