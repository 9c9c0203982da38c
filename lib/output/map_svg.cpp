// The map of a run: each drive as a bar to one scale, its partitions or
// regions as labelled blocks, differing sectors in red, read errors in black,
// each fill class of the excess in its own colour, the compared spans under
// the bars, lines between paired regions, a legend and a title.
//
// Ranges that fall into one pixel column, or into neighbouring ones, are drawn
// as one mark whose hover title counts them, so a drive with millions of
// scattered differences still gives a picture of bounded size. The ranges are
// gathered by column as they are read, never copied or sorted, and the file is
// written as it is drawn: the map costs memory by the bar's width, not by the
// number of ranges.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "output/record.h"
#include "drive/hidden_area.h"
#include "base/ull.h"

namespace {

const char *const DIFF_COLOUR = "#e00000";
const char *const ERROR_COLOUR = "#000000";
const char *const SPAN_COLOUR = "#1f4e9e";
const char *const PAIR_COLOUR = "#888888";
const char *const UNCOMPARED_COLOUR = "#b8b8b8";
const char *const HIDDEN_COLOUR = "#c9a227";
// The drive's end where a partition or region that runs past it is cut.
const char *const CUT_COLOUR = "#c71585";
// The hatching of a source tail that has no counterpart in the copy.
const char *const TAIL_COLOUR = "#6b4c9a";
const char *const TAIL_PATTERN =
    "<defs><pattern id=\"tail\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
    "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#ffffff\"/>"
    "<rect width=\"3\" height=\"8\" fill=\"#6b4c9a\"/></pattern></defs>\n";
const char *const BLOCK_COLOURS[2] = {"#dfe5ee", "#eceff4"};
// By fill_class: zero, source fill, destination fill, other fill, not filled.
const char *const FILL_COLOURS[FILL_CLASS_COUNT] = {"#4f81bd", "#2ca02c", "#17becf", "#ff7f0e",
                                                    "#9467bd"};
const char *const FILL_NAMES[FILL_CLASS_COUNT] = {"zero fill", "source fill", "destination fill",
                                                  "other fill", "not filled"};

constexpr int SPAN_GAP = 6;      // from the bar's bottom to the compared-span line
constexpr int CAPTION_GAP = 8;   // between a bar and its caption line
constexpr int AXIS_HEIGHT = 16;  // the LBA axis under a bar: ticks and their labels
constexpr int AXIS_TICKS = 6;    // at most this many ticks after the one at 0
constexpr int LABEL_CHAR_PIXELS = 6;    // of the 10-pixel label font, to tell whether a label fits

// Visible texts longer than this many characters are cut (and end in an
// ellipsis): a path of thousands of characters would run far off the picture.
// Hover titles keep the whole text.
constexpr size_t SHOWN_CHARACTERS = 100;

// Text from outside as XML 1.0 character data of a UTF-8 document: cut first
// (at a character, never inside one or inside an entity), then escaped.
// Control characters become blanks; bytes that are no UTF-8, and the two
// characters U+FFFE and U+FFFF that XML does not allow, become U+FFFD.
std::string escaped(const std::string &raw, size_t max_characters = std::string::npos)
{
    std::string text = valid_utf8(raw);
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (((unsigned char)text[i] & 0xC0) == 0x80)
            continue;  // inside a character
        if (characters++ == max_characters) {
            text.erase(i);
            text += "\xE2\x80\xA6";  // U+2026, the text goes on
            break;
        }
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if ((unsigned char)c < 0x20 || c == 0x7F) {
                out += ' ';  // not allowed in XML 1.0 text
            } else if ((unsigned char)c == 0xEF && i + 2 < text.size() &&
                       (unsigned char)text[i + 1] == 0xBF &&
                       ((unsigned char)text[i + 2] & 0xFE) == 0xBE) {
                out += "\xEF\xBF\xBD";  // U+FFFE or U+FFFF
                i += 2;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// printf into a string of whatever length it takes: an element is never cut.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// Where the picture goes as it is drawn: the map's file, a string, or
// nowhere (a dry run that only lays out the legend for the picture's height).
class svg_out {
public:
    svg_out() = default;
    explicit svg_out(FILE *file) : file_(file) {}
    explicit svg_out(std::string *text) : text_(text) {}

    void put(const char *s)
    {
        if (file_ != nullptr)
            fputs(s, file_);
        else if (text_ != nullptr)
            *text_ += s;
    }
    void put(const std::string &s)
    {
        if (file_ != nullptr)
            fwrite(s.data(), 1, s.size(), file_);
        else if (text_ != nullptr)
            *text_ += s;
    }
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (file_ == nullptr && text_ == nullptr)
            return;
        va_list args, again;
        va_start(args, fmt);
        if (file_ != nullptr) {
            vfprintf(file_, fmt, args);
            va_end(args);
            return;
        }
        va_copy(again, args);
        char small[512];
        const int n = vsnprintf(small, sizeof small, fmt, args);
        va_end(args);
        if (n > 0 && (size_t)n < sizeof small) {
            text_->append(small, (size_t)n);
        } else if (n > 0) {
            const size_t at = text_->size();
            text_->resize(at + (size_t)n);
            vsnprintf(text_->data() + at, (size_t)n + 1, fmt, again);
        }
        va_end(again);
    }

private:
    FILE *file_ = nullptr;
    std::string *text_ = nullptr;
};

// A mark: neighbouring pixel columns c0 .. c1 holding ranges of one layer.
struct mark {
    int c0, c1;
    uint64_t ranges, sectors, low, high;
};

// The first LBA of a column: the least lba with lba * MAP_BAR_WIDTH / scale >= column.
uint64_t column_first(int column, uint64_t scale)
{
    const unsigned __int128 product = (unsigned __int128)column * scale;
    return (uint64_t)((product + MAP_BAR_WIDTH - 1) / MAP_BAR_WIDTH);
}

// Ranges of one layer gathered by the column each starts in, then merged into
// marks, one per run of touched columns: time linear in the ranges, memory
// by the bar's width. The column of the last LBA looked up is kept with its
// bounds, so that ranges read in order cost no division.
class column_marks {
public:
    explicit column_marks(uint64_t scale) : scale_(scale), cells_(MAP_BAR_WIDTH) {}

    void add(uint64_t low, uint64_t high)
    {
        const int c0 = column_of(low), c1 = column_of(high);
        cell &c = cells_[(size_t)c0];
        c.ranges++;
        c.sectors += high - low + 1;
        c.low = std::min(c.low, low);
        c.high = std::max(c.high, high);
        c.c1 = std::max(c.c1, c1);
    }

    // The columns' ranges in order of their first LBA, a column merged into
    // the mark before it when it starts no further than one column past that
    // mark's end: the same marks as sorting all ranges by their first LBA.
    std::vector<mark> marks() const
    {
        std::vector<mark> out;
        for (int col = 0; col < MAP_BAR_WIDTH; col++) {
            const cell &c = cells_[(size_t)col];
            if (c.ranges == 0)
                continue;
            if (!out.empty() && col <= out.back().c1 + 1) {
                mark &m = out.back();
                m.c1 = std::max(m.c1, c.c1);
                m.ranges += c.ranges;
                m.sectors += c.sectors;
                m.high = std::max(m.high, c.high);
            } else {
                out.push_back({col, c.c1, c.ranges, c.sectors, c.low, c.high});
            }
        }
        return out;
    }

private:
    struct cell {
        uint64_t ranges = 0, sectors = 0, low = UINT64_MAX, high = 0;
        int c1 = -1;
    };

    int column_of(uint64_t lba)
    {
        if (lba >= from_ && lba < to_)
            return column_;
        column_ = map_column(lba, scale_);
        from_ = column_first(column_, scale_);
        to_ = column_ + 1 < MAP_BAR_WIDTH ? column_first(column_ + 1, scale_) : UINT64_MAX;
        return column_;
    }

    uint64_t scale_;
    std::vector<cell> cells_;
    int column_ = 0;
    uint64_t from_ = 1, to_ = 0;  // the kept column's LBAs, from_ .. to_ - 1; none yet
};

std::vector<mark> merge_marks(const std::vector<lba_range> &ranges, uint64_t scale)
{
    column_marks marks(scale);
    for (const lba_range &r : ranges)
        marks.add(r.low, r.high);
    return marks.marks();
}

void draw_marks(svg_out &svg, const std::vector<mark> &marks, const char *colour,
                const char *what, int top, int height)
{
    for (const mark &m : marks) {
        const int width = std::max(m.c1 - m.c0 + 1, MAP_MIN_MARK);
        // A mark wider than its columns stays centred on them.
        const double x = MAP_BAR_X + m.c0 - (width - (m.c1 - m.c0 + 1)) / 2.0;
        svg.printf("<rect x=\"%.1f\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\">"
                   "<title>%s: %llu range%s, %llu sector%s, LBA %llu-%llu</title></rect>\n",
                   x, top, width, height, colour, what, (ull)m.ranges, m.ranges == 1 ? "" : "s",
                   (ull)m.sectors, m.sectors == 1 ? "" : "s", (ull)m.low, (ull)m.high);
    }
}

double pixels(uint64_t sectors, uint64_t scale)
{
    return (double)sectors * MAP_BAR_WIDTH / (double)scale;
}

constexpr int MARK_LABEL_CHAR_PIXELS = 5;  // of the 9-pixel label font

// The first LBA of each mark that stands alone, written beside it at the
// bar's foot where nothing else is within its label's length: on a printout
// the hover title with the LBA is lost. labelled_to holds the column where
// the last label of the bar ended, so that two layers never overwrite.
void label_isolated(svg_out &svg, const std::vector<mark> &marks, int bar_bottom, int *labelled_to)
{
    for (size_t i = 0; i < marks.size(); i++) {
        const mark &m = marks[i];
        if (m.ranges != 1)
            continue;  // several ranges in one mark: its title counts them
        const std::string label = format("LBA %llu", (ull)m.low);
        const int width = (int)label.size() * MARK_LABEL_CHAR_PIXELS + 4;
        const int from = m.c1 + MAP_MIN_MARK + 1;
        const bool room = from + width < MAP_BAR_WIDTH && from > *labelled_to &&
                          (i + 1 == marks.size() || marks[i + 1].c0 > from + width);
        if (!room)
            continue;
        svg.printf("<text x=\"%d\" y=\"%d\" class=\"lba\">%s</text>\n", MAP_BAR_X + from, bar_bottom - 3,
                   label.c_str());
        *labelled_to = from + width;
    }
}

std::string size_text(uint64_t sectors)
{
    const double bytes = (double)sectors * SECTOR_SIZE;
    if (bytes >= 1e12)
        return format("%.2f TB", bytes / 1e12);
    if (bytes >= 1e9)
        return format("%.2f GB", bytes / 1e9);
    return format("%.2f MB", bytes / 1e6);
}

// The sectors of a block past its drive's end (0: none). A table can hold an
// entry that runs past it: a copy cut short keeps its source's table.
uint64_t past_the_end(const block_record &b, uint64_t total)
{
    const uint64_t room = total > b.start ? total - b.start : 0;
    return b.length > room ? b.length - room : 0;
}

// Centre of a block of a side, in pixels, of the part drawn up to the
// drive's end; false when the side has no such block.
bool block_centre(const run_record &run, int side, int number, uint64_t scale, double *x)
{
    const uint64_t total = run.drives[side]->geometry.total_sectors;
    for (const block_record &b : run.blocks[side])
        if (b.number == number) {
            const uint64_t past = past_the_end(b, total);
            if (past == 0)
                *x = MAP_BAR_X + std::min(pixels(b.start, scale) + pixels(b.length, scale) / 2,
                                          (double)MAP_BAR_WIDTH);
            else
                *x = MAP_BAR_X + pixels(std::min(b.start, total), scale) + pixels(b.length - past, scale) / 2;
            return true;
        }
    return false;
}

bool any_block_past_the_end(const run_record &run)
{
    for (size_t side = 0; side < run.drives.size() && side < 2; side++)
        for (const block_record &b : run.blocks[side])
            if (past_the_end(b, run.drives[side]->geometry.total_sectors) != 0)
                return true;
    return false;
}

// The sectors of a drive that no compare or scan got to, as ranges: for a
// run that stopped early, what it left undone (and what it never meant to do).
std::vector<lba_range> not_examined(const run_record &run, int side)
{
    std::vector<lba_range> done;
    for (const compare_record &c : run.compares) {
        const uint64_t first = side == REPORT_SOURCE ? c.src_first : c.dst_first;
        if (compared_sectors(c) != 0)
            done.push_back({first, first + compared_sectors(c) - 1});
    }
    if (side == REPORT_DESTINATION)
        for (const scan_record &s : run.scans)
            if (scanned_end(s) > s.first)
                done.push_back({s.first, scanned_end(s) - 1});
    std::sort(done.begin(), done.end(),
              [](const lba_range &a, const lba_range &b) { return a.low < b.low; });
    std::vector<lba_range> rest;
    const uint64_t total = run.drives[side]->geometry.total_sectors;
    uint64_t next = 0;  // the first sector not yet known to be examined
    for (const lba_range &r : done) {
        if (r.low > next && next < total)
            rest.push_back({next, std::min(r.low, total) - 1});
        next = std::max(next, r.high + 1);
    }
    if (next < total)
        rest.push_back({next, total - 1});
    return rest;
}

// The byte size of a tick: 1, 2 or 5 times a power of ten, for at most
// AXIS_TICKS ticks over the scale.
uint64_t axis_step(uint64_t scale)
{
    const unsigned __int128 bytes = (unsigned __int128)scale * SECTOR_SIZE;
    for (uint64_t power = 1000; power <= UINT64_MAX / 10; power *= 10)
        for (uint64_t m : {1, 2, 5})
            if (bytes / (unsigned __int128)(m * power) <= AXIS_TICKS)
                return m * power;
    return UINT64_MAX;
}

std::string bytes_text(uint64_t bytes)
{
    const char *const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    uint64_t whole = bytes;
    while (u < 6 && whole >= 1000 && whole % 1000 == 0) {
        whole /= 1000;
        u++;
    }
    return format("%llu %s", (ull)whole, units[u]);
}

// An axis under a drive's bar at y, to the drive's end: ticks at round byte
// values, each labelled with its size and its LBA, for a picture that has
// lost its hover titles (a printout, a PNG).
void draw_axis(svg_out &svg, uint64_t sectors, uint64_t scale, int y)
{
    const uint64_t step = axis_step(scale);
    for (uint64_t bytes = 0; bytes / SECTOR_SIZE <= sectors; bytes += step) {
        const uint64_t lba = bytes / SECTOR_SIZE;
        const double x = MAP_BAR_X + pixels(lba, scale);
        svg.printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#555555\"/>\n", x, y,
                   x, y + 4);
        svg.printf("<text x=\"%.1f\" y=\"%d\" class=\"axis\"%s>%s, LBA %llu</text>\n", x, y + 13,
                   bytes == 0 ? "" : " text-anchor=\"middle\"", bytes_text(bytes).c_str(), (ull)lba);
        if (bytes > UINT64_MAX - step)
            break;
    }
}

void draw_drive(svg_out &svg, const run_record &run, int side, uint64_t scale)
{
    const disk_control_block *d = run.drives[side];
    const int top = map_bar_top(side);
    const double length = std::max(pixels(d->geometry.total_sectors, scale), 1.0);
    const int caption_y = side == REPORT_SOURCE ? top - CAPTION_GAP
                                                : top + MAP_BAR_HEIGHT + SPAN_GAP + AXIS_HEIGHT + 20;
    draw_axis(svg, d->geometry.total_sectors, scale, top + MAP_BAR_HEIGHT + SPAN_GAP + 2);
    svg.printf("<text x=\"%d\" y=\"%d\" class=\"caption\">%s %s: %llu sectors (%s)</text>\n",
               MAP_BAR_X, caption_y, escaped(run.labels[side]).c_str(),
               escaped(d->identity.device_path, SHOWN_CHARACTERS).c_str(), (ull)d->geometry.total_sectors,
               size_text(d->geometry.total_sectors).c_str());
    svg.printf("<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"#f6f6f6\" "
               "stroke=\"#555555\"><title>%s: LBA 0-%llu</title></rect>\n",
               MAP_BAR_X, top, length, MAP_BAR_HEIGHT, escaped(d->identity.device_path).c_str(),
               (ull)(d->geometry.total_sectors ? d->geometry.total_sectors - 1 : 0));

    // Partitions or regions, each drawn up to the drive's end at most.
    const uint64_t total = d->geometry.total_sectors;
    const char *block_kind = run.blocks_are_partitions ? "partition" : "region";
    std::string cut_title;
    const block_record *last_cut = nullptr;
    int cut = 0;
    double last_cut_x = 0;
    int shade = 0;
    for (const block_record &b : run.blocks[side]) {
        const uint64_t past = past_the_end(b, total);
        const std::string label = format("%d %c %llu", b.number, b.region_class, (ull)b.start);
        if (past == 0) {
            const double x = MAP_BAR_X + std::min(pixels(b.start, scale), (double)MAP_BAR_WIDTH);
            const double w = std::max(std::min(pixels(b.length, scale),
                                               MAP_BAR_X + MAP_BAR_WIDTH - x), 1.0);
            svg.printf("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" "
                       "stroke=\"#8a94a6\"><title>%s %d, class %c: start %llu, length %llu"
                       "</title></rect>\n",
                       x, top, w, MAP_BAR_HEIGHT, BLOCK_COLOURS[shade++ % 2], block_kind, b.number,
                       b.region_class, (ull)b.start, (ull)b.length);
            if (w >= (double)(label.size() * LABEL_CHAR_PIXELS + 4))
                svg.printf("<text x=\"%.1f\" y=\"%d\" class=\"block\">%s</text>\n", x + 2, top + 11,
                           label.c_str());
            continue;
        }
        const std::string why = format("%s %d runs %llu sector%s past the drive's end", block_kind, b.number,
                                       (ull)past, past == 1 ? "" : "s");
        cut_title += (cut++ ? "; " : "") + why;
        last_cut = &b;
        last_cut_x = MAP_BAR_X + pixels(std::min(b.start, total), scale);
        if (past == b.length)
            continue;  // wholly past it: the cut mark alone stands for it
        const double w = std::max(pixels(b.length - past, scale), 1.0);
        svg.printf("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" "
                   "stroke=\"#8a94a6\"><title>%s %d, class %c: start %llu, length %llu; cut at the "
                   "drive's end (LBA %llu): %llu sector%s past it not drawn</title></rect>\n",
                   last_cut_x, top, w, MAP_BAR_HEIGHT, BLOCK_COLOURS[shade++ % 2], block_kind, b.number,
                   b.region_class, (ull)b.start, (ull)b.length, (ull)total, (ull)past, past == 1 ? "" : "s");
        if (w >= (double)(label.size() * LABEL_CHAR_PIXELS + 4))
            svg.printf("<text x=\"%.1f\" y=\"%d\" class=\"block\">%s</text>\n", last_cut_x + 2, top + 11,
                       label.c_str());
    }
    // A whole-drive compare's source beyond the copy's end: no sector of the
    // copy stands for it. Hatched, so that it reads on a printout as well.
    uint64_t tail_first = 0, tail_sectors = 0;
    if (side == REPORT_SOURCE && map_source_tail(run, &tail_first, &tail_sectors)) {
        const double x = MAP_BAR_X + pixels(tail_first, scale);
        const double w = std::max(pixels(tail_sectors, scale), (double)MAP_MIN_MARK);
        svg.printf("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"url(#tail)\" "
                   "stroke=\"%s\"><title>not in the copy: LBA %llu-%llu, %llu sectors</title></rect>\n",
                   x, top, w, MAP_BAR_HEIGHT, TAIL_COLOUR, (ull)tail_first,
                   (ull)(tail_first + tail_sectors - 1), (ull)tail_sectors);
        const std::string label = format("not in the copy: %llu sectors (%s)", (ull)tail_sectors,
                                         size_text(tail_sectors).c_str());
        // Inside the tail where it fits, else ending at the bar's end above it.
        const double lx = w >= (double)(label.size() * LABEL_CHAR_PIXELS + 4)
                              ? x + 2
                              : std::max((double)MAP_BAR_X, MAP_BAR_X + length - (double)(label.size() * LABEL_CHAR_PIXELS));
        const int ly = w >= (double)(label.size() * LABEL_CHAR_PIXELS + 4) ? top + 11 : top - 2;
        // On a ground of its own: the stripes would cross the letters.
        svg.printf("<rect x=\"%.1f\" y=\"%d\" width=\"%d\" height=\"12\" fill=\"#ffffff\"/>\n",
                   lx - 1, ly - 9, (int)(label.size() * LABEL_CHAR_PIXELS) + 4);
        svg.printf("<text x=\"%.1f\" y=\"%d\" class=\"tail\">%s</text>\n", lx + 1, ly, label.c_str());
    }

    // Marks: what a run that stopped early never reached, the excess fills,
    // the differences, then the read errors on top.
    const int mark_top = top + MAP_MARK_TOP, mark_height = MAP_BAR_HEIGHT - MAP_MARK_TOP;
    if (!run_complete(run))
        draw_marks(svg, merge_marks(not_examined(run, side), scale), UNCOMPARED_COLOUR,
                   "not compared", mark_top, mark_height);
    if (side == REPORT_DESTINATION)
        for (int c = 0; c < FILL_CLASS_COUNT; c++) {
            column_marks fills(scale);
            for (const scan_record &s : run.scans)
                for (const lba_range &r : s.classes[c].ranges)
                    fills.add(s.base + r.low, s.base + r.high);
            draw_marks(svg, fills.marks(), FILL_COLOURS[c], FILL_NAMES[c], mark_top, mark_height);
        }
    column_marks diffs(scale), errors(scale), spans(scale);
    for (const compare_record &c : run.compares) {
        const uint64_t first = side == REPORT_SOURCE ? c.src_first : c.dst_first;
        for (const lba_range &r : c.diffs.ranges)
            diffs.add(first + r.low, first + r.high);
        if (compared_sectors(c) != 0)
            spans.add(first, first + compared_sectors(c) - 1);
    }
    for (const read_error_record &e : run.errors)
        if (e.side == side)
            errors.add(e.lba, e.lba);
    const std::vector<mark> diff_marks = diffs.marks(), error_marks = errors.marks();
    draw_marks(svg, diff_marks, DIFF_COLOUR, "differing", mark_top, mark_height);
    draw_marks(svg, error_marks, ERROR_COLOUR, "read errors", mark_top, mark_height);
    // Beside the differences and read errors that stand alone, their LBA,
    // where no other mark is in the way.
    std::vector<mark> both = diff_marks;
    both.insert(both.end(), error_marks.begin(), error_marks.end());
    std::sort(both.begin(), both.end(), [](const mark &a, const mark &b) { return a.c0 < b.c0; });
    std::vector<mark> alone;
    for (size_t i = 0; i < both.size(); i++) {
        const bool touches_before = i > 0 && both[i - 1].c1 + MAP_MIN_MARK >= both[i].c0;
        const bool touches_after = i + 1 < both.size() && both[i].c1 + MAP_MIN_MARK >= both[i + 1].c0;
        if (!touches_before && !touches_after)
            alone.push_back(both[i]);
        else
            alone.push_back({both[i].c0, both[i].c1, 2, 0, 0, 0});  // in the way, never labelled
    }
    int labelled_to = -1;
    label_isolated(svg, alone, top + MAP_BAR_HEIGHT, &labelled_to);
    draw_marks(svg, spans.marks(), SPAN_COLOUR, "compared", top + MAP_BAR_HEIGHT + 3,
               SPAN_GAP - 2);

    // What the drive hides, past its visible end: never read, never compared.
    for (const hidden_span &s : hidden_spans(d)) {
        const double x = MAP_BAR_X + std::min(pixels(s.first, scale), (double)MAP_BAR_WIDTH);
        const double w = std::max(std::min(pixels(s.piece->sectors, scale), MAP_BAR_X + MAP_BAR_WIDTH - x), 1.0);
        const std::string label = format("%s %llu", s.piece->kind.c_str(), (ull)s.piece->sectors);
        svg.printf("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" "
                   "stroke=\"#555555\" stroke-dasharray=\"3 2\"><title>hidden area, %s: %llu sectors "
                   "(%s) past the visible end, not compared</title></rect>\n",
                   x, top, w, MAP_BAR_HEIGHT, HIDDEN_COLOUR, escaped(s.piece->kind).c_str(),
                   (ull)s.piece->sectors, size_text(s.piece->sectors).c_str());
        if (w >= (double)(label.size() * LABEL_CHAR_PIXELS + 4))
            svg.printf("<text x=\"%.1f\" y=\"%d\" class=\"block\">%s</text>\n", x + 2, top + 11,
                       escaped(label).c_str());
    }

    // Where a block was cut: a bar across the drive's end and an arrow out of
    // it, over any mark there, then what was cut in words, for a printout
    // without the hover title.
    if (cut != 0) {
        const double end_x = MAP_BAR_X + length;
        svg.printf("<g fill=\"%s\"><title>cut at the drive's end (LBA %llu): %s</title>"
                   "<rect x=\"%.1f\" y=\"%d\" width=\"4\" height=\"%d\"/>"
                   "<path d=\"M%.1f %d l8 7 l-8 7 z\"/></g>\n",
                   CUT_COLOUR, (ull)total, escaped(cut_title).c_str(), end_x - 2, top - 3, MAP_BAR_HEIGHT + 6,
                   end_x + 3, top + MAP_BAR_HEIGHT / 2 - 7);
        const std::string label =
            cut == 1 ? format("%s %d: %llu past the end", block_kind, last_cut->number,
                              (ull)past_the_end(*last_cut, total))
                     : format("%d %ss past the end", cut, block_kind);
        const int width = (int)label.size() * LABEL_CHAR_PIXELS;
        // Right of the arrow, clear of a hidden area drawn there; else inside
        // the bar at its end, where the last cut block leaves room beside its own label.
        double right = end_x + 14;
        for (const hidden_span &h : hidden_spans(d))
            right = std::max(right, MAP_BAR_X + pixels(h.first, scale) + pixels(h.piece->sectors, scale) + 4);
        const double own = (double)(format("%d %c %llu", last_cut->number, last_cut->region_class,
                                           (ull)last_cut->start).size() * LABEL_CHAR_PIXELS + 4);
        if (right + width <= MAP_WIDTH - 4)
            svg.printf("<text x=\"%.1f\" y=\"%d\" class=\"block\" style=\"fill:%s\">%s</text>\n", right,
                       top + MAP_BAR_HEIGHT / 2 + 4, CUT_COLOUR, label.c_str());
        else if (end_x - 4 - width >= last_cut_x + own + 4)
            svg.printf("<text x=\"%.1f\" y=\"%d\" class=\"block\" style=\"fill:%s\" "
                       "text-anchor=\"end\">%s</text>\n",
                       end_x - 4, top + 11, CUT_COLOUR, label.c_str());
    }
}

void draw_pair_lines(svg_out &svg, const run_record &run, uint64_t scale)
{
    const int y0 = map_bar_top(REPORT_SOURCE) + MAP_BAR_HEIGHT + SPAN_GAP + AXIS_HEIGHT + 2;
    const int y1 = map_bar_top(REPORT_DESTINATION) - 2;
    const char *what = run.blocks_are_partitions ? "partition" : "region";
    for (const compare_record &c : run.compares) {
        double x0, x1;
        // A region pair, or the two partitions compared.
        const int src_block = run.blocks_are_partitions && !run.blocks[0].empty()
                                  ? run.blocks[0][0].number : c.src_region;
        const int dst_block = run.blocks_are_partitions && !run.blocks[1].empty()
                                  ? run.blocks[1][0].number : c.dst_region;
        if (src_block < 0 || dst_block < 0 ||
            !block_centre(run, REPORT_SOURCE, src_block, scale, &x0) ||
            !block_centre(run, REPORT_DESTINATION, dst_block, scale, &x1))
            continue;
        const char *colour = !c.finished ? ERROR_COLOUR : c.tally.differ ? DIFF_COLOUR : PAIR_COLOUR;
        svg.printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" "
                   "stroke-width=\"1.5\"%s><title>source %s %d to destination %s %d: "
                   "%llu sectors compared, %llu differ%s</title></line>\n",
                   x0, y0, x1, y1, colour, c.finished ? "" : " stroke-dasharray=\"4 3\"",
                   what, src_block, what, dst_block, (ull)compared_sectors(c),
                   (ull)c.tally.differ, c.finished ? "" : ", stopped before its end");
    }
}

int draw_legend(svg_out &svg, const run_record &run, int y)
{
    struct entry {
        const char *colour;
        std::string text;
    };
    // Only what the picture shows: a legend of absent classes would read as
    // a finding on a printout.
    bool diffs = false, spans = false, fills[FILL_CLASS_COUNT] = {};
    for (const compare_record &c : run.compares) {
        diffs = diffs || !c.diffs.ranges.empty();
        spans = spans || compared_sectors(c) != 0;
    }
    for (const scan_record &sc : run.scans)
        for (int c = 0; c < FILL_CLASS_COUNT; c++)
            fills[c] = fills[c] || !sc.classes[c].ranges.empty();
    std::vector<entry> entries;
    if (diffs)
        entries.push_back({DIFF_COLOUR, "differing sectors"});
    if (!run.errors.empty())
        entries.push_back({ERROR_COLOUR, "read error"});
    if (spans)
        entries.push_back({SPAN_COLOUR, "compared span"});
    if (!run.blocks[0].empty() || !run.blocks[1].empty())
        entries.push_back({BLOCK_COLOURS[0], run.blocks_are_partitions ? "partition" : "region"});
    if (any_block_past_the_end(run))
        entries.push_back({CUT_COLOUR, std::string(run.blocks_are_partitions ? "partition" : "region") +
                                           " cut at the drive's end"});
    if (!run_complete(run) && !run.drives.empty())
        entries.push_back({UNCOMPARED_COLOUR, "not compared (the run stopped)"});
    for (const disk_control_block *d : run.drives)
        if (!hidden_spans(d).empty()) {
            entries.push_back({HIDDEN_COLOUR, "hidden area (not compared)"});
            break;
        }
    uint64_t tail_first, tail_sectors;
    if (map_source_tail(run, &tail_first, &tail_sectors))
        entries.push_back({"url(#tail)", "not in the copy"});
    for (int c = 0; c < FILL_CLASS_COUNT; c++) {
        if (!fills[c])
            continue;
        std::string text = std::string("excess: ") + FILL_NAMES[c];
        if (run.have_fills && c == FILL_SRC)
            text += format(" (%02X)", run.src_fill);
        if (run.have_fills && c == FILL_DST)
            text += format(" (%02X)", run.dst_fill);
        entries.push_back({FILL_COLOURS[c], text});
    }
    int x = MAP_BAR_X;
    for (const entry &e : entries) {
        const int width = 34 + (int)e.text.size() * 7;
        if (x + width > MAP_WIDTH - 20) {
            x = MAP_BAR_X;
            y += 20;
        }
        svg.printf("<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\" "
                   "stroke=\"#555555\"/><text x=\"%d\" y=\"%d\" class=\"legend\">%s</text>\n",
                   x, y - 10, e.colour, x + 16, y, escaped(e.text).c_str());
        x += width;
    }
    return y;
}

}  // namespace

