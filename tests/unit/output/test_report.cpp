// The run report record, its JSON and verdict, and the SVG map drawn from it,
// filled through the same calls the compare programs make.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "drivekit.h"
#include "fixture.h"
#include "output/record.h"

namespace {

using nlohmann::json;

const char *const SCCS[3] = {"@(#) drivediff Linux Version 1.2 Created 02/18/05 at 08:49:40",
                             "Dec 30 2026", "08:00:00"};

std::string read_text(const std::string &path)
{
    const std::vector<uint8_t> bytes = fixture::read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// What the programs keep until exit, a test gives back.
std::vector<std::unique_ptr<disk_control_block>> owned_blocks;
std::vector<std::unique_ptr<range_list>> owned_lists;

range_list *new_list()
{
    owned_lists.emplace_back(create_range_list());
    return owned_lists.back().get();
}

fill_tally new_tally()
{
    fill_tally t{};
    for (int c = 0; c < FILL_CLASS_COUNT; c++)
        t.ranges[c] = new_list();
    reset_fill_tally(&t);
    return t;
}

// A drive record as open_disk leaves it.
disk_control_block *drive(const char *path, uint64_t sectors)
{
    owned_blocks.emplace_back(new disk_control_block());  // zeroed, with the record's alignment
    disk_control_block *d = owned_blocks.back().get();
    snprintf(d->identity.device_path, sizeof d->identity.device_path, "%s", path);
    snprintf(d->identity.model, sizeof d->identity.model, "SIM MODEL");
    snprintf(d->identity.serial, sizeof d->identity.serial, "SER1");
    d->identity.is_scsi = 1;
    d->geometry.total_sectors = sectors;
    d->geometry.heads = 16;
    d->geometry.sectors_per_track = 63;
    d->geometry.cylinders = sectors / (16 * 63);
    d->geometry.geometry_valid = 1;
    return d;
}

class Report : public testing::Test {
public:
    std::string dir;

    void SetUp() override
    {
        report_reset();
        char tmpl[] = "/tmp/report-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        report_reset();
        owned_lists.clear();
        owned_blocks.clear();
    }

    // The options as a program's parser takes them.
    void options(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        args.insert(args.begin(), "drivediff");
        for (std::string &a : args)
            argv.push_back(a.data());
        for (int i = 1; i < (int)argv.size(); i++)
            ASSERT_EQ(report_option("drivediff", (int)argv.size(), argv.data(), &i), 1) << args[i];
    }

    // The header and two drives, as log_open and log_disk note them.
    void begin(uint64_t src_sectors, uint64_t dst_sectors, const char *comment = "copy 2\n")
    {
        static char *argv[] = {(char *)"drivediff", (char *)"T1", (char *)"lab4", (char *)"ann",
                               (char *)"disk/sda", (char *)"e5", (char *)"disk/sdb", (char *)"0"};
        report_note_header(SCCS, 8, argv, comment);
        report_note_drive("Source", drive("disk/sda", src_sectors));
        report_note_drive("Destination", drive("disk/sdb", dst_sectors));
        report_fill_bytes(0xE5, 0x00);
    }

    // A whole-drive compare of n sectors with the given differing LBAs.
    void compare(uint64_t n, const std::vector<uint64_t> &diffs, uint64_t src_first = 0,
                 uint64_t dst_first = 0)
    {
        range_list *list = new_list();
        report_compare(list, src_first, dst_first, n);
        for (uint64_t lba : diffs)
            add_to_range(list, lba);
        report_compare_counts(n - diffs.size(), diffs.size(), 0, diffs.size() * 3);
    }

    void close() { report_note_close(1000, 1065); }

    json parsed() { return json::parse(report_json_text()); }
};

TEST_F(Report, KeepsEveryRangeInAbsoluteLbasWhileTheLogListStopsAtTwenty)
{
    options({"-report", dir + "/r.json"});
    begin(10000, 12000);
    range_list *list = new_list();
    report_compare(list, 100, 300, 5000);
    for (uint64_t k = 0; k < 25; k++)
        add_to_range(list, k * 10);  // 25 separate positions
    add_to_range(list, 241);         // extends the last range
    report_compare_counts(4974, 26, 0, 26);
    EXPECT_EQ(list->count, RANGE_CAPACITY);
    EXPECT_EQ(list->more, 6);  // the five past the twentieth range, and 241 after them

    fill_tally fills = new_tally();
    report_scan(&fills, 10000, 10010, 9000);
    tally_fill(&fills, FILL_ZERO, 1000);
    tally_fill(&fills, FILL_ZERO, 1001);
    tally_fill(&fills, FILL_SRC, 1005);
    report_read_error(REPORT_DESTINATION, 10007, -1);
    report_read_error(REPORT_SOURCE, 150, 1);
    close();

    json j = parsed();
    const json &ranges = j["compares"][0]["differing_ranges"];
    ASSERT_EQ(ranges.size(), 25u);
    EXPECT_EQ(ranges[0]["source"], json::array({100, 100}));
    EXPECT_EQ(ranges[0]["destination"], json::array({300, 300}));
    EXPECT_EQ(ranges[24]["source"], json::array({340, 341}));
    EXPECT_EQ(ranges[24]["destination"], json::array({540, 541}));
    const json &scan = j["excess_scans"][0];
    EXPECT_EQ(scan["ranges"]["zero_fill"], json::parse("[[10000,10001]]"));
    EXPECT_EQ(scan["ranges"]["source_fill"], json::parse("[[10005,10005]]"));
    EXPECT_EQ(scan["counts"]["zero_fill"], 2);
    EXPECT_EQ(scan["counts"]["source_fill"], 1);
    EXPECT_EQ(j["counts"]["sectors_compared"], 5000);
    EXPECT_EQ(j["counts"]["sectors_differ"], 26);
    EXPECT_EQ(j["counts"]["bytes_differ"], 26);
    EXPECT_EQ(j["counts"]["excess_sectors"], 10);
    EXPECT_EQ(j["counts"]["zero_fill"], 2);
    EXPECT_EQ(j["counts"]["source_read_errors"], 1);
    EXPECT_EQ(j["counts"]["destination_read_errors"], 1);
    EXPECT_EQ(j["read_errors"][0], json::parse(R"({"drive":"destination","lba":10007,"status":-1})"));
    EXPECT_EQ(j["verdict"], "differs");
}

TEST_F(Report, HeaderAndDrivesAsTheLogShowsThem)
{
    options({"-report", dir + "/r.json"});
    begin(2016, 4032);
    disk_control_block *nvme = drive("/dev/disk/by-id/nvme-x", 2016);
    nvme->identity.kind = DRIVE_NVME;
    nvme->identity.write_protected = 1;
    snprintf(nvme->identity.node_path, sizeof nvme->identity.node_path, "/dev/nvme0n1");
    snprintf(nvme->identity.kind_line, sizeof nvme->identity.kind_line, "NVMe drive: firmware 1.2.3, namespace 1");
    report_note_drive("Third", nvme);  // a record as the probe of such a drive fills it
    compare(2016, {});
    close();
    json j = parsed();
    const json &n = j["drives"][2];
    EXPECT_EQ(n["device_kind"], "nvme");
    EXPECT_EQ(n["resolved_device"], "/dev/nvme0n1");
    EXPECT_TRUE(n["write_protected"].get<bool>());
    EXPECT_EQ(n["kind_line"], "NVMe drive: firmware 1.2.3, namespace 1");
    EXPECT_EQ(j["drives"][1]["device_kind"], "");
    EXPECT_FALSE(j["drives"][1]["write_protected"].get<bool>());
    EXPECT_EQ(j["program"], "drivediff");
    EXPECT_EQ(j["version"], "1.2");
    EXPECT_EQ(j["stamp"], SCCS[0]);
    EXPECT_EQ(j["build"], "Dec 30 2026 08:00:00");
    EXPECT_EQ(j["command_line"].size(), 8u);
    EXPECT_EQ(j["test_case"], "T1");
    EXPECT_EQ(j["host"], "lab4");
    EXPECT_EQ(j["operator"], "ann");
    EXPECT_EQ(j["comment"], "copy 2");  // the typed line end is not part of the text
    EXPECT_EQ(j["elapsed_seconds"], 65);
    EXPECT_EQ(j["fill_bytes"], json::parse(R"({"source":"E5","destination":"00"})"));
    ASSERT_EQ(j["drives"].size(), 3u);
    const json &d = j["drives"][1];
    EXPECT_EQ(d["role"], "destination");
    EXPECT_EQ(d["label"], "Destination");
    EXPECT_EQ(d["path"], "disk/sdb");
    EXPECT_EQ(d["kind"], "block device");
    EXPECT_TRUE(d["scsi"].get<bool>());
    EXPECT_EQ(d["logical_sector_size"], 512);  // 0 in a record filled by hand counts as 512
    EXPECT_EQ(d["model"], "SIM MODEL");
    EXPECT_EQ(d["serial"], "SER1");
    EXPECT_EQ(d["sectors"], 4032);
    EXPECT_EQ(d["bytes"], 4032 * 512);
    EXPECT_EQ(d["geometry"]["heads"], 16);
    EXPECT_TRUE(j["complete"].get<bool>());
    EXPECT_TRUE(j["why"].is_null());
}

TEST_F(Report, ControlCharactersAreBlanksAndRangeArraysStayWhole)
{
    options({"-report", dir + "/r.json"});
    // A text that starts with the character the writer's placeholders use.
    static char *argv[] = {(char *)"drivediff", (char *)"\x01" "0", (char *)"h\tx", (char *)"o"};
    report_note_header(SCCS, 4, argv, "line\none\x7f\n");
    report_note_drive("Source", drive("disk/sda", 400000));
    report_note_drive("Destination", drive("disk/sdb", 400000));
    range_list *list = new_list();
    report_compare(list, 0, 1000, 300000);
    for (uint64_t k = 0; k < 30000; k++)
        add_to_range(list, 3 * k);
    report_compare_counts(270000, 30000, 0, 30000);
    close();
    json j = parsed();
    EXPECT_EQ(j["test_case"], " 0");
    EXPECT_EQ(j["host"], "h x");
    EXPECT_EQ(j["comment"], "line one ");
    EXPECT_EQ(j["command_line"][1], " 0");
    const json &ranges = j["compares"][0]["differing_ranges"];
    ASSERT_EQ(ranges.size(), 30000u);
    EXPECT_EQ(ranges[0], json::parse(R"({"source":[0,0],"destination":[1000,1000]})"));
    EXPECT_EQ(ranges[29999], json::parse(R"({"source":[89997,89997],"destination":[90997,90997]})"));
}

struct verdict_case {
    const char *name;
    void (*run)(Report *);
    const char *verdict;
    int status;                    // under -verdict_status
    const char *reason = nullptr;  // how the verdict's reason begins, where it matters
};

TEST_F(Report, VerdictAndItsExitStatus)
{
    const verdict_case cases[] = {
        {"all match", [](Report *t) { t->compare(100, {}); t->close(); }, "identical", 0},
        {"a sector differs", [](Report *t) { t->compare(100, {7}); t->close(); }, "differs", 1,
         "1 sector differs"},
        {"two sectors differ", [](Report *t) { t->compare(100, {7, 9}); t->close(); }, "differs",
         1, "2 sectors differ"},
        {"larger source",
         [](Report *t) { t->compare(100, {}); report_source_excess(5); t->close(); }, "differs", 1},
        {"read error, no difference",
         [](Report *t) {
             t->compare(100, {});
             report_read_error(REPORT_SOURCE, 3, -1);
             t->close();
         },
         "incomplete", 2},
        {"read error and a difference",
         [](Report *t) {
             t->compare(100, {4});
             report_read_error(REPORT_SOURCE, 3, -1);
             t->close();
         },
         "differs", 1},
        {"sampled", [](Report *t) { report_sampled(100); t->compare(100, {}); t->close(); },
         "incomplete", 2},
        {"nothing compared", [](Report *t) { t->close(); }, "incomplete", 2},
        {"never closed", [](Report *t) { t->compare(100, {}); }, "incomplete", 2},
        {"stopped, then closed",
         [](Report *t) { t->compare(100, {}); report_stop("pair 1 stopped"); t->close(); },
         "incomplete", 2},
        {"a compare that never ended",
         [](Report *) {
             report_compare(nullptr, 0, 0, 100);
             report_note_close(0, 0);
         },
         "incomplete", 2},
    };
    for (const verdict_case &c : cases) {
        SCOPED_TRACE(c.name);
        report_reset();
        options({"-verdict_status"});
        begin(1000, 1000);
        c.run(this);
        EXPECT_STREQ(report_verdict(), c.verdict);
        if (c.reason != nullptr) {
            const std::string reason = json::parse(report_json_text())["verdict_reason"];
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        }
        EXPECT_EQ(report_end(0), c.status);
    }
    // Without -verdict_status the program's own status stands.
    report_reset();
    options({"-report", dir + "/plain.json"});
    begin(1000, 1000);
    compare(100, {7});
    close();
    EXPECT_EQ(report_end(0), 0);
    EXPECT_EQ(report_end(1), 1);
}

TEST_F(Report, EarlyEndIsWrittenIncompleteWithItsReason)
{
    const std::string path = dir + "/early.json";
    options({"-report", path});
    begin(1000, 1000);
    range_list *list = new_list();
    report_compare(list, 0, 0, 1000);
    add_to_range(list, 5);
    report_read_error(REPORT_SOURCE, 9, -1);
    report_stop("a read error at position 9 ended the compare");
    EXPECT_EQ(report_end(1), 1);

    json j = json::parse(read_text(path));
    EXPECT_FALSE(j["complete"].get<bool>());
    EXPECT_EQ(j["why"], "a read error at position 9 ended the compare");
    EXPECT_EQ(j["verdict"], "incomplete");
    EXPECT_FALSE(j["compares"][0]["complete"].get<bool>());
    EXPECT_EQ(j["compares"][0]["differing_ranges"][0]["source"], json::array({5, 5}));
    EXPECT_EQ(artifacts::schema_violations(path), "");

    // Only the first reason is kept: it is the one that ended the run.
    report_reset();
    options({"-verdict_status"});
    begin(1000, 1000);
    report_stop("first");
    report_stop("second");
    EXPECT_EQ(parsed()["why"], "first");
}

TEST_F(Report, OptionsAndTheirMissingValues)
{
    char *argv[] = {(char *)"drivediff", (char *)"-map", (char *)"-other"};
    int i = 2;
    EXPECT_EQ(report_option("drivediff", 3, argv, &i), 0);
    i = 1;
    EXPECT_EQ(report_option("drivediff", 3, argv, &i), 1);  // takes "-other" as the file name
    EXPECT_EQ(i, 2);
    testing::internal::CaptureStdout();
    i = 2;
    char *last[] = {(char *)"drivediff", (char *)"x", (char *)"-report"};
    EXPECT_EQ(report_option("drivediff", 3, last, &i), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "drivediff: -report option requires a file name\n");
}

TEST_F(Report, WrittenFilesAndAFailedWrite)
{
    const std::string report = dir + "/r.json", map = dir + "/m.svg";
    options({"-report", report, "-map", map});
    // A usage text: no run, nothing written.
    EXPECT_EQ(report_end(0), 0);
    struct stat st;
    EXPECT_NE(stat(report.c_str(), &st), 0);

    begin(1000, 1100);
    compare(1000, {1, 2, 3});
    close();
    EXPECT_EQ(report_end(0), 0);
    EXPECT_EQ(artifacts::schema_violations(report), "");
    EXPECT_EQ(artifacts::svg_problems(map), "");
    // No temporary left behind: the folder holds the two files alone.
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"m.svg", "r.json"}));

    report_reset();
    options({"-report", dir + "/no/such/folder/r.json"});
    begin(1000, 1000);
    compare(1000, {});
    close();
    testing::internal::CaptureStderr();
    EXPECT_EQ(report_end(0), RUN_LOG_FAILED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Report " + dir + "/no/such/folder/r.json could not be written: No such file"),
              std::string::npos);
}

