// regiondiff end to end on simulated drives: layouts, pairs, excess scans,
// the summary, read errors and the command line, with standard output and the
// run log masked and compared line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using e2e::workdir;
using fixture::image;
using lines_t = std::vector<std::string>;
using args_t = std::vector<std::string>;

// Lets a test build its expected text piece by piece. A braced list may stand on the right of +=,
// since it initialises the lines_t parameter. The same list can't follow a plain +, which is why
// lines_t{...} is spelled out there. Never append a vector to itself: insert may not take a range
// from the vector it is growing.
lines_t &operator+=(lines_t &to, const lines_t &more) {
    to.insert(to.end(), more.begin(), more.end());
    return to;
}

// The left side is taken by value, so a chain such as MATCH_LOG_HEAD + PBP_ROWS + UNMATCHED_HEAD
// grows a copy and leaves the shared constants as they were for the next test.
lines_t operator+(lines_t a, const lines_t &b) {
    a += b;
    return a;
}

// Blanks are added on the right, so pad("SIM0001", 20) appends 13 of them. s may not be longer
// than n: the subtraction is unsigned and would wrap round to a huge count. With an empty s the
// result is just n blanks, which pair_report uses to align numbers to the right.
std::string pad(const std::string &s, size_t n) {
    return s + std::string(n - s.size(), ' ');
}

// The identity request delivers model and serial blank padded to full width.
const std::string MODEL = pad("SIM DISK MODEL", 40);
const std::string SERIAL = pad("SIM0001", 20);
const char *const SRC = "disk/hda";
const char *const DST = "disk/hdb";
// The log the program writes when -log_name is not given. LayoutOnly relies on that by checking
// that this file is absent after a run with another name.
const char *const LOG = "cmpalog.txt";

// <ELAPSED> is the mark that masking puts in place of the measured time, so these lines compare
// equal from run to run. The log closes with its own lines from e2e::log_trailer, hence the two
// separate functions below.
const lines_t SCREEN_TRAILER = {"elapsed time <ELAPSED>", "Normal exit"};

// The verdict line and the closing lines after it, in the log and on the screen.
lines_t log_end(const std::string &verdict) {
    return lines_t{"Verdict: " + verdict} + e2e::log_trailer();
}
lines_t screen_end(const std::string &verdict) {
    return lines_t{"Verdict: " + verdict} + SCREEN_TRAILER;
}
// Opens each pair and each examined region in the log. The screen has just an empty line there, so
// expected screen text must not contain it.
const std::string SEPARATOR = "===========================================";

// The program's own usage lines, then those of the suite's options.
lines_t with_suite_options(lines_t own)
{
    // The begin and the end come from two separate calls, so each of these functions must hand out
    // one and the same list by reference. Were they to return a fresh copy, the two iterators
    // would belong to different vectors.
    own.insert(own.end(), e2e::suite_usage_lines().begin(), e2e::suite_usage_lines().end());
    own.insert(own.end(), e2e::hash_usage_lines().begin(), e2e::hash_usage_lines().end());
    own.push_back(e2e::PROGRESS_USAGE_LINE);
    return own;
}

// Compared whole and in this order by UsageAndOptionErrors. The tabs, and the blank before the tab
// after -assign, are part of the text, so a new option needs its line here at the place where the
// program prints it.
const lines_t USAGE = with_suite_options({
    "Usage: regiondiff test-case host operator src-drive src-fill dst-drive dst-fill [-options]",
    "-comment \" ... \"\tDescriptive comment",
    "-layout\tPrint disk layout only (no compare)",
    "-new_log\tStart a new log file (default is append to old log file)",
    "-log_name <name>\tUse different log file (default is cmpalog.txt)",
    "-assign \tAssign corresponding regions between src and dst via dialog",
    "-pair auto\tPair partitions by identity and the regions between them by class (default: by index)",
    "-h\tPrint this option list",
    "-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops",
    "-resume <file>\tGo on with the run of a checkpoint, from where it stopped",
});

const std::string BANNER_LINE = "regiondiff Version 3.1 compiled at <TIME> on <DATE>";

// Drives of 16 heads and 4 cylinders, whatever their size.
e2e::drive drive_at(const std::string &path) {
    // The geometry is fixed and independent of the image size: 4 cylinders of 16 heads and 63
    // sectors make 4032 sectors, while the images here mostly have 3063. Tests that need a failing
    // sector add it to read_errors on the returned drive before add_drive.
    e2e::drive d;
    d.path = path;
    d.heads = 16;
    d.cylinders = 4;
    return d;
}

// What the log says of an opened drive. The first geometry line gives highest values and the
// second gives counts: cylinders and heads count from 0, so 4 and 16 become 3 and 15, while
// sectors count from 1 and stay 63 in both.
lines_t drive_block(const std::string &label, const std::string &path, uint64_t sectors) {
    lines_t block = {
        label + " Drive " + path,
        "00003/015/63 (max cyl/hd values)",
        "00004/016/63 (number of cyl/hd)",
        std::to_string(sectors) + " total number of sectors",
        "IDE disk: Model (" + MODEL + ") serial # (" + SERIAL + ")",
    };
    // These depend on the sector count, so they are made for each drive. They end the block; in a
    // full run the partition table print follows directly.
    for (const std::string &line : e2e::unanswered_hidden_lines(sectors, false))
        block.push_back(line);
    return block;
}

// The screen's counterpart of drive_block, much shorter. The blank at the end of its second line
// belongs to the output; the matching line in the log has none.
lines_t opened(const std::string &label, const std::string &path, uint64_t sectors) {
    return {"Open " + MODEL + " " + SERIAL + " " + std::to_string(sectors) + " on drive " + path,
            label + " Drive " + path + " "};
}

// The standard image of these tests: a partition at LBA 0 of 1000 sectors
// (no boot track region), an extended partition at 1000 whose one record
// holds a logical partition of logical_length sectors at relative 63.
// Regions: P(0,1000) b(1000,63) P(1063,logical_length).
image pbp_image(uint64_t sectors, uint64_t logical_length) {
    // With 3063 and 2000 the extended partition covers 1000 to 3062 and the logical one 1063 to
    // 3062, which fills the drive. The logical entry's 63 counts from its record at 1000, not from
    // the start of the drive. sectors must be at least 1063 + logical_length; whatever goes beyond
    // that becomes a fourth region, unallocated, as with 3163 and 2000.
    image img(sectors);
    img.set_entry(0, 0, fixture::entry(0x83, 0, 1000));
    img.set_entry(0, 1, fixture::entry(0x05, 1000, 63 + logical_length));
    img.set_entry(1000, 0, fixture::entry(0x83, 63, logical_length));
    return img;
}

// The partition table print of a pbp_image with the given logical length:
// numbered for the screen, without numbers for the log.
lines_t pbp_table(bool numbered, uint64_t logical_length) {
    // C/H/S fields as the fixture derives them under 255 heads.
    struct row {
        const char *code;
        std::string text;
    };
    // The derived columns are known for lengths 2000 and 2100. Another length gives "?", which
    // makes the comparison fail visibly instead of passing on a wrong value. The extended length
    // is the 63 sectors of the track plus the logical length, 2063 or 2163.
    std::string ext_length = logical_length == 2000 ? "000002063" : logical_length == 2100 ? "000002163" : "?";
    // End of the extended partition, counted from the start of the drive: for 2000 it is LBA 1000
    // + 2063 - 1 = 3062, which is 48 * 63 + 38, so head 48 and sector 39 (sectors count from 1).
    std::string ext_end = logical_length == 2000 ? "0000/048/39" : logical_length == 2100 ? "0000/050/13" : "?";
    std::string log_length = logical_length == 2000 ? "000002000" : logical_length == 2100 ? "000002100" : "?";
    // End of the logical partition, counted from its own record rather than from the drive: for
    // 2000 it is 63 + 2000 - 1 = 2062, which is 32 * 63 + 46, so head 32 and sector 47. This local
    // hides the function log_end within pbp_table.
    std::string log_end = logical_length == 2000 ? "0000/032/47" : logical_length == 2100 ? "0000/034/21" : "?";
    // Rows follow the order of the walk, not of the slots: the chain's two rows (logical partition
    // and empty link) come straight after the extended entry, and the primary slots 3 and 4 follow
    // them. The numbers on the screen count these rows.
    const row rows[] = {
        {"P", "000000000 000001000 0000/000/01 0000/015/55      83 Linux"},
        {"X", "000001000 " + ext_length + " 0000/015/56 " + ext_end + "      05 extended"},
        {"S", "000000063 " + log_length + " 0000/001/01 " + log_end + "      83 Linux"},
        {"S", "000000000 000000000 0000/000/00 0000/000/00      00 empty entry"},
        {"P", "000000000 000000000 0000/000/00 0000/000/00      00 empty entry"},
        {"P", "000000000 000000000 0000/000/00 0000/000/00      00 empty entry"},
    };
    lines_t out;
    // " N " is as wide as the "%2d " put before each row below, so the columns stay aligned with
    // and without numbers.
    out.push_back(std::string(numbered ? " N " : "") + "  Start LBA Length    Start C/H/S End C/H/S   boot Partition type");
    int n = 0;
    for (const row &r : rows) {
        char number[8];
        snprintf(number, sizeof number, "%2d ", ++n);
        out.push_back((numbered ? std::string(number) : "") + r.code + " " + r.text);
    }
    // The legend closes the table. LoopingChainIsCutAndNotedInTheLog looks for its last line to
    // find what the log says next, so changed wording there affects that test too.
    out += {"P primary partition (1-4)", "S secondary (sub) partition", "X primary extended partition (1-4)",
            "x secondary extended partition"};
    return out;
}

