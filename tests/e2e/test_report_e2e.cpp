// The run report, the map and the verdict status of the four compare
// programs, end to end on simulated drives. Every report a test writes is
// checked against the schema; each map is parsed as XML and rendered.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"
#include "spawn.h"

namespace {

using nlohmann::json;
using args_t = std::vector<std::string>;

// These paths are relative to a test's workdir. The same string goes to add_drive, to the
// program's arguments and to w.file, so the three must stay equal for the program to find the
// simulated drive.
const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";

// Describes a drive only. Its contents come from the image passed with it to add_drive, so one
// image can back both a good drive and one whose listed LBAs cannot be read. The model set here is
// the one the report is later expected to show.
e2e::drive sim(const char *path, std::vector<uint64_t> read_errors = {})
{
    e2e::drive d;
    d.path = path;
    d.cylinders = 1;
    d.model = "SIMULATED DRIVE1";
    d.read_errors = read_errors;
    return d;
}

// The report of the last run, checked against the schema on the way.
json report_of(const e2e::workdir &w, const std::string &name = "r.json")
{
    // Neither expectation stops the helper: if the report is missing or malformed, json::parse
    // throws and that ends the test. Callers therefore never go on with a half-read report.
    EXPECT_TRUE(w.exists(name)) << name;
    EXPECT_EQ(artifacts::schema_violations(w.file(name)), "");
    return json::parse(w.read(name));
}

// The number the log shows after a label such as "Sectors differ:".
uint64_t log_count(const std::string &log, const std::string &label)
{
    // Takes the first place the label occurs, so a label must not appear earlier in the log in
    // another role. strtoull then skips the padding blanks after it and stops at the first
    // character that is not a digit.
    size_t at = log.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    // A missing label has already failed the expectation above; the 0 only keeps the pointer
    // arithmetic from running on npos.
    return at == std::string::npos ? 0 : strtoull(log.c_str() + at + label.size(), nullptr, 10);
}

// The log's form of ranges, as print_range_list writes them under label.
std::string log_form(const char *label, const json &ranges)
{
    // The list starts zeroed and is rebuilt one sector at a time, in ascending order, through the
    // programs' own add_to_range. The expected text therefore follows their merging and cut-off
    // rules instead of a second copy of them. The ranges include their last sector, hence the <=
    // below.
    range_list list{};
    for (const json &r : ranges)
        for (uint64_t lba = r[0]; lba <= r[1].get<uint64_t>(); lba++)
            add_to_range(&list, lba);
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    print_range_list(out, label, &list);
    // With open_memstream, buf and size are only dependable after a flush or close, so the stream
    // is closed before the text is copied. The buffer belongs to the caller, who frees it.
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

// Reduces the report's source and destination pairs to plain [first, last] ranges, the shape
// log_form reads. This suits whole-drive compares, where both sides have the same LBA.
json sources_of(const json &differing)
{
    json out = json::array();
    for (const json &r : differing)
        out.push_back(r["source"]);
    return out;
}

// Checks the map file and gives its picture.
artifacts::picture map_of(const e2e::workdir &w, const std::string &name = "m.svg")
{
    EXPECT_EQ(artifacts::svg_problems(w.file(name)), "");
    artifacts::picture pic;
    std::string error;
    // A failed render is reported with its error text but does not stop the test; the picture is
    // still returned, so later colour checks may fail as a consequence.
    EXPECT_TRUE(artifacts::render(w.file(name), &pic, &error)) << error;
    return pic;
}

// Gives the colour drawn for one sector on one drive's bar. The scale is the sector count that the
// map's width stands for; callers pass the larger drive's size, since both bars share it. With
// another value the probe would land in the wrong column.
uint32_t mark_at(const artifacts::picture &pic, int side, uint64_t lba, uint64_t scale)
{
    // The row is halfway between the two offsets, counted from the top of that side's bar, so the
    // probe stays clear of the edges of the marks.
    return pic.rgb(MAP_BAR_X + map_column(lba, scale),
                   map_bar_top(side) + (MAP_MARK_TOP + MAP_BAR_HEIGHT) / 2);
}

// A copy with 25 scattered differences, 12 unreadable source sectors and a
// destination excess of every fill class, one of its sectors unreadable.
TEST(ReportRun, DrivediffWithDifferencesReadErrorsAndExcessFills)
{
    e2e::workdir w;
    // 48 and 56 tracks of 63 sectors: the destination has 504 sectors of excess, LBAs 3024 to
    // 3527.
    const uint64_t S = 3024, D = 3528;
    fixture::image src(S);
    src.number_sectors(0, S);
    fixture::image dst(D);
    dst.copy_from(src, 0, 0, S);
    std::vector<uint64_t> diffs;
    for (uint64_t k = 0; k < 25; k++) {
        diffs.push_back(k * 63 + 5);  // tracks 0 .. 24
        // One byte in each of 25 sectors changes, so sectors and bytes that differ both come to
        // 25. The sectors are 63 apart and cannot merge into longer ranges; 25 ranges are enough
        // to pass the log's limit of 20.
        dst.set_byte(k * 63 + 5, 100, 0xEE);
    }
    std::vector<uint64_t> bad;
    for (uint64_t k = 0; k < 12; k++)
        bad.push_back((30 + k) * 63 + 1);  // tracks 30 .. 41, away from the differences
    // The fills split the excess without gaps: zeros at 3024 to 3123, the source's fill byte at
    // 3124 to 3223, the destination's at 3224 to 3323, a third byte at 3324 to 3373 and numbered
    // sectors at 3374 to 3527. The expected ranges further down follow from these figures, so
    // change them together.
    dst.fill(3024, 100, 0x00)
        .stamp_fill(3124, 100, 0xE5, 16)
        .stamp_fill(3224, 100, 0xAA, 16)
        .stamp_fill(3324, 50, 0x41, 16)
        .number_sectors(3374, 154);
    w.add_drive(sim(SRC, bad), src);
    // Sector 3450 lies in the numbered stretch, so the unreadable sector leaves the four fill
    // ranges whole.
    w.add_drive(sim(DST, {3450}), dst);

    // The fill bytes e5 and aa are the ones stamped into the excess above; they decide which class
    // each stretch falls into. The log and the report show them in upper case.
    e2e::result r = w.run("drivediff", {"case-7", "bench-2", "ann", SRC, "e5", DST, "aa",
                                        "-comment", "copy 7", "-report", "r.json", "-map", "m.svg"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string log = w.read("cmplog.txt");
    json j = report_of(w);

    EXPECT_EQ(j["program"], "drivediff");
    EXPECT_EQ(j["version"], "1.2");
    EXPECT_EQ(j["test_case"], "case-7");
    EXPECT_EQ(j["host"], "bench-2");
    EXPECT_EQ(j["operator"], "ann");
    EXPECT_EQ(j["comment"], "copy 7");
    EXPECT_EQ(j["command_line"][0], "drivediff");
    // The program name and its 13 arguments.
    EXPECT_EQ(j["command_line"].size(), 14u);
    EXPECT_TRUE(j["complete"].get<bool>());
    EXPECT_TRUE(j["why"].is_null());
    EXPECT_EQ(j["verdict"], "differs");
    EXPECT_EQ(j["fill_bytes"], json::parse(R"({"source":"E5","destination":"AA"})"));
    ASSERT_EQ(j["drives"].size(), 2u);
    EXPECT_EQ(j["drives"][0]["path"], SRC);
    EXPECT_EQ(j["drives"][0]["label"], "Source");
    EXPECT_EQ(j["drives"][0]["sectors"], S);
    EXPECT_EQ(j["drives"][1]["path"], DST);
    EXPECT_EQ(j["drives"][1]["sectors"], D);
    EXPECT_EQ(j["drives"][1]["bytes"], D * 512);
    EXPECT_EQ(j["drives"][1]["model"], "SIMULATED DRIVE1");
    EXPECT_EQ(j["drives"][1]["serial"], "SIM0001");
    EXPECT_EQ(j["drives"][1]["kind"], "block device");
    EXPECT_TRUE(j["drives"][1]["scsi"].get<bool>());
    EXPECT_EQ(j["drives"][1]["logical_sector_size"], 512);

    // The counts are the log's.
    const json &c = j["counts"];
    // Pairs each report key with the log label that carries the same figure. Three labels contain
    // a fill byte: E5 and AA from the command line, 41 from the stretch stamped with neither, so
    // these strings change with the test's data.
    const struct {
        const char *key, *label;
    } counts[] = {
        {"sectors_compared", "Sectors compared:"}, {"sectors_match", "Sectors match:"},
        {"sectors_differ", "Sectors differ:"},     {"sectors_skipped", "Sectors skipped:"},
        {"bytes_differ", "Bytes differ:"},         {"zero_fill", "Zero fill:"},
        {"source_fill", "Src Byte fill (E5):"},    {"destination_fill", "Dst Byte fill (AA):"},
        {"other_fill", "Other fill (41):"},        {"other_no_fill", "Other no fill:"},
    };
    for (const auto &k : counts)
        EXPECT_EQ(c[k.key], log_count(log, k.label)) << k.key;
    EXPECT_EQ(c["sectors_differ"], 25);
    EXPECT_EQ(c["bytes_differ"], 25);
    // The leading newline ties the match to the start of a line; without it, an expected count of
    // 2 would also be found inside 12.
    const std::string errors_line = "\n" + std::to_string(c["source_read_errors"].get<uint64_t>()) +
                                    " source read errors, " +
                                    std::to_string(c["destination_read_errors"].get<uint64_t>()) +
                                    " destination read errors\n";
    EXPECT_NE(log.find(errors_line), std::string::npos) << errors_line;

    // Every differing range, where the log stops at 20 and counts the rest.
    const json &ranges = j["compares"][0]["differing_ranges"];
    // This has to stop the test on a wrong size, because indexing a const json array past its end
    // is undefined.
    ASSERT_EQ(ranges.size(), 25u);
    for (size_t k = 0; k < 25; k++) {
        EXPECT_EQ(ranges[k]["source"], json::array({diffs[k], diffs[k]}));
        EXPECT_EQ(ranges[k]["destination"], json::array({diffs[k], diffs[k]}));
    }
    EXPECT_NE(log.find(". . . + 5 more\n"), std::string::npos);
    // All 25 ranges go in, and print_range_list shortens them just as the program does, so the
    // expected text includes the cut-off.
    EXPECT_NE(log.find(log_form("Diffs range", sources_of(ranges))), std::string::npos);

    // Every read error, where the log shows ten lines and a cut-off.
    std::vector<uint64_t> src_error_lbas;
    for (const json &e : j["read_errors"])
        if (e["drive"] == "source")
            src_error_lbas.push_back(e["lba"]);
    // The list must be as long as the count, and each planted LBA must be in it. The number of
    // errors is not fixed at 12, so the test does not depend on whether neighbouring sectors are
    // reported too.
    EXPECT_EQ(src_error_lbas.size(), c["source_read_errors"].get<uint64_t>());
    for (uint64_t lba : bad)
        EXPECT_NE(std::find(src_error_lbas.begin(), src_error_lbas.end(), lba),
                  src_error_lbas.end())
            << lba;
    EXPECT_NE(log.find("... more src read errors\n"), std::string::npos);

    // Fill ranges in absolute LBAs, as the log lists them.
    const json &scan = j["excess_scans"][0];
    EXPECT_EQ(scan["first"], S);
    EXPECT_EQ(scan["end"], D);
    EXPECT_EQ(scan["ranges"]["zero_fill"], json::parse("[[3024,3123]]"));
    EXPECT_EQ(scan["ranges"]["source_fill"], json::parse("[[3124,3223]]"));
    EXPECT_EQ(scan["ranges"]["destination_fill"], json::parse("[[3224,3323]]"));
    EXPECT_EQ(scan["ranges"]["other_fill"], json::parse("[[3324,3373]]"));
    EXPECT_EQ(scan["other_fill_bytes"], json::parse(R"(["41"])"));
    const struct {
        const char *key, *label;
    } lists[] = {{"zero_fill", "Zero fill range: "},   {"source_fill", "Src fill range: "},
                 {"destination_fill", "Dst fill range: "}, {"other_fill", "Other fill range: "},
                 {"other_no_fill", "Other not filled range: "}};
    for (const auto &l : lists)
        EXPECT_NE(log.find(log_form(l.label, scan["ranges"][l.key])), std::string::npos) << l.key;

    // The picture: red where the copy differs, black where the source could
    // not be read, the fill classes in their colours.
    artifacts::picture pic = map_of(w);
    // Each probe sits well inside its stretch. For example, diffs[12] is 12 * 63 + 5 = 761, bad[6]
    // is 36 * 63 + 1 = 2269, and 2800 lies after the last unreadable sector, 2584, but before the
    // source's end at 3024, so nothing may be drawn there.
    const struct {
        const char *what;
        int side;
        uint64_t lba;
        uint32_t colour;
    } probes[] = {
        {"difference on the source", REPORT_SOURCE, diffs[12], 0xE00000},
        {"difference on the destination", REPORT_DESTINATION, diffs[12], 0xE00000},
        {"read error", REPORT_SOURCE, bad[6], 0x000000},
        {"zero fill", REPORT_DESTINATION, 3070, 0x4F81BD},
        {"source fill", REPORT_DESTINATION, 3170, 0x2CA02C},
        {"destination fill", REPORT_DESTINATION, 3270, 0x17BECF},
        {"nothing to mark", REPORT_SOURCE, 2800, 0xF6F6F6},
    };
    for (const auto &p : probes)
        EXPECT_EQ(mark_at(pic, p.side, p.lba, D), p.colour)
            << p.what << ": " << std::hex << mark_at(pic, p.side, p.lba, D);
}

// The verdict as an exit status, and the report of each kind of end.
struct status_case {
    const char *name;
    const char *program;
    args_t args;            // after test case, host and operator
    int part_status;        // without -verdict_status
    int verdict_status;     // with it
    const char *verdict;    // in the report; null: no report (a usage text)
    // Whether the run reached its end, which is separate from the verdict: a sampled drivediff is
    // complete, yet its verdict is "incomplete". The report's "why" must be null exactly when this
    // is true.
    bool complete;
};

TEST(ReportRun, VerdictStatusFollowsTheVerdict)
{
    // Source and destination: one partition of 100 sectors at 63 (plus room
    // for an extended table region) in drives of 252 sectors; "diff" differs
    // in one sector of the partition, "bad" cannot read sector 100.
    fixture::image same(252);
    // Numbering starts at sector 1 so that the partition table just written to sector 0 survives.
    same.set_entry(0, 0, fixture::entry(0x83, 63, 100)).number_sectors(1, 251);
    fixture::image diff = same;
    // Sector 120, like the unreadable sector 100, lies inside the partition's LBAs 63 to 162.
    // Programs that compare only a partition or a region therefore meet it as well as those that
    // read the whole drive.
    diff.set_byte(120, 300, 0x5A);
    e2e::drive bad = sim("disk/sdc", {100});
    // With the flag the status is 0 for identical, 1 for differs and 2 for everything else,
    // including usage texts and runs that fail before comparing. Without it, a difference still
    // gives 0 and 1 means the run ended early. The same read error gives different ends: drivediff
    // and blockdiff carry on and complete, slicediff stops. The path disk/sdx is never added, so
    // it stands for a missing drive.
    const status_case cases[] = {
        {"drivediff identical", "drivediff", {SRC, "00", DST, "00"}, 0, 0, "identical", true},
        {"drivediff differs", "drivediff", {SRC, "00", "disk/sdd", "00"}, 0, 1, "differs", true},
        {"drivediff read error", "drivediff", {SRC, "00", "disk/sdc", "00"}, 0, 2, "incomplete",
         true},
        {"drivediff missing destination", "drivediff", {SRC, "00", "disk/sdx", "00"}, 1, 2,
         "incomplete", false},
        {"drivediff sampled", "drivediff", {SRC, "00", DST, "00", "-debug"}, 0, 2, "incomplete",
         true},
        {"drivediff usage", "drivediff", {SRC, "00", DST, "00", "-bogus"}, 0, 2, nullptr, false},
        {"regiondiff path past the limit", "regiondiff", {std::string(5000, 'a'), "00", DST, "00"},
         1, 2, nullptr, false},
        {"blockdiff log name past the limit", "blockdiff",
         {SRC, "s", DST, "d", "-log_name", std::string(5000, 'l')}, 1, 2, nullptr, false},
        {"slicediff identical", "slicediff", {SRC, "00", DST, "00", "-select", "1", "1"}, 0, 0,
         "identical", true},
        {"slicediff differs", "slicediff", {SRC, "00", "disk/sdd", "00", "-select", "1", "1"}, 0, 1,
         "differs", true},
        {"slicediff read error ends it", "slicediff",
         {SRC, "00", "disk/sdc", "00", "-select", "1", "1"}, 1, 2, "incomplete", false},
        {"regiondiff identical", "regiondiff", {SRC, "00", DST, "00"}, 0, 0, "identical", true},
        {"regiondiff differs", "regiondiff", {SRC, "00", "disk/sdd", "00"}, 0, 1, "differs", true},
        {"regiondiff layout only", "regiondiff", {SRC, "00", DST, "00", "-layout"}, 0, 2,
         "incomplete", true},
        {"blockdiff identical", "blockdiff", {SRC, "s", DST, "d", "-sector", "120", "120"}, 0, 0,
         "identical", true},
        {"blockdiff differs", "blockdiff", {SRC, "s", "disk/sdd", "d", "-sector", "120", "120"}, 0,
         1, "differs", true},
        {"blockdiff read error", "blockdiff", {SRC, "s", "disk/sdc", "d", "-sector", "100", "100"},
         0, 2, "incomplete", true},
    };
    for (const status_case &c : cases) {
        // Both runs of a case get a new workdir, so a report left by one cannot satisfy or spoil
        // the existence check of the other.
        for (bool flag : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (flag ? " with -verdict_status" : ""));
            e2e::workdir w;
            w.add_drive(sim(SRC), same);
            w.add_drive(sim(DST), same);
            w.add_drive(sim("disk/sdd"), diff);
            w.add_drive(bad, same);
            args_t args = {"t", "h", "o"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {"-comment", "c", "-report", "r.json"});
            if (flag)
                args.push_back("-verdict_status");
            e2e::result r = w.run(c.program, args);
            EXPECT_EQ(r.status, flag ? c.verdict_status : c.part_status) << r.out;
            // A run that ends in a usage text or on an over-long name must leave no report file,
            // even though -report was given; there is then nothing more to check.
            if (c.verdict == nullptr) {
                EXPECT_FALSE(w.exists("r.json"));
                continue;
            }
            json j = report_of(w);
            EXPECT_EQ(j["verdict"], c.verdict);
            EXPECT_EQ(j["complete"].get<bool>(), c.complete);
            EXPECT_EQ(j["why"].is_null(), c.complete) << j["why"];
        }
    }
}

// Runs that stop before their end must still write a valid report and map, with the reason in
// "why". This includes runs that could not open one of their drives, so both files are checked in
// each case. The flag -verdict_status is not given, hence status 1 throughout.
TEST(ReportRun, EarlyEndsSayWhy)
{
    fixture::image img(252);
    img.set_entry(0, 0, fixture::entry(0x83, 63, 100)).number_sectors(1, 251);
    // The same partition on a drive of 400 sectors. The space behind the partition runs from 163
    // to 251 on the source and to 399 here, so 252 to 399 is excess. The unreadable sector 300
    // given to disk/sde falls there, and the run fails in the scan rather than in a compare.
    fixture::image longer(400);
    longer.set_entry(0, 0, fixture::entry(0x83, 63, 100)).number_sectors(1, 251);
    struct early_case {
        const char *name;
        const char *program;
        args_t args;
        int status;
        const char *why;
    } cases[] = {
        {"slicediff read error", "slicediff", {SRC, "00", "disk/sdc", "00", "-select", "1", "1"}, 1,
         "a read error ended the compare"},
        {"regiondiff read error in an excess scan", "regiondiff",
         {SRC, "00", "disk/sde", "00"}, 1,
         "a read error in a scan of destination sectors ended the run"},
        {"drivediff source missing", "drivediff", {"disk/sdx", "00", DST, "00"}, 1,
         "the source drive could not be opened"},
        {"regiondiff destination missing", "regiondiff", {SRC, "00", "disk/sdx", "00"}, 1,
         "the destination drive could not be opened"},
    };
    for (const early_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.add_drive(sim(SRC), img);
        w.add_drive(sim(DST), img);
        w.add_drive(sim("disk/sdc", {100}), img);
        w.add_drive(sim("disk/sde", {300}), longer);
        args_t args = {"t", "h", "o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-comment", "c", "-report", "r.json", "-map", "m.svg"});
        e2e::result r = w.run(c.program, args);
        EXPECT_EQ(r.status, c.status) << r.out;
        json j = report_of(w);
        EXPECT_FALSE(j["complete"].get<bool>());
        EXPECT_EQ(j["why"], c.why);
        EXPECT_EQ(j["verdict"], "incomplete");
        map_of(w);
    }
}

// A stop signal in the middle of a long compare: the report is still
// written, incomplete and saying why, and the status follows -verdict_status.
TEST(ReportRun, InterruptedRunLeavesItsReport)
{
    // The suffix keeps the product in 64 bits: 33554432 sectors, which times 512 is 17179869184
    // bytes.
    const uint64_t big = 32ull * 1024 * 1024;  // 16 GiB of holes: a long run
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "with -verdict_status" : "without -verdict_status");
        e2e::workdir w;
        for (const char *path : {SRC, DST}) {
            w.add_drive(sim(path), fixture::image(1));
            // Extending the one-sector file leaves a hole that reads as zeros, so the drive looks
            // 16 GiB long without filling the disk. It must happen before the program starts and
            // takes the drive's size.
            ASSERT_EQ(truncate(w.file(path).c_str(), (off_t)(big * 512)), 0) << path;
        }
        args_t args = {"t", "h", "o", SRC, "00", DST, "00", "-comment", "c", "-report", "r.json",
                       "-map", "m.svg"};
        if (flag)
            args.push_back("-verdict_status");
        e2e::process p(w, "drivediff", args);
        ASSERT_TRUE(p.started());
        // The signal is held back until the source shows at least one read, so that it lands in a
        // run that is under way and not in its start-up. The loop also ends if the program dies,
        // and the assertion after it then prints the output.
        bool reading = false;
        for (int i = 0; i < 600 && !reading && p.running(); ++i) {  // at most 30 s
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reading = w.transfers(SRC).reads > 0;
        }
        ASSERT_TRUE(reading) << p.wait(5).out;
        ASSERT_TRUE(p.send(SIGTERM)) << "drivediff ended before it could be interrupted";
        e2e::result r = p.wait(20);
        // Without the flag the status follows the shell's convention for a signal, 128 + 15 = 143;
        // with it, an interrupted run is simply a run without a verdict, 2.
        EXPECT_EQ(r.status, flag ? 2 : 128 + SIGTERM) << r.out;
        json j = report_of(w);
        EXPECT_FALSE(j["complete"].get<bool>());
        EXPECT_EQ(j["why"], "interrupted by signal 15 (SIGTERM)");
        EXPECT_EQ(j["verdict"], "incomplete");
        // The compare that was cut off must still be listed and carry its own incomplete mark,
        // apart from the one for the whole run.
        EXPECT_FALSE(j["compares"][0]["complete"].get<bool>());
        map_of(w);
    }
}