// Each byte that belongs to no well-formed sequence is one U+FFFD; a
// well-formed sequence after it is kept.
TEST(ValidUtf8, EachByteThatIsNoUtf8BecomesOneReplacementCharacter)
{
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        std::string in, out;
    } cases[] = {
        {"ASCII", "plain text", "plain text"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"Latin-1", "img\xE9.img", "img" + R + ".img"},
        {"stray continuation bytes", "\x80\xBF" "a", R + R + "a"},
        {"overlong pair", "\xC0\xAF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"overlong four bytes", "\xF0\x80\x80\xAF", R + R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 and above", "\xF5\xFF", R + R},
        {"cut short at the end", "a\xE2\x82", "a" + R + R},
        {"cut short before ASCII", "\xE2\x82z", R + R + "z"},
        {"cut short before a good sequence", "\xF0\x9F\xC3\xA9", R + R + "\xC3\xA9"},
        {"U+FFFE and U+10FFFF are UTF-8", "\xEF\xBF\xBE\xF4\x8F\xBF\xBF",
         "\xEF\xBF\xBE\xF4\x8F\xBF\xBF"},
        {"empty", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.name;
}

// ---------------------------------------------------------------- the map

TEST(MapGeometry, ColumnsShareOneScale)
{
    EXPECT_EQ(map_column(0, 1000), 0);
    EXPECT_EQ(map_column(999, 1000), 1118);  // 1118.88: a column holds the LBAs that start in it
    EXPECT_EQ(map_column(MAP_BAR_WIDTH - 1, MAP_BAR_WIDTH), MAP_BAR_WIDTH - 1);
    EXPECT_EQ(map_column(500, 1000), MAP_BAR_WIDTH / 2);
    EXPECT_EQ(map_column(5000, 1000), MAP_BAR_WIDTH - 1);  // past the end: the last column
    // 16 TB: 31.25e9 sectors, no overflow in the product.
    const uint64_t tb16 = 16000000000000ull / 512;
    EXPECT_EQ(map_column(tb16 / 4, tb16), MAP_BAR_WIDTH / 4);
    // Past 16 EB the product no longer fits in 64 bits: half of the largest scale.
    EXPECT_EQ(map_column(UINT64_MAX / 2, UINT64_MAX), MAP_BAR_WIDTH / 2 - 1);  // just below a half
    EXPECT_EQ(map_column(UINT64_MAX / 2 + 1, UINT64_MAX), MAP_BAR_WIDTH / 2);
    EXPECT_EQ(map_column(UINT64_MAX, UINT64_MAX), MAP_BAR_WIDTH - 1);
}

class Map : public Report {
protected:
    artifacts::picture rendered()
    {
        const std::string path = dir + "/map.svg";
        FILE *f = fopen(path.c_str(), "w");
        const std::string svg = map_svg_text();
        fwrite(svg.data(), 1, svg.size(), f);
        fclose(f);
        EXPECT_EQ(artifacts::svg_problems(path), "");
        artifacts::picture pic;
        std::string error;
        EXPECT_TRUE(artifacts::render(path, &pic, &error)) << error;
        return pic;
    }
    // Centre of the mark band of a drive's bar at an LBA.
    static uint32_t at(const artifacts::picture &pic, int side, uint64_t lba, uint64_t scale)
    {
        return pic.rgb(MAP_BAR_X + map_column(lba, scale),
                       map_bar_top(side) + (MAP_MARK_TOP + MAP_BAR_HEIGHT) / 2);
    }
};

TEST_F(Map, DifferencesReadErrorsAndFillsInTheirColours)
{
    options({"-map", dir + "/m.svg"});
    const uint64_t src = 100000, dst = 112000;
    begin(src, dst);
    range_list *list = new_list();
    report_compare(list, 0, 0, src);
    for (uint64_t lba = 20000; lba < 21000; lba++)
        add_to_range(list, lba);
    add_to_range(list, 70000);  // one sector alone: still visible
    report_compare_counts(src - 1001, 1001, 1, 1001);
    report_read_error(REPORT_SOURCE, 50000, -1);
    fill_tally fills = new_tally();
    report_scan(&fills, src, dst, 0);
    for (uint64_t lba = src; lba < src + 6000; lba++)
        tally_fill(&fills, FILL_ZERO, lba);
    for (uint64_t lba = src + 6000; lba < dst; lba++)
        tally_fill(&fills, FILL_OTHER, lba);
    close();

    artifacts::picture pic = rendered();
    ASSERT_EQ(pic.width, MAP_WIDTH);
    struct probe {
        const char *what;
        int side;
        uint64_t lba;
        uint32_t colour;
    } probes[] = {
        {"difference, source", REPORT_SOURCE, 20500, 0xE00000},
        {"difference, destination", REPORT_DESTINATION, 20500, 0xE00000},
        {"single differing sector", REPORT_DESTINATION, 70000, 0xE00000},
        {"read error", REPORT_SOURCE, 50000, 0x000000},
        {"zero fill", REPORT_DESTINATION, src + 3000, 0x4F81BD},
        {"other fill", REPORT_DESTINATION, src + 9000, 0xFF7F0E},
        {"nothing marked", REPORT_SOURCE, 40000, 0xF6F6F6},
        {"no read error on the destination", REPORT_DESTINATION, 50000, 0xF6F6F6},
    };
    for (const probe &p : probes) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(at(pic, p.side, p.lba, dst), p.colour)
            << std::hex << at(pic, p.side, p.lba, dst);
    }
    // The source bar is to scale: shorter than the destination's.
    const int y = map_bar_top(REPORT_SOURCE) + MAP_BAR_HEIGHT / 2;
    EXPECT_EQ(pic.rgb(MAP_BAR_X + map_column(dst - 1, dst) - 1, y), 0xFFFFFFu);
}