// Stands above the region lines in the log. The screen has a line with the number of regions in
// its place.
const std::string LAYOUT_COLUMNS = "     Start LBA   End LBA    Length    Size: MB   (binary)";
// The sizes are length * 512 in millions of bytes and then in units of 1048576 bytes, rounded to
// two places: 1000 sectors are 512000 bytes, so 0.51MB and 0.49BMB.
const lines_t PBP_REGIONS = {
    " 0 P         0       999      1000     0.51MB     0.49BMB",
    " 1 b      1000      1062        63     0.03MB     0.03BMB",
    " 2 P      1063      3062      2000     1.02MB     0.98BMB",
};

// Log and screen space these column heads differently although the rows below them are the same,
// so the two heads can't be merged.
const lines_t MATCH_LOG_HEAD = {"Matching regions",
                                "         Start       End  Length             Start       End   Length"};
const lines_t MATCH_SCREEN_HEAD = {"Matching regions",
                                   "         Start       End    Length              Start       End    Length"};
// Source region on the left, destination region on the right. The rows are indexed one by one in
// AssignmentDialogPairsAsTyped, where just the last pairing differs from the default.
const lines_t PBP_ROWS = {
    " 0 P         0       999     1000 =>  0 P         0       999     1000",
    " 1 b      1000      1062       63 =>  1 b      1000      1062       63",
    " 2 P      1063      3062     2000 =>  2 P      1063      3062     2000",
};
// The log has this head even when no destination region is left over, as in
// FullCompareWithDefaultPairingAppendsToTheLog; the screen leaves it out. Tests that do have
// unmatched regions take its second line by index and put their rows below it.
const lines_t UNMATCHED_HEAD = {"Unmatched destination regions", "          Start       End    Length"};
const std::string CLASS_CODES = "Chunk class codes: b/B Boot track, P partition, U unallocated";

// A pair's compare report with no difference.
lines_t pair_report(int r, int last, const std::string &src, const std::string &dst, const std::string &bases,
                    const std::string &compared) {
    // Right-aligns the count in 12 columns, so "1000" gets 8 blanks before it. compared may have
    // at most 12 characters, else the width passed to pad wraps round.
    std::string n = pad("", 12 - compared.size()) + compared;
    // The heading is element 2, behind the empty line and the separator.
    // ReadErrorInAPairEndsTheRunEarly counts on that when it drops the first two lines. Matches
    // equal compared because this report is for pairs without a difference; the others are written
    // out in their tests.
    return {"", SEPARATOR,
            "Compare region " + std::to_string(r) + " of " + std::to_string(last) + ": src(" + src + ") dst (" +
                dst + ")",
            "Src base " + bases,
            "Sectors compared: " + n,
            "Sectors match:    " + n,
            "Sectors differ:              0",
            "Bytes differ:                0",
            "Diffs range:  "};
}

// Labels must bring their own padding to equal width, which is why callers pass "Partitions " with
// a blank at the end. The counts are cast because uint64_t need not be unsigned long long, the
// type that %llu takes.
std::string summary_line(const char *label, int count, uint64_t sectors, uint64_t diffs) {
    char line[120];
    snprintf(line, sizeof line, "%s %2d    %10llu diffs %10llu", label, count, (unsigned long long)sectors,
             (unsigned long long)diffs);
    return line;
}

// Everything but the progress lines, whose positions a separate check covers.
lines_t without_progress(const std::string &text) {
    lines_t out;
    // Masking comes before the split, so measured times are already replaced. rfind with position
    // 0 can match nowhere but at the line's start, which makes it a prefix test: a line with "at "
    // further in is kept.
    for (const std::string &line : e2e::lines(e2e::mask(text)))
        if (line.rfind("at ", 0) != 0 && line.rfind("Feedback every ", 0) != 0)
            out.push_back(line);
    return out;
}

// Lines of text from the first line equal to from (inclusive) up to the end.
lines_t from_line(const lines_t &text, const std::string &from) {
    // Whole lines are compared, leading blanks included, and the first match wins. If there is
    // none, the one line returned names what was sought, so a failed comparison explains itself.
    // Tests that index into the result first assert its size, as it may be that single line.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == from)
            return lines_t(text.begin() + i, text.end());
    return {"(no line " + from + ")"};
}

// A fresh working directory and a pair of drives for one run. Table-driven tests make a new one
// inside the loop: the log is appended to by default, so a shared directory would carry lines of
// one case into the next.
struct run_fixture {
    workdir w;
    e2e::drive sd = drive_at(SRC), dd = drive_at(DST);

    // input is what the program reads on standard input: the comment text when -comment is
    // missing, or the answers to the -assign dialog.
    e2e::result run(const args_t &args, const std::string &input = "") {
        return w.run("regiondiff", args, input);
    }
    lines_t log(const char *name = LOG) const { return e2e::lines(e2e::mask(w.read(name))); }
};

// No -comment here, so the program asks for the comment and a test using these arguments must
// supply it as input.
const args_t PLAIN = {"t", "h", "o", SRC, "00", DST, "00"};

