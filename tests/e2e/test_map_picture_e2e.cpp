// The map read as a picture (rendered with rsvg-convert, pixels read): an LBA
// axis under each bar, the LBA of a lone mark beside it, a source tail with
// no counterpart in the copy hatched and labelled with its length, a
// partition or region that runs past its drive's end cut there with a mark,
// what a run that stopped never compared in grey, and a legend of only the
// classes the picture shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "artifacts.h"
#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"

namespace {

constexpr uint32_t TAIL = 0x6b4c9a;   // the hatching's stripes
constexpr uint32_t WHITE = 0xffffff;
constexpr uint32_t BLACK = 0x000000;  // read errors, and nothing else
// By fill class: zero, source fill, destination fill, other fill, not filled.
const uint32_t FILLS[FILL_CLASS_COUNT] = {0x4f81bd, 0x2ca02c, 0x17becf, 0xff7f0e, 0x9467bd};
constexpr int LEGEND_Y = 312;  // the legend's first row of text

struct map_run {
    artifacts::picture pic;
    std::string svg;
};

constexpr uint32_t CUT = 0xc71585;         // the mark where a block is cut at its drive's end
constexpr uint32_t NOT_COMPARED = 0xb8b8b8;
const uint32_t BLOCKS[2] = {0xdfe5ee, 0xeceff4};

map_run run_map(const fixture::image &src, const fixture::image &dst, const char *program = "drivediff",
                const std::vector<std::string> &extra = {}, int status = 0,
                const std::vector<uint64_t> &dst_read_errors = {})
{
    e2e::workdir w;
    e2e::drive s, d;
    s.path = "disk/sda";
    d.path = "disk/sdb";
    d.read_errors = dst_read_errors;
    w.add_drive(s, src);
    w.add_drive(d, dst);
    std::vector<std::string> args = {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "map",
                                     "-map", "m.svg"};
    args.insert(args.end(), extra.begin(), extra.end());
    e2e::result r = w.run(program, args);
    EXPECT_EQ(r.status, status) << r.out;
    map_run m;
    m.svg = w.read("m.svg");
    EXPECT_EQ(artifacts::svg_problems(w.file("m.svg")), "");
    std::string error;
    EXPECT_TRUE(artifacts::render(w.file("m.svg"), &m.pic, &error)) << error;
    return m;
}

int count(const artifacts::picture &pic, uint32_t colour, int x0, int x1, int y0, int y1)
{
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, pic.height); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, pic.width); x++)
            n += pic.rgb(x, y) == colour;
    return n;
}

// Pixels within 48 of colour in each channel: the stripes' antialiased edges included.
int count_near(const artifacts::picture &pic, uint32_t colour, int x0, int x1, int y0, int y1)
{
    auto channel = [](uint32_t c, int shift) { return (int)((c >> shift) & 0xff); };
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, pic.height); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, pic.width); x++) {
            const uint32_t p = pic.rgb(x, y);
            bool near = true;
            for (int shift : {0, 8, 16})
                near = near && std::abs(channel(p, shift) - channel(colour, shift)) <= 48;
            n += near;
        }
    return n;
}

int everywhere(const artifacts::picture &pic, uint32_t colour)
{
    return count(pic, colour, 0, pic.width, 0, pic.height);
}

int in_bar(const artifacts::picture &pic, int side, uint32_t colour, int col0, int col1)
{
    const int top = map_bar_top(side);
    return count(pic, colour, MAP_BAR_X + col0, MAP_BAR_X + col1, top + 2, top + MAP_BAR_HEIGHT - 2);
}

