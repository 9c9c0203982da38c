// drivehash end to end: a drive hashed whole, by partition and in windows,
// and checked against the hash lists of the real tools (dcfldd, hashdeep,
// sha256sum, md5sum, an EWF set written by libewf) and its own hash log;
// every malformed list is refused with its line before the drive is read.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

const char *const DRIVE = "disk/sda";

bool has_tool(const char *tool)
{
    int status = 0;
    e2e::shell(".", std::string("command -v ") + tool, &status);
    return status == 0;
}

std::string line_starting(const std::string &text, const std::string &start)
{
    for (const std::string &l : e2e::lines(text))
        if (l.rfind(start, 0) == 0)
            return l;
    return "";
}

fixture::image numbered(uint64_t sectors)
{
    fixture::image img(sectors);
    img.number_sectors(0, sectors);
    for (uint64_t lba = 0; lba < sectors; lba++)
        img.set_byte(lba, 200, (uint8_t)(lba * 13));
    return img;
}

class Drivehash : public testing::Test {
protected:
    e2e::workdir dir;

    void add(const char *path, const fixture::image &img, std::vector<uint64_t> read_errors = {})
    {
        e2e::drive d;
        d.path = path;
        d.read_errors = read_errors;
        dir.add_drive(d, img);
    }

    e2e::result hash(std::vector<std::string> options, const char *drive = DRIVE)
    {
        std::vector<std::string> a = {"case-1", "host-1", "ann", drive, "-comment", "hash run", "-new_log"};
        a.insert(a.end(), options.begin(), options.end());
        return dir.run("drivehash", a);
    }
};

