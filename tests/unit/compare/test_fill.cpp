// The fill classification of excess sectors, the fill byte arguments, the
// sector compare and the excess-scan tally with its printed range lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"

namespace {

using sector = std::vector<unsigned char>;

sector filled(unsigned char value)
{
    return sector(SECTOR_SIZE, value);
}

// count bytes equal to value (byte 30 among them), the rest other.
sector with_count(unsigned char value, int count, unsigned char other)
{
    sector s(SECTOR_SIZE, other);
    s[30] = value;
    for (int i = 0, left = count - 1; left > 0; i++)
        if (i != 30) {
            s[i] = value;
            left--;
        }
    return s;
}

sector set(sector s, int offset, unsigned char value)
{
    s[offset] = value;
    return s;
}

// The address stamp with its terminator, then the fill byte (blockedit's fill).
sector stamped(unsigned char value, const char *stamp)
{
    sector s = filled(value);
    memcpy(s.data(), stamp, strlen(stamp) + 1);
    return s;
}

TEST(FillClassification, Classes)
{
    struct fill_case {
        const char *name;
        sector bytes;
        unsigned char src_fill, dst_fill;
        fill_class expected;
        int other;  // the other fill byte reported, -1 when none is
    };
    sector mixed(SECTOR_SIZE);
    for (int i = 0; i < SECTOR_SIZE; i++)
        mixed[i] = (unsigned char)(i * 7 + 1);
    const fill_case cases[] = {
        {"all zero", filled(0x00), 0xAA, 0xBB, FILL_ZERO, -1},
        {"all zero with fill bytes 00", filled(0x00), 0x00, 0x00, FILL_ZERO, -1},
        {"one nonzero byte", set(filled(0x00), 511, 0x01), 0x00, 0x00, FILL_NONE, -1},
        {"source fill", filled(0xAA), 0xAA, 0xBB, FILL_SRC, -1},
        {"destination fill", filled(0xBB), 0xAA, 0xBB, FILL_DST, -1},
        {"same fill bytes: source first", filled(0xAA), 0xAA, 0xAA, FILL_SRC, -1},
        {"other fill", filled(0xE5), 0x00, 0xFF, FILL_OTHER, 0xE5},
        {"481 equal bytes, zeros else", with_count(0xAA, 481, 0x00), 0xAA, 0xBB, FILL_SRC, -1},
        {"481 equal bytes, others nonzero", with_count(0xAA, 481, 0x11), 0x00, 0x00,
         FILL_OTHER, 0xAA},
        {"480 equal bytes", with_count(0xAA, 480, 0x00), 0xAA, 0xBB, FILL_NONE, -1},
        {"byte 30 of 00, all else nonzero", set(filled(0x11), 30, 0x00), 0x11, 0x00,
         FILL_NONE, -1},
        {"byte 30 differs from the fill", set(filled(0xAA), 30, 0x55), 0xAA, 0x55, FILL_NONE, -1},
        {"no fill at all", mixed, 0x01, 0x08, FILL_NONE, -1},
        {"address stamp fill", stamped(0xF6, "00000/001/38 000000000100"), 0x00, 0xF6,
         FILL_DST, -1},
        {"longer stamp", stamped(0xF6, "100000/001/38 006300000100"), 0xF6, 0x00,
         FILL_SRC, -1},
        {"stamp with fill 00", stamped(0x00, "00000/001/38 000000000100"), 0x00, 0x00,
         FILL_NONE, -1},
    };
    for (const fill_case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char other = 0x5C;  // untouched unless an other fill is found
        EXPECT_EQ(classify_fill(c.bytes.data(), c.src_fill, c.dst_fill, &other), c.expected);
        EXPECT_EQ(other, c.other < 0 ? 0x5C : c.other);
        // The class does not depend on whether the byte is wanted.
        EXPECT_EQ(classify_fill(c.bytes.data(), c.src_fill, c.dst_fill, nullptr), c.expected);
    }
}

// The counts are taken eight bytes at a time; a plain count of every byte
// must give the same class, for bytes with and without their top bit, every
// probe byte, and counts on both sides of the fill threshold.
TEST(FillClassification, SameAsCountingEveryByte)
{
    auto plain = [](const unsigned char *sector, unsigned char src, unsigned char dst) {
        const unsigned char probe = sector[30];
        int nz = 0, nfill = 0;
        for (int i = 0; i < SECTOR_SIZE; i++) {
            if (sector[i] == 0)
                nz++;
            else if (sector[i] == probe)
                nfill++;
        }
        if (nz == SECTOR_SIZE)
            return FILL_ZERO;
        if (nfill <= 480)
            return FILL_NONE;
        return probe == src ? FILL_SRC : probe == dst ? FILL_DST : FILL_OTHER;
    };
    const unsigned char alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    // The count may stop early, so where the changed bytes lie matters too:
    // anywhere, all at the start, all at the end.
    enum placement { anywhere, first, last };
    for (int probe = 0; probe < 256; probe++) {
        for (int others : {0, 1, 31, 32, 33, 200, 511}) {
            for (placement where : {anywhere, first, last}) {
                unsigned char sector[SECTOR_SIZE];
                memset(sector, probe, sizeof sector);
                for (int k = 0; k < others; k++) {
                    int at = where == anywhere ? (int)(next() % SECTOR_SIZE)
                             : where == first  ? k
                                               : SECTOR_SIZE - 1 - k;
                    // A changed byte that equals the probe changes nothing.
                    unsigned char value = alphabet[next() % sizeof alphabet];
                    if (where != anywhere && value == probe)
                        value = (unsigned char)(probe ^ 0x40);
                    if (at != 30)
                        sector[at] = value;
                }
                const fill_class want = plain(sector, 0xAA, 0x80);
                ASSERT_EQ(classify_fill(sector, 0xAA, 0x80, nullptr), want)
                    << "probe " << probe << ", " << others << " bytes changed, placement " << where;
            }
        }
    }
}

TEST(FillArgument, Conversion)
{
    struct arg_case {
        const char *text;
        unsigned char expected;
    };
    const arg_case cases[] = {
        {"00", 0x00}, {"ff", 0xFF}, {"FF", 0xFF}, {"e5", 0xE5}, {"7", 0x07},
        {"a", 0x0A},
        {"123", 0x12},    // two characters at most
        {"5g", 0x05},     // stops at the first non-digit
        {"0x5A", 0x00},   // "0x" takes both characters
        {"zz", FILL_DEFAULT},
        {"", FILL_DEFAULT},
        {" 5", FILL_DEFAULT},  // not a hexadecimal digit first
        {"-1", FILL_DEFAULT},
        {"+5", FILL_DEFAULT},
        {"x5", FILL_DEFAULT},
    };
    for (const arg_case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_fill_arg(c.text), c.expected);
    }
}