TEST(MapPicture, TruncatedCopyShowsTheSourceTailHatchedWithItsLength)
{
    const uint64_t S = 4000, D = 3000;
    fixture::image src(S);
    src.number_sectors(0, S);
    fixture::image dst(D);
    dst.copy_from(src, 0, 0, D);
    const map_run m = run_map(src, dst);
    ASSERT_GT(m.pic.width, 0);

    const int tail_col = map_column(D, S), end_col = map_column(S - 1, S);
    // Stripes and ground alternate across the tail (below its label), and
    // nowhere else on the bars.
    const int top = map_bar_top(REPORT_SOURCE);
    const int x0 = MAP_BAR_X + tail_col + 2, x1 = MAP_BAR_X + end_col - 2;
    // About 3 pixels in 8 are stripe: 280 columns of 24 rows hold some 2500.
    const int area = (x1 - x0) * (MAP_BAR_HEIGHT - 16);
    const int stripes = count_near(m.pic, TAIL, x0, x1, top + 14, top + MAP_BAR_HEIGHT - 2);
    EXPECT_GT(stripes, area / 5);
    EXPECT_LT(stripes, area * 3 / 5);
    EXPECT_GT(count(m.pic, WHITE, x0, x1, top + 14, top + MAP_BAR_HEIGHT - 2), area / 10);
    EXPECT_EQ(in_bar(m.pic, REPORT_SOURCE, TAIL, 0, tail_col - 2), 0);
    EXPECT_EQ(in_bar(m.pic, REPORT_DESTINATION, TAIL, 0, MAP_BAR_WIDTH), 0);
    EXPECT_NE(m.svg.find(">not in the copy: 1000 sectors (0.51 MB)</text>"), std::string::npos) << m.svg;

    // An LBA axis under each bar, to its drive's end, ticks at round byte
    // values (here 500 kB, 976 sectors, apart) labelled with size and LBA.
    auto occurrences = [&](const std::string &text) {
        int n = 0;
        for (size_t at = m.svg.find(text); at != std::string::npos; at = m.svg.find(text, at + 1))
            n++;
        return n;
    };
    for (const char *tick : {">0 B, LBA 0</text>", ">500 kB, LBA 976</text>", ">1 MB, LBA 1953</text>",
                             ">1500 kB, LBA 2929</text>"})
        EXPECT_EQ(occurrences(tick), 2) << tick;  // under both bars
    EXPECT_EQ(occurrences(">2 MB, LBA 3906</text>"), 1);  // past the copy's end: the source's alone
    auto tick_at = [&](int side, uint64_t lba) {
        const int x = (int)(MAP_BAR_X + (double)lba * MAP_BAR_WIDTH / S + 0.5);
        const int y = map_bar_top(side) + MAP_BAR_HEIGHT + 8;
        return count_near(m.pic, 0x555555, x - 1, x + 2, y, y + 4) >= 3;
    };
    EXPECT_TRUE(tick_at(REPORT_SOURCE, 976));
    EXPECT_TRUE(tick_at(REPORT_DESTINATION, 976));
    EXPECT_TRUE(tick_at(REPORT_SOURCE, 3906));       // 2 MB: on the source's axis only
    EXPECT_FALSE(tick_at(REPORT_DESTINATION, 3906));
    EXPECT_FALSE(tick_at(REPORT_SOURCE, 1500));      // no tick between round values

    // The legend: the hatching, the compared span; no fill, difference or read error.
    // Its swatch is hatched too.
    EXPECT_GT(count_near(m.pic, TAIL, 0, m.pic.width, LEGEND_Y - 12, LEGEND_Y + 2), 10);
    EXPECT_NE(m.svg.find(">not in the copy</text>"), std::string::npos);
    EXPECT_NE(m.svg.find(">compared span</text>"), std::string::npos);
    for (const char *absent : {">excess: ", ">differing sectors<", ">read error<", ">not compared"})
        EXPECT_EQ(m.svg.find(absent), std::string::npos) << absent;
    for (uint32_t fill : FILLS)
        EXPECT_EQ(everywhere(m.pic, fill), 0) << std::hex << fill;
    EXPECT_EQ(everywhere(m.pic, BLACK), 0);
}

