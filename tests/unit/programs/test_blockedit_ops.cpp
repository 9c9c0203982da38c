// Sector addresses, the address stamp, one-sector transfers and the sector
// operations of blockedit, on a plain temporary file standing in for a drive.
#include <gtest/gtest.h>

#include <climits>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "blockedit_ops.h"

namespace {

// A whole file's bytes.
std::vector<uint8_t> fixture_bytes(const char *path)
{
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return bytes;
    int c;
    while ((c = fgetc(f)) != EOF)  // bound: the file's length
        bytes.push_back((uint8_t)c);
    fclose(f);
    return bytes;
}

// ---------------------------------------------------------------- addresses

struct decode_case {
    const char *text;
    uint32_t heads;
    int result;
    uint64_t lba;  // expected when result is 0
    uint64_t cylinder, head, sector;
};

const decode_case decode_cases[] = {
    // The two forms of one sector under 16 heads.
    {"100", 16, 0, 100, 0, 1, 38},
    {"0/1/38", 16, 0, 100, 0, 1, 38},
    // Under one head the head is always 0 and the cylinder counts tracks.
    {"100", 1, 0, 100, 1, 0, 38},
    {"1008", 16, 0, 1008, 1, 0, 1},
    {"1071", 16, 0, 1071, 1, 1, 1},
    // One number converted is an LBA, whatever follows it.
    {"12/x", 16, 0, 12, 0, 0, 13},
    // Text after the third number is ignored.
    {"0/1/38junk", 16, 0, 100, 0, 1, 38},
    // A C/H/S stays as typed; the formula folds out-of-range parts.
    {"2/0/64", 16, 0, 2079, 2, 0, 64},
    {"0/20/1", 16, 0, 1260, 0, 20, 1},
    {"5/0/0", 16, 0, 5039, 5, 0, 0},
    // Sector 0 of the first track wraps to 2^64 - 1 and is kept (the seek refuses it).
    {"0/0/0", 16, 0, UINT64_MAX, 0, 0, 0},
    // The largest LBA with a byte offset.
    {"18014398509481983", 16, 0, 18014398509481983ull, 17871427092740ull, 1, 1},
    // Not addresses.
    {"12/5", 16, 1, 0, 0, 0, 0},
    {"abc", 16, 1, 0, 0, 0, 0},
    {"", 16, 1, 0, 0, 0, 0},
    {"/1/2", 16, 1, 0, 0, 0, 0},
    // No head count: nothing to read an address under, and no division.
    {"100", 0, 1, 0, 0, 0, 0},
    {"0/1/38", 0, 1, 0, 0, 0, 0},
    // An LBA of 2^54 or more has no 64-bit byte offset.
    {"18014398509481984", 16, 1, 0, 0, 0, 0},
    {"18446744073709551615", 16, 1, 0, 0, 0, 0},
    {"-1", 16, 1, 0, 0, 0, 0},
    // A C/H/S whose LBA overflows 64 bits.
    {"18446744073709551615/1/1", 16, 1, 0, 0, 0, 0},
    {"0/18446744073709551615/1", 16, 1, 0, 0, 0, 0},
    // A C/H/S whose LBA fits 64 bits but not the byte offset.
    {"1125899906842624/0/1", 16, 1, 0, 0, 0, 0},
    // Exactly 2^64 - 1 without the sector-0 wrap: refused like any other large LBA.
    {"0/1/18446744073709551553", 16, 1, 0, 0, 0, 0},
};

TEST(BlockeditDecodeDiskAddr, Cases)
{
    for (const decode_case &c : decode_cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" heads " + std::to_string(c.heads));
        uint64_t lba = 12345;
        disk_addr addr = {7, 7, 7};
        int r = decode_disk_addr(c.text, c.heads, &lba, &addr);
        ASSERT_EQ(r, c.result);
        if (r != 0)
            continue;
        EXPECT_EQ(lba, c.lba);
        EXPECT_EQ(addr.cylinder, c.cylinder);
        EXPECT_EQ(addr.head, c.head);
        EXPECT_EQ(addr.sector, c.sector);
    }
}

// ---------------------------------------------------------------- stamp

struct stamp_case {
    const char *fill_text;
    uint32_t heads;
    const char *stamp;
};

