// The content census end to end: the counts and largest runs in the run log
// and the report are those a plain scan of the images gives, for drivediff,
// slicediff and drivehash, with unreadable sectors, and the note of a source
// that is almost entirely zeros.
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

// A plain scan of sectors first .. end - 1: zeros, one repeated byte (at least
// 481 bytes equal to byte 30, which is not 00), other; unreadable ones apart.
e2e::census_expect scan(const fixture::image &img, uint64_t first, uint64_t end,
                        const std::vector<uint64_t> &unreadable = {})
{
    e2e::census_expect c;
    uint64_t zero_run = 0, fill_run = 0;
    for (uint64_t lba = first; lba < end; lba++) {
        c.sectors++;
        const uint8_t *s = img.bytes().data() + lba * 512;
        bool bad = false;
        for (uint64_t u : unreadable)
            bad = bad || u == lba;
        int zeros = 0, same = 0;
        for (int i = 0; i < 512; i++) {
            zeros += s[i] == 0;
            same += s[i] == s[30];
        }
        const bool zero = !bad && zeros == 512;
        const bool fill = !bad && s[30] != 0 && same >= 481;
        c.unreadable += bad;
        c.zero += zero;
        c.fill += fill;
        zero_run = zero ? zero_run + 1 : 0;
        fill_run = fill ? fill_run + 1 : 0;
        if (zero_run > c.zero_count) {
            c.zero_count = zero_run;
            c.zero_first = lba + 1 - zero_run;
        }
        if (fill_run > c.fill_count) {
            c.fill_count = fill_run;
            c.fill_first = lba + 1 - fill_run;
        }
    }
    return c;
}

std::vector<std::string> census_lines(const std::string &log)
{
    std::vector<std::string> out;
    for (const std::string &l : e2e::lines(log))
        if (l.find("content: ") != std::string::npos || l.rfind("Content: ", 0) == 0 || l.rfind("Note: ", 0) == 0)
            out.push_back(l);
    return out;
}

// Numbered sectors, with zero runs, a stamped and a plain fill, a sector of
// one byte but for 40 others (no fill) and one but for 31 (a fill).
fixture::image mixed(uint64_t sectors)
{
    fixture::image img(sectors);
    img.number_sectors(0, sectors);
    img.fill(10, 30, 0x00).fill(100, 7, 0x00).stamp_fill(50, 12, 0xAA, 16).fill(70, 3, 0xE5);
    img.fill(80, 1, 0x33);
    std::vector<uint8_t> others(40, 0x01);
    img.set_bytes(80, 100, others);
    img.fill(81, 1, 0x44);
    img.set_bytes(81, 200, std::vector<uint8_t>(31, 0x02));
    return img;
}