bool map_source_tail(const run_record &run, uint64_t *first, uint64_t *sectors)
{
    // A compare of whole drives only: partitions and regions show their own.
    if (run.drives.size() < 2 || !run.blocks[0].empty() || !run.blocks[1].empty() ||
        run.compares.size() != 1 || run.source_excess == 0)
        return false;
    const uint64_t s = run.drives[0]->geometry.total_sectors, d = run.drives[1]->geometry.total_sectors;
    if (s <= d)
        return false;
    *first = d;
    *sectors = s - d;
    return true;
}

int map_bar_top(int side)
{
    return side == REPORT_SOURCE ? 80 : 200;
}

int map_column(uint64_t lba, uint64_t scale_sectors)
{
    if (scale_sectors == 0)
        return 0;
    // In 64 bits where the product fits (any drive below 16 EB): the
    // 128-bit division is a library call, met twice per range.
    const unsigned __int128 column = lba <= UINT64_MAX / MAP_BAR_WIDTH
                                         ? lba * MAP_BAR_WIDTH / scale_sectors
                                         : (unsigned __int128)lba * MAP_BAR_WIDTH / scale_sectors;
    return column >= MAP_BAR_WIDTH ? MAP_BAR_WIDTH - 1 : (int)column;
}

namespace {

// The whole picture, to out as it is drawn.
void draw_map(svg_out &svg)
{
    const run_record &run = the_run();
    const uint64_t scale = run_scale_sectors(run);
    std::string reason;
    const char *verdict = run_verdict(run, &reason);
    const std::string test_case = run.argv.size() > 1 ? run.argv[1] : "";
    const std::string date = iso_time(run.closed ? run.start : run.opened);
    const int legend_y = map_bar_top(REPORT_DESTINATION) + MAP_BAR_HEIGHT + AXIS_HEIGHT + 56;
    svg_out nowhere;
    const int height = draw_legend(nowhere, run, legend_y) + 16;

    svg.printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\">\n",
               MAP_WIDTH, height, MAP_WIDTH, height);
    svg.put("<style>text{font-family:sans-serif;fill:#222222}.title{font-size:15px;"
            "font-weight:bold}.subtitle,.caption,.legend{font-size:12px}.block,.tail{font-size:10px}.axis,.lba{font-size:9px;fill:#444444}"
            "</style>\n");
    uint64_t tail_first, tail_sectors;
    if (map_source_tail(run, &tail_first, &tail_sectors))
        svg.put(TAIL_PATTERN);
    svg.printf("<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", MAP_WIDTH, height);

