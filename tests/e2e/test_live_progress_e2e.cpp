// The status line on a terminal: drawn on standard error when that is a
// terminal (a pseudo-terminal the test opens), with the share done, the rate,
// the times and the counts so far; taken away before every output line and at
// the end; never in the log, never on a standard error that is no terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "e2e.h"
#include "fixture.h"
#include "spawn.h"

namespace {

using lines_t = std::vector<std::string>;

constexpr uint64_t SRC_SECTORS = 12288;  // 6 MiB
constexpr uint64_t DST_SECTORS = 16384;  // 8 MiB: 2 MiB of excess to scan
constexpr uint64_t RATE = 3'000'000;     // bytes a second each drive moves

struct slow_pair {
    e2e::workdir w;
    slow_pair()
    {
        fixture::image src(SRC_SECTORS), dst(DST_SECTORS);
        src.number_sectors(0, SRC_SECTORS);
        dst.copy_from(src, 0, 0, SRC_SECTORS).set_byte(7000, 3, 0xEE);
        e2e::drive s, d;
        s.path = "disk/sda";
        d.path = "disk/sdb";
        s.throughput = d.throughput = RATE;
        w.add_drive(s, src);
        w.add_drive(d, dst);
    }
    static std::vector<std::string> args(const std::vector<std::string> &more = {})
    {
        std::vector<std::string> a = {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "live",
                                      "-new_log"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    e2e::result run(const e2e::run_options &o, const std::vector<std::string> &more = {})
    {
        return w.run("drivediff", args(more), o);
    }
};

// Every drawing of the status line: "\r" + text + "\033[K".
const std::regex DRAWN("\r([^\r\n\x1b]+)\x1b\\[K");
// Its text: share, sectors, rate (one, or each drive's), times and counts.
const std::regex STATUS(R"( *([0-9.]+)% ([0-9]+) of ([0-9]+) sectors  (src 0\.0 MB/s, dst )?([0-9.]+) MB/s  )"
                        R"(([0-9]+):([0-9]{2}):([0-9]{2}) elapsed  ([0-9]+):([0-9]{2}):([0-9]{2}) left  )"
                        R"(([0-9]+) differ  ([0-9]+) read errors)");

double seconds(const std::smatch &m, int first)
{
    return std::stod(m[first]) * 3600 + std::stod(m[first + 1]) * 60 + std::stod(m[first + 2]);
}

TEST(LiveProgress, StatusLineOnATerminalWithRateAndTimeLeft)
{
    slow_pair p;
    e2e::run_options o;
    o.err_on_terminal = true;
    e2e::result r = p.run(o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    int compare_lines = 0, scan_lines = 0;
    double last_share = -1, last_elapsed = 0;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), DRAWN), end; it != end; ++it) {
        const std::string text = (*it)[1];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, STATUS)) << text;
        const double share = std::stod(m[1]);
        EXPECT_GE(share, last_share) << text;
        last_share = share;
        EXPECT_EQ(m[3], std::to_string(DST_SECTORS)) << text;
        const double rate = std::stod(m[5]) * 1e6;
        const double elapsed = seconds(m, 6), left = seconds(m, 9);
        EXPECT_GE(elapsed, last_elapsed) << text;
        last_elapsed = elapsed;
        // Past the start (the first buffers of the reader), the rate is the
        // drives' (throttled to RATE bytes a second each) and the time left
        // what the rest takes at about that rate.
        if (elapsed >= 1) {
            EXPECT_GT(rate, RATE * 0.5) << text;
            EXPECT_LT(rate, RATE * 2.0) << text;
            const double rest = (double)(DST_SECTORS - std::stoull(m[2])) * 512 / RATE;
            EXPECT_LE(left, 2 * rest + 2) << text;
            EXPECT_GE(left, rest / 2 - 2) << text;
        }
        EXPECT_EQ(m[13], "0") << text;
        const uint64_t done = std::stoull(m[2]);
        if (m[4].matched) {
            scan_lines++;
            EXPECT_GE(done, SRC_SECTORS) << text;
            EXPECT_EQ(m[12], "1") << text;  // the difference found in the compare
        } else {
            compare_lines++;
            EXPECT_LE(done, SRC_SECTORS) << text;
            EXPECT_EQ(m[12], done > 7000 ? "1" : "0") << text;
        }
    }
    // About 2 s of compare and 0.7 s of scan, drawn 4 times a second at most.
    EXPECT_GE(compare_lines, 3) << r.err;
    EXPECT_GE(scan_lines, 1) << r.err;
    EXPECT_LE(compare_lines + scan_lines, (int)(4 * (last_elapsed + 1)) + 1) << r.err;
    // Taken away at the end: the terminal's last text clears its line.
    ASSERT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K");

    // Screen text only.
    const std::string log = p.w.read("cmplog.txt");
    EXPECT_EQ(log.find("MB/s"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(r.out.find("MB/s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nat 16384 of 16384 100.0%"), std::string::npos) << r.out;
}

TEST(LiveProgress, NothingOnAStandardErrorThatIsNoTerminal)
{
    slow_pair p;
    e2e::result r = p.run(e2e::run_options{});  // standard error a pipe
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.w.read("cmplog.txt").find("MB/s"), std::string::npos);
}

