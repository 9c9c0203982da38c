// Checkpoints and resume: a run stopped by SIGINT, SIGTERM or SIGKILL and
// resumed from its checkpoint ends with exactly the results of a run that was
// never stopped (every count, range, read error, fill and report field); a
// checkpoint of other drives or options, or a damaged one, is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <csignal>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "fixture.h"
#include "spawn.h"

namespace {

using lines_t = std::vector<std::string>;
using nlohmann::json;

constexpr uint64_t SRC_SECTORS = 16384;  // 8 MiB
// 14 MiB: 6 MiB of excess, partly filled; more than the reader runs ahead
// of the compare (4 MiB), so that the scan takes a while of its own.
constexpr uint64_t DST_SECTORS = 28672;

fixture::image source()
{
    fixture::image img(SRC_SECTORS);
    img.number_sectors(0, SRC_SECTORS);
    return img;
}

fixture::image copy()
{
    fixture::image img(DST_SECTORS);
    img.copy_from(source(), 0, 0, SRC_SECTORS);
    // Differences early, in the middle and at the end, and fills behind the source.
    for (uint64_t lba : {5u, 6u, 900u, 8000u, 8001u, 8002u, 12000u, 16383u})
        img.set_byte(lba, 9, 0xA5);
    img.stamp_fill(SRC_SECTORS + 100, 300, 0xBB).stamp_fill(SRC_SECTORS + 1000, 20, 0x41);
    img.number_sectors(SRC_SECTORS + 1500, 7);
    return img;
}

struct bench {
    e2e::workdir w;
    explicit bench(uint64_t throughput)
    {
        e2e::drive s, d;
        s.path = "disk/sda";
        d.path = "disk/sdb";
        s.read_errors = {3000, 14000};
        s.throughput = d.throughput = throughput;
        w.add_drive(s, source());
        w.add_drive(d, copy());
    }
    static lines_t args(const lines_t &more)
    {
        lines_t a = {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb", "-comment", "long", "-new_log",
                     "-report", "r.json"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

// The log's findings: from the counts up to the verdict, both included. The
// content census is left out: a resumed run does not take one (the
// checkpoint holds none), which the resumed tests check on their own.
bool is_census_line(const std::string &l)
{
    return l.rfind("Source content: ", 0) == 0 || l.rfind("Destination content: ", 0) == 0 ||
           l == "Content census: not taken in a resumed run" ||
           l == "Note: the source is almost entirely zeros";
}

lines_t findings(const std::string &log)
{
    const lines_t all = e2e::lines(e2e::mask(log));
    lines_t out;
    bool in = false;
    for (const std::string &l : all) {
        if (l.rfind("Sectors compared:", 0) == 0)
            in = true;
        if (in && !is_census_line(l))
            out.push_back(l);
        if (l.rfind("Verdict: ", 0) == 0)
            break;
    }
    return out;
}

// The report without what differs between any two runs (times, command line).
json results(const std::string &text)
{
    json j = json::parse(text);
    for (const char *k : {"start", "finish", "elapsed_seconds", "command_line", "content_census"})
        j.erase(k);
    for (json &d : j["drives"])
        d.erase("resolved_device");  // in the workdir of each run
    return j;
}

struct reference {
    lines_t findings;
    json report;
    std::string hash_log;
};

// The runs are made with each of these: plain, and hashing every drive whole
// with two algorithms and their windows, whose running states the
// checkpoint then keeps.
const lines_t PLAIN = {};
const lines_t HASHED = {"-hash", "md5,sha256", "-hash_window", "1M", "-hash_log", "hl.txt"};

const reference &uninterrupted(const lines_t &extra = PLAIN)
{
    static std::map<lines_t, reference> refs;
    auto found = refs.find(extra);
    if (found != refs.end())
        return found->second;
    bench b(0);
    e2e::result r = b.w.run("drivediff", bench::args(extra));
    EXPECT_EQ(r.status, 0) << r.out;
    reference ref{findings(b.w.read("cmplog.txt")), results(b.w.read("r.json")),
                  b.w.exists("hl.txt") ? b.w.read("hl.txt") : ""};
    if (extra == HASHED) {
        // The independent truth: the copy's digests are the tools' of its image,
        // whole and over the source's extent (the source has read errors).
        const std::string img = b.w.file("disk/sdb");
        const std::string sha = e2e::shell_ok(b.w.path(), "sha256sum " + img).substr(0, 64);
        const std::string md5 = e2e::shell_ok(b.w.path(), "md5sum " + img).substr(0, 32);
        const std::string part =
            e2e::shell_ok(b.w.path(), "head -c " + std::to_string(SRC_SECTORS * 512) + " " + img + " | sha256sum")
                .substr(0, 64);
        std::string all;
        for (const std::string &l : ref.findings)
            all += l + "\n";
        for (const std::string &digest : {sha, md5, part})
            EXPECT_NE(all.find(digest), std::string::npos) << digest << " not in\n" << all;
        EXPECT_NE(ref.hash_log.find("destination sha256 0-2047 "), std::string::npos) << ref.hash_log;
    }
    return refs.emplace(extra, ref).first->second;
}

// The sectors each drive's digests had been fed when the checkpoint was
// written (its span lines), source first.
std::vector<uint64_t> hashed_to(const std::string &ck)
{
    std::vector<uint64_t> at;
    for (const std::string &l : e2e::lines(ck))
        if (l.rfind("span ", 0) == 0) {
            std::istringstream words(l.substr(5));
            uint64_t first, count, fed;
            words >> first >> count >> fed;
            at.push_back(fed);
        }
    return at;
}

void expect_resumes_to_the_whole_run(bench &b, const std::string &why, const lines_t &extra = PLAIN)
{
    SCOPED_TRACE(why);
    ASSERT_TRUE(b.w.exists("ck")) << "no checkpoint was written";
    lines_t args = extra;
    args.insert(args.end(), {"-resume", "ck"});
    e2e::result r = b.w.run("drivediff", bench::args(args));
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = b.w.read("cmplog.txt");
    const lines_t lines = e2e::lines(e2e::mask(log));
    bool resumed_line = false;
    for (const std::string &l : lines)
        resumed_line = resumed_line || (l.rfind("Resumed at LBA ", 0) == 0 &&
                                        l.find(" from the checkpoint of ") != std::string::npos &&
                                        l.find(" (run started ") != std::string::npos);
    EXPECT_TRUE(resumed_line) << log;
    EXPECT_EQ(findings(log), uninterrupted(extra).findings);
    EXPECT_NE(log.find("\nContent census: not taken in a resumed run\n"), std::string::npos) << log;
    EXPECT_EQ(results(b.w.read("r.json")), uninterrupted(extra).report);
    if (!extra.empty()) {
        EXPECT_EQ(b.w.read("hl.txt"), uninterrupted(extra).hash_log);
    }
}

TEST(Checkpoint, RunStoppedBySignalResumesToTheResultsOfAWholeRun)
{
    ASSERT_FALSE(uninterrupted().findings.empty());
    struct stop_case {
        int sig;
        const char *at;     // the output line after which it is sent
        int after_ms;       // and how long after it
        uint64_t throughput;
        const lines_t &extra = PLAIN;
    };
    // At 10 % and 50 % of the run, in the compare; in the scan of the excess
    // (from 57 %, about a second at 2 MB/s once the compare is done), early
    // and near its end.
    const stop_case cases[] = {{SIGINT, " 10.0%", 0, 2'000'000},
                               {SIGTERM, " 50.0%", 0, 2'000'000},
                               {SIGINT, "scanning 12288 sectors", 150, 2'000'000},
                               {SIGTERM, "scanning 12288 sectors", 750, 2'000'000},
                               {SIGINT, " 10.0%", 0, 2'000'000, HASHED},
                               {SIGTERM, " 50.0%", 0, 2'000'000, HASHED},
                               {SIGINT, "scanning 12288 sectors", 300, 2'000'000, HASHED}};
    for (const stop_case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + c.at + " and " + std::to_string(c.after_ms) +
                     " ms" + (c.extra.empty() ? "" : ", hashed"));
        bench b(c.throughput);
        {
            lines_t args = c.extra;
            args.insert(args.end(), {"-checkpoint", "ck"});
            e2e::process p(b.w, "drivediff", bench::args(args));
            ASSERT_TRUE(p.started());
            ASSERT_TRUE(p.wait_for_output(c.at, 60)) << p.out();
            std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
            ASSERT_TRUE(p.send(c.sig)) << "the run ended before it could be stopped";
            e2e::result r = p.wait(30);
            EXPECT_EQ(r.status, 128 + c.sig) << r.out;
            // A run that keeps a checkpoint needs no hint to do so.
            EXPECT_EQ(r.out.find("give -checkpoint"), std::string::npos) << r.out;
        }
        // Written where the signal stopped it: in the compare or in the scan.
        const std::string phase = c.after_ms == 0 ? "compare" : "scan";
        EXPECT_NE(b.w.read("ck").find("\nposition " + phase + " "), std::string::npos) << b.w.read("ck");
        if (!c.extra.empty()) {
            // The digests go on from a state taken during the run, not from the start.
            const std::vector<uint64_t> at = hashed_to(b.w.read("ck"));
            ASSERT_EQ(at.size(), 2u);
            if (std::string(c.at) != " 10.0%") {
                EXPECT_GT(at[0] + at[1], 0u) << b.w.read("ck");
            }
        }
        expect_resumes_to_the_whole_run(b, "resumed", c.extra);
    }
}

TEST(Checkpoint, RunKilledResumesFromTheCheckpointWrittenBeforeIt)
{
    for (const lines_t *extra : {&PLAIN, &HASHED}) {
    SCOPED_TRACE(extra->empty() ? "plain" : "hashed");
    // Slow enough for a checkpoint at 10 s before the end.
    bench b(1'000'000);
    {
        lines_t args = *extra;
        args.insert(args.end(), {"-checkpoint", "ck"});
        e2e::process p(b.w, "drivediff", bench::args(args));
        ASSERT_TRUE(p.started());
        bool written = false;
        for (int i = 0; i < 300 && !written && p.running(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            written = b.w.exists("ck");
        }
        ASSERT_TRUE(written) << "no checkpoint within 15 s";
        if (!extra->empty()) {
            const std::vector<uint64_t> at = hashed_to(b.w.read("ck"));
            ASSERT_EQ(at.size(), 2u);
            EXPECT_GT(at[0], 0u);
            EXPECT_GT(at[1], 0u);
        }
        ASSERT_TRUE(p.send(SIGKILL));
        e2e::result r = p.wait(30);
        EXPECT_EQ(r.signal, SIGKILL);
    }
    // What the kill cut short is read again; the rest comes from the checkpoint.
    expect_resumes_to_the_whole_run(b, "after SIGKILL", *extra);
    }
}

std::string with_crc(std::string body)
{
    char line[32];
    snprintf(line, sizeof line, "crc %08lx\n", (unsigned long)crc32(0L, (const Bytef *)body.data(), (uInt)body.size()));
    return body + line;
}

TEST(Checkpoint, ResumeOfAnotherRunOrADamagedCheckpointIsRefused)
{
    bench b(4'000'000);
    {
        e2e::process p(b.w, "drivediff", bench::args({"-checkpoint", "ck"}));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(" 30.0%", 60)) << p.out();
        ASSERT_TRUE(p.send(SIGINT));
        p.wait(30);
    }
    const std::string good = b.w.read("ck");
    ASSERT_FALSE(good.empty());
    const std::string body = good.substr(0, good.rfind("crc "));
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    std::string v2 = body;
    v2.replace(v2.find(" 1\n"), 3, " 2\n");
    // Whole and consistent, but its position lies past these drives' compare.
    std::string past = body;
    {
        const size_t at = past.find("\nposition compare ") + 18;
        const std::string lba = past.substr(at, past.find('\n', at) - at);
        past.replace(at, lba.size(), "99999");
        const size_t tally = past.find("\ntally ") + 7;
        past.replace(tally, lba.size(), "99999");
    }

    fixture::image other = copy();
    other.set_byte(1, 0, 0x77);  // within the first megabyte the run compared
    e2e::drive o;
    o.path = "disk/sdc";
    b.w.add_drive(o, other);
    e2e::drive shorter;
    shorter.path = "disk/sdd";
    b.w.add_drive(shorter, fixture::image(DST_SECTORS - 8));

    struct refusal {
        const char *name;
        std::string text;    // the checkpoint, "" to keep it
        lines_t args;
        std::string reason;  // after "Checkpoint ck is refused: "
    };
    const std::vector<refusal> cases = {
        {"another destination's contents", "", {"t", "h", "o", "disk/sda", "aa", "disk/sdc", "bb"},
         "the destination drive's first 2048 sectors are not those the checkpoint's run compared"},
        {"another destination's size", "", {"t", "h", "o", "disk/sda", "aa", "disk/sdd", "bb"},
         "the destination drive has " + std::to_string(DST_SECTORS - 8) + " sectors, the checkpoint's " +
             std::to_string(DST_SECTORS)},
        {"another fill byte", "", {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "cc"},
         "its options are fills AA BB, no -image, this run's fills AA CC, no -image"},
        {"-image given now", "", {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb", "-image"},
         "its options are fills AA BB, no -image, this run's fills AA BB, -image"},
        {"a damaged byte", flipped, {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb"},
         "it is damaged: its CRC-32 does not match its text"},
        {"cut short", good.substr(0, good.size() - 5), {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb"},
         "it is damaged: its check line is missing or cut short"},
        {"another version", with_crc(v2), {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb"},
         "it is of version 2, this program reads version 1"},
        {"a position past the drives", with_crc(past), {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb"},
         "its positions and ranges do not lie within these drives' compare"},
        {"a foreign file", "PK\x03\x04 not a checkpoint\n", {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb"},
         "it is no checkpoint of this suite"},
        {"a field too many", with_crc(body.substr(0, body.find("\ntally ") + 7) + "1 " +
                                          body.substr(body.find("\ntally ") + 7)),
         {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb"}, "it is damaged: its tally line is not as written"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        b.w.write("ck", c.text.empty() ? good : c.text);
        const std::string before = b.w.read("ck");
        lines_t args = c.args;
        args.insert(args.end(), {"-comment", "again", "-new_log", "-resume", "ck"});
        e2e::result r = b.w.run("drivediff", args);
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string line = "Checkpoint ck is refused: " + c.reason;
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
        EXPECT_NE(b.w.read("cmplog.txt").find(line + "\n"), std::string::npos);
        EXPECT_EQ(b.w.read("cmplog.txt").find("Sectors compared"), std::string::npos);
        EXPECT_EQ(b.w.read("ck"), before) << "a refused checkpoint is left as it was";
    }

    // Not with what it does not keep.
    for (const char *option : {"-debug"}) {
        SCOPED_TRACE(option);
        lines_t args = bench::args({"-checkpoint", "ck2"});
        args.push_back(option);
        e2e::result r = b.w.run("drivediff", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(std::string("drivediff: -checkpoint and -resume are not taken with ") + option),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(b.w.exists("ck2"));
    }
}

// A checkpoint of a hashed run whose digests' lines were changed, its CRC
// made again (as a careless or a deliberate edit would): the digests'
// records are checked on their own and refused with the reason.
TEST(Checkpoint, DamagedDigestStateIsRefusedWithItsReason)
{
    bench b(4'000'000);
    lines_t run_args = HASHED;
    run_args.insert(run_args.end(), {"-checkpoint", "ck"});
    {
        e2e::process p(b.w, "drivediff", bench::args(run_args));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(" 50.0%", 60)) << p.out();
        ASSERT_TRUE(p.send(SIGINT));
        p.wait(30);
    }
    const std::string good = b.w.read("ck");
    const std::string body = good.substr(0, good.rfind("crc "));
    // The destination's first algorithm: the source's digests may be complete
    // by then, their states gone.
    const size_t dst_span = body.find("\nspan ", body.find("\nspan ") + 1);
    ASSERT_NE(dst_span, std::string::npos) << good;
    const size_t alg_line = body.find("\nalg ", dst_span) + 1;
    // Word k (from 0) of the destination's first alg line, set to value.
    const auto changed = [&](size_t k, const std::string &value) {
        std::string t = body;
        const size_t at = alg_line;
        const size_t end = t.find('\n', at);
        std::vector<std::string> words;
        std::istringstream in(t.substr(at, end - at));
        for (std::string w; in >> w;)
            words.push_back(w);
        words.at(k) = value;
        std::string line;
        for (const std::string &w : words)
            line += (line.empty() ? "" : " ") + w;
        return with_crc(t.replace(at, end - at, line));
    };
    // The md5 record's fields: A B C D Nl Nh, the block, num.
    const auto field = [&](size_t f, const std::string &value) {
        const size_t at = alg_line;
        std::istringstream in(body.substr(at, body.find('\n', at) - at));
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        std::vector<std::string> fields;
        std::istringstream f_in(words.at(5));
        for (std::string w; std::getline(f_in, w, ',');)
            fields.push_back(w);
        fields.at(f) = value;
        std::string joined;
        for (const std::string &w : fields)
            joined += (joined.empty() ? "" : ",") + w;
        return changed(5, joined);
    };
    std::string no_window = body;
    {
        const size_t at = no_window.find("\nw ") + 1;
        no_window.erase(at, no_window.find('\n', at) + 1 - at);
    }
    struct refusal {
        const char *name;
        std::string text;
        lines_t args;  // besides the drives and -resume
        std::string reason;
    };
    const std::vector<refusal> cases = {
        {"a chaining word", field(0, "1234"), HASHED,
         "it is damaged: its md5 state does not give the digest written beside it"},
        {"the bit count", field(4, "1"), HASHED,
         "it is damaged: its md5 state does not agree with the sectors it hashed"},
        {"a field too few", field(5, "0,0"), HASHED, "it is damaged: its md5 state does not have the fields of one"},
        {"a window left out", with_crc(no_window), HASHED, "it is damaged: its w line is not as written"},
        {"the digest beside it", changed(6, std::string(32, 'a')), HASHED,
         "it is damaged: its md5 state does not give the digest written beside it"},
        {"other algorithms now", "", {"-hash", "sha1"},
         "its options are fills AA BB, no -image, -hash md5,sha256 -hash_window 1048576, this run's fills AA BB, "
         "no -image, -hash sha1"},
        {"no hash now", "", {}, "its options are fills AA BB, no -image, -hash md5,sha256 -hash_window 1048576, "
                                "this run's fills AA BB, no -image"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        b.w.write("ck", c.text.empty() ? good : c.text);
        const std::string before = b.w.read("ck");
        lines_t args = c.args;
        args.insert(args.end(), {"-resume", "ck"});
        e2e::result r = b.w.run("drivediff", bench::args(args));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Checkpoint ck is refused: " + c.reason + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(b.w.read("cmplog.txt").find("Sectors compared"), std::string::npos);
        EXPECT_EQ(b.w.read("ck"), before) << "a refused checkpoint is left as it was";
    }
    // The checkpoint as written resumes.
    b.w.write("ck", good);
    expect_resumes_to_the_whole_run(b, "the good one", HASHED);
}

// slicediff keeps checkpoints as drivediff does: partitions at sector 64 of
// each drive holding drivediff's two drives, the destination's longer; no
// read errors, which end a slicediff run.
struct sliced {
    e2e::workdir w;
    static constexpr uint64_t AT = 64;
    explicit sliced(uint64_t throughput)
    {
        e2e::drive s, d;
        s.path = "disk/sda";
        d.path = "disk/sdb";
        s.throughput = d.throughput = throughput;
        fixture::image src(AT + SRC_SECTORS), dst(AT + DST_SECTORS);
        src.copy_from(source(), 0, AT, SRC_SECTORS).set_entry(0, 0, fixture::entry(0x83, AT, SRC_SECTORS));
        dst.copy_from(copy(), 0, AT, DST_SECTORS).set_entry(0, 0, fixture::entry(0x83, AT, DST_SECTORS));
        w.add_drive(s, src);
        w.add_drive(d, dst);
    }
    static lines_t args(const lines_t &more)
    {
        lines_t a = {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "bb", "-select", "1", "1", "-comment", "long",
                     "-new_log", "-report", "r.json"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

reference sliced_reference(const lines_t &extra)
{
    sliced b(0);
    e2e::result r = b.w.run("slicediff", sliced::args(extra));
    EXPECT_EQ(r.status, 0) << r.out;
    return reference{findings(b.w.read("cmpptlog.txt")), results(b.w.read("r.json")),
                     b.w.exists("hl.txt") ? b.w.read("hl.txt") : ""};
}

TEST(Checkpoint, SlicediffRunStoppedResumesToTheResultsOfAWholeRun)
{
    const reference plain = sliced_reference(PLAIN), hashed = sliced_reference(HASHED);
    ASSERT_FALSE(plain.findings.empty());
    ASSERT_FALSE(hashed.hash_log.empty());
    struct stop_case {
        int sig;         // SIGKILL: once a periodic checkpoint is on file
        const char *at;  // the output line after which it is sent
        int after_ms;
        uint64_t throughput;
        const lines_t &extra;
    };
    const stop_case cases[] = {
        {SIGINT, " 10.0%", 0, 2'000'000, PLAIN},
        {SIGTERM, " 50.0%", 0, 2'000'000, HASHED},
        {SIGINT, "scanning 12288 sectors", 300, 2'000'000, PLAIN},
        {SIGTERM, "scanning 12288 sectors", 300, 2'000'000, HASHED},
        {SIGKILL, nullptr, 0, 1'000'000, HASHED},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + (c.at ? c.at : "a checkpoint") +
                     (c.extra.empty() ? "" : ", hashed"));
        const reference &whole = c.extra.empty() ? plain : hashed;
        sliced b(c.throughput);
        {
            lines_t args = c.extra;
            args.insert(args.end(), {"-checkpoint", "ck"});
            e2e::process p(b.w, "slicediff", sliced::args(args));
            ASSERT_TRUE(p.started());
            if (c.at != nullptr) {
                ASSERT_TRUE(p.wait_for_output(c.at, 60)) << p.out();
                std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
            } else {
                bool written = false;
                for (int i = 0; i < 300 && !written && p.running(); i++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    written = b.w.exists("ck");
                }
                ASSERT_TRUE(written) << "no checkpoint within 15 s";
            }
            ASSERT_TRUE(p.send(c.sig)) << "the run ended before it could be stopped";
            e2e::result r = p.wait(30);
            if (c.sig == SIGKILL) {
                EXPECT_EQ(r.signal, SIGKILL);
            } else {
                EXPECT_EQ(r.status, 128 + c.sig) << r.out;
            }
        }
        ASSERT_TRUE(b.w.exists("ck"));
        if (!c.extra.empty()) {
            EXPECT_EQ(hashed_to(b.w.read("ck")).size(), 2u);
        }
        lines_t args = c.extra;
        args.insert(args.end(), {"-resume", "ck"});
        e2e::result r = b.w.run("slicediff", sliced::args(args));
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = b.w.read("cmpptlog.txt");
        EXPECT_NE(log.find("\nResumed at LBA "), std::string::npos) << log;
        EXPECT_EQ(findings(log), whole.findings);
        EXPECT_NE(log.find("\nContent census: not taken in a resumed run\n"), std::string::npos) << log;
        EXPECT_EQ(results(b.w.read("r.json")), whole.report);
        if (!c.extra.empty()) {
            EXPECT_EQ(b.w.read("hl.txt"), whole.hash_log);
        }
    }
}

TEST(Checkpoint, SlicediffCheckpointOfOtherOptionsIsRefused)
{
    sliced b(4'000'000);
    {
        e2e::process p(b.w, "slicediff", sliced::args({"-checkpoint", "ck"}));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(" 30.0%", 60)) << p.out();
        ASSERT_TRUE(p.send(SIGINT));
        p.wait(30);
    }
    const std::string good = b.w.read("ck");
    struct refusal {
        const char *name;
        lines_t args;
        std::string reason;
    };
    const std::vector<refusal> cases = {
        {"-boot given now", {"-boot"},
         "its options are fills AA BB, no -image, partitions at 64 and 64, no -boot, this run's fills AA BB, "
         "no -image, partitions at 64 and 64, -boot"},
        {"-hash given now", {"-hash", "md5"},
         "its options are fills AA BB, no -image, partitions at 64 and 64, no -boot, this run's fills AA BB, "
         "no -image, partitions at 64 and 64, no -boot, -hash md5"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        lines_t args = c.args;
        args.insert(args.end(), {"-resume", "ck"});
        e2e::result r = b.w.run("slicediff", sliced::args(args));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Checkpoint ck is refused: " + c.reason + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(b.w.read("cmpptlog.txt").find("Sectors compared"), std::string::npos);
        EXPECT_EQ(b.w.read("ck"), good);
    }
    // A drivediff checkpoint is no slicediff one.
    e2e::result r = b.w.run("drivediff", bench::args({"-resume", "ck"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Checkpoint ck is refused: it is a checkpoint of slicediff, not of drivediff"),
              std::string::npos)
        << r.out;
}


// regiondiff keeps checkpoints of its pairs: a boot track, two partitions and
// the unallocated rest on each drive, the destination's second partition and
// rest longer (each pair's excess scanned). Stopped inside a pair, inside a
// later one and in the scans, the resumed run's log from the first pair on
// and its report are those of a run never stopped.
struct regioned {
    e2e::workdir w;
    static constexpr uint64_t P1 = 63, P1_LEN = 6000, P2 = 6063, P2_LEN = 8000, DST_P2_LEN = 12000;
    static fixture::image src_image()
    {
        fixture::image img(SRC_SECTORS);
        img.number_sectors(0, SRC_SECTORS);
        img.set_entry(0, 0, fixture::entry(0x83, P1, P1_LEN)).set_entry(0, 1, fixture::entry(0x83, P2, P2_LEN));
        return img;
    }
    // third: a third partition in the destination's rest, which leaves its
    // last two regions without a source partner (examined after the pairs).
    static fixture::image dst_image(uint64_t p2_length = DST_P2_LEN, bool third = false)
    {
        fixture::image img(DST_SECTORS);
        img.copy_from(src_image(), 0, 0, SRC_SECTORS);
        img.set_entry(0, 0, fixture::entry(0x83, P1, P1_LEN)).set_entry(0, 1, fixture::entry(0x83, P2, p2_length));
        if (third)
            img.set_entry(0, 2, fixture::entry(0x83, 20000, 4000));
        for (uint64_t lba : {5u, 900u, 3000u, 3001u, 7000u, 12000u, 14000u})
            img.set_byte(lba, 9, 0xA5);
        // The second partition's excess and the rest: fills of each kind.
        img.stamp_fill(14100, 300, 0xBB).stamp_fill(15000, 20, 0x41).number_sectors(16000, 10);
        img.stamp_fill(19000, 100, 0x42).stamp_fill(20000, 10, 0x43).stamp_fill(24000, 50, 0xAA);
        return img;
    }
    explicit regioned(uint64_t throughput, bool third = false)
    {
        e2e::drive s, d;
        s.path = "disk/sda";
        d.path = "disk/sdb";
        s.throughput = d.throughput = throughput;
        w.add_drive(s, src_image());
        w.add_drive(d, dst_image(DST_P2_LEN, third));
    }
    static lines_t args(const lines_t &more, const char *dst = "disk/sdb")
    {
        lines_t a = {"t", "h", "o", "disk/sda", "aa", dst, "bb", "-comment", "long", "-new_log",
                     "-report", "r.json"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

// The log from the first pair on, up to the verdict, census lines left out.
lines_t pair_findings(const std::string &log)
{
    lines_t out;
    bool in = false;
    for (const std::string &l : e2e::lines(e2e::mask(log))) {
        in = in || l.rfind("=====", 0) == 0;
        if (in && !is_census_line(l))
            out.push_back(l);
        if (l.rfind("Verdict: ", 0) == 0)
            break;
    }
    return out;
}

// The digest by tool (sha256sum, md5sum) of sectors first .. first + count - 1 of an image.
std::string tool_digest(e2e::workdir &w, const std::string &image, uint64_t first, uint64_t count, const char *tool)
{
    const std::string out = e2e::shell_ok(w.path(), "dd if=" + image + " bs=512 skip=" + std::to_string(first) +
                                                        " count=" + std::to_string(count) + " status=none | " + tool);
    return out.substr(0, out.find(' '));
}

// The stops of a regiondiff run, plain or hashed (two tests: each row waits
// on a throttled drive, and one test of all would near ctest's timeout under
// the thread sanitizer).
void regiondiff_stops(bool hashed_rows)
{
    reference wholes[2], hashed_whole;
    for (bool third : {false, true}) {
        regioned b(0, third);
        e2e::result r = b.w.run("regiondiff", regioned::args({}));
        ASSERT_EQ(r.status, 0) << r.out;
        wholes[third] = reference{pair_findings(b.w.read("cmpalog.txt")), results(b.w.read("r.json")), ""};
        ASSERT_FALSE(wholes[third].findings.empty());
    }
    ASSERT_NE(std::find(wholes[1].findings.begin(), wholes[1].findings.end(), "Examine unmatched regions of destination"),
              wholes[1].findings.end());
    {
        // Hashed: every pair's regions and both drives whole, checked against the tools' digests.
        regioned b(0);
        e2e::result r = b.w.run("regiondiff", regioned::args(HASHED));
        ASSERT_EQ(r.status, 0) << r.out;
        hashed_whole = reference{pair_findings(b.w.read("cmpalog.txt")), results(b.w.read("r.json")), b.w.read("hl.txt")};
        std::string all;
        for (const std::string &l : hashed_whole.findings)
            all += l + "\n";
        const std::string src = b.w.file("disk/sda"), dst = b.w.file("disk/sdb");
        struct span {
            const std::string &image;
            uint64_t first, count;
        };
        const span spans[] = {{src, regioned::P1, regioned::P1_LEN},      {dst, regioned::P1, regioned::P1_LEN},
                              {src, regioned::P2, regioned::P2_LEN},      {dst, regioned::P2, regioned::DST_P2_LEN},
                              {dst, regioned::P2, regioned::P2_LEN},      {src, 0, SRC_SECTORS},
                              {dst, 0, DST_SECTORS},                      {dst, 0, SRC_SECTORS}};
        for (const span &sp : spans)
            for (const char *tool : {"sha256sum", "md5sum"}) {
                const std::string digest = tool_digest(b.w, sp.image, sp.first, sp.count, tool);
                EXPECT_NE(all.find(digest), std::string::npos)
                    << tool << " of " << sp.first << "+" << sp.count << " (" << digest << ") not in\n" << all;
            }
        ASSERT_NE(hashed_whole.hash_log.find("destination sha256 0-2047 "), std::string::npos) << hashed_whole.hash_log;
    }
    struct stop_case {
        int sig;         // SIGKILL: once a periodic checkpoint is on file
        const char *at;  // the output line after which it is sent
        int after_ms;
        uint64_t throughput;
        const char *done;  // the checkpoint's line of the items finished before the stop
        const char *phase = "compare";  // where the item in hand stood
        const char *again = nullptr;     // the resumed run stopped by SIGINT after this line, and resumed
        bool third = false;              // the destination with a third partition (regioned)
        const lines_t &extra = PLAIN;    // HASHED: the pairs' and the drives' digests kept too
    };
    // 10 %: in the first partition's pair; 30 %: in the second's; then in its
    // excess scan, in the unallocated pair, and in that pair's scan; after a
    // periodic checkpoint; a resumed run stopped again.
    const stop_case cases[] = {
        {SIGINT, " 10.0%", 0, 2'000'000, "\ndone 1\n"},
        {SIGTERM, " 30.0%", 0, 2'000'000, "\ndone 2\n"},
        {SIGINT, "scanning 4000 unmatched sectors", 300, 2'000'000, "\ndone 2\n", "scan"},
        {SIGTERM, " 65.0%", 0, 2'000'000, "\ndone 3\n"},
        {SIGHUP, "scanning 8288 unmatched sectors", 1000, 2'000'000, "\ndone 3\n", "scan"},
        {SIGKILL, nullptr, 0, 1'000'000, nullptr},
        {SIGINT, " 10.0%", 0, 2'000'000, "\ndone 1\n", "compare", "scanning 4000 unmatched sectors"},
        // In the scans of the destination's regions without a partner: the first and the last.
        {SIGTERM, "scanning 4000 unmatched sectors: 20000--24000", 300, 2'000'000, "\ndone 4\n", "scan", nullptr, true},
        {SIGINT, "scanning 4672 unmatched sectors: 24000--28672", 300, 2'000'000, "\ndone 5\n", "scan", nullptr, true},
        // Hashed: in the first pair, in a later one, in a pair's excess scan, after a periodic checkpoint.
        {SIGINT, " 10.0%", 0, 2'000'000, "\ndone 1\n", "compare", nullptr, false, HASHED},
        {SIGTERM, " 65.0%", 0, 2'000'000, "\ndone 3\n", "compare", nullptr, false, HASHED},
        {SIGINT, "scanning 4000 unmatched sectors", 300, 2'000'000, "\ndone 2\n", "scan", nullptr, false, HASHED},
        {SIGKILL, nullptr, 0, 1'000'000, nullptr, "compare", nullptr, false, HASHED},
        {SIGINT, " 30.0%", 0, 2'000'000, "\ndone 2\n", "compare", "scanning 4000 unmatched sectors", false, HASHED},
    };
    for (const stop_case &c : cases) {
        if (c.extra.empty() == hashed_rows)
            continue;
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + (c.at ? c.at : "a checkpoint") + " and " +
                     std::to_string(c.after_ms) + " ms" + (c.again ? std::string(", again after ") + c.again : "") +
                     (c.extra.empty() ? "" : ", hashed"));
        const bool hashed = !c.extra.empty();
        const reference &whole = hashed ? hashed_whole : wholes[c.third];
        regioned b(c.throughput, c.third);
        const auto with = [&](std::initializer_list<std::string> more) {
            lines_t a = c.extra;
            a.insert(a.end(), more);
            return regioned::args(a);
        };
        {
            e2e::process p(b.w, "regiondiff", with({"-checkpoint", "ck"}));
            ASSERT_TRUE(p.started());
            if (c.at != nullptr) {
                ASSERT_TRUE(p.wait_for_output(c.at, 60)) << p.out();
                std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
            } else {
                bool written = false;
                for (int i = 0; i < 300 && !written && p.running(); i++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    written = b.w.exists("ck");
                }
                ASSERT_TRUE(written) << "no checkpoint within 15 s";
            }
            ASSERT_TRUE(p.send(c.sig)) << "the run ended before it could be stopped";
            e2e::result r = p.wait(30);
            if (c.sig == SIGKILL) {
                EXPECT_EQ(r.signal, SIGKILL);
            } else {
                EXPECT_EQ(r.status, 128 + c.sig) << r.out;
                EXPECT_EQ(r.out.find("give -checkpoint"), std::string::npos) << r.out;
            }
        }
        ASSERT_TRUE(b.w.exists("ck"));
        std::string part;
        for (const std::string &l : e2e::lines(b.w.read("ck")))
            if (l.rfind("part ", 0) == 0)
                part = l.substr(5);
        ASSERT_FALSE(part.empty()) << b.w.read("ck");
        std::string text;
        for (size_t i = 0; i + 1 < part.size(); i += 2)
            text.push_back((char)std::stoi(part.substr(i, 2), nullptr, 16));
        if (c.done != nullptr) {
            EXPECT_NE(text.find(c.done), std::string::npos) << text.substr(0, 2000);
            const size_t at = text.find("\ncurrent 1\nitem ");
            ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
            std::string item;
            for (size_t i = at + 16; i + 1 < text.size() && text[i] != '\n'; i += 2)
                item.push_back((char)std::stoi(text.substr(i, 2), nullptr, 16));
            EXPECT_NE(item.find(std::string("\nposition ") + c.phase + " "), std::string::npos) << item;
            // A hashed pair in hand keeps its two regions' digest states, as do the drives.
            EXPECT_EQ(item.find("\nhashes 2\n") != std::string::npos, hashed) << item;
            EXPECT_EQ(hashed_to(b.w.read("ck")).size(), hashed ? 2u : 0u);
        }
        if (c.again != nullptr) {
            // A resumed run keeps its checkpoint too, the pairs it gave back included.
            e2e::process p(b.w, "regiondiff", with({"-resume", "ck"}));
            ASSERT_TRUE(p.started());
            ASSERT_TRUE(p.wait_for_output(c.again, 60)) << p.out();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(p.send(SIGINT));
            EXPECT_EQ(p.wait(30).status, 128 + SIGINT);
        }
        e2e::result r = b.w.run("regiondiff", with({"-resume", "ck"}));
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = b.w.read("cmpalog.txt");
        EXPECT_NE(log.find("\nResumed at LBA "), std::string::npos) << log;
        EXPECT_EQ(pair_findings(log), whole.findings);
        EXPECT_NE(log.find("\nContent census: not taken in a resumed run\n"), std::string::npos) << log;
        EXPECT_EQ(results(b.w.read("r.json")), whole.report);
        if (hashed) {
            EXPECT_EQ(b.w.read("hl.txt"), whole.hash_log);
        }
    }
}

TEST(Checkpoint, RegiondiffRunStoppedResumesToTheResultsOfAWholeRun)
{
    regiondiff_stops(false);
}

TEST(Checkpoint, RegiondiffHashedRunStoppedResumesToTheDigestsOfAWholeRun)
{
    regiondiff_stops(true);
}

TEST(Checkpoint, RegiondiffCheckpointOfAnotherLayoutOrOptionsIsRefused)
{
    regioned b(4'000'000);
    {
        e2e::process p(b.w, "regiondiff", regioned::args({"-checkpoint", "ck"}));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(" 30.0%", 60)) << p.out();
        ASSERT_TRUE(p.send(SIGINT));
        p.wait(30);
    }
    const std::string good = b.w.read("ck");
    ASSERT_FALSE(good.empty());
    e2e::drive o;
    o.path = "disk/sdc";
    b.w.add_drive(o, regioned::dst_image(11000));
    // The part's text with one of its lines changed, the file's CRC made again.
    const auto part_changed = [&](const std::string &from, const std::string &to) {
        const std::string body = good.substr(0, good.rfind("crc "));
        const size_t at = body.find("\npart ") + 6;
        const size_t end = body.find('\n', at);
        std::string text;
        for (size_t i = at; i + 1 < end; i += 2)
            text.push_back((char)std::stoi(body.substr(i, 2), nullptr, 16));
        const size_t k = text.find(from);
        if (k == std::string::npos)
            return std::string();
        text.replace(k, from.size(), to);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char ch : text) {
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        return with_crc(body.substr(0, at) + hex + body.substr(end));
    };
    struct refusal {
        const char *name;
        std::string text;  // the checkpoint, "" to keep it
        lines_t args;
        std::string reason;  // after "Checkpoint ck is refused: "
    };
    const std::vector<refusal> cases = {
        {"another layout", "", regioned::args({}, "disk/sdc"),
         "the destination drive's region 2 is P 6063+11000, the checkpoint's P 6063+12000"},
        {"another fill byte", "", {"t", "h", "o", "disk/sda", "aa", "disk/sdb", "cc"},
         "its options are fills AA BB, no -image, pair index, no -assign, this run's fills AA CC, no -image, "
         "pair index, no -assign"},
        {"pairing by identity now", "", regioned::args({"-pair", "auto"}),
         "its options are fills AA BB, no -image, pair index, no -assign, this run's fills AA BB, no -image, "
         "pair auto, no -assign"},
        {"a finished pair's count changed", part_changed("\ndone 2\n", "\ndone 3\n"), regioned::args({}),
         "it is damaged: its pairs' item line is not as written"},
        {"the work changed", part_changed("\nwork 4\npair 0 0 0 0 63 0 0\n", "\nwork 4\npair 0 1 0 0 63 0 0\n"),
         regioned::args({}), "the pairing differs: this run's item 0 is source region 0 with destination region 0, "
                             "the checkpoint's source region 0 with destination region 1"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.text.empty() || c.text.find("\npart ") != std::string::npos) << "no such line in the part";
        b.w.write("ck", c.text.empty() ? good : c.text);
        const std::string before = b.w.read("ck");
        lines_t args = c.args;
        args.insert(args.end(), {"-resume", "ck"});
        e2e::result r = b.w.run("regiondiff", args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Checkpoint ck is refused: " + c.reason + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(b.w.read("cmpalog.txt").find("Sectors compared"), std::string::npos);
        EXPECT_EQ(b.w.read("ck"), before) << "a refused checkpoint is left as it was";
    }
    // A regiondiff checkpoint is no drivediff one.
    e2e::result r = b.w.run("drivediff", bench::args({"-resume", "ck"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Checkpoint ck is refused: it is a checkpoint of regiondiff, not of drivediff"),
              std::string::npos)
        << r.out;
}

std::string unhexed(const std::string &hex);

// A pair longer than the hashers run ahead of the compare, stopped well
// inside it: its regions' digests are kept as running states (not as begun),
// and the resumed run's digests go on from them.
TEST(Checkpoint, RegiondiffLongPairGoesOnFromItsDigestStates)
{
    // Stopped at half the drive, the hashers (a ring ahead at most) have not got through.
    constexpr uint64_t SECTORS = 40000, LEN = 39000;
    const auto drives = [&](e2e::workdir &w, uint64_t throughput) {
        fixture::image src(SECTORS);
        src.number_sectors(0, SECTORS).set_entry(0, 0, fixture::entry(0x83, 63, LEN));
        fixture::image dst(SECTORS);
        dst.copy_from(src, 0, 0, SECTORS).set_byte(700, 3, 0x11).set_byte(30000, 3, 0x22);
        e2e::drive s, d;
        s.path = "disk/sda";
        d.path = "disk/sdb";
        s.throughput = d.throughput = throughput;
        w.add_drive(s, src);
        w.add_drive(d, dst);
    };
    reference whole;
    {
        e2e::workdir w;
        drives(w, 0);
        e2e::result r = w.run("regiondiff", regioned::args(HASHED));
        ASSERT_EQ(r.status, 0) << r.out;
        whole = reference{pair_findings(w.read("cmpalog.txt")), results(w.read("r.json")), w.read("hl.txt")};
        std::string all;
        for (const std::string &l : whole.findings)
            all += l + "\n";
        for (const std::string &image : {w.file("disk/sda"), w.file("disk/sdb")})
            for (const char *tool : {"sha256sum", "md5sum"})
                EXPECT_NE(all.find(tool_digest(w, image, 63, LEN, tool)), std::string::npos) << all;
    }
    e2e::workdir w;
    drives(w, 1'000'000);
    lines_t args = HASHED;
    args.insert(args.end(), {"-checkpoint", "ck"});
    {
        e2e::process p(w, "regiondiff", regioned::args(args));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(" 50.0%", 60)) << p.out();
        ASSERT_TRUE(p.send(SIGTERM));
        EXPECT_EQ(p.wait(30).status, 128 + SIGTERM);
    }
    std::string part;
    for (const std::string &l : e2e::lines(w.read("ck")))
        if (l.rfind("part ", 0) == 0)
            part = unhexed(l.substr(5));
    const size_t at = part.find("\ncurrent 1\nitem ");
    ASSERT_NE(at, std::string::npos) << part;
    const std::string item = unhexed(part.substr(at + 16, part.find('\n', at + 16) - at - 16));
    // The source region's span: fed some way, not whole.
    const size_t span = item.find("\nspan 63 " + std::to_string(LEN) + " ");
    ASSERT_NE(span, std::string::npos) << item;
    const uint64_t fed = std::stoull(item.substr(span + 10 + std::to_string(LEN).size()));
    EXPECT_GT(fed, 0u) << item;
    EXPECT_LT(fed, LEN) << item;
    lines_t again = HASHED;
    again.insert(again.end(), {"-resume", "ck"});
    e2e::result r = w.run("regiondiff", regioned::args(again));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(pair_findings(w.read("cmpalog.txt")), whole.findings);
    EXPECT_EQ(results(w.read("r.json")), whole.report);
    EXPECT_EQ(w.read("hl.txt"), whole.hash_log);
}

std::string unhexed(const std::string &hex)
{
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

std::string hexed(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char ch : text) {
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    return hex;
}

// A hashed regiondiff checkpoint whose pairs' digests were changed, each
// item's CRC and the file's made again: refused with the reason, left as it was.
TEST(Checkpoint, RegiondiffDamagedPairDigestIsRefused)
{
    regioned b(2'000'000);
    lines_t run_args = HASHED;
    run_args.insert(run_args.end(), {"-checkpoint", "ck"});
    {
        e2e::process p(b.w, "regiondiff", regioned::args(run_args));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(" 30.0%", 60)) << p.out();
        ASSERT_TRUE(p.send(SIGINT));
        p.wait(30);
    }
    const std::string good = b.w.read("ck");
    const std::string body = good.substr(0, good.rfind("crc "));
    const size_t at = body.find("\npart ") + 6;
    ASSERT_NE(at, std::string::npos + 6) << good;
    const size_t end = body.find('\n', at);
    const std::string part = unhexed(body.substr(at, end - at));
    // Item k of the part (the finished ones, then the one in hand) with its
    // line from (within its span lines) changed to to.
    const auto item_changed = [&](size_t k, const std::string &from, const std::string &to) {
        size_t line = part.find("\ndone ");
        for (size_t i = 0; i <= k && line != std::string::npos; i++)
            line = part.find("\nitem ", line + 1);
        if (line == std::string::npos)
            return std::string();
        const size_t hex_at = line + 6, hex_end = part.find('\n', hex_at);
        const std::string item = unhexed(part.substr(hex_at, hex_end - hex_at));
        std::string inner = item.substr(0, item.rfind("crc "));
        const size_t f = inner.find(from, inner.find("\nhashes "));
        if (f == std::string::npos)
            return std::string();
        inner.replace(f, from.size(), to);
        std::string text = part;
        text.replace(hex_at, hex_end - hex_at, hexed(with_crc(inner)));
        return with_crc(body.substr(0, at) + hexed(text) + body.substr(end));
    };
    ASSERT_NE(part.find("\ndone 2\n"), std::string::npos) << part;
    lines_t resume_args = HASHED;
    resume_args.insert(resume_args.end(), {"-resume", "ck"});
    // Pair 1 (the first partition, finished): its source span at 63 over 6000 sectors, whole.
    const std::string finished = "\nspan 63 6000 6000 ";
    struct refusal {
        const char *name;
        std::string text;
        lines_t args;
        std::string reason;  // after "Checkpoint ck is refused: "
    };
    const std::vector<refusal> cases = {
        {"a finished pair's span moved", item_changed(1, finished, "\nspan 64 6000 6000 "), regioned::args(resume_args),
         "it is damaged: its pairs' digests do not lie on their regions"},
        {"a finished pair's digest a byte longer", item_changed(1, "\nalg 0 0 0 - - ", "\nalg 0 0 0 - - 00"),
         regioned::args(resume_args), "it is damaged: an item of its pairs: it is damaged: its md5 digest is not one of md5"},
        // The pair in hand (the second partition's, in its excess scan): its
        // destination region's md5, not yet fed (the region is shorter than
        // the hashers run ahead), as begun.
        {"the state in hand's chaining word", item_changed(2, "\nalg 0 0 0 - 67452301,", "\nalg 0 0 0 - 67452302,"),
         regioned::args(resume_args),
         "it is damaged: an item of its pairs: it is damaged: its md5 state does not give the digest written beside it"},
        {"no hash now", "", regioned::args({"-resume", "ck"}),
         "its options are fills AA BB, no -image, pair index, no -assign, -hash md5,sha256 -hash_window 1048576, "
         "this run's fills AA BB, no -image, pair index, no -assign"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.text.empty() == (std::string(c.name) == "no hash now")) << "no such line in the part\n" << part;
        b.w.write("ck", c.text.empty() ? good : c.text);
        const std::string before = b.w.read("ck");
        e2e::result r = b.w.run("regiondiff", c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Checkpoint ck is refused: " + c.reason + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(b.w.read("cmpalog.txt").find("Sectors compared"), std::string::npos);
        EXPECT_EQ(b.w.read("ck"), before) << "a refused checkpoint is left as it was";
    }
    // Left as it was, it resumes.
    b.w.write("ck", good);
    e2e::result r = b.w.run("regiondiff", regioned::args(resume_args));
    EXPECT_EQ(r.status, 0) << r.out;
}


// With -assign the operator's pairing is asked again on resume: the same
// answers go on with the run, others are refused with the pair that differs.
TEST(Checkpoint, RegiondiffPairingOfTheDialogIsCheckedOnResume)
{
    lines_t whole;
    {
        regioned b(0);
        e2e::result r = b.w.run("regiondiff", regioned::args({}));
        ASSERT_EQ(r.status, 0) << r.out;
        whole = pair_findings(b.w.read("cmpalog.txt"));
    }
    regioned b(4'000'000);
    {
        e2e::process p(b.w, "regiondiff", regioned::args({"-assign", "-checkpoint", "ck"}));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.write_input("y\n"));
        ASSERT_TRUE(p.wait_for_output(" 30.0%", 60)) << p.out();
        ASSERT_TRUE(p.send(SIGINT));
        p.wait(30);
    }
    const std::string good = b.w.read("ck");
    ASSERT_FALSE(good.empty());
    // Source region 2 given destination region 3, and 3 given 2.
    e2e::result r = b.w.run("regiondiff", regioned::args({"-assign", "-resume", "ck"}), "n\n0\n1\n3\n2\ny\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Checkpoint ck is refused: the pairing differs: this run's item 2 is source region 2 with "
                         "destination region 3, the checkpoint's source region 2 with destination region 2\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(b.w.read("ck"), good);
    r = b.w.run("regiondiff", regioned::args({"-assign", "-resume", "ck"}), "y\n");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = b.w.read("cmpalog.txt");
    EXPECT_NE(log.find("\nResumed at LBA "), std::string::npos) << log;
    EXPECT_EQ(pair_findings(log), whole);
}

}  // namespace
