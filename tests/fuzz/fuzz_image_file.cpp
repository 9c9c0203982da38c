// Fuzz target: one file of an image format read through a library (VMDK,
// VHD, VHDX, QCOW, QCOW2, AFF) as the programs meet it with -image.
//
// The input describes the file as runs of bytes over zeros, so that the
// large, mostly empty files of these formats stay small inputs: records of
//   [0..3] where the run starts, in 512-byte units (32-bit little-endian)
//   [4, 5] how many bytes it holds (16-bit little-endian)
//   then those bytes (fewer when the input ends first)
// the file ending at the end of the last run (at most 64 MiB). The file is
// written under a name that says nothing of its format, alone in its folder.
//
// Checked: the QCOW header reader gives a version of 1 to 3 and a cluster
// size of 512 bytes to 2 MiB, or nothing; every file gets a format (raw
// last); the set of the file's drive names the file first; a format read
// through a library opens read-only as that format or is refused with a
// reason kept for the run log; an opened drive's size is its media's, each
// read of up to 64 KiB moves all its bytes or fails, and the facts the
// drive block and the report give are there whole.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_drive.h"
#include "image/virtual_disk.h"

namespace {

constexpr uint64_t FILE_LIMIT = 64ull << 20;
constexpr size_t READ_BYTES = 64 * 1024;
// What is read of an opened drive: its start and its end.
constexpr uint64_t READ_HEAD = 512 * 1024, READ_TAIL = 128 * 1024;

std::string made_folder;

// The folder goes when the run ends, with the one file it holds.
void remove_folder()
{
    unlink((made_folder + "/image").c_str());
    rmdir(made_folder.c_str());
}

std::string folder()
{
    if (made_folder.empty()) {
        char name[] = "/tmp/fuzz-image-XXXXXX";
        const char *dir = mkdtemp(name);
        FUZZ_CHECK(dir != nullptr);
        made_folder = dir;
        atexit(remove_folder);
    }
    return made_folder;
}

// The file the input describes, at path; false when it describes none.
bool write_file(const std::string &path, const uint8_t *data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    uint64_t end = 0;
    size_t at = 0;
    while (at + 6 <= size) {
        const uint64_t start = (uint64_t)(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                          (uint32_t)data[at + 3] << 24) * 512;
        size_t length = (size_t)(data[at + 4] | data[at + 5] << 8);
        at += 6;
        length = std::min(length, size - at);
        if (start + length > FILE_LIMIT)
            break;
        FUZZ_CHECK(pwrite(fd, data + at, length, (off_t)start) == (ssize_t)length);
        at += length;
        end = std::max(end, start + length);
    }
    FUZZ_CHECK(ftruncate(fd, (off_t)end) == 0);
    close(fd);
    return end > 0;
}

void read_range(const disk_control_block *dcb, uint64_t from, uint64_t to, std::vector<unsigned char> &buffer)
{
    for (uint64_t at = from; at < to; at += READ_BYTES) {
        const size_t n = (size_t)std::min<uint64_t>(READ_BYTES, to - at);
        const ssize_t r = disk_pread(dcb, buffer.data(), n, at);
        FUZZ_CHECK(r == (ssize_t)n || r < 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qcow_header header{};
    if (qcow_header_read(data, size, &header)) {
        FUZZ_CHECK(header.version >= 1 && header.version <= 3);
        FUZZ_CHECK(header.cluster_bytes >= 512 && header.cluster_bytes <= (2u << 20));
        FUZZ_CHECK((header.cluster_bytes & (header.cluster_bytes - 1)) == 0);
    }

    const std::string path = folder() + "/image";
    if (!write_file(path, data, size))
        return 0;
    const image_format *format = image_format_of(path.c_str());
    FUZZ_CHECK(format != nullptr);
    const std::vector<std::string> files = drive_files(path.c_str());
    FUZZ_CHECK(!files.empty() && files[0] == path);
    // Raw and split raw are read by the suite itself: other targets see them.
    if (format->probe == nullptr || strcmp(format->name, "split raw") == 0 || strcmp(format->name, "EWF") == 0)
        return 0;

    set_disk_access(DISK_READ_ONLY);
    int status = -1;
    disk_control_block *dcb = open_disk_as(path.c_str(), &status, 1);
    FUZZ_CHECK(dcb != nullptr);
    FUZZ_CHECK(disk_image_format(dcb) == format);
    FUZZ_CHECK(disk_backend_of(dcb)->write == nullptr);
    if (status == STATUS_OK) {
        const virtual_disk *disk = disk_virtual_disk(dcb);
        FUZZ_CHECK(disk != nullptr);
        FUZZ_CHECK(dcb->geometry.total_sectors * SECTOR_SIZE + dcb->io.partial_bytes == disk->media_size);
        FUZZ_CHECK(!disk->facts_line.empty());
        std::vector<unsigned char> buffer(READ_BYTES);
        const uint64_t bytes = dcb->geometry.total_sectors * SECTOR_SIZE;
        read_range(dcb, 0, std::min(bytes, READ_HEAD), buffer);
        if (bytes > READ_HEAD)
            read_range(dcb, std::max(READ_HEAD, bytes - READ_TAIL) / SECTOR_SIZE * SECTOR_SIZE, bytes, buffer);
        image_fact facts[IMAGE_FACTS_MAX];
        const int count = format->report_facts(dcb, facts, IMAGE_FACTS_MAX);
        FUZZ_CHECK(count > 0 && count <= IMAGE_FACTS_MAX);
        for (int i = 0; i < count; i++)
            FUZZ_CHECK(facts[i].key != nullptr && facts[i].key[0] != '\0');
        disk_backend_of(dcb)->describe(dcb, fuzz::null_stream());
    } else {
        FUZZ_CHECK(status == STATUS_FAILED);
        FUZZ_CHECK(dcb->io.refusal[0] != '\0' || dcb->io.open_errno != 0);
    }
    close_disk(dcb);
    free(dcb);
    return 0;
}
