// The compact store behind a whole range list: every list comes back as it
// went in, whatever its order and values; the last range grows in place; a
// list of a million ranges stays a few bytes a range. And the merge rules of
// add_to_full_ranges that fill it.
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"

namespace {

std::vector<lba_range> walked(const range_store &store)
{
    std::vector<lba_range> out;
    for (const lba_range &r : store)
        out.push_back(r);
    return out;
}

void expect_same(const std::vector<lba_range> &got, const std::vector<lba_range> &want,
                 const char *name)
{
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].low, want[i].low) << name << " range " << i;
        EXPECT_EQ(got[i].high, want[i].high) << name << " range " << i;
    }
}

struct store_case {
    const char *name;
    std::vector<lba_range> ranges;
};

TEST(RangeStore, EveryListComesBackAsItWentIn)
{
    constexpr uint64_t TOP = UINT64_MAX;
    const store_case cases[] = {
        {"empty", {}},
        {"one sector", {{7, 7}}},
        {"lba zero", {{0, 0}, {2, 5}}},
        {"ascending with gaps", {{5, 7}, {9, 9}, {100, 101}, {200, 200}}},
        // Only a list filled sector by sector merges neighbours; one assigned
        // whole (a checkpoint's) is kept as given.
        {"touching ranges", {{1, 2}, {3, 4}, {5, 5}}},
        {"same range twice", {{10, 10}, {10, 10}}},
        {"descending", {{900, 950}, {500, 500}, {20, 30}, {0, 0}}},
        {"overlapping", {{10, 100}, {50, 60}, {99, 200}}},
        {"whole lba space", {{0, TOP}}},
        {"top of the lba space", {{TOP - 1, TOP - 1}, {TOP, TOP}, {0, 0}, {TOP, TOP}}},
        {"huge gap and length", {{1, 1}, {TOP / 2, TOP - 3}, {TOP - 1, TOP}}},
    };
    for (const store_case &c : cases) {
        range_store store;
        for (const lba_range &r : c.ranges)
            store.push_back(r);
        EXPECT_EQ(store.size(), c.ranges.size()) << c.name;
        EXPECT_EQ(store.empty(), c.ranges.empty()) << c.name;
        expect_same(walked(store), c.ranges, c.name);
        if (!c.ranges.empty()) {
            EXPECT_EQ(store.back().low, c.ranges.back().low) << c.name;
            EXPECT_EQ(store.back().high, c.ranges.back().high) << c.name;
        }
        // To and from the plain list a checkpoint holds, and copied.
        const std::vector<lba_range> plain = store;
        expect_same(plain, c.ranges, c.name);
        range_store assigned;
        assigned.push_back({1, 2});
        assigned = c.ranges;
        expect_same(walked(assigned), c.ranges, c.name);
        const range_store copy = store;
        expect_same(walked(copy), c.ranges, c.name);
    }
}

TEST(RangeStore, LastRangeGrowsInPlaceAndACopyStaysApart)
{
    range_store store;
    store.push_back({10, 10});
    store.back().high = 12;
    store.push_back({20, 20});
    store.back().high = 25;
    range_store copy = store;
    store.back().high = 30;
    store.push_back({40, 40});
    expect_same(walked(store), {{10, 12}, {20, 30}, {40, 40}}, "original");
    expect_same(walked(copy), {{10, 12}, {20, 25}}, "copy");
    copy = store;
    expect_same(walked(copy), walked(store), "assigned copy");
    store.clear();
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.begin(), store.end());
    EXPECT_EQ(store.bytes_allocated(), 0u);
    store.push_back({3, 3});
    expect_same(walked(store), {{3, 3}}, "after clear");
    expect_same(walked(copy), {{10, 12}, {20, 30}, {40, 40}}, "copy after clear");
    // Moved, the list goes with it and the iterator works as a forward one.
    range_store moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // left empty, as it says
    EXPECT_EQ(copy.begin(), copy.end());
    auto it = moved.begin();
    EXPECT_EQ(it->low, 10u);
    auto before = it++;
    EXPECT_EQ(before->high, 12u);
    EXPECT_EQ((*it).low, 20u);
    EXPECT_EQ(std::distance(moved.begin(), moved.end()), 3);
    range_store target;
    target.push_back({1, 1});
    target = std::move(moved);
    expect_same(walked(target), {{10, 12}, {20, 30}, {40, 40}}, "move-assigned");
    EXPECT_TRUE(moved.empty());
}

