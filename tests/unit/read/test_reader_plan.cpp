// One reader for many spans (open_sector_plan): every span's sectors come
// back as the drive holds them, in whatever order the spans are given, and
// the census counts what a reader opened and closed for each span in turn
// counts; a plan closed at a read error stops its threads wherever they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drivekit.h"
#include "read/census.h"

namespace {

constexpr uint64_t BATCH = (uint64_t)READER_BATCH_TRACKS * TRACK_SECTORS;

class SectorReaderPlan : public testing::Test {
protected:
    std::string path;
    std::vector<unsigned char> bytes;
    uint64_t sectors = 0;

    void SetUp() override
    {
        // More batches than the ring holds; runs of zeros and of one fill
        // byte among the random sectors, so that the census has runs to find.
        sectors = (READER_RING + 3) * BATCH + 5 * TRACK_SECTORS + 20;
        char name[] = "/tmp/sector_reader_plan_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path = name;
        bytes.resize(sectors * SECTOR_SIZE);
        uint64_t v = 0x2545F4914F6CDD1Dull;
        for (size_t i = 0; i < bytes.size(); i += 8) {
            v ^= v << 13, v ^= v >> 7, v ^= v << 17;
            memcpy(&bytes[i], &v, 8);
        }
        memset(&bytes[300 * SECTOR_SIZE], 0, 700 * SECTOR_SIZE);
        memset(&bytes[(BATCH + 1000) * SECTOR_SIZE], 0xE5, 2000 * SECTOR_SIZE);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
    }
    void TearDown() override { unlink(path.c_str()); }

    disk_control_block *open_drive()
    {
        int status = -1;
        testing::internal::CaptureStdout();
        disk_control_block *dcb = open_disk_as(path.c_str(), &status, 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        if (status == 0)
            census_begin(dcb);
        return status == 0 ? dcb : nullptr;
    }
    static void close_drive(disk_control_block *dcb)
    {
        close_disk(dcb);
        track_cache_release(dcb);
        free(dcb);
    }
    // What body returns, run in a child process.
    static std::string in_child(const std::function<std::string()> &body)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "no pipe";
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string out = body();
            size_t at = 0;
            while (at < out.size()) {
                ssize_t n = write(fds[1], out.data() + at, out.size() - at);
                if (n <= 0)
                    break;
                at += (size_t)n;
            }
            _exit(0);
        }
        close(fds[1]);
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, (size_t)n);
        close(fds[0]);
        int ws = 0;
        waitpid(pid, &ws, 0);
        return WIFEXITED(ws) && WEXITSTATUS(ws) == 0 ? got : "the child failed: " + got;
    }
    static std::string census_text(const disk_control_block *dcb)
    {
        const census_counts n = census_counts_of(census_of(dcb));
        char t[256];
        snprintf(t, sizeof t, "%llu sectors: %llu zero %llu fill %llu other %llu unreadable, "
                 "zero run %llu+%llu, fill run %llu+%llu",
                 (unsigned long long)n.sectors, (unsigned long long)n.zero, (unsigned long long)n.fill,
                 (unsigned long long)n.other, (unsigned long long)n.unreadable,
                 (unsigned long long)n.largest_zero.first, (unsigned long long)n.largest_zero.count,
                 (unsigned long long)n.largest_fill.first, (unsigned long long)n.largest_fill.count);
        return t;
    }
};

// How the caller takes one span: the sectors first .. first + asked - 1 of
// it, every step-th.
struct taken_span {
    reader_span span;
    uint64_t asked;
    uint64_t step;
};

