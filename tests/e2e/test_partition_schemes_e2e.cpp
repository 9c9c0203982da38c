// slicediff's selection and regiondiff's layout read one generic list of a
// drive's partitions, whatever scheme its tables are in: a PC table with an
// extended chain, a GPT, and a PC table whose protective entry has no valid
// GPT behind it (the PC table is then the drive's). Each case checks the
// output, the run log, the exit status and that no drive was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using fixture::entry;
using fixture::image;
using lines_t = std::vector<std::string>;

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";

// A primary partition at 63, an extended one at 6000 whose chain holds
// logical partitions at 6063 and 11063 (second record at 11000). Numbers as
// printed: 1 primary, 2 extended, 3 logical, 4 link, 5 logical, 6 the last
// record's empty link, 7 and 8 the empty slots.
image pc_image() {
    image img(20000);
    img.set_entry(0, 0, entry(0x83, 63, 5000, 0x80))
        .set_entry(0, 1, entry(0x05, 6000, 12000))
        .set_entry(6000, 0, entry(0x83, 63, 4000))
        .set_entry(6000, 1, entry(0x05, 5000, 6000))
        .set_entry(11000, 0, entry(0x07, 63, 5000));
    img.number_sectors(63, 5000).number_sectors(6063, 4000).number_sectors(11063, 5000);
    return img;
}

// Entries 1 (100..399), 2 (500..899) and 4 (1000..1399); entry 3 unused.
image gpt_image(bool valid) {
    image img(2048);
    fixture::gpt_layout g;
    g.parts.push_back({fixture::GUID_LINUX_FS, 100, 399, u"boot", 0});
    g.parts.push_back({fixture::GUID_BASIC_DATA, 500, 899, u"data", 0});
    g.parts.push_back({fixture::GUID_LINUX_SWAP, 1000, 1399, u"swap", 0, 3});
    // Without headers only the protective entry is left: a PC table of one entry.
    g.write_primary = valid;
    g.write_backup = valid;
    img.number_sectors(100, 300).number_sectors(500, 400).number_sectors(1000, 400);
    fixture::write_gpt(img, g);
    return img;
}

// A region line as regiondiff prints it on standard output.
std::string region(int i, char c, uint64_t start, uint64_t length) {
    char text[128];
    snprintf(text, sizeof text, "%2d %c %9llu %9llu %9llu %8.2fMB %8.2fBMB", i, c,
             (unsigned long long)start, (unsigned long long)(start + length - 1),
             (unsigned long long)length, length * 512.0 / 1000000.0, length * 512.0 / 1048576.0);
    return text;
}

struct scheme_case {
    const char *name;
    image (*make)();
    const char *program;
    std::vector<std::string> select;  // -select's two numbers (slicediff)
    int status;
    lines_t out;  // on standard output, in this order
    lines_t log;  // in the run log, in this order
};

image pc() { return pc_image(); }
image gpt() { return gpt_image(true); }
image protective_only() { return gpt_image(false); }

