// The sector reader: sectors come back as the drive holds them whatever the
// batches and skips, and the spans it feeds get the digests of their sectors
// as a plain hash of the file gives them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "drivekit.h"

namespace {

constexpr uint64_t BATCH = (uint64_t)READER_BATCH_TRACKS * TRACK_SECTORS;

class SectorReader : public testing::Test {
protected:
    std::string path;
    std::vector<unsigned char> bytes;
    disk_control_block *dcb = nullptr;
    hash_choice algs{};

    void SetUp() override
    {
        // More batches than the ring holds, and a partial track.
        const uint64_t sectors = (READER_RING + 2) * BATCH + 5 * TRACK_SECTORS + 20;
        char name[] = "/tmp/sector_reader_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path = name;
        bytes.resize(sectors * SECTOR_SIZE);
        uint64_t v = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < bytes.size(); i += 8) {
            v ^= v << 13, v ^= v >> 7, v ^= v << 17;
            memcpy(&bytes[i], &v, 8);
        }
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        int status = -1;
        testing::internal::CaptureStdout();
        dcb = open_disk_as(path.c_str(), &status, 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0);
        ASSERT_EQ(dcb->geometry.total_sectors, sectors);
        ASSERT_EQ(parse_hash_list("md5,sha256", &algs), 0);
    }
    void TearDown() override
    {
        if (dcb != nullptr) {
            close_disk(dcb);
            track_cache_release(dcb);
            free(dcb);
        }
        unlink(path.c_str());
    }

    // The digests of sectors first .. first + count - 1, hashed in one piece.
    std::string plain_digests(uint64_t first, uint64_t count)
    {
        span_hash h;
        span_hash_begin(&h, &algs, first, count, false, 0);
        span_hash_feed(&h, &bytes[first * SECTOR_SIZE], count);
        return text_of(h.whole);
    }
    std::string text_of(const hash_digests &d)
    {
        std::string t = std::to_string(d.sectors) + "/" + std::to_string(d.unreadable);
        for (int i = 0; i < algs.count; i++) {
            char hex[2 * HASH_MAX_DIGEST + 1];
            digest_hex(&d, i, hex);
            t += std::string(" ") + hex;
        }
        return t;
    }
};

TEST_F(SectorReader, SectorsAndDigestsWhateverIsSkipped)
{
    const uint64_t total = dcb->geometry.total_sectors;
    struct read_case {
        const char *name;
        uint64_t first, end, step;
        bool every_sector;
    };
    const read_case cases[] = {
        {"every sector of the drive", 0, total, 1, true},
        {"from inside a track, to the partial last track", 441 + 17, total, 1, true},
        {"sampled, the spans still take every sector", 100, total - 3, 97, false},
        {"within one batch", BATCH + 5, BATCH + 200, 1, true},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The drive as a whole, from sector 0 (caught up to first before the
        // reader starts), and the range read with a mark inside it.
        span_hash drive, range;
        span_hash_begin(&drive, &algs, 0, total, false, 0);
        const uint64_t mark = (c.end - c.first) / 3;
        span_hash_begin(&range, &algs, c.first, c.end - c.first, true, mark);
        span_hash *spans[] = {&drive, &range};
        sector_reader *r = open_sector_reader(dcb, c.first, c.end, spans, 2, c.every_sector);
        uint64_t wrong = 0;
        for (uint64_t lba = c.first; lba < c.end; lba += c.step) {
            unsigned char *sector = nullptr;
            ASSERT_EQ(reader_sector(r, lba, &sector), XFER_OK) << lba;
            wrong += memcmp(sector, &bytes[lba * SECTOR_SIZE], SECTOR_SIZE) != 0;
        }
        EXPECT_EQ(wrong, 0u);
        close_sector_reader(r, true);
        ASSERT_TRUE(span_hash_complete(&range));
        EXPECT_EQ(text_of(range.whole), plain_digests(c.first, c.end - c.first));
        EXPECT_EQ(text_of(range.at_mark), plain_digests(c.first, mark));
        // The drive's span has its sectors up to the reader's end.
        EXPECT_EQ(span_hash_next(&drive), c.end);
        sector_reader *rest = open_sector_reader(dcb, c.end, total, spans, 1);
        close_sector_reader(rest, true);
        ASSERT_TRUE(span_hash_complete(&drive));
        EXPECT_EQ(text_of(drive.whole), plain_digests(0, total));
    }
}

// A file of which the page cache holds all, some or none: the sectors are
// the file's whoever fills the batches, and a reader of one batch, whose
// every sector the caller may have read before the reader's thread runs,
// ends whether closed early or read to its end.
TEST_F(SectorReader, SectorsOfAFileOnlyPartlyInThePageCache)
{
    const uint64_t total = dcb->geometry.total_sectors;
    struct cache_case {
        const char *name;
        uint64_t first, end;
        uint64_t evict_from, evict_to;  // sectors put out of the page cache first
    };
    const cache_case cases[] = {
        {"all in the cache", 0, total, 0, 0},
        {"out of the cache from the third batch", 0, total, 2 * BATCH, total},
        {"a hole in the cache", 17, total, BATCH + 100, 2 * BATCH + 300},
        {"out of the cache from the start", 5, total - 9, 0, total},
        {"one batch only", 3 * BATCH + 11, 3 * BATCH + 411, 0, 0},
    };
    for (const cache_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> warm = bytes;
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fread(warm.data(), 1, warm.size(), f), warm.size());  // all of it into the cache
        if (c.evict_to > c.evict_from) {
            ASSERT_EQ(fdatasync(fileno(f)), 0);
            ASSERT_EQ(posix_fadvise(fileno(f), (off_t)(c.evict_from * SECTOR_SIZE),
                                    (off_t)((c.evict_to - c.evict_from) * SECTOR_SIZE), POSIX_FADV_DONTNEED),
                      0);
        }
        fclose(f);
        for (int round = 0; round < 20; round++) {
            sector_reader *r = open_sector_reader(dcb, c.first, c.end, nullptr, 0, true);
            uint64_t wrong = 0;
            for (uint64_t lba = c.first; lba < c.end; lba++) {
                unsigned char *sector = nullptr;
                ASSERT_EQ(reader_sector(r, lba, &sector), XFER_OK) << lba;
                wrong += memcmp(sector, &bytes[lba * SECTOR_SIZE], SECTOR_SIZE) != 0;
            }
            EXPECT_EQ(wrong, 0u);
            close_sector_reader(r, round % 2 == 0);
        }
    }
}

