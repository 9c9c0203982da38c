// The drive interface: a backend of the test's own under the track reads and
// the drive block, sector-by-sector reads after a failed track read, and the
// opener's handling of paths longer than a text field.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivekit.h"

namespace {

// A drive in memory whose listed sectors fail every read that touches them.
struct memory_drive {
    std::vector<unsigned char> bytes;
    std::set<uint64_t> bad;
    int reads = 0;
    std::vector<std::pair<uint64_t, size_t>> asked;  // offset and size of each read
};

ssize_t memory_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    auto *m = static_cast<memory_drive *>(dcb->io.backend_data);
    m->reads++;
    m->asked.push_back({offset, n});
    if (offset >= m->bytes.size())
        return 0;
    if (n > m->bytes.size() - offset)
        n = m->bytes.size() - offset;
    for (uint64_t s = offset / SECTOR_SIZE; s < (offset + n + SECTOR_SIZE - 1) / SECTOR_SIZE; s++)
        if (m->bad.count(s)) {
            errno = EIO;
            return DISK_IO_FAILED;
        }
    memcpy(buf, m->bytes.data() + offset, n);
    return (ssize_t)n;
}

void memory_describe(const disk_control_block *, FILE *log)
{
    fprintf(log, "Memory drive: for tests\n");
}

const disk_backend memory_backend = {
    .name = "memory",
    .read = memory_read,
    .describe = memory_describe,
};

// Each sector holds its own LBA in its last 8 bytes.
struct memory_record {
    memory_drive drive;
    disk_control_block *dcb;

    memory_record(uint64_t sectors, std::set<uint64_t> bad)
    {
        drive.bytes.resize(sectors * SECTOR_SIZE);
        for (uint64_t s = 0; s < sectors; s++)
            memcpy(&drive.bytes[s * SECTOR_SIZE + 504], &s, 8);
        drive.bad = std::move(bad);
        dcb = static_cast<disk_control_block *>(alloc_aligned(sizeof *dcb));
        snprintf(dcb->identity.device_path, sizeof dcb->identity.device_path, "%s", "mem0");
        dcb->io.fd = -1;
        dcb->io.backend = &memory_backend;
        dcb->io.backend_data = &drive;
        dcb->geometry.heads = 16;
        dcb->geometry.sectors_per_track = 63;
        dcb->geometry.total_sectors = sectors;
        track_cache_start(dcb);
    }
    ~memory_record()
    {
        track_cache_release(dcb);
        free(dcb);
    }
};

uint64_t stamp_of(const unsigned char *sector)
{
    uint64_t v;
    memcpy(&v, sector + 504, 8);
    return v;
}

const std::string EIO_LINE = "Error: 5 (Input/output error) has occurred attempting to read from mem0\n";

// Every sector of a drive read in order, as the compare programs read it:
// only the bad sectors fail, each with one error line, and every other
// sector comes back with its own bytes.
TEST(SectorFallback, OnlyTheFailingSectorsOfATrackAreReadErrors)
{
    const struct {
        const char *name;
        uint64_t sectors;
        std::set<uint64_t> bad;
    } cases[] = {
        {"one sector inside a track", 63 * 40, {80}},
        {"first and last sector of one track", 63 * 40, {63 * 5, 63 * 5 + 62}},
        {"sectors in two tracks, one in a read-ahead window", 63 * 40, {0, 63 * 35 + 1}},
        {"a sector of a short last track", 63 * 4 + 20, {63 * 4 + 19}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        memory_record r(c.sectors, c.bad);
        std::string expected_out;
        testing::internal::CaptureStdout();
        std::set<uint64_t> failed;
        for (uint64_t lba = 0; lba < c.sectors; lba++) {
            unsigned char *p = nullptr;
            int status = read_lba(r.dcb, lba, &p);
            if (status != 0) {
                failed.insert(lba);
                EXPECT_EQ(status, XFER_FAILED);
                expected_out += EIO_LINE;
            } else {
                ASSERT_EQ(stamp_of(p), lba);
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_out);
        EXPECT_EQ(failed, c.bad);
    }
}

TEST(SectorFallback, ABadSectorAskedAgainFailsAgainWithoutAnotherRead)
{
    memory_record r(63 * 3, {70});
    unsigned char *p = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_lba(r.dcb, 70, &p), XFER_FAILED);
    EXPECT_EQ(p, track_buffer_of(r.dcb) + 7 * 512);
    int reads = r.drive.reads;  // the track, then each of its sectors
    EXPECT_EQ(reads, 1 + 63);
    EXPECT_EQ(read_lba(r.dcb, 70, &p), XFER_FAILED);
    EXPECT_EQ(read_lba(r.dcb, 69, &p), XFER_OK);
    EXPECT_EQ(stamp_of(p), 69u);
    EXPECT_EQ(r.drive.reads, reads);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), EIO_LINE + EIO_LINE);
    // Each single read asked for one sector at its own offset.
    for (int i = 0; i < 63; i++)
        EXPECT_EQ(r.drive.asked[1 + i], (std::pair<uint64_t, size_t>{(63 + i) * 512ull, 512}));
}

// The track transfers keep one status for the track: a caller that uses the
// whole buffer must not take stale sectors for read ones.
TEST(SectorFallback, TrackTransfersStillFailForTheWholeTrack)
{
    memory_record r(63 * 3, {70});
    testing::internal::CaptureStdout();
    EXPECT_EQ(disk_read_lba(r.dcb, 63), XFER_FAILED);
    disk_addr a = {0, 1, 1};
    EXPECT_EQ(disk_read(r.dcb, &a), XFER_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), EIO_LINE + EIO_LINE);
    EXPECT_EQ(r.drive.reads, 2);
}