const stamp_case stamp_cases[] = {
    {"100", 16, "00000/001/38 000000000100"},
    {"100", 1, "00001/000/38 000000000100"},
    {"100", 255, "00000/001/38 000000000100"},
    {"0/1/38", 16, "00000/001/38 000000000100"},
    // Wider numbers lengthen the stamp: six-digit cylinder, four-digit head,
    // three-digit sector, thirteen-digit LBA.
    {"123456/0/1", 16, "123456/000/01 000124443648"},
    {"0/1000/1", 16, "00000/1000/01 000000063000"},
    {"0/0/100", 16, "00000/000/100 000000000099"},
    {"1000000000000", 16, "992063492/001/02 1000000000000"},
    {"0/0/0", 16, "00000/000/00 18446744073709551615"},
};

// What an operation that writes takes as its sector: the address and nothing else.
TEST(BlockeditWholeAddress, DigitsOrThreeRunsOfThemAndNothingElse)
{
    const struct {
        const char *text;
        bool whole;
    } cases[] = {
        {"0", true},       {"100", true},    {"0/1/38", true},  {"18446744073709551615", true},
        {"0x10", false},   {"5abc", false},  {"12/x", false},   {"12/", false},
        {"1/2", false},    {"1/2/3/4", false}, {"1//3", false}, {"/1/2", false},
        {"", false},       {" 5", false},    {"5 ", false},     {"+5", false},
        {"-5", false},     {"5\n", false},   {"1/2/3x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_whole_address(c.text), c.whole) << "'" << c.text << "'";
}

// A written address names a sector of the geometry as typed: no C/H/S folds
// over onto another sector, and an LBA is taken under any geometry.
TEST(BlockeditWrittenAddress, ChsWithinTheGeometryOrAnLba)
{
    const struct {
        const char *text;
        uint32_t heads;
        int result;
        uint64_t lba;
    } cases[] = {
        {"100", 16, 0, 100},          {"0/1/38", 16, 0, 100},     {"0/15/63", 16, 0, 1007},
        {"0/0/1", 1, 0, 0},           {"5/254/63", 255, 0, 96389}, {"0/0/0", 16, 1, 0},
        {"0/0/64", 16, 1, 0},         {"2/0/64", 16, 1, 0},       {"0/16/1", 16, 1, 0},
        {"0/300/1", 255, 1, 0},       {"0/1/1", 1, 1, 0},         {"5abc", 16, 1, 0},
        {"0x10", 16, 1, 0},           {"100", 0, 1, 0},           {"18014398509481984", 16, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t lba = 7;
        disk_addr addr = {1, 2, 3};
        ASSERT_EQ(decode_written_addr(c.text, c.heads, &lba, &addr), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(lba, c.lba);
        // The C/H/S is the one the LBA has on the geometry.
        disk_addr back;
        lba_to_addr(lba, c.heads, &back);
        EXPECT_EQ(back.cylinder, addr.cylinder);
        EXPECT_EQ(back.head, addr.head);
        EXPECT_EQ(back.sector, addr.sector);
    }
}

TEST(BlockeditAddressStamp, BytesOfStampTerminatorAndWhatFollows)
{
    for (const stamp_case &c : stamp_cases) {
        SCOPED_TRACE(std::string(c.fill_text) + " under " + std::to_string(c.heads));
        uint64_t lba;
        disk_addr addr;
        ASSERT_EQ(decode_disk_addr(c.fill_text, c.heads, &lba, &addr), 0);
        unsigned char sector[SECTOR_SIZE];
        memset(sector, 0xF6, sizeof sector);
        int n = write_address_stamp(sector, &addr, lba);
        size_t len = strlen(c.stamp);
        ASSERT_EQ(n, (int)len);
        EXPECT_EQ(std::string((const char *)sector, len), c.stamp);
        EXPECT_EQ(sector[len], 0x00);
        for (size_t i = len + 1; i < SECTOR_SIZE; i++)
            ASSERT_EQ(sector[i], 0xF6) << "byte " << i;
    }
}

// ---------------------------------------------------------------- a drive on a temp file

// Byte i of sector lba holds (lba * 7 + i) & 0xFF: every sector differs.
uint8_t pattern(uint64_t lba, unsigned i) { return (uint8_t)((lba * 7 + i) & 0xFF); }

class temp_drive {
public:
    explicit temp_drive(uint64_t sectors, int flags = O_RDWR, uint64_t heads = 16)
    {
        char name[] = "/tmp/blockedit_ops_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        std::vector<uint8_t> bytes(sectors * SECTOR_SIZE);
        for (uint64_t s = 0; s < sectors; s++)
            for (unsigned i = 0; i < SECTOR_SIZE; i++)
                bytes[s * SECTOR_SIZE + i] = pattern(s, i);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        memset(&dcb_, 0, sizeof dcb_);
        copy_field(dcb_.identity.device_path, "/dev/tmpdisk");
        dcb_.io.fd = open64(name, flags);
        EXPECT_GE(dcb_.io.fd, 0);
        dcb_.geometry.heads = heads;
        dcb_.geometry.sectors_per_track = 63;
        dcb_.geometry.total_sectors = sectors;
    }
    ~temp_drive()
    {
        if (dcb_.io.fd >= 0)
            close(dcb_.io.fd);
        unlink(path_.c_str());
    }
    disk_control_block *dcb() { return &dcb_; }
    std::vector<uint8_t> sector(uint64_t lba) const
    {
        std::vector<uint8_t> s(SECTOR_SIZE);
        int fd = open(path_.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, s.data(), SECTOR_SIZE, (off_t)(lba * SECTOR_SIZE)), SECTOR_SIZE);
        close(fd);
        return s;
    }
    std::vector<uint8_t> original(uint64_t lba) const
    {
        std::vector<uint8_t> s(SECTOR_SIZE);
        for (unsigned i = 0; i < SECTOR_SIZE; i++)
            s[i] = pattern(lba, i);
        return s;
    }
    // Every sector but those in changed still holds its original bytes.
    void expect_unchanged_except(uint64_t sectors, std::vector<uint64_t> changed) const
    {
        for (uint64_t s = 0; s < sectors; s++) {
            bool skip = false;
            for (uint64_t c : changed)
                skip = skip || c == s;
            if (!skip) {
                EXPECT_EQ(sector(s), original(s)) << "sector " << s;
            }
        }
    }

private:
    std::string path_;
    disk_control_block dcb_;
};

// A run log in memory.
class memory_log {
public:
    memory_log() { file_ = open_memstream(&buf_, &size_); }
    ~memory_log()
    {
        fclose(file_);
        free(buf_);
    }
    FILE *file() { return file_; }
    std::string text()
    {
        fflush(file_);
        return std::string(buf_, size_);
    }

private:
    FILE *file_;
    char *buf_ = nullptr;
    size_t size_ = 0;
};

std::string captured_stdout()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const uint64_t DRIVE_SECTORS = 200;

// ---------------------------------------------------------------- disk_io

TEST(BlockeditDiskIo, ReadsAndWritesTheOneSectorAtTheAddress)
{
    temp_drive d(DRIVE_SECTORS);
    disk_addr addr = {0, 1, 38};  // LBA 100 under 16 heads
    unsigned char buf[SECTOR_SIZE];
    ASSERT_EQ(disk_io(d.dcb(), &addr, 0, buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + SECTOR_SIZE), d.original(100));

    memset(buf, 0x5A, sizeof buf);
    ASSERT_EQ(disk_io(d.dcb(), &addr, 1, buf), 0);
    EXPECT_EQ(d.sector(100), std::vector<uint8_t>(SECTOR_SIZE, 0x5A));
    d.expect_unchanged_except(DRIVE_SECTORS, {100});
}

TEST(BlockeditDiskIo, UsesTheDrivesHeadsForTheLba)
{
    // 1/0/1 is LBA 126 under the drive's 2 heads (1008 under 16).
    temp_drive d(DRIVE_SECTORS, O_RDWR, 2);
    disk_addr addr = {1, 0, 1};
    unsigned char buf[SECTOR_SIZE];
    ASSERT_EQ(disk_io(d.dcb(), &addr, 0, buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + SECTOR_SIZE), d.original(126));
}

struct io_failure_case {
    const char *name;
    disk_addr addr;
    int write;
    int open_flags;
    int result;
    const char *output;
};

const io_failure_case io_failure_cases[] = {
    // The first sector past the end of the file moves no byte.
    {"past end", {0, 0, 201}, 0, O_RDWR, 1,
     "An attempt was made to access an invalid address (LBA): 200 on /dev/tmpdisk\n"},
    // 0/0/0 is LBA 2^64 - 1 and the byte offset -512.
    {"0/0/0 read", {0, 0, 0}, 0, O_RDWR, -1,
     "Error: 22 (Invalid argument) has occurred attempting to seek on /dev/tmpdisk "
     "(byte offset: 18446744073709551104)\n   Cylinder 0, Head 0, Sector 0\n"},
    {"0/0/0 write", {0, 0, 0}, 1, O_RDWR, -1,
     "Error: 22 (Invalid argument) has occurred attempting to seek on /dev/tmpdisk "
     "(byte offset: 18446744073709551104)\n   Cylinder 0, Head 0, Sector 0\n"},
    // LBA 2^55: its byte offset wraps to 0 in 64 bits and must not reach sector 0.
    {"offset wraps to 0", {0, 0, 36028797018963969ull}, 1, O_RDWR, -1,
     "Error: 22 (Invalid argument) has occurred attempting to seek on /dev/tmpdisk "
     "(byte offset: 0)\n   Cylinder 0, Head 0, Sector 36028797018963969\n"},
    // An LBA that overflows 64 bits: (2^62 * 16) wraps to 0, then sector 1 is LBA 0.
    {"lba overflows", {4611686018427387904ull, 0, 1}, 1, O_RDWR, -1,
     "Error: 22 (Invalid argument) has occurred attempting to seek on /dev/tmpdisk "
     "(byte offset: 0)\n   Cylinder 4611686018427387904, Head 0, Sector 1\n"},
    {"read on a write-only descriptor", {0, 1, 38}, 0, O_WRONLY, -1,
     "Error: 9 (Bad file descriptor) has occurred attempting to read from /dev/tmpdisk\n"},
    {"write on a read-only descriptor", {0, 1, 38}, 1, O_RDONLY, -1,
     "Error: 9 (Bad file descriptor) has occurred attempting to write from /dev/tmpdisk\n"},
};

TEST(BlockeditDiskIo, FailuresReportAndLeaveTheDriveAlone)
{
    for (const io_failure_case &c : io_failure_cases) {
        SCOPED_TRACE(c.name);
        temp_drive d(DRIVE_SECTORS, c.open_flags);
        unsigned char buf[SECTOR_SIZE];
        memset(buf, 0xEE, sizeof buf);
        testing::internal::CaptureStdout();
        int r = disk_io(d.dcb(), &c.addr, c.write, buf);
        std::string out = captured_stdout();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(out, c.output);
        d.expect_unchanged_except(DRIVE_SECTORS, {});
    }
}

TEST(BlockeditDiskIo, UnopenedDriveFailsOnTheSeek)
{
    disk_control_block dcb;
    memset(&dcb, 0, sizeof dcb);
    copy_field(dcb.identity.device_path, "/dev/none");
    dcb.io.fd = -1;
    dcb.geometry.heads = 16;
    disk_addr addr = {0, 1, 38};
    unsigned char buf[SECTOR_SIZE];
    testing::internal::CaptureStdout();
    int r = disk_io(&dcb, &addr, 0, buf);
    EXPECT_EQ(captured_stdout(),
              "Error: 9 (Bad file descriptor) has occurred attempting to seek on /dev/none "
              "(byte offset: 51200)\n   Cylinder 0, Head 1, Sector 38\n");
    EXPECT_EQ(r, -1);
}

// ---------------------------------------------------------------- open_for_writing

// The drive's path opened again for writing in place of its read-only
// descriptor: the same number, now writable; refused, with the drive left
// read-only, when the path names another file than the one opened.
TEST(BlockeditOpenForWriting, SameFileOrNothing)
{
    enum what { SAME, REPLACED, REMOVED };
    const struct {
        const char *name;
        what happens;
        int result;
    } cases[] = {{"the same file", SAME, 0},
                 {"another file under the name", REPLACED, OPENED_ANOTHER_FILE},
                 {"the name removed", REMOVED, ENOENT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char name[] = "/tmp/blockedit_reopen_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> start(4 * SECTOR_SIZE, 0x5A);
        ASSERT_EQ(write(fd, start.data(), start.size()), (ssize_t)start.size());
        close(fd);
        disk_control_block dcb;
        memset(&dcb, 0, sizeof dcb);
        copy_field(dcb.identity.device_path, name);
        dcb.io.fd = open64(name, O_RDONLY);
        ASSERT_GE(dcb.io.fd, 0);
        dcb.geometry.heads = 16;
        dcb.geometry.total_sectors = 4;
        const int number = dcb.io.fd;

        std::string other = std::string(name) + ".other";
        if (c.happens == REPLACED) {
            FILE *f = fopen(other.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(start.data(), 1, start.size(), f);
            fclose(f);
            ASSERT_EQ(rename(other.c_str(), name), 0);
        } else if (c.happens == REMOVED) {
            ASSERT_EQ(unlink(name), 0);
        }
        EXPECT_EQ(open_for_writing(&dcb), c.result);
        EXPECT_EQ(dcb.io.fd, number);
        unsigned char sector[SECTOR_SIZE];
        memset(sector, 0, sizeof sector);
        disk_addr addr = {0, 0, 2};
        testing::internal::CaptureStdout();
        int wrote = disk_io(&dcb, &addr, 1, sector);
        testing::internal::GetCapturedStdout();
        // Written only through the descriptor of the file that was opened.
        EXPECT_EQ(wrote, c.result == 0 ? XFER_OK : XFER_FAILED);
        std::vector<uint8_t> back(SECTOR_SIZE);
        EXPECT_EQ(pread(dcb.io.fd, back.data(), SECTOR_SIZE, SECTOR_SIZE), SECTOR_SIZE);
        EXPECT_EQ(back, std::vector<uint8_t>(SECTOR_SIZE, c.result == 0 ? 0x00 : 0x5A));
        if (c.happens == REPLACED) {
            EXPECT_EQ(fixture_bytes(name), start);  // the file now under the name is untouched
        }
        close(dcb.io.fd);
        unlink(name);
    }
}

// ---------------------------------------------------------------- print_sector

std::string dump_line(unsigned start, unsigned count, uint64_t lba)
{
    char piece[16];
    snprintf(piece, sizeof piece, "%03u: ", start);
    std::string line = piece;
    for (unsigned i = start; i < start + count; i++) {
        snprintf(piece, sizeof piece, " %02X", pattern(lba, i));
        line += piece;
    }
    return line + "\n";
}

struct dump_case {
    int offset, length;
    std::vector<std::pair<unsigned, unsigned>> lines;  // start and byte count of each line
};

TEST(BlockeditPrintSector, DumpsLinesOfSixteenCountedFromTheOffset)
{
    const dump_case cases[] = {
        {500, 12, {{500, 12}}},
        {0, 16, {{0, 16}}},
        {0, 17, {{0, 16}, {16, 1}}},
        {510, 2, {{510, 2}}},
        {3, 40, {{3, 16}, {19, 16}, {35, 8}}},
        {0, 512, {}},  // filled below: 32 whole lines, no empty line after them
    };
    for (dump_case c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        if (c.length == 512)
            for (unsigned s = 0; s < 512; s += 16)
                c.lines.push_back({s, 16});
        temp_drive d(DRIVE_SECTORS);
        memory_log log;
        disk_addr addr = {0, 1, 38};
        testing::internal::CaptureStdout();
        print_sector(log.file(), d.dcb(), &addr, c.offset, c.length);
        std::string out = captured_stdout();
        std::string expected;
        for (auto [start, count] : c.lines)
            expected += dump_line(start, count, 100);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(log.text(), expected);
    }
}

TEST(BlockeditPrintSector, ReadErrorsShowTheirCode)
{
    struct {
        disk_addr addr;
        int flags;
        const char *line;
    } cases[] = {
        {{0, 0, 201}, O_RDWR, "Disk read error 0x01 at sector 0/0/201\n"},
        {{0, 1, 38}, O_WRONLY, "Disk read error 0xFFFFFFFF at sector 0/1/38\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        temp_drive d(DRIVE_SECTORS, c.flags);
        memory_log log;
        testing::internal::CaptureStdout();
        print_sector(log.file(), d.dcb(), &c.addr, 0, 16);
        std::string out = captured_stdout();
        EXPECT_EQ(log.text(), c.line);
        // disk_io's own message comes first on standard output.
        ASSERT_GE(out.size(), strlen(c.line));
        EXPECT_EQ(out.substr(out.size() - strlen(c.line)), c.line);
        EXPECT_NE(out, c.line);
    }
}

// ---------------------------------------------------------------- update_sector

TEST(BlockeditUpdateSector, ChangesOneByteAndLogsOldAndNew)
{
    struct {
        int offset;
        unsigned char value;
    } cases[] = {{3, 0xFF}, {0, 0x00}, {511, 0x41}, {100, pattern(100, 100)}};
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        temp_drive d(DRIVE_SECTORS);
        memory_log log;
        disk_addr addr = {0, 1, 38};
        testing::internal::CaptureStdout();
        update_sector(log.file(), d.dcb(), &addr, c.offset, c.value);
        EXPECT_EQ(captured_stdout(), "");
        char line[80];
        snprintf(line, sizeof line, "Update sector, old value 0x%02X, new value 0x%02X\n",
                 pattern(100, c.offset), c.value);
        EXPECT_EQ(log.text(), line);
        std::vector<uint8_t> expected = d.original(100);
        expected[c.offset] = c.value;
        EXPECT_EQ(d.sector(100), expected);
        d.expect_unchanged_except(DRIVE_SECTORS, {100});
    }
}

TEST(BlockeditUpdateSector, FailedReadWritesNothingFailedWriteIsReported)
{
    struct {
        int flags;
        const char *line;
    } cases[] = {
        {O_WRONLY, "read for update failed\n"},
        {O_RDONLY, "write for update failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        temp_drive d(DRIVE_SECTORS, c.flags);
        memory_log log;
        disk_addr addr = {0, 1, 38};
        testing::internal::CaptureStdout();
        update_sector(log.file(), d.dcb(), &addr, 3, 0xFF);
        std::string out = captured_stdout();
        EXPECT_EQ(log.text(), c.line);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        d.expect_unchanged_except(DRIVE_SECTORS, {});
    }
}

// ---------------------------------------------------------------- zero and fill

TEST(BlockeditZeroSector, WritesZerosAndLogsTheAddress)
{
    struct {
        const char *text;
        uint64_t lba;
        const char *log;
    } cases[] = {
        {"100", 100, "\nDisk addr lba 100  C/H/S 0/1/38\nZero sector 100 OK\n"},
        {"0/2/1", 126, "\nDisk addr lba 126  C/H/S 0/2/1\nZero sector 0/2/1 OK\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        temp_drive d(DRIVE_SECTORS);
        memory_log log;
        EXPECT_EQ(zero_sector(log.file(), d.dcb(), c.text), 0);
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(d.sector(c.lba), std::vector<uint8_t>(SECTOR_SIZE, 0));
        d.expect_unchanged_except(DRIVE_SECTORS, {c.lba});
    }
}

TEST(BlockeditZeroSector, RefusalsAndFailuresGoToTheLogOnly)
{
    struct {
        const char *text;
        uint64_t heads;
        int flags;
        const char *log;
    } cases[] = {
        {"abc", 16, O_RDWR, "abc is not a valid sector address\n"},
        {"100", 0, O_RDWR, "100 is not a valid sector address\n"},
        {"18014398509481984", 16, O_RDWR, "18014398509481984 is not a valid sector address\n"},
        {"100", 16, O_RDONLY, "Zero 100 failed\n"},
        // A C/H/S is written only where it names a sector of the drive as typed.
        {"0/0/0", 16, O_RDWR, "0/0/0 is not a valid sector address\n"},
        {"0/0/64", 16, O_RDWR, "0/0/64 is not a valid sector address\n"},
        {"0/16/1", 16, O_RDWR, "0/16/1 is not a valid sector address\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        temp_drive d(DRIVE_SECTORS, c.flags, c.heads);
        memory_log log;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zero_sector(log.file(), d.dcb(), c.text), 1);
        std::string out = captured_stdout();
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(out.find(c.log), std::string::npos);
        d.expect_unchanged_except(DRIVE_SECTORS, {});
    }
}

TEST(BlockeditFillSector, WritesStampTerminatorAndFillByte)
{
    struct {
        const char *text, *fill_text;
        int heads;
        unsigned char value;
        uint64_t lba;
        const char *stamp;
        const char *log;
    } cases[] = {
        {"100", "100", 16, 0xF6, 100, "00000/001/38 000000000100",
         "\nDisk addr lba 100  C/H/S 0/1/38\n\nUsing 16 heads\n"
         "Fill addr lba 100  C/H/S 0/1/38\nFill sector 100 OK\n"},
        // The stamp tells the fill address under its own head count, not the sector written.
        {"0/2/1", "100", 1, 0x00, 126, "00001/000/38 000000000100",
         "\nDisk addr lba 126  C/H/S 0/2/1\n\nUsing 1 heads\n"
         "Fill addr lba 100  C/H/S 1/0/38\nFill sector 0/2/1 OK\n"},
        {"5", "123456/0/1", 16, 0xAB, 5, "123456/000/01 000124443648",
         "\nDisk addr lba 5  C/H/S 0/0/6\n\nUsing 16 heads\n"
         "Fill addr lba 124443648  C/H/S 123456/0/1\nFill sector 5 OK\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " <- " + c.fill_text);
        temp_drive d(DRIVE_SECTORS);
        memory_log log;
        EXPECT_EQ(fill_sector(log.file(), d.dcb(), c.text, c.fill_text, c.heads, c.value), 0);
        EXPECT_EQ(log.text(), c.log);
        std::vector<uint8_t> expected(SECTOR_SIZE, c.value);
        size_t len = strlen(c.stamp);
        memcpy(expected.data(), c.stamp, len);
        expected[len] = 0x00;
        EXPECT_EQ(d.sector(c.lba), expected);
        d.expect_unchanged_except(DRIVE_SECTORS, {c.lba});
    }
}

TEST(BlockeditFillSector, RefusalsAndFailuresGoToTheLogOnly)
{
    struct {
        const char *text, *fill_text;
        int heads;
        int flags;
        const char *log;
    } cases[] = {
        {"x", "100", 16, O_RDWR, "x is not a valid sector address\n"},
        {"100", "1/2", 16, O_RDWR, "1/2 (fill address) is not a valid sector address\n"},
        {"100", "100", 0, O_RDWR, "100 (fill address) is not a valid sector address\n"},
        {"100", "100", -4, O_RDWR, "100 (fill address) is not a valid sector address\n"},
        {"100", "18446744073709551615/1/1", 16, O_RDWR,
         "18446744073709551615/1/1 (fill address) is not a valid sector address\n"},
        {"100", "100", 16, O_RDONLY, "Fill 100 failed\n"},
        // The stamp names a sector of the geometry it is written under.
        {"100", "0/0/64", 16, O_RDWR, "0/0/64 (fill address) is not a valid sector address\n"},
        {"100", "0/1/1", 1, O_RDWR, "0/1/1 (fill address) is not a valid sector address\n"},
        {"0/0/0", "100", 16, O_RDWR, "0/0/0 is not a valid sector address\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " <- " + c.fill_text);
        temp_drive d(DRIVE_SECTORS, c.flags);
        memory_log log;
        testing::internal::CaptureStdout();
        EXPECT_EQ(fill_sector(log.file(), d.dcb(), c.text, c.fill_text, c.heads, 0xF6), 1);
        std::string out = captured_stdout();
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(out.find(c.log), std::string::npos);
        d.expect_unchanged_except(DRIVE_SECTORS, {});
    }
}

// ---------------------------------------------------------------- examine entries

struct exam_read {
    int result;
    std::string token;
    int offset, length;
};

struct exam_case {
    const char *name;
    std::string input;
    std::vector<exam_read> reads;  // in order; the last is EXAM_END
};

TEST(BlockeditReadExamEntry, ReadsItemsAsAStream)
{
    const std::string long_token(100, '7');
    const exam_case cases[] = {
        {"one entry per line", "100 0 16\n0/1/38 4 8\n",
         {{EXAM_ENTRY, "100", 0, 16}, {EXAM_ENTRY, "0/1/38", 4, 8}, {EXAM_END, "", 4, 8}}},
        {"items across lines", "100\n 5\n\n 20 200 1 2",
         {{EXAM_ENTRY, "100", 5, 20}, {EXAM_ENTRY, "200", 1, 2}, {EXAM_END, "", 1, 2}}},
        // A number that does not convert ends the entry; it is the next token.
        {"bad number", "100 x 16 200 3 4\n",
         {{EXAM_ENTRY, "100", -1, -2}, {EXAM_ENTRY, "x", 16, 200}, {EXAM_ENTRY, "3", 4, 200},
          {EXAM_END, "", 4, 200}}},
        {"input ends inside an entry", "100 7",
         {{EXAM_ENTRY, "100", 7, -2}, {EXAM_END, "", 7, -2}}},
        // A token longer than its field is refused whole; its rest is no number.
        {"long token", long_token + " 1 2\n9 3 4\n",
         {{EXAM_TOO_LONG, std::string(79, '7'), 1, 2}, {EXAM_ENTRY, "9", 3, 4},
          {EXAM_END, "", 3, 4}}},
        {"long token at the end", long_token,
         {{EXAM_TOO_LONG, std::string(79, '7'), -1, -2}, {EXAM_END, "", -1, -2}}},
        {"exactly 79 characters", std::string(79, 'a') + " 1 2",
         {{EXAM_ENTRY, std::string(79, 'a'), 1, 2}, {EXAM_END, "", 1, 2}}},
        // Numbers past the int range stay out of range, never wrap into it.
        {"numbers past the int range", "100 4294967299 -4294967296\n",
         {{EXAM_ENTRY, "100", INT_MAX, INT_MIN}, {EXAM_END, "", INT_MAX, INT_MIN}}},
        {"empty input", "", {{EXAM_END, "", -1, -2}}},
        {"only white space", " \n\t\n", {{EXAM_END, "", -1, -2}}},
    };
    for (const exam_case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *in = tmpfile();
        ASSERT_NE(in, nullptr);
        fputs(c.input.c_str(), in);
        rewind(in);
        int offset = -1, length = -2;
        for (size_t k = 0; k < c.reads.size(); k++) {
            SCOPED_TRACE("read " + std::to_string(k));
            char token[TEXT_FIELD + 8];
            memset(token, 'Z', sizeof token);
            int r = read_exam_entry(in, token, &offset, &length);
            ASSERT_EQ(r, c.reads[k].result);
            if (r != EXAM_END) {
                EXPECT_EQ(std::string(token), c.reads[k].token);
            }
            // Nothing is written past the 80-character field.
            for (size_t i = TEXT_FIELD; i < sizeof token; i++)
                ASSERT_EQ(token[i], 'Z');
            EXPECT_EQ(offset, c.reads[k].offset);
            EXPECT_EQ(length, c.reads[k].length);
        }
        fclose(in);
    }
}

TEST(BlockeditClampedInt, ReadsLikePercentDButNeverWraps)
{
    const struct {
        const char *text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"  42x", true, 42},
        {"-7", true, -7},
        {"+5", true, 5},
        {"2147483647", true, INT_MAX},
        {"2147483648", true, INT_MAX},
        {"4294967299", true, INT_MAX},  // "%d" would give 3
        {"99999999999999999999999", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"-4294967296", true, INT_MIN},  // "%d" would give 0
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"- 5", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int v = 12345;
        EXPECT_EQ(parse_clamped_int(c.text, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345);

        FILE *in = fmemopen(const_cast<char *>(c.text), strlen(c.text) + 1, "r");
        ASSERT_NE(in, nullptr);
        v = 12345;
        EXPECT_EQ(read_clamped_int(in, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345);
        fclose(in);
    }
}

TEST(BlockeditClampedInt, StreamLeavesWhatFollowsTheNumber)
{
    char text[] = "4294967299 16 next";
    FILE *in = fmemopen(text, strlen(text), "r");
    int a = 0, b = 0;
    ASSERT_TRUE(read_clamped_int(in, &a));
    ASSERT_TRUE(read_clamped_int(in, &b));
    EXPECT_EQ(a, INT_MAX);
    EXPECT_EQ(b, 16);
    char rest[16] = "";
    ASSERT_EQ(fscanf(in, "%15s", rest), 1);
    EXPECT_STREQ(rest, "next");
    fclose(in);
}

}  // namespace
