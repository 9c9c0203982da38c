// slicediff and regiondiff end to end on simulated drives with GUID partition
// tables: the table print, partitions selected by GPT number, a partition
// moved intact, a damaged primary header, a copy onto a larger drive, and
// image files of 4096-byte sectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using fixture::gpt_layout;
using fixture::image;
using lines_t = std::vector<std::string>;
using args_t = std::vector<std::string>;

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";

// 2048 sectors: the arrays take 2..33 and 2015..2046, usable LBAs 34..2014.
constexpr uint64_t SECTORS = 2048;

// Partition 1 at 100..399, partition 2 at part2_first for 400 sectors,
// partition 4 (the fourth entry; the third is unused) at 1000..1399.
gpt_layout layout(uint64_t part2_first) {
    gpt_layout g;
    g.parts.push_back({fixture::GUID_LINUX_FS, 100, 399, u"boot", 0});
    g.parts.push_back({fixture::GUID_BASIC_DATA, part2_first, part2_first + 399, u"data", 0});
    g.parts.push_back({fixture::GUID_LINUX_SWAP, 1000, 1399, u"swap", 0, 3});
    return g;
}

// Every partition sector holds its own source LBA as text.
image source_image() {
    image img(SECTORS);
    img.number_sectors(100, 300).number_sectors(500, 400).number_sectors(1000, 400);
    fixture::write_gpt(img, layout(500));
    return img;
}

// The source with partition 2 moved 50 sectors down, its contents intact.
image moved_image(const image &src) {
    image img(SECTORS);
    img.copy_from(src, 100, 100, 300).copy_from(src, 500, 450, 400).copy_from(src, 1000, 1000, 400);
    fixture::write_gpt(img, layout(450));
    return img;
}

