// regiondiff's part of a checkpoint: the corpus seeds (runs stopped in each
// pair and scan, and damaged ones) read or refused with their reason, and a
// state of another layout or pairing refused with what differs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "regiondiff_checkpoint.h"

namespace {

std::string seed(const std::string &name)
{
    std::ifstream in(std::string(TESTS_DIR) + "/fuzz/corpus/region_checkpoint/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RegiondiffCheckpointPart, SeedsReadOrAreRefusedWithTheirReason)
{
    struct seed_case {
        const char *name;
        const char *reason;  // "" when it reads
        size_t done = 0;
        bool current = false;
    };
    const seed_case cases[] = {
        {"seed-first-pair", "", 1, true},
        {"seed-second-pair", "", 2, true},
        {"seed-pair-scan", "", 2, true},
        {"seed-later-pair", "", 3, true},
        {"seed-later-scan", "", 3, true},
        {"seed-between-pairs", "", 2, false},
        {"seed-examine", "", 0, false},
        {"seed-done-too-many", "it is damaged: its pairs' item line is not as written"},
        {"seed-cut-short", "it is damaged: its pairs end before their item line"},
        {"seed-examine-bad", "it is damaged: its pairs' examine line is not as written"},
        // Hashed: the pairs' digests, whole once finished, as their hashers stood in the pair in hand.
        {"seed-hashed-pair-scan", "", 2, true},
        {"seed-hashed-span-moved", "it is damaged: its pairs' digests do not lie on their regions"},
        {"seed-hashed-state-damaged",
         "it is damaged: an item of its pairs: it is damaged: its md5 state does not give the digest written beside it"},
        {"seed-hashed-not-whole",
         "it is damaged: an item of its pairs: it is damaged: its md5 state does not have the fields of one"},
    };
    for (const seed_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = seed(c.name);
        ASSERT_FALSE(text.empty());
        region_progress p;
        std::string why;
        const bool ok = region_progress_parse(text, &p, &why);
        EXPECT_EQ(ok ? std::string() : why, c.reason);
        if (!ok)
            continue;
        EXPECT_EQ(p.done.size(), c.done);
        EXPECT_EQ(p.has_current, c.current);
        EXPECT_EQ(region_progress_text(p), text) << "written again, it is the same text";
    }
}

TEST(RegiondiffCheckpointPart, ResultsBeyondTheirItemAreRefused)
{
    const std::string good = seed("seed-pair-scan");
    region_progress p;
    std::string why;
    ASSERT_TRUE(region_progress_parse(good, &p, &why)) << why;
    struct change_case {
        const char *name;
        void (*change)(region_progress &);
    };
    const change_case cases[] = {
        {"a finished pair not through", [](region_progress &q) { q.done[1].tally.done--; q.done[1].lba--; }},
        {"the scan past its region", [](region_progress &q) { q.current.lba = q.work[2].scan_end + 1; }},
        {"a scan in a pair without one", [](region_progress &q) { q.done[1].scanning = true; }},
        {"a pair with read errors", [](region_progress &q) { q.done[0].tally.skipped = 1; }},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.name);
        region_progress q = p;
        c.change(q);
        region_progress back;
        std::string reason;
        EXPECT_FALSE(region_progress_parse(region_progress_text(q), &back, &reason));
        EXPECT_EQ(reason.rfind("it is damaged: ", 0), 0u) << reason;
    }
}

TEST(RegiondiffCheckpointPart, AnotherLayoutOrPairingIsRefusedWithWhatDiffers)
{
    region_progress p;
    std::string why;
    ASSERT_TRUE(region_progress_parse(seed("seed-examine"), &p, &why)) << why;
    struct differ_case {
        const char *name;
        void (*change)(region_progress &);
        const char *reason;
    };
    const differ_case cases[] = {
        {"a source region more", [](region_progress &q) { q.layout[0].push_back({'U', 163, 10}); },
         "the source drive is laid out in 2 regions, the checkpoint's in 1"},
        {"a destination region longer", [](region_progress &q) { q.layout[1][1].length = 60; },
         "the destination drive's region 1 is U 163+60, the checkpoint's U 163+50"},
        {"an item fewer", [](region_progress &q) { q.work.pop_back(); },
         "the regions are paired into 1 compares and scans, the checkpoint's into 2"},
        {"another partner", [](region_progress &q) { q.work[0].dst = 1; },
         "the pairing differs: this run's item 0 is source region 0 with destination region 1, the checkpoint's "
         "source region 0 with destination region 0"},
    };
    EXPECT_EQ(region_progress_differs(p, p), "");
    for (const differ_case &c : cases) {
        SCOPED_TRACE(c.name);
        region_progress now = p;
        c.change(now);
        EXPECT_EQ(region_progress_differs(p, now), c.reason);
    }
}

// The pairs' digests against the run's: of a hashed run, of its algorithms.
TEST(RegiondiffCheckpointPart, PairDigestsOfAnotherHashChoiceAreRefused)
{
    region_progress hashed, plain;
    std::string why;
    ASSERT_TRUE(region_progress_parse(seed("seed-hashed-pair-scan"), &hashed, &why)) << why;
    ASSERT_TRUE(region_progress_parse(seed("seed-pair-scan"), &plain, &why)) << why;
    const auto drives = [](const char *algs) {
        span_state sp;
        EXPECT_EQ(parse_hash_list_quiet(algs, &sp.choice), 0);
        return std::vector<span_state>{sp, sp};
    };
    struct choice_case {
        const char *name;
        const region_progress &p;
        std::vector<span_state> drives;
        const char *reason;
    };
    const choice_case cases[] = {
        {"the same algorithms", hashed, drives("md5,sha256"), ""},
        {"other algorithms", hashed, drives("md5,sha1"), "its pairs' digests are not of this run's algorithms"},
        {"one algorithm fewer", hashed, drives("md5"), "its pairs' digests are not of this run's algorithms"},
        {"no -hash now", hashed, {}, "its pairs have digests, this run takes no -hash"},
        {"-hash now", plain, drives("md5"), "its pairs have no digests, this run takes -hash"},
        {"neither hashed", plain, {}, ""},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(region_spans_differ(c.p, c.drives), c.reason);
    }
}

}  // namespace
