// The census's class of a sector as the compare takes it: that of a plain
// count of its bytes (and of classify_fill with fill bytes 00) wherever the
// bytes that spoil a fill lie, and the same for each sector of a pair.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"

namespace {

using sector = std::vector<unsigned char>;

// The class by its definition: all zeros; at least 481 bytes equal to byte
// 30, which is not 00; anything else.
unsigned char counted(const sector &s)
{
    int zeros = 0, same = 0;
    for (unsigned char b : s) {
        zeros += b == 0;
        same += b == s[30];
    }
    if (zeros == SECTOR_SIZE)
        return FILL_ZERO;
    return s[30] != 0 && same >= 481 ? FILL_OTHER : FILL_NONE;
}

// A sector of value with the bytes at offsets set to other.
sector spoilt(unsigned char value, const std::vector<int> &offsets, unsigned char other)
{
    sector s(SECTOR_SIZE, value);
    for (int o : offsets)
        s[o] = other;
    return s;
}

std::vector<int> run_of(int first, int count, int skip = -1)
{
    std::vector<int> v;
    for (int o = first; (int)v.size() < count; o++)
        if (o != skip)
            v.push_back(o);
    return v;
}

TEST(SectorContent, ClassIsThatOfAPlainCount)
{
    struct content_case {
        const char *name;
        sector s;
        unsigned char expected;
    };
    const content_case cases[] = {
        {"zeros", sector(SECTOR_SIZE, 0), FILL_ZERO},
        {"zeros but the first byte", spoilt(0, {0}, 1), FILL_NONE},
        {"zeros but the last byte", spoilt(0, {511}, 0x80), FILL_NONE},
        {"a fill", sector(SECTOR_SIZE, 0xE5), FILL_OTHER},
        // 31 others are still a fill, 32 are not, where the quick test looks
        // (bytes 32-95) and where it does not.
        {"31 others in the first 32 bytes", spoilt(0xAA, run_of(0, 31, 30), 0x01), FILL_OTHER},
        {"31 others in bytes 32-62", spoilt(0xAA, run_of(32, 31), 0x01), FILL_OTHER},
        {"32 others in bytes 32-63", spoilt(0xAA, run_of(32, 32), 0x01), FILL_NONE},
        {"31 others in bytes 64-94", spoilt(0xAA, run_of(64, 31), 0x01), FILL_OTHER},
        {"32 others in bytes 64-95", spoilt(0xAA, run_of(64, 32), 0x01), FILL_NONE},
        {"32 others in the first 33 bytes", spoilt(0xAA, run_of(0, 32, 30), 0x01), FILL_NONE},
        {"31 others at the end", spoilt(0x44, run_of(481, 31), 0x02), FILL_OTHER},
        {"32 others at the end", spoilt(0x44, run_of(480, 32), 0x02), FILL_NONE},
        {"others of the probe's value elsewhere", spoilt(0x10, run_of(100, 40), 0x11), FILL_NONE},
        {"a zero probe in a fill", spoilt(0x77, {30}, 0x00), FILL_NONE},
    };
    for (const content_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(counted(c.s), c.expected);  // the table's own sanity
        EXPECT_EQ(sector_content(c.s.data()), c.expected);
    }
}

// Fills spoilt by 0 to 40 bytes at random places, zeros spoilt by one, and
// data: each as a plain count and classify_fill class it.
TEST(SectorContent, RandomSectorsAgreeWithClassifyFill)
{
    std::mt19937 rng(12345);
    int fills = 0, nones = 0, zeros = 0;
    for (int round = 0; round < 20000; round++) {
        sector s(SECTOR_SIZE);
        const int kind = round % 4;
        if (kind == 3) {
            for (unsigned char &b : s)
                b = (unsigned char)rng();
        } else {
            const unsigned char value = kind == 2 ? 0 : (unsigned char)(1 + rng() % 255);
            std::fill(s.begin(), s.end(), value);
            const int spoil = kind == 2 ? (int)(rng() % 2) : (int)(rng() % 41);
            for (int i = 0; i < spoil; i++)
                s[rng() % SECTOR_SIZE] = (unsigned char)rng();
        }
        const unsigned char want = counted(s);
        ASSERT_EQ(sector_content(s.data()), want) << "round " << round;
        const fill_class by_fill = classify_fill(s.data(), 0, 0, nullptr);
        ASSERT_EQ(by_fill == FILL_SRC || by_fill == FILL_DST ? FILL_OTHER : by_fill, want);
        fills += want == FILL_OTHER;
        nones += want == FILL_NONE;
        zeros += want == FILL_ZERO;
    }
    // Every class was met many times, on both sides of the fill's edge.
    EXPECT_GT(fills, 2000);
    EXPECT_GT(nones, 7000);
    EXPECT_GT(zeros, 2000);
}

// The count of differences is sector_differences'; each class wanted is the
// sector's own, whether the pair is equal or not, and no other is written.
TEST(SectorContent, ClassedCompareGivesEachSectorItsClass)
{
    sector data(SECTOR_SIZE);
    for (int i = 0; i < SECTOR_SIZE; i++)
        data[i] = (unsigned char)(i * 7 + 3);
    const sector zeros(SECTOR_SIZE, 0), fill(SECTOR_SIZE, 0xE5);
    const sector zeros_but_one = spoilt(0, {200}, 9), fill_but_three = spoilt(0xE5, {1, 2, 3}, 0);
    struct pair_case {
        const char *name;
        const sector &a, &b;
        uint64_t positions;
    };
    const pair_case cases[] = {
        {"equal data", data, data, 0},
        {"equal zeros", zeros, zeros, 0},
        {"equal fills", fill, fill, 0},
        {"zeros and data", zeros, zeros_but_one, 1},
        {"data and zeros", zeros_but_one, zeros, 1},
        {"a fill and a spoilt fill", fill, fill_but_three, 3},
        {"zeros and a fill", zeros, fill, SECTOR_SIZE},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char ca = 0xFF, cb = 0xFF;
        EXPECT_EQ(sector_differences_classed(c.a.data(), c.b.data(), &ca, &cb), c.positions);
        EXPECT_EQ(ca, counted(c.a));
        EXPECT_EQ(cb, counted(c.b));
        unsigned char only = 0xFF;
        EXPECT_EQ(sector_differences_classed(c.a.data(), c.b.data(), nullptr, &only), c.positions);
        EXPECT_EQ(only, counted(c.b));
        EXPECT_EQ(sector_differences_classed(c.a.data(), c.b.data(), nullptr, nullptr), c.positions);
    }
}

}  // namespace