lines_t operator+(lines_t a, const lines_t &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

e2e::drive drive_at(const std::string &path) {
    e2e::drive d;
    d.path = path;
    d.heads = 16;
    d.cylinders = 2;
    return d;
}

// Whether the lines of want appear in text one after another.
bool has_block(const std::string &text, const lines_t &want) {
    return text.find(e2e::text_of(want)) != std::string::npos;
}

const std::string ROW_HEAD =
    "Start LBA    Length       Attributes       Partition type                       Name";
const std::string DISK_LINE =
    "GPT: disk GUID 5A6B7C8D-1234-4321-ABCD-0123456789AB, 128 entries of 128 bytes, usable LBAs 34-2014";

lines_t gpt_rows(uint64_t part2_first, bool numbered) {
    char part2[128];
    snprintf(part2, sizeof part2, "%012llu 000000000400 0000000000000000 %-36s data",
             (unsigned long long)part2_first, "Microsoft basic data");
    lines_t rows = {
        "000000000100 000000000300 0000000000000000 Linux filesystem                     boot", part2,
        "000000001000 000000000400 0000000000000000 Linux swap                           swap"};
    if (numbered) {
        rows[0] = "  1 " + rows[0];
        rows[1] = "  2 " + rows[1];
        rows[2] = "  4 " + rows[2];
    }
    rows.insert(rows.begin(), numbered ? "  N " + ROW_HEAD : ROW_HEAD);
    return rows;
}

lines_t valid_status(uint64_t backup = SECTORS - 1) {
    return {"GPT: primary header at LBA 1 valid",
            "GPT: backup header at LBA " + std::to_string(backup) + " valid", DISK_LINE};
}

// ---------------------------------------------------------------- slicediff

TEST(SlicediffGpt, PartitionsChosenByGptNumber) {
    image src = source_image();
    image dst = moved_image(src);
    dst.set_byte(1399, 7, 'X');  // partition 4 differs in its last sector

    struct select_case {
        const char *name;
        std::string src_number, dst_number;
        int status;
        lines_t out_lines;  // on standard output, in this order
        lines_t log_lines;  // in the run log, in this order
    };
    const select_case cases[] = {
        {"the moved partition compares equal", "2", "2", 0,
         {"Source disk partition 2 at 500 for 400", "Destination disk partition 2 at 450 for 400"},
         {"Source disk partition 2 at 500 for 400", "Destination disk partition 2 at 450 for 400",
          "Source disk fill byte  0", "Destination disk fill byte  0",
          "Source base sector 500 Destination base sector 450", "Sectors compared:          400",
          "Sectors match:             400", "Sectors differ:              0", "Bytes differ:                0",
          "Diffs range:  "}},
        {"partition 4, one sector differs", "4", "4", 0,
         {"Source disk partition 4 at 1000 for 400", "Destination disk partition 4 at 1000 for 400"},
         {"Sectors compared:          400", "Sectors match:             399",
          "Sectors differ:              1", "Bytes differ:                1", "Diffs range:  399"}},
        {"unused entry on the source", "3", "3", 1, {"No partition 3 on disk/sda"},
         {"No partition 3 on disk/sda"}},
        {"number past the destination's last entry", "1", "129", 1,
         {"Source disk partition 1 at 100 for 300", "No partition 129 on disk/sdb"},
         {"Source disk partition 1 at 100 for 300", "No partition 129 on disk/sdb"}},
        {"number 0", "0", "1", 1, {"No partition 0 on disk/sda"}, {"No partition 0 on disk/sda"}},
    };
    for (const select_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.add_drive(drive_at(SRC), src);
        w.add_drive(drive_at(DST), dst);
        args_t args = {"t", "h", "o", SRC, "00", DST, "00", "-select", c.src_number, c.dst_number,
                       "-comment", "gpt"};
        e2e::result r = w.run("slicediff", args);
        EXPECT_EQ(r.status, c.status) << r.out;
        std::string out = e2e::mask(r.out);
        std::string log = e2e::mask(w.read("cmpptlog.txt"));
        for (const std::string &line : c.out_lines)
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
        size_t at = 0;
        for (const std::string &line : c.log_lines) {
            size_t found = log.find(line + "\n", at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << log;
            at = found;
        }
        if (c.status == 0) {
            // The tables in the log: the GPT of each drive with its numbers.
            EXPECT_TRUE(has_block(log, valid_status() + gpt_rows(500, true))) << log;
            EXPECT_TRUE(has_block(log, valid_status() + gpt_rows(450, true))) << log;
            EXPECT_EQ(log.find("EE other"), std::string::npos);
            EXPECT_NE(log.find("Normal exit\n"), std::string::npos);
        } else {
            EXPECT_EQ(log.find("Normal exit"), std::string::npos);
            EXPECT_EQ(log.find("Sectors compared"), std::string::npos);
        }
    }
}

// Without -select the GPT is shown with its numbers and the number typed is a GPT number.
TEST(SlicediffGpt, PromptShowsTheGpt) {
    image src = source_image();
    e2e::workdir w;
    w.add_drive(drive_at(SRC), src);
    w.add_drive(drive_at(DST), moved_image(src));
    e2e::result r = w.run("slicediff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "gpt"}, "2\n2\n");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out = e2e::mask(r.out);
    EXPECT_TRUE(has_block(out, valid_status() + gpt_rows(500, true))) << out;
    EXPECT_NE(out.find("Select partition: \nPartition 2 selected.\nSource disk partition 2 at 500 for 400\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Destination disk partition 2 at 450 for 400\n"), std::string::npos) << out;
}

// ---------------------------------------------------------------- regiondiff

const lines_t SRC_LAYOUT = {
    " 0 G         0        33        34     0.02MB     0.02BMB",
    " 1 U        34        99        66     0.03MB     0.03BMB",
    " 2 P       100       399       300     0.15MB     0.15BMB",
    " 3 U       400       499       100     0.05MB     0.05BMB",
    " 4 P       500       899       400     0.20MB     0.20BMB",
    " 5 U       900       999       100     0.05MB     0.05BMB",
    " 6 P      1000      1399       400     0.20MB     0.20BMB",
    " 7 U      1400      2014       615     0.31MB     0.30BMB",
    " 8 g      2015      2047        33     0.02MB     0.02BMB",
};

const lines_t MOVED_LAYOUT = {
    " 0 G         0        33        34     0.02MB     0.02BMB",
    " 1 U        34        99        66     0.03MB     0.03BMB",
    " 2 P       100       399       300     0.15MB     0.15BMB",
    " 3 U       400       449        50     0.03MB     0.02BMB",
    " 4 P       450       849       400     0.20MB     0.20BMB",
    " 5 U       850       999       150     0.08MB     0.07BMB",
    " 6 P      1000      1399       400     0.20MB     0.20BMB",
    " 7 U      1400      2014       615     0.31MB     0.30BMB",
    " 8 g      2015      2047        33     0.02MB     0.02BMB",
};

lines_t summary(int gpt_pairs, uint64_t gpt_sectors, uint64_t gpt_diffs, int unalloc_pairs,
                uint64_t unalloc, uint64_t disk_excess) {
    char lines[8][96];
    uint64_t src_total = gpt_sectors + 1100 + unalloc;
    snprintf(lines[0], sizeof lines[0], "GPT areas   %2d    %10llu diffs %10llu", gpt_pairs,
             (unsigned long long)gpt_sectors, (unsigned long long)gpt_diffs);
    snprintf(lines[1], sizeof lines[1], "Unallocated %2d    %10llu diffs %10llu", unalloc_pairs,
             (unsigned long long)unalloc, 0ull);
    snprintf(lines[2], sizeof lines[2], "Total src sectors %10llu", (unsigned long long)src_total);
    snprintf(lines[3], sizeof lines[3], "Disk excess       %10llu zero %10llu non-zero %10llu",
             (unsigned long long)disk_excess, (unsigned long long)disk_excess, 0ull);
    snprintf(lines[4], sizeof lines[4], "Total dst sectors %10llu", (unsigned long long)(src_total + disk_excess));
    return {"Summary",
            "Boot tracks  0             0 diffs          0",
            lines[0],
            "Partitions   3          1100 diffs          0",
            lines[1],
            lines[2],
            "Partition excess           0 zero          0 non-zero          0",
            lines[3],
            lines[4]};
}

TEST(RegiondiffGpt, LayoutsPairsAndSummary) {
    const image src = source_image();
    struct pair_case {
        const char *name;
        image dst;
        lines_t dst_status;   // the destination's GPT status lines
        uint64_t part2_first; // of the destination
        lines_t dst_layout;
        lines_t summary;
    };
    image damaged = src;
    damaged.set_byte(1, 16, damaged.sector(1)[16] ^ 0x5A);
    image larger(3000);
    larger.copy_from(moved_image(src), 0, 0, SECTORS);
    std::vector<pair_case> cases;
    // Partition 2 moved intact: partitions unchanged; the tables differ in the
    // header and the array's first sector, in both copies.
    cases.push_back({"one partition moved", moved_image(src), valid_status(), 450, MOVED_LAYOUT,
                     summary(2, 67, 4, 4, 66 + 50 + 100 + 615, 50)});
    cases.push_back({"primary header damaged", damaged,
                     {"GPT: primary header at LBA 1 damaged (header CRC32 mismatch)",
                      "GPT: backup header at LBA 2047 valid", DISK_LINE,
                      "GPT: the entries are read from the backup header"},
                     500, SRC_LAYOUT, summary(2, 67, 1, 4, 66 + 100 + 100 + 615, 0)});
    cases.push_back({"moved copy on a larger drive", larger,
                     valid_status() + lines_t{"GPT: the backup header does not lie at the drive's last sector"},
                     450,
                     MOVED_LAYOUT + lines_t{" 9 U      2048      2999       952     0.49MB     0.46BMB"},
                     summary(2, 67, 4, 4, 66 + 50 + 100 + 615, 50 + 952)});
    for (pair_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.add_drive(drive_at(SRC), src);
        w.add_drive(drive_at(DST), c.dst);
        e2e::result r = w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "gpt"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::string out = e2e::mask(r.out);
        std::string log = e2e::mask(w.read("cmpalog.txt"));

        EXPECT_TRUE(has_block(log, lines_t{"Source disk partition table"} + valid_status() +
                                       gpt_rows(500, false))) << log;
        EXPECT_TRUE(has_block(log, lines_t{"Destination disk partition table"} + c.dst_status +
                                       gpt_rows(c.part2_first, false))) << log;
        EXPECT_TRUE(has_block(out, c.dst_status + gpt_rows(c.part2_first, true))) << out;
        EXPECT_TRUE(has_block(out, lines_t{"9 regions"} + SRC_LAYOUT)) << out;
        EXPECT_TRUE(has_block(log, SRC_LAYOUT)) << log;
        std::string count = std::to_string(c.dst_layout.size()) + " regions on disk/sdb";
        EXPECT_TRUE(has_block(out, lines_t{count} + c.dst_layout)) << out;
        EXPECT_TRUE(has_block(log, {"Chunk class codes: b/B Boot track, P partition, U unallocated",
                                    "Chunk class codes: G/g GPT header and entry array, primary/backup"}))
            << log;
        EXPECT_TRUE(has_block(log, c.summary)) << log;
        EXPECT_NE(log.find("Normal exit\n"), std::string::npos);
    }
}

// A drive with a GPT and one with a PC table compare pair by pair as well;
// the summary has its GPT line since one of the drives has GPT areas.
TEST(RegiondiffGpt, PcSourceGptDestination) {
    image pc(SECTORS);
    pc.set_entry(0, 0, fixture::entry(0x83, 100, 300));
    e2e::workdir w;
    w.add_drive(drive_at(SRC), pc);
    w.add_drive(drive_at(DST), source_image());
    e2e::result r = w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "gpt"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string log = e2e::mask(w.read("cmpalog.txt"));
    // Source B(0,100) P(100,300) U(400,1648) against G, U, P, U, ...: region 0
    // pairs a boot track with the primary GPT area, booked by the destination's class.
    EXPECT_NE(log.find("Compare region 0 of 2: src(0,100,B) dst (0,34,G)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GPT areas    1            34 diffs "), std::string::npos) << log;
    EXPECT_NE(log.find("Boot tracks  0             0 diffs          0\n"), std::string::npos) << log;
}

// ---------------------------------------------------------------- many partitions

// Forty partitions of 50 sectors, partition k at 100 k, each sector holding
// its own LBA: 83 regions, partition k is region 2k.
constexpr uint64_t SPACED_SECTORS = 4200;
constexpr int SPACED_PARTS = 40;

image spaced_image(bool extra_partition) {
    image img(SPACED_SECTORS);
    gpt_layout g;
    for (int k = 1; k <= SPACED_PARTS; ++k) {
        g.parts.push_back({fixture::GUID_LINUX_FS, 100u * k, 100u * k + 49, u"data", 0});
        img.number_sectors(100u * k, 50);
    }
    // Partition 41 in the gap behind partition 1: every later region moves two places.
    if (extra_partition) {
        g.parts.push_back({fixture::GUID_LINUX_SWAP, 160, 179, u"swap", 0});
        img.fill(160, 20, 0x5A);
    }
    fixture::write_gpt(img, g);
    return img;
}

// The log's report of one pair, from its banner to its diffs range.
lines_t pair_report(int r, int last, const std::string &src, const std::string &dst, uint64_t src_base,
                    uint64_t dst_base, int compared, int differ, int bytes, const std::string &diffs) {
    char banner[128], counts[4][64];
    snprintf(banner, sizeof banner, "Compare region %d of %d: src(%s) dst (%s)", r, last, src.c_str(),
             dst.c_str());
    snprintf(counts[0], sizeof counts[0], "Sectors compared: %12d", compared);
    snprintf(counts[1], sizeof counts[1], "Sectors match:    %12d", compared - differ);
    snprintf(counts[2], sizeof counts[2], "Sectors differ:   %12d", differ);
    snprintf(counts[3], sizeof counts[3], "Bytes differ:     %12d", bytes);
    return {banner, "Src base " + std::to_string(src_base) + " Dst base " + std::to_string(dst_base),
            counts[0], counts[1], counts[2], counts[3], "Diffs range:  " + diffs};
}

// More than 25 regions on both drives, paired by index; the one changed
// sector of partition 37 is found in its own pair and nowhere else.
TEST(RegiondiffGpt, FortyPartitionsPairedByIndex) {
    const image src = spaced_image(false);
    image dst = src;
    dst.set_byte(3710, 7, 'X');
    e2e::workdir w;
    w.add_drive(drive_at(SRC), src);
    w.add_drive(drive_at(DST), dst);
    e2e::result r = w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "forty"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out = e2e::mask(r.out);
    std::string log = e2e::mask(w.read("cmpalog.txt"));
    EXPECT_EQ(out.find("maximum number"), std::string::npos) << out;

    const lines_t layout_ends = {
        " 0 G         0        33        34     0.02MB     0.02BMB",
        " 1 U        34        99        66     0.03MB     0.03BMB",
        " 2 P       100       149        50     0.03MB     0.02BMB",
        " 3 U       150       199        50     0.03MB     0.02BMB"};
    const lines_t layout_tail = {
        "74 P      3700      3749        50     0.03MB     0.02BMB",
        "75 U      3750      3799        50     0.03MB     0.02BMB"};
    const lines_t layout_last = {
        "80 P      4000      4049        50     0.03MB     0.02BMB",
        "81 U      4050      4166       117     0.06MB     0.06BMB",
        "82 g      4167      4199        33     0.02MB     0.02BMB"};
    EXPECT_TRUE(has_block(out, lines_t{"83 regions"} + layout_ends)) << out;
    EXPECT_TRUE(has_block(out, lines_t{"83 regions on disk/sdb"} + layout_ends)) << out;
    for (const lines_t &block : {layout_tail, layout_last})
        EXPECT_TRUE(has_block(log, block)) << log;
    EXPECT_TRUE(has_block(log, {"74 P      3700      3749       50 => 74 P      3700      3749       50",
                                "75 U      3750      3799       50 => 75 U      3750      3799       50"}))
        << log;
    EXPECT_TRUE(has_block(log, {"Unmatched destination regions", "          Start       End    Length",
                                "Chunk class codes: b/B Boot track, P partition, U unallocated"}))
        << log;

    EXPECT_TRUE(has_block(log, pair_report(74, 82, "3700,50,P", "3700,50,P", 3700, 3700, 50, 1, 1, "10")))
        << log;
    EXPECT_TRUE(has_block(log, pair_report(82, 82, "4167,33,g", "4167,33,g", 4167, 4167, 33, 0, 0, "")))
        << log;
    size_t equal_pairs = 0;
    for (size_t at = log.find("Sectors differ:              0\n"); at != std::string::npos;
         at = log.find("Sectors differ:              0\n", at + 1))
        ++equal_pairs;
    EXPECT_EQ(equal_pairs, 82u);
    EXPECT_TRUE(has_block(log, {"Summary", "Boot tracks  0             0 diffs          0",
                                "GPT areas    2            67 diffs          0",
                                "Partitions  40          2000 diffs          1",
                                "Unallocated 41          2133 diffs          0",
                                "Total src sectors       4200",
                                "Partition excess           0 zero          0 non-zero          0",
                                "Disk excess                0 zero          0 non-zero          0",
                                "Total dst sectors       4200"}))
        << log;
    EXPECT_NE(log.find("Normal exit\n"), std::string::npos);
}

// A partition added on the destination moves every later region two places;
// the operator pairs them through the dialog, up to the last region 84.
TEST(RegiondiffGpt, FortyPartitionsAssignedThroughTheDialog) {
    image dst = spaced_image(true);
    dst.set_byte(3710, 7, 'X');
    std::string answers = "n\n";
    for (int r = 0; r < 82; ++r)
        answers += std::to_string(r < 4 ? r : r + 2) + "\n";
    answers += "85\n84\ny\n";  // one past the last region first: the list comes up
    e2e::workdir w;
    w.add_drive(drive_at(SRC), spaced_image(false));
    w.add_drive(drive_at(DST), dst);
    e2e::result r =
        w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-assign", "-comment", "assign"}, answers);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out = e2e::mask(r.out);
    std::string log = e2e::mask(w.read("cmpalog.txt"));

    EXPECT_TRUE(has_block(out, {"85 regions on disk/sdb", " 0 G         0        33        34     0.02MB     0.02BMB",
                                " 1 U        34        99        66     0.03MB     0.03BMB",
                                " 2 P       100       149        50     0.03MB     0.02BMB",
                                " 3 U       150       159        10     0.01MB     0.00BMB",
                                " 4 P       160       179        20     0.01MB     0.01BMB",
                                " 5 U       180       199        20     0.01MB     0.01BMB",
                                " 6 P       200       249        50     0.03MB     0.02BMB"}))
        << out;
    // The list after 85: region 83 taken by source region 81, 84 still free.
    EXPECT_TRUE(has_block(out, {"Enter match for: 82 g from 4167 to 4199 len=33     0.02MB     0.02BMB",
                                "NO  0 G         0        33        34     0.02MB     0.02BMB"}))
        << out;
    EXPECT_NE(out.find("NO 83 U      4050      4166       117     0.06MB     0.06BMB\n"
                       "ok 84 g      4167      4199        33     0.02MB     0.02BMB\n"
                       "Enter match for: 82 "),
              std::string::npos) << out;
    EXPECT_EQ(out.find("Warning: dst region"), std::string::npos) << out;

    EXPECT_TRUE(has_block(log, {" 3 U       150       199       50 =>  3 U       150       159       10",
                                " 4 P       200       249       50 =>  6 P       200       249       50"}))
        << log;
    EXPECT_TRUE(has_block(log, {"82 g      4167      4199       33 => 84 g      4167      4199       33",
                                "Unmatched destination regions", "          Start       End    Length",
                                " 4P       160       179       20", " 5U       180       199       20"}))
        << log;
    EXPECT_TRUE(has_block(log, pair_report(74, 82, "3700,50,P", "3700,50,P", 3700, 3700, 50, 1, 1, "10")))
        << log;
    // The backup table holds the added entry: its array sector (entry 41 is
    // in the array's sector 10) and its header differ.
    const lines_t backup_pair = pair_report(82, 82, "4167,33,g", "4167,33,g", 4167, 4167, 33, 2, 46, "10, 32");
    EXPECT_TRUE(has_block(log, backup_pair)) << log;
    EXPECT_NE(log.find("Examine:  4P       160--      179       20\n"), std::string::npos) << log;
    // Source region 3 is 40 sectors longer than its partner; the two
    // unmatched regions' 40 sectors are the disk excess.
    EXPECT_TRUE(has_block(log, {"GPT areas    2            67 diffs          4",
                                "Partitions  40          2000 diffs          1",
                                "Unallocated 41          2093 diffs          0",
                                "Total src sectors       4160",
                                "Partition excess           0 zero          0 non-zero          0",
                                "Disk excess               40 zero         20 non-zero         20",
                                "Total dst sectors       4200"}))
        << log;
    EXPECT_NE(log.find("Normal exit\n"), std::string::npos);
}

// The limit is the drive's own: a GPT source of 83 regions is laid out, a PC
// destination of 27 regions still ends the run at 25 as before.
TEST(RegiondiffGpt, PcDestinationKeepsItsRegionLimit) {
    image pc(3063);
    pc.set_entry(0, 0, fixture::entry(0x05, 100, 2000));
    for (uint64_t i = 0; i < 13; ++i) {
        pc.set_entry(100 + i * 100, 0, fixture::entry(0x83, 63, 37));
        if (i < 12)
            pc.set_entry(100 + i * 100, 1, fixture::entry(0x05, (i + 1) * 100, 100));
    }
    e2e::workdir w;
    w.add_drive(drive_at(SRC), spaced_image(false));
    w.add_drive(drive_at(DST), pc);
    e2e::result r = w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "limit"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string verdict = "Verdict: incomplete (a drive has more regions than its partition table allows)";
    lines_t out = e2e::lines(e2e::mask(r.out));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], "Error: maximum number of partitions (25) exceeded.");
    EXPECT_EQ(out.back(), verdict);
    EXPECT_NE(r.out.find("\n83 regions\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("regions on disk/sdb"), std::string::npos) << r.out;
    lines_t log = e2e::lines(e2e::mask(w.read("cmpalog.txt")));
    ASSERT_GE(log.size(), 3u);
    // The destination's table, the message that ended the run, its verdict.
    EXPECT_EQ(log[log.size() - 3], "x secondary extended partition");
    EXPECT_EQ(log[log.size() - 2], "Error: maximum number of partitions (25) exceeded.");
    EXPECT_EQ(log.back(), verdict);
}

// ---------------------------------------------------------------- 4096-byte sectors

// An image file of 4096-byte sectors: found by its header at byte 4096; the
// same partitions as the source, every position in 512-byte sectors.
TEST(RegiondiffGpt, ImageOfFourKilobyteSectors) {
    image big(SECTORS * 8);
    gpt_layout g;
    g.sector_size = 4096;
    g.parts.push_back({fixture::GUID_LINUX_FS, 100, 399, u"boot", 0});
    fixture::write_gpt(big, g);
    e2e::workdir w;
    big.write(w.file("four.img"));
    e2e::result r =
        w.run("regiondiff", {"t", "h", "o", "four.img", "00", "four.img", "00", "-image", "-layout", "-comment", "4k"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out = e2e::mask(r.out);
    EXPECT_TRUE(has_block(out, {"GPT: primary header at LBA 8 valid", "GPT: backup header at LBA 16376 valid",
                                "GPT: disk GUID 5A6B7C8D-1234-4321-ABCD-0123456789AB, 128 entries of 128 "
                                "bytes, usable LBAs 48-16343",
                                "GPT: logical sectors of 4096 bytes; every LBA here counts 512-byte sectors",
                                "  N " + ROW_HEAD,
                                "  1 000000000800 000000002400 0000000000000000 Linux filesystem"
                                "                     boot"}))
        << out;
    EXPECT_TRUE(has_block(out, {"5 regions", " 0 G         0        47        48     0.02MB     0.02BMB",
                                " 1 U        48       799       752     0.39MB     0.37BMB",
                                " 2 P       800      3199      2400     1.23MB     1.17BMB",
                                " 3 U      3200     16343     13144     6.73MB     6.42BMB",
                                " 4 g     16344     16383        40     0.02MB     0.02BMB"}))
        << out;
}

}  // namespace
