// The report, the map and the run log at the edges of a run: text from
// outside that is no UTF-8 or is full of markup, a report or map that cannot
// be written, a run that stops before its end, a log that cannot be opened.
// Every case checks the status, the log or screen lines, the report against
// the schema, the map as XML, and the SHA-256 of every drive image before and
// after the run.
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"
#include "spawn.h"

namespace {

using nlohmann::json;
using args_t = std::vector<std::string>;
using lines_t = std::vector<std::string>;

const std::string FFFD = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The drive images of a run and their hashes, taken before it.
struct evidence {
    std::map<std::string, std::string> before;
    void take(const e2e::workdir &w, const std::vector<std::string> &names)
    {
        for (const std::string &n : names)
            before[n] = e2e::sha256_of(w.file(n));
    }
    void expect_unchanged(const e2e::workdir &w) const
    {
        for (const auto &[name, hash] : before)
            EXPECT_EQ(e2e::sha256_of(w.file(name)), hash) << name;
    }
};

// Names of the workdir (and its folders) that a temporary report or map
// file would have: "r.json.AB12cd".
std::vector<std::string> leftovers(const std::string &folder)
{
    std::vector<std::string> found;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return found;
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == ".simdrive")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string &f : leftovers(path))
                found.push_back(f);
            continue;
        }
        for (const char *kind : {".json.", ".svg."}) {
            const size_t at = name.rfind(kind);
            if (at != std::string::npos && name.size() == at + strlen(kind) + 6)
                found.push_back(path);
        }
    }
    closedir(d);
    return found;
}

// A folder of the workdir on a read-only bind mount, unmounted again when it
// goes; mounted stays false (with the reason in why) where this system does
// not let the test mount.
struct read_only_folder {
    std::string path, why;
    bool mounted = false;
    read_only_folder(const e2e::workdir &w, const std::string &name) : path(w.file(name))
    {
        mkdir(path.c_str(), 0755);
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = std::string("bind mount: ") + strerror(errno);
            return;
        }
        if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            why = std::string("read-only remount: ") + strerror(errno);
            umount2(path.c_str(), MNT_DETACH);
            return;
        }
        mounted = true;
    }
    ~read_only_folder()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    read_only_folder(const read_only_folder &) = delete;
    read_only_folder &operator=(const read_only_folder &) = delete;
};

e2e::drive scsi(const std::string &path, std::vector<uint64_t> read_errors = {})
{
    e2e::drive d;
    d.path = path;
    d.cylinders = 1;
    d.read_errors = read_errors;
    return d;
}

json report_of(const e2e::workdir &w, const std::string &name)
{
    EXPECT_EQ(artifacts::schema_violations(w.file(name)), "") << name;
    return json::parse(w.read(name));
}

// The lines of text from its last line that starts with prefix on.
lines_t tail_from(const std::string &text, const std::string &prefix)
{
    lines_t all = e2e::lines(text), out;
    for (size_t i = all.size(); i-- > 0;)
        if (all[i].rfind(prefix, 0) == 0) {
            out.assign(all.begin() + (long)i, all.end());
            break;
        }
    return out;
}

// ---------------------------------------------------------------- text from outside