// With standard output on the same terminal, every output line starts on a
// line of its own: the status line is taken away before it, so without the
// drawings the terminal shows exactly what standard output shows elsewhere.
TEST(LiveProgress, OutputLinesOnTheSameTerminalNeverFollowTheStatusLine)
{
    slow_pair p;
    e2e::run_options o;
    o.err_on_terminal = true;
    o.out_on_terminal = true;
    e2e::result r = p.run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("MB/s"), std::string::npos) << r.err;
    const std::string without = std::regex_replace(r.err, std::regex("\r[^\r\n\x1b]*\x1b\\[K"), "");
    e2e::result plain = p.run(e2e::run_options{});
    EXPECT_EQ(e2e::mask(without), e2e::mask(plain.out));
}

// ---------------------------------------------------------------- -progress FILE

std::vector<nlohmann::json> progress_lines(const e2e::workdir &w, const std::string &name)
{
    EXPECT_EQ(artifacts::progress_violations(w.file(name)), "") << w.read(name);
    std::vector<nlohmann::json> out;
    for (const std::string &line : e2e::lines(w.read(name)))
        out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST(ProgressFile, JsonLinesOnceASecondAndOneAtTheEnd)
{
    slow_pair p;
    p.w.write("p.jsonl", "{\"earlier\": true}\n");
    e2e::result r = p.run(e2e::run_options{}, {"-progress", "p.jsonl"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Appended to: what was there stays, first.
    const std::string text = p.w.read("p.jsonl");
    ASSERT_EQ(text.rfind("{\"earlier\": true}\n", 0), 0u) << text;
    p.w.write("p.jsonl", text.substr(text.find('\n') + 1));
    const std::vector<nlohmann::json> lines = progress_lines(p.w, "p.jsonl");
    // About 2.7 s of reading: two or three lines, and the last.
    ASSERT_GE(lines.size(), 3u);
    ASSERT_LE(lines.size(), 5u);
    double last_elapsed = -1;
    uint64_t last_lba = 0;
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        const nlohmann::json &l = lines[i];
        SCOPED_TRACE(l.dump());
        EXPECT_EQ(l["total"], DST_SECTORS);
        EXPECT_GE(l["lba"].get<uint64_t>(), last_lba);
        last_lba = l["lba"];
        const double elapsed = l["elapsed_s"];
        if (last_elapsed >= 0) {
            EXPECT_GE(elapsed - last_elapsed, 0.9);  // a line a second
            EXPECT_LE(elapsed - last_elapsed, 1.6);
        }
        last_elapsed = elapsed;
        const bool scan = l["lba"].get<uint64_t>() > SRC_SECTORS;
        EXPECT_EQ(l["phase"], scan ? "scan" : "compare");
        const double dst_rate = l["bytes_per_s"]["destination"];
        EXPECT_GT(dst_rate, RATE * 0.3);
        EXPECT_LT(dst_rate, RATE * 3.0);
        EXPECT_EQ(l["bytes_per_s"]["source"].get<double>(), scan ? 0.0 : dst_rate);
        ASSERT_TRUE(l["eta_s"].is_number());
        EXPECT_LE(l["eta_s"].get<double>(), 2.0 * (double)DST_SECTORS * 512 / RATE + 2);
        EXPECT_EQ(l["differ"], l["lba"].get<uint64_t>() > 7000 ? 1 : 0);
        EXPECT_EQ(l["read_errors"], 0);
    }
    const nlohmann::json &end = lines.back();
    EXPECT_EQ(end["phase"], "done");
    EXPECT_EQ(end["lba"], DST_SECTORS);
    EXPECT_EQ(end["total"], DST_SECTORS);
    EXPECT_EQ(end["differ"], 1);
    EXPECT_EQ(end["eta_s"], 0);
    EXPECT_GE(end["elapsed_s"].get<double>(), last_elapsed);
    // Nothing of it in the log or on the screen.
    EXPECT_EQ(p.w.read("cmplog.txt").find("lba"), std::string::npos);
    EXPECT_EQ(r.out.find("bytes_per_s"), std::string::npos);
}

TEST(ProgressFile, StoppedRunEndsWithAStoppedLine)
{
    slow_pair p;
    e2e::process proc(p.w, "drivediff", slow_pair::args({"-progress", "p.jsonl"}));
    ASSERT_TRUE(proc.started());
    ASSERT_TRUE(proc.wait_for_output(" 20.0%", 30)) << proc.out();
    ASSERT_TRUE(proc.send(SIGINT));
    e2e::result r = proc.wait(30);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
    const std::vector<nlohmann::json> lines = progress_lines(p.w, "p.jsonl");
    ASSERT_FALSE(lines.empty());
    const nlohmann::json &end = lines.back();
    EXPECT_EQ(end["phase"], "stopped") << end.dump();
    EXPECT_LT(end["lba"].get<uint64_t>(), DST_SECTORS);
    EXPECT_GE(end["lba"].get<uint64_t>(), DST_SECTORS / 5);
    EXPECT_TRUE(end["eta_s"].is_null());
}

// The file is checked as the report is: before anything is opened.
TEST(ProgressFile, RefusedNamesOpenNothing)
{
    struct refusal {
        const char *name;
        std::string path, message;
    };
    const std::vector<refusal> cases = {
        {"a link", "link.jsonl",
         "Progress file link.jsonl is a symbolic link: the progress file is never written through a link"},
        {"a FIFO", "fifo.jsonl", "Progress file fifo.jsonl is a FIFO: the progress file is only written as a regular file"},
        {"a drive of the run", "disk/sdb",
         "Progress file disk/sdb is the drive disk/sdb: the progress file is never a drive of the run"},
        {"the run log", "cmplog.txt",
         "Progress file cmplog.txt is the run log cmplog.txt: the progress file is never the run log"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        slow_pair p;
        p.w.write("target.jsonl", "");
        p.w.link("link.jsonl", "target.jsonl");
        ASSERT_EQ(mkfifo(p.w.file("fifo.jsonl").c_str(), 0600), 0);
        const std::string before = e2e::sha256_of(p.w.file("disk/sdb"));
        e2e::result r = p.run(e2e::run_options{}, {"-progress", c.path});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(p.w.read("target.jsonl"), "");
        EXPECT_EQ(e2e::sha256_of(p.w.file("disk/sdb")), before);
        EXPECT_EQ(p.w.transfers("disk/sda").reads, 0u);
    }
}

}  // namespace