// Compares the whole log and, apart from progress lines, the whole screen for one run with two
// differing sectors. Later tests check just the part of the log or screen they are about, so this
// is where the order of the blocks is pinned down.
TEST(RegiondiffRun, FullCompareWithDefaultPairingAppendsToTheLog) {
    run_fixture f;
    image src = pbp_image(3063, 2000);
    // Sector 0 is skipped since it holds the partition table, and sectors 1000 to 1062 stay
    // without numbers. That leaves 1001 to 1062 as the zero sectors: 62 of 3063, the 2.0 % in the
    // content lines expected below.
    src.number_sectors(1, 999).number_sectors(1063, 2000);
    image dst = src;
    dst.set_bytes(70, 200, {1, 2, 3});  // partition 0, offset 70: 3 bytes
    // LBA 1068 less the region's start 1063 is 5. The "Diffs range" line counts from the start of
    // the region, not of the drive.
    dst.set_byte(1068, 300, 0xEE);       // partition 1, offset 5
    f.w.add_drive(f.sd, src);
    f.w.add_drive(f.dd, dst);
    // Text that is there before the run must still head the log afterwards. LayoutOnly checks the
    // opposite, that -new_log drops the old content.
    f.w.write(LOG, "earlier entry\n");

    e2e::result r = f.run(PLAIN, "first copy\n");
    ASSERT_EQ(r.status, 0) << r.out;

    const lines_t layout_source = lines_t{"Source disk layout:  00004/016/63 3063 total sectors on disk", LAYOUT_COLUMNS} +
                                  PBP_REGIONS;
    const lines_t layout_destination =
        lines_t{"Destination disk layout:  00004/016/63 3063 total sectors on disk", LAYOUT_COLUMNS} + PBP_REGIONS;
    // The empty line after the header goes with a comment typed at the prompt. With -comment, as
    // in LayoutOnly, the drive line follows the header directly.
    lines_t want_log =
        lines_t{"earlier entry"} + e2e::log_header("regiondiff", PLAIN, "first copy") + lines_t{""};
    want_log += {"Src drive disk/hda dst drive disk/hdb", "Src fill 0x00 dst fill 0x00"};
    // The source drive is handled to the end (drive block, table, layout) before the first line
    // about the destination.
    want_log += drive_block("Source Disk", SRC, 3063);
    want_log += lines_t{"Source disk partition table"} + pbp_table(false, 2000) + layout_source;
    want_log += drive_block("Destination Disk", DST, 3063);
    want_log += lines_t{"Destination disk partition table"} + pbp_table(false, 2000) + layout_destination;
    want_log += MATCH_LOG_HEAD + PBP_ROWS + UNMATCHED_HEAD + lines_t{CLASS_CODES};
    // Three changed bytes in one sector make one differing sector and three differing bytes, which
    // leaves 999 of 1000 matching.
    want_log += {"", SEPARATOR, "Compare region 0 of 2: src(0,1000,P) dst (0,1000,P)", "Src base 0 Dst base 0",
                 "Sectors compared:         1000", "Sectors match:             999",
                 "Sectors differ:              1", "Bytes differ:                3", "Diffs range:  70"};
    want_log += pair_report(1, 2, "1000,63,b", "1000,63,b", "1000 Dst base 1000", "63");
    want_log += {"", SEPARATOR, "Compare region 2 of 2: src(1063,2000,P) dst (1063,2000,P)",
                 "Src base 1063 Dst base 1063", "Sectors compared:         2000", "Sectors match:            1999",
                 "Sectors differ:              1", "Bytes differ:                1", "Diffs range:  5"};
    // Sums over the pairs by class: one boot track of 63 sectors and two partitions of 1000 +
    // 2000, together 3063. The two differences, one in each partition, land on one line.
    want_log += {"", "Summary", summary_line("Boot tracks", 1, 63, 0), summary_line("Partitions ", 2, 3000, 2),
                 summary_line("Unallocated", 0, 0, 0), "Total src sectors       3063",
                 "Partition excess           0 zero          0 non-zero          0",
                 "Disk excess                0 zero          0 non-zero          0", "Total dst sectors       3063",
                 "Sectors compared in all: 3063", ""};
    want_log += lines_t{"Source content: 2.0 % zero sectors (largest run LBA 1001-1062), 0.0 % one-byte fill, 98.0 % other", "Destination content: 2.0 % zero sectors (largest run LBA 1001-1062), 0.0 % one-byte fill, 98.0 % other"};
    // Sectors 70 and 1068 are not neighbours, hence two ranges. Adjacent differing sectors make
    // one range.
    want_log += log_end("differs (2 sectors in 2 ranges)");
    EXPECT_EQ(f.log(), want_log);

    lines_t want_out = {"", BANNER_LINE, "Src drive disk/hda dst drive disk/hdb", "Src fill 0x00 dst fill 0x00",
                        "Type a descriptive comment and press ENTER"};
    want_out += opened("Source Disk", SRC, 3063) + pbp_table(true, 2000) + lines_t{"3 regions"} + PBP_REGIONS;
    // The destination's count line names its drive, the source's above does not.
    want_out += opened("Destination Disk", DST, 3063) + pbp_table(true, 2000) + lines_t{"3 regions on disk/hdb"} +
                PBP_REGIONS;
    want_out += MATCH_SCREEN_HEAD + PBP_ROWS;
    // On the screen the headings lack the region classes and no counts follow them; both are found
    // in the log alone.
    want_out += {"", "Compare region 0 of 2: src(0,1000) dst (0,1000)", "",
                 "Compare region 1 of 2: src(1000,63) dst (1000,63)", "",
                 "Compare region 2 of 2: src(1063,2000) dst (1063,2000)"};
    want_out += screen_end("differs (2 sectors in 2 ranges)");
    EXPECT_EQ(without_progress(r.out), want_out);

    // Progress tells the position on the whole destination drive.
    std::string out = e2e::mask(r.out);
    // The step is 5 % of the destination's 3063 sectors, 153.15 cut to 153.
    EXPECT_NE(out.find("Feedback every 153 sectors (5%) of 3063\n"), std::string::npos) << out;
    EXPECT_NE(out.find("at 153 of 3063   5.0%    <REMAINS>"), std::string::npos) << out;
    // The seventh step, 7 * 153 = 1071, falls into region 2, which begins at 1063. The position
    // therefore runs on across pairs instead of starting again with each region.
    EXPECT_NE(out.find("at 1071 of 3063  35.0%    <REMAINS>"), std::string::npos) << out;
    EXPECT_NE(out.find("at 3063 of 3063 100.0%    <REMAINS>"), std::string::npos) << out;
}

TEST(RegiondiffRun, BootTrackPairsCountSixtyThreeSectors) {
    // A boot track region of 2048 sectors with one differing sector.
    run_fixture f;
    // 2048 sectors before the partition and 1000 in it fill the drive, so there are two regions
    // and no unallocated one.
    image src(3048);
    src.set_entry(0, 0, fixture::entry(0x07, 2048, 1000));
    image dst = src;
    dst.set_byte(100, 0, 0x55);
    f.w.add_drive(f.sd, src);
    f.w.add_drive(f.dd, dst);
    e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-comment", "boot"});
    ASSERT_EQ(r.status, 0) << r.out;
    lines_t log = f.log();
    // The summary books the boot track as 63 sectors whatever its length: 63 + 1000 = 1063 for the
    // totals. "Sectors compared in all" has the real number, 2048 + 1000 = 3048. The differing
    // sector 100 lies beyond the first 63 and is still counted as a difference.
    EXPECT_EQ(from_line(log, "Summary"),
              (lines_t{"Summary", summary_line("Boot tracks", 1, 63, 1), summary_line("Partitions ", 1, 1000, 0),
                       summary_line("Unallocated", 0, 0, 0), "Total src sectors       1063",
                       "Partition excess           0 zero          0 non-zero          0",
                       "Disk excess                0 zero          0 non-zero          0",
                       "Total dst sectors       1063", "Sectors compared in all: 3048", ""} +
               lines_t{"Source content: 100.0 % zero sectors (largest run LBA 1-3047), 0.0 % one-byte fill, 0.0 % other", "Note: the source is almost entirely zeros", "Destination content: 99.9 % zero sectors (largest run LBA 101-3047), 0.0 % one-byte fill, 0.1 % other"} + log_end("differs (1 sector in 1 range)")));
    // The pair's own report is not reduced to 63. Counting from the heading, element 1 is the base
    // line, 2 the sectors compared, 3 the matches and 4 the differences.
    lines_t pair0 = from_line(log, "Compare region 0 of 1: src(0,2048,B) dst (0,2048,B)");
    ASSERT_GE(pair0.size(), 6u);
    EXPECT_EQ(pair0[2], "Sectors compared:         2048");
    EXPECT_EQ(pair0[4], "Sectors differ:              1");
}

// Destination sectors 3063 .. 3162 with known fills: 50 zero, 30 source fill
// (AA), 10 destination fill (BB), other fills 41, 41, 42 and 7 without fill.
void fill_tail(image &img, uint64_t from) {
    // The 50 sectors from from on are left untouched and count as zero ones. The image must reach
    // at least to from + 100, and the numbers here must stay in step with tail_fill_report, which
    // states the same layout as expected text.
    img.stamp_fill(from + 50, 30, 0xAA).stamp_fill(from + 80, 10, 0xBB);
    img.stamp_fill(from + 90, 2, 0x41).stamp_fill(from + 92, 1, 0x42);
    img.number_sectors(from + 93, 7);
}

lines_t tail_fill_report(uint64_t from) {
    // Turns offsets in the tail into disk positions, both ends included: with from 3063, range(50,
    // 79) is "3113-3142". The five counts add up to the 100 sectors of the tail, and the fill
    // bytes AA and BB must be those the test passes on the command line.
    auto range = [&](uint64_t a, uint64_t b) { return std::to_string(from + a) + "-" + std::to_string(from + b); };
    return {"Zero fill:           50",
            "Src Byte fill (AA): 30",
            "Dst Byte fill (BB): 10",
            "Other fill   +(41): 3",
            "Other no fill:        7",
            "Zero fill range:  " + range(0, 49),
            "Src fill range:  " + range(50, 79),
            "Dst fill range:  " + range(80, 89),
            "Other fill range:  " + range(90, 92),
            "Other not filled range:  " + range(93, 99)};
}

