// The editing programs at their edges: a change is in the committed log
// before the drive is opened for writing, an operation that failed at the
// drive never ends "Normal exit", and every operand that names what is
// written is taken whole or refused. Each table checks the drive's SHA-256
// before and after, the log and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;
using e2e::sha256_of;

constexpr uint64_t SECTORS = 400;  // e2e::drive_image: 16 heads, one cylinder and more

lines_t log_lines(const e2e::workdir &w, const std::string &name)
{
    return e2e::lines(e2e::mask(w.read(name)));
}

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool has(const lines_t &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One SCSI drive of 400 sectors under 16 heads (or heads), as the programs see it.
e2e::drive sim_drive(bool read_only = false, unsigned heads = 16)
{
    e2e::drive d;
    d.path = "disk/sda";
    d.heads = heads;
    d.read_only = read_only;
    if (heads != 16)
        d.cylinders = 1;
    return d;
}

// The image after one change: sector (or byte) content put in place.
std::vector<uint8_t> changed(const std::vector<uint8_t> &start, uint64_t at,
                             const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> out = start;
    std::copy(bytes.begin(), bytes.end(), out.begin() + (std::ptrdiff_t)at);
    return out;
}

std::vector<uint8_t> fill_sector_bytes(const std::string &stamp, uint8_t value)
{
    std::vector<uint8_t> s(512, value);
    std::copy(stamp.begin(), stamp.end(), s.begin());
    s[stamp.size()] = 0;
    return s;
}

// ---------------------------------------------------------------- the change is logged first

// A small tmpfs that is already full, for a log that cannot get one byte;
// unmounted at the end. Needs a mount, which only some test machines allow.
struct full_filesystem {
    std::string at;
    bool mounted = false;
    std::string why_not;

    explicit full_filesystem(const std::string &folder) : at(folder)
    {
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            why_not = strerror(errno);
            return;
        }
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0) {
            why_not = strerror(errno);
            return;
        }
        mounted = true;
        // Filled to the last block: a new file can be made but not written.
        FILE *f = fopen((at + "/filler").c_str(), "wb");
        std::vector<char> block(4096, 'f');
        while (f != nullptr && fwrite(block.data(), 1, block.size(), f) == block.size() &&
               fflush(f) == 0) {
        }
        if (f != nullptr)
            fclose(f);
    }
    ~full_filesystem()
    {
        if (mounted)
            umount2(at.c_str(), MNT_DETACH);
    }
};

