// Address conversion, byte offsets, text fields, trim and the run log's
// fixed pieces, without a drive.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivekit.h"

namespace {

struct chs_case {
    uint64_t lba, heads, cylinder, head, sector;
};

TEST(Address, LbaAndChsConvertBothWays)
{
    const chs_case cases[] = {
        {0, 16, 0, 0, 1},       {62, 16, 0, 0, 63},    {63, 16, 0, 1, 1},
        {100, 16, 0, 1, 38},    {1008, 16, 1, 0, 1},   {1071, 16, 1, 1, 1},
        {2079, 16, 2, 1, 1},    {100, 1, 1, 0, 38},    {16064, 255, 0, 254, 63},
        {16065, 255, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lba);
        disk_addr a;
        lba_to_addr(c.lba, c.heads, &a);
        EXPECT_EQ(a.cylinder, c.cylinder);
        EXPECT_EQ(a.head, c.head);
        EXPECT_EQ(a.sector, c.sector);
        EXPECT_EQ(addr_to_lba(&a, c.heads), c.lba);
        uint64_t lba = 0;
        EXPECT_TRUE(addr_to_lba_checked(&a, c.heads, &lba));
        EXPECT_EQ(lba, c.lba);
    }
}

TEST(Address, ZeroHeadsNeverDividesAndMapsBack)
{
    for (uint64_t lba : {0ull, 62ull, 63ull, 100000ull, ULLONG_MAX}) {
        disk_addr a;
        lba_to_addr(lba, 0, &a);
        EXPECT_EQ(a.cylinder, 0u);
        EXPECT_EQ(addr_to_lba(&a, 0), lba);
    }
}

TEST(Address, DriveConversionUsesItsHeadsAndSixtyThreeSectors)
{
    static disk_control_block dcb;
    dcb.geometry.heads = 16;
    dcb.geometry.sectors_per_track = 32;  // reported only
    disk_addr a;
    lba_to_chs(&dcb, 1071, &a);
    EXPECT_EQ(a.cylinder, 1u);
    EXPECT_EQ(a.head, 1u);
    EXPECT_EQ(a.sector, 1u);
}

TEST(Address, CheckedConversionRefusesOverflowButKeepsSectorZero)
{
    disk_addr zero = {0, 0, 0};
    uint64_t lba = 0;
    EXPECT_TRUE(addr_to_lba_checked(&zero, 16, &lba));
    EXPECT_EQ(lba, ULLONG_MAX);

    disk_addr huge_cyl = {ULLONG_MAX / 8, 0, 1};
    EXPECT_FALSE(addr_to_lba_checked(&huge_cyl, 16, &lba));
    disk_addr huge_head = {0, ULLONG_MAX / 63 + 1, 1};
    EXPECT_FALSE(addr_to_lba_checked(&huge_head, 16, &lba));
    disk_addr huge_sector = {0, 0, ULLONG_MAX};
    EXPECT_TRUE(addr_to_lba_checked(&huge_sector, 16, &lba));
    EXPECT_EQ(lba, ULLONG_MAX - 1);
    disk_addr past = {0, ULLONG_MAX / 63, 64};
    EXPECT_FALSE(addr_to_lba_checked(&past, 1, &lba));
}

TEST(Address, ByteOffsetMustFitASignedFileOffset)
{
    int64_t off = -1;
    EXPECT_TRUE(lba_to_offset(0, &off));
    EXPECT_EQ(off, 0);
    EXPECT_TRUE(lba_to_offset((1ull << 54) - 1, &off));
    EXPECT_EQ(off, (int64_t)(((1ull << 54) - 1) * 512));
    EXPECT_FALSE(lba_to_offset(1ull << 54, &off));
    EXPECT_FALSE(lba_to_offset(ULLONG_MAX, &off));
}

TEST(TextField, KeepsAtMostSeventyNineCharacters)
{
    char field[TEXT_FIELD];
    memset(field, 'x', sizeof field);
    std::string long_text(200, 'a');
    copy_field(field, long_text.c_str());
    EXPECT_EQ(strlen(field), 79u);
    copy_field(field, "/dev/hda");
    EXPECT_STREQ(field, "/dev/hda");
}

TEST(Trim, RemovesBlanksOnly)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"   ab  ", "ab"}, {"    ", ""}, {"", ""}, {"ab", "ab"},
        {" a b ", "a b"}, {"\tab\n", "\tab\n"}, {" \tx", "\tx"},
    };
    for (const auto &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        trim(buf);
        EXPECT_STREQ(buf, c.out) << "input [" << c.in << "]";
    }
}

TEST(Stamp, LibraryStampHasThreeLines)
{
    std::string z = SCCS_Z;
    EXPECT_EQ(z.rfind("@(#) drivekit Linux Version 1.5 Created 03/21/05 at 09:09:12 \n"
                      "support lib compiled ", 0),
              0u);
    EXPECT_NE(z.find("\n@(#) drivekit Linux Version 1.1 Created 02/10/05 at 10:53:24"),
              std::string::npos);
    EXPECT_NE(z.back(), '\n');
}

