// drivediff end to end: how many transfers a whole-drive compare makes through
// the simulated drive, and that a failing track is still reported for every
// sector it holds while the tracks around it compare as usual.
#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";
const char *const LOG = "cmplog.txt";
const char *const MODEL = "SIMULATED DRIVE1";  // 16 characters: the whole SCSI product field
const char *const SERIAL = "SIM0001";
const uint64_t T = 200;                        // whole tracks of the test drives
const uint64_t TRACK_BYTES = TRACK_SECTORS * SECTOR_SIZE;

// One changed sector: count bytes from offset 100 flipped.
struct change {
    uint64_t lba;
    unsigned bytes;
};

// A compare run. Sizes are multiples of 20, so that every progress line
// falls on a whole percentage.
struct run_case {
    const char *name;
    uint64_t src_sectors;
    uint64_t dst_sectors;
    std::vector<change> changes;  // on the destination, ascending, few (one log line)
    const char *error_drive;      // SRC, DST or null: the drive whose read fails
    uint64_t error_sector;        // a read touching it fails with EIO
};

void append(lines_t &to, const lines_t &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

std::string counted(const char *label, uint64_t n)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%s%8llu", label, (unsigned long long)n);
    return buf;
}

std::vector<std::string> args_of()
{
    return {"case-7", "host-7", "op", SRC, "00", DST, "00", "-comment", "transfers"};
}

// The drives are configured as one cylinder of 16 heads, whatever their size.
lines_t drive_block(const std::string &label, const char *path, uint64_t sectors)
{
    return e2e::scsi_drive_block(label, path, 1, sectors, MODEL, SERIAL);
}

std::string eio(const char *path)
{
    return std::string("Error: 5 (Input/output error) has occurred attempting to read from ") +
           path;
}

bool is_failing_sector(const run_case &c, const char *drive, uint64_t lba)
{
    return c.error_drive == drive && lba == c.error_sector;
}

// Standard output and run log of a run, masked, line by line.
struct expected {
    lines_t out, log;
};