TEST(SectorDifferences, Positions)
{
    sector pattern(SECTOR_SIZE);
    for (int i = 0; i < SECTOR_SIZE; i++)
        pattern[i] = (unsigned char)(i * 13 + 5);
    sector inverted = pattern;
    for (unsigned char &b : inverted)
        b = (unsigned char)~b;
    sector scattered = set(set(set(pattern, 1, 0x00), 200, 0xFF), 510, 0x42);
    struct diff_case {
        const char *name;
        sector a, b;
        uint64_t expected;
    };
    const diff_case cases[] = {
        {"equal zero sectors", filled(0x00), filled(0x00), 0},
        {"equal patterned sectors", pattern, pattern, 0},
        {"byte 0 differs", pattern, set(pattern, 0, (unsigned char)~pattern[0]), 1},
        {"byte 511 differs", pattern, set(pattern, 511, (unsigned char)~pattern[511]), 1},
        {"bytes 0 and 511 differ", filled(0xAA), set(set(filled(0xAA), 0, 0), 511, 0), 2},
        {"three scattered bytes", pattern, scattered, 3},
        {"all 512 differ", pattern, inverted, 512},
        {"all 512 differ, zero against fill", filled(0x00), filled(0xF6), 512},
    };
    for (const diff_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sector_differences(c.a.data(), c.b.data()), c.expected);
        EXPECT_EQ(sector_differences(c.b.data(), c.a.data()), c.expected);
    }
}

// A tally made ready as the programs make theirs; its lists go back at the end.
struct owned_tally {
    fill_tally tally{};
    owned_tally() { reset_fill_tally(&tally); }
    ~owned_tally()
    {
        for (range_list *list : tally.ranges)
            delete list;
    }
    owned_tally(const owned_tally &) = delete;
    owned_tally &operator=(const owned_tally &) = delete;
};

std::string printed(const fill_tally *tally)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    print_fill_ranges(out, tally);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

// The five lines with the given ranges after each label.
std::string lines(const char *zero, const char *src, const char *dst, const char *other,
                  const char *none)
{
    return std::string("Zero fill range:  ") + zero + "\nSrc fill range:  " + src +
           "\nDst fill range:  " + dst + "\nOther fill range:  " + other +
           "\nOther not filled range:  " + none + "\n";
}