TEST_F(Map, RegionPairsAreJoinedByLines)
{
    options({"-map", dir + "/m.svg"});
    begin(3000, 3000);
    report_region(REPORT_SOURCE, 0, 'B', 0, 63);
    report_region(REPORT_SOURCE, 1, 'P', 63, 1000);
    report_region(REPORT_SOURCE, 2, 'U', 1063, 1937);
    report_region(REPORT_DESTINATION, 0, 'B', 0, 63);
    report_region(REPORT_DESTINATION, 1, 'U', 63, 1937);
    report_region(REPORT_DESTINATION, 2, 'P', 2000, 1000);
    report_pair(1, 2);
    compare(1000, {10}, 63, 2000);
    close();
    const std::string svg = map_svg_text();
    EXPECT_NE(svg.find("source region 1 to destination region 2: 1000 sectors compared, 1 differ"),
              std::string::npos);
    EXPECT_NE(svg.find(">1 P 63<"), std::string::npos);  // the block's label
    artifacts::picture pic = rendered();
    // Half way down the line from the source block's centre to the destination's.
    const double x0 = MAP_BAR_X + (63 + 500) * (double)MAP_BAR_WIDTH / 3000;
    const double x1 = MAP_BAR_X + (2000 + 500) * (double)MAP_BAR_WIDTH / 3000;
    const int y0 = map_bar_top(REPORT_SOURCE) + MAP_BAR_HEIGHT + 8 + 16;  // below the LBA axis
    const int y1 = map_bar_top(REPORT_DESTINATION) - 2;
    const uint32_t mid = pic.rgb((int)((x0 + x1) / 2), (y0 + y1) / 2);
    EXPECT_GT(mid >> 16, (mid >> 8 & 0xFF) + 60) << std::hex << mid;  // red: the pair differs
}

