// benchnote and trialnote end to end: the record each writes, its date, the
// argument counts, the replacement of an earlier record and a record file that
// cannot be opened. trialnote is run from the same bin folder (build both).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "drivekit.h"
#include "e2e.h"

namespace {

using text_lines = std::vector<std::string>;

// The runner hands the program its bare name as argv[0].
text_lines banner(const std::string &name)
{
    return {"", name,
            " @(#) " + name + " Linux Version 1.2 Created 02/18/05 at 08:49:40",
            "compiled at <TIME> on <DATE>"};
}

text_lines with_banner(const std::string &name, const text_lines &rest)
{
    text_lines all = banner(name);
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

std::string usage(const std::string &name)
{
    if (name == "benchnote")
        return "Usage: " + name + " disk host operator OS";
    return "Usage: " + name + " test-case host operator src dst [media]";
}

// The date line of a record taken between before and after, as ctime gives it
// with its own line end, followed by the line end of the record's format.
bool date_within(const std::string &date_text, time_t before, time_t after)
{
    // The runner gives the programs TZ=UTC; read the clock the same way.
    setenv("TZ", "UTC", 1);
    tzset();
    for (time_t t = before; t <= after; t++) {  // bound: the run's few seconds
        if (date_text == std::string("Date: ") + ctime(&t) + "\n")
            return true;
    }
    return false;
}

// Runs a record tool and checks standard output, status and the record file;
// record_lines are the lines before the date (empty: the file must not change).
void run_and_check(e2e::workdir &wd, const std::string &name, const std::vector<std::string> &args,
                   int status, const text_lines &out_after_banner, const char *record_file,
                   const text_lines &record_lines, const std::string &left_as)
{
    time_t before = time(nullptr);
    e2e::result r = wd.run(name, args);
    time_t after = time(nullptr);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(e2e::lines(e2e::mask(r.out)), with_banner(name, out_after_banner));

    std::string record = wd.read(record_file);
    if (record_lines.empty()) {
        EXPECT_EQ(record, left_as);
        return;
    }
    std::string head;
    for (const auto &line : record_lines)
        head += line + "\n";
    ASSERT_GE(record.size(), head.size());
    EXPECT_EQ(record.substr(0, head.size()), head);
    EXPECT_TRUE(date_within(record.substr(head.size()), before, after))
        << "date part: [" << record.substr(head.size()) << "]";
}

const std::string OLD_RECORD = "an earlier record\n";

struct record_case {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    text_lines record;  // lines before the date; empty: usage, the old record stays
};

void PrintTo(const record_case &c, std::ostream *os) { *os << c.name; }

class RecordTool : public ::testing::TestWithParam<record_case> {};

TEST_P(RecordTool, WritesTheRecordOrLeavesTheOldOne)
{
    const record_case &c = GetParam();
    const std::string name = c.program;
    const char *file = name == "benchnote" ? "setup.txt" : "case.txt";
    e2e::workdir wd;
    wd.write(file, OLD_RECORD);
    if (c.record.empty())
        run_and_check(wd, name, c.args, 1, {usage(name)}, file, {}, OLD_RECORD);
    else
        run_and_check(wd, name, c.args, 0, {}, file, c.record, "");
    // Neither tool writes the other's record or any run log.
    EXPECT_FALSE(wd.exists(name == "benchnote" ? "case.txt" : "setup.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordTool,
    ::testing::Values(
        record_case{"BenchFourArguments", "benchnote", {"WD 40GB", "host-3", "Jane Doe", "Linux 2.4"},
                    {"Disk: WD 40GB", "Host: host-3", "Operator: Jane Doe", "OS: Linux 2.4"}},
        record_case{"BenchEmptyArgument", "benchnote", {"d", "", "o", "os"},
                    {"Disk: d", "Host: ", "Operator: o", "OS: os"}},
        record_case{"BenchNoArguments", "benchnote", {}, {}},
        record_case{"BenchThreeArguments", "benchnote", {"d", "h", "o"}, {}},
        record_case{"BenchFiveArguments", "benchnote", {"d", "h", "o", "os", "extra"}, {}},
        record_case{"TrialFiveArguments", "trialnote", {"case-12", "host-3", "Jane", "/dev/hda", "/dev/hdc"},
                    {"Case: case-12", "Host: host-3", "Operator: Jane",
                     "Disks: src(/dev/hda) dst (/dev/hdc) other (none)"}},
        record_case{"TrialMedia", "trialnote", {"c", "h", "o", "s", "d", "usb-7"},
                    {"Case: c", "Host: h", "Operator: o", "Disks: src(s) dst (d) other (usb-7)"}},
        record_case{"TrialEmptyMedia", "trialnote", {"c", "h", "o", "s", "d", ""},
                    {"Case: c", "Host: h", "Operator: o", "Disks: src(s) dst (d) other (none)"}},
        record_case{"TrialSeventhIgnored", "trialnote", {"c", "h", "o", "s", "d", "m", "seven", "eight"},
                    {"Case: c", "Host: h", "Operator: o", "Disks: src(s) dst (d) other (m)"}},
        record_case{"TrialFourArguments", "trialnote", {"c", "h", "o", "s"}, {}},
        record_case{"TrialNoArguments", "trialnote", {}, {}}),
    [](const ::testing::TestParamInfo<record_case> &info) { return std::string(info.param.name); });

TEST(RecordTool, SecondRunReplacesTheFirst)
{
    e2e::workdir wd;
    run_and_check(wd, "benchnote", {"disk-a", "h1", "o1", "os1"}, 0, {}, "setup.txt",
                  {"Disk: disk-a", "Host: h1", "Operator: o1", "OS: os1"}, "");
    run_and_check(wd, "benchnote", {"b", "h2", "o2", "os2"}, 0, {}, "setup.txt",
                  {"Disk: b", "Host: h2", "Operator: o2", "OS: os2"}, "");
    run_and_check(wd, "trialnote", {"case-long-name", "h1", "o1", "s1", "d1", "m1"}, 0, {},
                  "case.txt",
                  {"Case: case-long-name", "Host: h1", "Operator: o1", "Disks: src(s1) dst (d1) other (m1)"},
                  "");
    run_and_check(wd, "trialnote", {"c2", "h2", "o2", "s2", "d2"}, 0, {}, "case.txt",
                  {"Case: c2", "Host: h2", "Operator: o2", "Disks: src(s2) dst (d2) other (none)"}, "");
}

// A folder in the record file's place cannot be opened for writing (even by
// root, unlike a folder without write permission): the tool says so, ends
// with status 1 and leaves the folder as it was.
TEST(RecordTool, RecordFileThatCannotBeOpened)
{
    struct blocked_case {
        const char *program;
        std::vector<std::string> args;
        const char *file;
    };
    const blocked_case cases[] = {
        {"benchnote", {"d", "h", "o", "os"}, "setup.txt"},
        {"trialnote", {"c", "h", "o", "s", "d", "m"}, "case.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        e2e::workdir wd;
        wd.write(std::string(c.file) + "/inside", "kept\n");
        e2e::result r = wd.run(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::lines(e2e::mask(r.out)),
                  with_banner(c.program, {std::string("Unable to open \"") + c.file +
                                          "\" error code 21 (Is a directory)"}));
        EXPECT_EQ(wd.read(std::string(c.file) + "/inside"), "kept\n");
    }
}

// A record that cannot be written out (past the file size limit, as on a
// full disk) is reported on standard output and standard error and ends with
// the status of a run whose record or log was lost, not as a written record;
// the old record stays whole and no temporary file is left beside it.
TEST(RecordTool, RecordThatCannotBeWrittenFails)
{
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *file;
    } cases[] = {
        {"benchnote", {"d", "h", "o", "os"}, "setup.txt"},
        {"trialnote", {"c", "h", "o", "s", "d"}, "case.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        e2e::workdir wd;
        wd.write(c.file, "old\n");
        e2e::run_options limited;
        limited.file_size_limit = 10;  // less than any record
        e2e::result r = wd.run(c.program, c.args, limited);
        EXPECT_EQ(r.status, RUN_LOG_FAILED);
        EXPECT_EQ(e2e::lines(e2e::mask(r.out)),
                  with_banner(c.program, {std::string("Unable to write \"") + c.file +
                                          "\" error code 27 (File too large)"}));
        EXPECT_EQ(r.err, std::string("Record ") + c.file + " could not be written: File too large\n");
        EXPECT_EQ(wd.read(c.file), "old\n");
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(wd.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [&](const std::string &n) { return n.rfind(std::string(c.file) + ".", 0) == 0; }),
                  0);
    }
}

}  // namespace
