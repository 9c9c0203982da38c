// The report's arrays of ranges and read errors are written straight from
// the record; the same record made into one JSON document, each array a JSON
// value, must give the same report: parsed alike, and byte for byte as that
// document dumps.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drivekit.h"
#include "fixture.h"
#include "output/record.h"
#include "output/report_file.h"

namespace {

using nlohmann::ordered_json;

const char *const SCCS[3] = {"@(#) drivediff Linux Version 1.2 Created 02/18/05 at 08:49:40",
                             "Dec 30 2026", "08:00:00"};

class ReportStream : public testing::Test {
public:
    std::string dir;
    std::vector<std::unique_ptr<disk_control_block>> blocks;
    std::vector<std::unique_ptr<range_list>> lists;

    void SetUp() override
    {
        report_reset();
        char tmpl[] = "/tmp/report-stream-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        report_reset();
    }

    range_list *new_list()
    {
        lists.emplace_back(create_range_list());
        return lists.back().get();
    }

    disk_control_block *drive(const char *path, uint64_t sectors)
    {
        blocks.emplace_back(new disk_control_block());
        disk_control_block *d = blocks.back().get();
        snprintf(d->identity.device_path, sizeof d->identity.device_path, "%s", path);
        snprintf(d->identity.model, sizeof d->identity.model, "SIM \x01MODEL");
        d->geometry.total_sectors = sectors;
        d->geometry.heads = 16;
        d->geometry.sectors_per_track = 63;
        return d;
    }

    // The header and two drives; the report goes to dir/r.json.
    void begin(uint64_t sectors)
    {
        std::string path = dir + "/r.json";
        std::vector<std::string> args = {"drivediff", "-report", path};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        int i = 1;
        ASSERT_EQ(report_option("drivediff", 3, argv.data(), &i), 1);
        static char *header[] = {(char *)"drivediff", (char *)"T\xff" "1", (char *)"lab",
                                 (char *)"ann", (char *)"disk/sda", (char *)"00",
                                 (char *)"disk/sdb", (char *)"00"};
        report_note_header(SCCS, 8, header, "copy \"2\"\n");
        report_note_drive("Source", drive("disk/sda", sectors));
        report_note_drive("Destination", drive("disk/sdb", sectors + 4096));
        report_fill_bytes(0xE5, 0x00);
    }