// The destination is 100 sectors longer with the same partition table, so its last region has no
// partner. It is scanned by kind of content and not compared, which is why the verdict stays
// "identical".
TEST(RegiondiffRun, ExtraDestinationRegionIsExaminedAsDiskExcess) {
    run_fixture f;
    image src = pbp_image(3063, 2000);
    image dst = pbp_image(3163, 2000);
    fill_tail(dst, 3063);
    f.w.add_drive(f.sd, src);
    f.w.add_drive(f.dd, dst);
    // The fills are given in mixed case on purpose; the last check of this test expects them in
    // capitals.
    const args_t args = {"t", "h", "o", SRC, "aa", DST, "BB", "-comment", "tail"};
    e2e::result r = f.run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    lines_t log = f.log();
    // The ends are given in two ways: the "Examine" line names the last sector, 3162, while the
    // "scanning" line names the one after it, 3163. In the destination's content line the one-byte
    // fill run 3113-3155 spans AA, BB, 41 and 42, so a change of the fill byte doesn't end such a
    // run.
    const lines_t want_log =
              lines_t{"Unmatched destination regions", UNMATCHED_HEAD[1], " 3U      3063      3162      100",
                       CLASS_CODES} +
                  pair_report(0, 2, "0,1000,P", "0,1000,P", "0 Dst base 0", "1000") +
                  pair_report(1, 2, "1000,63,b", "1000,63,b", "1000 Dst base 1000", "63") +
                  pair_report(2, 2, "1063,2000,P", "1063,2000,P", "1063 Dst base 1063", "2000") +
                  lines_t{"", "Examine unmatched regions of destination", "", SEPARATOR,
                          "Examine:  3U      3063--     3162      100",
                          "scanning 100 unmatched sectors: 3063--3163"} +
                  tail_fill_report(3063) +
                  lines_t{"", "Summary", summary_line("Boot tracks", 1, 63, 0),
                          summary_line("Partitions ", 2, 3000, 0), summary_line("Unallocated", 0, 0, 0),
                          "Total src sectors       3063",
                          "Partition excess           0 zero          0 non-zero          0",
                          "Disk excess              100 zero         50 non-zero         50",
                          "Total dst sectors       3163", "Sectors compared in all: 3063", ""} +
                  lines_t{"Source content: 99.9 % zero sectors (largest run LBA 1001-3062), 0.0 % one-byte fill, 0.1 % other", "Note: the source is almost entirely zeros", "Destination content: 98.4 % zero sectors (largest run LBA 1001-3112), 1.4 % one-byte fill (largest run LBA 3113-3155), 0.3 % other"} + log_end("identical");
    EXPECT_EQ(from_line(log, "Unmatched destination regions"), want_log);
    lines_t out = without_progress(r.out);
    // The screen names the region and the scan but gives no fill counts, and its "Examine" line
    // has no dashes.
    EXPECT_EQ(from_line(out, "Examine unmatched regions of destination"),
              (lines_t{"Examine unmatched regions of destination", "Examine:  3U      3063      3162      100",
                       "scanning 100 unmatched sectors: 3063--3163"} +
               screen_end("identical")));
    EXPECT_NE(e2e::mask(r.out).find("Src fill 0xAA dst fill 0xBB\n"), std::string::npos);
}

TEST(RegiondiffRun, UnequalRegionLengths) {
    struct length_case {
        const char *name;
        uint64_t src_length, dst_length;  // of the logical partition, region 2
        lines_t pair_tail;                // log lines after the pair's Diffs range
        // Two lines, although named for one: [0] is the partition excess and [1] the destination's
        // total. They are kept apart because the disk excess line, the same in both cases, stands
        // between them in the log.
        lines_t excess;                   // the summary's partition excess line
        lines_t census;                   // the drives' content lines
    };
    const length_case cases[] = {
        {"longer destination: the rest is scanned as partition excess",
         2000,
         2100,
         lines_t{"Source (2000) has 100 fewer sectors than destination (2100)",
                 "scanning 100 unmatched sectors: 3063--3163"} +
             tail_fill_report(3063),
         {"Partition excess         100 zero         50 non-zero         50", "Total dst sectors       3163"},
         lines_t{"Source content: 99.9 % zero sectors (largest run LBA 1001-3062), 0.0 % one-byte fill, 0.1 % other", "Note: the source is almost entirely zeros", "Destination content: 98.4 % zero sectors (largest run LBA 1001-3112), 1.4 % one-byte fill (largest run LBA 3113-3155), 0.3 % other"}},
        {"longer source: its extra sectors are not read",
         2100,
         2000,
         {"Source (2100) has 100 more sectors than destination (2000)"},
         {"Partition excess           0 zero          0 non-zero          0", "Total dst sectors       3063"},
         lines_t{"Source content: 99.9 % zero sectors (largest run LBA 1001-3062), 0.0 % one-byte fill, 0.1 % other", "Note: the source is almost entirely zeros", "Destination content: 99.9 % zero sectors (largest run LBA 1001-3062), 0.0 % one-byte fill, 0.1 % other"}},
    };
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture f;
        // Each drive ends with its logical partition. Without spare sectors behind it there is no
        // fourth region, and the unequal lengths stay within pair 2.
        image src = pbp_image(1063 + c.src_length, c.src_length);
        image dst = pbp_image(1063 + c.dst_length, c.dst_length);
        if (c.dst_length > c.src_length)
            fill_tail(dst, 3063);
        // Sector 3100 is in the part of the source that has no counterpart. Its track begins at 49
        // * 63 = 3087, behind the last compared sector 3062, so status 0 shows that reading stops
        // with the shorter region.
        if (c.src_length > c.dst_length)
            f.sd.read_errors = {3100};  // never read
        f.w.add_drive(f.sd, src);
        f.w.add_drive(f.dd, dst);
        e2e::result r = f.run({"t", "h", "o", SRC, "AA", DST, "bb", "-comment", "lengths"});
        ASSERT_EQ(r.status, 0) << r.out;
        std::string src_text = std::to_string(c.src_length), dst_text = std::to_string(c.dst_length);
        // In both cases 2000 sectors are compared, the shorter of the two lengths, and all of them
        // match. What differs comes in pair_tail, after the range line.
        lines_t want = {"Compare region 2 of 2: src(1063," + src_text + ",P) dst (1063," + dst_text + ",P)",
                        "Src base 1063 Dst base 1063",
                        "Sectors compared:         2000",
                        "Sectors match:            2000",
                        "Sectors differ:              0",
                        "Bytes differ:                0",
                        "Diffs range:  "};
        want += c.pair_tail;
        // The two partition tables differ: sector 0 in pair 0 and the
        // extended partition table in pair 1.
        want += {"", "Summary", summary_line("Boot tracks", 1, 63, 1), summary_line("Partitions ", 2, 3000, 1),
                 summary_line("Unallocated", 0, 0, 0), "Total src sectors       3063", c.excess[0],
                 "Disk excess                0 zero          0 non-zero          0", c.excess[1],
                 "Sectors compared in all: 3063", ""};
        want += c.census;
        // A longer source is named in the verdict, a longer destination is not; its extra sectors
        // appear as excess in the summary instead.
        want += log_end(c.src_length > c.dst_length ? "differs (2 sectors in 2 ranges; the source has 100 sectors more)" : "differs (2 sectors in 2 ranges)");
        EXPECT_EQ(from_line(f.log(), want[0]), want);
        // The fewer line alone also goes to the screen.
        std::string out = e2e::mask(r.out);
        // Comparing two truth values checks both directions: the line must be on the screen with
        // the longer destination and must be absent with the longer source.
        EXPECT_EQ(out.find("Source (2000) has 100 fewer sectors than destination (2100)\n") != std::string::npos,
                  c.dst_length > c.src_length);
        // The verdict on the screen says "sectors more", so this search doesn't hit it. The line
        // it rules out is the log's "has 100 more sectors than destination".
        EXPECT_EQ(out.find("more sectors"), std::string::npos);
    }
}

