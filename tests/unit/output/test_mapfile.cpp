// The -mapfile writer: each destination sector's status in the written
// mapfile, read back, against the painting rules applied sector by sector
// (a compare's '+', its differences '?', its read errors, later ones over
// earlier ones, later compares over earlier, sectors not rescued '?').
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"
#include "fixture.h"
#include "output/mapfile.h"
#include "output/record.h"

namespace {

struct planned_compare {
    uint64_t src_first, dst_first, sectors, done;
    std::vector<uint64_t> diffs;  // positions, ascending
};

struct planned_run {
    std::vector<planned_compare> compares;
    std::vector<read_error_record> errors;
    std::vector<uint64_t> not_rescued;  // destination LBAs, ascending
};

// What each destination sector must say, painted one sector at a time.
std::string expected_statuses(const planned_run &p, uint64_t end)
{
    std::string s(end, '?');
    for (const planned_compare &c : p.compares) {
        for (uint64_t i = 0; i < c.done; i++)
            s[c.dst_first + i] = '+';
        for (uint64_t d : c.diffs)
            s[c.dst_first + d] = '?';
        for (const read_error_record &e : p.errors) {
            if (e.side == REPORT_DESTINATION && e.lba >= c.dst_first && e.lba < c.dst_first + c.done)
                s[e.lba] = '?';
            if (e.side == REPORT_SOURCE && e.lba >= c.src_first && e.lba < c.src_first + c.done)
                s[c.dst_first + (e.lba - c.src_first)] = '-';
        }
    }
    for (uint64_t lba : p.not_rescued)
        if (lba < end)
            s[lba] = '?';
    return s;
}

std::string written_statuses(const std::string &path, uint64_t end, std::string *problem)
{
    const std::vector<uint8_t> bytes = fixture::read_file_bytes(path);
    rescue_map map;
    if (!read_mapfile_text(std::string(bytes.begin(), bytes.end()), &map, problem))
        return "";
    std::string s;
    uint64_t at = 0;
    for (const map_block &b : map.blocks) {
        if (b.pos != at * SECTOR_SIZE || b.size % SECTOR_SIZE != 0 || b.size == 0) {
            *problem = "blocks not contiguous whole sectors at " + std::to_string(b.pos);
            return "";
        }
        if (!s.empty() && s.back() == b.status) {
            *problem = "two blocks of one status follow each other at " + std::to_string(b.pos);
            return "";
        }
        s.append(b.size / SECTOR_SIZE, b.status);
        at += b.size / SECTOR_SIZE;
    }
    if (at != end)
        *problem = "the blocks end at sector " + std::to_string(at);
    if (map.current_pos != end * SECTOR_SIZE)
        *problem = "the status line's position is not the end";
    return s;
}

std::string write_and_read(const planned_run &p, const std::string &path, uint64_t *end)
{
    report_reset();
    set_mapfile_path(path.c_str());
    run_record &run = the_run();
    run.program = "drivediff";
    *end = 0;
    for (const planned_compare &c : p.compares) {
        compare_record r;
        r.src_first = c.src_first;
        r.dst_first = c.dst_first;
        r.sectors = c.sectors;
        r.finished = c.done == c.sectors;
        r.tally.done = c.done;
        for (uint64_t d : c.diffs)
            add_to_full_ranges(&r.diffs, d);
        run.compares.push_back(std::move(r));
        *end = std::max(*end, c.dst_first + c.sectors);
    }
    run.errors = p.errors;
    for (uint64_t lba : p.not_rescued)
        mapfile_note_not_rescued(lba);
    std::string why;
    EXPECT_TRUE(write_run_mapfile(&why)) << why;
    std::string problem;
    std::string s = written_statuses(path, *end, &problem);
    EXPECT_EQ(problem, "");
    return s;
}

planned_run random_run(std::mt19937_64 &rng, bool overlapping)
{
    planned_run p;
    const int count = 1 + (int)(rng() % 4);
    uint64_t at = rng() % 5;
    for (int i = 0; i < count; i++) {
        planned_compare c;
        c.sectors = 1 + rng() % 60;
        c.done = rng() % 3 == 0 ? rng() % (c.sectors + 1) : c.sectors;
        c.dst_first = overlapping && i != 0 ? rng() % (at + 1) : at;
        c.src_first = rng() % 100;
        for (uint64_t j = 0; j < c.done; j++)
            if (rng() % 4 == 0)
                c.diffs.push_back(j);
        at = std::max(at, c.dst_first + c.sectors) + rng() % 4;
        p.compares.push_back(c);
    }
    const int errors = (int)(rng() % 12);
    for (int i = 0; i < errors; i++)
        p.errors.push_back({rng() % 2 ? REPORT_SOURCE : REPORT_DESTINATION, rng() % (at + 100), 0});
    for (uint64_t lba = 0; lba < at; lba++)
        if (rng() % 9 == 0)
            p.not_rescued.push_back(lba);
    return p;
}

class MapfileWriter : public testing::Test {
public:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/mapfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        set_mapfile_path("");
        report_reset();
    }
};

TEST_F(MapfileWriter, EverySectorHasThePaintedStatus)
{
    struct named {
        const char *what;
        planned_run run;
    };
    const std::vector<named> cases = {
        {"identical", {{{0, 0, 16, 16, {}}}, {}, {}}},
        {"a difference at each end", {{{0, 0, 16, 16, {0, 15}}}, {}, {}}},
        {"a source error over a difference", {{{0, 0, 8, 8, {3}}}, {{REPORT_SOURCE, 3, 0}}, {}}},
        {"a destination error after a source error on one sector",
         {{{0, 0, 8, 8, {}}}, {{REPORT_SOURCE, 2, 0}, {REPORT_DESTINATION, 2, 0}}, {}}},
        {"a stopped compare", {{{0, 0, 20, 7, {1}}}, {}, {}}},
        {"regions apart, moved on the copy",
         {{{10, 4, 6, 6, {2}}, {30, 20, 5, 5, {}}}, {{REPORT_SOURCE, 31, 0}}, {}}},
        {"not rescued over everything", {{{0, 0, 10, 10, {4}}}, {{REPORT_SOURCE, 5, 0}}, {4, 5, 6}}},
        {"overlapping compares, the later wins", {{{0, 0, 10, 10, {2, 3}}, {0, 2, 4, 4, {}}}, {}, {}}},
    };
    for (const named &c : cases) {
        uint64_t end = 0;
        const std::string got = write_and_read(c.run, dir + "/copy.map", &end);
        EXPECT_EQ(got, expected_statuses(c.run, end)) << c.what;
    }
    std::mt19937_64 rng(20270104);
    for (int i = 0; i < 400; i++) {
        const planned_run p = random_run(rng, i % 3 == 0);
        uint64_t end = 0;
        const std::string got = write_and_read(p, dir + "/copy.map", &end);
        ASSERT_EQ(got, expected_statuses(p, end)) << "random run " << i;
    }
}

}  // namespace
