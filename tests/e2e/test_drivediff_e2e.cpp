// drivediff end to end on simulated drives: standard output and the run log,
// masked, against the exact lines expected.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";
const char *const LOG = "cmplog.txt";
// The simulated drives answer a 16-character SCSI product name and this serial.
const char *const MODEL = "SIMULATED DRIVE1";
const char *const SERIAL = "SIM0001";

lines_t &operator+=(lines_t &to, const lines_t &more)
{
    to.insert(to.end(), more.begin(), more.end());
    return to;
}

// A drive of one cylinder of 16 heads, whatever its size.
lines_t drive_block(const std::string &label, const std::string &path, uint64_t sectors)
{
    return e2e::scsi_drive_block(label, path, 1, sectors, MODEL, SERIAL);
}

lines_t opened(const std::string &label, const std::string &path, uint64_t sectors)
{
    return {std::string("Open ") + MODEL + " " + SERIAL + " " + std::to_string(sectors) +
                " on drive " + path,
            label + " Drive " + path + " "};
}

// Progress lines for n = first, first + step, ... up to last, out of total.
lines_t progress(uint64_t first, uint64_t step, uint64_t last, uint64_t total)
{
    lines_t out;
    for (uint64_t n = first; n <= last; n += step) {
        char pct[16];
        snprintf(pct, sizeof pct, "%5.1f", (double)n * 100 / (double)total);
        out.push_back("at " + std::to_string(n) + " of " + std::to_string(total) + " " + pct +
                      "%    <REMAINS> remains on <CLOCK>");
    }
    return out;
}

const lines_t END_OF_RUN = {"elapsed time <ELAPSED>", "Normal exit"};

// The program's own usage lines, then those of the suite's options.
lines_t with_suite_options(lines_t own)
{
    own.insert(own.end(), e2e::suite_usage_lines().begin(), e2e::suite_usage_lines().end());
    own.insert(own.end(), e2e::hash_usage_lines().begin(), e2e::hash_usage_lines().end());
    own.push_back(e2e::PROGRESS_USAGE_LINE);
    return own;
}

const lines_t USAGE = with_suite_options({
    "Usage: drivediff test-case host operator src-drive src-fill dst-drive dst-fill [-options]",
    "-comment \" ... \"\tDescriptive comment",
    "-new_log\tStart a new log file (default is append to old log file)",
    "-log_name <name>\tUse different log file (default is cmplog.txt)",
    "-h\tPrint this option list",
    "-debug\tVisit only one sector in 100 (a sample, never a verdict)",
    "-domain <mapfile>\tCompare only the areas a ddrescue copy's mapfile marks finished",
    "-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops",
    "-resume <file>\tGo on with the run of a checkpoint, from where it stopped",
});

std::string eio(const std::string &path)
{
    return "Error: 5 (Input/output error) has occurred attempting to read from " + path;
}

class Drivediff : public testing::Test {
protected:
    e2e::workdir dir;

    void add(const char *path, const fixture::image &img, std::vector<uint64_t> read_errors = {},
             std::vector<uint64_t> zero_reads = {})
    {
        e2e::drive d;
        d.path = path;
        d.cylinders = 1;
        d.model = MODEL;
        d.serial = SERIAL;
        d.read_errors = read_errors;
        d.zero_reads = zero_reads;
        dir.add_drive(d, img);
    }

    // Runs drivediff with the two drives and fill bytes and the given options.
    e2e::result run(const std::vector<std::string> &args)
    {
        return dir.run("drivediff", args);
    }

    void expect_output(const e2e::result &r, const lines_t &out, const lines_t &log)
    {
        EXPECT_EQ(e2e::mask(r.out), e2e::text_of(out));
        EXPECT_EQ(e2e::mask(dir.read(LOG)), e2e::text_of(log));
    }
};