// blockedit's writing operations and corrupt: the header and a line naming
// the change are written and committed before the drive is opened for
// writing. A log that cannot take them (the full device, a file-size limit
// with SIGXFSZ at its default, a full file system) ends the run with status
// 3 before any write: the drive keeps its hash, the drive sees no write, and
// a write-protected drive is never even tried for writing (its refusal would
// show). With a log that works, the announcing line comes before the change
// it names, and the change is made.
TEST(EditLoggedFirst, NoChangeWithoutItsLogLine)
{
    const std::vector<uint8_t> start = e2e::drive_image(1).bytes();
    struct edit_case {
        const char *name;
        const char *program;
        std::vector<std::string> args;  // after t h o disk/sda
        const char *log;                // the default log
        std::string announced;          // the line naming the change
        std::string outcome;            // the line after the change
        std::vector<uint8_t> after;     // the drive after the change
    };
    const edit_case cases[] = {
        {"zero", "blockedit", {"-zero", "100"}, "cg-sda-zlog.txt",
         "Zeroing sector 100: lba 100  C/H/S 0/1/38", "Zero sector 100 OK",
         changed(start, 100 * 512, std::vector<uint8_t>(512, 0))},
        {"write", "blockedit", {"-write", "0/1/38", "3", "41"}, "cg-sda-wlog.txt",
         "Writing 0x41 at offset 3 of sector 0/1/38: lba 100  C/H/S 0/1/38",
         "Update sector, old value 0x00, new value 0x41", changed(start, 100 * 512 + 3, {0x41})},
        {"fill", "blockedit", {"-fill", "100", "100", "0", "F6"}, "cg-sda-flog.txt",
         "Filling sector 100: lba 100  C/H/S 0/1/38, stamp of fill address 100 under 16 heads, "
         "fill byte 0xF6",
         "Fill sector 100 OK",
         changed(start, 100 * 512, fill_sector_bytes("00000/001/38 000000000100", 0xF6))},
        {"corrupt", "corrupt", {"446", "80"}, "corlog.txt",
         "Changing byte 446 of file disk/sda from 0x00 to 0x80",
         "Change byte 446 of file disk/sda from 0x00 to 0x80", changed(start, 446, {0x80})},
    };
    ASSERT_EQ(start[100 * 512 + 3], 0x00);
    ASSERT_EQ(start[446], 0x00);

    enum log_way { WORKS, FULL_DEVICE, SIZE_LIMIT, FULL_FILESYSTEM };
    const struct {
        const char *name;
        log_way way;
    } ways[] = {{"log works", WORKS},
                {"log on /dev/full", FULL_DEVICE},
                {"file-size limit below the header", SIZE_LIMIT},
                {"log on a full file system", FULL_FILESYSTEM}};

    for (const auto &way : ways) {
        for (const edit_case &c : cases) {
            for (bool read_only : {false, true}) {
                if (way.way == WORKS && read_only)
                    continue;
                SCOPED_TRACE(std::string(c.name) + ", " + way.name +
                             (read_only ? ", write-protected drive" : ""));
                e2e::workdir w;
                w.add_drive(sim_drive(read_only), e2e::drive_image(1));
                const std::string before = sha256_of(w.file("disk/sda"));
                ASSERT_EQ(w.bytes("disk/sda"), start);

                std::vector<std::string> args =
                    plus(plus({"t", "h", "o", "disk/sda"}, c.args), {"-comment", "edge"});
                e2e::run_options options;
                std::string log_name = c.log, shown = c.log, reason;
                if (way.way == FULL_DEVICE) {
                    log_name = shown = "/dev/full";
                    reason = "No space left on device";
                } else if (way.way == SIZE_LIMIT) {
                    options.file_size_limit = 300;
                    options.file_size_signal = true;  // the program must ignore SIGXFSZ itself
                    reason = "File too large";
                }
                std::unique_ptr<full_filesystem> full;
                if (way.way == FULL_FILESYSTEM) {
                    full = std::make_unique<full_filesystem>(w.file("full"));
                    if (!full->mounted) {
                        // The other ways have run; only this one cannot be set up here.
                        printf("[  SKIPPED ] no tmpfs mount here (%s): the full file system "
                               "is not tested\n",
                               full->why_not.c_str());
                        continue;
                    }
                    log_name = shown = "full/edit.txt";
                    reason = "No space left on device";
                }
                if (log_name != c.log)
                    args = plus(args, {"-log_name", log_name});

                e2e::result r = w.run(c.program, args, options);
                if (way.way == WORKS) {
                    EXPECT_EQ(r.status, 0) << r.out;
                    lines_t log = log_lines(w, c.log);
                    auto at_announced = std::find(log.begin(), log.end(), c.announced);
                    auto at_outcome = std::find(log.begin(), log.end(), c.outcome);
                    ASSERT_NE(at_announced, log.end()) << e2e::text_of(log);
                    ASSERT_NE(at_outcome, log.end()) << e2e::text_of(log);
                    EXPECT_LT(at_announced, at_outcome);
                    EXPECT_EQ(log.back(), "Normal exit");
                    EXPECT_EQ(w.bytes("disk/sda"), c.after);
                    EXPECT_NE(sha256_of(w.file("disk/sda")), before);
                    continue;
                }
                EXPECT_EQ(r.status, RUN_LOG_FAILED) << r.out;
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.err, "Run log " + shown + " could not be written: " + reason + "\n");
                EXPECT_EQ(r.out.find("Normal exit"), std::string::npos) << r.out;
                // Never tried for writing: a write-protected drive would refuse it here.
                EXPECT_EQ(r.out.find("Read-only file system"), std::string::npos) << r.out;
                EXPECT_EQ(w.transfers("disk/sda").writes, 0u);
                EXPECT_EQ(sha256_of(w.file("disk/sda")), before);
                const std::string log = way.way == FULL_DEVICE ? "" : w.read(log_name);
                EXPECT_EQ(log.find(c.announced), std::string::npos) << log;
                if (way.way == SIZE_LIMIT) {
                    EXPECT_LE(log.size(), 300u);
                    EXPECT_EQ(log.substr(0, c.program == std::string("corrupt") ? 7 : 9),
                              std::string(c.program));
                }
                if (way.way == FULL_FILESYSTEM) {
                    EXPECT_EQ(log, "");
                }
            }
        }
    }
}