    svg.printf("<text x=\"%d\" y=\"26\" class=\"title\">%s, test case %s: %s</text>\n",
               MAP_BAR_X, escaped(run.program).c_str(),
               escaped(test_case, SHOWN_CHARACTERS).c_str(), escaped(date).c_str());
    std::string drives;
    for (size_t i = 0; i < run.drives.size() && i < 2; i++)
        drives += std::string(i ? " against " : "") +
                  escaped(run.drives[i]->identity.device_path, SHOWN_CHARACTERS / 2);
    svg.printf("<text x=\"%d\" y=\"46\" class=\"subtitle\">%s. Verdict: %s (%s)</text>\n",
               MAP_BAR_X, drives.c_str(), verdict, escaped(reason).c_str());
    for (size_t side = 0; side < run.drives.size() && side < 2; side++)
        draw_drive(svg, run, (int)side, scale);
    if (run.drives.size() >= 2)
        draw_pair_lines(svg, run, scale);
    draw_legend(svg, run, legend_y);
    svg.put("</svg>\n");
}

}  // namespace

std::string map_svg_text()
{
    std::string text;
    svg_out svg(&text);
    draw_map(svg);
    return text;
}

namespace {

void write_map_through(FILE *out, const void *)
{
    svg_out svg(out);
    draw_map(svg);
}

int write_map_file(const char *path, bool *open_failed)
{
    return replace_file_by(path, write_map_through, nullptr, open_failed);
}

}  // namespace

extern const run_output map_output = {
    .what = "Map",
    .path = &run_record::map_path,
    .write = write_map_file,
};
