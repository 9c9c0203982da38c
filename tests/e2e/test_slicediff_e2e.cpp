// slicediff end to end on simulated drives: partition choice on the command
// line and at the prompt, the compare with and without the boot track, the
// excess scan, read errors, tables that cannot be used, and the usage paths.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;

// Both paths are relative to the work directory, and the same strings serve as command arguments
// and as text in the expected messages, so a rename here keeps both in step.
const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";
// The log name slicediff uses when -log_name is not given; the usage text below states the same
// default.
const char *const LOG = "cmpptlog.txt";
const char *const MODEL = "SIMULATED DRIVE1";
const char *const SERIAL = "SIM0001";

// Lets expected text grow by whole blocks or by a braced list, as in out += {a, b}: the braces
// turn into a lines_t because that is the parameter's type. The right side must not be the vector
// being extended, since inserting a vector's own range into itself is not allowed.
lines_t &operator+=(lines_t &to, const lines_t &more)
{
    to.insert(to.end(), more.begin(), more.end());
    return to;
}

// A drive of one cylinder of 16 heads, whatever its size.
lines_t drive_block(const std::string &label, const std::string &path, uint64_t sectors)
{
    // The 1 is the cylinder count and has to agree with the one add() gives the simulated drives,
    // as do the model and serial.
    return e2e::scsi_drive_block(label, path, 1, sectors, MODEL, SERIAL);
}

// Closes the standard output of a run that gets through its compare, whatever the verdict. Runs
// ended early by a read error, a missing partition or a usage fault do not print it. The elapsed
// time is a placeholder because expect_output() masks the real text first.
const lines_t END_OF_RUN = {"elapsed time <ELAPSED>", "Normal exit"};

// The standard output line for an opened drive. The run log describes the drive with drive_block()
// instead.
std::string opened(const std::string &path, uint64_t sectors)
{
    return std::string("Open ") + MODEL + " " + SERIAL + " " + std::to_string(sectors) +
           " on drive " + path;
}

// Progress lines for n = first, first + step, ... up to last, out of total.
lines_t progress(uint64_t first, uint64_t step, uint64_t last, uint64_t total)
{
    // The step must not be 0, or the loop would not end. A lone line is asked for with first equal
    // to last, as in progress(163, 1, 163, 163), which is how the closing line is made when the
    // total is no multiple of the step.
    lines_t out;
    for (uint64_t n = first; n <= last; n += step) {
        char pct[16];
        // Five columns with one decimal: 8 of 163 gives "  4.9" and 160 of 163 gives " 98.2", so
        // the percent signs line up with that of "100.0".
        snprintf(pct, sizeof pct, "%5.1f", (double)n * 100 / (double)total);
        out.push_back("at " + std::to_string(n) + " of " + std::to_string(total) + " " + pct +
                      "%    <REMAINS> remains on <CLOCK>");
    }
    return out;
}

// The program's own usage lines, then those of the suite's options.
lines_t with_suite_options(lines_t own)
{
    // The function is called once for begin and once for end, so it has to hand back a reference
    // to one lasting vector; a fresh copy from each call would make the two iterators unrelated.
    own.insert(own.end(), e2e::suite_usage_lines().begin(), e2e::suite_usage_lines().end());
    own.insert(own.end(), e2e::hash_usage_lines().begin(), e2e::hash_usage_lines().end());
    own.push_back(e2e::PROGRESS_USAGE_LINE);
    return own;
}

// UsagePaths compares this list unmasked and in full, so a new, moved or reworded option of the
// program has to be repeated here at the same place.
const lines_t USAGE = with_suite_options({
    "Usage: slicediff test-case host operator src-drive src-fill dst-drive dst-fill [-options]",
    "-select src dst\tSelect partitions to compare",
    "-boot\tInclude Boot track in compare",
    "-comment \" ... \"\tDescriptive comment",
    "-new_log\tStart a new log file (default is append to old log file)",
    "-log_name <name>\tUse different log file (default is cmpptlog.txt)",
    "-h\tPrint this option list",
    "-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops",
    "-resume <file>\tGo on with the run of a checkpoint, from where it stopped",
});

// The column heads come first in a table, so in the vectors built below the row of partition n
// stands at index n.
const std::string TABLE_HEAD = " N   Start LBA Length    Start C/H/S End C/H/S   boot Partition type";
// The row without its number: the tables put " 3", " 4" and so on in front of it.
const std::string EMPTY_ROW = " P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry";
const lines_t LEGEND = {"P primary partition (1-4)", "S secondary (sub) partition",
                        "X primary extended partition (1-4)", "x secondary extended partition"};

// The source drive: partition 1 at 63 for 100, partition 2 at 184 for 100;
// every sector numbered.
const uint64_t SRC_SECTORS = 400;
// Sector 0 is left out of the numbering because the partition table goes there. The partitions
// cover LBA 63 to 162 and 184 to 283. The second starts in the middle of a track on purpose:
// ReadErrorEndsTheRun needs a track boundary a few sectors into it.
fixture::image source_image()
{
    fixture::image img(SRC_SECTORS);
    img.number_sectors(1, SRC_SECTORS - 1);
    img.set_entry(0, 0, fixture::entry(0x83, 63, 100));
    img.set_entry(0, 1, fixture::entry(0x0B, 184, 100));
    return img;
}
// The C/H/S columns follow from 63 sectors a track, with sectors counted from 1: partition 1 ends
// at LBA 162 = 2 * 63 + 36, shown as 0000/002/37. A change to the entries in source_image() has to
// be worked through here by hand.
const lines_t SRC_TABLE = [] {
    lines_t t = {TABLE_HEAD,
                 " 1 P 000000063 000000100 0000/001/01 0000/002/37      83 Linux",
                 " 2 P 000000184 000000100 0000/002/59 0000/004/32      0B Fat32",
                 " 3" + EMPTY_ROW, " 4" + EMPTY_ROW};
    t += LEGEND;
    return t;
}();

