// The status line on a terminal: drawn on standard error when that is a
// terminal (a pseudo-terminal the test opens), with the share done, the rate,
// the times and the counts so far; taken away before every output line and at
// the end; never in the log, never on a standard error that is no terminal.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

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
    e2e::result run(const e2e::run_options &o)
    {
        return w.run("drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "live",
                                   "-new_log"},
                     o);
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

}  // namespace