// The partitions start at different LBAs, 63 and 2048, so a report that gave positions within the
// partition, or used one side's base for both, would fail. Position 10 must become 73 on the
// source and 2058 on the destination, while the log keeps the 10.
TEST(ReportRun, SlicediffPartitionsInAbsoluteLbas)
{
    e2e::workdir w;
    fixture::image src(400), dst(3500);
    src.set_entry(0, 0, fixture::entry(0x83, 63, 200)).number_sectors(63, 200);
    // The entries differ in type, start and length, so sector 0 differs between the drives. It
    // lies outside the selected partitions and must not turn up among the differences.
    dst.set_entry(0, 0, fixture::entry(0x07, 2048, 260)).copy_from(src, 63, 2048, 200);
    dst.set_byte(2048 + 10, 7, 0xFF);   // position 10
    dst.fill(2048 + 200, 60, 0x00);     // the longer destination's excess: zero fill
    w.add_drive(sim(SRC), src);
    w.add_drive(sim(DST), dst);
    e2e::result r = w.run("slicediff", {"t", "h", "o", SRC, "00", DST, "00", "-select", "1", "1",
                                        "-comment", "c", "-report", "r.json", "-map", "m.svg"});
    ASSERT_EQ(r.status, 0) << r.out;
    json j = report_of(w);
    EXPECT_EQ(j["partitions"], json::parse(R"({"source":{"number":1,"start":63,"length":200},
                                              "destination":{"number":1,"start":2048,"length":260}})"));
    const json &cmp = j["compares"][0];
    EXPECT_EQ(cmp["source_first"], 63);
    EXPECT_EQ(cmp["destination_first"], 2048);
    EXPECT_EQ(cmp["sectors"], 200);
    EXPECT_EQ(cmp["differing_ranges"], json::parse(R"([{"source":[73,73],"destination":[2058,2058]}])"));
    // The log keeps its positions from the base sector.
    EXPECT_NE(w.read("cmpptlog.txt").find("Diffs range:  10\n"), std::string::npos);
    // The excess begins at position 200, where the source partition ends: 2048 + 200 = 2248, up to
    // 2048 + 259 = 2307. The log gives the same stretch as 200-259.
    EXPECT_EQ(j["excess_scans"][0]["ranges"]["zero_fill"], json::parse("[[2248,2307]]"));
    EXPECT_NE(w.read("cmpptlog.txt").find("Zero fill range:  200-259\n"), std::string::npos);
    artifacts::picture pic = map_of(w);
    EXPECT_EQ(mark_at(pic, REPORT_SOURCE, 73, 3500), 0xE00000u);
    EXPECT_EQ(mark_at(pic, REPORT_DESTINATION, 2058, 3500), 0xE00000u);
    EXPECT_EQ(mark_at(pic, REPORT_DESTINATION, 2290, 3500), 0x4F81BDu);
}