TEST_F(Map, HundredThousandRangesOnSixteenTerabytesStaySmall)
{
    options({"-map", dir + "/m.svg"});
    const uint64_t tb16 = 16000000000000ull / 512;
    begin(tb16, tb16);
    range_list *list = new_list();
    report_compare(list, 0, 0, tb16);
    const uint64_t step = tb16 / 100000;
    for (uint64_t k = 0; k < 100000; k++)
        add_to_range(list, k * step + k % 7);
    report_compare_counts(tb16 - 100000, 100000, 0, 100000);
    close();
    const std::string svg = map_svg_text();
    EXPECT_LT(svg.size(), 2u * 1024 * 1024);
    // Merged: every range is counted in some hover title, and there is no
    // more than one mark per pixel column and bar.
    size_t marks = 0, counted = 0;
    for (size_t at = svg.find("<title>differing: "); at != std::string::npos;
         at = svg.find("<title>differing: ", at + 1)) {
        marks++;
        counted += strtoull(svg.c_str() + at + strlen("<title>differing: "), nullptr, 10);
    }
    EXPECT_EQ(counted, 2u * 100000);  // on both bars
    EXPECT_LE(marks, 2u * MAP_BAR_WIDTH);
    artifacts::picture pic = rendered();
    EXPECT_EQ(at(pic, REPORT_SOURCE, tb16 / 2, tb16), 0xE00000u);
}

