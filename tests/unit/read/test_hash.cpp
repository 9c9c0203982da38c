// The hash list of -hash and the running digests of a span: how a span is
// fed must not change its digests.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"

namespace {

std::string hex_of(const hash_digests &d, int index)
{
    char hex[2 * HASH_MAX_DIGEST + 1];
    digest_hex(&d, index, hex);
    return hex;
}

TEST(HashList, ParsesKnownNamesInOrderOnce)
{
    struct list_case {
        const char *text;
        int status;
        std::vector<hash_alg> algs;
    };
    const list_case cases[] = {
        {"md5", 0, {HASH_MD5}},
        {"sha512,md5,sha1", 0, {HASH_SHA512, HASH_MD5, HASH_SHA1}},
        {"sha256,sha256,md5,sha256", 0, {HASH_SHA256, HASH_MD5}},
        {"md5,sha1,sha256,sha512", 0, {HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_SHA512}},
        {"", 1, {}},
        {"md5,", 1, {}},
        {",md5", 1, {}},
        {"MD5", 1, {}},
        {"sha3", 1, {}},
        {"md5 sha1", 1, {}},
    };
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.text);
        hash_choice choice;
        testing::internal::CaptureStdout();
        int status = parse_hash_list(c.text, &choice);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(out, "");
            ASSERT_EQ(choice.count, (int)c.algs.size());
            for (int i = 0; i < choice.count; i++)
                EXPECT_EQ(choice.algs[i], c.algs[i]);
        } else {
            EXPECT_NE(out.find("Known hash algorithms: md5, sha1, sha256, sha512\n"), std::string::npos);
        }
    }
}

// Known digests of 1024 zero bytes and of nothing, from the coreutils tools.
TEST(SpanHash, DigestsOfZerosAndOfNothing)
{
    hash_choice all;
    ASSERT_EQ(parse_hash_list("md5,sha1", &all), 0);
    span_hash h;
    span_hash_begin(&h, &all, 100, 2, true, 0);
    EXPECT_FALSE(span_hash_complete(&h));
    EXPECT_EQ(hex_of(h.at_mark, 0), "d41d8cd98f00b204e9800998ecf8427e");  // mark 0: nothing
    EXPECT_EQ(hex_of(h.at_mark, 1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    span_hash_feed(&h, nullptr, 2);  // two unreadable sectors
    ASSERT_TRUE(span_hash_complete(&h));
    EXPECT_EQ(h.whole.sectors, 2u);
    EXPECT_EQ(h.whole.unreadable, 2u);
    EXPECT_EQ(hex_of(h.whole, 0), "0f343b0931126a20f133d67c2b018a3b");
    EXPECT_EQ(hex_of(h.whole, 1), "60cacbf3d72e1e7834203da608037b1bf83b40e8");
}

// Ten sectors fed in one call, sector by sector, or in uneven pieces with an
// unreadable one in the middle give the same digests at the mark and at the end.
TEST(SpanHash, FeedingInPiecesSplitsAtTheMark)
{
    hash_choice all;
    ASSERT_EQ(parse_hash_list("md5,sha1,sha256,sha512", &all), 0);
    std::vector<unsigned char> data(10 * SECTOR_SIZE);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)(i * 7 + i / 512);
    memset(&data[4 * SECTOR_SIZE], 0, SECTOR_SIZE);  // sector 4 reads as zeros when unreadable

    const std::vector<std::vector<uint64_t>> splits = {{10}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 1, 5}};
    std::vector<std::string> at_mark, whole;
    for (const auto &pieces : splits) {
        span_hash h;
        span_hash_begin(&h, &all, 0, 10, true, 3);
        uint64_t at = 0;
        for (uint64_t n : pieces) {
            // Sector 4 is fed as unreadable wherever it falls.
            uint64_t end = at + n;
            while (at < end) {
                uint64_t run = at == 4 ? 1 : (at < 4 && end > 4 ? 4 - at : end - at);
                span_hash_feed(&h, at == 4 ? nullptr : &data[at * SECTOR_SIZE], run);
                at += run;
            }
        }
        ASSERT_TRUE(span_hash_complete(&h));
        EXPECT_EQ(h.at_mark.sectors, 3u);
        EXPECT_EQ(h.at_mark.unreadable, 0u);
        EXPECT_EQ(h.whole.unreadable, 1u);
        std::string m, w;
        for (int i = 0; i < all.count; i++)
            m += hex_of(h.at_mark, i) + " ", w += hex_of(h.whole, i) + " ";
        at_mark.push_back(m);
        whole.push_back(w);
    }
    for (size_t i = 1; i < splits.size(); i++) {
        EXPECT_EQ(at_mark[i], at_mark[0]) << "split " << i;
        EXPECT_EQ(whole[i], whole[0]) << "split " << i;
    }
    EXPECT_NE(at_mark[0], whole[0]);

    // Sectors past the end are not taken.
    span_hash h;
    span_hash_begin(&h, &all, 0, 10, false, 0);
    span_hash_feed(&h, data.data(), 4);
    span_hash_feed(&h, nullptr, 1);
    span_hash_feed(&h, &data[5 * SECTOR_SIZE], 5);
    span_hash_feed(&h, data.data(), 3);
    EXPECT_EQ(h.whole.sectors, 10u);
    std::string w;
    for (int i = 0; i < all.count; i++)
        w += hex_of(h.whole, i) + " ";
    EXPECT_EQ(w, whole[0]);
}

}  // namespace