// Checks that layouts, pairs and scans keep their region numbers and absolute LBAs when the
// operator's pairing shifts the numbers, so that a source region and its partner have different
// indexes.
TEST(ReportRun, RegiondiffLayoutsPairsAndTheirCounts)
{
    // Source: P(0,1000) b(1000,63) P(1063,2000) U(3063,...). The destination
    // has the extended partition moved up by 500: P(0,1000) U(1000,500)
    // b(1500,63) P(1563,2000) U(3563,...). The operator pairs the moved
    // regions; the logical partition differs at its offset 5.
    e2e::workdir w;
    fixture::image src(3100), dst(3600);
    src.set_entry(0, 0, fixture::entry(0x83, 0, 1000));
    src.set_entry(0, 1, fixture::entry(0x05, 1000, 2063));
    src.set_entry(1000, 0, fixture::entry(0x83, 63, 2000));
    src.number_sectors(1, 999).number_sectors(1063, 2000);
    dst.set_entry(0, 0, fixture::entry(0x83, 0, 1000));
    dst.set_entry(0, 1, fixture::entry(0x05, 1500, 2063));
    dst.set_entry(1500, 0, fixture::entry(0x83, 63, 2000));
    dst.copy_from(src, 1, 1, 999).copy_from(src, 1063, 1563, 2000);
    // 1563 + 5, the copy of source sector 1068.
    dst.set_byte(1568, 40, 0x77);
    w.add_drive(sim(SRC), src);
    w.add_drive(sim(DST), dst);
    // The last argument holds the operator's answers, one to a line. The four numbers are the
    // destination regions for source regions 0 to 3, in order, and match dst_of below; destination
    // region 1 is left out on purpose.
    e2e::result r = w.run("regiondiff", {"t", "h", "o", SRC, "00", DST, "00", "-assign", "-comment",
                                         "c", "-report", "r.json", "-map", "m.svg"},
                          "n\n0\n2\n3\n4\ny\n");
    ASSERT_EQ(r.status, 0) << r.out;
    json j = report_of(w);
    EXPECT_EQ(j["layouts"]["source"], json::parse(R"([
        {"region":0,"class":"P","start":0,"length":1000},
        {"region":1,"class":"b","start":1000,"length":63},
        {"region":2,"class":"P","start":1063,"length":2000},
        {"region":3,"class":"U","start":3063,"length":37}])"));
    EXPECT_EQ(j["layouts"]["destination"].size(), 5u);
    EXPECT_EQ(j["layouts"]["destination"][3],
              json::parse(R"({"region":3,"class":"P","start":1563,"length":2000})"));
    const json &pairs = j["compares"];
    ASSERT_EQ(pairs.size(), 4u);
    const int dst_of[] = {0, 2, 3, 4};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(pairs[k]["source_region"], k);
        EXPECT_EQ(pairs[k]["destination_region"], dst_of[k]);
        EXPECT_TRUE(pairs[k]["complete"].get<bool>());
    }
    // The partition at LBA 0 holds the boot record, whose extended entry moved.
    EXPECT_EQ(pairs[0]["differing_ranges"], json::parse(R"([{"source":[0,0],"destination":[0,0]}])"));
    // The table sectors at 1000 and 1500 are equal although the partition moved, because a logical
    // partition's start is stored relative to its table: both hold 63 and 2000.
    EXPECT_EQ(pairs[1]["sectors_differ"], 0);
    EXPECT_EQ(pairs[2]["sectors"], 2000);
    EXPECT_EQ(pairs[2]["sectors_differ"], 1);
    EXPECT_EQ(pairs[2]["differing_ranges"],
              json::parse(R"([{"source":[1068,1068],"destination":[1568,1568]}])"));
    // The destination's gap before its moved extended partition is unmatched.
    const json &scans = j["excess_scans"];
    // Guards the call to back(), which is undefined on an empty array.
    ASSERT_FALSE(scans.empty());
    const json &unmatched = scans.back();
    // Having no source region is what marks a scan of an unmatched region. It is asked with
    // contains because looking up an absent key in a const json is undefined.
    EXPECT_FALSE(unmatched.contains("source_region"));
    EXPECT_EQ(unmatched["destination_region"], 1);
    EXPECT_EQ(unmatched["first"], 1000);
    // The end is exclusive, while the ranges include their last sector: 1000 to 1500 here is 1000
    // to 1499 in the zero fill. The test never writes these sectors, so they are still zero.
    EXPECT_EQ(unmatched["end"], 1500);
    EXPECT_EQ(unmatched["ranges"]["zero_fill"], json::parse("[[1000,1499]]"));
    EXPECT_EQ(j["verdict"], "differs");
    map_of(w);
    const std::string svg = w.read("m.svg");
    EXPECT_NE(svg.find("source region 2 to destination region 3: 2000 sectors compared, 1 differ"),
              std::string::npos);
}