std::vector<std::string> args_for(const char *src_fill, const char *dst_fill,
                                  std::vector<std::string> options = {})
{
    std::vector<std::string> args = {"case-1", "host-1", "op", SRC, src_fill, DST, dst_fill,
                                     "-comment", "copy test"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

TEST_F(Drivediff, EqualSizes)
{
    fixture::image src(100);
    src.fill(0, 100, 0x5A).number_sectors(0, 100);
    fixture::image dst = src;
    dst.set_byte(10, 100, 0xFF);                                 // 1 byte
    for (uint64_t lba : {20, 21, 22})
        dst.set_bytes(lba, 200, {0xA1, 0xA2, 0xA3});             // 3 bytes each
    dst.set_byte(30, 0, 0xFF);                                   // the first byte only
    dst.set_byte(40, 511, 0xFF);                                 // the last byte only
    dst.fill(99, 1, 0xEE);                                       // all 512
    add(SRC, src);
    add(DST, dst);
    // An earlier entry of the log goes with -new_log.
    dir.write(LOG, "an older entry\n");

    auto args = args_for("00", "00", {"-new_log"});
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0x00 dst fill 0x00"};
    out += opened("Source", SRC, 100);
    out += opened("Destination", DST, 100);
    out += {"Feedback every 5 sectors (5%) of 100"};
    out += progress(5, 5, 100, 100);
    out.push_back("Verdict: differs (7 sectors in 5 ranges)");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("drivediff", args, "copy test");
    log += drive_block("Source", SRC, 100);
    log += drive_block("Destination", DST, 100);
    log += {
        "Sectors compared:      100",
        "Sectors match:          93",
        "Sectors differ:          7",
        "Bytes differ:          524",
        "Diffs range 10, 20-22, 30, 40, 99",
        "0 source read errors, 0 destination read errors",
        "Source content: 0.0 % zero sectors, 100.0 % one-byte fill (largest run LBA 0-99), 0.0 % other",
        "Destination content: 0.0 % zero sectors, 100.0 % one-byte fill (largest run LBA 0-99), 0.0 % other",
    };
    log.push_back("Verdict: differs (7 sectors in 5 ranges)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

TEST_F(Drivediff, LargerDestinationClassesItsExcess)
{
    fixture::image src(60);
    src.number_sectors(0, 60);
    fixture::image dst(100);
    dst.copy_from(src, 0, 0, 60);
    // Excess 60..99: zero 60-64, stamped source fill 65-69, destination fill
    // 70-74, other fills E5 (75-76) and then C3 (78-79), 480 bytes of AA at
    // 77 (not a fill), then zero and unfilled sectors in turn.
    dst.stamp_fill(65, 5, 0xAA, 16).fill(70, 5, 0xBB).fill(75, 2, 0xE5).fill(78, 2, 0xC3);
    dst.fill(77, 1, 0xAA).set_bytes(77, 480, std::vector<uint8_t>(32, 0x00));
    for (uint64_t lba = 81; lba < 100; lba += 2)
        dst.number_sectors(lba, 1);
    add(SRC, src);
    add(DST, dst);

    auto args = args_for("aa", "BB");
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0xAA dst fill 0xBB"};
    out += opened("Source", SRC, 60);
    out += opened("Destination", DST, 100);
    // Both loops report against the destination's size.
    out += {"Feedback every 5 sectors (5%) of 100"};
    out += progress(5, 5, 60, 100);
    out += {"Destination larger than source; scanning 40 sectors"};
    out += progress(65, 5, 100, 100);
    out.push_back("Verdict: identical");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("drivediff", args, "copy test");
    log += drive_block("Source", SRC, 60);
    log += drive_block("Destination", DST, 100);
    log += {
        "Sectors compared:       60",
        "Sectors match:          60",
        "Sectors differ:          0",
        "Bytes differ:            0",
        "Diffs range ",
        "Source (60) has 40 fewer sectors than destination (100)",
        "Zero fill:                15",
        "Src Byte fill (AA):        5",
        "Dst Byte fill (BB):        5",
        "Other fill (C3):           4",
        "Other no fill:            11",
        "Zero fill range:  60-64, 80, 82, 84, 86, 88, 90, 92, ",
        "94, 96, 98",
        "Src fill range:  65-69",
        "Dst fill range:  70-74",
        "Other fill range:  75-76, 78-79",
        "Other not filled range:  77, 81, 83, 85, 87, 89, 91, ",
        "93, 95, 97, 99",
        "0 source read errors, 0 destination read errors",
        "Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
        "Destination content: 15.0 % zero sectors (largest run LBA 60-64), 14.0 % one-byte fill (largest run LBA 65-76), 71.0 % other",
    };
    log.push_back("Verdict: identical");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

TEST_F(Drivediff, LargerDestinationWithEqualFillBytes)
{
    fixture::image src(10);
    fixture::image dst(20);
    dst.fill(10, 5, 0xAA).stamp_fill(15, 5, 0xAA, 16);
    add(SRC, src);
    add(DST, dst);
    // An appended entry keeps what the log held.
    dir.write(LOG, "an older entry\n");

    auto args = args_for("AA", "aa");
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0xAA dst fill 0xAA"};
    out += opened("Source", SRC, 10);
    out += opened("Destination", DST, 20);
    out += {"Feedback every 1 sectors (5%) of 20"};
    out += progress(1, 1, 10, 20);
    out += {"Destination larger than source; scanning 10 sectors"};
    out += progress(11, 1, 20, 20);
    out.push_back("Verdict: identical");
    out += END_OF_RUN;

    lines_t log = {"an older entry"};
    log += e2e::log_header("drivediff", args, "copy test");
    log += drive_block("Source", SRC, 10);
    log += drive_block("Destination", DST, 20);
    log += {
        "Sectors compared:       10",
        "Sectors match:          10",
        "Sectors differ:          0",
        "Bytes differ:            0",
        "Diffs range ",
        "Source (10) has 10 fewer sectors than destination (20)",
        "Zero fill:                 0",
        "Src Byte fill (AA):       10",
        "Dst Fill Byte same as Src Fill Byte",
        "Other fill:                0",
        "Other no fill:             0",
        "Zero fill range:  ",
        "Src fill range:  10-19",
        "Dst fill range:  ",
        "Other fill range:  ",
        "Other not filled range:  ",
        "0 source read errors, 0 destination read errors",
        "Source content: 100.0 % zero sectors (largest run LBA 0-9), 0.0 % one-byte fill, 0.0 % other",
        "Note: the source is almost entirely zeros",
        "Destination content: 50.0 % zero sectors (largest run LBA 0-9), 50.0 % one-byte fill (largest run LBA 10-19), 0.0 % other",
    };
    log.push_back("Verdict: identical");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

TEST_F(Drivediff, LargerSourceIsComparedOverTheDestination)
{
    fixture::image src(100);
    src.number_sectors(0, 100);
    fixture::image dst(60);
    dst.copy_from(src, 0, 0, 60).set_byte(59, 511, 0x01);
    add(SRC, src);
    add(DST, dst);

    // A later -log_name or -comment replaces the earlier one.
    auto args = args_for("00", "ff", {"-log_name", "other.txt", "-comment", "second thoughts",
                                      "-log_name", "mine.txt"});
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists(LOG));
    EXPECT_FALSE(dir.exists("other.txt"));

    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0x00 dst fill 0xFF"};
    out += opened("Source", SRC, 100);
    out += opened("Destination", DST, 60);
    out += {"Feedback every 3 sectors (5%) of 60"};
    out += progress(3, 3, 60, 60);
    out.push_back("Verdict: differs (1 sector in 1 range; the source has 40 sectors more)");
    out += END_OF_RUN;
    EXPECT_EQ(e2e::mask(r.out), e2e::text_of(out));

    lines_t log = e2e::log_header("drivediff", args, "second thoughts");
    log += drive_block("Source", SRC, 100);
    log += drive_block("Destination", DST, 60);
    log += {
        "Sectors compared:       60",
        "Sectors match:          59",
        "Sectors differ:          1",
        "Bytes differ:            1",
        "Diffs range 59",
        "Source (100) has 40 more sectors than destination (60)",
        "0 source read errors, 0 destination read errors",
        "Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
        "Destination content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
    };
    log.push_back("Verdict: differs (1 sector in 1 range; the source has 40 sectors more)");
    log += e2e::log_trailer();
    EXPECT_EQ(e2e::mask(dir.read("mine.txt")), e2e::text_of(log));
}

TEST_F(Drivediff, TwentyFiveSourceReadErrors)
{
    // Sectors 63-87 all fail: 25 errors. The destination differs at 5 and,
    // unseen behind the source errors, at 70.
    fixture::image src(88);
    src.number_sectors(0, 88);
    fixture::image dst = src;
    dst.set_byte(5, 300, 0x77).set_byte(70, 300, 0x77);
    std::vector<uint64_t> failing;
    for (uint64_t lba = 63; lba <= 87; lba++)
        failing.push_back(lba);
    add(SRC, src, failing);
    add(DST, dst);

    auto args = args_for("00", "00");
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    auto src_error = [](uint64_t lba) {
        return lines_t{eio(SRC), "src read error 0xFFFFFFFF at lba " + std::to_string(lba)};
    };
    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0x00 dst fill 0x00"};
    out += opened("Source", SRC, 88);
    out += opened("Destination", DST, 88);
    out += {"Feedback every 4 sectors (5%) of 88"};
    out += progress(4, 4, 60, 88);
    out += progress(64, 4, 64, 88);
    for (uint64_t lba = 63; lba <= 66; lba++)
        out += src_error(lba);
    out += progress(68, 4, 68, 88);
    for (uint64_t lba = 67; lba <= 70; lba++)
        out += src_error(lba);
    out += progress(72, 4, 72, 88);
    out += src_error(71);
    out += src_error(72);
    out += {eio(SRC), "... more src read errors"};  // the eleventh
    for (uint64_t lba = 74; lba <= 87; lba++) {
        if ((lba + 1) % 4 == 0)
            out += progress(lba + 1, 4, lba + 1, 88);
        out += {eio(SRC)};  // the library's own line goes on; ours stopped
    }
    out.push_back("Verdict: differs (1 sector in 1 range; 25 source read errors)");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("drivediff", args, "copy test");
    log += drive_block("Source", SRC, 88);
    log += drive_block("Destination", DST, 88);
    for (uint64_t lba = 63; lba <= 72; lba++)
        log += {"src read error 0xFFFFFFFF on track starting at lba " + std::to_string(lba)};
    log += {
        "... more src read errors",
        "Sectors compared:       88",
        "Sectors match:          62",
        "Sectors differ:          1",
        "Sectors skipped:        25 (due to 25 src & 0 dst I/O errors)",
        "Bytes differ:            1",
        "Diffs range 5",
        "25 source read errors, 0 destination read errors",
        "Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 71.6 % other, 28.4 % unreadable",
        "Destination content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
    };
    log.push_back("Verdict: differs (1 sector in 1 range; 25 source read errors)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

TEST_F(Drivediff, DestinationReadErrorsShareOneCutOff)
{
    // The failing sectors 63-75: compare sectors 63-70 and excess 71-75.
    fixture::image src(71);
    fixture::image dst(76);
    add(SRC, src);
    add(DST, dst, {63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75});

    auto args = args_for("00", "00");
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    auto dst_error = [](uint64_t lba) {
        return lines_t{eio(DST), "dst read error 0xFFFFFFFF at lba " + std::to_string(lba)};
    };
    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0x00 dst fill 0x00"};
    out += opened("Source", SRC, 71);
    out += opened("Destination", DST, 76);
    out += {"Feedback every 3 sectors (5%) of 76"};
    out += progress(3, 3, 63, 76);
    for (uint64_t lba = 63; lba <= 70; lba++) {
        if ((lba + 1) % 3 == 0)
            out += progress(lba + 1, 3, lba + 1, 76);
        out += dst_error(lba);
    }
    out += {"Destination larger than source; scanning 5 sectors"};
    out += progress(72, 3, 72, 76);
    out += dst_error(71);
    out += dst_error(72);
    out += {eio(DST), "... more dst read errors"};  // the third error of the scan
    out += progress(75, 3, 75, 76);
    out += {eio(DST)};
    out += {"at 76 of 76 100.0%    <REMAINS> remains on <CLOCK>"};  // the last sector
    out += {eio(DST)};
    out.push_back("Verdict: incomplete (13 destination read errors)");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("drivediff", args, "copy test");
    log += drive_block("Source", SRC, 71);
    log += drive_block("Destination", DST, 76);
    for (uint64_t lba = 63; lba <= 70; lba++)
        log += {"dst read error 0xFFFFFFFF on track starting at lba " + std::to_string(lba)};
    log += {
        "Sectors compared:       71",
        "Sectors match:          63",
        "Sectors differ:          0",
        "Sectors skipped:         8 (due to 0 src & 8 dst I/O errors)",
        "Bytes differ:            0",
        "Diffs range ",
        "Source (71) has 5 fewer sectors than destination (76)",
        "dst read error 0xFFFFFFFF on track starting at lba 71",
        "dst read error 0xFFFFFFFF on track starting at lba 72",
        "... more dst read errors",
        "Zero fill:                 0",
        "Src Byte fill (00):        0",
        "Dst Fill Byte same as Src Fill Byte",
        "Other fill:                0",
        "Other no fill:             0",
        "Zero fill range:  ",
        "Src fill range:  ",
        "Dst fill range:  ",
        "Other fill range:  ",
        "Other not filled range:  ",
        "0 source read errors, 13 destination read errors",
        "Source content: 100.0 % zero sectors (largest run LBA 0-70), 0.0 % one-byte fill, 0.0 % other",
        "Note: the source is almost entirely zeros",
        "Destination content: 82.9 % zero sectors (largest run LBA 0-62), 0.0 % one-byte fill, 0.0 % other, 17.1 % unreadable",
    };
    log.push_back("Verdict: incomplete (13 destination read errors)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

TEST_F(Drivediff, BothReadsFailingCountOnceAsSource)
{
    // Track 63-69: the source read moves nothing (status 1), the
    // destination's sectors fail one by one.
    fixture::image src(70);
    fixture::image dst(70);
    add(SRC, src, {}, {63});
    add(DST, dst, {63, 64, 65, 66, 67, 68, 69});

    auto args = args_for("00", "00");
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    const std::string empty_read =
        "an attempt was made to access an invalid address(LBA): 63 on disk/sda";
    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0x00 dst fill 0x00"};
    out += opened("Source", SRC, 70);
    out += opened("Destination", DST, 70);
    out += {"Feedback every 3 sectors (5%) of 70"};
    out += progress(3, 3, 63, 70);
    for (uint64_t lba = 63; lba <= 69; lba++) {
        if ((lba + 1) % 3 == 0 || lba == 69)
            out += progress(lba + 1, 3, lba + 1, 70);
        out += {empty_read, eio(DST), "src read error 0x01 at lba " + std::to_string(lba)};
    }
    out.push_back("Verdict: incomplete (7 source read errors)");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("drivediff", args, "copy test");
    log += drive_block("Source", SRC, 70);
    log += drive_block("Destination", DST, 70);
    for (uint64_t lba = 63; lba <= 69; lba++)
        log += {"src read error 0x01 on track starting at lba " + std::to_string(lba)};
    log += {
        "Sectors compared:       70",
        "Sectors match:          63",
        "Sectors differ:          0",
        "Sectors skipped:         7 (due to 7 src & 0 dst I/O errors)",
        "Bytes differ:            0",
        "Diffs range ",
        "7 source read errors, 0 destination read errors",
        "Source content: 90.0 % zero sectors (largest run LBA 0-62), 0.0 % one-byte fill, 0.0 % other, 10.0 % unreadable",
        "Destination content: 90.0 % zero sectors (largest run LBA 0-62), 0.0 % one-byte fill, 0.0 % other, 10.0 % unreadable",
    };
    log.push_back("Verdict: incomplete (7 source read errors)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

TEST_F(Drivediff, DebugVisitsEveryHundredthSector)
{
    // Compare visits 0, 100, 200 (it fails on the source; 210 of its
    // track too, unvisited); the scan 250, 350, 450. Sector 50 differs but is
    // not visited.
    fixture::image src(250);
    fixture::image dst(520);
    dst.set_byte(50, 0, 0x01).set_bytes(100, 0, {0x01, 0x02});
    dst.fill(350, 1, 0xAA).number_sectors(450, 1).fill(451, 69, 0xE5);
    add(SRC, src, {200, 210});
    add(DST, dst);

    auto args = args_for("aa", "00", {"-debug"});
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    // No visited sector is due for a progress line: 1, 101, 201, 251, 351
    // and 451 are not multiples of 26, nor the last sector.
    lines_t out = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0xAA dst fill 0x00"};
    out += opened("Source", SRC, 250);
    out += opened("Destination", DST, 520);
    out += {"Feedback every 26 sectors (5%) of 520"};
    out += {eio(SRC), "src read error 0xFFFFFFFF at lba 200"};
    out += {"Destination larger than source; scanning 270 sectors"};
    out.push_back("Verdict: differs (1 sector in 1 range; 1 source read error)");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("drivediff", args, "copy test");
    log += drive_block("Source", SRC, 250);
    log += drive_block("Destination", DST, 520);
    log += {
        "src read error 0xFFFFFFFF on track starting at lba 200",
        "Sectors compared:      250",
        "Sectors match:           1",
        "Sectors differ:          1",
        "Sectors skipped:         1 (due to 1 src & 0 dst I/O errors)",
        "Bytes differ:            2",
        "Diffs range 100",
        "Source (250) has 270 fewer sectors than destination (520)",
        "Zero fill:                 1",
        "Src Byte fill (AA):        1",
        "Dst Byte fill (00):        0",
        "Other fill:                0",
        "Other no fill:             1",
        "Zero fill range:  250",
        "Src fill range:  350",
        "Dst fill range:  ",
        "Other fill range:  ",
        "Other not filled range:  450",
        "1 source read errors, 0 destination read errors",
    };
    log.push_back("Verdict: differs (1 sector in 1 range; 1 source read error)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

TEST_F(Drivediff, SameDriveAsSourceAndDestination)
{
    fixture::image img(30);
    img.number_sectors(0, 30);
    add(SRC, img);

    std::vector<std::string> args = {"c", "h", "o", SRC, "00", SRC, "00", "-comment", "self"};
    e2e::result r = run(args);
    EXPECT_EQ(r.status, 0);

    lines_t log = e2e::log_header("drivediff", args, "self");
    log += drive_block("Source", SRC, 30);
    log += drive_block("Destination", SRC, 30);
    log += {
        "Sectors compared:       30",
        "Sectors match:          30",
        "Sectors differ:          0",
        "Bytes differ:            0",
        "Diffs range ",
        "0 source read errors, 0 destination read errors",
        "Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
        "Destination content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
    };
    log.push_back("Verdict: identical");
    log += e2e::log_trailer();
    EXPECT_EQ(e2e::mask(dir.read(LOG)), e2e::text_of(log));
}

TEST_F(Drivediff, DriveThatDoesNotOpenEndsTheRun)
{
    fixture::image img(30);
    add(SRC, img);
    struct open_case {
        const char *name;
        std::string src, dst;
        lines_t out_tail;  // after the two parameter lines
        lines_t log_tail;  // after the header
    };
    const open_case cases[] = {
        {"source missing", "disk/sdx", SRC,
         {"Unable to open disk/sdx (No such file or directory) Open non-IDE (SCSI?) disk on drive disk/sdx",
          "drivediff could not access src drive disk/sdx status code 1",
          "Verdict: incomplete (the source drive could not be opened)"},
         {"drivediff could not access src drive disk/sdx status code 1",
          "Unable to open disk/sdx: No such file or directory",
          "Verdict: incomplete (the source drive could not be opened)"}},
        {"destination missing", SRC, "disk/sdy",
         {std::string("Open ") + MODEL + " " + SERIAL + " 30 on drive disk/sda",
          "Source Drive disk/sda ",
          "Unable to open disk/sdy (No such file or directory) Open non-IDE (SCSI?) disk on drive disk/sdy",
          "drivediff could not access dst drive disk/sdy status code 1",
          "Verdict: incomplete (the destination drive could not be opened)"},
         [] {
             lines_t l = drive_block("Source", SRC, 30);
             l += {"drivediff could not access dst drive disk/sdy status code 1",
                   "Unable to open disk/sdy: No such file or directory",
                   "Verdict: incomplete (the destination drive could not be opened)"};
             return l;
         }()},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"c", "h", "o", c.src, "00", c.dst, "00",
                                         "-comment", "x", "-new_log"};
        e2e::result r = run(args);
        EXPECT_EQ(r.status, 1);
        lines_t out = {"Src drive " + c.src + " dst drive " + c.dst,
                       "Src fill 0x00 dst fill 0x00"};
        out += c.out_tail;
        EXPECT_EQ(e2e::mask(r.out), e2e::text_of(out));
        // No run times and no "Normal exit".
        lines_t log = e2e::log_header("drivediff", args, "x");
        log += c.log_tail;
        EXPECT_EQ(e2e::mask(dir.read(LOG)), e2e::text_of(log));
    }
}

TEST_F(Drivediff, UsageAndOptionErrors)
{
    const std::string long_path = "disk/" + std::string(90, 'p');
    struct usage_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        lines_t out;
    };
    auto with_params = [](const std::string &src, const std::string &fills, lines_t rest) {
        lines_t out = {"Src drive " + src + " dst drive disk/sdb", fills};
        out += rest;
        out += USAGE;
        return out;
    };
    const usage_case cases[] = {
        {"six positional arguments", {"c", "h", "o", SRC, "00", DST}, 1, USAGE},
        {"no arguments", {}, 1, USAGE},
        {"-h", {"c", "h", "o", SRC, "00", DST, "00", "-h"}, 0,
         with_params(SRC, "Src fill 0x00 dst fill 0x00", {})},
        {"fill arguments that are not hexadecimal, a long path",
         {"c", "h", "o", long_path, "zz", DST, "e5", "-h", "-h"}, 0,
         with_params(long_path, "Src fill 0x00 dst fill 0xE5", {})},
        {"unknown option and -log_name without a name",
         {"c", "h", "o", SRC, "1f", DST, "100", "-x", "-new_log", "-log_name"}, 0,
         with_params(SRC, "Src fill 0x1F dst fill 0x10",
                     {"Invalid parameter: -x",
                      "drivediff: -log_name option requires a logfile name"})},
        {"-comment without text", {"c", "h", "o", SRC, "00", DST, "00", "-comment"}, 0,
         with_params(SRC, "Src fill 0x00 dst fill 0x00",
                     {"drivediff: comment required with -comment"})},
        {"an option's value is taken as is",
         {"c", "h", "o", SRC, "00", DST, "00", "-comment", "-bogus", "-h"}, 0,
         with_params(SRC, "Src fill 0x00 dst fill 0x00", {})},
    };
    for (const usage_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, e2e::text_of(c.out));
        EXPECT_FALSE(dir.exists(LOG));
    }
}

}  // namespace
