// read_lba over a plain file: every sector comes back with its own bytes
// whatever the order of reading, also in the last, partial track, and a track
// is reused only while nothing else has gone through the track buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "drivekit.h"

namespace {

struct file_drive {
    std::string path;
    disk_control_block *dcb;

    explicit file_drive(uint64_t sectors, int flags = O_RDWR)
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
        dcb = static_cast<disk_control_block *>(alloc_aligned(sizeof *dcb));
        copy_field(dcb->identity.device_path, name);
        dcb->io.fd = open(name, flags);
        dcb->geometry.heads = 16;
        dcb->geometry.sectors_per_track = 63;
        dcb->geometry.total_sectors = sectors;
        track_cache_start(dcb);
    }
    ~file_drive()
    {
        if (dcb->io.fd >= 0)
            close(dcb->io.fd);
        track_cache_release(dcb);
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
    EXPECT_EQ(p, track_buffer_of(d.dcb) + 31744);
    EXPECT_EQ(stamp_of(p), 62u);
    // Past the end: nothing moves, the pointer still addresses the buffer.
    EXPECT_EQ(read_lba(d.dcb, 63, &p), 1);
    EXPECT_EQ(p, track_buffer_of(d.dcb));
}

TEST(TrackReads, TrackBufferTransfersForgetTheReusedTrack)
{
    file_drive d(63 * 3);
    unsigned char *p = nullptr;
    ASSERT_EQ(read_lba(d.dcb, 70, &p), 0);
    // Change the drive under the library, then read another track through
    // disk_read_lba: the next read_lba must read the track again.
    uint64_t changed = 9999;
    ASSERT_EQ(pwrite(d.dcb->io.fd, &changed, 8, 70 * 512 + 504), 8);
    ASSERT_EQ(disk_read_lba(d.dcb, 0), 0);
    ASSERT_EQ(read_lba(d.dcb, 70, &p), 0);
    EXPECT_EQ(stamp_of(p), 9999u);

    // disk_write sends the track buffer; a later read_lba sees what was written.
    disk_addr a;
    lba_to_chs(d.dcb, 126, &a);
    ASSERT_EQ(disk_read(d.dcb, &a), 0);
    memcpy(track_buffer_of(d.dcb) + 504, &changed, 8);
    ASSERT_EQ(disk_write(d.dcb, &a), 0);
    ASSERT_EQ(read_lba(d.dcb, 126, &p), 0);
    EXPECT_EQ(stamp_of(p), 9999u);
}

// What each track transfer returns and prints when it cannot move a whole
// track: at the end of the drive, without a byte offset, on a descriptor that
// refuses the transfer.
TEST(TrackReads, FailuresReturnTheirStatusAndPrintTheirLine)
{
    const uint64_t whole = 63 * 3;       // a drive of whole tracks
    const uint64_t partial = whole + 17;  // a drive whose last track is short
    const uint64_t no_offset = 1ull << 54;
    struct transfer_case {
        const char *name;
        uint64_t sectors;
        int flags;
        std::function<int(disk_control_block *, unsigned char **)> call;
        int result;
        std::string out;  // "@" stands for the drive's path
        long pointer;     // byte of track_buffer that read_lba points at; -1: no pointer
    };
    auto at = [](uint64_t lba) {
        return [lba](disk_control_block *dcb, unsigned char **) {
            disk_addr a;
            lba_to_chs(dcb, lba, &a);
            return disk_read(dcb, &a);
        };
    };
    auto by_lba = [](uint64_t lba) {
        return [lba](disk_control_block *dcb, unsigned char **) { return disk_read_lba(dcb, lba); };
    };
    auto sector = [](uint64_t lba) {
        return [lba](disk_control_block *dcb, unsigned char **p) { return read_lba(dcb, lba, p); };
    };
    const transfer_case cases[] = {
        {"disk_read at the end", whole, O_RDWR, at(whole), 1,
         "an attempt was made to access an invalid address(LBA): 189 on @\n", -1},
        {"disk_read_lba at the end", whole, O_RDWR, by_lba(whole), 1,
         "an attempt was made to access an invalid address(LBA): 189 on @\n", -1},
        {"read_lba at the end", whole, O_RDWR, sector(whole + 11), 1,
         "an attempt was made to access an invalid address(LBA): 189 on @\n", 11 * 512},
        {"disk_read at the end of a short last track", partial, O_RDWR, at(partial), 1,
         "an attempt was made to access an invalid address(LBA): 206 on @\n", -1},
        // read_lba reads from the start of the track, which lies inside the
        // drive, but the sector asked for is past its end: not a stale one.
        {"read_lba at the end of a short last track", partial, O_RDWR, sector(partial), 1,
         "an attempt was made to access an invalid address(LBA): 206 on @\n", 17 * 512},
        {"read_lba inside a short last track", partial, O_RDWR, sector(partial - 1), 0, "",
         16 * 512},
        {"disk_read without a byte offset", whole, O_RDWR,
         [no_offset](disk_control_block *dcb, unsigned char **) {
             disk_addr a = {0, 0, no_offset + 1};
             return disk_read(dcb, &a);
         },
         -1,
         "Error: 22 (Invalid argument) has occurred attempting to seek on @ "
         "(lba: 18014398509481984)\n   Cylinder 0, Head 0, Sector 18014398509481985\n",
         -1},
        {"disk_read_lba without a byte offset", whole, O_RDWR, by_lba(no_offset), -1,
         "Error: 22 (Invalid argument) has occurred attempting to seek on @ "
         "(lba: 18014398509481984)\n",
         -1},
        // The seek of read_lba names the track's first sector.
        {"read_lba on a closed descriptor", whole, -1, sector(70), -1,
         "Error: 9 (Bad file descriptor) has occurred attempting to seek on @ (lba: 63)\n"
         "   Cylinder 0, Head 1, Sector 1\n",
         7 * 512},
        {"disk_read on a write-only descriptor", whole, O_WRONLY, at(63), -1,
         "Error: 9 (Bad file descriptor) has occurred attempting to read from @\n", -1},
        {"disk_write on a read-only descriptor", whole, O_RDONLY,
         [](disk_control_block *dcb, unsigned char **) {
             disk_addr a = {0, 1, 1};
             return disk_write(dcb, &a);
         },
         -1, "Error: 9 (Bad file descriptor) has occurred attempting to write to @\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        file_drive d(c.sectors, c.flags < 0 ? O_RDWR : c.flags);
        if (c.flags < 0) {
            close(d.dcb->io.fd);
            d.dcb->io.fd = -1;
        }
        std::string expected = c.out;
        for (size_t p = expected.find('@'); p != std::string::npos; p = expected.find('@'))
            expected.replace(p, 1, d.path);
        unsigned char *ptr = nullptr;
        testing::internal::CaptureStdout();
        int r = c.call(d.dcb, &ptr);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        EXPECT_EQ(r, c.result);
        if (c.pointer >= 0) {
            EXPECT_EQ(ptr, track_buffer_of(d.dcb) + c.pointer);
        }
    }
}

// A short last track fills the buffer only as far as the drive goes; the rest
// keeps what it held.
TEST(TrackReads, ShortLastTrackLeavesTheRestOfTheBufferStale)
{
    const uint64_t sectors = 63 * 2 + 17;
    file_drive d(sectors);
    memset(track_buffer_of(d.dcb), 0xAB, TRACK_SIZE);
    unsigned char *p = nullptr;
    ASSERT_EQ(read_lba(d.dcb, 130, &p), 0);
    EXPECT_EQ(p, track_buffer_of(d.dcb) + 4 * 512);
    for (uint64_t lba = 126; lba < sectors; lba++)
        EXPECT_EQ(stamp_of(track_buffer_of(d.dcb) + (lba - 126) * 512), lba);
    for (int i = 17 * 512; i < TRACK_SIZE; i++)
        ASSERT_EQ(track_buffer_of(d.dcb)[i], 0xAB) << "byte " << i;
}

}  // namespace
