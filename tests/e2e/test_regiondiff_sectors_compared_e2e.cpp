// regiondiff's "Sectors compared in all" line: the sector pairs the run read
// and compared, every region at its own length, after the summary lines that
// count 63 sectors for every boot track pair (those stay as they are). The
// figure is checked against the layout and against the sum of the pairs'
// "Sectors compared:" lines; the drives are unchanged.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using fixture::image;
using lines_t = std::vector<std::string>;

const char *const SRC = "disk/hda";
const char *const DST = "disk/hdb";

e2e::drive drive_at(const std::string &path) {
    e2e::drive d;
    d.path = path;
    d.heads = 16;
    return d;
}

// The sum of the pairs' "Sectors compared:" lines of a log.
unsigned long long pair_sum(const std::string &log) {
    unsigned long long sum = 0;
    std::regex compared("^Sectors compared:\\s+(\\d+)$");
    for (const std::string &line : e2e::lines(log)) {
        std::smatch m;
        if (std::regex_match(line, m, compared))
            sum += std::stoull(m[1]);
    }
    return sum;
}

struct total_case {
    const char *name;
    image src, dst;
    std::vector<uint64_t> dst_read_errors;
    int status;
    // The summary's last lines, from "Total src sectors" on, as written;
    // empty when the run has no summary.
    lines_t tail;
    unsigned long long pairs_compared;  // sum of the pairs' own lines
};

// A drive whose every sector but 0 holds its own LBA, with the entries given
// as (record LBA, entry), filling each record's slots in order.
image with_entries(uint64_t sectors, const std::vector<std::pair<uint64_t, fixture::raw_entry>> &entries) {
    image img(sectors);
    img.number_sectors(1, sectors - 1);
    std::map<uint64_t, int> slots;
    for (const auto &e : entries)
        img.set_entry(e.first, slots[e.first]++, e.second);
    return img;
}

TEST(RegiondiffTotals, SectorsComparedInAll) {
    using fixture::entry;
    std::vector<total_case> cases;
    {
        // One partition from 2048 to the end: the boot track pair counts 63
        // in the lines above, 2048 were compared.
        image d = with_entries(262144, {{0, entry(0x83, 2048, 262144 - 2048)}});
        image s = d;
        cases.push_back({"boot track of 2048 sectors on a 262144-sector drive compared whole", s, d, {}, 0,
                         {"Total src sectors     260159",
                          "Partition excess           0 zero          0 non-zero          0",
                          "Disk excess                0 zero          0 non-zero          0",
                          "Total dst sectors     260159", "Sectors compared in all: 262144"},
                         262144});
    }
    {
        // Tracks of 63 sectors: both figures are the drive's size.
        image d = with_entries(3063, {{0, entry(0x83, 63, 937)},
                                      {0, entry(0x05, 1000, 2063)},
                                      {1000, entry(0x83, 63, 2000)}});
        cases.push_back({"boot track and table track of 63 sectors", d, d, {}, 0,
                         {"Total src sectors       3063",
                          "Partition excess           0 zero          0 non-zero          0",
                          "Disk excess                0 zero          0 non-zero          0",
                          "Total dst sectors       3063", "Sectors compared in all: 3063"},
                         3063});
    }
    {
        // A logical partition 10 sectors behind its table: a table track of
        // 10 sectors, counted as 63 above.
        image d = with_entries(2000, {{0, entry(0x83, 63, 937)},
                                      {0, entry(0x05, 1000, 1000)},
                                      {1000, entry(0x83, 10, 500)}});
        cases.push_back({"table track of 10 sectors", d, d, {}, 0,
                         {"Total src sectors       2053",
                          "Partition excess           0 zero          0 non-zero          0",
                          "Disk excess                0 zero          0 non-zero          0",
                          "Total dst sectors       2053", "Sectors compared in all: 2000"},
                         2000});
    }
    {
        // A larger destination: its further region is scanned, not compared.
        image s = with_entries(3063, {{0, entry(0x83, 63, 3000)}});
        image d = with_entries(3163, {{0, entry(0x83, 63, 3000)}});
        cases.push_back({"destination 100 sectors larger", s, d, {}, 0,
                         {"Total src sectors       3063",
                          "Partition excess           0 zero          0 non-zero          0",
                          "Disk excess              100 zero          0 non-zero        100",
                          "Total dst sectors       3163", "Sectors compared in all: 3063"},
                         3063});
    }
    {
        // A longer source partition: its further sectors are not read.
        image s = with_entries(3163, {{0, entry(0x83, 63, 3100)}});
        image d = with_entries(3063, {{0, entry(0x83, 63, 3000)}});
        cases.push_back({"source partition 100 sectors longer", s, d, {}, 0,
                         {"Total src sectors       3063",
                          "Partition excess           0 zero          0 non-zero          0",
                          "Disk excess                0 zero          0 non-zero          0",
                          "Total dst sectors       3063", "Sectors compared in all: 3063"},
                         3063});
    }
    {
        // A read error stops the run in a pair: no summary, so neither figure.
        image d = with_entries(3063, {{0, entry(0x83, 63, 3000)}});
        cases.push_back({"read error in a pair", d, d, {1500}, 1, {}, 63});
    }

    for (const total_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.add_drive(drive_at(SRC), c.src);
        e2e::drive dd = drive_at(DST);
        dd.read_errors = c.dst_read_errors;
        w.add_drive(dd, c.dst);
        const std::string src_hash = e2e::sha256_of(w.file(SRC)), dst_hash = e2e::sha256_of(w.file(DST));
        e2e::result r = w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "totals"});
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::string log = w.read("cmpalog.txt");
        EXPECT_EQ(pair_sum(log), c.pairs_compared) << log;
        const size_t total_at = log.find("Total src sectors");
        if (c.tail.empty()) {
            EXPECT_EQ(total_at, std::string::npos) << log;
            EXPECT_EQ(log.find("Sectors compared in all"), std::string::npos) << log;
        } else {
            ASSERT_NE(total_at, std::string::npos) << log;
            // The summary's last lines, a blank line and nothing between.
            EXPECT_EQ(log.substr(total_at, e2e::text_of(c.tail).size() + 1), e2e::text_of(c.tail) + "\n") << log;
            EXPECT_EQ("Sectors compared in all: " + std::to_string(c.pairs_compared), c.tail.back());
            EXPECT_NE(log.find("\nNormal exit\n"), std::string::npos);
        }
        // The screen shows no summary.
        EXPECT_EQ(r.out.find("Sectors compared in all"), std::string::npos);
        EXPECT_EQ(e2e::sha256_of(w.file(SRC)), src_hash);
        EXPECT_EQ(e2e::sha256_of(w.file(DST)), dst_hash);
    }
}

}  // namespace