std::string log_disk_text(const disk_control_block &dcb)
{
    char buf[4096] = {};
    FILE *f = fmemopen(buf, sizeof buf, "w");
    log_disk(f, "Source", &dcb);
    fclose(f);
    return buf;
}

TEST(RunLog, DriveBlockForIdeAndScsiDrives)
{
    static disk_control_block dcb;
    copy_field(dcb.identity.device_path, "/dev/hda");
    strcpy(dcb.identity.model, "MODEL X");
    strcpy(dcb.identity.serial, "S123");
    dcb.geometry.cylinders = 1023;
    dcb.geometry.heads = 255;
    dcb.geometry.sectors_per_track = 63;
    dcb.geometry.total_sectors = 16434495;
    EXPECT_EQ(log_disk_text(dcb),
              "Source Drive /dev/hda\n"
              "01022/254/63 (max cyl/hd values)\n"
              "01023/255/63 (number of cyl/hd)\n"
              "16434495 total number of sectors\n"
              "IDE disk: Model (MODEL X) serial # (S123)\n");

    dcb.identity.is_scsi = 1;
    dcb.geometry.sectors_per_track = 32;
    EXPECT_EQ(log_disk_text(dcb),
              "Source Drive /dev/hda\n"
              "01022/254/32 (max cyl/hd values)\n"
              "01023/255/32 (number of cyl/hd)\n"
              "16434495 total number of sectors\n"
              "WARNING: disk is not supported; it has other than 63 sectors per track.\n"
              "Non-IDE disk\n"
              "Model (MODEL X) serial # (S123)\n");
}

// A geometry its driver made up (an NVMe namespace here) gets a line that
// names it in place of the warning, whatever its sectors per track.
TEST(RunLog, DriveBlockNamesAGeometryTheDriverMadeUp)
{
    const struct {
        uint64_t heads, sectors;
        const char *line;
    } cases[] = {
        {64, 32, "Geometry: made up by the driver; 64 heads and 32 sectors per track reported, "
                 "addressed with 64 heads and 63 sectors per track\n"},
        {16, 63, "Geometry: made up by the driver; 16 heads and 63 sectors per track reported, "
                 "addressed with 16 heads and 63 sectors per track\n"},
        {1, 1, "Geometry: made up by the driver; 1 head and 1 sector per track reported, "
               "addressed with 1 head and 63 sectors per track\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        static disk_control_block dcb;
        copy_field(dcb.identity.device_path, "/dev/nvme0n1");
        strcpy(dcb.identity.model, "M");
        dcb.io.backend = &block_device_backend;
        dcb.identity.kind = DRIVE_NVME;
        dcb.identity.is_scsi = 1;
        dcb.geometry.geometry_made_up = 1;
        dcb.geometry.cylinders = 1;
        dcb.geometry.heads = c.heads;
        dcb.geometry.sectors_per_track = c.sectors;
        dcb.geometry.total_sectors = 2048;
        char max_line[64], count_line[64];
        snprintf(max_line, sizeof max_line, "00000/%03llu/%02llu (max cyl/hd values)\n",
                 (unsigned long long)c.heads - 1, (unsigned long long)c.sectors);
        snprintf(count_line, sizeof count_line, "00001/%03llu/%02llu (number of cyl/hd)\n",
                 (unsigned long long)c.heads, (unsigned long long)c.sectors);
        EXPECT_EQ(log_disk_text(dcb), std::string("Source Drive /dev/nvme0n1\n") + max_line + count_line +
                                          "2048 total number of sectors\n"
                                          "Non-IDE disk\n"
                                          "Model (M) serial # ()\n"
                                          "Sector size: logical 512, physical 512\n" +
                                          c.line + "Write protected: no\n");
    }
}

TEST(RunLog, TrailerHasStartFinishAndElapsedTimeWithoutPadding)
{
    const struct {
        time_t seconds;
        const char *text;
    } cases[] = {{3725, "elapsed time 1:2:5\n"}, {0, "elapsed time 0:0:0\n"},
                 {86399, "elapsed time 23:59:59\n"}, {90061, "elapsed time 25:1:1\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // log_close reads the clock itself: a run whose clock ticked between
        // the two readings here is run again, so that the texts are exact.
        std::string log, out, expected;
        for (int attempt = 0; attempt < 5; attempt++) {  // bound: a tick per try at worst
            char buf[512] = {};
            FILE *f = fmemopen(buf, sizeof buf, "w");
            time_t now = time(nullptr);
            time_t start = now - c.seconds;
            testing::internal::CaptureStdout();
            log_close(f, start);
            out = testing::internal::GetCapturedStdout();
            time_t after = time(nullptr);
            fclose(f);
            log = buf;
            // ctime's text lives in one static buffer: take each before the next.
            std::string start_text = ctime(&start);
            std::string now_text = ctime(&now);
            expected = "run start " + start_text + "run finish " + now_text + c.text +
                       "Normal exit\n";
            if (after == now)
                break;
        }
        EXPECT_EQ(log, expected);
        EXPECT_EQ(out, std::string(c.text) + "Normal exit\n");
    }
}

}  // namespace