expected expect_of(const run_case &c)
{
    const uint64_t n = std::min(c.src_sectors, c.dst_sectors);
    const uint64_t total = c.dst_sectors > c.src_sectors ? c.dst_sectors : n;
    const uint64_t interval = total / 20;
    const std::string tag = c.error_drive == SRC ? "src" : "dst";

    expected e;
    e.out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0x00 dst fill 0x00"};
    for (auto [label, path, sectors] : {std::tuple{"Source", SRC, c.src_sectors},
                                        std::tuple{"Destination", DST, c.dst_sectors}}) {
        append(e.out, {std::string("Open ") + MODEL + " " + SERIAL + " " +
                           std::to_string(sectors) + " on drive " + path,
                       std::string(label) + " Drive " + path + " "});
    }
    e.out.push_back("Feedback every " + std::to_string(interval) + " sectors (5%) of " +
                    std::to_string(total));
    e.log = e2e::log_header("drivediff", args_of(), "transfers");
    append(e.log, drive_block("Source", SRC, c.src_sectors));
    append(e.log, drive_block("Destination", DST, c.dst_sectors));

    uint64_t errors = 0;
    auto visit = [&](uint64_t lba) {
        uint64_t at = lba + 1;
        if (at % interval == 0 || at == total) {
            char pct[16];
            snprintf(pct, sizeof pct, "%5.1f", (double)at * 100 / (double)total);
            e.out.push_back("at " + std::to_string(at) + " of " + std::to_string(total) + " " +
                            pct + "%    <REMAINS> remains on <CLOCK>");
        }
        // Both drives are read before either status is looked at.
        for (const char *drive : {SRC, DST})
            if (is_failing_sector(c, drive, lba))
                e.out.push_back(eio(drive));
        if (c.error_drive != nullptr && is_failing_sector(c, c.error_drive, lba)) {
            errors++;
            if (errors <= 10) {
                e.out.push_back(tag + " read error 0xFFFFFFFF at lba " + std::to_string(lba));
                e.log.push_back(tag + " read error 0xFFFFFFFF on track starting at lba " +
                                std::to_string(lba));
            } else if (errors == 11) {
                e.out.push_back("... more " + tag + " read errors");
                e.log.push_back("... more " + tag + " read errors");
            }
        }
    };
    for (uint64_t lba = 0; lba < n; lba++)
        visit(lba);

    // Adjacent changed sectors make one range; the cases keep the list on one line.
    uint64_t bytes = 0, ranges = 0;
    std::string diffs = "Diffs range ";
    for (size_t i = 0; i < c.changes.size(); i++) {
        bytes += c.changes[i].bytes;
        size_t last = i;
        while (last + 1 < c.changes.size() && c.changes[last + 1].lba == c.changes[last].lba + 1)
            bytes += c.changes[++last].bytes;
        diffs += (i ? ", " : "") + std::to_string(c.changes[i].lba);
        ranges++;
        if (last != i) {
            // Appended piece by piece: gcc 12 warns (-Wrestrict) wrongly on "-" + string.
            diffs += '-';
            diffs += std::to_string(c.changes[last].lba);
        }
        i = last;
    }
    append(e.log, {counted("Sectors compared: ", n),
                   counted("Sectors match:    ", n - c.changes.size() - errors),
                   counted("Sectors differ:   ", c.changes.size())});
    if (errors != 0) {
        char skipped[128];
        snprintf(skipped, sizeof skipped,
                 "Sectors skipped:  %8llu (due to %llu src & %llu dst I/O errors)",
                 (unsigned long long)errors,
                 (unsigned long long)(c.error_drive == SRC ? errors : 0),
                 (unsigned long long)(c.error_drive == DST ? errors : 0));
        e.log.push_back(skipped);
    }
    append(e.log, {counted("Bytes differ:     ", bytes), diffs});

    if (c.dst_sectors > c.src_sectors) {
        // The excess of these drives is all zero.
        uint64_t excess = c.dst_sectors - c.src_sectors;
        e.out.push_back("Destination larger than source; scanning " + std::to_string(excess) +
                        " sectors");
        for (uint64_t lba = n; lba < c.dst_sectors; lba++)
            visit(lba);
        append(e.log, {"Source (" + std::to_string(c.src_sectors) + ") has " +
                           std::to_string(excess) + " fewer sectors than destination (" +
                           std::to_string(c.dst_sectors) + ")",
                       "Zero fill:          " + counted("", excess),
                       "Src Byte fill (00):        0", "Dst Fill Byte same as Src Fill Byte",
                       "Other fill:                0", "Other no fill:             0",
                       "Zero fill range:  " + std::to_string(n) + "-" +
                           std::to_string(c.dst_sectors - 1),
                       "Src fill range:  ", "Dst fill range:  ", "Other fill range:  ",
                       "Other not filled range:  "});
    }
    uint64_t src_errors = c.error_drive == SRC ? errors : 0;
    e.log.push_back(std::to_string(src_errors) + " source read errors, " +
                    std::to_string(errors - src_errors) + " destination read errors");
    // Numbered sectors are other content, the excess is zeros.
    const uint64_t excess = c.dst_sectors > n ? c.dst_sectors - n : 0;
    e.log.push_back(e2e::census_line("Source content", {.sectors = n, .unreadable = src_errors}));
    e.log.push_back(e2e::census_line("Destination content",
                                     {.sectors = c.dst_sectors, .zero = excess,
                                      .unreadable = errors - src_errors, .zero_first = n,
                                      .zero_count = excess}));
    // The verdict follows the counts: differences first, then the read errors.
    std::string verdict;
    auto part = [&](const std::string &p) { verdict += (verdict.empty() ? "" : "; ") + p; };
    if (!c.changes.empty())
        part(std::to_string(c.changes.size()) + (c.changes.size() == 1 ? " sector in " : " sectors in ") +
             std::to_string(ranges) + (ranges == 1 ? " range" : " ranges"));
    if (c.src_sectors > c.dst_sectors)
        part("the source has " + std::to_string(c.src_sectors - c.dst_sectors) + " sectors more");
    if (errors != 0)
        part(std::to_string(errors) + " " + (c.error_drive == SRC ? "source" : "destination") +
             (errors == 1 ? " read error" : " read errors"));
    const bool differs = !c.changes.empty() || c.src_sectors > c.dst_sectors;
    const std::string line = std::string("Verdict: ") +
                             (differs ? "differs (" + verdict + ")"
                              : errors != 0 ? "incomplete (" + verdict + ")"
                                            : "identical");
    e.log.push_back(line);
    e.out.push_back(line);
    append(e.log, e2e::log_trailer());
    append(e.out, {"elapsed time <ELAPSED>", "Normal exit"});
    return e;
}

class DrivediffTransfers : public testing::Test {
protected:
    e2e::workdir dir;

    // Distinct sector contents on both drives (a sector read from the wrong
    // place would not match), the changes on the destination.
    e2e::result run(const run_case &c)
    {
        uint64_t common = std::min(c.src_sectors, c.dst_sectors);
        fixture::image src(c.src_sectors);
        src.number_sectors(0, c.src_sectors);
        fixture::image dst(c.dst_sectors);
        dst.copy_from(src, 0, 0, common);
        for (const change &ch : c.changes)
            for (unsigned i = 0; i < ch.bytes; i++)
                dst.set_byte(ch.lba, 100 + i, (uint8_t)~dst.sector(ch.lba)[100 + i]);
        for (auto [path, img] : {std::pair{SRC, &src}, std::pair{DST, &dst}}) {
            e2e::drive d;
            d.path = path;
            d.cylinders = 1;
            d.model = MODEL;
            d.serial = SERIAL;
            if (c.error_drive == path)
                d.read_errors = {c.error_sector};
            dir.add_drive(d, *img);
        }
        dir.write(LOG, "");
        return dir.run("drivediff", args_of());
    }