// The drive the limit benchmark compares: a million one-sector ranges a
// sector apart, some longer, the last growing as a compare adds sectors.
TEST(RangeStore, MillionRangesStayAFewBytesEach)
{
    constexpr uint64_t N = 1 << 20;
    range_store store;
    uint64_t lba = 1;
    for (uint64_t i = 0; i < N; i++) {
        store.push_back({lba, lba});
        if (i % 1000 == 0)
            store.back().high = lba + i % 3000;  // lengths of up to two bytes
        lba = store.back().high + 2;
    }
    ASSERT_EQ(store.size(), N);
    // Two bytes a range, and the slack of the last block.
    EXPECT_LE(store.bytes_allocated(), 2 * N + 64 * 1024);
    lba = 1;
    uint64_t i = 0, wrong = 0;
    for (const lba_range &r : store) {
        const uint64_t high = i % 1000 == 0 ? lba + i % 3000 : lba;
        wrong += r.low != lba || r.high != high;
        lba = high + 2;
        i++;
    }
    EXPECT_EQ(i, N);
    EXPECT_EQ(wrong, 0u);
}

// Numbers of every length, so that ranges end on and next to each block's end.
TEST(RangeStore, RangesOfEveryNumberLengthAcrossManyBlocks)
{
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<lba_range> want;
    uint64_t at = 0;
    for (int i = 0; i < 200000; i++) {
        const int bits = (int)(next() % 64);
        const uint64_t gap = next() >> (63 - bits);
        const uint64_t length = i % 7 == 0 ? next() >> (63 - bits) : 0;
        const uint64_t low = at + gap;
        want.push_back({low, low + length < low ? UINT64_MAX : low + length});
        at = want.back().high;
    }
    range_store store;
    for (const lba_range &r : want)
        store.push_back(r);
    expect_same(walked(store), want, "random");
    expect_same(walked(range_store(store)), want, "copy");
}

struct merge_case {
    const char *name;
    std::vector<uint64_t> lbas;
    std::vector<lba_range> ranges;
};

TEST(FullRangesMerge, AnLbaNextToTheLastExtendsItAnyOtherStartsARange)
{
    constexpr uint64_t TOP = UINT64_MAX;
    const merge_case cases[] = {
        {"none", {}, {}},
        {"a run and a single", {5, 6, 7, 9}, {{5, 7}, {9, 9}}},
        {"lba zero first", {0, 1, 3}, {{0, 1}, {3, 3}}},
        {"the same lba twice", {10, 10}, {{10, 10}, {10, 10}}},
        // Only the last range grows: an LBA before it, even next to an
        // earlier range, starts one of its own.
        {"lower after higher", {20, 21, 5, 6, 22}, {{20, 21}, {5, 6}, {22, 22}}},
        {"next to an earlier range", {5, 9, 6}, {{5, 5}, {9, 9}, {6, 6}}},
        {"one below the last", {8, 7}, {{8, 8}, {7, 7}}},
        // The top LBA has no next one: 0 after it does not wrap around.
        {"top then zero", {TOP - 1, TOP, 0, 1}, {{TOP - 1, TOP}, {0, 1}}},
    };
    for (const merge_case &c : cases) {
        full_ranges kept, counted;
        counted.keep = false;
        for (uint64_t lba : c.lbas) {
            add_to_full_ranges(&kept, lba);
            add_to_full_ranges(&counted, lba);
        }
        expect_same(walked(kept.ranges), c.ranges, c.name);
        EXPECT_EQ(kept.count, c.ranges.size()) << c.name;
        EXPECT_EQ(counted.count, c.ranges.size()) << c.name;
        EXPECT_TRUE(counted.ranges.empty()) << c.name;
        if (!c.lbas.empty()) {
            EXPECT_EQ(kept.last, c.lbas.back()) << c.name;
            EXPECT_EQ(counted.last, c.lbas.back()) << c.name;
        }
    }
}

// Filled sector by sector as a compare does, a long scattered list keeps
// every range and stays compact.
TEST(FullRangesMerge, LongScatteredListIsKeptWhole)
{
    full_ranges full;
    constexpr uint64_t N = 300000;
    for (uint64_t k = 0; k < N; k++) {
        add_to_full_ranges(&full, 4 * k);
        if (k % 2 == 0)
            add_to_full_ranges(&full, 4 * k + 1);
    }
    ASSERT_EQ(full.ranges.size(), N);
    EXPECT_EQ(full.count, N);
    EXPECT_LE(full.ranges.bytes_allocated(), 3 * N);
    uint64_t k = 0, wrong = 0;
    for (const lba_range &r : full.ranges) {
        wrong += r.low != 4 * k || r.high != 4 * k + (k % 2 == 0 ? 1 : 0);
        k++;
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
