// corrupt end to end: the byte change and its verification on plain files and
// simulated drives, every refusal (with the file's bytes checked afterwards),
// the usage rules, and the run log entry of a verified change.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using bytes = std::vector<uint8_t>;
using text_lines = std::vector<std::string>;

// The runner hands the program its bare name as argv[0].
const std::string PROG = "corrupt";

// The first line of every run: a blank line, then the build banner.
text_lines banner()
{
    return {"", PROG + " compiled at <TIME> on <DATE>"};
}

text_lines with_banner(const text_lines &rest)
{
    text_lines all = banner();
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

text_lines usage()
{
    return {"Usage: " + PROG + " test-case host operator file_name offset hex_value [-options]",
            "-comment \" ... \"\tGive comment on command line",
            "-new_log\tStart a new log file (default is append to old log file)",
            "-log_name <name>\tUse different log file (default is corlog.txt)",
            "-h\tPrint this option list"};
}

text_lines masked_lines(const std::string &text)
{
    return e2e::lines(e2e::mask(text));
}

// The line that announces a change before the file is opened for writing:
// the change line's own words, "Changing" for "Change".
std::string announced(const std::string &change)
{
    return "Changing" + change.substr(std::string("Change").size());
}

// The run log entry of a verified change with a -comment option.
text_lines log_entry(const std::vector<std::string> &args, const std::string &comment,
                     const std::string &change)
{
    text_lines entry = e2e::log_header(PROG, args, comment);
    entry.push_back(announced(change));
    entry.push_back(change);
    entry.insert(entry.end(), e2e::log_trailer().begin(), e2e::log_trailer().end());
    return entry;
}

const bytes START = {0x00, 0x11, 0x22, 0x33, 0x44};

struct change_case {
    const char *name;
    const char *offset;
    const char *value;
    int status;
    const char *message;  // standard output after the banner; %s is the program
    bytes after;          // the file's bytes afterwards
};

void PrintTo(const change_case &c, std::ostream *os) { *os << c.name; }

std::string fill_prog(const char *format)
{
    std::string out = format;
    for (size_t at = out.find("%s"); at != std::string::npos; at = out.find("%s"))
        out.replace(at, 2, PROG);
    return out;
}

class CorruptChange : public ::testing::TestWithParam<change_case> {};

// Each case starts from the same five-byte file; a refusal must leave it as it
// was (same bytes, same length) and write no run log.
TEST_P(CorruptChange, ChangesOrRefusesAndLeavesTheFileAsExpected)
{
    const change_case &c = GetParam();
    e2e::workdir wd;
    wd.write("target.bin", std::string(START.begin(), START.end()));
    std::vector<std::string> args = {"case-7", "host-1", "tester", "target.bin", c.offset,
                                     c.value, "-comment", "one byte"};
    e2e::result r = wd.run("corrupt", args);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(wd.bytes("target.bin"), c.after);
    if (c.status == 0) {
        std::string change = fill_prog(c.message);
        EXPECT_EQ(masked_lines(r.out),
                  with_banner({change, "elapsed time <ELAPSED>", "Normal exit"}));
        EXPECT_EQ(masked_lines(wd.read("corlog.txt")), log_entry(args, "one byte", change));
    } else {
        EXPECT_EQ(masked_lines(r.out), with_banner(e2e::lines(fill_prog(c.message))));
        EXPECT_FALSE(wd.exists("corlog.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CorruptChange,
    ::testing::Values(
        change_case{"FirstByte", "0", "41", 0,
                    "Change byte 0 of file target.bin from 0x00 to 0x41",
                    {0x41, 0x11, 0x22, 0x33, 0x44}},
        change_case{"OneDigitIsPadded", "2", "7", 0,
                    "Change byte 2 of file target.bin from 0x22 to 0x07",
                    {0x00, 0x11, 0x07, 0x33, 0x44}},
        // A byte is one or two digits: a third is no part of it to be dropped.
        change_case{"ThreeDigitsRefused", "1", "123", 1,
                    "%s: Replacement value (123) is not valid\n", START},
        change_case{"LowerCaseDigitsAndLastByte", "4", "fe", 0,
                    "Change byte 4 of file target.bin from 0x44 to 0xFE",
                    {0x00, 0x11, 0x22, 0x33, 0xFE}},
        // The write happens and is verified even when nothing changes.
        change_case{"SameValue", "3", "33", 0,
                    "Change byte 3 of file target.bin from 0x33 to 0x33", START},
        change_case{"ValueNotHex", "0", "zz", 1,
                    "%s: Replacement value (zz) is not valid\n", START},
        // A sign is no digit: "-c" must not turn into 0xF4.
        change_case{"ValueWithSign", "0", "-c", 1,
                    "%s: Replacement value (-c) is not valid\n", START},
        change_case{"ValueEmpty", "0", "", 1, "%s: Replacement value () is not valid\n", START},
        change_case{"OffsetNotANumber", "abc", "41", 1,
                    "%s: Offset value (abc) is not valid\n", START},
        // The offset is checked before the value.
        change_case{"OffsetCheckedFirst", "abc", "zz", 1,
                    "%s: Offset value (abc) is not valid\n", START},
        // At the end the read finds nothing and the file is not extended.
        change_case{"OffsetAtLength", "5", "41", 1, "%s: Read failed\n", START},
        change_case{"OffsetFarPastLength", "1000000", "41", 1, "%s: Read failed\n", START},
        change_case{"OffsetBeyondSeekRange", "18446744073709551615", "41", 1,
                    "%s: Offset 18446744073709551615 is not valid for target.bin\n"
                    "Error: 22 (Invalid argument)\n",
                    START}),
    [](const ::testing::TestParamInfo<change_case> &info) { return std::string(info.param.name); });

TEST(CorruptOpen, MissingFileIsRefusedAndNotCreated)
{
    e2e::workdir wd;
    e2e::result r = wd.run("corrupt", {"c", "h", "o", "absent.bin", "0", "41", "-comment", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(masked_lines(r.out),
              with_banner({PROG + ": Open absent.bin failed with error 2 (No such file or directory)"}));
    EXPECT_FALSE(wd.exists("absent.bin"));
    EXPECT_FALSE(wd.exists("corlog.txt"));
}

TEST(CorruptOpen, OpenFailsBeforeTheArgumentsAreConverted)
{
    e2e::workdir wd;
    e2e::result r = wd.run("corrupt", {"c", "h", "o", "absent.bin", "abc", "zz", "-comment", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(masked_lines(r.out),
              with_banner({PROG + ": Open absent.bin failed with error 2 (No such file or directory)"}));
}

// The file is read before it is opened for writing: a FIFO without a writer
// does not hold the run up there; the seek refuses it, and no log is written.
TEST(CorruptOpen, FifoIsRefusedAtTheSeekWithoutWaiting)
{
    e2e::workdir wd;
    ASSERT_EQ(mkfifo(wd.file("pipe").c_str(), 0644), 0);
    e2e::result r = wd.run("corrupt", {"c", "h", "o", "pipe", "0", "41", "-comment", "x"}, "", 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(masked_lines(r.out),
              with_banner({PROG + ": Offset 0 is not valid for pipe", "Error: 29 (Illegal seek)"}));
    EXPECT_FALSE(wd.exists("corlog.txt"));
}

struct usage_case {
    const char *name;
    std::vector<std::string> args;
    text_lines before_usage;  // messages printed ahead of the usage text
};

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

class CorruptUsage : public ::testing::TestWithParam<usage_case> {};

// The usage ends the run with status 0 before the file is opened: the file
// (here the name of a missing one) is neither reported nor created, nor changed.
TEST_P(CorruptUsage, ShowsTheUsageOnceAndOpensNothing)
{
    const usage_case &c = GetParam();
    e2e::workdir wd;
    wd.write("target.bin", std::string(START.begin(), START.end()));
    e2e::result r = wd.run("corrupt", c.args);
    EXPECT_EQ(r.status, 0);
    text_lines expected = banner();
    for (const auto &line : c.before_usage)
        expected.push_back(fill_prog(line.c_str()));
    for (const auto &line : usage())
        expected.push_back(line);
    EXPECT_EQ(masked_lines(r.out), expected);
    EXPECT_EQ(wd.bytes("target.bin"), START);
    EXPECT_FALSE(wd.exists("absent.bin"));
    EXPECT_FALSE(wd.exists("corlog.txt"));
    EXPECT_FALSE(wd.exists("other.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptUsage,
    ::testing::Values(
        usage_case{"NoArguments", {}, {}},
        usage_case{"FiveArguments", {"c", "h", "o", "target.bin", "0"}, {}},
        usage_case{"HelpAfterSixArguments", {"c", "h", "o", "target.bin", "0", "41", "-h"}, {}},
        usage_case{"HelpOnAMissingFile", {"c", "h", "o", "absent.bin", "0", "41", "-h"}, {}},
        // Nothing after -h is examined, so the bad option draws no message.
        usage_case{"OptionsAfterHelpIgnored",
                   {"c", "h", "o", "target.bin", "0", "41", "-h", "-bogus"}, {}},
        // Examination goes on after a bad one; the usage is still printed once.
        usage_case{"InvalidParametersAllReported",
                   {"c", "h", "o", "target.bin", "0", "41", "-x", "-new_log", "y", "-h"},
                   {"Invalid parameter: -x", "Invalid parameter: y"}},
        usage_case{"CommentWithoutText",
                   {"c", "h", "o", "target.bin", "0", "41", "-comment"},
                   {"%s: -comment option requires a comment"}},
        usage_case{"LogNameWithoutName",
                   {"c", "h", "o", "target.bin", "0", "41", "-log_name", "other.log", "-log_name"},
                   {"%s: -log_name option requires a logfile name"}}),
    [](const ::testing::TestParamInfo<usage_case> &info) { return std::string(info.param.name); });

TEST(CorruptLog, AppendsByDefaultAndStartsANewLogWithNewLog)
{
    e2e::workdir wd;
    wd.write("target.bin", std::string(START.begin(), START.end()));
    std::vector<std::string> first = {"c1", "h1", "o1", "target.bin", "0", "01", "-comment", "first"};
    std::vector<std::string> second = {"c2", "h2", "o2", "target.bin", "1", "02", "-comment", "second"};
    ASSERT_EQ(wd.run("corrupt", first).status, 0);
    ASSERT_EQ(wd.run("corrupt", second).status, 0);

    text_lines both = log_entry(first, "first", "Change byte 0 of file target.bin from 0x00 to 0x01");
    text_lines entry2 = log_entry(second, "second", "Change byte 1 of file target.bin from 0x11 to 0x02");
    both.insert(both.end(), entry2.begin(), entry2.end());
    EXPECT_EQ(masked_lines(wd.read("corlog.txt")), both);

    std::vector<std::string> third = {"c3", "h3", "o3", "target.bin", "2", "03", "-new_log",
                                      "-comment", "third"};
    ASSERT_EQ(wd.run("corrupt", third).status, 0);
    EXPECT_EQ(masked_lines(wd.read("corlog.txt")),
              log_entry(third, "third", "Change byte 2 of file target.bin from 0x22 to 0x03"));
    EXPECT_EQ(wd.bytes("target.bin"), (bytes{0x01, 0x02, 0x03, 0x33, 0x44}));
}

// A log name is kept whole (a cut one would be another file's); the comment
// is still cut to 79 characters.
TEST(CorruptLog, LogNameIsKeptWholeLongCommentIsCutTo79Characters)
{
    e2e::workdir wd;
    wd.write("target.bin", std::string(START.begin(), START.end()));
    const std::string long_name(85, 'n');
    const std::string long_comment(90, 'c');
    std::vector<std::string> args = {"c", "h", "o", "target.bin", "0", "41", "-log_name", long_name,
                                     "-comment", long_comment};
    ASSERT_EQ(wd.run("corrupt", args).status, 0);
    EXPECT_FALSE(wd.exists("corlog.txt"));
    EXPECT_FALSE(wd.exists(long_name.substr(0, 79)));
    EXPECT_EQ(masked_lines(wd.read(long_name)),
              log_entry(args, long_comment.substr(0, 79),
                        "Change byte 0 of file target.bin from 0x00 to 0x41"));
}

// Without -comment the prompt comes before the change is made, as the log
// holds the change before the file is opened for writing; a run refused
// before that asks nothing.
TEST(CorruptLog, CommentIsAskedBeforeTheChangeAndOnlyWhenItIsMade)
{
    e2e::workdir wd;
    wd.write("target.bin", std::string(START.begin(), START.end()));
    std::vector<std::string> args = {"c", "h", "o", "target.bin", "0", "41"};
    e2e::result r = wd.run("corrupt", args, "typed here\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(masked_lines(r.out),
              with_banner({"Type a descriptive comment and press ENTER",
                           "Change byte 0 of file target.bin from 0x00 to 0x41",
                           "elapsed time <ELAPSED>", "Normal exit"}));
    text_lines expected = log_entry(args, "typed here",
                                    "Change byte 0 of file target.bin from 0x00 to 0x41");
    expected.insert(expected.begin() + 8, "");  // the typed line end stays in the comment
    EXPECT_EQ(masked_lines(wd.read("corlog.txt")), expected);

    e2e::result refused = wd.run("corrupt", {"c", "h", "o", "target.bin", "9", "41"}, "unused\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(masked_lines(refused.out), with_banner({PROG + ": Read failed"}));
}

// ---------------------------------------------------------------- drives

constexpr uint64_t DRIVE_SECTORS = 8;

fixture::image drive_image()
{
    fixture::image img(DRIVE_SECTORS);
    img.number_sectors(0, DRIVE_SECTORS);
    return img;
}

struct drive_case {
    const char *name;
    uint64_t offset;
    std::vector<uint64_t> write_errors;
    std::vector<uint64_t> zero_reads;
    int status;
    const char *message;  // a refusal after the banner; %s is the program
    uint64_t writes;      // writes the drive saw
};

void PrintTo(const drive_case &c, std::ostream *os) { *os << c.name; }

class CorruptDrive : public ::testing::TestWithParam<drive_case> {};

TEST_P(CorruptDrive, ChangesOnlyAVerifiedByteAndNeverExtendsTheDrive)
{
    const drive_case &c = GetParam();
    e2e::workdir wd;
    e2e::drive d;
    d.path = "disk/sdb";
    d.write_errors = c.write_errors;
    d.zero_reads = c.zero_reads;
    fixture::image img = drive_image();
    wd.add_drive(d, img);

    std::string offset = std::to_string(c.offset);
    e2e::result r = wd.run("corrupt", {"c", "h", "o", "disk/sdb", offset, "a5", "-comment", "drive"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(wd.transfers("disk/sdb").writes, c.writes);

    bytes expected = img.bytes();
    if (c.status == 0) {
        char change[128];
        snprintf(change, sizeof change, "Change byte %llu of file disk/sdb from 0x%02X to 0xA5",
                 static_cast<unsigned long long>(c.offset), expected[c.offset]);
        expected[c.offset] = 0xA5;
        EXPECT_EQ(masked_lines(r.out),
                  with_banner({change, "elapsed time <ELAPSED>", "Normal exit"}));
        EXPECT_TRUE(wd.exists("corlog.txt"));
    } else {
        EXPECT_EQ(masked_lines(r.out), with_banner({fill_prog(c.message)}));
        if (c.writes == 0) {
            EXPECT_FALSE(wd.exists("corlog.txt"));
        } else {
            // A failure after the announced change is the last line of its entry.
            text_lines log = masked_lines(wd.read("corlog.txt"));
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log[log.size() - 2].rfind("Changing byte 1025 of file disk/sdb from 0x", 0), 0u)
                << log[log.size() - 2];
            EXPECT_EQ(log.back(), fill_prog(c.message));
        }
    }
    EXPECT_EQ(wd.bytes("disk/sdb"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptDrive,
    ::testing::Values(
        drive_case{"ByteInThirdSector", 2 * 512 + 1, {}, {}, 0, "", 1},
        drive_case{"FailedWrite", 2 * 512 + 1, {2}, {}, 1, "%s: Write failed", 1},
        // An error on another sector does not touch this one.
        drive_case{"WriteErrorElsewhere", 2 * 512 + 1, {1, 3}, {}, 0, "", 1},
        drive_case{"ReadOfNothing", 5 * 512, {}, {5}, 1, "%s: Read failed", 0},
        drive_case{"AtTheDrivesEnd", DRIVE_SECTORS * 512, {}, {}, 1, "%s: Read failed", 0},
        drive_case{"PastTheDrivesEnd", DRIVE_SECTORS * 512 + 4096, {}, {}, 1, "%s: Read failed",
                   0}),
    [](const ::testing::TestParamInfo<drive_case> &info) { return std::string(info.param.name); });

}  // namespace