TEST(FillTally, CountsAndRanges)
{
    using tallied = std::vector<std::pair<fill_class, uint64_t>>;
    struct tally_case {
        const char *name;
        tallied sectors;  // in scan order
        uint64_t counts[FILL_CLASS_COUNT];
        std::string expected;
    };
    const tally_case cases[] = {
        {"nothing tallied", {}, {0, 0, 0, 0, 0}, lines("", "", "", "", "")},
        {"zero fill", {{FILL_ZERO, 7}, {FILL_ZERO, 8}, {FILL_ZERO, 10}}, {3, 0, 0, 0, 0},
         lines("7-8, 10", "", "", "", "")},
        {"source fill", {{FILL_SRC, 7}, {FILL_SRC, 8}, {FILL_SRC, 10}}, {0, 3, 0, 0, 0},
         lines("", "7-8, 10", "", "", "")},
        {"destination fill", {{FILL_DST, 7}, {FILL_DST, 8}, {FILL_DST, 10}}, {0, 0, 3, 0, 0},
         lines("", "", "7-8, 10", "", "")},
        {"other fill", {{FILL_OTHER, 7}, {FILL_OTHER, 8}, {FILL_OTHER, 10}}, {0, 0, 0, 3, 0},
         lines("", "", "", "7-8, 10", "")},
        {"not filled", {{FILL_NONE, 7}, {FILL_NONE, 8}, {FILL_NONE, 10}}, {0, 0, 0, 0, 3},
         lines("", "", "", "", "7-8, 10")},
        {"classes interleaved",
         {{FILL_ZERO, 100}, {FILL_ZERO, 101}, {FILL_SRC, 102}, {FILL_OTHER, 103},
          {FILL_NONE, 104}, {FILL_ZERO, 105}, {FILL_DST, 106}, {FILL_DST, 107}},
         {3, 1, 2, 1, 1},
         lines("100-101, 105", "102", "106-107", "103", "104")},
    };
    for (const tally_case &c : cases) {
        SCOPED_TRACE(c.name);
        owned_tally t;
        for (const auto &[cls, lba] : c.sectors)
            tally_fill(&t.tally, cls, lba);
        for (int k = 0; k < FILL_CLASS_COUNT; k++)
            EXPECT_EQ(t.tally.count[k], c.counts[k]) << "class " << k;
        EXPECT_EQ(printed(&t.tally), c.expected);
    }
}

// The region compare keeps one tally for the run and resets it per scan: a
// scan must not see the counts, ranges or overflow of the one before.
TEST(FillTally, ResetKeepsListsAndEmptiesThem)
{
    fill_tally fresh{};
    reset_fill_tally(&fresh);
    for (int k = 0; k < FILL_CLASS_COUNT; k++) {
        SCOPED_TRACE(k);
        ASSERT_NE(fresh.ranges[k], nullptr);
        EXPECT_EQ(fresh.count[k], 0u);
        EXPECT_EQ(fresh.ranges[k]->count, 0);
        EXPECT_EQ(fresh.ranges[k]->more, 0);
        delete fresh.ranges[k];
    }

    owned_tally t;
    range_list *kept[FILL_CLASS_COUNT];
    memcpy(kept, t.tally.ranges, sizeof kept);
    tally_fill(&t.tally, FILL_ZERO, 5);
    // 22 scattered sectors overflow the 20 ranges by 2.
    for (uint64_t lba = 0; lba < 44; lba += 2)
        tally_fill(&t.tally, FILL_NONE, 1000 + lba);
    ASSERT_EQ(t.tally.ranges[FILL_NONE]->more, 2);

    reset_fill_tally(&t.tally);
    for (int k = 0; k < FILL_CLASS_COUNT; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(t.tally.ranges[k], kept[k]);
        EXPECT_EQ(t.tally.count[k], 0u);
    }
    EXPECT_EQ(printed(&t.tally), lines("", "", "", "", ""));

    // LBA 6 would extend the old range 5 if it were still there.
    tally_fill(&t.tally, FILL_ZERO, 6);
    tally_fill(&t.tally, FILL_NONE, 2000);
    EXPECT_EQ(t.tally.count[FILL_ZERO], 1u);
    EXPECT_EQ(t.tally.count[FILL_NONE], 1u);
    EXPECT_EQ(printed(&t.tally), lines("6", "", "", "", "2000"));
}

}  // namespace