class Census : public testing::Test {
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

TEST_F(Census, CountsAreThoseOfAPlainScan)
{
    const fixture::image src = mixed(300);
    fixture::image dst = mixed(400);
    dst.fill(300, 100, 0x00);
    const std::vector<uint64_t> bad = {20, 21, 90};
    add(SRC, src, bad);
    add(DST, dst);
    struct census_case {
        const char *program, *log;
        std::vector<std::string> options;
        e2e::census_expect src, dst;
    };
    const census_case cases[] = {
        {"drivediff", "cmplog.txt", {}, scan(src, 0, 300, bad), scan(dst, 0, 400)},
        // Hashing reads no other sectors for the census.
        {"drivediff", "cmplog.txt", {"-hash", "md5"}, scan(src, 0, 300, bad), scan(dst, 0, 400)},
    };
    for (const census_case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> args = {"case", "host", "op", SRC, "00", DST, "00", "-comment", "census",
                                         "-new_log", "-report", "r.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e::result r = dir.run(c.program, args);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> want = {e2e::census_line("Source content", c.src),
                                               e2e::census_line("Destination content", c.dst)};
        EXPECT_EQ(census_lines(dir.read(c.log)), want);
        EXPECT_EQ(artifacts::schema_violations(dir.file("r.json")), "");
        const nlohmann::json census = nlohmann::json::parse(dir.read("r.json"))["content_census"];
        ASSERT_EQ(census.size(), 2u);
        EXPECT_EQ(census[0]["zero_sectors"], c.src.zero);
        EXPECT_EQ(census[0]["one_byte_fill_sectors"], c.src.fill);
        EXPECT_EQ(census[0]["unreadable_sectors"], c.src.unreadable);
        EXPECT_EQ(census[0]["other_sectors"], c.src.sectors - c.src.zero - c.src.fill - c.src.unreadable);
        EXPECT_EQ(census[1]["largest_zero_run"][0], c.dst.zero_first);
        EXPECT_EQ(census[1]["largest_fill_run"][1], c.dst.fill_first + c.dst.fill_count - 1);
    }
    // A partition compare counts the partitions it compares; drivehash its drive.
    fixture::image part = src;
    part.set_entry(0, 0, fixture::entry(0x83, 63, 200)).sign(0);
    add(SRC, part);
    add(DST, part);
    e2e::result r = dir.run("slicediff", {"case", "host", "op", SRC, "00", DST, "00", "-comment", "census",
                                         "-new_log", "-select", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    const e2e::census_expect p = scan(part, 63, 263);
    EXPECT_EQ(census_lines(dir.read("cmpptlog.txt")),
              (std::vector<std::string>{e2e::census_line("Source content", p),
                                        e2e::census_line("Destination content", p)}));
    r = dir.run("drivehash", {"case", "host", "op", SRC, "-comment", "census", "-new_log"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(census_lines(dir.read("hashlog.txt")),
              std::vector<std::string>{e2e::census_line("Content", scan(part, 0, 300))});
}

// Drives of several batches whose zero and fill runs cross the batches'
// edges, with sectors that differ between the classes (a zero sector of the
// source that is data on the destination, data that is a fill, a fill that
// is zeros) and an excess of fill and zeros: the classes the compare notes as
// it compares, once for a pair of equal sectors, give the counts and runs of
// a plain scan of each drive, as does a batch whose reads had something to say.
TEST_F(Census, ClassesFromTheCompareAreThoseOfAPlainScan)
{
    constexpr uint64_t BATCH = (uint64_t)32 * 63;  // READER_BATCH_TRACKS tracks
    fixture::image src(3 * BATCH + 500);
    src.number_sectors(0, 3 * BATCH + 500);
    src.fill(BATCH - 100, 300, 0x00).fill(2 * BATCH - 50, 120, 0xAA).stamp_fill(3 * BATCH + 10, 60, 0xE5, 16);
    fixture::image dst(4 * BATCH);
    dst.copy_from(src, 0, 0, 3 * BATCH + 500);
    dst.set_byte(BATCH - 10, 100, 0x01);         // zeros on the source, data here
    dst.fill(100, 2, 0x33);                      // data on the source, a fill here
    dst.fill(2 * BATCH + 5, 3, 0x00);            // a fill on the source, zeros here
    dst.set_byte(1500, 7, 0x5A);                 // data on both, differing
    dst.fill(3 * BATCH + 500, 700, 0xE5).fill(3 * BATCH + 1200, BATCH - 1200, 0x00);
    const uint64_t S = 3 * BATCH + 500, D = 4 * BATCH;
    struct classes_case {
        const char *name;
        std::vector<std::string> options;
        std::vector<uint64_t> bad;  // unreadable sectors of the destination
    };
    const classes_case cases[] = {
        {"plain", {}, {}},
        // The excess is classed with the fill bytes given: a fill of either is still a fill.
        {"fill bytes", {"-fill", "E5"}, {}},
        {"hashes", {"-hash", "md5"}, {}},
        {"read error", {}, {2 * BATCH + 300}},
    };
    for (const classes_case &c : cases) {
        SCOPED_TRACE(c.name);
        add(SRC, src);
        add(DST, dst, c.bad);
        std::vector<std::string> args = {"case", "host", "op", SRC, "00", DST, "00", "-comment", "census",
                                         "-new_log"};
        if (c.options.size() == 2 && c.options[0] == "-fill") {
            args[4] = c.options[1];
            args[6] = c.options[1];
        } else {
            args.insert(args.end(), c.options.begin(), c.options.end());
        }
        e2e::result r = dir.run("drivediff", args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(census_lines(dir.read("cmplog.txt")),
                  (std::vector<std::string>{e2e::census_line("Source content", scan(src, 0, S)),
                                            e2e::census_line("Destination content", scan(dst, 0, D, c.bad))}));
    }
    // A partition compare over the same batches, the destination's partition
    // longer: its excess is scanned too.
    fixture::image psrc = src, pdst = dst;
    psrc.set_entry(0, 0, fixture::entry(0x83, 63, S - 63)).sign(0);
    pdst.set_entry(0, 0, fixture::entry(0x83, 63, D - 63)).sign(0);
    add(SRC, psrc);
    add(DST, pdst);
    e2e::result r = dir.run("slicediff", {"case", "host", "op", SRC, "00", DST, "00", "-comment", "census",
                                         "-new_log", "-select", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(census_lines(dir.read("cmpptlog.txt")),
              (std::vector<std::string>{e2e::census_line("Source content", scan(psrc, 63, S)),
                                        e2e::census_line("Destination content", scan(pdst, 63, D))}));
}

// More than 99 % zeros on the source gets a note of its own; 99 % exactly does
// not, nor does a destination of zeros.
TEST_F(Census, SourceOfAlmostOnlyZerosIsNoted)
{
    struct zeros_case {
        uint64_t src_other;  // sectors of data among 1000
        bool noted;
    };
    for (const zeros_case &c : {zeros_case{0, true}, zeros_case{9, true}, zeros_case{10, false}}) {
        SCOPED_TRACE(c.src_other);
        fixture::image src(1000);
        src.number_sectors(0, c.src_other);
        fixture::image dst(1000);
        dst.number_sectors(0, 1000);
        add(SRC, src);
        add(DST, dst);
        e2e::result r = dir.run("drivediff", {"case", "host", "op", SRC, "00", DST, "00", "-comment", "z",
                                             "-new_log"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> lines = census_lines(dir.read("cmplog.txt"));
        std::vector<std::string> want = {e2e::census_line("Source content", scan(src, 0, 1000))};
        if (c.noted)
            want.push_back("Note: the source is almost entirely zeros");
        want.push_back(e2e::census_line("Destination content", scan(dst, 0, 1000)));
        EXPECT_EQ(lines, want);
    }
}

}  // namespace
