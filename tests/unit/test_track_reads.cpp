// read_lba over a plain file: every sector comes back with its own bytes
// whatever the order of reading, also in the last, partial track, and a track
// is reused only while nothing else has gone through the track buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "drivekit.h"

namespace {

struct file_drive {
    std::string path;
    disk_control_block *dcb;

    explicit file_drive(uint64_t sectors)
    {
        char name[] = "/tmp/track_reads_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        std::vector<unsigned char> bytes(sectors * SECTOR_SIZE);
        for (uint64_t s = 0; s < sectors; s++)
            for (int i = 0; i < SECTOR_SIZE; i += 8)
                memcpy(&bytes[s * SECTOR_SIZE + i], &s, 8);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        dcb = static_cast<disk_control_block *>(calloc(1, sizeof *dcb));
        copy_field(dcb->device_path, name);
        dcb->fd = open(name, O_RDWR);
        dcb->heads = 16;
        dcb->sectors_per_track = 63;
        dcb->total_sectors = sectors;
        dcb->last_track = UINT64_MAX;
    }
    ~file_drive()
    {
        close(dcb->fd);
        free(dcb->ahead);
        free(dcb);
        unlink(path.c_str());
    }
};

uint64_t stamp_of(const unsigned char *sector)
{
    uint64_t v;
    memcpy(&v, sector + 504, 8);
    return v;
}

TEST(TrackReads, SequentialReadsReturnEverySectorOfTheDrive)
{
    const uint64_t sectors = 63 * 70 + 17;  // more than two read-ahead windows and a partial track
    file_drive d(sectors);
    for (uint64_t lba = 0; lba < sectors; lba++) {
        unsigned char *p = nullptr;
        ASSERT_EQ(read_lba(d.dcb, lba, &p), 0) << lba;
        ASSERT_EQ(stamp_of(p), lba);
    }
}

TEST(TrackReads, ScatteredAndBackwardReadsReturnTheRightSector)
{
    const uint64_t sectors = 63 * 40;
    file_drive d(sectors);
    const uint64_t order[] = {0, 62, 63, 126, 2000, 64, 189, 190, 2519, 5, 2456, 1000, 1001, 1063};
    for (uint64_t lba : order) {
        unsigned char *p = nullptr;
        ASSERT_EQ(read_lba(d.dcb, lba, &p), 0) << lba;
        EXPECT_EQ(stamp_of(p), lba);
    }
}

TEST(TrackReads, PointerIsSetIntoTrackBufferFirst)
{
    file_drive d(63);
    unsigned char *p = nullptr;
    EXPECT_EQ(read_lba(d.dcb, 62, &p), 0);
    EXPECT_EQ(p, d.dcb->track_buffer + 31744);
    EXPECT_EQ(stamp_of(p), 62u);
    // Past the end: nothing moves, the pointer still addresses the buffer.
    EXPECT_EQ(read_lba(d.dcb, 63, &p), 1);
    EXPECT_EQ(p, d.dcb->track_buffer);
}

TEST(TrackReads, TrackBufferTransfersForgetTheReusedTrack)
{
    file_drive d(63 * 3);
    unsigned char *p = nullptr;
    ASSERT_EQ(read_lba(d.dcb, 70, &p), 0);
    // Change the drive under the library, then read another track through
    // disk_read_lba: the next read_lba must read the track again.
    uint64_t changed = 9999;
    ASSERT_EQ(pwrite(d.dcb->fd, &changed, 8, 70 * 512 + 504), 8);
    ASSERT_EQ(disk_read_lba(d.dcb, 0), 0);
    ASSERT_EQ(read_lba(d.dcb, 70, &p), 0);
    EXPECT_EQ(stamp_of(p), 9999u);

    // disk_write sends the track buffer; a later read_lba sees what was written.
    disk_addr a;
    lba_to_chs(d.dcb, 126, &a);
    ASSERT_EQ(disk_read(d.dcb, &a), 0);
    memcpy(d.dcb->track_buffer + 504, &changed, 8);
    ASSERT_EQ(disk_write(d.dcb, &a), 0);
    ASSERT_EQ(read_lba(d.dcb, 126, &p), 0);
    EXPECT_EQ(stamp_of(p), 9999u);
}

}  // namespace
