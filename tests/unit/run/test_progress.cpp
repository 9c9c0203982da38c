// Progress feedback: which sectors get a line, the line's text and the
// estimate of the time left, with the clock passed in.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"

namespace {

std::vector<uint64_t> due_sectors(uint64_t span_start, uint64_t span_end)
{
    std::vector<uint64_t> numbers;  // n = at + 1 of each sector with a line
    for (uint64_t at = span_start; at < span_end; at++)
        if (feedback_due(span_start, at, span_end))
            numbers.push_back(at + 1);
    return numbers;
}

std::vector<uint64_t> every(uint64_t first, uint64_t step, uint64_t last)
{
    std::vector<uint64_t> numbers;
    for (uint64_t n = first; n <= last; n += step)
        numbers.push_back(n);
    return numbers;
}

std::string line_for(time_t start, time_t now, uint64_t span_start, uint64_t at,
                     uint64_t span_end)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    feedback_line(out, start, now, span_start, at, span_end);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

std::string clock_text(time_t t)
{
    return ctime(&t);
}

TEST(Feedback, LineSelection)
{
    struct due_case {
        const char *name;
        uint64_t span_start, span_end, interval;
        std::vector<uint64_t> expected;
    };
    std::vector<uint64_t> span_1010 = every(50, 50, 1000);
    span_1010.push_back(1010);
    std::vector<uint64_t> offset_span = every(150, 50, 1100);
    const due_case cases[] = {
        {"1000 sectors", 0, 1000, 50, every(50, 50, 1000)},
        {"1010 sectors: the last sector too", 0, 1010, 50, span_1010},
        {"19 sectors: every one", 0, 19, 1, every(1, 1, 19)},
        {"1 sector", 0, 1, 1, {1}},
        {"span from 100", 100, 1100, 50, offset_span},
    };
    for (const due_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedback_interval(c.span_start, c.span_end), c.interval);
        EXPECT_EQ(due_sectors(c.span_start, c.span_end), c.expected);
    }
}

// A loop that takes a run of sectors at once calls feedback at the run's
// first: the run must end before the next sector that has a line.
TEST(Feedback, QuietSectorsEndBeforeTheNextLine)
{
    struct span {
        uint64_t start, end;
    };
    const span spans[] = {{0, 1000}, {0, 1010}, {0, 19}, {0, 1}, {100, 1100}, {7, 48}, {0, 2000003}};
    for (const span &sp : spans) {
        SCOPED_TRACE(std::to_string(sp.start) + ".." + std::to_string(sp.end));
        for (uint64_t at = sp.start; at < sp.end; at++) {
            uint64_t quiet = 0;
            while (at + quiet + 1 < sp.end && !feedback_due(sp.start, at + quiet + 1, sp.end))
                quiet++;
            ASSERT_EQ(feedback_quiet(sp.start, at, sp.end), quiet) << "at " << at;
            if (sp.end > 5000)
                at += 997;  // a long span is sampled
        }
    }
}

TEST(Feedback, Estimate)
{
    struct estimate_case {
        const char *name;
        float done, total;
        int64_t elapsed;
        uint32_t expected;
    };
    const estimate_case cases[] = {
        {"12 s at 5 percent", 50, 1000, 12, 228},
        {"truncated toward zero", 3, 10, 7, 16},   // 16.33
        {"done", 1000, 1000, 500, 0},
        {"low 32 bits", 500, 1000, 4294967301LL, 5},  // 2^32 + 5
        {"clock went back", 50, 1000, -12, 4294967068u},  // -228 as unsigned 32 bits
        {"nothing done yet", 0, 1000, 12, 0},
        // 2^25 - 1 has no single-precision form: the difference is taken wider.
        {"difference in extended precision", 1, 33554432, 1, 33554431},
    };
    for (const estimate_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedback_remaining(c.done, c.total, c.elapsed), c.expected);
    }
}

TEST(Feedback, LineText)
{
    const time_t start = 1111780000;
    struct line_case {
        const char *name;
        int64_t elapsed;
        uint64_t span_start, at, span_end;
        std::string head;  // the line up to the clock text
    };
    const line_case cases[] = {
        {"short form", 12, 0, 49, 1000, "at 50 of 1000   5.0%    0:03:48 remains on "},
        {"last sector", 40, 0, 999, 1000, "at 1000 of 1000 100.0%    0:00:00 remains on "},
        {"hours unpadded", 3600, 0, 499, 1000, "at 500 of 1000  50.0%    1:00:00 remains on "},
        {"long form", 12, 100, 149, 1100,
         "at 150 (50) of 1100 (1000) from 100   5.0%    0:03:48 remains on "},
        // 2^24 + 1 is 2^24 in single precision: 16777215 s left, not 16777216.
        {"single precision", 1, 0, 0, 16777217, "at 1 of 16777217   0.0%    4660:20:15 remains on "},
        // 1/3 of the span: 33.3333 stored as single precision prints 33.3.
        {"percent rounding", 30, 0, 299, 900, "at 300 of 900  33.3%    0:01:00 remains on "},
        // 0.15 is just above in single precision and just below in double.
        {"percent stored as single precision", 3, 0, 2, 2000,
         "at 3 of 2000   0.2%    0:33:17 remains on "},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        const time_t now = start + c.elapsed;
        EXPECT_EQ(line_for(start, now, c.span_start, c.at, c.span_end),
                  c.head + clock_text(now));
    }
}

// The only test here that calls feedback itself: the announcement comes once
// per process, at the first call.
TEST(Feedback, AnnouncesOnceAtTheFirstCall)
{
    const time_t start = time(nullptr);
    testing::internal::CaptureStdout();
    // A span from 100: interval and size are those of the span, not of its end.
    feedback(start, 100, 100, 1100);   // n = 101: announcement only
    feedback(start, 100, 101, 1100);   // nothing
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, "Feedback every 50 sectors (5%) of 1000\n");

    testing::internal::CaptureStdout();
    feedback(start, 0, 0, 19);     // another span: a line, no announcement
    std::string second = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.rfind("at 1 of 19   5.3%    ", 0), 0u) << second;
    EXPECT_NE(second.find(" remains on "), std::string::npos) << second;
    EXPECT_EQ(second.find("Feedback every"), std::string::npos) << second;
}

}  // namespace