TEST_F(Map, OneSectorOnSixteenTerabytesIsVisible)
{
    options({"-map", dir + "/m.svg"});
    const uint64_t tb16 = 16000000000000ull / 512;
    begin(tb16, tb16);
    compare(tb16, {tb16 / 3});
    close();
    artifacts::picture pic = rendered();
    EXPECT_EQ(at(pic, REPORT_SOURCE, tb16 / 3, tb16), 0xE00000u);
    EXPECT_EQ(at(pic, REPORT_DESTINATION, tb16 / 3, tb16), 0xE00000u);
}

// Ranges met out of order (a later compare lower on the drive, a range that
// starts inside a longer one's columns) give the same marks as all ranges
// taken in order of their first LBA: a mark per run of neighbouring columns,
// its title counting its ranges and sectors, from its lowest to its highest LBA.
TEST_F(Map, MarksMergeNeighbouringColumnsWhateverTheOrderOfTheRanges)
{
    options({"-map", dir + "/m.svg"});
    begin(11200, 11200);  // 10 sectors a column
    compare(1000, {5, 6, 7, 500}, 6000, 6000);
    std::vector<uint64_t> low = {15, 19, 25};
    for (uint64_t p = 100; p < 300; p++)
        low.push_back(p);
    compare(1000, low);
    compare(10, {0}, 250, 250);
    compare(1, {0}, 6001, 6001);  // in the column of 6005-6007, below it
    close();
    const std::string svg = map_svg_text();
    std::vector<std::string> titles;
    for (size_t at = svg.find("<title>differing: "); at != std::string::npos;
         at = svg.find("<title>differing: ", at + 1))
        titles.push_back(svg.substr(at + 7, svg.find("</title>", at) - at - 7));
    const std::vector<std::string> bar = {
        "differing: 3 ranges, 3 sectors, LBA 15-25",
        "differing: 2 ranges, 201 sectors, LBA 100-299",
        "differing: 2 ranges, 4 sectors, LBA 6001-6007",
        "differing: 1 range, 1 sector, LBA 6500-6500",
    };
    std::vector<std::string> both = bar;
    both.insert(both.end(), bar.begin(), bar.end());
    EXPECT_EQ(titles, both) << svg;
    // The second mark spans the range's columns 10 .. 29.
    EXPECT_NE(svg.find("<rect x=\"50.0\" y=\"94\" width=\"20\" height=\"26\" fill=\"#e00000\">"
                       "<title>differing: 2 ranges"),
              std::string::npos)
        << svg;
}

