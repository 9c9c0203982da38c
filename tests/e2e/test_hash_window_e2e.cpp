// -hash_window and -hash_log end to end: the windows are those dcfldd's
// hashwindow= log and hashdeep -p give for the same image, a changed sector
// is found in its window alone, unreadable sectors are hashed as zeros and
// counted, and the options refuse what they cannot take.
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";

// One window line of a hash log.
struct logged_window {
    std::string drive, alg;
    uint64_t first = 0, last = 0;
    std::string hex;
    uint64_t unreadable = 0;
};

std::vector<logged_window> windows_in(const std::string &hash_log)
{
    static const std::regex line("^(source|destination) (md5|sha1|sha256|sha512) ([0-9]+)-([0-9]+) "
                                 "([0-9a-f]+)( unreadable ([0-9]+))?$");
    std::vector<logged_window> out;
    for (const std::string &l : e2e::lines(hash_log)) {
        std::smatch m;
        if (!std::regex_match(l, m, line))
            continue;
        out.push_back({m[1], m[2], std::stoull(m[3]), std::stoull(m[4]), m[5],
                       m[7].matched ? std::stoull(m[7]) : 0});
    }
    return out;
}

std::vector<logged_window> of(const std::vector<logged_window> &all, const std::string &drive,
                              const std::string &alg)
{
    std::vector<logged_window> out;
    for (const logged_window &w : all)
        if (w.drive == drive && w.alg == alg)
            out.push_back(w);
    return out;
}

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

class HashWindow : public testing::Test {
protected:
    e2e::workdir dir;

    void add(const char *path, const fixture::image &img, std::vector<uint64_t> read_errors = {})
    {
        e2e::drive d;
        d.path = path;
        d.read_errors = read_errors;
        dir.add_drive(d, img);
    }

    static std::vector<std::string> args(std::vector<std::string> options)
    {
        std::vector<std::string> a = {"case-9", "host-1", "op", SRC, "00", DST, "00",
                                      "-comment", "window test", "-new_log"};
        a.insert(a.end(), options.begin(), options.end());
        return a;
    }
};

// An image of distinct sectors: each numbered and salted with its LBA's bytes.
fixture::image numbered(uint64_t sectors)
{
    fixture::image img(sectors);
    img.number_sectors(0, sectors);
    for (uint64_t lba = 0; lba < sectors; lba++)
        img.set_byte(lba, 300, (uint8_t)(lba * 7));
    return img;
}

// dcfldd's hashwindow= log and hashdeep's -p pieces of the source image are
// the source's windows of the hash log, for md5 and sha256, a short last
// window included.
TEST_F(HashWindow, WindowsAreThoseOfDcflddAndHashdeep)
{
    if (!has_tool("dcfldd") || !has_tool("hashdeep"))
        GTEST_SKIP() << "dcfldd or hashdeep is not installed";
    const uint64_t sectors = 2 * 2048 + 300;  // two 1 MiB windows and a short one
    fixture::image src = numbered(sectors);
    add(SRC, src);
    add(DST, src);
    e2e::result r = dir.run("drivediff", args({"-hash", "md5,sha256", "-hash_window", "1M",
                                               "-hash_log", "windows.txt"}));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<logged_window> logged = windows_in(dir.read("windows.txt"));
    const std::string image = dir.file(SRC);

    for (const char *alg : {"md5", "sha256"}) {
        SCOPED_TRACE(alg);
        const std::vector<logged_window> ours = of(logged, "source", alg);
        ASSERT_EQ(ours.size(), 3u);
        EXPECT_EQ(of(logged, "destination", alg).size(), 3u);
        // dcfldd: "0 - 1048576: <hex>" per window.
        e2e::shell_ok(dir.path(), std::string("dcfldd if=") + image + " of=/dev/null hash=" + alg +
                                      " hashwindow=1M " + alg + "log=dcfldd-" + alg + ".txt 2>/dev/null");
        std::map<uint64_t, std::string> dcfldd;
        static const std::regex dline("^([0-9]+) - ([0-9]+): ([0-9a-f]+)$");
        for (const std::string &l : e2e::lines(dir.read(std::string("dcfldd-") + alg + ".txt"))) {
            std::smatch m;
            if (std::regex_match(l, m, dline))
                dcfldd[std::stoull(m[1]) / 512] = m[3];
        }
        ASSERT_EQ(dcfldd.size(), 3u);
        // hashdeep: "size,hash,name offset A-B".
        std::string deep = e2e::shell_ok(dir.path(), std::string("hashdeep -p 1m -c ") + alg + " " + image);
        std::map<uint64_t, std::string> hashdeep;
        static const std::regex hline("^[0-9]+,([0-9a-f]+),.* offset ([0-9]+)-([0-9]+)$");
        for (const std::string &l : e2e::lines(deep)) {
            std::smatch m;
            if (std::regex_match(l, m, hline))
                hashdeep[std::stoull(m[2]) / 512] = m[1];
        }
        ASSERT_EQ(hashdeep.size(), 3u);
        for (const logged_window &w : ours) {
            EXPECT_EQ(dcfldd[w.first], w.hex) << "window at " << w.first;
            EXPECT_EQ(hashdeep[w.first], w.hex) << "window at " << w.first;
        }
        EXPECT_EQ(ours.back().first, 4096u);
        EXPECT_EQ(ours.back().last, sectors - 1);
    }
    EXPECT_EQ(line_starting(dir.read("windows.txt"), "Windows that differ"), "Windows that differ: none");
}