// -hash: the report holds each digest the log shows, and whether they match.
TEST(ReportRun, HashesAsTheLogShowsThem)
{
    e2e::workdir w;
    // The destination is a full copy with 126 further sectors, so its digest over all 630 sectors
    // is not the source's. A match can only be judged over the first 504.
    fixture::image src(504), dst(630);
    src.number_sectors(0, 504);
    dst.copy_from(src, 0, 0, 504).number_sectors(504, 126);
    w.add_drive(sim(SRC), src);
    w.add_drive(sim(DST), dst);
    e2e::result r = w.run("drivediff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "c",
                                        "-hash", "md5,sha256", "-report", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string log = w.read("cmplog.txt");
    json j = report_of(w);
    ASSERT_EQ(j["hashes"].size(), 1u);
    const json &h = j["hashes"][0];
    EXPECT_EQ(h["source"]["first"], 0);
    EXPECT_EQ(h["source"]["sectors"], 504);
    EXPECT_EQ(h["destination"]["sectors"], 630);
    EXPECT_EQ(h["destination_over_source_extent"]["sectors"], 504);
    for (const char *alg : {"md5", "sha256"}) {
        SCOPED_TRACE(alg);
        const std::string a = alg;
        EXPECT_NE(log.find("Source " + a + " (sectors 0-503): " +
                           h["source"]["digests"][a].get<std::string>() + "\n"),
                  std::string::npos);
        EXPECT_NE(log.find("Destination " + a + " (sectors 0-629): " +
                           h["destination"]["digests"][a].get<std::string>() + "\n"),
                  std::string::npos);
        // The digest over the source's extent is what makes the match true, although the drives
        // differ in size.
        EXPECT_EQ(h["destination_over_source_extent"]["digests"][a], h["source"]["digests"][a]);
        EXPECT_TRUE(h["match"][a].get<bool>());
        EXPECT_NE(log.find("Source and destination " + a + " match\n"), std::string::npos);
    }
}

// An EWF set as the destination: its facts, its stored hashes and their check.
TEST(ReportRun, EwfSetWithItsStoredHashes)
{
    e2e::workdir w;
    fixture::image media(3000);
    media.number_sectors(0, 3000);
    // Computed from the raw media before the set is written, so the hash stored in the set is
    // checked against an independent value.
    const std::string md5 = fixture::md5_hex(media.bytes());
    std::vector<std::string> segments = fixture::write_ewf(media, w.file("case"), {});
    media.write(w.file("raw.img"));
    e2e::result r = w.run("drivediff", {"t", "h", "o", "raw.img", "00", "case.E01", "00", "-image",
                                        "-hash", "md5", "-comment", "c", "-report", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out;
    json j = report_of(w);
    const json &d = j["drives"][1];
    EXPECT_EQ(d["path"], "case.E01");
    ASSERT_TRUE(d.contains("ewf"));
    EXPECT_EQ(d["ewf"]["segments"], (int)segments.size());
    EXPECT_EQ(d["ewf"]["media_bytes"], 3000 * 512);
    EXPECT_EQ(d["ewf"]["stored_md5"], md5);
    EXPECT_FALSE(j["drives"][0].contains("ewf"));
    // Every line the set adds to its drive block in the log.
    const std::string log = w.read("cmplog.txt");
    // An empty list would let the loop below pass without checking a line.
    ASSERT_FALSE(d["drive_block_lines"].empty());
    for (const json &line : d["drive_block_lines"])
        EXPECT_NE(log.find(line.get<std::string>() + "\n"), std::string::npos) << line;
    EXPECT_EQ(j["stored_hash_checks"],
              json::parse(R"([{"drive":"destination","algorithm":"md5","stored":")" + md5 +
                          R"(","matches":true}])"));
    EXPECT_EQ(j["verdict"], "identical");
}

TEST(ReportRun, UsageTextsWithTheReportOptions)
{
    e2e::workdir w;
    for (const char *program : {"drivediff", "slicediff", "regiondiff", "blockdiff"}) {
        SCOPED_TRACE(program);
        // The option stands last, with no file name after it. This gives the usage text and status
        // 0, as -verdict_status is not among the arguments.
        e2e::result r = w.run(program, {"t", "h", "o", SRC, "00", DST, "00", "-report"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string(program) + ": -report option requires a file name\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("-verdict_status\tExit status"), std::string::npos);
        // Too few arguments: no option is read, yet no status that could pass
        // for a verdict comes back.
        e2e::result few = w.run(program, {"t", "h", "o", SRC, "00", "-verdict_status"});
        // Status 0 would read as identical and 1 as differs, so a script relying on the flag must
        // get 2 here.
        EXPECT_EQ(few.status, 2) << few.out;
    }
}

}  // namespace
