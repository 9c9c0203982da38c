// Fill recognition of the sector pair compare.
#include <gtest/gtest.h>

#include <cstring>

#include "blockdiff_cmp.h"

namespace {

struct sector {
    unsigned char b[512];
};

sector stamped(unsigned char fill, int stamp_bytes_differing)
{
    sector s;
    memset(s.b, fill, sizeof s.b);
    for (int i = 0; i < stamp_bytes_differing; i++)
        s.b[i] = (unsigned char)(fill ^ 0x5A);
    return s;
}

TEST(FillRecognition, SourceNeedsUniformBodyAndThreeStampBytes)
{
    sector s = stamped(0xE5, 26);
    s.b[25] = 0;
    EXPECT_TRUE(src_sector_filled(s.b));
    EXPECT_TRUE(src_sector_filled(stamped(0xE5, 3).b));
    EXPECT_FALSE(src_sector_filled(stamped(0xE5, 2).b));
    EXPECT_FALSE(src_sector_filled(stamped(0, 0).b)) << "all-zero source has no stamp";
    sector body_break = stamped(0xE5, 10);
    body_break.b[511] = 0;
    EXPECT_FALSE(src_sector_filled(body_break.b));
    sector body_start_break = stamped(0xE5, 10);
    body_start_break.b[31] = 0;
    EXPECT_FALSE(src_sector_filled(body_start_break.b));
}

TEST(FillRecognition, DestinationZeroOrFilledWithNonzeroByte)
{
    sector zero = stamped(0, 0);
    EXPECT_TRUE(dst_sector_zero(zero.b));
    EXPECT_TRUE(dst_sector_filled(zero.b));

    sector zero_body = stamped(0, 10);  // nonzero stamp area, zero body
    EXPECT_FALSE(dst_sector_zero(zero_body.b));
    EXPECT_FALSE(dst_sector_filled(zero_body.b));

    EXPECT_TRUE(dst_sector_filled(stamped(0xF6, 25).b));
    EXPECT_FALSE(dst_sector_filled(stamped(0xF6, 2).b));
    sector one_byte = stamped(0, 0);
    one_byte.b[511] = 1;
    EXPECT_FALSE(dst_sector_zero(one_byte.b));
    EXPECT_FALSE(dst_sector_filled(one_byte.b));
}

TEST(NumberText, DigitsOnlyAndSixtyFourBits)
{
    const struct {
        const char *text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"100", true, 100},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"12x", false, 0},
        {"", false, 0},
        {"+5", false, 0},
        {"abc", false, 0},
    };
    for (const auto &c : cases) {
        uint64_t v = 777;
        EXPECT_EQ(parse_lba_text(c.text, &v), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_EQ(v, 777u) << c.text;
    }
}

}  // namespace
