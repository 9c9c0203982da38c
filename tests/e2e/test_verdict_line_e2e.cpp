// The verdict line of the compare programs: once on standard output and once
// in the run log, after the result lines (right before the run's times, or
// last in an entry that has none), and the same verdict as the report's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;
using nlohmann::json;

// 400 sectors, partition 1 at 63 for 300; salt in byte 7 of sector 200.
fixture::image copy_of(uint8_t salt, uint64_t sectors)
{
    const fixture::image whole = e2e::drive_image(salt);
    fixture::image img(sectors);
    img.copy_from(whole, 0, 0, std::min<uint64_t>(sectors, whole.sectors()));
    return img;
}

struct verdict_case {
    const char *name;
    fixture::image dst;
    std::vector<uint64_t> src_read_errors;
    // Per program: drivediff, slicediff, regiondiff.
    std::string verdict[3];
    int status[3];
};

const char *const PROGRAMS[] = {"drivediff", "slicediff", "regiondiff"};
const char *const LOGS[] = {"cmplog.txt", "cmpptlog.txt", "cmpalog.txt"};

TEST(VerdictLine, EachCompareProgramSaysItsVerdictAfterItsResults)
{
    const std::string pair_stopped =
        "a read error stopped a region pair; the pairs after it, the unmatched regions and the "
        "summary were left out";
    const std::vector<verdict_case> cases = {
        {"identical copy", copy_of(1, 400), {},
         {"Verdict: identical", "Verdict: identical", "Verdict: identical"}, {0, 0, 0}},
        // Sector 200 is position 137 of the partition and of region 1 (P at 63).
        {"one byte differs", copy_of(2, 400), {},
         {"Verdict: differs (1 sector in 1 range)", "Verdict: differs (1 sector in 1 range)",
          "Verdict: differs (1 sector in 1 range)"},
         {0, 0, 0}},
        // 100 zero sectors behind the copy: its fill is reported, no difference.
        {"larger copy", copy_of(1, 500), {},
         {"Verdict: identical", "Verdict: identical", "Verdict: identical"}, {0, 0, 0}},
        // The last 100 sectors are missing: the partition (63-362) runs past
        // the copy's end, where slicediff and regiondiff meet a read error.
        {"shorter copy", copy_of(1, 300), {},
         {"Verdict: differs (the source has 100 sectors more)",
          "Verdict: incomplete (a read error ended the compare; 1 destination read error)",
          "Verdict: incomplete (" + pair_stopped + "; 1 destination read error)"},
         {0, 1, 1}},
        {"source read error", copy_of(1, 400), {100},
         {"Verdict: incomplete (1 source read error)",
          "Verdict: incomplete (a read error ended the compare; 1 source read error)",
          "Verdict: incomplete (" + pair_stopped + "; 1 source read error)"},
         {0, 1, 1}},
    };
    for (const verdict_case &c : cases) {
        for (int p = 0; p < 3; p++) {
            SCOPED_TRACE(std::string(c.name) + ", " + PROGRAMS[p]);
            e2e::workdir w;
            e2e::drive src, dst;
            src.path = "disk/sda";
            src.read_errors = c.src_read_errors;
            dst.path = "disk/sdb";
            w.add_drive(src, e2e::drive_image(1));
            w.add_drive(dst, c.dst);
            lines_t args = {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "v",
                            "-report", "r.json"};
            if (p == 1)
                args.insert(args.end(), {"-select", "1", "1"});
            e2e::result r = w.run(PROGRAMS[p], args);
            EXPECT_EQ(r.status, c.status[p]) << r.out;
            const std::string &verdict = c.verdict[p];

            const lines_t out = e2e::lines(e2e::mask(r.out));
            EXPECT_EQ(std::count(out.begin(), out.end(), verdict), 1) << r.out;
            const lines_t log = e2e::lines(e2e::mask(w.read(LOGS[p])));
            ASSERT_EQ(std::count(log.begin(), log.end(), verdict), 1) << w.read(LOGS[p]);
            const auto at = std::find(log.begin(), log.end(), verdict);
            if (c.status[p] == 0) {
                // The results end before it, the times follow it.
                ASSERT_NE(at + 1, log.end());
                EXPECT_EQ(at[1], "run start <CLOCK>");
                const auto counts = std::find_if(log.begin(), at, [](const std::string &l) {
                    return l.rfind("Sectors compared", 0) == 0;
                });
                EXPECT_NE(counts, at) << "the results come before the verdict";
                EXPECT_EQ(out[out.size() - 3], verdict);
            } else {
                // A run stopped by its read error has no trailer: the verdict is last.
                EXPECT_EQ(at + 1, log.end());
                EXPECT_EQ(out.back(), verdict);
            }
            // The same word as the report's verdict.
            const json j = json::parse(w.read("r.json"), nullptr, false);
            ASSERT_FALSE(j.is_discarded());
            const std::string word = verdict.substr(9, verdict.find(' ', 9) - 9);
            EXPECT_EQ(j["verdict"], word);
        }
    }
}

// A run that never opened its log gives no verdict; one whose drive did not
// open says it is incomplete.
TEST(VerdictLine, UsageTextHasNoVerdictAndAnUnopenedDriveIsIncomplete)
{
    e2e::workdir w;
    e2e::drive src;
    src.path = "disk/sda";
    w.add_drive(src, e2e::drive_image(1));
    for (const char *program : PROGRAMS) {
        SCOPED_TRACE(program);
        e2e::result usage = w.run(program, {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-x"});
        EXPECT_EQ(usage.out.find("Verdict:"), std::string::npos) << usage.out;
        lines_t args = {"t", "h", "o", "disk/sda", "00", "disk/sdx", "00", "-comment", "v"};
        if (std::string(program) == "slicediff")
            args.insert(args.end(), {"-select", "1", "1"});
        e2e::result r = w.run(program, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\nVerdict: incomplete (the destination drive"), std::string::npos) << r.out;
    }
}

}  // namespace

namespace {

// Without -report, -map or -checkpoint the ranges are counted, not kept (the
// run's memory stays bounded however scattered the differences): the verdict
// counts them all the same.
TEST(VerdictLine, RangesCountedWithoutAReport)
{
    e2e::workdir w;
    e2e::drive src, dst;
    src.path = "disk/sda";
    dst.path = "disk/sdb";
    fixture::image copy = e2e::drive_image(1);
    for (uint64_t lba : {10u, 11u, 20u, 40u, 42u, 44u})
        copy.set_byte(lba, 5, 0x99);
    w.add_drive(src, e2e::drive_image(1));
    w.add_drive(dst, copy);
    e2e::result r = w.run("drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nVerdict: differs (6 sectors in 5 ranges)\n"), std::string::npos) << r.out;
    const std::string log = w.read("cmplog.txt");
    EXPECT_NE(log.find("\nDiffs range 10-11, 20, 40, 42, 44\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nVerdict: differs (6 sectors in 5 ranges)\nrun start "), std::string::npos) << log;
}

}  // namespace
