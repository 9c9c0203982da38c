// The census's count of batches: the counts and largest runs are those of a
// plain scan of the sectors, whether each class comes from the compare's
// notes or from the bytes, whatever the mix, the pieces and their repeats.
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"
#include "read/census.h"

namespace {

constexpr uint64_t SECTORS = 7000;
constexpr uint64_t PIECE = (uint64_t)READER_BATCH_TRACKS * TRACK_SECTORS;

struct drive_bytes {
    std::vector<unsigned char> data = std::vector<unsigned char>(SECTORS * SECTOR_SIZE);
    std::vector<signed char> status = std::vector<signed char>(SECTORS, XFER_OK);
    unsigned char *at(uint64_t lba) { return data.data() + lba * SECTOR_SIZE; }
};

// Data, zero and fill runs across the pieces' edges, lone zero and fill
// sectors, a fill spoilt past its limit and unreadable sectors (bytes left
// as they were: the status alone says).
drive_bytes make_drive()
{
    drive_bytes d;
    std::mt19937 rng(7);
    for (unsigned char &b : d.data)
        b = (unsigned char)rng();
    auto fill = [&](uint64_t first, uint64_t count, unsigned char value) {
        memset(d.at(first), value, count * SECTOR_SIZE);
    };
    fill(PIECE - 300, 700, 0x00);  // the largest zero run, over an edge
    fill(50, 1, 0x00);
    fill(2 * PIECE - 40, 90, 0xAA);
    fill(2 * PIECE + 50, 100, 0xE5);  // the largest fill run
    fill(5000, 1, 0x01);
    fill(5001, 1, 0x00);
    fill(6000, 1, 0x33);
    for (int i = 0; i < 40; i++)
        d.at(6000)[100 + i] = 0x34;  // 40 others: no fill
    for (uint64_t lba : {(uint64_t)10, PIECE - 100, 2 * PIECE, SECTORS - 1})
        d.status[lba] = XFER_FAILED;
    return d;
}

census_counts plain_scan(drive_bytes &d)
{
    census_counts c;
    census_run zero, fill;
    for (uint64_t lba = 0; lba < SECTORS; lba++) {
        c.sectors++;
        const unsigned char *s = d.at(lba);
        int zeros = 0, same = 0;
        for (int i = 0; i < SECTOR_SIZE; i++) {
            zeros += s[i] == 0;
            same += s[i] == s[30];
        }
        const bool readable = d.status[lba] == XFER_OK;
        const bool is_zero = readable && zeros == SECTOR_SIZE;
        const bool is_fill = readable && s[30] != 0 && same >= 481;
        c.unreadable += !readable;
        c.zero += is_zero;
        c.fill += is_fill;
        c.other += readable && !is_zero && !is_fill;
        for (auto [on, run, largest] : {std::tuple{is_zero, &zero, &c.largest_zero},
                                        std::tuple{is_fill, &fill, &c.largest_fill}}) {
            if (on) {
                if (run->count++ == 0)
                    run->first = lba;
                if (run->count > largest->count)
                    *largest = *run;
            } else {
                *run = {};
            }
        }
    }
    return c;
}

void expect_same(const census_counts &got, const census_counts &want)
{
    EXPECT_EQ(got.sectors, want.sectors);
    EXPECT_EQ(got.zero, want.zero);
    EXPECT_EQ(got.fill, want.fill);
    EXPECT_EQ(got.other, want.other);
    EXPECT_EQ(got.unreadable, want.unreadable);
    EXPECT_EQ(got.largest_zero.first, want.largest_zero.first);
    EXPECT_EQ(got.largest_zero.count, want.largest_zero.count);
    EXPECT_EQ(got.largest_fill.first, want.largest_fill.first);
    EXPECT_EQ(got.largest_fill.count, want.largest_fill.count);
}

// One test for all the ways: a process holds four censuses at most.
TEST(CensusCount, ClassesNotedOrNotGiveThePlainScan)
{
    drive_bytes d = make_drive();
    const census_counts want = plain_scan(d);
    ASSERT_EQ(want.largest_zero.count, 499u);  // the fixture's own sanity: 700 split by an unreadable one
    ASSERT_EQ(want.largest_fill.count, 149u);  // two fill bytes side by side make one run
    ASSERT_EQ(want.unreadable, 4u);

    // The compare's notes: every class; none; a random half, with the
    // excess scan's classes of a fill (FILL_SRC, FILL_DST) among them; and
    // wrong classes on unreadable sectors, which their status overrules.
    std::vector<unsigned char> all(SECTORS), none(SECTORS, CENSUS_UNKNOWN), half(SECTORS), wrong(SECTORS);
    std::mt19937 rng(3);
    for (uint64_t lba = 0; lba < SECTORS; lba++) {
        all[lba] = sector_content(d.at(lba));
        const fill_class by_scan = classify_fill(d.at(lba), 0xAA, 0xE5, nullptr);
        half[lba] = rng() % 2 ? (unsigned char)by_scan : CENSUS_UNKNOWN;
        wrong[lba] = d.status[lba] == XFER_OK ? all[lba] : (unsigned char)FILL_ZERO;
    }
    struct count_case {
        const char *name;
        const unsigned char *classes;
        bool repeats;  // each piece is counted twice, and overlapping
    };
    const count_case cases[] = {
        {"from the bytes", nullptr, false},
        {"every class noted", all.data(), false},
        {"half noted", half.data(), true},
        {"unreadable noted wrongly", wrong.data(), false},
    };
    static disk_control_block drives[4];  // the census keys
    for (int i = 0; i < 4; i++) {
        const count_case &c = cases[i];
        SCOPED_TRACE(c.name);
        census_begin(&drives[i]);
        drive_census *census = census_of(&drives[i]);
        ASSERT_NE(census, nullptr);
        constexpr uint64_t END = SECTORS - 5;  // the last sectors come apart
        for (uint64_t from = 0; from < END; from += PIECE) {
            const uint64_t to = from + PIECE < END ? from + PIECE : END;
            census_count(census, 0, d.data.data(), d.status.data(), from, to, c.classes);
            if (c.repeats) {
                census_count(census, 0, d.data.data(), d.status.data(), from, to, c.classes);
                census_count(census, 0, d.data.data(), d.status.data(), from / 2, to, c.classes);
            }
        }
        // A batch's classes begin at its base, as its bytes do.
        census_count(census, 10, d.at(10), d.status.data() + 10, END, SECTORS,
                     c.classes == nullptr ? nullptr : c.classes + 10);
        expect_same(census_counts_of(census), want);
    }
}

}  // namespace