const std::vector<scheme_case> &cases() {
    static const std::vector<scheme_case> all = {
        {"PC: a logical partition behind the first link", pc, "slicediff", {"5", "5"}, 0,
         {"Source disk partition 5 at 11063 for 5000", "Destination disk partition 5 at 11063 for 5000"},
         {" 5 S 000000063 000005000", "Source disk partition 5 at 11063 for 5000",
          "Sectors compared:         5000", "Sectors differ:              0"}},
        {"PC: the extended entry itself is selectable", pc, "slicediff", {"2", "2"}, 0,
         {"Source disk partition 2 at 6000 for 12000"},
         {"Source disk partition 2 at 6000 for 12000", "Sectors compared:        12000"}},
        {"PC: the empty link of the last record", pc, "slicediff", {"6", "6"}, 1,
         {"No partition 6 on disk/sda"}, {"No partition 6 on disk/sda"}},
        {"PC: a number past every printed row", pc, "slicediff", {"9", "1"}, 1,
         {"Could not find Source disk partition 9"}, {"Could not find Source disk partition 9"}},
        {"GPT: the fourth entry", gpt, "slicediff", {"4", "4"}, 0,
         {"Source disk partition 4 at 1000 for 400"},
         {"  4 000000001000 000000000400", "Source disk partition 4 at 1000 for 400",
          "Sectors compared:          400"}},
        {"GPT: an unused entry is no partition, not a missing one", gpt, "slicediff", {"3", "3"}, 1,
         {"No partition 3 on disk/sda"}, {"No partition 3 on disk/sda"}},
        {"GPT: a number past the array", gpt, "slicediff", {"129", "1"}, 1,
         {"No partition 129 on disk/sda"}, {"No partition 129 on disk/sda"}},
        {"protective entry, no GPT: the PC table's numbers", protective_only, "slicediff",
         {"1", "1"}, 0, {"Source disk partition 1 at 1 for 2047"},
         {"GPT: no valid header; the PC table follows", " 1 P 000000001 000002047",
          "Source disk partition 1 at 1 for 2047"}},
        {"protective entry, no GPT: an empty slot", protective_only, "slicediff", {"2", "2"}, 1,
         {"No partition 2 on disk/sda"}, {"No partition 2 on disk/sda"}},
        {"PC: regions from the chain", pc, "regiondiff", {}, 0,
         {"9 regions", region(0, 'B', 0, 63), region(1, 'P', 63, 5000), region(2, 'U', 5063, 937),
          region(3, 'b', 6000, 63), region(4, 'P', 6063, 4000), region(5, 'U', 10063, 937),
          region(6, 'b', 11000, 63), region(7, 'P', 11063, 5000), region(8, 'U', 16063, 3937)},
         {"Source disk layout: "}},
        {"GPT: regions from the entries and the header areas", gpt, "regiondiff", {}, 0,
         {"9 regions", region(0, 'G', 0, 34), region(1, 'U', 34, 66), region(2, 'P', 100, 300),
          region(3, 'U', 400, 100), region(4, 'P', 500, 400), region(5, 'U', 900, 100),
          region(6, 'P', 1000, 400), region(7, 'U', 1400, 615), region(8, 'g', 2015, 33)},
         {"Source disk layout: "}},
        {"protective entry, no GPT: the PC layout", protective_only, "regiondiff", {}, 0,
         {"2 regions", region(0, 'B', 0, 1), region(1, 'P', 1, 2047)}, {"Source disk layout: "}},
    };
    return all;
}

TEST(PartitionSchemes, SelectionAndLayoutReadOneListPerDrive) {
    for (const scheme_case &c : cases()) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        e2e::drive src, dst;
        src.path = SRC;
        dst.path = DST;
        w.add_drive(src, c.make());
        w.add_drive(dst, c.make());
        const std::string src_hash = e2e::sha256_of(w.file(SRC));
        const std::string dst_hash = e2e::sha256_of(w.file(DST));

        std::vector<std::string> args = {"t", "h", "o", SRC, "00", DST, "00", "-comment", "schemes"};
        if (!c.select.empty())
            args.insert(args.end(), {"-select", c.select[0], c.select[1]});
        e2e::result r = w.run(c.program, args);
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::string out = e2e::mask(r.out);
        const std::string log =
            e2e::mask(w.read(std::string(c.program) == "slicediff" ? "cmpptlog.txt" : "cmpalog.txt"));
        size_t at = 0;
        for (const std::string &line : c.out) {
            size_t found = out.find(line + "\n", at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << out;
            at = found;
        }
        at = 0;
        for (const std::string &line : c.log) {
            size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << log;
            at = found;
        }
        EXPECT_EQ(log.find("Normal exit") != std::string::npos, c.status == 0) << log;
        EXPECT_EQ(e2e::sha256_of(w.file(SRC)), src_hash) << "the source is only read";
        EXPECT_EQ(e2e::sha256_of(w.file(DST)), dst_hash) << "the destination is only read";
    }
}

}  // namespace
