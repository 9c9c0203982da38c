// ddrescue mapfiles end to end: every compare's -mapfile is read by
// ddrescuelog, whose counts and lists are the compare's; a rescue copy made
// by GNU ddrescue from a simulated drive with read errors is compared with
// -domain over the areas the rescue finished; malformed mapfiles are refused
// before any drive is opened.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "e2e.h"
#include "fixture.h"

namespace {

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";

bool has_tool(const char *tool)
{
    int status = 0;
    e2e::shell(".", std::string("command -v ") + tool, &status);
    return status == 0;
}

// The sector numbers ddrescuelog lists for a status (-l with 512-byte blocks).
std::vector<uint64_t> listed(const e2e::workdir &dir, const std::string &map, char status)
{
    const std::string text =
        e2e::shell_ok(dir.path(), std::string("ddrescuelog -b 512 -l") + status + " " + map);
    std::vector<uint64_t> out;
    for (const std::string &l : e2e::lines(text))
        if (!l.empty())
            out.push_back(std::stoull(l));
    return out;
}

fixture::image numbered(uint64_t sectors)
{
    fixture::image img(sectors);
    img.number_sectors(0, sectors);
    return img;
}

class Mapfile : public testing::Test {
protected:
    e2e::workdir dir;
    void add(const char *path, const fixture::image &img, std::vector<uint64_t> bad = {})
    {
        e2e::drive d;
        d.path = path;
        d.read_errors = bad;
        dir.add_drive(d, img);
    }
};

// Differing sectors and destination read errors are '?' (to be copied
// again), source read errors '-', the rest '+'; ddrescuelog -t takes the file.
TEST_F(Mapfile, EveryCompareWritesAMapfileDdrescuelogReads)
{
    if (!has_tool("ddrescuelog"))
        GTEST_SKIP() << "ddrescuelog (gddrescue) is not installed";
    fixture::image src = e2e::drive_image(1);
    fixture::image dst = e2e::drive_image(1);
    dst.set_byte(100, 3, 0xEE).set_byte(101, 3, 0xEE).set_byte(250, 9, 0xEE);
    struct map_case {
        const char *program;
        std::vector<std::string> options;
        std::vector<uint64_t> src_bad, dst_bad;
        std::vector<uint64_t> again, bad;  // '?' and '-' sectors
        uint64_t extent;                   // sectors the mapfile covers
    };
    const map_case cases[] = {
        {"drivediff", {}, {}, {}, {100, 101, 250}, {}, 400},
        {"drivediff", {}, {300}, {350}, {100, 101, 250, 350}, {300}, 400},
        // Sectors before the partition were not compared: copied again.
        {"slicediff", {"-select", "1", "1"}, {}, {}, [] {
             std::vector<uint64_t> v;
             for (uint64_t s = 0; s < 63; s++)
                 v.push_back(s);
             v.insert(v.end(), {100, 101, 250});
             return v;
         }(), {}, 363},
        {"regiondiff", {}, {}, {}, {100, 101, 250}, {}, 400},
    };
    for (const map_case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.src_bad.size()));
        add(SRC, src, c.src_bad);
        add(DST, dst, c.dst_bad);
        std::vector<std::string> args = {"case", "host", "op", SRC, "00", DST, "00", "-comment", "map",
                                         "-new_log", "-mapfile", "copy.map", "-report", "r.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e::result r = dir.run(c.program, args);
        ASSERT_EQ(r.status, 0) << r.out;
        int status = 0;
        const std::string t = e2e::shell(dir.path(), "ddrescuelog -t copy.map", &status, true);
        EXPECT_EQ(status, 0) << t;
        EXPECT_EQ(listed(dir, "copy.map", '?'), c.again);
        EXPECT_EQ(listed(dir, "copy.map", '-'), c.bad);
        const std::vector<uint64_t> done = listed(dir, "copy.map", '+');
        EXPECT_EQ(done.size() + c.again.size() + c.bad.size(), c.extent) << t;
        EXPECT_EQ(artifacts::schema_violations(dir.file("r.json")), "");
    }
}

