// -hash end to end: the digests drivediff, slicediff and regiondiff write are
// those md5sum, sha1sum, sha256sum and sha512sum give for the same sectors,
// and hashing leaves every other line of a run as it was.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using lines_t = std::vector<std::string>;
using bytes_t = std::vector<uint8_t>;

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";
const char *const ALL = "md5,sha1,sha256,sha512";
const char *const ALGS[] = {"md5", "sha1", "sha256", "sha512"};

lines_t &operator+=(lines_t &to, const lines_t &more)
{
    to.insert(to.end(), more.begin(), more.end());
    return to;
}

// The digest the coreutils tool of alg gives for count sectors from first.
std::string coreutils(const e2e::workdir &dir, const std::string &alg, const bytes_t &image,
                      uint64_t first, uint64_t count)
{
    std::string span(image.begin() + (long)(first * 512), image.begin() + (long)((first + count) * 512));
    dir.write("span.bin", span);
    std::string command = alg + "sum " + dir.file("span.bin");
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    char line[256] = "";
    if (fgets(line, sizeof line, p) == nullptr)
        line[0] = '\0';
    pclose(p);
    std::string text = line;
    return text.substr(0, text.find(' '));
}

std::string sectors(uint64_t first, uint64_t count)
{
    return count == 0 ? "no sectors"
                      : "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

std::string zeros_note(uint64_t unreadable)
{
    return unreadable == 0 ? "" : " (" + std::to_string(unreadable) + " unreadable sectors hashed as zeros)";
}

// One compared pair of spans as the run log shows it for one algorithm.
struct span_pair {
    const bytes_t *src;  // the bytes the source's sectors give when read (unreadable ones zeroed)
    uint64_t src_first, src_count;
    const bytes_t *dst;
    uint64_t dst_first, dst_count;
    uint64_t src_unreadable = 0, dst_unreadable = 0, extent_unreadable = 0;
};

lines_t expected_lines(const e2e::workdir &dir, const std::string &alg, const span_pair &p)
{
    std::string s = coreutils(dir, alg, *p.src, p.src_first, p.src_count);
    std::string d = coreutils(dir, alg, *p.dst, p.dst_first, p.dst_count);
    lines_t out = {"Source " + alg + " (" + sectors(p.src_first, p.src_count) + "): " + s +
                       zeros_note(p.src_unreadable),
                   "Destination " + alg + " (" + sectors(p.dst_first, p.dst_count) + "): " + d +
                       zeros_note(p.dst_unreadable)};
    std::string against = d;
    if (p.dst_count > p.src_count) {
        against = coreutils(dir, alg, *p.dst, p.dst_first, p.src_count);
        out.push_back("Destination " + alg + " (" + sectors(p.dst_first, p.src_count) +
                      ", the source's extent): " + against + zeros_note(p.extent_unreadable));
    }
    // A destination shorter than the source cannot hold all of it.
    bool same = p.src_count <= p.dst_count && s == against;
    out.push_back("Source and destination " + alg + (same ? " match" : " differ"));
    return out;
}

lines_t expected_all(const e2e::workdir &dir, const span_pair &p)
{
    lines_t out;
    for (const char *alg : ALGS)
        out += expected_lines(dir, alg, p);
    return out;
}

bool is_hash_line(const std::string &line)
{
    static const std::regex pattern(
        "^((Source|Destination) (md5|sha1|sha256|sha512) \\(.*|"
        "Source and destination (md5|sha1|sha256|sha512) (match|differ))$");
    return std::regex_match(line, pattern);
}

// The run log's hash lines in order, and the rest of it.
lines_t hash_lines(const std::string &log)
{
    lines_t out;
    for (const std::string &line : e2e::lines(log))
        if (is_hash_line(line))
            out.push_back(line);
    return out;
}

lines_t other_lines(const std::string &log)
{
    lines_t out;
    for (const std::string &line : e2e::lines(e2e::mask(log)))
        if (!is_hash_line(line) && line.rfind("cmd:", 0) != 0)
            out.push_back(line);
    return out;
}

class Hash : public testing::Test {
protected:
    e2e::workdir dir;

    void add(const char *path, const fixture::image &img, std::vector<uint64_t> read_errors = {},
             uint64_t throughput = 0)
    {
        e2e::drive d;
        d.path = path;
        d.read_errors = read_errors;
        d.throughput = throughput;
        dir.add_drive(d, img);
    }

    // Runs program with and without the hash option; checks that the option
    // only adds its lines, and returns the hash lines of the run log.
    lines_t hashed_run(const std::string &program, const std::string &log_name,
                       std::vector<std::string> args, const std::string &algs = ALL)
    {
        e2e::result plain = dir.run(program, args);
        std::string plain_log = dir.read(log_name);
        args.insert(args.end(), {"-hash", algs});
        e2e::result hashed = dir.run(program, args);
        std::string hashed_log = dir.read(log_name);
        EXPECT_EQ(hashed.status, plain.status);
        EXPECT_EQ(e2e::mask(hashed.out), e2e::mask(plain.out));
        EXPECT_EQ(other_lines(hashed_log), other_lines(plain_log));
        EXPECT_EQ(hash_lines(plain_log), lines_t{});
        return hash_lines(hashed_log);
    }
};

std::vector<std::string> args_for(std::vector<std::string> options = {})
{
    std::vector<std::string> args = {"case-9", "host-1", "op", SRC, "aa", DST, "bb",
                                     "-comment", "hash test", "-new_log"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

TEST_F(Hash, DrivediffHashesEachDriveWhole)
{
    struct hash_case {
        const char *name;
        uint64_t src_sectors, dst_sectors;
        bool change;  // one byte of the destination differs inside the source's extent
        std::vector<std::string> options;
    };
    const hash_case cases[] = {
        {"equal copy", 300, 300, false, {}},
        {"equal sizes, one byte differs", 300, 300, true, {}},
        {"copy onto a larger drive", 200, 330, false, {}},
        {"larger drive, one byte differs", 200, 330, true, {}},
        {"larger source: its excess is read for the hash", 330, 200, false, {}},
        {"sampling still hashes every sector", 400, 450, false, {"-debug"}},
    };
    for (const hash_case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::image src(c.src_sectors);
        src.number_sectors(0, c.src_sectors).fill(100, 20, 0xAA);
        fixture::image dst(c.dst_sectors);
        dst.copy_from(src, 0, 0, std::min(c.src_sectors, c.dst_sectors));
        if (c.dst_sectors > c.src_sectors)
            dst.stamp_fill(c.src_sectors, c.dst_sectors - c.src_sectors, 0xBB);
        if (c.change)
            dst.set_byte(150, 77, 0x01);
        add(SRC, src);
        add(DST, dst);

        lines_t got = hashed_run("drivediff", "cmplog.txt", args_for(c.options));
        span_pair p{&src.bytes(), 0, c.src_sectors, &dst.bytes(), 0, c.dst_sectors};
        EXPECT_EQ(got, expected_all(dir, p));
    }
}

// A track whose every sector fails to read is hashed as zeros on either drive,
// in the compare and in the excess scan, and the lines count those sectors.
TEST_F(Hash, UnreadableSectorsAreHashedAsZeros)
{
    fixture::image src(300);
    src.number_sectors(0, 300);
    fixture::image dst(400);
    dst.copy_from(src, 0, 0, 300).number_sectors(300, 100);
    std::vector<uint64_t> src_bad, dst_bad;
    for (uint64_t lba = 63; lba < 126; lba++)
        src_bad.push_back(lba);
    for (uint64_t lba = 315; lba < 378; lba++)  // in the excess
        dst_bad.push_back(lba);
    add(SRC, src, src_bad);
    add(DST, dst, dst_bad);

    lines_t got = hashed_run("drivediff", "cmplog.txt", args_for(), "sha256,md5");
    fixture::image src_read = src, dst_read = dst;
    src_read.fill(63, 63, 0x00);
    dst_read.fill(315, 63, 0x00);
    span_pair p{&src_read.bytes(), 0, 300, &dst_read.bytes(), 0, 400, 63, 63, 0};
    lines_t want = expected_lines(dir, "sha256", p);
    want += expected_lines(dir, "md5", p);
    EXPECT_EQ(got, want);
    // The source's zeros do not match the destination's readable sectors there.
    EXPECT_EQ(got[3], "Source and destination sha256 differ");
}

// Two partitions, a source partition of 100 sectors at 63 copied to one of
// 108 at 290 (the copy's further sectors filled), each hashed over its own
// sectors; -boot takes the track before each in as well.
TEST_F(Hash, SlicediffHashesThePartitionsCompared)
{
    fixture::image src(400);
    src.number_sectors(1, 399);
    src.set_entry(0, 0, fixture::entry(0x83, 63, 100));
    src.set_entry(0, 1, fixture::entry(0x0B, 184, 150));
    fixture::image dst(400);
    dst.copy_from(src, 0, 227, 163).stamp_fill(390, 8, 0xBB);
    dst.set_entry(0, 0, fixture::entry(0x83, 290, 108));
    dst.set_entry(0, 1, fixture::entry(0x07, 200, 20));
    add(SRC, src);
    add(DST, dst);

    struct slice_case {
        const char *name;
        std::vector<std::string> options;
        span_pair spans;
    };
    const slice_case cases[] = {
        {"a copy onto a longer partition", {"-select", "1", "1"},
         {&src.bytes(), 63, 100, &dst.bytes(), 290, 108}},
        {"with the boot track", {"-select", "1", "1", "-boot"},
         {&src.bytes(), 0, 163, &dst.bytes(), 227, 171}},
        {"a longer source partition is read whole", {"-select", "2", "2"},
         {&src.bytes(), 184, 150, &dst.bytes(), 200, 20}},
    };
    for (const slice_case &c : cases) {
        SCOPED_TRACE(c.name);
        lines_t got = hashed_run("slicediff", "cmpptlog.txt", args_for(c.options));
        EXPECT_EQ(got, expected_all(dir, c.spans));
    }
}

// Regions B, P, U on both drives, the destination's partition longer: each
// pair's lines follow its report, the drives' lines close the run.
TEST_F(Hash, RegiondiffHashesEachPairAndEachDrive)
{
    fixture::image src(500);
    src.number_sectors(1, 499);
    src.set_entry(0, 0, fixture::entry(0x83, 63, 200));
    fixture::image dst(600);
    dst.copy_from(src, 0, 0, 263).stamp_fill(263, 37, 0xBB).number_sectors(300, 300);
    dst.set_entry(0, 0, fixture::entry(0x83, 63, 237));
    add(SRC, src);
    add(DST, dst);

    lines_t got = hashed_run("regiondiff", "cmpalog.txt", args_for(), "sha1");
    lines_t want;
    want += expected_lines(dir, "sha1", {&src.bytes(), 0, 63, &dst.bytes(), 0, 63});
    want += expected_lines(dir, "sha1", {&src.bytes(), 63, 200, &dst.bytes(), 63, 237});
    want += expected_lines(dir, "sha1", {&src.bytes(), 263, 237, &dst.bytes(), 300, 300});
    want += expected_lines(dir, "sha1", {&src.bytes(), 0, 500, &dst.bytes(), 0, 600});
    EXPECT_EQ(got, want);
    EXPECT_EQ(got[2], "Source and destination sha1 differ");  // the boot tracks: the tables differ
    EXPECT_EQ(got[6], "Source and destination sha1 match");  // the partitions
}

// The drives are read on threads of their own: drives so slow that the
// compare always waits for them, and drives that are never waited for, give
// the same output and run log, read errors and their messages included.
TEST_F(Hash, OutputDoesNotDependOnHowFastTheDrivesAre)
{
    fixture::image src(4400);
    src.number_sectors(0, 4400);
    fixture::image dst(4700);
    dst.copy_from(src, 0, 0, 4400).stamp_fill(4400, 300, 0xBB).set_byte(3000, 9, 0x77);
    const std::vector<uint64_t> src_bad = {70, 2100, 2101}, dst_bad = {4090, 4500};
    struct run_output {
        std::string out, log;
    };
    auto run_at = [&](uint64_t throughput) {
        e2e::workdir w;
        for (auto [path, img, bad] : {std::tuple{SRC, &src, &src_bad}, std::tuple{DST, &dst, &dst_bad}}) {
            e2e::drive d;
            d.path = path;
            d.read_errors = *bad;
            d.throughput = throughput;
            w.add_drive(d, *img);
        }
        e2e::result r = w.run("drivediff", args_for({"-hash", "md5"}));
        EXPECT_EQ(r.status, 0);
        return run_output{e2e::mask(r.out), e2e::mask(w.read("cmplog.txt"))};
    };
    run_output fast = run_at(0), slow = run_at(8000000);  // 8 MB/s: about 0.3 s a drive
    EXPECT_EQ(slow.out, fast.out);
    EXPECT_EQ(slow.log, fast.log);
    EXPECT_NE(fast.out.find("Error: 5 (Input/output error) has occurred attempting to read from disk/sdb"),
              std::string::npos);
    EXPECT_NE(fast.log.find("Source md5 (sectors 0-4399): "), std::string::npos);
}

// An EWF set stores the MD5 (and SHA-1) of its media: a hash of the set's
// drive as a whole is checked against it, as source or as destination. A
// damaged chunk reads as unreadable sectors, so the digest no longer matches.
TEST_F(Hash, EwfSetsStoredHashesAreChecked)
{
    fixture::image media(3000);
    media.number_sectors(0, 3000);
    const std::string md5 = fixture::md5_hex(media.bytes()), sha1 = fixture::sha1_hex(media.bytes());
    struct stored_case {
        const char *name;
        bool sha1_stored;
        uint64_t damaged;  // sector whose stored chunk is damaged, 0 for none
        bool set_is_source;
        const char *algs;
        lines_t want;  // the lines about the stored hashes
    };
    const stored_case cases[] = {
        {"destination set, both stored", true, 0, false, "md5,sha1,sha256",
         {"Destination md5 matches the MD5 stored in the EWF set",
          "Destination sha1 matches the SHA-1 stored in the EWF set"}},
        {"source set, only its MD5 stored", false, 0, true, "sha1,md5",
         {"Source md5 matches the MD5 stored in the EWF set"}},
        {"a damaged chunk", true, 1500, false, "md5,sha1",
         {"Destination md5 DOES NOT MATCH the stored MD5 " + md5,
          "Destination sha1 DOES NOT MATCH the stored SHA-1 " + sha1}},
        {"no algorithm the set stores", true, 0, false, "sha256,sha512", {}},
    };
    for (const stored_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        fixture::ewf_options o;
        o.store_sha1 = c.sha1_stored;
        std::vector<std::string> segments = fixture::write_ewf(media, w.file("case"), o);
        if (c.damaged != 0) {
            ASSERT_TRUE(fixture::damage_stored_sector(segments, media, c.damaged));
        }
        media.write(w.file("raw.img"));
        const char *src = c.set_is_source ? "case.E01" : "raw.img";
        const char *dst = c.set_is_source ? "raw.img" : "case.E01";
        e2e::result r = w.run("drivediff", {"t", "h", "o", src, "00", dst, "00", "-image", "-hash",
                                            c.algs, "-comment", "stored hashes"});
        EXPECT_EQ(r.status, 0) << r.out;
        static const std::regex stored("^(Source|Destination) (md5|sha1) (matches the|DOES NOT MATCH) .*");
        lines_t got;
        for (const std::string &line : e2e::lines(w.read("cmplog.txt")))
            if (std::regex_match(line, stored))
                got.push_back(line);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(Hash, UnknownAlgorithmIsRefusedBeforeAnythingOpens)
{
    add(SRC, fixture::image(100));
    add(DST, fixture::image(100));
    struct refusal_case {
        const char *program, *log, *algs;
        lines_t before;  // what the program prints before it looks at its options
        std::string unknown;
    };
    const lines_t sources = {"Src drive disk/sda dst drive disk/sdb", "Src fill 0xAA dst fill 0xBB"};
    const refusal_case cases[] = {
        {"drivediff", "cmplog.txt", "md5,sha3", sources, "sha3"},
        {"slicediff", "cmpptlog.txt", "sha256,", {}, ""},
        {"regiondiff", "cmpalog.txt", "MD5",
         {"", "regiondiff Version 3.1 compiled at <TIME> on <DATE>", sources[0], sources[1]}, "MD5"},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.program);
        e2e::result r = dir.run(c.program, args_for({"-hash", c.algs}));
        EXPECT_EQ(r.status, 1);
        lines_t want = c.before;
        want += {"Unknown hash algorithm: " + c.unknown,
                 "Known hash algorithms: md5, sha1, sha256, sha512"};
        EXPECT_EQ(e2e::mask(r.out), e2e::text_of(want));
        EXPECT_FALSE(dir.exists(c.log));
        EXPECT_EQ(dir.transfers(SRC).reads, 0u);
    }
}

}  // namespace