// Drive paths, test case, host, operator, comment and an image set's header
// text that are no UTF-8, or are nothing but markup: the report gives each
// byte that is no UTF-8 as U+FFFD, the map stays well-formed XML with its
// visible texts cut before they are escaped, and the log keeps the bytes.
TEST(ReportText, TextFromOutsideIsValidUtf8AndTheMapStaysWellFormed)
{
    const std::string amps(200, '&'), markup = [] {
        std::string s;
        for (int i = 0; i < 1000; i++)
            s += "<&\"";
        return s;
    }();
    std::string amp_entities, markup_entities;
    for (int i = 0; i < 100; i++)
        amp_entities += "&amp;";
    for (int i = 0; i < 33; i++)
        markup_entities += "&lt;&amp;&quot;";
    markup_entities += "&lt;";
    struct text_case {
        const char *name;
        const char *program;
        std::string src, dst;                // image files, relative to the workdir
        args_t who;                          // test case, host, operator
        std::string comment;
        args_t extra;                        // the program's own arguments after the drives
        std::map<std::string, std::string> report;  // JSON pointer: the text it must hold
        std::vector<std::string> map_has;   // texts the map must hold, as written
        std::vector<std::string> log_has;   // texts the log must hold, byte for byte
    };
    const std::vector<text_case> cases = {
        {"Latin-1 names, test case, host, operator and comment",
         "drivediff", "img\xe9.img", "copy.img", {"t\xff", "h\x80", "o\xc0\xaf"}, "caf\xe9",
         {},
         {{"/drives/0/path", "img" + FFFD + ".img"},
          {"/test_case", "t" + FFFD},
          {"/host", "h" + FFFD},
          {"/operator", "o" + FFFD + FFFD},
          {"/comment", "caf" + FFFD},
          {"/command_line/4", "img" + FFFD + ".img"}},
         {"class=\"caption\">Source img" + FFFD + ".img: 400 sectors",
          "test case t" + FFFD + ":"},
         {"cmd: drivediff t\xff h\x80 o\xc0\xaf img\xe9.img 00 copy.img 00",
          "Source Drive img\xe9.img\n", "Comment: caf\xe9\n"}},
        {"surrogates, cut-short and out-of-range sequences; U+FFFE; real UTF-8 kept",
         "slicediff", "s\xed\xa0\x80.img", "d\xc3\xa9.img",
         {"\xef\xbf\xbe\xf4\x90\x80\x80", "h\xe2\x82", "o"}, "caf\xc3\xa9",
         {"-select", "1", "1"},
         {{"/drives/0/path", "s" + FFFD + FFFD + FFFD + ".img"},
          {"/drives/1/path", "d\xc3\xa9.img"},
          // U+FFFE is a character of JSON, not of XML: the map alone replaces it.
          {"/test_case", "\xef\xbf\xbe" + FFFD + FFFD + FFFD + FFFD},
          {"/host", "h" + FFFD + FFFD},
          {"/comment", "caf\xc3\xa9"}},
         {"test case " + FFFD + FFFD + FFFD + FFFD + FFFD + ":",
          "class=\"caption\">Source disk s" + FFFD + FFFD + FFFD + ".img:",
          "class=\"caption\">Destination disk d\xc3\xa9.img:"},
         {"Source disk Drive s\xed\xa0\x80.img\n"}},
        {"3000 characters of markup as the test case",
         "regiondiff", "a.img", "b.img", {markup, "h", "o"}, "c", {},
         {{"/test_case", markup}},
         // Cut at 100 characters, then escaped: never inside an entity.
         {"test case " + markup_entities + "\xE2\x80\xA6:"},
         {"TEST " + markup + " HOST h"}},
        {"a folder named with 200 ampersands",
         "blockdiff", amps + "/a.img", "b.img", {"t", "h", "o"}, "c", {"-sector", "5", "5"},
         {{"/drives/0/path", amps + "/a.img"}},
         {"class=\"caption\">Source disk " + amp_entities + "\xE2\x80\xA6:",
          "<title>" + amp_entities + amp_entities + "/a.img: LBA 0-399</title>"},
         {"Source disk Drive " + amps + "/a.img\n"}},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        const size_t slash = c.src.rfind('/');
        if (slash != std::string::npos) {
            ASSERT_EQ(mkdir(w.file(c.src.substr(0, slash)).c_str(), 0755), 0);
        }
        e2e::drive_image(1).write(w.file(c.src));
        e2e::drive_image(2).write(w.file(c.dst));
        evidence ev;
        ev.take(w, {c.src, c.dst});
        const bool blockdiff = std::string(c.program) == "blockdiff";
        args_t args = c.who;
        args.insert(args.end(), {c.src, blockdiff ? "S" : "00", c.dst, blockdiff ? "D" : "00"});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"-image", "-comment", c.comment, "-new_log", "-log_name", "run.log",
                                 "-report", "r.json", "-map", "m.svg"});
        e2e::result r = w.run(c.program, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        json j = report_of(w, "r.json");
        for (const auto &[pointer, text] : c.report)
            EXPECT_EQ(j[json::json_pointer(pointer)], text) << pointer;
        EXPECT_EQ(artifacts::svg_problems(w.file("m.svg")), "");
        artifacts::picture pic;
        std::string error;
        EXPECT_TRUE(artifacts::render(w.file("m.svg"), &pic, &error)) << error;
        const std::string svg = w.read("m.svg");
        for (const std::string &text : c.map_has)
            EXPECT_NE(svg.find(text), std::string::npos) << text;
        const std::string log = w.read("run.log");
        for (const std::string &text : c.log_has)
            EXPECT_NE(log.find(text), std::string::npos) << text;
        EXPECT_EQ(leftovers(w.path()), std::vector<std::string>{});
        ev.expect_unchanged(w);
    }
}