// The destination drive: partition 1 at 189 for 100 holds the source's
// sectors 63..162 and the track before it their track before; partition 2 at
// 290 for 108 holds them again and 8 further sectors of assorted fills.
const uint64_t DST_SECTORS = 400;
// The first copy takes source sectors 0 to 162 to 126 to 288, so the boot track of partition 1
// matches too, with the source's partition table as its first sector. The second takes 63 to 162
// to 290 to 389, which leaves 390 to 397 as the part of partition 2 that goes beyond the source's
// 100 sectors.
fixture::image destination_image(const fixture::image &src)
{
    fixture::image img(DST_SECTORS);
    img.copy_from(src, 0, 126, 163);
    img.copy_from(src, 63, 290, 100);
    // Positions 100..107 of partition 2: zero, source fill stamped twice,
    // destination fill, another fill, no fill, zero, source fill.
    img.stamp_fill(391, 2, 0xAA, 16).fill(393, 1, 0xBB).fill(394, 1, 0xE5);
    // LBA 395 gets numbered content, so it is no repetition of one byte and must be classed as not
    // filled. LBA 390 and 396 are not written at all and stay zero, giving positions 100 and 106.
    img.number_sectors(395, 1).fill(397, 1, 0xAA);
    img.set_entry(0, 0, fixture::entry(0x83, 189, 100));
    img.set_entry(0, 1, fixture::entry(0x07, 290, 108));
    return img;
}
// Partition 2 ends at LBA 397 = 6 * 63 + 19, hence 0000/006/20.
const lines_t DST_TABLE = [] {
    lines_t t = {TABLE_HEAD,
                 " 1 P 000000189 000000100 0000/003/01 0000/004/37      83 Linux",
                 " 2 P 000000290 000000108 0000/004/39 0000/006/20      07 NTFS",
                 " 3" + EMPTY_ROW, " 4" + EMPTY_ROW};
    t += LEGEND;
    return t;
}();

// Gives each test its own work directory and its own copies of the two standard images. A test
// alters the images, puts them on drives with add() or add_both(), runs the program in the
// directory, and compares the whole standard output and the whole run log with text it builds
// itself.
class Slicediff : public testing::Test {
protected:
    e2e::workdir dir;
    fixture::image src = source_image();
    // Built from src, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    fixture::image dst = destination_image(src);

    // The numbers in read_errors are LBAs on the drive, not positions within a partition. Tests
    // that try several source images call this again for the same path before each run.
    void add(const char *path, const fixture::image &img, std::vector<uint64_t> read_errors = {})
    {
        e2e::drive d;
        d.path = path;
        d.cylinders = 1;
        d.model = MODEL;
        d.serial = SERIAL;
        d.read_errors = read_errors;
        dir.add_drive(d, img);
    }
    // Tests that change src or dst do so before this call, so that the drives carry the change.
    void add_both()
    {
        add(SRC, src);
        add(DST, dst);
    }

    // Compares full texts, so an extra, missing or misplaced line fails the test as well as a
    // wrong one. Both sides of a run are checked even if the first differs. Since the log is read
    // from its beginning, a test that runs the program more than once passes -new_log to keep
    // earlier runs out of it.
    void expect_output(const e2e::result &r, const lines_t &out, const lines_t &log,
                       const char *log_name = LOG)
    {
        EXPECT_EQ(e2e::mask(r.out), e2e::text_of(out));
        EXPECT_EQ(e2e::mask(dir.read(log_name)), e2e::text_of(log));
    }
};

