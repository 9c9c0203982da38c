// The checkpoint file: written and read back to the same state, replaced
// whole, and refused with its reason when damaged, foreign or of another
// version; and the committed seeds of its fuzz target are what their names say.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "run/checkpoint.h"

namespace {

checkpoint_state sample()
{
    checkpoint_state st;
    st.program = "drivediff";
    st.options = "fills AA BB, no -image";
    st.started = 1800000000;
    st.written = 1800000100;
    st.drives[0] = {"disk/sda", "SIM DISK MODEL", "SIM0001", 16384, std::string(64, 'a'), std::string(64, 'b')};
    st.drives[1] = {"/dev/disk/by-id/x y\n", "WDC \xff", "", 28672, std::string(64, 'c'), ""};
    st.first_count = 2048;
    st.window_first = 4096;
    st.window_count = 2048;
    st.scanning = true;
    st.lba = 17000;
    st.tally = {16384, 16374, 8, 2, 8};
    st.diffs = {{5, 6}, {900, 900}, {8000, 8002}, {12000, 12000}, {16383, 16383}};
    st.error_count[0] = 2;
    st.error_count[1] = 1;
    st.compare_errors[0] = 2;
    st.errors = {{0, 3000, -1}, {0, 14000, -1}, {1, 16500, 1}};
    st.fill_count[FILL_ZERO] = 100;
    st.fill_ranges[FILL_ZERO] = {{16384, 16483}};
    st.fill_count[FILL_OTHER] = 20;
    st.fill_ranges[FILL_OTHER] = {{17384, 17403}};
    st.other_seen = true;
    st.other_byte = 0x41;
    st.other_bytes = {0x41, 0x42};
    return st;
}

std::string with_crc(const std::string &body)
{
    char line[32];
    snprintf(line, sizeof line, "crc %08lx\n", (unsigned long)crc32(0L, (const Bytef *)body.data(), (uInt)body.size()));
    return body + line;
}

std::string body_of(const std::string &text)
{
    return text.substr(0, text.rfind("crc "));
}

TEST(CheckpointFile, TextReadsBackToTheSameState)
{
    const std::string text = checkpoint_text(sample());
    checkpoint_state st;
    std::string why;
    ASSERT_TRUE(checkpoint_parse(text, &st, &why)) << why << "\n" << text;
    EXPECT_EQ(st.drives[1].path, "/dev/disk/by-id/x y\n");  // kept in hexadecimal: no line of its own
    EXPECT_EQ(st.drives[1].model, "WDC \xff");
    EXPECT_EQ(st.drives[1].window_digest, "");
    EXPECT_EQ(st.lba, 17000u);
    EXPECT_TRUE(st.scanning);
    EXPECT_EQ(st.tally.differ, 8u);
    ASSERT_EQ(st.errors.size(), 3u);
    EXPECT_EQ(st.errors[0].status, -1);
    EXPECT_EQ(st.errors[2].side, 1);
    EXPECT_EQ(st.other_bytes, (std::vector<unsigned char>{0x41, 0x42}));
    EXPECT_EQ(checkpoint_text(st), text);
}

TEST(CheckpointFile, DamagedForeignAndOtherVersionsAreRefusedWithTheReason)
{
    const std::string good = checkpoint_text(sample());
    const std::string body = body_of(good);
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string b = body;
        const size_t at = b.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return with_crc(b.replace(at, from.size(), to));
    };
    std::string flipped = good;
    flipped[100] ^= 0x20;
    struct refusal {
        const char *name;
        std::string text, why;
    };
    const std::vector<refusal> cases = {
        {"empty", "", "it is no checkpoint of this suite"},
        {"foreign", "{\"report_format\": 1}\n", "it is no checkpoint of this suite"},
        {"a changed byte", flipped, "it is damaged: its CRC-32 does not match its text"},
        {"cut short", good.substr(0, good.size() / 2), "it is damaged: its check line is missing or cut short"},
        {"no line end after the check", good.substr(0, good.size() - 1),
         "it is damaged: its check line is missing or cut short"},
        {"another version", replaced("drivekit-checkpoint 1\n", "drivekit-checkpoint 7\n"),
         "it is of version 7, this program reads version 1"},
        {"a field missing", replaced("\nposition scan 17000", ""), "it is damaged: its position line is not as written"},
        {"no phase", replaced("position scan", "position sideways"), "it is damaged: its position line names no phase"},
        {"a number with a sign", replaced("tally 16384", "tally -16384"),
         "it is damaged: a number in its tally line is not a number"},
        {"a number past 64 bits", replaced("tally 16384", "tally 99999999999999999999"),
         "it is damaged: a number in its tally line is out of range"},
        {"ranges out of order", replaced("r 900 900\n", "r 1 1\n"), "it is damaged: its diffs ranges are not in order"},
        {"a range past what was compared", replaced("r 16383 16383\n", "r 16384 16384\n"),
         "it is damaged: its diffs ranges are not in order"},
        {"a range count past the text", replaced("diffs 5\n", "diffs 4000000000\n"),
         "it is damaged: a number in its diffs line is out of range"},
        {"more differing sectors than ranges", replaced("tally 16384 16374 8", "tally 16384 16373 9"),
         "it is damaged: its counts do not agree with each other"},
        {"a fill count without its ranges", replaced("fills 100", "fills 101"),
         "it is damaged: its fill counts do not agree with their ranges"},
        {"a text not in hexadecimal", replaced("program 64", "program zz"),
         "it is damaged: a text in its program line is not as written"},
        {"a line after the last", with_crc(body + "extra 1\n"), "it is damaged: it has lines after its last field"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        checkpoint_state st;
        std::string why;
        EXPECT_FALSE(checkpoint_parse(c.text, &st, &why));
        EXPECT_EQ(why, c.why);
    }
}

TEST(CheckpointFile, WrittenWholeInPlaceOfTheOldOne)
{
    char tmpl[] = "/tmp/checkpoint-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/ck";
    checkpoint_state st = sample();
    ASSERT_EQ(checkpoint_write(path.c_str(), st), 0);
    st.lba = 17500;
    ASSERT_EQ(checkpoint_write(path.c_str(), st), 0);
    checkpoint_state back;
    std::string why;
    ASSERT_TRUE(checkpoint_read(path.c_str(), &back, &why)) << why;
    EXPECT_EQ(back.lba, 17500u);
    // Nothing left beside it: the temporary file became the checkpoint.
    int entries = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 1);
    // A folder that cannot take it: the errno, and the old one stays.
    EXPECT_EQ(checkpoint_write((dir + "/missing/ck").c_str(), st), ENOENT);
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(CheckpointFile, RangeListRebuiltAsAddingEveryLbaWouldMakeIt)
{
    std::vector<lba_range> ranges;
    for (uint64_t i = 0; i < 30; i++)
        ranges.push_back({i * 10, i * 10 + (i % 3)});
    range_list *rebuilt = create_range_list();
    full_ranges whole;
    rebuilt->full = &whole;
    checkpoint_restore_list(rebuilt, ranges);
    range_list *added = create_range_list();
    for (const lba_range &r : ranges)
        for (uint64_t lba = r.low; lba <= r.high; lba++)
            add_to_range(added, lba);
    ASSERT_EQ(rebuilt->count, RANGE_CAPACITY);
    EXPECT_EQ(rebuilt->more, added->more);
    for (int i = 0; i < RANGE_CAPACITY; i++) {
        EXPECT_EQ(rebuilt->ranges[i].low, added->ranges[i].low);
        EXPECT_EQ(rebuilt->ranges[i].high, added->ranges[i].high);
    }
    EXPECT_EQ(whole.ranges.size(), ranges.size());
    delete rebuilt;
    delete added;
}

// The seeds of fuzz_checkpoint: the valid ones parse, each other one is refused.
TEST(CheckpointFile, FuzzSeedsAreWhatTheirNamesSay)
{
    const std::string dir = std::string(CHECKPOINT_CORPUS);
    const std::vector<std::pair<std::string, bool>> seeds = {
        {"seed-compare", true},          {"seed-scan", true},
        {"seed-empty-start", true},      {"seed-many-ranges", true},
        {"seed-damaged-crc", false},     {"seed-version-2", false},
        {"seed-foreign", false},         {"seed-cut-short", false},
        {"seed-counts-disagree", false}, {"seed-ranges-out-of-order", false},
        {"seed-range-count-huge", false}, {"seed-hashed", true},
        {"seed-hash-state-damaged", false}, {"seed-hash-bits-disagree", false},
        {"seed-hash-window-missing", false}, {"seed-regiondiff", true},
        {"seed-regiondiff-part-cut", false},
    };
    for (const auto &[name, valid] : seeds) {
        SCOPED_TRACE(name);
        std::ifstream in(dir + "/" + name, std::ios::binary);
        ASSERT_TRUE(in.good());
        std::stringstream text;
        text << in.rdbuf();
        checkpoint_state st;
        std::string why;
        EXPECT_EQ(checkpoint_parse(text.str(), &st, &why), valid) << why;
    }
}

}  // namespace