TEST(RegiondiffRun, AssignmentDialogPairsAsTyped) {
    // Source region 2 is paired with the destination's b region: its pair is
    // booked as a boot track, and destination region 2 is examined unmatched.
    run_fixture f;
    image img = pbp_image(3063, 2000);
    f.w.add_drive(f.sd, img);
    f.w.add_drive(f.dd, img);
    const args_t args = {"t", "h", "o", SRC, "00", DST, "00", "-assign", "-comment", "assign"};
    // n refuses the default pairing; 0, 1 and 1 are the destination regions for source regions 0,
    // 1 and 2; y accepts. The second 1 brings the "reassigning" warning.
    e2e::result r = f.run(args, "n\n0\n1\n1\ny\n");
    ASSERT_EQ(r.status, 0) << r.out;
    lines_t out = without_progress(r.out);
    // Reassigning takes nothing away from the earlier pair: source region 1 keeps destination
    // region 1, which is compared twice. The surplus in the verdict is 2000 - 63 = 1937 sectors.
    EXPECT_EQ(from_line(out, "Assignment correct? [y/n] (default: n)"),
              (lines_t{"Assignment correct? [y/n] (default: n)", "ans n", "", "",
                       "Match regions: type # of matching dst region or -1 to print list",
                       "Enter match for:  0 P from 0 to 999 len=1000     0.51MB     0.49BMB",
                       "Enter match for:  1 b from 1000 to 1062 len=63     0.03MB     0.03BMB",
                       "Enter match for:  2 P from 1063 to 3062 len=2000     1.02MB     0.98BMB",
                       "Warning: dst region 1 assigned to src region 1 (reassigning)"} +
               MATCH_SCREEN_HEAD +
               lines_t{PBP_ROWS[0], PBP_ROWS[1], " 2 P      1063      3062     2000 =>  1 b      1000      1062       63",
                       "Assignment correct? [y/n] (default: n)", "ans y", "",
                       "Compare region 0 of 2: src(0,1000) dst (0,1000)", "",
                       "Compare region 1 of 2: src(1000,63) dst (1000,63)", "",
                       "Compare region 2 of 2: src(1063,2000) dst (1000,63)", "",
                       "Examine unmatched regions of destination", "Examine:  2P      1063      3062     2000",
                       "scanning 2000 unmatched sectors: 1063--3063"} +
               screen_end("differs (1 sector in 1 range; the source has 1937 sectors more)")));
    lines_t log = f.log();
    // Destination region 1 is booked once for each pair: boot tracks 2 * 63 = 126 and a source
    // total of 1000 + 126 = 1126. Adding the 2000 examined sectors gives the destination total of
    // 3126. The examined region is a partition, yet its sectors go to the disk excess, as it has
    // no partner.
    EXPECT_EQ(from_line(log, "Compare region 2 of 2: src(1063,2000,P) dst (1000,63,b)"),
              (lines_t{"Compare region 2 of 2: src(1063,2000,P) dst (1000,63,b)", "Src base 1063 Dst base 1000",
                       // The extended partition table at 1000 against a zero sector:
                       // the entry's 8 nonzero bytes and the signature.
                       "Sectors compared:           63", "Sectors match:              62",
                       "Sectors differ:              1", "Bytes differ:               10",
                       "Diffs range:  0", "Source (2000) has 1937 more sectors than destination (63)", "",
                       "Examine unmatched regions of destination", "", SEPARATOR,
                       "Examine:  2P      1063--     3062     2000", "scanning 2000 unmatched sectors: 1063--3063",
                       "Zero fill:           2000", "Src Byte fill (00): 0", "Dst Fill Byte same as Src Fill Byte",
                       "Other fill    (00): 0", "Other no fill:        0", "Zero fill range:  1063-3062",
                       "Src fill range:  ", "Dst fill range:  ", "Other fill range:  ", "Other not filled range:  ",
                       "", "Summary", summary_line("Boot tracks", 2, 126, 1), summary_line("Partitions ", 1, 1000, 0),
                       summary_line("Unallocated", 0, 0, 0), "Total src sectors       1126",
                       "Partition excess           0 zero          0 non-zero          0",
                       "Disk excess             2000 zero       2000 non-zero          0",
                       "Total dst sectors       3126", "Sectors compared in all: 1126", ""} +
               lines_t{"Source content: 99.8 % zero sectors (largest run LBA 1-999), 0.0 % one-byte fill, 0.2 % other", "Note: the source is almost entirely zeros", "Destination content: 99.9 % zero sectors (largest run LBA 1001-3062), 0.0 % one-byte fill, 0.1 % other"} + log_end("differs (1 sector in 1 range; the source has 1937 sectors more)")));
}

// "Sectors match:    %12llu" and its siblings.
std::string count_line(const char *label, uint64_t value) {
    // The labels passed in are each padded to 18 characters, so the numbers line up. Values of
    // more than 12 digits would widen the line and not be cut.
    char line[80];
    snprintf(line, sizeof line, "%s%12llu", label, (unsigned long long)value);
    return line;
}

TEST(RegiondiffRun, DifferingSectorsAndBytesOfAPair) {
    // Changes to destination sectors of region 0 (LBAs 0 to 999, zero there).
    struct position_case {
        const char *name;
        // Applied to a copy of the source, so what it changes is the whole difference between the
        // drives.
        std::function<void(image &)> change;
        uint64_t sectors, bytes;
        // Offsets within region 0. As that region starts at LBA 0, they are the same as the disk
        // positions used in change.
        std::string range;
    };
    // The cases sit on the edges: first and last byte of a sector, all 512 bytes, two bytes next
    // to each other across a sector boundary, and the last sector of the region. The boundary case
    // gives two sectors but one joined range, "10-11".
    const position_case cases[] = {
        {"first byte only", [](image &d) { d.set_byte(10, 0, 0x01); }, 1, 1, "10"},
        {"last byte only", [](image &d) { d.set_byte(10, 511, 0x01); }, 1, 1, "10"},
        {"every byte", [](image &d) { d.fill(10, 1, 0x22); }, 1, 512, "10"},
        {"two sectors, one byte each", [](image &d) { d.set_byte(10, 511, 0x01).set_byte(11, 0, 0x01); }, 2, 2,
         "10-11"},
        {"last byte of the last sector", [](image &d) { d.set_byte(999, 511, 0x80); }, 1, 1, "999"},
    };
    for (const position_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture f;
        image src = pbp_image(3063, 2000);
        image dst = src;
        c.change(dst);
        f.w.add_drive(f.sd, src);
        f.w.add_drive(f.dd, dst);
        e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-comment", "bytes"});
        ASSERT_EQ(r.status, 0) << r.out;
        lines_t pair0 = from_line(f.log(), "Compare region 0 of 2: src(0,1000,P) dst (0,1000,P)");
        ASSERT_GE(pair0.size(), 7u);
        // The six lines after the heading, from the bases to the range. The size check above keeps
        // these iterators within the vector.
        EXPECT_EQ(lines_t(pair0.begin() + 1, pair0.begin() + 7),
                  (lines_t{"Src base 0 Dst base 0", count_line("Sectors compared: ", 1000),
                           count_line("Sectors match:    ", 1000 - c.sectors),
                           count_line("Sectors differ:   ", c.sectors), count_line("Bytes differ:     ", c.bytes),
                           "Diffs range:  " + c.range}));
        // Region 2 is the same on both drives, so the differences on the line for both partitions
        // are those of region 0 alone.
        lines_t log = f.log();
        EXPECT_NE(std::find(log.begin(), log.end(), summary_line("Partitions ", 2, 3000, c.sectors)), log.end());
    }
}

TEST(RegiondiffRun, PairsAreBookedByTheDestinationClass) {
    // Region 3 of both drives starts at 3063: 100 sectors on the source, 150
    // on the destination, one of them a partition and the other unallocated.
    // Sector 3070 (offset 7) differs; the destination's last 50 sectors hold
    // 37 zero sectors and 13 filled with 41.
    struct booking_case {
        const char *name;
        bool src_partition;  // else the destination's region 3 is the partition
        lines_t summary;
    };
    // The class on the destination decides both where the pair is counted and where its surplus
    // goes. An unallocated destination gives 1 pair of 100 sectors and 50 of disk excess; a
    // partition gives 3 partitions with 3100 sectors and 50 of partition excess. The table
    // difference in sector 0 adds one to the partitions in either case.
    const booking_case cases[] = {
        {"source partition, destination unallocated", true,
         {summary_line("Boot tracks", 1, 63, 0), summary_line("Partitions ", 2, 3000, 1),
          summary_line("Unallocated", 1, 100, 1), "Total src sectors       3163",
          "Partition excess           0 zero          0 non-zero          0",
          "Disk excess               50 zero         37 non-zero         13", "Total dst sectors       3213"}},
        {"source unallocated, destination partition", false,
         {summary_line("Boot tracks", 1, 63, 0), summary_line("Partitions ", 3, 3100, 2),
          summary_line("Unallocated", 0, 0, 0), "Total src sectors       3163",
          "Partition excess          50 zero         37 non-zero         13",
          "Disk excess                0 zero          0 non-zero          0", "Total dst sectors       3213"}},
    };
    for (const booking_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture f;
        // Both images leave room behind the logical partition, 100 and 150 sectors. The table
        // entry set next turns that room into a partition on one of the two drives.
        image src = pbp_image(3163, 2000);
        image dst = pbp_image(3213, 2000);
        // The table entry also makes sector 0 differ, a difference of pair 0 (P).
        (c.src_partition ? src : dst).set_entry(0, 2, fixture::entry(0x83, 3063, c.src_partition ? 100 : 150));
        // The surplus is 3163 to 3212. Filling 3200 to 3212 with 41 leaves 3163 to 3199, 37
        // sectors, as zero. Sector 3070 is in the compared part and gives the single difference at
        // offset 7.
        dst.set_byte(3070, 0, 0x99).stamp_fill(3200, 13, 0x41);
        f.w.add_drive(f.sd, src);
        f.w.add_drive(f.dd, dst);
        e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-comment", "booking"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string src_class = c.src_partition ? "P" : "U", dst_class = c.src_partition ? "U" : "P";
        const std::string head = "Compare region 3 of 3: src(3063,100," + src_class + ") dst (3063,150," + dst_class + ")";
        const lines_t want =
                  lines_t{head, "Src base 3063 Dst base 3063", count_line("Sectors compared: ", 100),
                          count_line("Sectors match:    ", 99), count_line("Sectors differ:   ", 1),
                          count_line("Bytes differ:     ", 1), "Diffs range:  7",
                          "Source (100) has 50 fewer sectors than destination (150)",
                          "scanning 50 unmatched sectors: 3163--3213", "Zero fill:           37",
                          "Src Byte fill (00): 0", "Dst Fill Byte same as Src Fill Byte", "Other fill    (41): 13",
                          "Other no fill:        0", "Zero fill range:  3163-3199", "Src fill range:  ",
                          "Dst fill range:  ", "Other fill range:  3200-3212", "Other not filled range:  ", "",
                          "Summary"} +
                      c.summary + lines_t{"Sectors compared in all: 3163", ""} + lines_t{"Source content: 99.9 % zero sectors (largest run LBA 1001-3162), 0.0 % one-byte fill, 0.1 % other", "Note: the source is almost entirely zeros", "Destination content: 99.5 % zero sectors (largest run LBA 1001-3069), 0.4 % one-byte fill (largest run LBA 3200-3212), 0.1 % other"} + log_end("differs (2 sectors in 2 ranges)");
        EXPECT_EQ(from_line(f.log(), head), want);
    }
}