// Note the two orders: the parameters here are both paths and then both fills, while the command
// line pairs each path with its own fill. The comment text has to be the one the tests hand to
// e2e::log_header().
std::vector<std::string> args_for(const std::string &src_path, const std::string &dst_path,
                                  const char *src_fill, const char *dst_fill,
                                  std::vector<std::string> options)
{
    std::vector<std::string> args = {"case-4", "host-2", "op", src_path, src_fill, dst_path,
                                     dst_fill, "-comment", "partition copy"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The lines of a partition chosen with -select: stdout and run log.
struct chosen {
    // Tests rely on the order inside: out holds the opened line, the partition line and the drive
    // line at indexes 0, 1 and 2, and the last line of log is the partition line.
    lines_t out, log;
};
// With -select the table goes to the run log but not to standard output, so it is added to the log
// alone. The start and length are those of the table entry made absolute; -boot does not change
// this line, as the extra track shows up in the base sectors instead.
chosen chose(const std::string &label, const std::string &path, uint64_t sectors,
             const lines_t &table, int number, uint64_t start, uint64_t length)
{
    std::string line = label + " partition " + std::to_string(number) + " at " +
                       std::to_string(start) + " for " + std::to_string(length);
    chosen c;
    // The drive line really ends in a space.
    c.out = {opened(path, sectors), line, label + " Drive " + path + " "};
    c.log = drive_block(label, path, sectors);
    c.log += table;
    c.log += {line};
    return c;
}

// Equal partitions at 63 and 189; the destination differs at positions 0
// (one byte), 5 and 6 (three bytes each), 9 (its last byte only) and 11 (its
// first byte only) of the partition.
TEST_F(Slicediff, EqualPartitionsWithAndWithoutBootTrack)
{
    // The changes add up to 1 + 3 + 3 + 1 + 1 = 9 bytes in 5 sectors. Positions 5 and 6 adjoin and
    // form one range, which makes 4 ranges. Bytes 0 and 511 are included so that a compare that
    // misses either edge of a sector is noticed.
    dst.set_byte(189, 300, 0x01);
    dst.set_bytes(194, 100, {1, 2, 3}).set_bytes(195, 100, {1, 2, 3});
    dst.set_byte(198, 511, 0xFE).set_byte(200, 0, 0xFE);
    add_both();

    // What -boot changes: both bases move 63 sectors down (63 to 0, 189 to 126), the count grows
    // from 100 to 163, and each differing position grows by 63, so 0 becomes 63 and 11 becomes 74.
    struct boot_case {
        const char *name;
        std::vector<std::string> options;
        lines_t bases;
        uint64_t compared;
        lines_t feedback;
        std::string diffs;
    };
    const boot_case cases[] = {
        {"partitions alone", {"-select", "1", "1"},
         {"Source base sector 63 Destination base sector 189"}, 100,
         [] {
             // The feedback step is 5 percent of the total, rounded down: 5 for 100 sectors.
             lines_t f = {"Feedback every 5 sectors (5%) of 100"};
             return f += progress(5, 5, 100, 100);
         }(),
         "Diffs range:  0, 5-6, 9, 11"},
        {"with the boot track", {"-boot", "-select", "1", "1"},
         {"Source base sector 0 Destination base sector 126"}, 163,
         [] {
             // 5 percent of 163 is 8.15, so the step is 8. The last multiple is 160, and one more
             // line reports the end at 163.
             lines_t f = {"Feedback every 8 sectors (5%) of 163"};
             f += progress(8, 8, 160, 163);
             return f += progress(163, 1, 163, 163);
         }(),
         "Diffs range:  63, 68-69, 72, 74"},
    };
    for (const boot_case &c : cases) {
        SCOPED_TRACE(c.name);
        auto args = args_for(SRC, DST, "00", "00", c.options);
        // Both cases run in the same directory, and without this option the second log would be
        // appended to the first.
        args.push_back("-new_log");
        e2e::result r = dir.run("slicediff", args);
        // Differences found are a result, not a failure: the status stays 0 and the verdict line
        // tells the outcome.
        EXPECT_EQ(r.status, 0);

        chosen s = chose("Source disk", SRC, SRC_SECTORS, SRC_TABLE, 1, 63, 100);
        chosen d = chose("Destination disk", DST, DST_SECTORS, DST_TABLE, 1, 189, 100);
        lines_t out = s.out;
        out += d.out;
        // The fill byte is shown in hexadecimal, two columns wide and padded with a space, so 00
        // appears as " 0" after the separating space.
        out += {"Source disk fill byte  0", "Destination disk fill byte  0"};
        out += c.feedback;
        out.push_back("Verdict: differs (5 sectors in 4 ranges)");
        out += END_OF_RUN;

        lines_t log = e2e::log_header("slicediff", args, "partition copy");
        log += s.log;
        log += d.log;
        log += {"Source disk fill byte  0", "Destination disk fill byte  0"};
        log += c.bases;
        // Just the first two counts depend on the case: 100 compared and 95 matching, or 163 and
        // 158. The numbers are right-aligned in 12 columns like those written out below.
        char counts[4][64];
        snprintf(counts[0], sizeof counts[0], "Sectors compared: %12llu", (unsigned long long)c.compared);
        snprintf(counts[1], sizeof counts[1], "Sectors match:    %12llu", (unsigned long long)c.compared - 5);
        log += {counts[0], counts[1], "Sectors differ:              5",
                "Bytes differ:                9", c.diffs};
        // The percentages hold for the boot track as well: its first sector on either side carries
        // the partition table, so it is neither zero nor one repeated byte.
        log += {"Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
                "Destination content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other"};
        log.push_back("Verdict: differs (5 sectors in 4 ranges)");
        log += e2e::log_trailer();
        expect_output(r, out, log);
    }
}

// Partition 2 of the destination is 8 sectors longer: its further sectors
// are classed by fill, at positions counted from the base sector.
TEST_F(Slicediff, LongerDestinationPartitionIsScanned)
{
    // The first 100 sectors of destination partition 2 are copies of source partition 1, so
    // everything the report has to tell lies in the 8 sectors after them.
    add_both();
    struct fill_case {
        const char *src_fill, *dst_fill;
        lines_t report;
    };
    // The same sectors under two choices of fill. With AA and BB, position 103 is destination fill
    // and only 104 is another fill. With AA for both, the destination count gives way to a remark,
    // its range is empty, and 103 joins 104 as other fill. The stamped sectors 101 and 102 count
    // as source fill along with the plain one at 107. The mixed case of the arguments checks that
    // hexadecimal digits are taken either way.
    const fill_case cases[] = {
        {"aa", "BB",
         {"Zero fill:     2", "Src Byte fill (AA): 3", "Dst Byte fill (BB): 1", "Other fill:    1",
          "Other no fill: 1", "Zero fill range:  100, 106", "Src fill range:  101-102, 107",
          "Dst fill range:  103", "Other fill range:  104", "Other not filled range:  105"}},
        {"AA", "aa",
         {"Zero fill:     2", "Src Byte fill (AA): 3", "Dst Fill Byte same as Src Fill Byte",
          "Other fill:    2", "Other no fill: 1", "Zero fill range:  100, 106",
          "Src fill range:  101-102, 107", "Dst fill range:  ", "Other fill range:  103-104",
          "Other not filled range:  105"}},
    };
    for (const fill_case &c : cases) {
        SCOPED_TRACE(c.dst_fill);
        auto args = args_for(SRC, DST, c.src_fill, c.dst_fill, {"-select", "1", "2", "-new_log"});
        e2e::result r = dir.run("slicediff", args);
        EXPECT_EQ(r.status, 0);

        std::string src_fill_line = "Source disk fill byte AA";
        // The program prints the byte in capitals however it was typed, so the argument itself
        // cannot be used here.
        std::string dst_fill_line = std::string("Destination disk fill byte ") +
                                    (c.dst_fill[0] == 'B' ? "BB" : "AA");
        chosen s = chose("Source disk", SRC, SRC_SECTORS, SRC_TABLE, 1, 63, 100);
        chosen d = chose("Destination disk", DST, DST_SECTORS, DST_TABLE, 2, 290, 108);
        lines_t out = s.out;
        out += d.out;
        out += {src_fill_line, dst_fill_line, "Feedback every 5 sectors (5%) of 108"};
        // Compare and scan share one count with a total of 108. The lines run on from 100 to 105
        // and 108, with the scanning message between them.
        out += progress(5, 5, 100, 108);
        out += {"Destination larger than source; scanning 8 sectors"};
        out += progress(105, 5, 105, 108);
        out += progress(108, 1, 108, 108);
        // Further sectors on the destination do not spoil the verdict; a longer source does, as
        // LongerSourcePartitionIsNotScanned shows.
        out.push_back("Verdict: identical");
        out += END_OF_RUN;

        lines_t log = e2e::log_header("slicediff", args, "partition copy");
        log += s.log;
        log += d.log;
        log += {src_fill_line, dst_fill_line, "Source base sector 63 Destination base sector 290",
                "Sectors compared:          100", "Sectors match:             100",
                "Sectors differ:              0", "Bytes differ:                0",
                "Diffs range:  ", "Source (100) has 8 fewer sectors than destination (108)"};
        log += c.report;
        // Shares of the destination's 108 sectors: 2 zero (1.9 %), 5 of one-byte fill (4.6 %) and
        // 101 other (93.5 %). Runs are given as LBAs on the drive. LBA 391 to 394 is one run
        // although its sectors hold three different bytes, and of the two zero runs of one sector
        // the first is named. The fill arguments have no influence on this line.
        log += {"Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
                "Destination content: 1.9 % zero sectors (largest run LBA 390-390), 4.6 % one-byte fill (largest run LBA 391-394), 93.5 % other"};
        log.push_back("Verdict: identical");
        log += e2e::log_trailer();
        expect_output(r, out, log);
    }
}

// With -boot the lengths and the scan positions include the track before
// each partition. The destination's excess begins with a track that cannot be
// read: each of its sectors is reported and the scan goes on past it.
TEST_F(Slicediff, BootTrackAndReadErrorsInTheExcessScan)
{
    // With the boot track the source covers LBA 63 to 135, which is 73 sectors, and the
    // destination LBA 53 to 191, which is 139. The 66 sectors of excess start at LBA 126, the
    // first sector of a track.
    fixture::image near(SRC_SECTORS);
    near.number_sectors(1, SRC_SECTORS - 1);
    near.set_entry(0, 0, fixture::entry(0x83, 126, 10));
    fixture::image longer(DST_SECTORS);
    longer.copy_from(near, 63, 53, 73);  // the boot track and the partition, 10 sectors earlier
    longer.set_entry(0, 0, fixture::entry(0x83, 116, 76));
    longer.stamp_fill(190, 1, 0xAA, 16).fill(191, 1, 0xE5);  // 189 stays zero
    add(SRC, near);
    // Position 77 comes from 130 - 53. Drives are given their errors by LBA, while the program's
    // messages count from the base sector.
    add(DST, longer, {130});  // position 77; the rest of its track 126..188 is read
    auto args = args_for(SRC, DST, "AA", "BB", {"-boot", "-select", "1", "1", "-new_log"});
    e2e::result r = dir.run("slicediff", args);
    // A read error in the excess does not stop the run or raise the status, unlike one in the
    // compare; it shows in the verdict as incomplete.
    EXPECT_EQ(r.status, 0);

    lines_t near_table = {TABLE_HEAD,
                          " 1 P 000000126 000000010 0000/002/01 0000/002/10      83 Linux",
                          " 2" + EMPTY_ROW, " 3" + EMPTY_ROW, " 4" + EMPTY_ROW};
    near_table += LEGEND;
    lines_t longer_table = {TABLE_HEAD,
                            " 1 P 000000116 000000076 0000/001/54 0000/003/03      83 Linux",
                            " 2" + EMPTY_ROW, " 3" + EMPTY_ROW, " 4" + EMPTY_ROW};
    longer_table += LEGEND;
    chosen s = chose("Source disk", SRC, SRC_SECTORS, near_table, 1, 126, 10);
    chosen d = chose("Destination disk", DST, DST_SECTORS, longer_table, 1, 116, 76);

    // 73 positions compared, 66 scanned; progress every 6 of 139.
    lines_t out = s.out, scan_log;
    out += d.out;
    out += {"Source disk fill byte AA", "Destination disk fill byte BB",
            "Feedback every 6 sectors (5%) of 139"};
    // Despite its name, lba counts positions from the base sector. The checks stand in the order
    // in which the program prints: the scanning message comes before any progress of the scan, and
    // at position 77 the progress line "at 78 of 139" comes before the error. Positions 137 and
    // 138 both bring a line, one for the multiple 138 and one for the end.
    for (uint64_t lba = 0; lba < 139; lba++) {
        if (lba == 73)
            out += {"Destination larger than source; scanning 66 sectors"};
        if ((lba + 1) % 6 == 0 || lba + 1 == 139)
            out += progress(lba + 1, 1, lba + 1, 139);
        if (lba == 77) {
            out += {"Error: 5 (Input/output error) has occurred attempting to read from disk/sdb",
                    "read error at lba " + std::to_string(lba) + ": dst -1"};
            // Kept apart because the log has this line after the summary of the compare, in a
            // wording of its own: "sector" where standard output says "lba".
            scan_log += {"read error at sector " + std::to_string(lba) + ": dst -1"};
        }
    }
    out.push_back("Verdict: incomplete (1 destination read error)");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("slicediff", args, "partition copy");
    log += s.log;
    log += d.log;
    log += {"Source disk fill byte AA", "Destination disk fill byte BB",
            "Source base sector 63 Destination base sector 53",
            "Sectors compared:           73", "Sectors match:              73",
            "Sectors differ:              0", "Bytes differ:                0", "Diffs range:  ",
            "Source (73) has 66 fewer sectors than destination (139)"};
    log += scan_log;
    // The classes add up to 63 + 1 + 0 + 1 + 0 = 65 of the 66 scanned sectors. The unreadable one
    // belongs to no class, and the gap at 77 splits the zero range.
    log += {"Zero fill:     63", "Src Byte fill (AA): 1", "Dst Byte fill (BB): 0",
            "Other fill:    1", "Other no fill: 0", "Zero fill range:  73-76, 78-136",
            "Src fill range:  137", "Dst fill range:  ", "Other fill range:  138",
            "Other not filled range:  "};
    // Here the unreadable sector has a share of its own: 63 zero, 2 fill, 73 other and 1
    // unreadable out of 139. The failed LBA 130 cuts the zero sectors into 126-129 and 131-189,
    // and the longer run is named.
    log += {"Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
            "Destination content: 45.3 % zero sectors (largest run LBA 131-189), 1.4 % one-byte fill (largest run LBA 190-191), 52.5 % other, 0.7 % unreadable"};
    log.push_back("Verdict: incomplete (1 destination read error)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

// Also the run log's default mode: without -new_log the run is appended.
TEST_F(Slicediff, LongerSourcePartitionIsNotScanned)
{
    // The images change places: the source drive gets the destination image, so its partition 2 of
    // 108 sectors meets a partition of 100.
    add(SRC, dst);
    add(DST, src);
    // This line has to survive at the top of the log, which shows that the run was appended.
    dir.write(LOG, "an older entry\n");
    auto args = args_for(SRC, DST, "00", "00", {"-select", "2", "1"});
    e2e::result r = dir.run("slicediff", args);
    EXPECT_EQ(r.status, 0);

    chosen s = chose("Source disk", SRC, DST_SECTORS, DST_TABLE, 2, 290, 108);
    chosen d = chose("Destination disk", DST, SRC_SECTORS, SRC_TABLE, 1, 63, 100);
    lines_t out = s.out;
    out += d.out;
    // The total is the destination's 100 sectors; the 8 further ones of the source add nothing to
    // the progress.
    out += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Feedback every 5 sectors (5%) of 100"};
    out += progress(5, 5, 100, 100);
    // All 100 compared sectors match, yet the verdict is "differs", because the destination lacks
    // the end of the source.
    out.push_back("Verdict: differs (the source has 8 sectors more)");
    out += END_OF_RUN;

    lines_t log = {"an older entry"};
    log += e2e::log_header("slicediff", args, "partition copy");
    log += s.log;
    log += d.log;
    log += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Source base sector 290 Destination base sector 63",
            "Sectors compared:          100", "Sectors match:             100",
            "Sectors differ:              0", "Bytes differ:                0", "Diffs range:  ",
            "Source (108) has 8 more sectors than destination (100)"};
    // Zero and fill sectors lie in the source's last 8, so 0.0 % for both shows that those sectors
    // are not read for the statistics either.
    log += {"Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
            "Destination content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other"};
    log.push_back("Verdict: differs (the source has 8 sectors more)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

// Source partition 2 starts at 184, so position 5 is the first sector of the
// next track, which cannot be read.
TEST_F(Slicediff, ReadErrorEndsTheRun)
{
    // LBA 189 = 3 * 63 starts a track and is position 5 of the partition at 184. The partitions
    // are not copies of each other, but that never gets reported, since the run ends before any
    // counts.
    add(SRC, src, {189});
    add(DST, dst);
    auto args = args_for(SRC, DST, "00", "00", {"-select", "2", "1"});
    e2e::result r = dir.run("slicediff", args);
    EXPECT_EQ(r.status, 1);

    chosen s = chose("Source disk", SRC, SRC_SECTORS, SRC_TABLE, 2, 184, 100);
    chosen d = chose("Destination disk", DST, DST_SECTORS, DST_TABLE, 1, 189, 100);
    lines_t out = s.out;
    out += d.out;
    out += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Feedback every 5 sectors (5%) of 100"};
    // The five sectors before the bad one were handled, hence one progress line at 5 and then the
    // error.
    out += progress(5, 5, 5, 100);
    // The side that failed shows -1. The number 5 appears twice with different meanings: the
    // system's error code in the first line, the position in the second.
    out += {"Error: 5 (Input/output error) has occurred attempting to read from disk/sda",
            "read error at lba 5: src -1 dst 0"};

    lines_t log = e2e::log_header("slicediff", args, "partition copy");
    log += s.log;
    log += d.log;
    log += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Source base sector 184 Destination base sector 189",
            "read error at sector 5: src -1 dst 0"};
    // The verdict is the last line in both places: an ended run gets neither the normal exit lines
    // nor the log trailer, and no counts, ranges or content lines.
    out.push_back("Verdict: incomplete (a read error ended the compare; 1 source read error)");
    log.push_back("Verdict: incomplete (a read error ended the compare; 1 source read error)");
    expect_output(r, out, log);
}

// With -boot a partition at 10 has its base 53 sectors before sector 0: that
// sector is never read (nor one at the far end of the address range).
TEST_F(Slicediff, BootTrackBeforeTheDriveStartIsAReadError)
{
    // The base is 10 - 63 = -53. It must remain a negative number all the way to the read; taken
    // as unsigned it would turn into a huge address, which is the far end the comment above speaks
    // of.
    fixture::image early(SRC_SECTORS);
    early.set_entry(0, 0, fixture::entry(0x83, 10, 50));
    add(SRC, early);
    add(DST, dst);
    // With -new_log the named file is replaced, so this line must be gone from the log that is
    // compared below.
    dir.write("boot.txt", "an older entry\n");
    auto args = args_for(SRC, DST, "00", "00",
                         {"-boot", "-select", "1", "1", "-log_name", "boot.txt", "-new_log"});
    e2e::result r = dir.run("slicediff", args);
    EXPECT_EQ(r.status, 1);

    lines_t early_table = {TABLE_HEAD,
                           " 1 P 000000010 000000050 0000/000/11 0000/000/60      83 Linux",
                           " 2" + EMPTY_ROW, " 3" + EMPTY_ROW, " 4" + EMPTY_ROW};
    early_table += LEGEND;
    chosen s = chose("Source disk", SRC, SRC_SECTORS, early_table, 1, 10, 50);
    chosen d = chose("Destination disk", DST, DST_SECTORS, DST_TABLE, 1, 189, 100);
    lines_t out = s.out;
    out += d.out;
    // The total of 163 is the destination's 100 sectors and its boot track. The failure has no
    // system error line, because the sector is turned down before a read is tried.
    out += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Feedback every 8 sectors (5%) of 163",
            "Sector -53 lies before the start of drive disk/sda",
            "read error at lba 0: src -1 dst 0"};

    lines_t log = e2e::log_header("slicediff", args, "partition copy");
    log += s.log;
    log += d.log;
    log += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Source base sector -53 Destination base sector 126",
            "read error at sector 0: src -1 dst 0"};
    out.push_back("Verdict: incomplete (a read error ended the compare; 1 source read error)");
    log.push_back("Verdict: incomplete (a read error ended the compare; 1 source read error)");
    expect_output(r, out, log, "boot.txt");
    // With -log_name the default log must not be created beside the named one.
    EXPECT_FALSE(dir.exists(LOG));
}

// Without -select each table is shown and the partition asked for, the
// source first.
TEST_F(Slicediff, PartitionsChosenAtThePrompt)
{
    dst.set_byte(389, 0, 0x7F);  // position 99 of destination partition 2
    add_both();
    auto args = args_for(SRC, DST, "00", "00", {});
    // The second answer has leading blanks, which the prompt has to skip.
    e2e::result r = dir.run("slicediff", args, "1\n  2\n");
    EXPECT_EQ(r.status, 0);

    chosen s = chose("Source disk", SRC, SRC_SECTORS, SRC_TABLE, 1, 63, 100);
    chosen d = chose("Destination disk", DST, DST_SECTORS, DST_TABLE, 2, 290, 108);
    // Unlike with -select, the table goes to standard output here, between the opened line and the
    // partition line. That is why the lines of chose() are taken one by one. The log does not
    // differ from that of a run with -select.
    lines_t out = {opened(SRC, SRC_SECTORS)};
    out += SRC_TABLE;
    out += {"Select partition: ", "Partition 1 selected.", s.out[1], s.out[2]};
    out += {opened(DST, DST_SECTORS)};
    out += DST_TABLE;
    out += {"Select partition: ", "Partition 2 selected.", d.out[1], d.out[2]};
    out += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Feedback every 5 sectors (5%) of 108"};
    out += progress(5, 5, 100, 108);
    out += {"Destination larger than source; scanning 8 sectors"};
    out += progress(105, 5, 105, 108);
    out += progress(108, 1, 108, 108);
    out.push_back("Verdict: differs (1 sector in 1 range)");
    out += END_OF_RUN;

    lines_t log = e2e::log_header("slicediff", args, "partition copy");
    log += s.log;
    log += d.log;
    // With 00 as fill, a zero sector still counts as zero fill and not as source fill: positions
    // 100 and 106 are in the zero range and the source count is 0. The sectors filled with AA, BB
    // and E5 are then all other fill, 5 in number.
    log += {"Source disk fill byte  0", "Destination disk fill byte  0",
            "Source base sector 63 Destination base sector 290",
            "Sectors compared:          100", "Sectors match:              99",
            "Sectors differ:              1", "Bytes differ:                1", "Diffs range:  99",
            "Source (100) has 8 fewer sectors than destination (108)", "Zero fill:     2",
            "Src Byte fill (00): 0", "Dst Fill Byte same as Src Fill Byte", "Other fill:    5",
            "Other no fill: 1", "Zero fill range:  100, 106", "Src fill range:  ",
            "Dst fill range:  ", "Other fill range:  101-104, 107",
            "Other not filled range:  105"};
    log += {"Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
            "Destination content: 1.9 % zero sectors (largest run LBA 390-390), 4.6 % one-byte fill (largest run LBA 391-394), 93.5 % other"};
    log.push_back("Verdict: differs (1 sector in 1 range)");
    log += e2e::log_trailer();
    expect_output(r, out, log);
}

// A number that cannot be read, or that no entry has, ends the run at the
// drive it was meant for.
TEST_F(Slicediff, PartitionNotFound)
{
    add_both();
    // out_tail is what follows the opened line of the drive that failed; its last line is the
    // message that goes to the log too. source_found tells that the source was accepted and the
    // destination is the one that failed.
    struct missing_case {
        const char *name;
        std::vector<std::string> options;
        std::string input;
        bool source_found;
        lines_t out_tail;
    };
    // A value that cannot be read counts as partition 0, which no table has. 4294967297 is 2^32 +
    // 1: cut to 32 bits it would become 1 and silently pick a partition that exists, so it has to
    // end up as 0 as well.
    const missing_case cases[] = {
        {"-select value that is no number", {"-select", "first", "1"}, "", false,
         {"Could not find Source disk partition 0"}},
        {"-select number beyond the table", {"-select", "1", "5"}, "", true,
         {"Could not find Destination disk partition 5"}},
        {"-select number that wraps an int", {"-select", "4294967297", "1"}, "", false,
         {"Could not find Source disk partition 0"}},
        {"prompt at the end of input", {}, "", false,
         [] {
             lines_t t = SRC_TABLE;
             t += {"Select partition: ", "Partition 0 selected.",
                   "Could not find Source disk partition 0"};
             return t;
         }()},
        {"prompt answered with no number", {}, "two\n", false,
         [] {
             lines_t t = SRC_TABLE;
             t += {"Select partition: ", "Partition 0 selected.",
                   "Could not find Source disk partition 0"};
             return t;
         }()},
    };
    for (const missing_case &c : cases) {
        SCOPED_TRACE(c.name);
        auto args = args_for(SRC, DST, "00", "00", c.options);
        args.push_back("-new_log");
        e2e::result r = dir.run("slicediff", args, c.input);
        EXPECT_EQ(r.status, 1);

        // Starts with the case where the source fails. If the source was found, its three lines
        // replace this one and the destination's opened line follows. The drive that failed leaves
        // no description or table in the log.
        lines_t out = {opened(SRC, SRC_SECTORS)};
        lines_t log = e2e::log_header("slicediff", args, "partition copy");
        if (c.source_found) {
            chosen s = chose("Source disk", SRC, SRC_SECTORS, SRC_TABLE, 1, 63, 100);
            out = s.out;
            out += {opened(DST, DST_SECTORS)};
            log += s.log;
        }
        out += c.out_tail;
        // The message that ended the run is in the log too, and the verdict follows it.
        log += {c.out_tail.back()};
        const std::string verdict = std::string("Verdict: incomplete (the ") +
                                    (c.source_found ? "destination" : "source") +
                                    " drive or its partition could not be had)";
        out.push_back(verdict);
        log.push_back(verdict);
        expect_output(r, out, log);
    }
}

// An entry without sectors is no partition to compare: the run ends there
// instead of comparing 0 sectors and reporting them equal.
TEST_F(Slicediff, EntryWithoutSectorsIsNoPartition)
{
    // Entry index 2 is partition 3 to the user. It has a type and a start, so it differs from an
    // empty slot in everything but the missing length.
    fixture::image zero_length = src;
    zero_length.set_entry(0, 2, fixture::entry(0x83, 300, 0));
    lines_t zero_length_table = SRC_TABLE;
    zero_length_table[3] = " 3 P 000000300 000000000 0000/004/49 0000/004/49      83 Linux";

    struct empty_case {
        const char *name;
        const fixture::image *source;
        const lines_t *source_table;
        std::string src_number, dst_number;
        bool source_found;
        std::string line;
    };
    // Numbers 3 and 4 have a row in the table, so the message is "No partition", whereas a number
    // without a row gives the "Could not find" of PartitionNotFound. The pointers refer to images
    // and tables that outlive the loop.
    const empty_case cases[] = {
        {"empty slot on the source", &src, &SRC_TABLE, "3", "1", false, "No partition 3 on disk/sda"},
        {"empty slot on the destination", &src, &SRC_TABLE, "1", "4", true, "No partition 4 on disk/sdb"},
        {"entry of length 0", &zero_length, &zero_length_table, "3", "1", false,
         "No partition 3 on disk/sda"},
    };
    for (const empty_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The drives are set up again on every pass because the source image changes between the
        // cases.
        add(SRC, *c.source);
        add(DST, dst);
        auto args = args_for(SRC, DST, "00", "00", {"-select", c.src_number, c.dst_number});
        args.push_back("-new_log");
        e2e::result r = dir.run("slicediff", args);
        EXPECT_EQ(r.status, 1);

        lines_t out = {opened(SRC, SRC_SECTORS)};
        lines_t log = e2e::log_header("slicediff", args, "partition copy");
        if (c.source_found) {
            chosen s = chose("Source disk", SRC, SRC_SECTORS, *c.source_table, 1, 63, 100);
            out = s.out;
            out += {opened(DST, DST_SECTORS)};
            log += s.log;
        }
        const std::string verdict = std::string("Verdict: incomplete (the ") +
                                    (c.source_found ? "destination" : "source") +
                                    " drive or its partition could not be had)";
        out += {c.line, verdict};
        log += {c.line, verdict};
        expect_output(r, out, log);
    }
}

// A chain that loops is still usable up to the point where it is cut, so its partition 4 can be
// compared and the status is 0. A first sector without a signature gives no table at all, and the
// run ends with status 1.
TEST_F(Slicediff, TableThatCannotBeUsed)
{
    // Extended chain of the source: records at 200 and 300, the second
    // leading back to the first. Logical partition 2 lies at 363.
    fixture::image looping(500);
    // These are the sectors of destination partition 1, placed where logical partition 2 lies, so
    // the compare has to come out identical.
    looping.copy_from(dst, 189, 363, 100);
    // Links in the chain count from the start of the extended partition, 200, while logical
    // partitions count from their own record. So 200 + 100 leads to the record at 300, the
    // partition there starts at 300 + 63 = 363, and the last link, 200 + 0, returns to the first
    // record.
    looping.set_entry(0, 0, fixture::entry(0x05, 200, 300));
    looping.set_entry(200, 0, fixture::entry(0x83, 63, 37));
    looping.set_entry(200, 1, fixture::entry(0x05, 100, 200));
    looping.set_entry(300, 0, fixture::entry(0x07, 63, 100));
    looping.set_entry(300, 1, fixture::entry(0x05, 0, 100));

    // The entries stay in place and only the signature goes, so the refusal cannot come from an
    // empty table.
    fixture::image unsigned_mbr = src;
    unsigned_mbr.unsign(0);

    struct table_case {
        const char *name;
        const fixture::image *source;
        int status;
    };
    // The status also picks the expected text in the loop below.
    const table_case cases[] = {{"looping chain", &looping, 0},
                                {"no signature in sector 0", &unsigned_mbr, 1}};
    for (const table_case &c : cases) {
        SCOPED_TRACE(c.name);
        add(SRC, *c.source);
        add(DST, dst);
        auto args = args_for(SRC, DST, "00", "00", {"-select", "4", "1", "-new_log"});
        e2e::result r = dir.run("slicediff", args);
        EXPECT_EQ(r.status, c.status);

        lines_t out, log = e2e::log_header("slicediff", args, "partition copy");
        if (c.status == 0) {
            // The links of the chain are numbered along with the partitions, which makes the
            // second logical partition number 4. The rows show starts as stored in the records, 63
            // for partition 4, while the partition line gives the absolute 363. The link that
            // leads back is still listed as row 5.
            lines_t table = {TABLE_HEAD,
                             " 1 X 000000200 000000300 0000/003/12 0000/007/59      05 extended",
                             " 2 S 000000063 000000037 0000/001/01 0000/001/37      83 Linux",
                             " 3 x 000000100 000000200 0000/001/38 0000/004/48      05 extended",
                             " 4 S 000000063 000000100 0000/001/01 0000/002/37      07 NTFS",
                             " 5 x 000000000 000000100 0000/000/01 0000/001/37      05 extended",
                             " 6" + EMPTY_ROW, " 7" + EMPTY_ROW, " 8" + EMPTY_ROW};
            table += LEGEND;
            // The insertion below counts on the partition line being the last one in s.log.
            chosen s = chose("Source disk", SRC, 500, table, 4, 363, 100);
            // The run log tells that the table it shows is a cut chain.
            s.log.insert(s.log.end() - 1,
                         "Partition chain on disk/sda leads back to the record at LBA 200: chain cut there");
            chosen d = chose("Destination disk", DST, DST_SECTORS, DST_TABLE, 1, 189, 100);
            // On standard output the message about the chain comes right after the drive is
            // opened, before the partition line, so the lines of chose() are split up here.
            out = {opened(SRC, 500),
                   "Partition chain on disk/sda leads back to the record at LBA 200: chain cut there",
                   s.out[1], s.out[2]};
            out += d.out;
            out += {"Source disk fill byte  0", "Destination disk fill byte  0",
                    "Feedback every 5 sectors (5%) of 100"};
            out += progress(5, 5, 100, 100);
            out.push_back("Verdict: identical");
            out += END_OF_RUN;
            log += s.log;
            log += d.log;
            log += {"Source disk fill byte  0", "Destination disk fill byte  0",
                    "Source base sector 363 Destination base sector 189",
                    "Sectors compared:          100", "Sectors match:             100",
                    "Sectors differ:              0", "Bytes differ:                0",
                    "Diffs range:  "};
            log += {"Source content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other",
                    "Destination content: 0.0 % zero sectors, 0.0 % one-byte fill, 100.0 % other"};
            log.push_back("Verdict: identical");
            log += e2e::log_trailer();
        } else {
            // The number given with -select does not matter in this case: without a table no
            // partition is looked up, and the log gets no drive description.
            out = {opened(SRC, SRC_SECTORS),
                   "Could not read Source disk partition table on drive disk/sda"};
            log += {"Could not read Source disk partition table on drive disk/sda"};
            out.push_back("Verdict: incomplete (the source drive or its partition could not be had)");
            log.push_back(out.back());
        }
        expect_output(r, out, log);
    }
}

TEST_F(Slicediff, DriveThatDoesNotOpen)
{
    add(DST, dst);
    // Model and serial are left unset, which accounts for the run of spaces in "Open   0 on
    // drive": both are empty and the size is 0.
    e2e::drive broken;
    broken.path = SRC;
    broken.cylinders = 1;
    broken.geometry_fails = true;
    dir.add_drive(broken, src);
    auto args = args_for(SRC, DST, "00", "00", {"-select", "1", "1"});
    e2e::result r = dir.run("slicediff", args);
    EXPECT_EQ(r.status, 1);
    // The simulated drive is a regular file to stat: the hint follows.
    const std::string hint =
        "disk/sda is a regular file, not a drive (give -image to read it as a disk image)";
    // The hint comes before the failure message on standard output but after it in the log, so the
    // two expectations cannot share one list.
    EXPECT_EQ(e2e::mask(r.out), e2e::text_of({"ioctl(HDIO_GETGEO) status\t= -1", hint,
                                         "Open   0 on drive disk/sda",
                                         "slicediff could not open drive disk/sda, status code 1",
                                         "Verdict: incomplete (the source drive or its partition could not be had)"}));
    // The log header is there although no drive could be opened: the log is begun before the
    // drives are.
    lines_t log = e2e::log_header("slicediff", args, "partition copy");
    log += {"slicediff could not open drive disk/sda, status code 1", hint,
            "Verdict: incomplete (the source drive or its partition could not be had)"};
    EXPECT_EQ(e2e::mask(dir.read(LOG)), e2e::text_of(log));
}

TEST_F(Slicediff, UsagePaths)
{
    add_both();
    struct usage_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        lines_t before_usage;
    };
    // Puts the seven required parameters in front of the options, so that a case fails on its
    // options and not on missing parameters.
    auto with = [](std::vector<std::string> options) {
        std::vector<std::string> a = {"t", "h", "o", SRC, "00", DST, "00"};
        a.insert(a.end(), options.begin(), options.end());
        return a;
    };
    // Missing parameters are the one case with status 1; the others print the usage and end with
    // 0. In the case of the unknown option the options after it are still read, and the complaint
    // appears once before a single usage text.
    const usage_case cases[] = {
        {"missing parameters", {"t", "h", "o", SRC, "00", DST}, 1,
         {"slicediff: Missing parameters"}},
        {"usage asked for", with({"-h"}), 0, {}},
        {"-select with one value", with({"-select", "1"}), 0,
         {"slicediff -select requires two parameters: src partition index",
          "and dst partition index"}},
        {"-log_name without a name", with({"-log_name"}), 0,
         {"slicediff: -log_name option requires a logfile name"}},
        {"-comment without a text", with({"-comment"}), 0,
         {"slicediff: comment required with -comment"}},
        {"unknown option, then a good one", with({"-bogus", "-boot", "-h"}), 0,
         {"Invalid parameter: -bogus"}},
        {"same device for both drives", {"t", "h", "o", SRC, "00", SRC, "00", "-select", "1", "1"},
         0, {"Source and destination drives must be different"}},
    };
    for (const usage_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::result r = dir.run("slicediff", c.args);
        EXPECT_EQ(r.status, c.status);
        lines_t out = c.before_usage;
        out += USAGE;
        // No masking is needed, as the usage text holds no times.
        EXPECT_EQ(r.out, e2e::text_of(out));
        EXPECT_FALSE(dir.exists(LOG)) << "no log is opened";
        // The run has to stop before any sector is read, including the case where one drive is
        // named for both sides.
        EXPECT_EQ(dir.transfers(SRC).reads, 0u);
    }
}

}  // namespace