TEST(MapPicture, LargerCopyLegendListsOnlyTheFillsItShows)
{
    const uint64_t S = 3000, D = 4000;
    fixture::image src(S);
    src.number_sectors(0, S);
    fixture::image dst(D);
    // A difference that stands alone, two in neighbouring columns; the excess all zero.
    dst.copy_from(src, 0, 0, S).set_byte(500, 4, 0xEE).set_byte(2000, 4, 0xEE).set_byte(2010, 4, 0xEE);
    const map_run m = run_map(src, dst);
    ASSERT_GT(m.pic.width, 0);

    // The lone one has its LBA beside it on both bars, where no mark is in the way.
    auto occurrences = [&](const std::string &text) {
        int n = 0;
        for (size_t at = m.svg.find(text); at != std::string::npos; at = m.svg.find(text, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(occurrences(">LBA 500</text>"), 2);
    EXPECT_EQ(occurrences(">LBA 2000</text>"), 0);
    EXPECT_EQ(occurrences(">LBA 2010</text>"), 0);
    for (int side : {REPORT_SOURCE, REPORT_DESTINATION}) {
        const int x = MAP_BAR_X + map_column(500, D) + 4, foot = map_bar_top(side) + MAP_BAR_HEIGHT;
        EXPECT_GT(count_near(m.pic, 0x444444, x, x + 40, foot - 11, foot - 1), 5) << side;
        const int crowded = MAP_BAR_X + map_column(2010, D) + 4;
        EXPECT_EQ(count_near(m.pic, 0x444444, crowded, crowded + 40, foot - 11, foot - 1), 0) << side;
    }

    EXPECT_GT(in_bar(m.pic, REPORT_DESTINATION, FILLS[FILL_ZERO], map_column(S, D) + 2, map_column(D - 1, D) - 2),
              100);
    EXPECT_GT(count(m.pic, FILLS[FILL_ZERO], 0, m.pic.width, LEGEND_Y - 12, LEGEND_Y + 2), 10);
    EXPECT_NE(m.svg.find(">excess: zero fill</text>"), std::string::npos);
    EXPECT_NE(m.svg.find(">differing sectors</text>"), std::string::npos);
    for (int c = FILL_SRC; c < FILL_CLASS_COUNT; c++)
        EXPECT_EQ(everywhere(m.pic, FILLS[c]), 0) << std::hex << FILLS[c];
    for (const char *absent : {">excess: source fill", ">excess: destination fill", ">excess: other fill",
                               ">excess: not filled", ">read error<", ">not in the copy"})
        EXPECT_EQ(m.svg.find(absent), std::string::npos) << absent;
    EXPECT_EQ(everywhere(m.pic, TAIL), 0);
    EXPECT_EQ(everywhere(m.pic, BLACK), 0);
}

// A copy cut short keeps its source's table, whose partition then runs past
// the copy's end. The copy's bar shows the partition (or its region) up to
// the drive's end and no further, a mark of its own across that end with an
// arrow out of it, and says in words and in the hover title what was cut; the
// source, whose partition fits, shows none of it.
TEST(MapPicture, BlockPastItsDrivesEndIsCutThereWithAMark)
{
    const uint64_t S = 4000, D = 3000, START = 63, LENGTH = S - START;
    fixture::image src(S);
    src.number_sectors(1, S - 1).set_entry(0, 0, fixture::entry(0x83, START, LENGTH));
    fixture::image dst(D);
    dst.copy_from(src, 0, 0, D);
    const struct {
        const char *program;
        std::vector<std::string> extra;
        int status;
        std::string title, label, legend;
    } cases[] = {
        // Both read the copy's partition past its end: that stops them, with a read error.
        {"slicediff", {"-select", "1", "1"}, 1,
         "<title>cut at the drive's end (LBA 3000): partition 1 runs 1000 sectors past the drive's end</title>",
         ">partition 1: 1000 past the end</text>", ">partition cut at the drive's end</text>"},
        {"regiondiff", {}, 1,
         "<title>cut at the drive's end (LBA 3000): region 1 runs 1000 sectors past the drive's end</title>",
         ">region 1: 1000 past the end</text>", ">region cut at the drive's end</text>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const map_run m = run_map(src, dst, c.program, c.extra, c.status);
        ASSERT_GT(m.pic.width, 0);
        for (const std::string &text : {c.title, c.label, c.legend})
            EXPECT_NE(m.svg.find(text), std::string::npos) << text << "\n" << m.svg;
        EXPECT_NE(m.svg.find("length 3937; cut at the drive's end (LBA 3000): 1000 sectors past it not drawn"),
                  std::string::npos);

        const int end = MAP_BAR_X + map_column(D, S);  // the copy's bar ends here (x 880)
        const int top = map_bar_top(REPORT_DESTINATION);
        auto blocks = [&](int x0, int x1) {
            return count(m.pic, BLOCKS[0], x0, x1, top + 2, top + MAP_MARK_TOP - 1) +
                   count(m.pic, BLOCKS[1], x0, x1, top + 2, top + MAP_MARK_TOP - 1);
        };
        // The partition fills the copy's bar to its end, and nothing of it lies past.
        EXPECT_GT(blocks(end - 200, end - 4), 150 * 9);
        EXPECT_EQ(blocks(end + 3, MAP_BAR_X + MAP_BAR_WIDTH), 0);
        // The mark: a bar across the end, over the bar's full height and a little beyond.
        for (int y : {top - 2, top + 5, top + MAP_BAR_HEIGHT / 2, top + MAP_BAR_HEIGHT + 1})
            EXPECT_GE(count(m.pic, CUT, end - 1, end + 1, y, y + 1), 1) << y;
        // Its arrow points out of the drive's end.
        EXPECT_GT(count_near(m.pic, CUT, end + 3, end + 11, top + MAP_BAR_HEIGHT / 2 - 6,
                             top + MAP_BAR_HEIGHT / 2 + 6), 25);
        // Its words right of the arrow, in the mark's colour.
        EXPECT_GT(count_near(m.pic, CUT, end + 14, end + 180, top + 14, top + 28), 40);
        // The legend's swatch; the source bar has no such mark.
        EXPECT_GT(count(m.pic, CUT, 0, m.pic.width, LEGEND_Y - 12, LEGEND_Y + 2), 40);
        EXPECT_EQ(count_near(m.pic, CUT, 0, m.pic.width, map_bar_top(REPORT_SOURCE) - 4,
                             map_bar_top(REPORT_SOURCE) + MAP_BAR_HEIGHT + 4), 0);
    }
}

// A run that a read error stops draws what it never compared in grey: from
// where it stopped to each drive's own end (the shorter source's bar ends
// first), and the sectors before the partition it never meant to compare;
// what it did compare stays unmarked, and the legend names the grey.
TEST(MapPicture, StoppedRunShowsItsUncomparedRestInGrey)
{
    const uint64_t S = 4000, D = 5000, START = 63, STOP = 2000;
    fixture::image src(S);
    src.number_sectors(1, S - 1).set_entry(0, 0, fixture::entry(0x83, START, S - START));
    fixture::image dst(D);
    dst.copy_from(src, 0, 0, S);
    const map_run m = run_map(src, dst, "slicediff", {"-select", "1", "1"}, 1, {STOP});
    ASSERT_GT(m.pic.width, 0);
    EXPECT_NE(m.svg.find(">not compared (the run stopped)</text>"), std::string::npos);
    EXPECT_GT(count(m.pic, NOT_COMPARED, 0, m.pic.width, LEGEND_Y - 12, LEGEND_Y + 2), 40);

    // Grey from the stop's column (the compare ends at the read error, or at
    // the start of the batch that holds it) to the drive's end, nowhere else.
    const int stop = map_column(STOP, D);
    for (int side : {REPORT_SOURCE, REPORT_DESTINATION}) {
        SCOPED_TRACE(side == REPORT_SOURCE ? "source" : "destination");
        const int end = map_column(side == REPORT_SOURCE ? S : D, D);
        // Above the LBA written beside the read error's mark.
        const int rows = MAP_BAR_HEIGHT - MAP_MARK_TOP - 13;
        const int top = map_bar_top(side) + MAP_MARK_TOP + 1;
        auto grey = [&](int c0, int c1) {
            return count(m.pic, NOT_COMPARED, MAP_BAR_X + c0, MAP_BAR_X + c1, top, top + rows);
        };
        EXPECT_EQ(grey(map_column(START, D) + 2, stop - 40), 0);
        EXPECT_EQ(grey(stop + 2, end - 1), (end - 1 - stop - 2) * rows);  // clear of the read error's mark
        EXPECT_EQ(grey(end + 2, MAP_BAR_WIDTH), 0);
        EXPECT_GT(grey(0, 1), 0);  // before the partition
    }
}

}  // namespace