// A long drive whose file the page cache holds only some of: the batches
// it holds come from the mapping, by the reader or by whoever lets a batch
// go while the reader sleeps, the others from transfers, in any order along
// the drive; every sector and digest is the file's all the same.
TEST_F(SectorReader, BatchesOfTheMappingAndOfTransfersInTurn)
{
    constexpr uint64_t batches = 40;
    const uint64_t sectors = batches * BATCH + 3 * TRACK_SECTORS;
    char name[] = "/tmp/sector_reader_long_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string long_path = name;
    std::vector<unsigned char> data(sectors * SECTOR_SIZE);
    uint64_t v = 0x2545F4914F6CDD1Dull;
    for (size_t i = 0; i < data.size(); i += 8) {
        v ^= v << 13, v ^= v >> 7, v ^= v << 17;
        memcpy(&data[i], &v, 8);
    }
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    // Written back, so that the page cache can let go of the batches evicted below.
    ASSERT_EQ(fsync(fd), 0);
    // Read-only from here: a file open for writing is never mapped (no lease).
    close(fd);
    fd = open(long_path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int status = -1;
    testing::internal::CaptureStdout();
    disk_control_block *drive = open_disk_as(long_path.c_str(), &status, 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);

    // Evicted in whole 2 MiB pieces: the page cache lets go of a large folio
    // only whole.
    constexpr off_t piece = (off_t)2 << 20;
    struct evict_case {
        const char *name;
        uint64_t from, to, every;  // pieces from .. to - 1 evicted, every every-th
        bool hashed;
    };
    const evict_case cases[] = {
        {"all in the page cache", 0, 0, 1, false},
        {"a run of pieces not cached", 6, 9, 1, false},
        {"every third piece not cached, hashed", 2, batches / 2, 3, true},
        {"every other piece not cached", 2, batches / 2, 2, false},
    };
    for (const evict_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint64_t n = c.from; n < c.to; n += c.every)
            ASSERT_EQ(posix_fadvise(fd, (off_t)n * piece, piece, POSIX_FADV_DONTNEED), 0);
        span_hash range;
        span_hash_begin(&range, &algs, 0, sectors, false, 0);
        span_hash *spans[] = {&range};
        sector_reader *r = open_sector_reader(drive, 0, sectors, spans, c.hashed ? 1 : 0);
        uint64_t wrong = 0, unreadable = 0;
        for (uint64_t lba = 0; lba < sectors; lba++) {
            unsigned char *sector = nullptr;
            unreadable += reader_sector(r, lba, &sector) != XFER_OK;
            wrong += memcmp(sector, &data[lba * SECTOR_SIZE], SECTOR_SIZE) != 0;
        }
        close_sector_reader(r, true);
        EXPECT_EQ(unreadable, 0u);
        EXPECT_EQ(wrong, 0u);
        if (c.hashed) {
            ASSERT_TRUE(span_hash_complete(&range));
            span_hash plain;
            span_hash_begin(&plain, &algs, 0, sectors, false, 0);
            span_hash_feed(&plain, data.data(), sectors);
            EXPECT_EQ(text_of(range.whole), text_of(plain.whole));
        } else {
            span_hash_drop(&range);
        }
    }
    close(fd);
    close_disk(drive);
    track_cache_release(drive);
    free(drive);
    unlink(long_path.c_str());
}

// A reader closed before its end stops its threads and leaves its spans where
// they were fed: while the compare holds the first batch, the ring bounds how
// far the reader and the hashers can have gone.
TEST_F(SectorReader, ClosedEarlyLeavesTheSpansIncomplete)
{
    span_hash range;
    span_hash_begin(&range, &algs, 0, dcb->geometry.total_sectors, false, 0);
    span_hash *spans[] = {&range};
    sector_reader *r = open_sector_reader(dcb, 0, dcb->geometry.total_sectors, spans, 1);
    unsigned char *sector = nullptr;
    ASSERT_EQ(reader_sector(r, 10, &sector), XFER_OK);
    EXPECT_EQ(memcmp(sector, &bytes[10 * SECTOR_SIZE], SECTOR_SIZE), 0);
    close_sector_reader(r, false);
    EXPECT_FALSE(span_hash_complete(&range));
    EXPECT_LE(span_hash_next(&range), READER_RING * BATCH);
    span_hash_drop(&range);
}

}  // namespace