// One changed sector makes exactly its window differ, in each program, at a
// window's first and last sector and inside the short last window.
TEST_F(HashWindow, OneChangedSectorIsFoundInItsWindow)
{
    struct change_case {
        const char *program, *log;
        std::vector<std::string> options;
        uint64_t changed;          // LBA of the drive
        std::string window_line;   // the run log's line naming the window
    };
    // 400-sector drives with a Linux partition at 63 of 300 sectors; windows of
    // 64 KiB (128 sectors) from each span's first sector.
    const change_case cases[] = {
        {"drivediff", "cmplog.txt", {}, 128, "Windows that differ: 128-255"},
        {"drivediff", "cmplog.txt", {}, 255, "Windows that differ: 128-255"},
        {"drivediff", "cmplog.txt", {}, 399, "Windows that differ: 384-399"},
        {"slicediff", "cmpptlog.txt", {"-select", "1", "1"}, 63, "Windows that differ: 63-190"},
        {"slicediff", "cmpptlog.txt", {"-select", "1", "1"}, 362, "Windows that differ: 319-362"},
        {"regiondiff", "cmpalog.txt", {}, 200, "Windows that differ: 128-255"},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " sector " + std::to_string(c.changed));
        fixture::image src = e2e::drive_image(1);
        fixture::image dst = src;
        dst.set_byte(c.changed, 40, (uint8_t)(dst.sector(c.changed)[40] ^ 0x5A));
        add(SRC, src);
        add(DST, dst);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-hash", "sha1", "-hash_window", "64K", "-hash_log", "w.txt",
                                       "-report", "r.json"});
        e2e::result r = dir.run(c.program, args(options));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string log = dir.read(c.log);
        EXPECT_EQ(line_starting(log, "Windows that differ"), c.window_line) << log;
        EXPECT_EQ(line_starting(dir.read("w.txt"), "Windows that differ"), c.window_line);
        EXPECT_NE(log.find("Source and destination sha1 windows: "), std::string::npos);
        EXPECT_NE(log.find(", 1 differ\n"), std::string::npos);
        EXPECT_EQ(artifacts::schema_violations(dir.file("r.json")), "");
        const nlohmann::json report = nlohmann::json::parse(dir.read("r.json"));
        nlohmann::json windows;
        for (const nlohmann::json &h : report["hashes"])
            if (h.contains("windows"))
                windows = h["windows"];
        ASSERT_TRUE(windows.is_object());
        EXPECT_EQ(windows["window_bytes"], 65536);
        ASSERT_EQ(windows["differing"].size(), 1u);
        EXPECT_LE(windows["differing"][0][0].get<uint64_t>(), c.changed);
        EXPECT_GE(windows["differing"][0][1].get<uint64_t>(), c.changed);
    }
}