// Each LBA falls in the column map_column gives it, also at a column's first
// and last LBA when a column holds no whole number of sectors, and whether
// the ranges come in order or backwards (each in a compare of its own, so
// that neighbours stay two ranges): each pair of a column's last LBA and the
// next column's first is one mark of those two columns.
TEST_F(Map, MarksLieInTheColumnsOfTheirLbas)
{
    const uint64_t N = 3001;  // 2.68 sectors a column
    std::vector<uint64_t> first(MAP_BAR_WIDTH, N), last(MAP_BAR_WIDTH, 0);
    for (uint64_t lba = N; lba-- > 0;)
        first[map_column(lba, N)] = lba;
    for (uint64_t lba = 0; lba < N; lba++)
        last[map_column(lba, N)] = lba;
    std::vector<uint64_t> diffs;
    std::vector<std::string> expected;
    for (int c = 0; c + 1 < MAP_BAR_WIDTH; c += 4) {
        diffs.push_back(last[c]);
        diffs.push_back(first[c + 1]);
        char text[160];
        snprintf(text, sizeof text,
                 "<rect x=\"%d.0\" y=\"94\" width=\"2\" height=\"26\" fill=\"#e00000\"><title>differing: "
                 "2 ranges, 2 sectors, LBA %llu-%llu</title>",
                 MAP_BAR_X + c, (unsigned long long)last[c], (unsigned long long)first[c + 1]);
        expected.push_back(text);
    }
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "backwards" : "in order");
        report_reset();
        options({"-map", dir + "/m.svg"});
        begin(N, N);
        for (size_t k = 0; k < diffs.size(); k++) {
            const uint64_t lba = diffs[backwards ? diffs.size() - 1 - k : k];
            compare(1, {0}, lba, lba);
        }
        close();
        const std::string svg = map_svg_text();
        for (const std::string &mark : expected)
            EXPECT_NE(svg.find(mark), std::string::npos) << mark;
    }
}