    void expect_output(const run_case &c, const e2e::result &r)
    {
        expected e = expect_of(c);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::mask(r.out), e2e::text_of(e.out));
        EXPECT_EQ(e2e::mask(dir.read(LOG)), e2e::text_of(e.log));
    }
};

TEST_F(DrivediffTransfers, EachTrackIsReadAboutOnce)
{
    // Changes on both sides of a track boundary, of the end of a read-ahead
    // window of AHEAD_TRACKS tracks (whether it starts at track 0 or at
    // track 1), and in the last sector.
    const uint64_t window_end = (uint64_t)(AHEAD_TRACKS + 1) * TRACK_SECTORS;
    const run_case cases[] = {
        {"equal drives of whole tracks", T * 63, T * 63,
         {{62, 1}, {63, 3}, {window_end - 64, 2}, {window_end - 63, 6}, {window_end - 1, 1},
          {window_end, 5}, {T * 63 - 1, 512 - 100}},
         nullptr, 0},
        {"a last track of 20 sectors", T * 63 + 20, T * 63 + 20,
         {{T * 63 - 1, 1}, {T * 63, 2}, {T * 63 + 19, 3}}, nullptr, 0},
        {"a destination 20 tracks larger", T * 63, T * 63 + 1260, {{4000, 7}}, nullptr, 0},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::result r = run(c);
        expect_output(c, r);

        for (auto [path, sectors] :
             {std::pair{SRC, c.src_sectors}, std::pair{DST, c.dst_sectors}}) {
            SCOPED_TRACE(path);
            uint64_t tracks = sectors / TRACK_SECTORS;
            // A short transfer is never reused: the partial last track is read
            // again for each of its sectors.
            uint64_t partial = sectors % TRACK_SECTORS;
            e2e::transfer_counts t = dir.transfers(path);
            EXPECT_LE(t.reads, tracks + 2 + partial);  // not one read per sector
            EXPECT_GE(t.bytes_read, sectors * SECTOR_SIZE);
            EXPECT_LE(t.bytes_read, (tracks + 2) * TRACK_BYTES + partial * partial * SECTOR_SIZE);
            EXPECT_EQ(t.writes, 0u);
        }
    }
}

TEST_F(DrivediffTransfers, FailingSectorIsTheOnlyReadErrorOfItsTrack)
{
    // The changes sit right before and after the track of the failing
    // sector and inside it: they are compared from good reads, the sectors
    // around the failing one from reads of one sector. Track AHEAD_TRACKS
    // ends the first read-ahead window when track 0 is read on its own, and
    // track AHEAD_TRACKS + 1 when the window starts at track 0.
    auto around = [](uint64_t track, uint64_t failing) {
        uint64_t inside = failing == track * 63 ? track * 63 + 62 : track * 63;
        return std::vector<change>{{track * 63 - 1, 2}, {inside, 3}, {track * 63 + 63, 4}};
    };
    const uint64_t w = AHEAD_TRACKS;
    const run_case cases[] = {
        {"source, inside a track", T * 63, T * 63, around(50, 50 * 63 + 17), SRC, 50 * 63 + 17},
        {"source, last sector of track AHEAD_TRACKS", T * 63, T * 63, around(w, w * 63 + 62), SRC,
         w * 63 + 62},
        {"source, first sector of track AHEAD_TRACKS + 1", T * 63, T * 63,
         around(w + 1, (w + 1) * 63), SRC, (w + 1) * 63},
        {"destination, inside a track", T * 63, T * 63, around(100, 100 * 63 + 30), DST,
         100 * 63 + 30},
        {"a last track of 20 sectors, compared after the error", T * 63 + 20, T * 63 + 20,
         {{150 * 63 - 1, 1}, {150 * 63 + 41, 1}, {151 * 63, 1}, {T * 63, 2}, {T * 63 + 19, 3}},
         SRC, 150 * 63 + 40},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::result r = run(c);
        expect_output(c, r);

        size_t eio_lines = 0;
        for (const std::string &line : e2e::lines(r.out))
            eio_lines += line == eio(c.error_drive);
        EXPECT_EQ(eio_lines, 1u);  // the failing sector alone

        // The failing track costs one read per sector; the rest is still
        // read about a track at a time.
        uint64_t sectors = c.error_drive == SRC ? c.src_sectors : c.dst_sectors;
        uint64_t partial = sectors % TRACK_SECTORS;
        EXPECT_LE(dir.transfers(c.error_drive).reads,
                  sectors / TRACK_SECTORS + TRACK_SECTORS + 2 + partial);
    }
}

}  // namespace
