// A run that ends early says why in its run log as well as on the screen:
// the message that ended it is the screen's last line and, in the same words,
// among the log's last lines (followed only by the reason a drive did not
// open). The log has no trailer, and no drive changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using fixture::image;
using lines_t = std::vector<std::string>;
using args_t = std::vector<std::string>;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char *const SRC = "disk/hda";
const char *const DST = "disk/hdb";
const char *const LOG = "run.txt";

e2e::drive drive_at(const std::string &path) {
    e2e::drive d;
    d.path = path;
    d.heads = 16;
    return d;
}

// One partition at 63 of 1000 sectors on a drive of 2000.
image one_partition() {
    image img(2000);
    img.set_entry(0, 0, fixture::entry(0x83, 63, 1000));
    img.number_sectors(63, 1000);
    return img;
}

// 13 extended records, each a track and a partition: 27 regions.
image too_many_regions() {
    image img(3063);
    img.set_entry(0, 0, fixture::entry(0x05, 100, 2000));
    for (uint64_t i = 0; i < 13; ++i) {
        img.set_entry(100 + i * 100, 0, fixture::entry(0x83, 63, 37));
        if (i < 12)
            img.set_entry(100 + i * 100, 1, fixture::entry(0x05, (i + 1) * 100, 100));
    }
    return img;
}

image unsigned_image() {
    image img = one_partition();
    img.unsign(0);
    return img;
}

struct end_case {
    const char *name;
    std::string program;
    args_t args;          // before "-log_name run.txt -comment end"
    bool src_present, dst_present;  // a drive left out is configured without its image
    image src, dst;
    std::string message;  // the screen's last line, and the log's
    lines_t after;        // log lines after the message (the reason of a failed open)
    int status;
    std::string why = "";  // the compare programs' verdict reason, after the message and its lines
};

const std::string NO_FILE = ": No such file or directory";

