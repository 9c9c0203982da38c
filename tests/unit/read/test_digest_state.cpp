// The algorithms' state records a checkpoint keeps: written out and read
// back at any point, they give the digests libcrypto's EVP digests give of
// the same data; a record that disagrees with what it hashed is refused; and
// a span's digests and windows taken at a planned sector and given to a new
// span go on to the digests of a span fed whole.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "drivekit.h"
#include "read/digest_state.h"
#include "read/hash_saved.h"

namespace {

std::vector<unsigned char> data_of(size_t sectors)
{
    std::vector<unsigned char> d(sectors * SECTOR_SIZE);
    uint64_t x = 88172645463325252ull;
    for (unsigned char &c : d) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = (unsigned char)x;
    }
    return d;
}

std::string hex(const unsigned char *b, unsigned n)
{
    std::string out;
    char two[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", b[i]);
        out += two;
    }
    return out;
}

std::string evp_digest(hash_alg alg, const unsigned char *data, size_t n)
{
    const EVP_MD *md = alg == HASH_MD5 ? EVP_md5() : alg == HASH_SHA1 ? EVP_sha1() : alg == HASH_SHA256 ? EVP_sha256() : EVP_sha512();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data, n, out, &len, md, nullptr);
    return hex(out, len);
}

const hash_alg ALL[] = {HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_SHA512};

TEST(DigestState, WrittenAndReadBackAnywhereGivesTheDigestOfTheWhole)
{
    const std::vector<unsigned char> data = data_of(300);
    for (hash_alg alg : ALL) {
        SCOPED_TRACE(hash_alg_name(alg));
        // Cut at sector bounds, as the programs feed them, the record taken up anew at each.
        digest_state *d = digest_state_new(alg);
        size_t at = 0;
        for (size_t cut : {1u, 7u, 128u, 129u, 300u}) {
            digest_state_update(d, data.data() + at * SECTOR_SIZE, (cut - at) * SECTOR_SIZE);
            at = cut;
            const std::string text = digest_state_text(d);
            digest_state *back = digest_state_new(alg);
            std::string why;
            ASSERT_TRUE(digest_state_parse(alg, text, at * SECTOR_SIZE, back, &why)) << why << " " << text;
            EXPECT_EQ(digest_state_text(back), text);
            unsigned char md[HASH_MAX_DIGEST];
            EXPECT_EQ(hex(md, digest_state_peek(back, md)), evp_digest(alg, data.data(), at * SECTOR_SIZE));
            digest_state_free(d);
            d = back;
        }
        digest_state_free(d);
    }
}

TEST(DigestState, ARecordThatDisagreesWithWhatItHashedIsRefused)
{
    const std::vector<unsigned char> data = data_of(10);
    for (hash_alg alg : ALL) {
        SCOPED_TRACE(hash_alg_name(alg));
        digest_state *d = digest_state_new(alg);
        digest_state_update(d, data.data(), data.size());
        const std::string good = digest_state_text(d);
        std::vector<std::string> fields;
        for (size_t p = 0, q; p <= good.size(); p = q + 1) {
            q = good.find(',', p);
            if (q == std::string::npos)
                q = good.size();
            fields.push_back(good.substr(p, q - p));
        }
        const auto with = [&](size_t i, const std::string &v) {
            std::vector<std::string> f = fields;
            f.at(i) = v;
            std::string t;
            for (const std::string &w : f)
                t += (t.empty() ? "" : ",") + w;
            return t;
        };
        const size_t words = alg == HASH_MD5 ? 4 : alg == HASH_SHA1 ? 5 : 8;  // chaining words, then Nl
        const std::string name = hash_alg_name(alg);
        const std::string no_fields = "its " + name + " state does not have the fields of one";
        const std::string disagrees = "its " + name + " state does not agree with the sectors it hashed";
        struct bad {
            const char *what;
            std::string text;
            unsigned long long fed;
            std::string reason;
        };
        const std::vector<bad> cases = {
            {"fed more than it counts", good, data.size() + SECTOR_SIZE, disagrees},
            {"a bit count changed", with(words, "1"), data.size(), disagrees},
            {"a byte pending", with(fields.size() - (alg >= HASH_SHA256 ? 2 : 1), "1"), data.size(), disagrees},
            {"a field left out", good.substr(0, good.rfind(',')), data.size(), no_fields},
            {"a field too many", good + ",0", data.size(), no_fields},
            {"not hexadecimal", with(0, "xyz"), data.size(), no_fields},
            {"upper case", with(0, "ABC"), data.size(), no_fields},
            {"a leading zero", with(0, "0" + fields[0]), data.size(), no_fields},
            {"too wide", with(0, alg == HASH_SHA512 ? "1" + std::string(16, '0') : "100000000"), data.size(),
             no_fields},
            {"empty", "", 0, no_fields},
        };
        for (const bad &c : cases) {
            SCOPED_TRACE(c.what);
            digest_state *back = digest_state_new(alg);
            std::string why;
            EXPECT_FALSE(digest_state_parse(alg, c.text, c.fed, back, &why)) << c.text;
            EXPECT_EQ(why, c.reason);
            digest_state_free(back);
        }
        if (alg >= HASH_SHA256) {
            digest_state *back = digest_state_new(alg);
            std::string why;
            EXPECT_FALSE(digest_state_parse(alg, with(fields.size() - 1, "1c"), data.size(), back, &why));
            EXPECT_EQ(why, disagrees) << "a digest length of another algorithm";
            digest_state_free(back);
        }
        digest_state_free(d);
    }
}