    // The names in dir, sorted.
    std::vector<std::string> names_in_dir() const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.c_str())) {
            while (const dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A report of an earlier run under the name, for the new one to replace.
    void old_report(const std::string &text)
    {
        FILE *f = fopen((dir + "/r.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
        EXPECT_EQ(fclose(f), 0);
    }

    // What the report must be: the document of the old way, dumped.
    static std::string document_text()
    {
        return report_json_document().dump(-1, ' ', false, ordered_json::error_handler_t::replace) +
               "\n";
    }

    void expect_streamed_is_the_document()
    {
        const std::string streamed = report_json_text();
        const std::string whole = document_text();
        EXPECT_EQ(ordered_json::parse(streamed), ordered_json::parse(whole));
        EXPECT_TRUE(streamed == whole) << "the texts differ first at byte "
                                       << std::mismatch(streamed.begin(), streamed.end(), whole.begin(),
                                                        whole.end())
                                                  .first -
                                              streamed.begin();
        // And the file as the run's end writes it.
        ASSERT_EQ(report_end(0), 0);
        const std::vector<uint8_t> bytes = fixture::read_file_bytes(dir + "/r.json");
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == whole);
    }
};

// Many ranges of every shape in several compares, fill ranges of a scan, and
// read errors of both drives: some megabytes, past the writer's buffer.
TEST_F(ReportStream, ManyRangesAndReadErrorsAsTheWholeDocument)
{
    constexpr uint64_t SECTORS = 1 << 22;
    begin(SECTORS);
    // A whole-drive compare: scattered single sectors, runs, an LBA at its end.
    range_list *diffs = new_list();
    report_compare(diffs, 0, 0, SECTORS);
    uint64_t differ = 0;
    for (uint64_t k = 0; k < 25000; k++) {
        const uint64_t lba = 20 * k + (k % 5);
        for (uint64_t n = 0; n <= k % 4; n++, differ++)
            add_to_range(diffs, lba + n);
    }
    add_to_range(diffs, SECTORS - 1);
    differ++;
    report_compare_counts(SECTORS - differ, differ, 0, differ * 7);
    // A compare of a region pair at other places on each drive.
    report_pair(1, 2);
    range_list *moved = new_list();
    report_compare(moved, 123456789, 987654321, 30000);
    for (uint64_t k = 0; k < 10000; k++)
        add_to_range(moved, 3 * k);
    report_compare_counts(20000, 10000, 0, 10000);
    report_pair(-1, -1);
    // A compare with nothing different: an empty array.
    report_compare(new_list(), 5, 5, 100);
    report_compare_counts(100, 0, 0, 0);
    // The excess of the longer destination, by fill class.
    fill_tally fills{};
    for (int c = 0; c < FILL_CLASS_COUNT; c++)
        fills.ranges[c] = new_list();
    reset_fill_tally(&fills);
    *report_scan(&fills, SECTORS, SECTORS + 4096, SECTORS) = 4096;
    for (uint64_t p = 0; p < 4096; p++)
        tally_fill(&fills, (fill_class)(p / 7 % FILL_CLASS_COUNT), p);
    report_other_fill(0x5A);
    report_scan_done();
    for (uint64_t k = 0; k < 5000; k++)
        report_read_error(k % 3 == 0 ? REPORT_SOURCE : REPORT_DESTINATION, 1000000 + 2 * k,
                          k % 2 == 0 ? -1 : (int)k);
    report_note_close(1000, 1065);

    const ordered_json j = ordered_json::parse(report_json_text());
    ASSERT_EQ(j["compares"].size(), 3u);
    EXPECT_EQ(j["compares"][0]["differing_ranges"].size(), 25001u);
    EXPECT_EQ(j["compares"][1]["differing_ranges"][9999],
              ordered_json::parse(R"({"source":[123486786,123486786],"destination":[987684318,987684318]})"));
    EXPECT_EQ(j["compares"][2]["differing_ranges"], ordered_json::array());
    EXPECT_EQ(j["read_errors"].size(), 5000u);
    EXPECT_EQ(j["read_errors"][1], ordered_json::parse(R"({"drive":"destination","lba":1000002,"status":1})"));
    expect_streamed_is_the_document();
}

// A run with nothing to list: every array empty, as the document has them.
TEST_F(ReportStream, EmptyArraysAsTheWholeDocument)
{
    begin(1000);
    report_compare(new_list(), 0, 0, 1000);
    report_compare_counts(1000, 0, 0, 0);
    report_note_close(1000, 1001);
    const ordered_json j = ordered_json::parse(report_json_text());
    EXPECT_EQ(j["read_errors"], ordered_json::array());
    EXPECT_EQ(j["compares"][0]["differing_ranges"], ordered_json::array());
    expect_streamed_is_the_document();
}

// Arrays longer than a chunk are put together on several threads and
// written chunk by chunk: at every chunk's edge, with the longest numbers,
// positions that differ between the drives, and a scan's unpaired ranges,
// the file is still the document, and it replaces an earlier report whole.
TEST_F(ReportStream, LongArraysInChunksAsTheWholeDocument)
{
    constexpr uint64_t K = REPORT_CHUNK_RANGES;
    constexpr uint64_t TWENTY_DIGITS = 10000000000000000000ull;
    struct shape {
        const char *name;
        uint64_t ranges;
        uint64_t run;  // sectors of each range (a sector apart)
        uint64_t src_first, dst_first;
        bool scan;  // the ranges as a scan's fill ranges, not a compare's
    };
    const shape cases[] = {
        {.name = "one chunk, written as a piece of the text", .ranges = K, .run = 1, .src_first = 0,
         .dst_first = 0, .scan = false},
        {.name = "a last chunk of one range", .ranges = K + 1, .run = 1, .src_first = 0, .dst_first = 0,
         .scan = false},
        {.name = "whole chunks at other places on each drive", .ranges = 2 * K, .run = 3,
         .src_first = 1000, .dst_first = 5000000000ull, .scan = false},
        {.name = "twenty-digit positions on both drives", .ranges = 2 * K + 9, .run = 2,
         .src_first = TWENTY_DIGITS, .dst_first = TWENTY_DIGITS + 123456789, .scan = false},
        {.name = "more chunks than threads", .ranges = 5 * K + 77, .run = 1, .src_first = 0, .dst_first = 0,
         .scan = false},
        {.name = "a scan's fill ranges", .ranges = 2 * K + 5, .run = 2, .src_first = 0, .dst_first = 0,
         .scan = true},
    };
    for (const shape &c : cases) {
        SCOPED_TRACE(c.name);
        report_reset();
        begin(1 << 20);
        const uint64_t span = c.ranges * (c.run + 1);
        if (c.scan) {
            fill_tally fills{};
            for (int f = 0; f < FILL_CLASS_COUNT; f++)
                fills.ranges[f] = new_list();
            reset_fill_tally(&fills);
            *report_scan(&fills, 1 << 20, (1 << 20) + span, 1 << 20) = span;
            for (uint64_t k = 0; k < c.ranges; k++)
                for (uint64_t n = 0; n < c.run; n++)
                    tally_fill(&fills, FILL_ZERO, k * (c.run + 1) + n);
            report_scan_done();
        } else {
            range_list *diffs = new_list();
            report_compare(diffs, c.src_first, c.dst_first, span);
            for (uint64_t k = 0; k < c.ranges; k++)
                for (uint64_t n = 0; n < c.run; n++)
                    add_to_range(diffs, k * (c.run + 1) + n);
            report_compare_counts(span - c.ranges * c.run, c.ranges * c.run, 0, c.ranges * c.run);
        }
        report_note_close(1000, 1002);
        const ordered_json j = ordered_json::parse(report_json_text());
        const ordered_json &list = c.scan ? j["excess_scans"][0]["ranges"]["zero_fill"]
                                          : j["compares"][0]["differing_ranges"];
        ASSERT_EQ(list.size(), c.ranges);
        const uint64_t last = (c.ranges - 1) * (c.run + 1);
        if (c.scan)
            EXPECT_EQ(list.back(), ordered_json({(1 << 20) + last, (1 << 20) + last + c.run - 1}));
        else
            EXPECT_EQ(list.back(), ordered_json({{"source", {c.src_first + last, c.src_first + last + c.run - 1}},
                                                 {"destination",
                                                  {c.dst_first + last, c.dst_first + last + c.run - 1}}}));
        old_report(std::string(3 << 20, 'x'));
        expect_streamed_is_the_document();
        EXPECT_EQ(names_in_dir(), std::vector<std::string>{"r.json"});
    }
}

// A write that fails (past the file size limit, as on a full disk) inside
// the chunks written on other threads, or after them: the run is told why,
// the earlier report stays as it was and nothing is left beside it.
TEST_F(ReportStream, AFailedWriteLeavesTheEarlierReportWhole)
{
    struct limit_case {
        const char *name;
        double at;  // the limit, as a share of the report's size
    };
    const limit_case cases[] = {
        {.name = "in the first chunk", .at = 0.05},
        {.name = "in a later chunk", .at = 0.6},
        {.name = "in the text after the array", .at = 0.9999},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        report_reset();
        begin(1 << 22);
        range_list *diffs = new_list();
        report_compare(diffs, 0, 0, 1 << 22);
        const uint64_t ranges = 5 * REPORT_CHUNK_RANGES + 3;
        for (uint64_t k = 0; k < ranges; k++)
            add_to_range(diffs, 2 * k);
        report_compare_counts((1 << 22) - ranges, ranges, 0, ranges);
        report_note_close(1000, 1002);
        const std::string text = report_json_text();
        ASSERT_GT(text.size(), 5 * REPORT_CHUNK_RANGES * 50);
        const std::string earlier = "{\"an\":\"earlier report\"}\n";
        old_report(earlier);

        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = (rlim_t)((double)text.size() * c.at);
        void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);  // the write fails instead
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        testing::internal::CaptureStderr();
        const int status = report_end(0);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        signal(SIGXFSZ, old_handler);

        EXPECT_EQ(status, RUN_LOG_FAILED);
        EXPECT_EQ(err, "Report " + dir + "/r.json could not be written: File too large\n");
        const std::vector<uint8_t> bytes = fixture::read_file_bytes(dir + "/r.json");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), earlier);
        EXPECT_EQ(names_in_dir(), std::vector<std::string>{"r.json"});
    }
}

}  // namespace