// Unreadable sectors are hashed as zeros in their window, which counts them;
// the other windows are as a readable copy gives them.
TEST_F(HashWindow, UnreadableSectorsAreHashedAsZerosAndCounted)
{
    fixture::image src = numbered(1024);
    std::vector<uint64_t> bad;
    for (uint64_t lba = 300; lba < 310; lba++)
        bad.push_back(lba);
    add(SRC, src, bad);
    fixture::image zeroed = src;
    zeroed.fill(300, 10, 0x00);
    add(DST, zeroed);
    e2e::result r = dir.run("drivediff", args({"-hash", "md5", "-hash_window", "128K",
                                               "-hash_log", "w.txt", "-report", "r.json"}));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<logged_window> logged = windows_in(dir.read("w.txt"));
    const std::vector<logged_window> s = of(logged, "source", "md5"), d = of(logged, "destination", "md5");
    ASSERT_EQ(s.size(), 4u);
    ASSERT_EQ(d.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].hex, d[i].hex);  // zeros where the source could not be read
        EXPECT_EQ(s[i].unreadable, i == 1 ? 10u : 0u);
        EXPECT_EQ(d[i].unreadable, 0u);
    }
    const std::string log = dir.read("cmplog.txt");
    EXPECT_NE(log.find("Windows with unreadable sectors (hashed as zeros): 1 source, 0 destination\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(line_starting(log, "Windows that differ"), "");
    const nlohmann::json report = nlohmann::json::parse(dir.read("r.json"));
    EXPECT_EQ(report["hashes"][0]["windows"]["source"][1]["unreadable_sectors"], 10);
    EXPECT_EQ(artifacts::schema_violations(dir.file("r.json")), "");
}

// More than 20 differing windows: the log names the first 20 and counts the
// rest, the report holds them all.
TEST_F(HashWindow, ManyDifferingWindowsAreCutShortInTheLog)
{
    fixture::image src = numbered(1000);
    fixture::image dst = src;
    for (uint64_t lba = 0; lba < 1000; lba += 40)
        dst.set_byte(lba, 1, 0xEE);  // 25 windows of 20 sectors
    add(SRC, src);
    add(DST, dst);
    e2e::result r = dir.run("drivediff", args({"-hash", "md5", "-hash_window", "10240",
                                               "-hash_log", "w.txt", "-report", "r.json"}));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string want = "Windows that differ: ";
    for (uint64_t w = 0; w < 20; w++)
        want += (w == 0 ? "" : ", ") + std::to_string(w * 40) + "-" + std::to_string(w * 40 + 19);
    want += " . . . + 5 more";
    EXPECT_EQ(line_starting(dir.read("cmplog.txt"), "Windows that differ"), want);
    EXPECT_EQ(line_starting(dir.read("w.txt"), "Windows that differ"), want);
    const nlohmann::json report = nlohmann::json::parse(dir.read("r.json"));
    EXPECT_EQ(report["hashes"][0]["windows"]["differing"].size(), 25u);
    EXPECT_EQ(report["hashes"][0]["windows"]["source"].size(), 50u);
}

// Sizes and combinations the options cannot take end with the usage text
// before any drive is opened; a hash log that is a link is refused.
TEST_F(HashWindow, RefusesWhatItCannotTake)
{
    fixture::image src = numbered(200);
    add(SRC, src);
    add(DST, src);
    struct refusal {
        std::vector<std::string> options;
        const char *message;
    };
    const refusal cases[] = {
        {{"-hash", "md5", "-hash_window", "1000"},
         "drivediff: -hash_window 1000 refused: the size must be a multiple of 512 bytes"},
        {{"-hash", "md5", "-hash_window", "0"},
         "drivediff: -hash_window 0 refused: the size must be a multiple of 512 bytes"},
        {{"-hash", "md5", "-hash_window", "1X"},
         "drivediff: -hash_window 1X refused: the size must be a number of bytes (K, M and G allowed)"},
        {{"-hash", "md5", "-hash_window", "-1M"},
         "drivediff: -hash_window -1M refused: the size must be a number of bytes (K, M and G allowed)"},
        {{"-hash", "md5", "-hash_window", "99999999999999999G"},
         "drivediff: -hash_window 99999999999999999G refused: the size is too large"},
        {{"-hash", "md5", "-hash_window"}, "drivediff: -hash_window requires a size in bytes"},
        {{"-hash_window", "1M"}, "drivediff: -hash_window and -hash_log need -hash"},
        {{"-hash", "md5", "-hash_log", "w.txt"}, "drivediff: -hash_log needs -hash_window"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.message);
        e2e::result r = dir.run("drivediff", args(c.options));
        EXPECT_NE(r.out.find(std::string(c.message) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Usage: drivediff"), std::string::npos);
        EXPECT_FALSE(dir.exists("cmplog.txt"));
        EXPECT_FALSE(dir.exists("w.txt"));
    }
    dir.write("target.txt", "kept\n");
    dir.link("w.txt", "target.txt");
    e2e::result r = dir.run("drivediff", args({"-hash", "md5", "-hash_window", "64K", "-hash_log", "w.txt"}));
    EXPECT_NE(r.out.find("Hash log w.txt is a symbolic link"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("target.txt"), "kept\n");
}

}  // namespace