TEST(Backend, DriveBlockEndsWithTheBackendsLinesAndWritesNeedAWriter)
{
    memory_record r(63, {});
    strcpy(r.dcb->identity.model, "MEM");
    r.dcb->geometry.cylinders = 1;
    char buf[1024] = {};
    FILE *f = fmemopen(buf, sizeof buf, "w");
    testing::internal::CaptureStdout();
    log_disk(f, "Source", r.dcb);
    testing::internal::GetCapturedStdout();
    fclose(f);
    EXPECT_STREQ(buf,
                 "Source Drive mem0\n"
                 "00000/015/63 (max cyl/hd values)\n"
                 "00001/016/63 (number of cyl/hd)\n"
                 "63 total number of sectors\n"
                 "IDE disk: Model (MEM) serial # ()\n"
                 "Memory drive: for tests\n");

    unsigned char sector[SECTOR_SIZE] = {};
    errno = 0;
    EXPECT_EQ(disk_pwrite(r.dcb, sector, sizeof sector, 0), DISK_IO_FAILED);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(disk_sync(r.dcb), 0);  // nothing to commit
}

// A folder path of exactly length characters under base, made of parts short
// enough for the file system.
std::string deep_path(const std::string &base, size_t length)
{
    std::string path = base;
    while (path.size() < length) {
        size_t part = std::min<size_t>(200, length - path.size() - 1);
        if (part == 0) {  // one character left: lengthen the previous part instead
            path += "x";
            break;
        }
        path += '/';
        path.append(part, 'd');
        mkdir(path.c_str(), 0755);
    }
    return path;
}

struct temp_tree {
    std::string base;
    temp_tree()
    {
        char name[] = "/tmp/drive_paths_XXXXXX";
        base = mkdtemp(name);
    }
    ~temp_tree()
    {
        std::string cmd = "rm -rf '" + base + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << base;
    }
};

void write_image(const std::string &path, uint64_t sectors)
{
    std::vector<unsigned char> bytes(sectors * SECTOR_SIZE, 0x11);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
}

TEST(DrivePath, LongPathIsKeptWholeAndOpensTheFileItNames)
{
    temp_tree t;
    // A shorter sibling with the first 79 characters must not be the one opened.
    std::string dir = deep_path(t.base, 150);
    std::string path = dir + "/image.raw";
    write_image(path, 126);
    ASSERT_GT(path.size(), 79u);
    std::string cut = path.substr(0, 79);
    write_image(cut, 63);

    set_disk_access(DISK_READ_ONLY);
    int status = -1;
    testing::internal::CaptureStdout();
    disk_control_block *dcb = open_disk_as(path.c_str(), &status, 1);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(dcb, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(dcb->identity.device_path), path);
    EXPECT_EQ(dcb->geometry.total_sectors, 126u);
    EXPECT_EQ(out, "Open raw disk image  126 on drive " + path + "\n");

    char buf[8192] = {};
    FILE *f = fmemopen(buf, sizeof buf, "w");
    testing::internal::CaptureStdout();
    log_disk(f, "Source", dcb);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Source Drive " + path + " \n");
    fclose(f);
    EXPECT_EQ(std::string(buf).rfind("Source Drive " + path + "\n", 0), 0u);
    close_disk(dcb);
    EXPECT_LT(dcb->io.fd, 0);
    free(dcb);
}

TEST(DrivePath, PathPastTheSystemLimitIsRefusedBeforeAnythingOpens)
{
    temp_tree t;
    // The first PATH_MAX - 1 characters name a real image: cutting the path
    // there would open it.
    std::string dir = deep_path(t.base, PATH_MAX - 1 - 4);
    std::string cut = dir + "/img";
    ASSERT_EQ(cut.size(), (size_t)PATH_MAX - 1);
    write_image(cut, 63);
    std::string path = cut + "/more";

    for (int as_image : {0, 1}) {
        SCOPED_TRACE(as_image);
        int status = -1;
        testing::internal::CaptureStdout();
        disk_control_block *dcb = open_disk_as(path.c_str(), &status, as_image);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(dcb, nullptr);
        EXPECT_EQ(status, STATUS_FAILED);
        EXPECT_LT(dcb->io.fd, 0);
        EXPECT_EQ(dcb->io.open_errno, ENAMETOOLONG);
        EXPECT_EQ(dcb->geometry.total_sectors, 0u);
        EXPECT_EQ(out, "Unable to open " + path + " (File name too long) Open non-IDE (SCSI?) disk on drive " +
                           path + "\n");
        free(dcb);
    }
}

TEST(DriveOpen, AFailedOpenSaysWhyAndKeepsTheErrno)
{
    int status = -1;
    testing::internal::CaptureStdout();
    disk_control_block *dcb = open_disk("/nonexistent/hdq", &status);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(dcb, nullptr);
    EXPECT_EQ(status, STATUS_FAILED);
    EXPECT_EQ(dcb->io.open_errno, ENOENT);
    EXPECT_EQ(dcb->io.opened, 0);
    EXPECT_EQ(out, "Unable to open /nonexistent/hdq (No such file or directory) "
                   "Open non-IDE (SCSI?) disk on drive /nonexistent/hdq\n");
    free(dcb);
}

}  // namespace