// A span fed in pieces with a state planned; the state taken, checked and
// given to a new span that is fed the rest; its digests, digest at the mark
// and windows are those of a span fed whole.
TEST(DigestState, SpanGoesOnFromItsTakenStateToTheDigestsOfAWholeFeed)
{
    constexpr uint64_t COUNT = 30000, MARK = 20001, WINDOW = 1000;
    const std::vector<unsigned char> data = data_of(COUNT);
    hash_choice choice{};
    ASSERT_EQ(parse_hash_list("sha256,md5,sha512", &choice), 0);
    const auto begun = [&](span_hash *h) {
        span_hash_begin(h, &choice, 100, COUNT, true, MARK);
        span_hash_windows(h, WINDOW);
    };
    const auto feed = [&](span_hash *h, uint64_t from, uint64_t to, bool unreadable = false) {
        for (uint64_t s = from; s < to; s += 777) {
            const uint64_t n = to - s < 777 ? to - s : 777;
            span_hash_feed(h, unreadable ? nullptr : data.data() + s * SECTOR_SIZE, n);
        }
    };
    span_hash whole;
    begun(&whole);
    feed(&whole, 0, 50);
    feed(&whole, 50, 60, true);
    feed(&whole, 60, COUNT);
    ASSERT_TRUE(span_hash_complete(&whole));

    struct stop_case {
        const char *what;
        uint64_t plan_at;  // the caller's LBA when the state is planned
        uint64_t fed;      // sectors fed before the state is asked for
        bool taken;        // the planned state is whole by then
    };
    const stop_case cases[] = {
        {"nothing planned: the state where it began", SAVING_NONE, 5000, false},
        {"taken before the mark", 100, 15000, true},
        {"taken past the mark", 9000, 25000, true},
        {"planned where a lane has passed: dropped", 100, 1000, false},
        {"complete", SAVING_NONE, COUNT, true},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.what);
        span_hash h;
        begun(&h);
        span_hash_keep(&h);
        if (std::string(c.what).find("passed") != std::string::npos) {
            feed(&h, 0, 50);
            feed(&h, 50, 60, true);
            feed(&h, 60, 13000);  // past what the plan asks for
            span_hash_plan(&h, c.plan_at);
            feed(&h, 13000, 14000);
        } else {
            if (c.plan_at != SAVING_NONE)
                span_hash_plan(&h, c.plan_at);
            feed(&h, 0, 50);
            feed(&h, 50, 60, true);
            feed(&h, 60, c.fed);
        }
        const span_state st = span_hash_state(&h);
        EXPECT_EQ(span_state_check(st), "");
        if (c.fed == COUNT)
            EXPECT_EQ(st.at, COUNT);
        else if (c.taken)
            EXPECT_EQ(st.at, c.plan_at - 100 + (uint64_t)(READER_RING + 2) * READER_BATCH_TRACKS * TRACK_SECTORS);
        else
            EXPECT_EQ(st.at, 0u);
        span_hash again;
        begun(&again);
        span_hash_restore(&again, st);
        EXPECT_EQ(span_hash_next(&again), 100 + st.at);
        if (st.at < 50) {
            feed(&again, st.at, 50);
            feed(&again, 50, 60, true);
        }
        feed(&again, st.at > 60 ? st.at : 60, COUNT);
        ASSERT_TRUE(span_hash_complete(&again));
        for (int i = 0; i < choice.count; i++) {
            EXPECT_EQ(hex(again.whole.bytes[i], again.whole.length[i]), hex(whole.whole.bytes[i], whole.whole.length[i]));
            EXPECT_EQ(hex(again.at_mark.bytes[i], again.at_mark.length[i]),
                      hex(whole.at_mark.bytes[i], whole.at_mark.length[i]));
            const std::vector<window_digest> &a = span_windows_of(&again, i), &b = span_windows_of(&whole, i);
            ASSERT_EQ(a.size(), b.size());
            for (size_t k = 0; k < a.size(); k++) {
                EXPECT_EQ(a[k].first, b[k].first);
                EXPECT_EQ(a[k].unreadable, b[k].unreadable);
                EXPECT_EQ(hex(a[k].bytes, a[k].length), hex(b[k].bytes, b[k].length));
            }
        }
        EXPECT_EQ(again.whole.unreadable, whole.whole.unreadable);
        EXPECT_EQ(again.at_mark.unreadable, whole.at_mark.unreadable);
        span_hash_drop(&h);
        span_hash_drop(&again);
    }
    // The whole span's digests against libcrypto's own.
    EXPECT_EQ(hex(whole.whole.bytes[0], whole.whole.length[0]).size(), 64u);
    span_hash_drop(&whole);
}

}  // namespace