// GNU ddrescue copies a simulated drive with read errors; the copy compared
// with the copy's own mapfile as its domain finds no difference, and counts
// the sectors the rescue could not read as not rescued, never as differing.
TEST_F(Mapfile, RescueCopyIsComparedOverItsFinishedAreas)
{
    if (!has_tool("ddrescue"))
        GTEST_SKIP() << "ddrescue (gddrescue) is not installed";
    const std::vector<uint64_t> bad = {500, 501, 502, 1500};
    add(SRC, numbered(2048), bad);
    // The copy: a drive of the same size, zeros until ddrescue writes it.
    add(DST, fixture::image(2048));
    int status = 0;
    const std::string out = e2e::shell(
        dir.path(),
        std::string("LD_PRELOAD=") + SIMDRIVE_PATH + " SIMDRIVE_CONFIG=" + dir.file(".simdrive/config") +
            " ddrescue -b 512 -n " + SRC + " " + DST + " rescue.map",
        &status, true);
    ASSERT_EQ(status, 0) << out;
    const std::vector<uint64_t> unfinished = [&] {
        std::vector<uint64_t> v;
        for (char s : std::string("?*/-"))
            for (uint64_t lba : listed(dir, "rescue.map", s))
                v.push_back(lba);
        std::sort(v.begin(), v.end());
        return v;
    }();
    ASSERT_FALSE(unfinished.empty()) << "ddrescue met no read error:\n" << out;
    for (uint64_t lba : bad)
        EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), lba), unfinished.end()) << lba;

    e2e::result r = dir.run("drivediff", {"case", "host", "op", SRC, "00", DST, "00", "-comment", "rescue",
                                         "-new_log", "-domain", "rescue.map", "-report", "r.json",
                                         "-verdict_status", "-mapfile", "again.map"});
    EXPECT_EQ(r.status, 2) << r.out;  // incomplete: some of the source was not rescued
    const std::string log = dir.read("cmplog.txt");
    EXPECT_NE(log.find("Sectors not rescued by the copy: " + std::to_string(unfinished.size()) +
                       " (not compared)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Sectors differ:          0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("0 source read errors, 0 destination read errors\n"), std::string::npos) << log;
    const nlohmann::json report = nlohmann::json::parse(dir.read("r.json"));
    EXPECT_EQ(report["not_rescued_by_the_copy"], unfinished.size());
    EXPECT_EQ(report["verdict"], "incomplete");
    // What the rescue did not finish is for ddrescue to copy again.
    EXPECT_EQ(listed(dir, "again.map", '?'), unfinished);
    EXPECT_EQ(listed(dir, "again.map", '+').size(), 2048u - unfinished.size());
    EXPECT_EQ(artifacts::schema_violations(dir.file("r.json")), "");

    // Without the domain the source's bad sectors are read errors again (and
    // what the rescue skipped beside them differs from the copy's zeros).
    r = dir.run("drivediff", {"case", "host", "op", SRC, "00", DST, "00", "-comment", "rescue", "-new_log",
                              "-verdict_status"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(dir.read("cmplog.txt").find(std::to_string(bad.size()) + " source read errors"), std::string::npos);
}

// A domain mapfile that is not one is refused with its line before any drive
// is opened.
TEST_F(Mapfile, MalformedDomainsAreRefused)
{
    add(SRC, numbered(64));
    add(DST, numbered(64));
    struct bad_map {
        std::string text, message;
    };
    const bad_map cases[] = {
        {"", "the mapfile has no status line"},
        {"# only comments\n", "the mapfile has no status line"},
        {"0 + 1\n", "the mapfile lists no blocks"},
        {"zero + 1\n", "line 1: not the status line of a mapfile (position, status, pass)"},
        {"0 X 1\n", "line 1: not the status line of a mapfile (position, status, pass)"},
        {"0 + one\n", "line 1: the pass is not a decimal number"},
        {"0 + 1\n0x0 0x200 +\n0x400 0x200 +\n", "line 3: the blocks are not contiguous (bytes 512-1023 are missing)"},
        {"0 + 1\n0 1024 +\n512 512 -\n", "line 3: the block overlaps the one before"},
        {"0 + 1\n0 0 +\n", "line 2: the block is empty"},
        {"0 + 1\n0 512 F\n", "line 2: not a block of a mapfile (position, size, status)"},
        {"0 + 1\n0 512\n", "line 2: not a block of a mapfile (position, size, status)"},
        {"0 + 1\n0x 512 +\n", "line 2: not a block of a mapfile (position, size, status)"},
        {"0 + 1\n09 512 +\n", "line 2: not a block of a mapfile (position, size, status)"},
        {std::string("0 + 1\n0 5\0 +\n", 12), "the mapfile is not text (a NUL byte)"},
    };
    for (const bad_map &c : cases) {
        SCOPED_TRACE(c.message);
        dir.write("bad.map", c.text);
        e2e::result r = dir.run("drivediff", {"case", "host", "op", SRC, "00", DST, "00", "-comment", "m",
                                             "-new_log", "-domain", "bad.map"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Domain mapfile bad.map refused: " + c.message + "\n"), std::string::npos) << r.out;
        EXPECT_FALSE(dir.exists("cmplog.txt"));
        EXPECT_EQ(dir.transfers(SRC).reads, 0u);
    }
}

}  // namespace