// The whole drive's digest is sha256sum's, a partition's that of its sectors,
// and the hash log's windows are hashdeep's pieces.
TEST_F(Drivehash, HashesTheDriveWholeByPartitionAndInWindows)
{
    fixture::image img = e2e::drive_image(3);
    add(DRIVE, img);
    e2e::result r = hash({"-hash", "sha256,md5", "-hash_window", "64K", "-hash_log", "w.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string log = dir.read("hashlog.txt");
    const std::string sum = e2e::shell_ok(dir.path(), "sha256sum " + dir.file(DRIVE));
    EXPECT_EQ(line_starting(log, "Drive sha256"), "Drive sha256 (sectors 0-399): " + sum.substr(0, 64));
    EXPECT_NE(log.find("Sectors hashed: 400\n"), std::string::npos);
    EXPECT_NE(log.find("Hash windows of 65536 bytes: 4\n"), std::string::npos);
    const std::string hl = dir.read("w.txt");
    EXPECT_NE(hl.find("drive md5 384-399 "), std::string::npos) << hl;
    if (has_tool("hashdeep")) {
        const std::string deep = e2e::shell_ok(dir.path(), "hashdeep -p 64k -c md5 " + dir.file(DRIVE));
        for (const std::string &l : e2e::lines(deep)) {
            if (l.find(" offset 196608-") != std::string::npos) {
                EXPECT_NE(hl.find("drive md5 384-399 " + l.substr(l.find(',') + 1, 32)), std::string::npos);
            }
        }
    }

    r = hash({"-select", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    dir.write("part.bin", std::string(img.bytes().begin() + 63 * 512, img.bytes().begin() + 363 * 512));
    const std::string part = e2e::shell_ok(dir.path(), "sha256sum part.bin");
    EXPECT_EQ(line_starting(dir.read("hashlog.txt"), "Drive sha256"),
              "Drive sha256 (sectors 63-362): " + part.substr(0, 64));
    r = hash({"-select", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Partition 3 is not on the drive"), std::string::npos) << r.out;
}

// The drive checked against each list the tools write of it: identical; with
// one sector changed, the window that holds it and no other.
TEST_F(Drivehash, ChecksTheDriveAgainstEachToolsList)
{
    if (!has_tool("dcfldd") || !has_tool("hashdeep"))
        GTEST_SKIP() << "dcfldd or hashdeep is not installed";
    const uint64_t sectors = 4 * 2048 + 100;
    fixture::image img = numbered(sectors);
    img.write(dir.file("original.img"));
    const std::string o = dir.file("original.img");
    e2e::shell_ok(dir.path(), "dcfldd if=" + o + " of=/dev/null hash=sha256 hashwindow=1M sha256log=dcfldd.txt 2>/dev/null");
    e2e::shell_ok(dir.path(), "hashdeep -p 1m -c md5,sha256 " + o + " > deep.txt");
    e2e::shell_ok(dir.path(), "sha256sum " + o + " > sum.txt");
    e2e::shell_ok(dir.path(), "md5sum " + o + " > md5.txt");
    add(DRIVE, img);
    ASSERT_EQ(hash({"-hash_window", "1M", "-hash_log", "own.txt"}).status, 0);
    struct list_case {
        const char *list, *format;
        bool windows;
    };
    const list_case lists[] = {
        {"dcfldd.txt", "dcfldd hash log", true},
        {"deep.txt", "hashdeep list", true},
        {"sum.txt", "checksum line", false},
        {"md5.txt", "checksum line", false},
        {"own.txt", "drivekit hash log", true},
    };
    for (bool changed : {false, true}) {
        fixture::image drive = img;
        if (changed)
            drive.set_byte(2 * 2048 + 5, 9, 0xFF);
        add(DRIVE, drive);
        for (const list_case &c : lists) {
            SCOPED_TRACE(std::string(c.list) + (changed ? ", one sector changed" : ""));
            e2e::result r = hash({"-check", c.list, "-verdict_status", "-report", "r.json"});
            EXPECT_EQ(r.status, changed ? 1 : 0) << r.out;
            const std::string log = dir.read("hashlog.txt");
            EXPECT_NE(log.find(std::string("Hash list: ") + c.format + " " + c.list + "\n"), std::string::npos) << log;
            EXPECT_NE(log.find(std::string("Check against the list: ") + (changed ? "differs" : "identical")),
                      std::string::npos) << log;
            if (c.windows) {
                EXPECT_EQ(line_starting(log, "Windows that do not match"),
                          changed ? "Windows that do not match: 4096-6143" : "");
            }
            EXPECT_EQ(artifacts::schema_violations(dir.file("r.json")), "");
            const nlohmann::json report = nlohmann::json::parse(dir.read("r.json"));
            EXPECT_EQ(report["verdict"], changed ? "differs" : "identical");
            EXPECT_EQ(report["hash_check"]["windows_not_matching"].size(), changed && c.windows ? 1u : 0u);
        }
    }
}

// A list of a longer drive names the windows the drive lacks; unreadable
// sectors leave a matching check incomplete.
TEST_F(Drivehash, WindowsTheDriveLacksAndUnreadableSectors)
{
    fixture::image img = numbered(1024);
    img.write(dir.file("long.img"));
    fixture::image shorter(768);
    shorter.copy_from(img, 0, 0, 768);
    add(DRIVE, shorter);
    if (!has_tool("dcfldd"))
        GTEST_SKIP() << "dcfldd is not installed";
    e2e::shell_ok(dir.path(), "dcfldd if=long.img of=/dev/null hash=md5 hashwindow=131072 md5log=l.txt 2>/dev/null");
    e2e::result r = hash({"-check", "l.txt", "-verdict_status"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string log = dir.read("hashlog.txt");
    EXPECT_EQ(line_starting(log, "Windows the drive lacks"), "Windows the drive lacks: 768-1023") << log;
    EXPECT_NE(log.find("Windows of the list: 3 match, 0 do not match, 1 the drive lacks\n"), std::string::npos);

    std::vector<uint64_t> bad = {10, 11};
    fixture::image zeroed = img;
    zeroed.fill(10, 2, 0);
    zeroed.write(dir.file("zeroed.img"));
    e2e::shell_ok(dir.path(), "dcfldd if=zeroed.img of=/dev/null hash=md5 hashwindow=131072 md5log=z.txt 2>/dev/null");
    add(DRIVE, img, bad);
    r = hash({"-check", "z.txt", "-verdict_status"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(dir.read("hashlog.txt").find("Check against the list: incomplete"), std::string::npos);
}

// An EWF set's stored MD5 and SHA-1 are a list of the whole drive.
TEST_F(Drivehash, ChecksAgainstAnEwfSetsStoredDigests)
{
    fixture::image img = numbered(500);
    add(DRIVE, img);
    fixture::ewf_options options;
    options.store_sha1 = true;
    fixture::write_ewf(img, dir.file("set"), options);
    e2e::result r = hash({"-check", "set.E01", "-verdict_status"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = dir.read("hashlog.txt");
    EXPECT_NE(log.find("Hash list: EWF set set.E01\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Total md5 matches the list's "), std::string::npos) << log;
    fixture::image other = img;
    other.set_byte(499, 0, 0x42);
    add(DRIVE, other);
    EXPECT_EQ(hash({"-check", "set.E01", "-verdict_status"}).status, 1);
}

// Every malformed list is refused with its line and what is wrong, before the
// drive is opened: no run log, no read.
TEST_F(Drivehash, RefusesMalformedListsBeforeReadingTheDrive)
{
    add(DRIVE, numbered(100));
    const std::string md5(32, 'a'), sha1(40, 'b');
    struct bad_list {
        const char *name;
        std::string text, message;
    };
    const bad_list cases[] = {
        {"empty", "", "the list is empty"},
        {"blank lines", "\n\n", "the list is empty"},
        {"foreign", "hello\n", "line 1: not a hash list drivehash reads"},
        {"dcfldd line that is not one", "0 - 512: " + md5 + "\nxyz\n", "line 2: not a line of a dcfldd hash log"},
        {"missing window", "0 - 512: " + md5 + "\n1024 - 1536: " + md5 + "\n",
         "line 2: a window is missing before this one (bytes 512-1023)"},
        {"overlapping windows", "0 - 1024: " + md5 + "\n512 - 1536: " + md5 + "\n",
         "line 2: the window overlaps the one before"},
        {"wrong sizes", "0 - 512: " + md5 + "\n512 - 1536: " + md5 + "\n1536 - 2048: " + md5 + "\n",
         "line 2: the window is 1024 bytes, the list's windows are 512"},
        {"not on sectors", "0 - 1000: " + md5 + "\n", "line 1: the window is not on 512-byte sector boundaries"},
        {"unknown algorithm", "Total (tiger): " + std::string(48, 'c') + "\n", "line 1: unknown hash algorithm tiger"},
        {"mixed algorithms", "0 - 512: " + md5 + "\n512 - 1024: " + sha1 + "\n",
         "line 2: the digest is not of the list's algorithm"},
        {"short digest", md5.substr(0, 30) + "  disk.img\n", "line 1: a digest of 30 hex digits is of no known algorithm"},
        {"two checksum lines", md5 + "  a\n" + md5 + "  b\n", "line 2: a checksum list for a drive holds one line"},
        {"hashdeep unknown algorithm", "%%%% HASHDEEP-1.0\n%%%% size,tiger,filename\n", "line 2: unknown hash algorithm tiger"},
        {"hashdeep two files", "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n512," + md5 + ",a offset 0-511\n512," + md5 +
                                   ",b offset 512-1023\n", "line 4: the list holds more than one file"},
        {"drivekit bad line", "# drivekit hash log: windows of 512 bytes\ndrive md5 0-0\n",
         "line 2: not a line of a drivekit hash log"},
        {"drivekit unknown algorithm", "# drivekit hash log: windows of 512 bytes\ndrive crc 0-0 1234\n",
         "line 2: unknown hash algorithm crc"},
        {"not text", std::string("0 - 512: \0", 10) + "\n", "line 1: not text (a NUL byte)"},
    };
    for (const bad_list &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("list.txt", c.text);
        e2e::result r = hash({"-check", "list.txt", "-verdict_status"});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("Hash list list.txt refused: " + c.message), std::string::npos) << r.out;
        EXPECT_FALSE(dir.exists("hashlog.txt"));
        EXPECT_EQ(dir.transfers(DRIVE).reads, 0u);
    }
    e2e::result r = hash({"-check", "absent.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Hash list absent.txt refused: it cannot be opened"), std::string::npos) << r.out;
}

}  // namespace