TEST(RunEndMessages, EndOfARunIsInTheLog) {
    const image plain = one_partition();
    const args_t compare = {"t", "h", "o", SRC, "00", DST, "00"};
    const std::vector<end_case> cases = {
        // regiondiff
        {"regiondiff: source without table signature", "regiondiff", compare, true, true, unsigned_image(), plain,
         "No partition table signature or error reading partition table (code -1)", {}, 1, "the source partition table could not be read"},
        {"regiondiff: destination without table signature", "regiondiff", compare, true, true, plain,
         unsigned_image(), "No partition table signature or error reading partition table (code -1)", {}, 1, "the destination partition table could not be read"},
        {"regiondiff: source not opened", "regiondiff", compare, false, true, plain, plain,
         "Could not access source drive disk/hda status code 1", {"Unable to open disk/hda" + NO_FILE}, 1, "the source drive could not be opened"},
        {"regiondiff: destination not opened", "regiondiff", compare, true, false, plain, plain,
         "Could not access destination drive disk/hdb status code 1", {"Unable to open disk/hdb" + NO_FILE}, 1, "the destination drive could not be opened"},
        {"regiondiff: more than 25 regions", "regiondiff", compare, true, true, too_many_regions(), plain,
         "Error: maximum number of partitions (25) exceeded.", {}, 1, "a drive has more regions than its partition table allows"},
        // slicediff
        {"slicediff: no source partition 5", "slicediff", compare + args_t{"-select", "5", "1"}, true, true, plain,
         plain, "Could not find Source disk partition 5", {}, 1, "the source drive or its partition could not be had"},
        {"slicediff: no destination partition 5", "slicediff", compare + args_t{"-select", "1", "5"}, true, true,
         plain, plain, "Could not find Destination disk partition 5", {}, 1, "the destination drive or its partition could not be had"},
        {"slicediff: an empty entry", "slicediff", compare + args_t{"-select", "1", "3"}, true, true, plain, plain,
         "No partition 3 on disk/hdb", {}, 1, "the destination drive or its partition could not be had"},
        {"slicediff: source not opened", "slicediff", compare + args_t{"-select", "1", "1"}, false, true, plain,
         plain, "slicediff could not open drive disk/hda, status code 1", {"Unable to open disk/hda" + NO_FILE}, 1, "the source drive or its partition could not be had"},
        {"slicediff: table not read", "slicediff", compare + args_t{"-select", "1", "1"}, true, true, plain,
         unsigned_image(), "Could not read Destination disk partition table on drive disk/hdb", {}, 1, "the destination drive or its partition could not be had"},
        // drivediff
        {"drivediff: destination not opened", "drivediff", compare, true, false, plain, plain,
         "drivediff could not access dst drive disk/hdb status code 1", {"Unable to open disk/hdb" + NO_FILE}, 1, "the destination drive could not be opened"},
        // blockdiff
        {"blockdiff: source not opened", "blockdiff", {"t", "h", "o", SRC, "S", DST, "D", "-sector", "0", "0"},
         false, true, plain, plain, "Open disk disk/hda status code 1", {"Unable to open disk/hda" + NO_FILE}, 1},
        {"blockdiff: destination not opened", "blockdiff", {"t", "h", "o", SRC, "S", DST, "D", "-sector", "0", "0"},
         true, false, plain, plain, "Open disk disk/hdb status code 1", {"Unable to open disk/hdb" + NO_FILE}, 1},
        // blockedit
        {"blockedit: drive not opened", "blockedit", {"t", "h", "o", SRC, "-read", "5", "0", "16"}, false, true,
         plain, plain, "blockedit could not access drive disk/hda status code 1",
         {"Unable to open disk/hda" + NO_FILE}, 1},
        {"blockedit: offset past the sector", "blockedit", {"t", "h", "o", SRC, "-write", "5", "600", "41"}, true,
         true, plain, plain, "Offset 600 not valid ([0..511])", {}, 1},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        if (c.src_present)
            w.add_drive(drive_at(SRC), c.src);
        else
            w.add_drive(drive_at(SRC));
        if (c.dst_present)
            w.add_drive(drive_at(DST), c.dst);
        else
            w.add_drive(drive_at(DST));
        const std::string src_hash = e2e::sha256_of(w.file(SRC)), dst_hash = e2e::sha256_of(w.file(DST));

        args_t args = c.args + args_t{"-log_name", LOG, "-comment", "end"};
        e2e::result r = w.run(c.program, args);
        EXPECT_EQ(r.status, c.status) << r.out;
        lines_t out = e2e::lines(e2e::mask(r.out));
        const lines_t verdict = c.why.empty() ? lines_t{} : lines_t{"Verdict: incomplete (" + c.why + ")"};
        const lines_t screen_tail = lines_t{c.message} + verdict;
        ASSERT_GE(out.size(), screen_tail.size());
        EXPECT_EQ(lines_t(out.end() - screen_tail.size(), out.end()), screen_tail) << r.out;

        lines_t log = e2e::lines(e2e::mask(w.read(LOG)));
        const lines_t want_tail = lines_t{c.message} + c.after + verdict;
        ASSERT_GE(log.size(), want_tail.size()) << w.read(LOG);
        EXPECT_EQ(lines_t(log.end() - want_tail.size(), log.end()), want_tail) << w.read(LOG);
        // Once, and no trailer after it.
        EXPECT_EQ(std::count(log.begin(), log.end(), c.message), 1);
        EXPECT_EQ(std::find(log.begin(), log.end(), "Normal exit"), log.end());
        // The log begins as every entry does.
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].rfind(c.program + " @(#) ", 0), 0u) << log[0];

        EXPECT_EQ(e2e::sha256_of(w.file(SRC)), src_hash);
        EXPECT_EQ(e2e::sha256_of(w.file(DST)), dst_hash);
    }
}

}  // namespace