// ---------------------------------------------------------------- outputs before the trailer

// A report or map that cannot be written is said in the log, where the
// trailer then follows without "Normal exit", and the run ends with status 3
// (2 under -verdict_status); what could be written is, and no temporary file
// stays behind. The file-size limit comes with SIGXFSZ ignored, as every
// program has it: the write fails with EFBIG instead of killing the run.
TEST(OutputsBeforeTrailer, ALostReportOrMapEndsTheRunWithoutNormalExit)
{
    struct lost_case {
        const char *name;
        const char *program;
        args_t args;               // after test case, host and operator
        const char *log;           // the program's log name
        int64_t file_size_limit;   // -1: none
        bool read_only_folder;     // "ro" is a read-only mount
        lines_t lost;              // the log's lines before the times, and standard error
        int status;
        const char *written;       // the output that is still written, or null
        bool complete_trailer;     // the run reached its end: its trailer's three lines follow
    };
    const std::vector<lost_case> cases = {
        {"drivediff: a map past the file-size limit", "drivediff",
         {"disk/sda", "00", "disk/sdb", "00", "-report", "r.json", "-map", "m.svg"}, "cmplog.txt",
         24 * 1024, false, {"Map m.svg could not be written: File too large"}, 3, "r.json", true},
        {"slicediff: a map on a read-only mount", "slicediff",
         {"disk/sda", "00", "disk/sdb", "00", "-select", "1", "1", "-report", "r.json", "-map",
          "ro/m.svg"},
         "cmpptlog.txt", -1, true, {"Map ro/m.svg could not be written: Read-only file system"}, 3,
         "r.json", true},
        {"regiondiff: both in a folder that is not there", "regiondiff",
         {"disk/sda", "00", "disk/sdb", "00", "-report", "no/r.json", "-map", "no/m.svg"},
         "cmpalog.txt", -1, false,
         {"Report no/r.json could not be written: No such file or directory",
          "Map no/m.svg could not be written: No such file or directory"},
         3, nullptr, true},
        {"blockdiff: -verdict_status gives 2", "blockdiff",
         {"disk/sda", "S", "disk/sdb", "D", "-sector", "5", "5", "-map", "no/m.svg",
          "-verdict_status"},
         "seclog.txt", -1, false, {"Map no/m.svg could not be written: No such file or directory"},
         2, nullptr, true},
        {"regiondiff stopped by a read error: the log's last line says it", "regiondiff",
         {"disk/sda", "00", "disk/sdc", "00", "-report", "no/r.json"}, "cmpalog.txt", -1, false,
         {"Report no/r.json could not be written: No such file or directory"}, 3, nullptr, false},
    };
    for (const lost_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        fixture::image img = e2e::drive_image(1), many = e2e::drive_image(1);
        for (uint64_t lba = 64; lba < 360; lba += 2)
            many.set_byte(lba, 9, 0xEE);  // 148 ranges: a report of some size, a short log
        w.add_drive(scsi("disk/sda"), img);
        w.add_drive(scsi("disk/sdb"), many);
        w.add_drive(scsi("disk/sdc", {200}), img);
        std::unique_ptr<read_only_folder> ro;
        if (c.read_only_folder) {
            ro = std::make_unique<read_only_folder>(w, "ro");
            if (!ro->mounted) {
                printf("skipped %s: no read-only mount here (%s)\n", c.name, ro->why.c_str());
                continue;
            }
        }
        evidence ev;
        ev.take(w, {"disk/sda", "disk/sdb", "disk/sdc"});
        args_t args = {"t", "h", "o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-comment", "c", "-new_log"});
        e2e::run_options options;
        options.file_size_limit = c.file_size_limit;
        e2e::result r = w.run(c.program, args, options);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err, e2e::text_of(c.lost));
        const std::string log = e2e::mask(w.read(c.log));
        lines_t expected = c.lost;
        if (c.complete_trailer)
            expected.insert(expected.end(),
                            {"run start <CLOCK>", "run finish <CLOCK>", "elapsed time <ELAPSED>"});
        EXPECT_EQ(tail_from(log, c.lost[0]), expected) << log;
        EXPECT_EQ(log.find("Normal exit"), std::string::npos);
        EXPECT_EQ(r.out.find("Normal exit"), std::string::npos);
        if (c.written != nullptr) {
            EXPECT_TRUE(w.exists(c.written));
            if (std::string(c.written).find(".json") != std::string::npos)
                EXPECT_TRUE(report_of(w, c.written)["complete"].get<bool>());
            else
                EXPECT_EQ(artifacts::svg_problems(w.file(c.written)), "");
        }
        for (const char *name : {"r.json", "m.svg", "ro/m.svg"}) {
            if (c.written == nullptr || name != std::string(c.written)) {
                EXPECT_FALSE(w.exists(name)) << name;
            }
        }
        EXPECT_EQ(leftovers(w.path()), std::vector<std::string>{});
        ev.expect_unchanged(w);
    }
}

