// The fill classification of excess sectors and the fill byte arguments.
#include <cstdio>
#include <cstring>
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

}  // namespace