TEST(RegiondiffRun, OtherFillLineShowsTheFirstByteAndAMixMark) {
    struct mark_case {
        std::vector<uint8_t> fills;  // one sector each from LBA 3063
        std::string line;
    };
    // The byte shown is that of the first filled sector met. The plus comes up as soon as a later
    // one differs from it: 42, 41, 41 gives +(42), though 41 is the more frequent.
    const mark_case cases[] = {
        {{0x41, 0x41}, "Other fill    (41): 2"},
        {{0x42, 0x41, 0x41}, "Other fill   +(42): 3"},
        {{0x41, 0x42, 0x41}, "Other fill   +(41): 3"},  // the mark stays once set
    };
    for (const mark_case &c : cases) {
        SCOPED_TRACE(c.line);
        run_fixture f;
        image src = pbp_image(3063, 2000);
        image dst = pbp_image(3163, 2000);  // region 3, U(3063,100), is unmatched
        for (size_t i = 0; i < c.fills.size(); ++i)
            dst.stamp_fill(3063 + i, 1, c.fills[i]);
        f.w.add_drive(f.sd, src);
        f.w.add_drive(f.dd, dst);
        e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-comment", "mark"});
        ASSERT_EQ(r.status, 0) << r.out;
        lines_t report = from_line(f.log(), "scanning 100 unmatched sectors: 3063--3163");
        ASSERT_GE(report.size(), 5u);
        // Counted from the "scanning" line: zero fill, source fill, destination fill, then this
        // line. Both fills are 00 here, so element 3 is the note that they are the same, and 41
        // and 42 count as other fills.
        EXPECT_EQ(report[4], c.line);
    }
}

TEST(RegiondiffRun, AssignmentEndsAtEndOfInput) {
    run_fixture f;
    image img = pbp_image(3063, 2000);
    f.w.add_drive(f.sd, img);
    f.w.add_drive(f.dd, img);
    // The input ends after the answer for source region 0, which is paired with destination region
    // 2. Regions 1 and 2 get no partner, and the question whether the assignment is correct is
    // taken as answered with yes.
    e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-assign", "-comment", "eof"}, "n\n2\n");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string out = e2e::mask(r.out);
    EXPECT_NE(out.find("\nEnd of input: source regions 1 to 2 are not compared\n"), std::string::npos) << out;
    EXPECT_NE(out.find("End of input: assignment taken as shown\n"), std::string::npos) << out;
    lines_t log = f.log();
    // Only source region 0 is compared (with destination region 2); regions 0 and 1 are examined.
    EXPECT_EQ(from_line(log, "Unmatched destination regions"),
              (lines_t{"Unmatched destination regions", UNMATCHED_HEAD[1], " 0P         0       999     1000",
                       " 1b      1000      1062       63", CLASS_CODES, "", SEPARATOR,
                       "Compare region 0 of 0: src(0,1000,P) dst (1063,2000,P)"}) +
                  from_line(log, "Src base 0 Dst base 1063"));
    EXPECT_NE(std::find(log.begin(), log.end(), "Examine:  1b      1000--     1062       63"), log.end());
    // "of 0" in the heading and a count of one both show that the unassigned source regions are
    // left out altogether, not compared with some default partner.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) { return line.rfind("Compare region", 0) == 0; }),
              1);
}

// A read error stops the compare in the pair that met it: the later pairs and
// the summary are left out, so the run ended early, with status 1 and no trailer.
TEST(RegiondiffRun, ReadErrorInAPairEndsTheRunEarly) {
    struct error_case {
        const char *name;
        bool src_fails, dst_fails;
        // On a failure of both drives the source's line comes first. The number in it is the
        // offset in the pair, 1070 - 1063 = 7, not the disk position; the scan in the next test
        // reports the disk position instead.
        lines_t error_lines;
    };
    const error_case cases[] = {
        {"source", true, false, {"src read error 0xFFFFFFFF on track starting at lba 7"}},
        {"destination", false, true, {"dst read error 0xFFFFFFFF on track starting at lba 7"}},
        {"both", true, true,
         {"src read error 0xFFFFFFFF on track starting at lba 7",
          "dst read error 0xFFFFFFFF on track starting at lba 7"}},
    };
    for (const error_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture f;
        image img = pbp_image(3063, 2000);
        // LBA 1070 is offset 7 of pair 2. It shares the track read for
        // offset 8 of pair 1 (LBA 1008), whose sectors are all compared.
        if (c.src_fails)
            f.sd.read_errors = {1070};
        if (c.dst_fails)
            f.dd.read_errors = {1070};
        f.w.add_drive(f.sd, img);
        f.w.add_drive(f.dd, img);
        e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-comment", "errors"});
        EXPECT_EQ(r.status, 1) << r.out;
        lines_t log = f.log();
        // The counts are given per drive, and a drive without an error is not mentioned. The word
        // is singular for one drive's single error and plural when both are listed.
        const std::string verdict =
            std::string("Verdict: incomplete (a read error stopped a region pair; the pairs after it, the "
                        "unmatched regions and the summary were left out; ") +
            (c.src_fails && c.dst_fails ? "1 source and 1 destination read errors)"
             : c.src_fails              ? "1 source read error)"
                                        : "1 destination read error)");
        // Pairs 0 and 1 in full, pair 2 up to its error, and the verdict after it.
        const lines_t pair0 = pair_report(0, 2, "0,1000,P", "0,1000,P", "0 Dst base 0", "1000");
        // from_line starts at the heading of pair 0, so the empty line and the separator before it
        // are dropped here. Pair 2 ends after its base line: a pair that is broken off gets no
        // counts.
        const lines_t want_log = lines_t(pair0.begin() + 2, pair0.end()) +
                                 pair_report(1, 2, "1000,63,b", "1000,63,b", "1000 Dst base 1000", "63") +
                                 lines_t{"", SEPARATOR, "Compare region 2 of 2: src(1063,2000,P) dst (1063,2000,P)",
                                         "Src base 1063 Dst base 1063"} +
                                 c.error_lines + lines_t{verdict};
        EXPECT_EQ(from_line(log, pair0[2]), want_log);
        lines_t out = without_progress(r.out);
        lines_t want_out = c.error_lines + lines_t{verdict};
        ASSERT_GE(out.size(), want_out.size());
        // Just the end of the screen output is compared. With nothing after the verdict, this also
        // shows that the elapsed time and "Normal exit" are missing.
        EXPECT_EQ(lines_t(out.end() - want_out.size(), out.end()), want_out);
    }
}