// ---------------------------------------------------------------- a run that stops early

// A run stopped by a signal or a read error reports what it did: the counts
// as far as it got, stopped_at_lba, and a map whose compared span ends there
// with the rest of each drive drawn as not compared.
TEST(StoppedRunReport, CountsAndMapEndWhereTheRunStopped)
{
    constexpr uint64_t BIG = 64000;  // sectors of the throttled drives: a run of a few seconds
    constexpr uint32_t NOT_COMPARED = 0xB8B8B8, SPAN = 0x1F4E9E;
    struct stop_case {
        const char *name;
        const char *program;
        args_t args;                  // after test case, host and operator
        bool interrupt_at_20;         // SIGINT once the 20 % progress line is out
        int status;
        const char *why;
        int64_t stopped_at;           // -1: wherever the signal met it (checked against the counts)
        int64_t compared;             //  "
        uint64_t differ;
        std::vector<uint64_t> differing;  // source LBAs
        int64_t excess;               // excess_sectors
        uint64_t scale;               // the larger drive's sectors
        uint64_t examined_lba, unexamined_lba;  // one LBA on each side of the stop (both drives)
        const char *log_last;         // the log's last line
    };
    const std::vector<stop_case> cases = {
        {"drivediff interrupted at 20 %", "drivediff",
         {"disk/big1", "00", "disk/big2", "00"}, true, 128 + SIGINT,
         "interrupted by signal 2 (SIGINT)", -1, -1, 2, {100, 5000}, 0, BIG, 3000, 60000,
         "elapsed time <ELAPSED>"},
        {"regiondiff: a read error in the second pair", "regiondiff",
         {"disk/sda", "00", "disk/sdc", "00"}, false, 1,
         "a read error stopped a region pair; the pairs after it, the unmatched regions and the "
         "summary were left out",
         200, 63 + 137, 1, {150}, 0, 400, 120, 300, "dst read error 0xFFFFFFFF on track starting at lba 137"},
        {"regiondiff: a read error in the scan of the destination's excess", "regiondiff",
         {"disk/sda", "00", "disk/sdd", "00"}, false, 1,
         "a read error in a scan of destination sectors ended the run", 420, 400, 1, {150},
         20, 500, 410, 450, "dst read error 0xFFFFFFFF on track starting at lba 420"},
        {"slicediff: a read error in the compare", "slicediff",
         {"disk/sda", "00", "disk/sdc", "00", "-select", "1", "1"}, false, 1,
         "a read error ended the compare", 200, 137, 1, {150}, 0, 400, 120, 300,
         "read error at sector 137: src 0 dst -1"},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        fixture::image src = e2e::drive_image(1), dst = e2e::drive_image(1);
        dst.set_byte(150, 30, 0x5A);
        fixture::image longer(500);
        longer.copy_from(dst, 0, 0, 400).stamp_fill(400, 100, 0x33, 16);
        w.add_drive(scsi("disk/sda"), src);
        w.add_drive(scsi("disk/sdc", {200}), dst);
        w.add_drive(scsi("disk/sdd", {420}), longer);
        fixture::image big(BIG), big_copy(BIG);
        for (uint64_t lba : {100, 5000, 60000})
            big_copy.set_byte(lba, 3, 0x01);
        e2e::drive slow1 = scsi("disk/big1"), slow2 = scsi("disk/big2");
        slow1.throughput = slow2.throughput = 8'000'000;  // bytes a second
        w.add_drive(slow1, big);
        w.add_drive(slow2, big_copy);
        evidence ev;
        ev.take(w, {"disk/sda", "disk/sdc", "disk/sdd", "disk/big1", "disk/big2"});

        args_t args = {"t", "h", "o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-comment", "c", "-new_log", "-log_name", "run.log", "-report",
                                 "r.json", "-map", "m.svg"});
        e2e::result r;
        if (c.interrupt_at_20) {
            e2e::process p(w, c.program, args);
            ASSERT_TRUE(p.started());
            ASSERT_TRUE(p.wait_for_output(" 20.0%", 60)) << p.out();
            ASSERT_TRUE(p.send(SIGINT)) << "the run ended before it could be interrupted";
            r = p.wait(30);
        } else {
            r = w.run(c.program, args);
        }
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        lines_t log = e2e::lines(e2e::mask(w.read("run.log")));
        // The verdict follows what ended the run (before the times of an interrupt).
        const std::string verdict = std::string("Verdict: incomplete (") + c.why + (c.status == 1 ? "; 1 destination read error)" : ")");
        EXPECT_NE(std::find(log.begin(), log.end(), verdict), log.end()) << w.read("run.log");
        if (c.status == 1 && !log.empty() && log.back() == verdict)
            log.pop_back();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.log_last);
        EXPECT_EQ(w.read("run.log").find("Normal exit"), std::string::npos);

        json j = report_of(w, "r.json");
        EXPECT_FALSE(j["complete"].get<bool>());
        EXPECT_EQ(j["why"], c.why);
        EXPECT_EQ(j["verdict"], "incomplete");
        ASSERT_TRUE(j["stopped_at_lba"].is_number()) << j["stopped_at_lba"];
        const uint64_t stopped = j["stopped_at_lba"];
        const json &counts = j["counts"];
        const uint64_t compared = counts["sectors_compared"];
        if (c.stopped_at >= 0) {
            EXPECT_EQ(stopped, (uint64_t)c.stopped_at);
            EXPECT_EQ(compared, (uint64_t)c.compared);
        } else {
            // drivediff compares LBA for LBA from 0: it stopped where it had compared to.
            EXPECT_EQ(stopped, compared);
            EXPECT_GE(compared, BIG / 5);
            EXPECT_LT(compared, BIG);
        }
        EXPECT_EQ(counts["sectors_differ"], c.differ);
        EXPECT_EQ(counts["sectors_match"].get<uint64_t>() + counts["sectors_differ"].get<uint64_t>() +
                      counts["sectors_skipped"].get<uint64_t>(),
                  compared);
        EXPECT_EQ(counts["excess_sectors"], c.excess);
        std::vector<uint64_t> differing;
        uint64_t compare_sectors = 0;
        for (const json &cmp : j["compares"]) {
            compare_sectors += cmp["sectors"].get<uint64_t>();
            for (const json &range : cmp["differing_ranges"])
                for (uint64_t lba = range["source"][0]; lba <= range["source"][1].get<uint64_t>(); lba++)
                    differing.push_back(lba);
        }
        EXPECT_EQ(compare_sectors, compared);
        EXPECT_EQ(differing, c.differing);
        // Stopped in a compare, or in the scan after a finished one.
        if (c.excess == 0) {
            EXPECT_FALSE(j["compares"].back()["complete"].get<bool>());
        } else {
            EXPECT_TRUE(j["compares"].back()["complete"].get<bool>());
            EXPECT_EQ(j["excess_scans"].back()["end"], stopped);
        }

        EXPECT_EQ(artifacts::svg_problems(w.file("m.svg")), "");
        artifacts::picture pic;
        std::string error;
        ASSERT_TRUE(artifacts::render(w.file("m.svg"), &pic, &error)) << error;
        for (int side : {REPORT_SOURCE, REPORT_DESTINATION}) {
            SCOPED_TRACE(side == REPORT_SOURCE ? "source bar" : "destination bar");
            // A source shorter than both LBAs was examined whole: nothing to look at.
            if (j["drives"][side]["sectors"].get<uint64_t>() <= c.unexamined_lba)
                continue;
            const int y = map_bar_top(side) + (MAP_MARK_TOP + MAP_BAR_HEIGHT) / 2;
            const int span_y = map_bar_top(side) + MAP_BAR_HEIGHT + 4;
            const int before = MAP_BAR_X + map_column(c.examined_lba, c.scale);
            const int after = MAP_BAR_X + map_column(c.unexamined_lba, c.scale);
            EXPECT_NE(pic.rgb(before, y), NOT_COMPARED);
            EXPECT_EQ(pic.rgb(after, y), NOT_COMPARED);
            if (c.excess == 0) {  // the compared span's line under the bar ends at the stop
                EXPECT_EQ(pic.rgb(before, span_y), SPAN);
                EXPECT_NE(pic.rgb(after, span_y), SPAN);
            }
        }
        EXPECT_NE(w.read("m.svg").find("not compared (the run stopped)"), std::string::npos);
        ev.expect_unchanged(w);
    }
}