namespace {

// Runs whose windows would make a checkpoint too large to read back are told
// so before they start; the rest are not.
TEST(CheckpointFile, RunsWithMoreWindowsThanACheckpointHoldsAreRefused)
{
    struct size_case {
        const char *what;
        uint64_t sectors;  // each drive
        const char *algs;
        uint64_t window;   // sectors, 0 for none
        bool refused;
    };
    constexpr uint64_t TB = 1000000000000ull / 512;
    const size_case cases[] = {
        {"2 TB drives without windows", 4 * TB, "md5,sha1,sha256,sha512", 0, false},
        {"2 TB drives in 1 GiB windows", 4 * TB, "md5,sha1,sha256,sha512", 2097152, false},
        {"2 TB drives in 1 MiB windows", 4 * TB, "sha256", 2048, true},
        {"8 GiB drives in 1 MiB windows", 16777216, "md5,sha256", 2048, false},
        {"8 GiB drives in 64 KiB windows, four digests", 16777216, "md5,sha1,sha256,sha512", 128, true},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        checkpoint_state st;
        for (int d = 0; d < 2; d++) {
            span_state sp;
            sp.count = c.sectors;
            ASSERT_EQ(parse_hash_list(c.algs, &sp.choice), 0);
            sp.window_sectors = c.window;
            st.spans.push_back(sp);
        }
        EXPECT_EQ(checkpoint_too_large(st) != nullptr, c.refused);
    }
}

}  // namespace