// ---------------------------------------------------------------- failed at the drive

// A -read, -write, -zero or -fill that failed at the drive ends the run with
// status 1 after its failure line, which is the log's last: no "Normal exit"
// in the log or on the screen. The drive is as it was.
TEST(EditFailedAtTheDrive, EndsWithStatusOneAndNoNormalExit)
{
    struct fail_case {
        const char *name;
        std::vector<std::string> args;  // after t h o disk/sda
        std::vector<uint64_t> read_errors, write_errors;
        const char *log;
        std::string last;  // the log's last line
    };
    const std::string read_error = "Disk read error 0xFFFFFFFF at sector 0/1/38";
    const fail_case cases[] = {
        {"read error", {"-read", "100", "0", "16"}, {100}, {}, "cg-sda-rlog.txt", read_error},
        {"read past the end", {"-read", "500", "0", "16"}, {}, {}, "cg-sda-rlog.txt",
         "Disk read error 0x01 at sector 0/7/60"},
        {"write: its read fails", {"-write", "100", "3", "41"}, {100}, {}, "cg-sda-wlog.txt",
         "read for update failed"},
        {"write: its write fails", {"-write", "100", "3", "41"}, {}, {100}, "cg-sda-wlog.txt",
         "write for update failed"},
        {"zero", {"-zero", "100"}, {}, {100}, "cg-sda-zlog.txt", "Zero 100 failed"},
        {"zero past the end", {"-zero", "500"}, {}, {}, "cg-sda-zlog.txt", "Zero 500 failed"},
        {"fill", {"-fill", "100", "100", "0", "F6"}, {}, {100}, "cg-sda-flog.txt",
         "Fill 100 failed"},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        e2e::drive d = sim_drive();
        d.read_errors = c.read_errors;
        d.write_errors = c.write_errors;
        w.add_drive(d, e2e::drive_image(1));
        const std::string before = sha256_of(w.file("disk/sda"));
        e2e::result r =
            w.run("blockedit", plus(plus({"t", "h", "o", "disk/sda"}, c.args), {"-comment", "x"}));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.find("Normal exit"), std::string::npos) << r.out;
        lines_t log = log_lines(w, c.log);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.last) << e2e::text_of(log);
        EXPECT_FALSE(has(log, "Normal exit"));
        EXPECT_EQ(sha256_of(w.file("disk/sda")), before);
    }
}

// The same on a real write-protected loop device, where the kernel lets the
// open for writing through and refuses the write itself.
TEST(EditFailedAtTheDrive, WriteProtectedLoopDevice)
{
    e2e::workdir w;
    e2e::drive_image(3).write(w.file("ro.img"));
    const std::string before = sha256_of(w.file("ro.img"));
    e2e::loop_device loop(w.file("ro.img"));
    if (loop.device.empty())
        GTEST_SKIP() << loop.reason;
    const std::string &device = loop.device;

    for (const char *op : {"-zero", "-write"}) {
        SCOPED_TRACE(op);
        std::vector<std::string> args = {"t", "h", "o", device, op, "5"};
        if (std::string(op) == "-write")
            args = plus(args, {"3", "41"});
        args = plus(args, {"-comment", "x", "-log_name", "edit.txt", "-new_log"});
        e2e::result r = w.run("blockedit", args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.find("Normal exit"), std::string::npos) << r.out;
        lines_t log = log_lines(w, "edit.txt");
        ASSERT_FALSE(log.empty());
        const std::string last = std::string(op) == "-zero" ? "Zero 5 failed" : "write for update failed";
        // A kernel that refuses the open for writing gives the open's reason instead.
        EXPECT_TRUE(log.back() == last ||
                    log.back() == "Unable to open " + device + ": Read-only file system")
            << e2e::text_of(log);
        EXPECT_FALSE(has(log, "Normal exit"));
        EXPECT_EQ(sha256_of(w.file("ro.img")), before);
    }
}