// ---------------------------------------------------------------- a log on standard output

// A log that cannot be opened falls back to standard output, where the whole
// entry is printed; the run then ends as one that lost its log: status 3 (2
// under -verdict_status), and standard error says why.
TEST(LogOnStandardOutput, AnUnopenableLogEndsTheRunWithStatus3)
{
    struct fallback_case {
        const char *name;
        const char *program;
        args_t args;             // after test case, host and operator
        const char *log_name;
        bool read_only_folder;
        const char *reason;
        int status;
        const char *result_line;  // a line of the run's own that must stand on standard output
    };
    const std::vector<fallback_case> cases = {
        {"drivediff, the log a folder", "drivediff", {"disk/sda", "00", "disk/sdb", "00"}, "logs",
         false, "Is a directory", 3, "Sectors differ:          1"},
        {"slicediff, the log in a folder that is not there", "slicediff",
         {"disk/sda", "00", "disk/sdb", "00", "-select", "1", "1"}, "no/log.txt", false,
         "No such file or directory", 3, "Sectors differ:              1"},
        {"regiondiff with -verdict_status", "regiondiff",
         {"disk/sda", "00", "disk/sdb", "00", "-verdict_status"}, "logs", false, "Is a directory",
         2, "Partitions   1           300 diffs          1"},
        {"blockedit -read, the log on a read-only mount", "blockedit",
         {"disk/sda", "-read", "200", "0", "16"}, "ro/log.txt", true, "Read-only file system", 3,
         "Disk addr lba 200  C/H/S 0/3/12 offset 0"},
    };
    for (const fallback_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.add_drive(scsi("disk/sda"), e2e::drive_image(1));
        w.add_drive(scsi("disk/sdb"), e2e::drive_image(2));
        ASSERT_EQ(mkdir(w.file("logs").c_str(), 0755), 0);
        std::unique_ptr<read_only_folder> ro;
        if (c.read_only_folder) {
            ro = std::make_unique<read_only_folder>(w, "ro");
            if (!ro->mounted) {
                printf("skipped %s: no read-only mount here (%s)\n", c.name, ro->why.c_str());
                continue;
            }
        }
        evidence ev;
        ev.take(w, {"disk/sda", "disk/sdb"});
        args_t args = {"t", "h", "o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-comment", "c", "-log_name", c.log_name});
        e2e::result r = w.run(c.program, args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err, std::string("Run log ") + c.log_name + " could not be opened: " +
                             c.reason + "; its entry went to standard output\n");
        // The whole entry: from its header to its trailer, whose last two
        // lines the screen shows a second time.
        const std::string out = e2e::mask(r.out);
        const std::string opened = "open of log file unsuccessful...using stdout instead\n";
        ASSERT_NE(out.find(opened), std::string::npos) << out;
        const lines_t header = e2e::log_header(c.program, args, "c");
        const lines_t printed = e2e::lines(out.substr(out.find(opened) + opened.size()));
        ASSERT_GE(printed.size(), header.size());
        EXPECT_EQ(lines_t(printed.begin(), printed.begin() + (long)header.size()), header);
        EXPECT_NE(out.find(std::string("\n") + c.result_line + "\n"), std::string::npos) << out;
        lines_t trailer = e2e::log_trailer();
        trailer.insert(trailer.end(), {"elapsed time <ELAPSED>", "Normal exit"});
        ASSERT_GE(printed.size(), trailer.size());
        EXPECT_EQ(lines_t(printed.end() - (long)trailer.size(), printed.end()), trailer);
        EXPECT_FALSE(w.exists("no/log.txt"));
        EXPECT_FALSE(w.exists("ro/log.txt"));
        ev.expect_unchanged(w);
    }
}

}  // namespace