TEST(RegiondiffRun, ReadErrorInAScanEndsWithStatusOne) {
    // Unlike the verdict for a failed pair, this one speaks of a scan: all pairs were compared
    // before the error came up in the unmatched region 3.
    const std::string SCAN_VERDICT = "Verdict: incomplete (a read error in a scan of destination sectors "
                                     "ended the run; 1 destination read error)";
    run_fixture f;
    image src = pbp_image(3063, 2000);
    image dst = pbp_image(3163, 2000);
    f.dd.read_errors = {3100};  // its track from 3087 on is scanned up to it
    f.w.add_drive(f.sd, src);
    f.w.add_drive(f.dd, dst);
    e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-comment", "scan"});
    EXPECT_EQ(r.status, 1) << r.out;
    lines_t log = f.log();
    // The log ends with the error and the verdict. The sectors scanned before 3100 get no fill
    // report, and there is no summary.
    EXPECT_EQ(from_line(log, "Examine:  3U      3063--     3162      100"),
              (lines_t{"Examine:  3U      3063--     3162      100", "scanning 100 unmatched sectors: 3063--3163",
                       "dst read error 0xFFFFFFFF on track starting at lba 3100", SCAN_VERDICT}));
    lines_t out = without_progress(r.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(lines_t(out.end() - 2, out.end()),
              (lines_t{"dst read error 0xFFFFFFFF on track starting at lba 3100", SCAN_VERDICT}));
}

TEST(RegiondiffRun, LayoutOnly) {
    run_fixture f;
    image src = pbp_image(3063, 2000);
    image dst = pbp_image(3163, 2100);
    f.w.add_drive(f.sd, src);
    f.w.add_drive(f.dd, dst);
    // This content must be gone afterwards: the expected log starts with the header, because
    // -new_log begins the file anew.
    f.w.write("other.txt", "replaced\n");
    const args_t args = {"t", "h", "o", SRC, "00", DST, "00", "-layout", "-log_name", "other.txt", "-new_log",
                         "-comment", "layout"};
    e2e::result r = f.run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Written out because the logical partition is 100 sectors longer than in PBP_REGIONS: 2100 *
    // 512 = 1075200 bytes, so 1.08MB and 1.03BMB.
    const lines_t dst_regions = {
        " 0 P         0       999      1000     0.51MB     0.49BMB",
        " 1 b      1000      1062        63     0.03MB     0.03BMB",
        " 2 P      1063      3162      2100     1.08MB     1.03BMB",
    };
    lines_t want = e2e::log_header("regiondiff", args, "layout");
    want += {"Src drive disk/hda dst drive disk/hdb", "Src fill 0x00 dst fill 0x00"};
    want += drive_block("Source Disk", SRC, 3063);
    want += lines_t{"Source disk partition table"} + pbp_table(false, 2000);
    want += lines_t{"Source disk layout:  00004/016/63 3063 total sectors on disk", LAYOUT_COLUMNS} + PBP_REGIONS;
    want += drive_block("Destination Disk", DST, 3163);
    want += lines_t{"Destination disk partition table"} + pbp_table(false, 2100);
    want += lines_t{"Destination disk layout:  00004/016/63 3163 total sectors on disk", LAYOUT_COLUMNS} +
            dst_regions;
    // A run that compares nothing is "incomplete" by its verdict, yet it ends normally with status
    // 0 and the usual closing lines.
    want += log_end("incomplete (no sector compared)");
    EXPECT_EQ(f.log("other.txt"), want);
    EXPECT_FALSE(f.w.exists(LOG));

    lines_t want_out = {"", BANNER_LINE, "Src drive disk/hda dst drive disk/hdb", "Src fill 0x00 dst fill 0x00"};
    want_out += opened("Source Disk", SRC, 3063) + pbp_table(true, 2000) + lines_t{"3 regions"} + PBP_REGIONS;
    want_out += opened("Destination Disk", DST, 3163) + pbp_table(true, 2100) + lines_t{"3 regions on disk/hdb"} +
                dst_regions;
    want_out += screen_end("incomplete (no sector compared)");
    // Not passed through without_progress: a layout run has no progress lines, and one appearing
    // would make this fail.
    EXPECT_EQ(e2e::lines(e2e::mask(r.out)), want_out);
}

// A chain that leads back to a record already read is cut; the run log says
// so right after the table it shows, and the layout uses the chain read so far.
TEST(RegiondiffRun, LoopingChainIsCutAndNotedInTheLog) {
    run_fixture f;
    image src(2000);
    src.set_entry(0, 0, fixture::entry(0x05, 1000, 1000));
    src.set_entry(1000, 0, fixture::entry(0x83, 63, 100));
    // A link's start counts from the start of the extended partition, so 0 leads to LBA 1000, the
    // record that holds the link.
    src.set_entry(1000, 1, fixture::entry(0x05, 0, 1000));  // leads back to itself
    f.w.add_drive(f.sd, src);
    f.w.add_drive(f.dd, src);
    e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-layout", "-comment", "loop"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string note = "Partition chain on disk/hda leads back to the record at LBA 1000: chain cut there";
    lines_t log = f.log();
    // The first legend in the log belongs to the source table, so the note must stand between that
    // table and the source layout.
    lines_t after_legend = from_line(log, "x secondary extended partition");
    ASSERT_GE(after_legend.size(), 3u);
    EXPECT_EQ(after_legend[1], note);
    EXPECT_EQ(after_legend[2].rfind("Source disk layout:", 0), 0u);
    EXPECT_NE(r.out.find(note + "\n"), std::string::npos);
    // The logical partition found before the cut still gets its track and its region: 1000 + 63 =
    // 1063 and 1063 + 100 - 1 = 1162.
    EXPECT_NE(r.out.find(" 1 b      1000      1062        63"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 2 P      1063      1162       100"), std::string::npos) << r.out;
}

TEST(RegiondiffRun, FailuresBeforeTheCompareEndWithStatusOne) {
    struct failure_case {
        const char *name;
        // Each case sets exactly one of these; the images not touched by it are the standard ones.
        bool src_missing, src_unsigned, dst_missing, dst_unsigned, src_too_many;
        std::string screen_line;
        lines_t log_tail;  // the log's last lines before the verdict
        std::string why;   // the verdict's reason
    };
    // The log tails show how far each run got. A source failure comes before any layout, while a
    // destination that can't be opened follows directly on the last line of the source's layout. A
    // source without signature gets one line more in the log than a destination without one.
    const failure_case cases[] = {
        {"source not opened", true, false, false, false, false,
         "Could not access source drive disk/hda status code 1",
         {"Src drive disk/hda dst drive disk/hdb", "Src fill 0x00 dst fill 0x00",
          "Could not access source drive disk/hda status code 1",
          "Unable to open disk/hda: No such file or directory"},
         "the source drive could not be opened"},
        {"source without table signature", false, true, false, false, false,
         "No partition table signature or error reading partition table (code -1)",
         {e2e::UNANSWERED_IDE_HIDDEN_LINE, "Error reading src partition table code -1",
          "No partition table signature or error reading partition table (code -1)"},
         "the source partition table could not be read"},
        {"destination not opened", false, false, true, false, false,
         "Could not access destination drive disk/hdb status code 1",
         {PBP_REGIONS[2], "Could not access destination drive disk/hdb status code 1",
          "Unable to open disk/hdb: No such file or directory"},
         "the destination drive could not be opened"},
        {"destination without table signature", false, false, false, true, false,
         "No partition table signature or error reading partition table (code -1)",
         {e2e::UNANSWERED_IDE_HIDDEN_LINE,
          "No partition table signature or error reading partition table (code -1)"},
         "the destination partition table could not be read"},
        {"source needs more than 25 regions", false, false, false, false, true,
         "Error: maximum number of partitions (25) exceeded.",
         // The table print and the message end the log: no layout report.
         {"P primary partition (1-4)", "S secondary (sub) partition", "X primary extended partition (1-4)",
          "x secondary extended partition", "Error: maximum number of partitions (25) exceeded."},
         "a drive has more regions than its partition table allows"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture f;
        image src = pbp_image(3063, 2000);
        image dst = pbp_image(3063, 2000);
        if (c.src_unsigned)
            src.unsign(0);
        if (c.dst_unsigned)
            dst.unsign(0);
        if (c.src_too_many) {
            // 13 extended records, each a track and a partition: 27 regions.
            src = image(3063);
            src.set_entry(0, 0, fixture::entry(0x05, 100, 2000));
            for (uint64_t i = 0; i < 13; ++i) {
                // The partition's start counts from its own record: 63 sectors of track and 37 of
                // partition make 100, so the next record follows without a gap.
                src.set_entry(100 + i * 100, 0, fixture::entry(0x83, 63, 37));
                // The last record gets no link, which ends the chain. The start of a link counts
                // from the extended partition at 100, not from the record that holds it.
                if (i < 12)
                    src.set_entry(100 + i * 100, 1, fixture::entry(0x05, (i + 1) * 100, 100));
            }
        }
        // A drive added without an image has no file behind its path, which gives the "No such
        // file or directory" case.
        if (c.src_missing)
            f.w.add_drive(f.sd);
        else
            f.w.add_drive(f.sd, src);
        if (c.dst_missing)
            f.w.add_drive(f.dd);
        else
            f.w.add_drive(f.dd, dst);
        e2e::result r = f.run({"t", "h", "o", SRC, "00", DST, "00", "-comment", "fail"});
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string verdict = "Verdict: incomplete (" + c.why + ")";
        lines_t out = e2e::lines(e2e::mask(r.out));
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(lines_t(out.end() - 2, out.end()), (lines_t{c.screen_line, verdict}));
        lines_t log = f.log();
        // The verdict must be the very last line of the log, right after the reason for the
        // failure.
        const lines_t tail = c.log_tail + lines_t{verdict};
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(lines_t(log.end() - tail.size(), log.end()), tail);
        EXPECT_EQ(std::find(log.begin(), log.end(), "Normal exit"), log.end()) << "the log is not closed";
    }
}

TEST(RegiondiffCommandLine, UsageAndOptionErrors) {
    struct usage_case {
        const char *name;
        args_t args;
        int status;
        lines_t before_usage;  // screen lines between the banner and the usage text
    };
    // With these seven present the drive and fill lines are printed before any option is judged;
    // with fewer, the message on missing parameters comes alone.
    const args_t seven = {"t", "h", "o", SRC, "00", DST, "00"};
    const lines_t src_lines = {"Src drive disk/hda dst drive disk/hdb", "Src fill 0x00 dst fill 0x00"};
    // Wrong options don't stop the reading: each is reported in the order given, and the usage
    // text follows once. Status 1 belongs to -comment without its text, also after another error;
    // the other cases here end with 0. A wrong value for -pair gives two lines, as the value is
    // then read as an option itself.
    const usage_case cases[] = {
        {"six positional arguments", {"t", "h", "o", SRC, "00", DST}, 0, {"regiondiff: Missing parameters"}},
        {"no arguments", {}, 0, {"regiondiff: Missing parameters"}},
        {"-h", seven + args_t{"-h"}, 0, src_lines},
        {"-comment without its text", seven + args_t{"-new_log", "-comment"}, 1,
         src_lines + lines_t{"regiondiff: comment required with -comment"}},
        {"-comment without text after another error", seven + args_t{"-bogus", "-comment"}, 1,
         src_lines + lines_t{"Invalid parameter: -bogus", "regiondiff: comment required with -comment"}},
        {"-log_name without a name", seven + args_t{"-log_name"}, 0,
         src_lines + lines_t{"regiondiff: -log_name option requires a logfile name"}},
        {"unknown option among valid ones", seven + args_t{"-new_log", "-bogus", "-layout", "-x", "-assign"}, 0,
         src_lines + lines_t{"Invalid parameter: -bogus", "Invalid parameter: -x"}},
        {"options are whole arguments", seven + args_t{"-layoutx", "-H"}, 0,
         src_lines + lines_t{"Invalid parameter: -layoutx", "Invalid parameter: -H"}},
        {"-pair without its value", seven + args_t{"-pair"}, 0,
         src_lines + lines_t{"regiondiff: -pair requires auto or index"}},
        {"-pair with another value", seven + args_t{"-pair", "guid"}, 0,
         src_lines + lines_t{"regiondiff: -pair requires auto or index", "Invalid parameter: guid"}},
    };
    for (const usage_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture f;
        // No drive has been added, so the usage text must come before any attempt to open one.
        e2e::result r = f.run(c.args);
        EXPECT_EQ(r.status, c.status);
        const lines_t want_out = lines_t{"", BANNER_LINE} + c.before_usage + USAGE;
        EXPECT_EQ(e2e::lines(e2e::mask(r.out)), want_out);
        EXPECT_FALSE(f.w.exists(LOG)) << "no run log is opened";
    }
}

TEST(RegiondiffCommandLine, FillArgumentsAndDevicePaths) {
    // A path of 95 characters, which must be printed in full.
    const std::string long_path = "disk/" + std::string(90, 'p');
    const struct {
        // Reading stops at the first character that is no hexadecimal digit, or after two digits:
        // "1ff" gives 1F, "7" gives 07, and "0x" gives 00 from its leading 0.
        const char *src_fill, *dst_fill;
        const char *line;
    } cases[] = {
        {"a5", "FF", "Src fill 0xA5 dst fill 0xFF"},
        {"1ff", "7", "Src fill 0x1F dst fill 0x07"},   // at most two digits
        {"zz", "-1", "Src fill 0x00 dst fill 0x00"},   // no hexadecimal digit: 00
        {"", "0x", "Src fill 0x00 dst fill 0x00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        run_fixture f;
        // -h ends the run after the drive and fill lines, so no drive is needed for this check.
        e2e::result r = f.run({"t", "h", "o", long_path, c.src_fill, DST, c.dst_fill, "-h"});
        EXPECT_EQ(r.status, 0);
        lines_t out = e2e::lines(e2e::mask(r.out));
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out[2], "Src drive " + long_path + " dst drive disk/hdb");
        EXPECT_EQ(out[3], c.line);
    }
}

}  // namespace

namespace {

// Two layouts that used to go wrong: a logical partition that starts inside
// its table's track was left out, so that its changes counted as boot track
// differences while the summary called the partitions unchanged; an entry of
// length 0 ended the run with the region limit error.
TEST(RegiondiffRun, LogicalPartitionInsideItsTrackAndZeroLengthEntry) {
    struct mend_case {
        const char *name;
        std::function<void(image &)> table;
        // Chosen to lie in the partition of the case: the change must be booked there and leave
        // the boot track line at 0.
        uint64_t changed_sector;
        // layout is looked for on the screen, summary in the log.
        lines_t layout, summary;
    };
    // In the first case the track region is cut to the 10 sectors before the partition, 1000 to
    // 1009, and still counts as 63 in the summary: 2 * 63 + 1437 + 490 = 2053 on a drive of 2000.
    // In the second, the entry of length 0 points into the partition at 63 and neither splits it
    // nor gets a region of its own.
    const mend_case cases[] = {
        {"logical partition 10 sectors behind its record",
         [](image &img) {
             img.set_entry(0, 0, fixture::entry(0x83, 63, 937));
             img.set_entry(0, 1, fixture::entry(0x05, 1000, 1000));
             img.set_entry(1000, 0, fixture::entry(0x83, 10, 500));
         },
         1200,
         {"5 regions", " 0 B         0        62        63     0.03MB     0.03BMB",
          " 1 P        63       999       937     0.48MB     0.46BMB",
          " 2 b      1000      1009        10     0.01MB     0.00BMB",
          " 3 P      1010      1509       500     0.26MB     0.24BMB",
          " 4 U      1510      1999       490     0.25MB     0.24BMB"},
         {"Summary", "Boot tracks  2           126 diffs          0",
          "Partitions   2          1437 diffs          1", "Unallocated  1           490 diffs          0",
          "Total src sectors       2053"}},
        {"entry of length 0 beside a partition",
         [](image &img) {
             img.set_entry(0, 0, fixture::entry(0x83, 500, 0));
             img.set_entry(0, 1, fixture::entry(0x07, 63, 1000));
         },
         700,
         {"3 regions", " 0 B         0        62        63     0.03MB     0.03BMB",
          " 1 P        63      1062      1000     0.51MB     0.49BMB",
          " 2 U      1063      1999       937     0.48MB     0.46BMB"},
         {"Summary", "Boot tracks  1            63 diffs          0",
          "Partitions   1          1000 diffs          1", "Unallocated  1           937 diffs          0",
          "Total src sectors       2000"}},
    };
    for (const mend_case &c : cases) {
        SCOPED_TRACE(c.name);
        image src(2000);
        c.table(src);
        image dst = src;
        dst.set_byte(c.changed_sector, 100, 0x77);
        workdir w;
        w.add_drive(drive_at(SRC), src);
        w.add_drive(drive_at(DST), dst);
        e2e::result r = w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "mend"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::string out = e2e::mask(r.out);
        std::string log = e2e::mask(w.read(LOG));
        // Each list is searched as one joined text, so its lines must follow one another without
        // any other line between them.
        EXPECT_NE(out.find(e2e::text_of(c.layout)), std::string::npos) << out;
        EXPECT_NE(log.find(e2e::text_of(c.summary)), std::string::npos) << log;
        EXPECT_EQ(log.find("GPT"), std::string::npos) << "a PC table summary has no GPT line";
    }
}

}  // namespace