// Regions cut at the copy's end, one of them wholly past it: one mark at the
// end whose title names each, the regions drawn no further than the end, the
// pair's line to the middle of what is drawn, and on the larger drive (no
// room beside its end) the words inside the bar.
TEST_F(Map, RegionsPastTheDrivesEndAreCutThere)
{
    options({"-map", dir + "/m.svg"});
    begin(3000, 2000);
    report_region(REPORT_SOURCE, 0, 'P', 0, 3000);
    report_region(REPORT_DESTINATION, 0, 'P', 0, 1800);
    report_region(REPORT_DESTINATION, 1, 'P', 1800, 700);   // 500 past the end
    report_region(REPORT_DESTINATION, 2, 'U', 2500, 500);   // wholly past it
    report_pair(0, 1);
    compare(200, {}, 1800, 1800);
    close();
    const std::string svg = map_svg_text();
    EXPECT_NE(svg.find("<title>cut at the drive's end (LBA 2000): region 1 runs 500 sectors past the "
                       "drive's end; region 2 runs 500 sectors past the drive's end</title>"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find(">2 regions past the end</text>"), std::string::npos);
    EXPECT_EQ(svg.find("region 2, class U"), std::string::npos);  // no block drawn for it
    char line_end[64];  // in the middle of 1800 .. 1999
    snprintf(line_end, sizeof line_end, "x2=\"%.1f\" y2=\"%d\"",
             MAP_BAR_X + (1800 + 100) * (double)MAP_BAR_WIDTH / 3000, map_bar_top(REPORT_DESTINATION) - 2);
    EXPECT_NE(svg.find(line_end), std::string::npos) << line_end << "\n" << svg;

    report_reset();
    options({"-map", dir + "/m.svg"});
    begin(3000, 2000);
    report_region(REPORT_SOURCE, 0, 'P', 0, 3500);
    close();
    const std::string larger = map_svg_text();
    EXPECT_NE(larger.find("text-anchor=\"end\">region 0: 500 past the end</text>"), std::string::npos)
        << larger;
    artifacts::picture pic = rendered();
    const int top = map_bar_top(REPORT_SOURCE);
    int cut = 0;
    for (int x = MAP_BAR_X + MAP_BAR_WIDTH - 2; x < MAP_BAR_X + MAP_BAR_WIDTH + 2; x++)
        cut += pic.rgb(x, top + MAP_BAR_HEIGHT / 2) == 0xC71585u;
    EXPECT_GE(cut, 2);
}

TEST_F(Map, TextIsEscaped)
{
    options({"-map", dir + "/m.svg"});
    static char *argv[] = {(char *)"drivediff", (char *)"T<1>&\"x\"", (char *)"h", (char *)"o"};
    report_note_header(SCCS, 4, argv, "");
    report_note_drive("Source", drive("disk/s&<a", 100));
    report_note_close(0, 0);
    const std::string svg = map_svg_text();
    EXPECT_NE(svg.find("T&lt;1&gt;&amp;&quot;x&quot;"), std::string::npos);
    EXPECT_NE(svg.find("disk/s&amp;&lt;a"), std::string::npos);
    rendered();
}

}  // namespace