// ---------------------------------------------------------------- whole operands

// corrupt takes its offset as decimal digits and its byte as one or two
// hexadecimal digits, nothing else: every other text is refused as not
// valid, with status 1, no log, and the file unchanged. Whole operands are
// taken as before.
TEST(EditWholeOperands, CorruptOffsetAndByte)
{
    struct operand_case {
        const char *offset, *value;
        int status;
        std::string message;  // the line after the banner
        long changed_at;      // the byte changed, -1 for none
        uint8_t byte;
    };
    const operand_case cases[] = {
        {"0x1BE", "41", 1, "corrupt: Offset value (0x1BE) is not valid", -1, 0},
        {"1e3", "41", 1, "corrupt: Offset value (1e3) is not valid", -1, 0},
        {"12abc", "41", 1, "corrupt: Offset value (12abc) is not valid", -1, 0},
        {"-1", "41", 1, "corrupt: Offset value (-1) is not valid", -1, 0},
        {"+5", "41", 1, "corrupt: Offset value (+5) is not valid", -1, 0},
        {" 5", "41", 1, "corrupt: Offset value ( 5) is not valid", -1, 0},
        {"5 ", "41", 1, "corrupt: Offset value (5 ) is not valid", -1, 0},
        {"", "41", 1, "corrupt: Offset value () is not valid", -1, 0},
        {"99999999999999999999", "41", 1,
         "corrupt: Offset value (99999999999999999999) is not valid", -1, 0},
        {"5", "123", 1, "corrupt: Replacement value (123) is not valid", -1, 0},
        {"5", "0x41", 1, "corrupt: Replacement value (0x41) is not valid", -1, 0},
        {"5", "4g", 1, "corrupt: Replacement value (4g) is not valid", -1, 0},
        {"5", " 41", 1, "corrupt: Replacement value ( 41) is not valid", -1, 0},
        {"5", "+4", 1, "corrupt: Replacement value (+4) is not valid", -1, 0},
        {"446", "80", 0, "Change byte 446 of file plain.bin from 0x70 to 0x80", 446, 0x80},
        {"0", "7", 0, "Change byte 0 of file plain.bin from 0x70 to 0x07", 0, 0x07},
        {"511", "fE", 0, "Change byte 511 of file plain.bin from 0x70 to 0xFE", 511, 0xFE},
        {"007", "41", 0, "Change byte 7 of file plain.bin from 0x70 to 0x41", 7, 0x41},
    };
    for (const operand_case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.offset + "' '" + c.value + "'");
        e2e::workdir w;
        w.write("plain.bin", std::string(512, 'p'));
        const std::string before = sha256_of(w.file("plain.bin"));
        e2e::result r = w.run("corrupt", {"t", "h", "o", "plain.bin", c.offset, c.value, "-comment", "x"});
        EXPECT_EQ(r.status, c.status);
        lines_t out = e2e::lines(e2e::mask(r.out));
        ASSERT_GE(out.size(), 3u) << r.out;
        EXPECT_EQ(out[2], c.message);
        std::string want(512, 'p');
        if (c.changed_at >= 0) {
            want[(size_t)c.changed_at] = (char)c.byte;
            EXPECT_NE(sha256_of(w.file("plain.bin")), before);
            lines_t log = log_lines(w, "corlog.txt");
            EXPECT_TRUE(has(log, c.message)) << e2e::text_of(log);
            EXPECT_EQ(log.back(), "Normal exit");
        } else {
            EXPECT_EQ(sha256_of(w.file("plain.bin")), before);
            EXPECT_FALSE(w.exists("corlog.txt"));
        }
        EXPECT_EQ(w.read("plain.bin"), want);
    }
}