TEST_F(SectorReaderPlan, SpansReadAsReadersOfEachSpanReadThem)
{
    const uint64_t total = sectors;
    struct plan_case {
        const char *name;
        std::vector<taken_span> spans;
    };
    const plan_case cases[] = {
        {"adjacent spans shorter than a batch, off every alignment",
         {{{441 + 17, 1200, 1200}, 1200 - 458, 1},
          {{1200, 2216, 2216}, 1016, 1},
          {{2216, 3232, 3232}, 1016, 1},
          {{3232, 3233, 3233}, 1, 1}}},
        {"spans over several batches each, the last to the drive's partial track",
         {{{0, 3 * BATCH + 7, 3 * BATCH + 7}, 3 * BATCH + 7, 1},
          {{3 * BATCH + 7, total, total}, total - 3 * BATCH - 7, 1}}},
        {"descending and overlapping spans, the same sectors read twice",
         {{{2 * BATCH, 4 * BATCH, 4 * BATCH}, 2 * BATCH, 1},
          {{BATCH + 500, 2 * BATCH + 500, 2 * BATCH + 500}, BATCH, 1},
          {{100, BATCH + 900, BATCH + 900}, BATCH + 800, 1}}},
        {"empty spans between, a census end short of a span's end",
         {{{50, 50, 50}, 0, 1},
          {{60, 2000, 1500}, 1940, 1},
          {{2000, 2000, 2000}, 0, 1},
          {{2000, 2600, 2000}, 600, 1}}},
        {"adjacent spans, one whose census stops short, one left at once",
         {{{BATCH - 40, BATCH + 30, BATCH + 30}, 70, 1},
          {{BATCH + 30, BATCH + 90, BATCH + 50}, 60, 1},
          {{BATCH + 90, 2 * BATCH + 5, 2 * BATCH + 5}, 0, 1},
          {{2 * BATCH + 5, 2 * BATCH + 6, 2 * BATCH + 6}, 1, 1}}},
        {"spans only partly asked for, sampled: the rest is passed by",
         {{{10, 3 * BATCH, 3 * BATCH}, BATCH, 7},
          {{3 * BATCH, 5 * BATCH, 5 * BATCH}, 10, 3},
          {{5 * BATCH + 3, 6 * BATCH, 6 * BATCH}, BATCH - 3, 97}}},
        {"more spans than the ring holds batches, each one sector",
         {{{5, 6, 6}, 1, 1}, {{BATCH, BATCH + 1, BATCH + 1}, 1, 1},
          {{2 * BATCH + 9, 2 * BATCH + 10, 2 * BATCH + 10}, 1, 1},
          {{7, 8, 8}, 1, 1}, {{4 * BATCH, 4 * BATCH + 1, 4 * BATCH + 1}, 1, 1},
          {{6, 7, 7}, 1, 1}, {{total - 1, total, total}, 1, 1}}},
    };
    for (const plan_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a process of its own: a process keeps a census per
        // drive for good, and this one's are the next tests'.
        const std::string got = in_child([&] {
            disk_control_block *planned = open_drive(), *each = open_drive();
            if (planned == nullptr || each == nullptr)
                return std::string("no drive");
            std::vector<reader_span> spans;
            for (const taken_span &t : c.spans)
                spans.push_back(t.span);
            sector_reader *plan = open_sector_plan(planned, spans.data(), (int)spans.size());
            uint64_t wrong = 0, unread = 0;
            for (const taken_span &t : c.spans) {
                // The same span through a reader of its own, on another open of the file.
                sector_reader *own = open_sector_reader(each, t.span.first, t.span.end, nullptr, 0, true,
                                                        t.span.census_end);
                for (uint64_t lba = t.span.first; lba < t.span.first + t.asked; lba += t.step) {
                    unsigned char *a = nullptr, *b = nullptr;
                    unread += reader_sector(plan, lba, &a) != XFER_OK;
                    unread += reader_sector(own, lba, &b) != XFER_OK;
                    wrong += memcmp(a, &bytes[lba * SECTOR_SIZE], SECTOR_SIZE) != 0;
                    wrong += memcmp(b, &bytes[lba * SECTOR_SIZE], SECTOR_SIZE) != 0;
                }
                close_sector_reader(own, true);
                next_sector_span(plan);
            }
            close_sector_reader(plan, true);
            return "wrong " + std::to_string(wrong) + ", unread " + std::to_string(unread) + "\n" +
                   census_text(planned) + "\n" + census_text(each);
        });
        const size_t line = got.find('\n'), second = got.find('\n', line + 1);
        ASSERT_NE(second, std::string::npos) << got;
        EXPECT_EQ(got.substr(0, line), "wrong 0, unread 0");
        // The census as readers of each span give it, and one that counted.
        EXPECT_EQ(got.substr(line + 1, second - line - 1), got.substr(second + 1));
        EXPECT_EQ(got.find("\n0 sectors"), std::string::npos) << got;
    }
}

// A census of spans read with one reader counts each sector once, in the
// order read: a known layout's counts, not only agreement with another reader.
TEST_F(SectorReaderPlan, CensusOfThePlanHasTheDrivesRuns)
{
    disk_control_block *dcb = open_drive();
    ASSERT_NE(dcb, nullptr);
    // Sectors 0 .. 2 * BATCH - 1 in two spans, the higher first, the zero
    // run (300 .. 999) split between them.
    const reader_span spans[] = {{600, 2 * BATCH, 2 * BATCH}, {0, 600, 600}};
    sector_reader *plan = open_sector_plan(dcb, spans, 2);
    for (const reader_span &s : spans) {
        for (uint64_t lba = s.first; lba < s.end; lba++) {
            unsigned char *sector = nullptr;
            ASSERT_EQ(reader_sector(plan, lba, &sector), XFER_OK);
        }
        next_sector_span(plan);
    }
    close_sector_reader(plan, true);
    const census_counts n = census_counts_of(census_of(dcb));
    EXPECT_EQ(n.sectors, 2 * BATCH);
    EXPECT_EQ(n.zero, 700u);
    EXPECT_EQ(n.fill, BATCH - 1000);  // the 0xE5 run from BATCH + 1000, cut at the end
    EXPECT_EQ(n.other, 2 * BATCH - 700 - (BATCH - 1000));
    EXPECT_EQ(n.largest_fill.first, BATCH + 1000);
    EXPECT_EQ(n.largest_fill.count, BATCH - 1000);
    EXPECT_EQ(n.unreadable, 0u);
    close_drive(dcb);
}

// Closed at a read error with spans not reached, some read ahead already:
// the threads stop and nothing of the later spans is asked for.
TEST_F(SectorReaderPlan, ClosedEarlyWithSpansLeft)
{
    disk_control_block *dcb = open_drive();
    ASSERT_NE(dcb, nullptr);
    std::vector<reader_span> spans;
    for (uint64_t k = 0; k + 1 < sectors / 300; k++)
        spans.push_back({k * 300, k * 300 + 300, k * 300 + 300});
    for (size_t stop_at : {(size_t)0, (size_t)1, spans.size() / 2, spans.size() - 1}) {
        SCOPED_TRACE(stop_at);
        sector_reader *plan = open_sector_plan(dcb, spans.data(), (int)spans.size());
        for (size_t i = 0; i < stop_at; i++)
            next_sector_span(plan);
        unsigned char *sector = nullptr;
        const uint64_t lba = spans[stop_at].first + 17;
        ASSERT_EQ(reader_sector(plan, lba, &sector), XFER_OK);
        EXPECT_EQ(memcmp(sector, &bytes[lba * SECTOR_SIZE], SECTOR_SIZE), 0);
        close_sector_reader(plan, false);
    }
    close_drive(dcb);
}

}  // namespace
