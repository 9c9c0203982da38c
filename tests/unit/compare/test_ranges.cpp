// Range lists: merging of ascending LBAs, the 20-range capacity and the
// wrapped line they print as.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"

namespace {

std::string printed(const char *label, const range_list *list)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    print_range_list(out, label, list);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

// The programs keep their lists until exit; a test gives each one back.
using owned_list = std::unique_ptr<range_list>;

owned_list list_of(const std::vector<uint64_t> &lbas)
{
    owned_list list(create_range_list());
    for (uint64_t lba : lbas)
        add_to_range(list.get(), lba);
    return list;
}

struct print_case {
    const char *name;
    const char *label;
    std::vector<uint64_t> lbas;
    std::string expected;
};

TEST(RangeList, PrintsMergedRanges)
{
    const std::string long_label(50, 'L');
    const std::string label_49(49, 'L');
    const std::string label_44(44, 'L');
    const print_case cases[] = {
        {"empty", "Diffs range", {}, "Diffs range \n"},
        {"run and single", "Diffs range", {5, 6, 7, 9}, "Diffs range 5-7, 9\n"},
        {"same lba twice", "Diffs range", {10, 10}, "Diffs range 10, 10\n"},
        {"lba zero alone", "Diffs range", {0}, "Diffs range 0\n"},
        {"largest lba", "Diffs range", {UINT64_MAX - 1, UINT64_MAX},
         "Diffs range 18446744073709551614-18446744073709551615\n"},
        // Only the last range grows: an LBA before it starts a new one.
        {"lower lba after higher", "Diffs range", {20, 21, 5, 6}, "Diffs range 20-21, 5-6\n"},
        {"label with its own blank", "Zero fill range: ", {3, 4}, "Zero fill range:  3-4\n"},
        // A label past 50 characters puts the first range on the next line.
        {"long label", long_label.c_str(), {7}, long_label + " \n7\n"},
        {"label and blank of 50", label_49.c_str(), {7}, label_49 + " 7\n"},
        // 50 characters after the comma is not yet past 50.
        {"exactly 50 before a range", label_44.c_str(), {123, 125}, label_44 + " 123, 125\n"},
    };
    for (const print_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.label, list_of(c.lbas).get()), c.expected);
    }
}

TEST(RangeList, StartsEmpty)
{
    owned_list list(create_range_list());
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->more, 0);
}

TEST(RangeList, WrapsAfterTheCommaThatPassesFiftyCharacters)
{
    std::vector<uint64_t> lbas;
    for (uint64_t k = 1; k <= 20; k++)
        lbas.push_back(k * 1000);
    // The first line counts the label: "Diffs range " and seven ranges reach
    // 52 characters, so the comma after 7000 ends the line.
    EXPECT_EQ(printed("Diffs range", list_of(lbas).get()),
              "Diffs range 1000, 2000, 3000, 4000, 5000, 6000, 7000, \n"
              "8000, 9000, 10000, 11000, 12000, 13000, 14000, 15000, \n"
              "16000, 17000, 18000, 19000, 20000\n");

    // A later line starts its count at 0: the ", " that ended the line before
    // does not count, so 47 characters and a comma (49) stay on the line.
    lbas.clear();
    for (uint64_t k = 0; k < 20; k++)
        lbas.push_back(10000 + 2 * k);
    EXPECT_EQ(printed("Diffs range", list_of(lbas).get()),
              "Diffs range 10000, 10002, 10004, 10006, 10008, 10010, \n"
              "10012, 10014, 10016, 10018, 10020, 10022, 10024, 10026, \n"
              "10028, 10030, 10032, 10034, 10036, 10038\n");
}

TEST(RangeList, FullListExtendsLastRangeAndCountsTheRest)
{
    // Twenty ranges, the last ending at 1000.
    std::vector<uint64_t> lbas;
    for (uint64_t k = 0; k < 19; k++)
        lbas.push_back(k * 10);
    lbas.push_back(999);
    lbas.push_back(1000);
    owned_list owner = list_of(lbas);
    range_list *list = owner.get();
    ASSERT_EQ(list->count, RANGE_CAPACITY);

    add_to_range(list, 1001);  // successor of the last high: still room
    EXPECT_EQ(list->count, RANGE_CAPACITY);
    EXPECT_EQ(list->ranges[RANGE_CAPACITY - 1].low, 999u);
    EXPECT_EQ(list->ranges[RANGE_CAPACITY - 1].high, 1001u);
    EXPECT_EQ(list->more, 0);

    // Each further LBA counts once, also when it follows the one counted before.
    for (uint64_t lba : {2000, 2001, 2002})
        add_to_range(list, lba);
    EXPECT_EQ(list->count, RANGE_CAPACITY);
    EXPECT_EQ(list->ranges[RANGE_CAPACITY - 1].high, 1001u);
    EXPECT_EQ(list->more, 3);

    EXPECT_EQ(printed("Diffs range", list),
              "Diffs range 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, \n"
              "100, 110, 120, 130, 140, 150, 160, 170, 180, 999-1001. . . + 3 more\n");

    // The count stops at its largest value rather than overflowing.
    list->more = INT_MAX - 1;
    for (uint64_t lba : {3000, 3002, 3004})
        add_to_range(list, lba);
    EXPECT_EQ(list->more, INT_MAX);
    EXPECT_EQ(list->ranges[RANGE_CAPACITY - 1].high, 1001u);
    EXPECT_NE(printed("Diffs range", list).find("999-1001. . . + 2147483647 more\n"),
              std::string::npos);
}

}  // namespace

// A list the report does not keep still counts its ranges, in bounded memory.
TEST(FullRanges, CountedWithoutBeingKept)
{
    full_ranges kept, counted;
    counted.keep = false;
    for (uint64_t lba : {5u, 6u, 7u, 9u, 100u, 101u, 200u}) {
        add_to_full_ranges(&kept, lba);
        add_to_full_ranges(&counted, lba);
    }
    EXPECT_EQ(kept.ranges.size(), 4u);
    EXPECT_EQ(kept.count, 4u);
    EXPECT_TRUE(counted.ranges.empty());
    EXPECT_EQ(counted.count, 4u);
    EXPECT_EQ(counted.last, 200u);
}