// A written sector's C/H/S is one of the drive's own: sector 1 to 63, a head
// below the drive's count. Anything else is refused as not valid, status 1,
// nothing written; a fill address is held to its own head count. Reads keep
// taking any address, with the head warning, and the boundaries are written.
TEST(EditWholeOperands, WrittenChsWithinTheDrive)
{
    struct chs_case {
        const char *name;
        unsigned heads;
        std::vector<std::string> args;  // after t h o disk/sda
        int status;
        const char *log;
        std::string line;      // a line the log holds
        int64_t zeroed = -1;   // the sector a -zero wrote, -1 for none
    };
    const chs_case cases[] = {
        {"sector 64", 16, {"-zero", "0/0/64"}, 1, "cg-sda-zlog.txt",
         "0/0/64 is not a valid sector address"},
        {"sector 0", 16, {"-zero", "0/0/0"}, 1, "cg-sda-zlog.txt",
         "0/0/0 is not a valid sector address"},
        {"head past 255", 255, {"-zero", "0/300/1"}, 1, "cg-sda-zlog.txt",
         "0/300/1 is not a valid sector address"},
        {"head 16 of 16", 16, {"-write", "0/16/1", "0", "41"}, 1, "cg-sda-wlog.txt",
         "0/16/1 is not a valid sector address"},
        {"fill sector 64", 16, {"-fill", "2/0/64", "100", "0", "F6"}, 1, "cg-sda-flog.txt",
         "2/0/64 is not a valid sector address"},
        {"fill address past its heads", 16, {"-fill", "100", "0/2/1", "2", "F6"}, 1,
         "cg-sda-flog.txt", "0/2/1 (fill address) is not a valid sector address"},
        {"last sector of a track", 16, {"-zero", "0/15/63"}, 0, "cg-sda-zlog.txt",
         "Zero sector 0/15/63 OK", 1007},
        {"last head of 255", 255, {"-zero", "0/254/1"}, 0, "cg-sda-zlog.txt",
         "Zero sector 0/254/1 OK", 254 * 63},
        {"read folds as typed", 16, {"-read", "0/0/64", "0", "4"}, 0, "cg-sda-rlog.txt",
         "Disk addr lba 63  C/H/S 0/0/64 offset 0"},
        {"read warns of the head", 16, {"-read", "0/16/1", "0", "4"}, 0, "cg-sda-rlog.txt",
         "WARNING: specified heads 16 larger than number of heads 16"},
    };
    for (const chs_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        fixture::image img(255 * 63);  // a cylinder of 255 heads
        img.number_sectors(0, 255 * 63);
        w.add_drive(sim_drive(false, c.heads), img);
        const std::string before = sha256_of(w.file("disk/sda"));
        e2e::result r =
            w.run("blockedit", plus(plus({"t", "h", "o", "disk/sda"}, c.args), {"-comment", "x"}));
        EXPECT_EQ(r.status, c.status) << r.out;
        lines_t log = log_lines(w, c.log);
        EXPECT_TRUE(has(log, c.line)) << e2e::text_of(log);
        if (c.status != 0) {
            EXPECT_EQ(log.back(), c.line);
            EXPECT_EQ(w.transfers("disk/sda").writes, 0u);
        }
        std::vector<uint8_t> want = img.bytes();
        if (c.zeroed >= 0) {
            std::fill(want.begin() + c.zeroed * 512, want.begin() + (c.zeroed + 1) * 512, 0);
            EXPECT_NE(sha256_of(w.file("disk/sda")), before);
        } else {
            EXPECT_EQ(sha256_of(w.file("disk/sda")), before);
        }
        EXPECT_EQ(w.bytes("disk/sda"), want);
    }
}

}  // namespace
