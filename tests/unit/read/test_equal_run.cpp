// Equal runs of two readers' windows: as many pairs as a sector-by-sector
// compare would find readable and equal from the first on, within both
// windows and the limit, with the census classes of those pairs noted on
// both sides and no other class touched.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"
#include "read/equal_run.h"

namespace {

constexpr uint64_t SECTORS = 600;
constexpr unsigned char UNTOUCHED = 0xEE;

struct side {
    uint64_t base;  // the LBA of the window's first sector
    std::vector<unsigned char> data = std::vector<unsigned char>(SECTORS * SECTOR_SIZE);
    std::vector<signed char> status = std::vector<signed char>(SECTORS, XFER_OK);
    std::vector<unsigned char> classes = std::vector<unsigned char>(SECTORS, UNTOUCHED);
    sector_reader reader{};
    unsigned char *at(uint64_t i) { return data.data() + i * SECTOR_SIZE; }
    // The window holds sectors base + from .. base + to - 1.
    void window(uint64_t from, uint64_t to, bool with_classes)
    {
        reader.window = {base + from, base + to, base, data.data(), status.data(),
                         with_classes ? classes.data() : nullptr};
    }
};

// Random data with zero, fill and near-fill sectors, the same on both sides.
void fill_pair(side &a, side &b, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    for (unsigned char &x : a.data)
        x = (unsigned char)rng();
    for (uint64_t i = 0; i < SECTORS; i++) {
        switch (rng() % 6) {
        case 0:
            memset(a.at(i), 0, SECTOR_SIZE);
            break;
        case 1:
            memset(a.at(i), 0xE5, SECTOR_SIZE);
            break;
        case 2:
            memset(a.at(i), 0xF6, SECTOR_SIZE);
            a.at(i)[rng() % SECTOR_SIZE] = 0x00;  // a fill with one byte off
            break;
        default:
            break;
        }
    }
    b.data = a.data;
}

// The pairs from i on a one-by-one compare takes as readable and equal.
uint64_t one_by_one(side &a, uint64_t ai, side &b, uint64_t bi, uint64_t most)
{
    const sector_window &wa = a.reader.window, &wb = b.reader.window;
    uint64_t n = 0;
    while (n < most && a.base + ai + n >= wa.from && a.base + ai + n < wa.to && b.base + bi + n >= wb.from &&
           b.base + bi + n < wb.to && a.status[ai + n] == XFER_OK && b.status[bi + n] == XFER_OK &&
           memcmp(a.at(ai + n), b.at(bi + n), SECTOR_SIZE) == 0)
        n++;
    return n;
}

struct run_case {
    const char *name;
    uint64_t a_index, b_index;  // the first pair, as indexes into each side
    uint64_t most;
    std::vector<uint64_t> differ;      // source indexes whose pair differs (one byte)
    std::vector<uint64_t> a_failed;    // unreadable on the source
    std::vector<uint64_t> b_failed;    // unreadable on the destination
    uint64_t a_window[2] = {0, SECTORS}, b_window[2] = {0, SECTORS};
    bool a_classes = true, b_classes = true;
};

void check(const run_case &c, uint64_t seed)
{
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
    side a{1000}, b{5000};
    fill_pair(a, b, seed);
    const int64_t shift = (int64_t)c.b_index - (int64_t)c.a_index;
    if (shift != 0) {
        // The destination holds the same sectors, shift places on.
        std::vector<unsigned char> moved(SECTORS * SECTOR_SIZE, 0x5A);
        for (uint64_t i = 0; i < SECTORS; i++)
            if ((int64_t)i + shift >= 0 && (int64_t)i + shift < (int64_t)SECTORS)
                memcpy(moved.data() + (i + shift) * SECTOR_SIZE, a.at(i), SECTOR_SIZE);
        b.data = moved;
    }
    for (uint64_t i : c.differ)
        b.at(i + shift)[i % SECTOR_SIZE] ^= 0x40;
    for (uint64_t i : c.a_failed)
        a.status[i] = XFER_FAILED;
    for (uint64_t i : c.b_failed)
        b.status[i + shift] = XFER_FAILED;
    a.window(c.a_window[0], c.a_window[1], c.a_classes);
    b.window(c.b_window[0], c.b_window[1], c.b_classes);
    const uint64_t expected = one_by_one(a, c.a_index, b, c.b_index, c.most);
    const uint64_t got = equal_run(&a.reader, a.base + c.a_index, &b.reader, b.base + c.b_index, c.most);
    ASSERT_EQ(got, expected);
    for (uint64_t i = 0; i < SECTORS; i++) {
        const bool in_run = i >= c.a_index && i < c.a_index + got;
        const unsigned char want_a = in_run && c.a_classes ? sector_content(a.at(i)) : UNTOUCHED;
        ASSERT_EQ(a.classes[i], want_a) << "source class " << i;
        const bool b_in_run = (int64_t)i - shift >= (int64_t)c.a_index && (int64_t)i - shift < (int64_t)(c.a_index + got);
        const unsigned char want_b = b_in_run && c.b_classes ? sector_content(b.at(i)) : UNTOUCHED;
        ASSERT_EQ(b.classes[i], want_b) << "destination class " << i;
    }
}

TEST(EqualRun, TakesThePairsAOneByOneCompareFindsEqual)
{
    const run_case cases[] = {
        {.name = "all equal", .a_index = 0, .b_index = 0, .most = SECTORS},
        {.name = "the first pair differs", .a_index = 3, .b_index = 3, .most = SECTORS, .differ = {3}},
        {.name = "differs in the first eight", .a_index = 0, .b_index = 0, .most = SECTORS, .differ = {5}},
        {.name = "differs right after eight", .a_index = 0, .b_index = 0, .most = SECTORS, .differ = {8}},
        {.name = "differs far on", .a_index = 1, .b_index = 1, .most = SECTORS, .differ = {400, 401}},
        {.name = "last pair differs", .a_index = 0, .b_index = 0, .most = SECTORS, .differ = {SECTORS - 1}},
        {.name = "source unreadable", .a_index = 0, .b_index = 0, .most = SECTORS, .a_failed = {17}},
        {.name = "destination unreadable", .a_index = 0, .b_index = 0, .most = SECTORS, .b_failed = {9}},
        {.name = "first pair unreadable", .a_index = 30, .b_index = 30, .most = SECTORS, .b_failed = {30}},
        {.name = "limit", .a_index = 2, .b_index = 2, .most = 11},
        {.name = "limit of one", .a_index = 2, .b_index = 2, .most = 1},
        {.name = "limit of none", .a_index = 2, .b_index = 2, .most = 0},
        {.name = "source window ends first",
         .a_index = 10, .b_index = 10, .most = SECTORS, .a_window = {0, 77}},
        {.name = "destination window ends first",
         .a_index = 10, .b_index = 10, .most = SECTORS, .b_window = {5, 300}},
        {.name = "before the window", .a_index = 3, .b_index = 3, .most = SECTORS, .a_window = {4, SECTORS}},
        {.name = "past the window", .a_index = 100, .b_index = 100, .most = SECTORS, .b_window = {0, 100}},
        {.name = "pairs at other places of their windows",
         .a_index = 5, .b_index = 12, .most = SECTORS, .differ = {333}},
        {.name = "other places, source unreadable",
         .a_index = 40, .b_index = 1, .most = SECTORS, .a_failed = {41 + 8}},
        {.name = "no census on the source", .a_index = 0, .b_index = 0, .most = 50, .a_classes = false},
        {.name = "no census on either",
         .a_index = 0, .b_index = 0, .most = SECTORS, .differ = {70}, .a_classes = false, .b_classes = false},
    };
    for (const run_case &c : cases)
        check(c, 1);
}

TEST(EqualRun, RandomRunsAgreeWithAOneByOneCompare)
{
    std::mt19937_64 rng(99);
    for (int round = 0; round < 300; round++) {
        run_case c{.name = "random"};
        c.a_index = rng() % 40;
        c.b_index = rng() % 40;
        c.most = rng() % 3 == 0 ? rng() % 64 : SECTORS;
        const uint64_t reach = SECTORS - (c.a_index > c.b_index ? c.a_index : c.b_index);
        for (int k = (int)(rng() % 3); k > 0; k--)
            c.differ.push_back(c.a_index + rng() % reach);
        if (rng() % 3 == 0)
            c.a_failed.push_back(c.a_index + rng() % reach);
        if (rng() % 3 == 0)
            c.b_failed.push_back(c.a_index + rng() % reach);
        c.a_classes = rng() % 4 != 0;
        c.b_classes = rng() % 4 != 0;
        check(c, rng());
    }
}

}  // namespace
