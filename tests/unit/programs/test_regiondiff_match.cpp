// Region matching: default pairing, display, run log tables and the
// assignment dialog fed from a string.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "regiondiff_match.h"

namespace {

// Contiguous regions from LBA 0 with the given classes and lengths.
std::vector<region_entry> regions(const std::string &classes, const std::vector<uint64_t> &lengths) {
    std::vector<region_entry> table;
    uint64_t start = 0;
    for (size_t i = 0; i < classes.size(); ++i) {
        table.push_back(region_entry{nullptr, classes[i], start, lengths[i]});
        start += lengths[i];
    }
    return table;
}

// Source and destination tables of the text checks below.
const std::vector<region_entry> src5 = regions("BPUPU", {63, 1000, 937, 500, 100});
const std::vector<region_entry> dst5 = regions("BPUPU", {63, 1000, 2000, 500, 437});

struct run_result {
    int status = -1;
    std::string out;
    std::string log;
    region_matching m{};
};

// Runs the matching with input text; the region tables are copied into
// vectors of exactly their count, so a read past them is an ASan report.
run_result match(const std::vector<region_entry> &src, int a, const std::vector<region_entry> &dst, int b,
                 int assign, const std::string &input) {
    std::vector<region_entry> s(src.begin(), src.begin() + a);
    std::vector<region_entry> d(dst.begin(), dst.begin() + b);
    std::string in_text = input;
    FILE *in = in_text.empty() ? fopen("/dev/null", "r") : fmemopen(in_text.data(), in_text.size(), "r");
    char *out_buf = nullptr, *log_buf = nullptr;
    size_t out_size = 0, log_size = 0;
    FILE *out = open_memstream(&out_buf, &out_size);
    FILE *log = open_memstream(&log_buf, &log_size);
    run_result r;
    r.status = match_regions(in, out, log, s.data(), a, d.data(), b, assign, &r.m);
    fclose(in);
    fclose(out);
    fclose(log);
    r.out.assign(out_buf, out_size);
    r.log.assign(log_buf, log_size);
    free(out_buf);
    free(log_buf);
    return r;
}

std::vector<int> ml_of(const run_result &r, int a) {
    return std::vector<int>(r.m.ml, r.m.ml + a);
}
std::vector<int> uml_of(const run_result &r, int b) {
    return std::vector<int>(r.m.uml, r.m.uml + b);
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

const std::string screen_header =
    "Matching regions\n"
    "         Start       End    Length              Start       End    Length\n";
const std::string log_header =
    "Matching regions\n"
    "         Start       End  Length             Start       End   Length\n";
const std::string unmatched_header =
    "Unmatched destination regions\n"
    "          Start       End    Length\n";
const std::string class_codes = "Chunk class codes: b/B Boot track, P partition, U unallocated\n";

TEST(DefaultPairing, ByIndex) {
    const std::vector<region_entry> many = regions(std::string(25, 'P'), std::vector<uint64_t>(25, 10));
    const struct {
        int a, b;
        std::vector<int> ml, uml;
        int compare_count, unmatched_count;
    } cases[] = {
        {3, 3, {0, 1, 2}, {0, 1, 2}, 3, 0},
        {3, 5, {0, 1, 2}, {0, 1, 2, -1, -1}, 3, 2},
        {5, 3, {0, 1, 2, 0, 0}, {0, 1, 2}, 3, 0},
        {0, 2, {}, {-1, -1}, 0, 2},
        {1, 25, {0}, [] { std::vector<int> u(25, -1); u[0] = 0; return u; }(), 1, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " source, " + std::to_string(c.b) + " destination regions");
        run_result r = match(many, c.a, many, c.b, 0, "");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(ml_of(r, c.a), c.ml);
        EXPECT_EQ(uml_of(r, c.b), c.uml);
        EXPECT_EQ(r.m.compare_count, c.compare_count);
        EXPECT_EQ(r.m.unmatched_count, c.unmatched_count);
        EXPECT_EQ(occurrences(r.out, "Assignment correct?"), 0u) << "no question without -assign";
    }
}

TEST(DefaultPairing, MoreSourceRegionsShowDestinationZero) {
    run_result r = match(src5, 5, dst5, 3, 0, "");
    ASSERT_EQ(r.status, 0);
    const std::string rows =
        " 0 B         0        62       63 =>  0 B         0        62       63\n"
        " 1 P        63      1062     1000 =>  1 P        63      1062     1000\n"
        " 2 U      1063      1999      937 =>  2 U      1063      3062     2000\n"
        " 3 P      2000      2499      500 =>  0 B         0        62       63\n"
        " 4 U      2500      2599      100 =>  0 B         0        62       63\n";
    EXPECT_EQ(r.out, screen_header + rows);
    EXPECT_EQ(r.log, log_header + rows + unmatched_header + class_codes);
}

TEST(DefaultPairing, SurplusDestinationRegionsListedUnmatched) {
    run_result r = match(src5, 3, dst5, 5, 0, "");
    ASSERT_EQ(r.status, 0);
    const std::string rows =
        " 0 B         0        62       63 =>  0 B         0        62       63\n"
        " 1 P        63      1062     1000 =>  1 P        63      1062     1000\n"
        " 2 U      1063      1999      937 =>  2 U      1063      3062     2000\n";
    EXPECT_EQ(r.log, log_header + rows + unmatched_header +
                         " 3P      3063      3562      500\n"
                         " 4U      3563      3999      437\n" +
                         class_codes);
}

TEST(Assignment, DialogWithReassignment) {
    // Source regions 0 and 1 both choose destination region 2.
    run_result r = match(src5, 3, dst5, 4, 1, "n\n2\n2\n0\ny\n");
    ASSERT_EQ(r.status, 0);
    const std::string default_rows =
        " 0 B         0        62       63 =>  0 B         0        62       63\n"
        " 1 P        63      1062     1000 =>  1 P        63      1062     1000\n"
        " 2 U      1063      1999      937 =>  2 U      1063      3062     2000\n";
    const std::string new_rows =
        " 0 B         0        62       63 =>  2 U      1063      3062     2000\n"
        " 1 P        63      1062     1000 =>  2 U      1063      3062     2000\n"
        " 2 U      1063      1999      937 =>  0 B         0        62       63\n";
    const std::string question = "Assignment correct? [y/n] (default: n)\n";
    EXPECT_EQ(r.out, screen_header + default_rows + question + "ans n\n" +
                         "\n\nMatch regions: type # of matching dst region or -1 to print list\n"
                         "Enter match for:  0 B from 0 to 62 len=63     0.03MB     0.03BMB\n"
                         "Enter match for:  1 P from 63 to 1062 len=1000     0.51MB     0.49BMB\n"
                         "Warning: dst region 2 assigned to src region 0 (reassigning)\n"
                         "Enter match for:  2 U from 1063 to 1999 len=937     0.48MB     0.46BMB\n" +
                         screen_header + new_rows + question + "ans y\n");
    EXPECT_EQ(ml_of(r, 3), (std::vector<int>{2, 2, 0}));
    EXPECT_EQ(uml_of(r, 4), (std::vector<int>{2, -1, 1, -1})) << "uml names the later choice";
    EXPECT_EQ(r.m.compare_count, 3);
    EXPECT_EQ(r.m.unmatched_count, 2);
    EXPECT_EQ(r.log, log_header + new_rows + unmatched_header +
                         " 1P        63      1062     1000\n"
                         " 3P      3063      3562      500\n" +
                         class_codes);
}

TEST(Assignment, ConfirmationAnswers) {
    const struct {
        std::string input;
        bool accepted_first;  // the default pairing taken at the first question
    } cases[] = {
        {"y\n", true},
        {"yes\n", true},
        {"n\n1\n0\ny\n", false},
        {"N\n1\n0\ny\n", false},
        {"Y\n1\n0\ny\n", false},  // only a lower-case y is a yes
        {"ok\n1\n0\ny\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        run_result r = match(src5, 2, dst5, 3, 1, c.input);
        ASSERT_EQ(r.status, 0);
        if (c.accepted_first) {
            EXPECT_EQ(ml_of(r, 2), (std::vector<int>{0, 1}));
            EXPECT_EQ(r.m.unmatched_count, 1);
            EXPECT_EQ(occurrences(r.out, "Assignment correct?"), 1u);
        } else {
            EXPECT_EQ(ml_of(r, 2), (std::vector<int>{1, 0}));
            EXPECT_EQ(occurrences(r.out, "Assignment correct?"), 2u);
        }
        EXPECT_EQ(r.m.compare_count, 2);
        std::string first_word = c.input.substr(0, c.input.find('\n'));
        EXPECT_NE(r.out.find("ans " + first_word + "\n"), std::string::npos);
    }
}

TEST(Assignment, UnusableEntryShowsListAndPromptsAgain) {
    const std::string list_and_prompt =
        "ok  0 B         0        62        63     0.03MB     0.03BMB\n"
        "NO  1 P        63      1062      1000     0.51MB     0.49BMB\n"
        "Enter match for: 1 ";
    const std::string zeros(31, '0');  // as many characters as a word keeps
    const struct {
        std::string entry;
        std::string shown;  // the word in the "Not a number" line, empty for none
    } cases[] = {
        {"-1", ""}, {"-7", ""}, {"2", ""}, {"2147483647", ""},
        {"99999999999", "99999999999"}, {"abc", "abc"}, {"1x", "1x"}, {"+", "+"},
        // 5 and -1 longer than a word: their first 31 characters alone would
        // read as 0, a valid region.
        {zeros + "5", zeros}, {"-" + zeros + "1", "-" + zeros.substr(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        // Source region 0 takes destination region 1, so the list marks it NO.
        run_result r = match(src5, 2, dst5, 2, 1, "n\n1\n" + c.entry + "\n0\ny\n");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(occurrences(r.out, list_and_prompt), 1u) << r.out;
        EXPECT_EQ(occurrences(r.out, "Not a number: "), c.shown.empty() ? 0u : 1u) << r.out;
        if (!c.shown.empty()) {
            EXPECT_EQ(occurrences(r.out, "Not a number: " + c.shown + "\n"), 1u) << r.out;
        }
        EXPECT_EQ(ml_of(r, 2), (std::vector<int>{1, 0})) << "the unusable entry is never stored";
        EXPECT_EQ(uml_of(r, 2), (std::vector<int>{1, 0}));
        EXPECT_EQ(r.m.compare_count, 2);
    }
}

TEST(Assignment, EndOfInputEndsTheDialog) {
    const struct {
        const char *name;
        std::string input;
        std::vector<int> ml, uml;
        int compare_count, unmatched_count;
        const char *message;
    } cases[] = {
        {"at the question: the default pairing", "", {0, 1, 2}, {0, 1, 2}, 3, 0, nullptr},
        {"after one answer", "n\n2\n", {2, 1, 2}, {-1, -1, 0}, 1, 2,
         "\nEnd of input: source regions 1 to 2 are not compared\n"},
        {"before any answer", "n\n", {0, 1, 2}, {-1, -1, -1}, 0, 3,
         "\nEnd of input: source regions 0 to 2 are not compared\n"},
        {"inside a list request", "n\n0\n-1\n", {0, 1, 2}, {0, -1, -1}, 1, 2,
         "\nEnd of input: source regions 1 to 2 are not compared\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = match(src5, 3, dst5, 3, 1, c.input);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(ml_of(r, 3), c.ml);
        EXPECT_EQ(uml_of(r, 3), c.uml);
        EXPECT_EQ(r.m.compare_count, c.compare_count);
        EXPECT_EQ(r.m.unmatched_count, c.unmatched_count);
        if (c.message != nullptr) {
            EXPECT_EQ(occurrences(r.out, c.message), 1u) << r.out;
        }
        EXPECT_EQ(occurrences(r.out, "End of input: assignment taken as shown\n"), 1u);
        EXPECT_NE(r.log.find(class_codes), std::string::npos) << "the log gets the pairing taken";
    }
}

TEST(Assignment, TooManyUnusableEntriesEndThePass) {
    std::string nine_bad, ten_bad;
    for (int i = 0; i < MAX_MATCH_ATTEMPTS - 1; ++i)
        nine_bad += (i % 2 ? "-1\n" : "x\n");
    ten_bad = nine_bad + "5\n";

    run_result fine = match(src5, 2, dst5, 2, 1, "n\n" + nine_bad + "1\n0\ny\n");
    EXPECT_EQ(ml_of(fine, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(fine.m.compare_count, 2);
    EXPECT_EQ(occurrences(fine.out, "Too many entries"), 0u);

    run_result ended = match(src5, 2, dst5, 2, 1, "n\n1\n" + ten_bad + "y\n");
    EXPECT_EQ(occurrences(ended.out, "Too many entries: source regions 1 to 1 are not compared\n"), 1u);
    EXPECT_EQ(ml_of(ended, 2), (std::vector<int>{1, 1})) << "region 1 keeps the partner shown before";
    EXPECT_EQ(uml_of(ended, 2), (std::vector<int>{-1, 0}));
    EXPECT_EQ(ended.m.compare_count, 1);
    EXPECT_EQ(ended.m.unmatched_count, 1);
    EXPECT_NE(ended.out.find("ans y\n"), std::string::npos) << "the question comes again after the pass";
}

TEST(Assignment, ConfirmationWordBoundedTo31Characters) {
    const std::string long_yes = "y" + std::string(40, 'e');
    run_result yes = match(src5, 2, dst5, 2, 1, long_yes + "\n");
    EXPECT_NE(yes.out.find("ans " + long_yes.substr(0, 31) + "\n"), std::string::npos);
    EXPECT_EQ(ml_of(yes, 2), (std::vector<int>{0, 1}));

    // The rest of a long no is skipped, not taken as the first match.
    const std::string long_no = "n" + std::string(40, 'o');
    run_result no = match(src5, 2, dst5, 2, 1, long_no + "\n1 0\ny\n");
    EXPECT_NE(no.out.find("ans " + long_no.substr(0, 31) + "\n"), std::string::npos);
    EXPECT_EQ(occurrences(no.out, "Not a number"), 0u) << no.out;
    EXPECT_EQ(ml_of(no, 2), (std::vector<int>{1, 0}));
}

TEST(Assignment, PassesAreBounded) {
    std::string input;
    for (int i = 0; i < MAX_ASSIGN_PASSES + 5; ++i)
        input += "n 1 0\n";
    run_result r = match(src5, 2, dst5, 2, 1, input);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(occurrences(r.out, "Assignment correct?"), size_t(MAX_ASSIGN_PASSES));
    EXPECT_EQ(occurrences(r.out, "Assignment taken as shown after 10 passes\n"), 1u);
    EXPECT_EQ(ml_of(r, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(r.m.compare_count, 2);
}

TEST(Assignment, DestinationWithoutRegions) {
    run_result r = match(src5, 2, dst5, 0, 1, "n\n0\n0\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, screen_header +
                         " 0 B         0        62       63 => none\n"
                         " 1 P        63      1062     1000 => none\n"
                         "No destination region to assign\n");
    EXPECT_EQ(r.m.compare_count, 0);
    EXPECT_EQ(r.m.unmatched_count, 0);
}

TEST(Matching, RegionCountsBeyondTheTablesAreRefused) {
    const std::vector<region_entry> many = regions(std::string(26, 'P'), std::vector<uint64_t>(26, 10));
    const struct {
        int a, b;
    } cases[] = {{26, 3}, {3, 26}, {-1, 3}};
    for (const auto &c : cases) {
        std::vector<region_entry> s(many.begin(), many.begin() + (c.a > 0 ? c.a : 0));
        std::vector<region_entry> d(many.begin(), many.begin() + c.b);
        region_matching m{};
        FILE *devnull = fopen("/dev/null", "r+");
        EXPECT_EQ(match_regions(devnull, devnull, devnull, s.data(), c.a, d.data(), c.b, 0, &m), 1)
            << c.a << " and " << c.b;
        fclose(devnull);
    }
}

}  // namespace

// A GPT layout's tables: G first, then gaps and partitions in turn, g last.
std::vector<region_entry> gpt_regions(int count) {
    std::string classes = "G";
    while (static_cast<int>(classes.size()) < count - 1)
        classes += classes.size() % 2 == 1 ? 'U' : 'P';
    if (count > 1)
        classes += 'g';
    return regions(classes, std::vector<uint64_t>(classes.size(), 50));
}

// The match tables hold a GPT drive's regions; the PC table's limit still
// holds for a layout that does not begin with G.
TEST(Matching, GptLayoutsBeyondTwentyFiveRegions) {
    const std::vector<region_entry> src = gpt_regions(83), dst = gpt_regions(85);
    run_result r = match(src, 83, dst, 85, 0, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.m.compare_count, 83);
    EXPECT_EQ(r.m.unmatched_count, 2);
    EXPECT_EQ(r.m.ml[82], 82);
    EXPECT_EQ(uml_of(r, 85).back(), -1);
    EXPECT_NE(r.out.find("\n82 g      4100      4149       50 => 82 P      4100      4149       50\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.log.find("\n84g      4200      4249       50\n"), std::string::npos) << r.log;

    const std::vector<region_entry> largest = gpt_regions(GPT_MAX_REGIONS + 1);
    const std::vector<region_entry> pc = regions(std::string(26, 'P'), std::vector<uint64_t>(26, 10));
    const struct {
        const std::vector<region_entry> *src;
        int a;
        const std::vector<region_entry> *dst;
        int b;
        int status;
    } cases[] = {
        {&largest, 26, &pc, 3, 0},
        {&largest, GPT_MAX_REGIONS, &largest, GPT_MAX_REGIONS, 0},
        {&largest, GPT_MAX_REGIONS + 1, &pc, 3, 1},
        {&pc, 3, &largest, GPT_MAX_REGIONS + 1, 1},
        {&largest, 3, &pc, 26, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " and " + std::to_string(c.b));
        run_result m = match(*c.src, c.a, *c.dst, c.b, 0, "");
        EXPECT_EQ(m.status, c.status);
        if (c.status == 0) {
            const int last = (c.a < c.b ? c.a : c.b) - 1;
            EXPECT_EQ(m.m.ml[last], last);
        }
    }
}

// The dialog takes the last region of a large destination, and one past it
// brings up the whole list.
TEST(Assignment, HighRegionNumbersOfAGptDestination) {
    const std::vector<region_entry> dst = gpt_regions(85);
    run_result r = match(src5, 3, dst, 85, 1, "n\n0\n85\n84\n83\ny\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ml_of(r, 3), (std::vector<int>{0, 84, 83}));
    EXPECT_EQ(r.m.uml[84], 1);
    EXPECT_EQ(r.m.uml[83], 2);
    EXPECT_EQ(r.m.compare_count, 3);
    EXPECT_EQ(r.m.unmatched_count, 82);
    // After 85: all 85 destination regions with their marks, then the prompt again.
    size_t list = r.out.find("NO  0 G         0        49        50");
    ASSERT_NE(list, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok 84 g      4200      4249        50     0.03MB     0.02BMB\n"
                         "Enter match for: 1 ", list),
              std::string::npos) << r.out;
    EXPECT_EQ(occurrences(r.out.substr(list), "ok "), 84u);
    EXPECT_NE(r.log.find(" 1 P        63      1062     1000 => 84 g      4200      4249       50\n"),
              std::string::npos) << r.log;
}

namespace {

// A layout for the auto pairing: one letter per region (B b P U G g), each P
// with its identity: "83" a PC type byte in hexadecimal, "gpt:T:U" a GPT
// type T and unique GUID U (single characters standing for whole GUIDs,
// 0 for a GUID of zeros).
struct described_layout {
    std::vector<region_entry> regions;
    std::vector<partition_entry> pc;  // stable: reserved before pointers are taken
    std::vector<gpt_entry> gpt;

    described_layout(const std::string &classes, const std::vector<uint64_t> &lengths,
                     const std::vector<std::string> &identities) {
        pc.reserve(classes.size());
        gpt.reserve(classes.size());
        uint64_t start = 0;
        size_t next_identity = 0;
        for (size_t i = 0; i < classes.size(); ++i) {
            region_entry r{nullptr, classes[i], start, lengths[i]};
            if (classes[i] == CLASS_PART) {
                const std::string &id = identities.at(next_identity++);
                if (id.rfind("gpt:", 0) == 0) {
                    gpt_entry e{};
                    memset(e.type_guid, id.at(4), sizeof e.type_guid);
                    if (id.at(6) != '0')
                        memset(e.unique_guid, id.at(6), sizeof e.unique_guid);
                    e.start = start;
                    e.length = lengths[i];
                    gpt.push_back(e);
                    r.gpt_origin = &gpt.back();
                } else {
                    partition_entry e{};
                    e.type = static_cast<unsigned char>(std::stoul(id, nullptr, 16));
                    e.start_lba = start;
                    e.length = lengths[i];
                    pc.push_back(e);
                    r.origin = &pc.back();
                }
            }
            regions.push_back(r);
            start += lengths[i];
        }
    }
    described_layout(const described_layout &) = delete;
};

struct auto_case {
    const char *name;
    std::string src_classes;
    std::vector<uint64_t> src_lengths;
    std::vector<std::string> src_ids;
    std::string dst_classes;
    std::vector<uint64_t> dst_lengths;
    std::vector<std::string> dst_ids;
    std::vector<int> ml;  // for every source region; -1 unpaired
};

TEST(AutoPairing, PartitionsByIdentityAndTheRegionsBetweenByClass) {
    const auto_case cases[] = {
        {"identical PC layouts pair as by index", "BPbPU", {63, 100, 63, 200, 50}, {"83", "83"},
         "BPbPU", {63, 100, 63, 200, 50}, {"83", "83"}, {0, 1, 2, 3, 4}},
        {"a partition moved: the new gap is left over", "BPPU", {63, 100, 200, 300}, {"83", "7"},
         "BPUPU", {63, 100, 50, 200, 250}, {"83", "7"}, {0, 1, 3, 4}},
        {"type decides between partitions of one length", "BPPU", {63, 100, 100, 10}, {"83", "7"},
         "BPPU", {63, 100, 100, 10}, {"7", "83"}, {0, 2, 1, -1}},
        {"equal type and length pair in order", "BPPP", {63, 100, 100, 100}, {"83", "83", "83"},
         "BPP", {63, 100, 100}, {"83", "83"}, {0, 1, 2, -1}},
        {"another length is another partition", "BPUPU", {63, 100, 20, 300, 5}, {"83", "83"},
         "BPUPU", {63, 100, 20, 301, 4}, {"83", "83"}, {0, 1, 2, -1, 4}},
        {"partitions in another order: the boot track still pairs, the gaps do not", "BPUPU", {63, 100, 10, 200, 10},
         {"83", "7"}, "BPUPU", {63, 200, 10, 100, 10}, {"7", "83"}, {0, 3, -1, 1, -1}},
        {"the unique GUID before type and length", "GUPPg", {34, 10, 100, 100, 33}, {"gpt:L:a", "gpt:L:b"},
         "GUPPg", {34, 10, 100, 100, 33}, {"gpt:L:b", "gpt:L:a"}, {0, -1, 3, 2, 4}},
        {"new GUIDs: type and length", "GUPUPg", {34, 10, 100, 20, 200, 33}, {"gpt:L:a", "gpt:S:b"},
         "GUPUPg", {34, 10, 100, 220, 200, 33}, {"gpt:L:c", "gpt:S:d"}, {0, 1, 2, 3, 4, 5}},
        {"a GUID of zeros is no identity", "GPg", {34, 100, 33}, {"gpt:L:0"}, "GPg", {34, 100, 33},
         {"gpt:S:0"}, {0, -1, 2}},
        {"a PC type is never a GPT type", "BPU", {63, 100, 50}, {"83"}, "GUPg", {34, 29, 100, 33}, {"gpt:L:a"},
         {-1, -1, 1}},
        {"the longest run of classes between two partitions", "BPbUbPU", {63, 100, 63, 5, 63, 100, 9},
         {"83", "83"}, "BPUbPU", {63, 100, 5, 63, 100, 9}, {"83", "83"}, {0, 1, -1, 2, 3, 4, 5}},
        {"no partition on either drive: the classes pair in order", "BU", {63, 100}, {}, "BU",
         {63, 90}, {}, {0, 1}},
    };
    for (const auto_case &c : cases) {
        SCOPED_TRACE(c.name);
        described_layout s(c.src_classes, c.src_lengths, c.src_ids);
        described_layout d(c.dst_classes, c.dst_lengths, c.dst_ids);
        const int a = static_cast<int>(s.regions.size()), b = static_cast<int>(d.regions.size());
        region_matching m;
        memset(&m, 0x55, sizeof m);
        auto_pairing(s.regions.data(), a, d.regions.data(), b, &m);
        EXPECT_EQ(std::vector<int>(m.ml, m.ml + a), c.ml);
        EXPECT_EQ(m.compare_count, a);
        int unmatched = 0;
        for (int e = 0; e < b; ++e) {
            if (m.uml[e] == -1) {
                ++unmatched;
                continue;
            }
            ASSERT_GE(m.uml[e], 0);
            ASSERT_LT(m.uml[e], a);
            EXPECT_EQ(m.ml[m.uml[e]], e);
            // Only regions of one class are paired.
            EXPECT_EQ(s.regions[m.uml[e]].chunk_class, d.regions[e].chunk_class);
        }
        EXPECT_EQ(m.unmatched_count, unmatched);
    }
}

// Through match_regions: the rows of unpaired source regions show none, the
// log lists the destination regions left over, and -assign starts from the
// auto pairing.
TEST(AutoPairing, DisplayLogAndDialog) {
    described_layout s("BPPU", {63, 100, 200, 300}, {"83", "7"});
    described_layout d("BPUPU", {63, 100, 50, 201, 249}, {"83", "7"});
    const std::string rows =
        " 0 B         0        62       63 =>  0 B         0        62       63\n"
        " 1 P        63       162      100 =>  1 P        63       162      100\n"
        " 2 P       163       362      200 => none\n"
        " 3 U       363       662      300 =>  2 U       163       212       50\n";
    struct dialog_case {
        const char *name;
        int assign;
        std::string input;
        std::vector<int> ml;
        std::string unmatched;  // lines of the log's unmatched table
    };
    const dialog_case cases[] = {
        {"without -assign", 0, "", {0, 1, -1, 2}, " 3P       213       413      201\n 4U       414       662      249\n"},
        {"-assign, accepted as shown", 1, "y\n", {0, 1, -1, 2},
         " 3P       213       413      201\n 4U       414       662      249\n"},
        {"-assign, region 2 typed", 1, "n\n0\n1\n3\n4\ny\n", {0, 1, 3, 4}, " 2U       163       212       50\n"},
    };
    for (const dialog_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in_text = c.input.empty() ? std::string("\n") : c.input;
        FILE *in = fmemopen(in_text.data(), in_text.size(), "r");
        char *out_buf = nullptr, *log_buf = nullptr;
        size_t out_size = 0, log_size = 0;
        FILE *out = open_memstream(&out_buf, &out_size);
        FILE *log = open_memstream(&log_buf, &log_size);
        region_matching m;
        int status = match_regions(in, out, log, s.regions.data(), 4, d.regions.data(), 5, c.assign, &m,
                                   PAIR_AUTO);
        fclose(in);
        fclose(out);
        fclose(log);
        std::string out_text(out_buf, out_size), log_text(log_buf, log_size);
        free(out_buf);
        free(log_buf);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(std::vector<int>(m.ml, m.ml + 4), c.ml);
        EXPECT_EQ(out_text.rfind(screen_header + rows, 0), 0u) << out_text;
        EXPECT_NE(log_text.find(unmatched_header + c.unmatched + class_codes), std::string::npos) << log_text;
        if (c.assign == 0) {
            EXPECT_EQ(log_text, log_header + rows + unmatched_header + c.unmatched + class_codes);
        }
    }
}

TEST(IndexPairingWarnings, UnlikeRegionsAndPartitionLengths) {
    const std::string advice = "; the layouts differ (give -pair auto or -assign)\n";
    struct warning_case {
        const char *name;
        std::string src_classes;
        std::vector<uint64_t> src_lengths;
        std::string dst_classes;
        std::vector<uint64_t> dst_lengths;
        std::string want;
    };
    const warning_case cases[] = {
        {"alike layouts: no warning", "BPbPU", {63, 10, 63, 20, 5}, "BPbPU", {63, 10, 63, 20, 9}, ""},
        {"a gap of another length: no warning", "BPU", {63, 10, 5}, "BPU", {63, 10, 6}, ""},
        {"every class has its word", "BbGgPU", {1, 1, 1, 1, 1, 1}, "UPBbgG", {1, 1, 1, 1, 1, 1},
         "WARNING: pair 0 joins a boot track region with a gap region" + advice +
             "WARNING: pair 1 joins a partition table track region with a partition region" + advice +
             "WARNING: pair 2 joins a primary GPT region with a boot track region" + advice +
             "WARNING: pair 3 joins a backup GPT region with a partition table track region" + advice +
             "WARNING: pair 4 joins a partition region with a backup GPT region" + advice +
             "WARNING: pair 5 joins a gap region with a primary GPT region" + advice},
        {"partitions of two lengths", "BPP", {63, 100, 200}, "BPP", {63, 100, 201},
         "WARNING: pair 2 joins a partition of 200 sectors with a partition of 201 sectors" + advice},
        {"rows beyond the destination are no pairs", "BPUP", {63, 100, 5, 7}, "BP", {63, 100}, ""},
    };
    for (const warning_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<region_entry> src = regions(c.src_classes, c.src_lengths);
        const std::vector<region_entry> dst = regions(c.dst_classes, c.dst_lengths);
        region_matching m;
        default_pairing(static_cast<int>(src.size()), static_cast<int>(dst.size()), &m);
        char *out_buf = nullptr, *log_buf = nullptr;
        size_t out_size = 0, log_size = 0;
        FILE *out = open_memstream(&out_buf, &out_size);
        FILE *log = open_memstream(&log_buf, &log_size);
        int n = warn_index_pairs(out, log, src.data(), dst.data(), &m);
        fclose(out);
        fclose(log);
        std::string out_text(out_buf, out_size), log_text(log_buf, log_size);
        free(out_buf);
        free(log_buf);
        EXPECT_EQ(out_text, c.want);
        EXPECT_EQ(log_text, c.want);
        EXPECT_EQ(n, static_cast<int>(occurrences(c.want, "WARNING")));
    }
}

}  // namespace
