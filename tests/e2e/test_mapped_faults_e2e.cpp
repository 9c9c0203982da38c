// A page-cached image that the compare reads through its mapping is cut
// short while the run goes on: the run is not killed (SIGBUS), and what it
// prints, logs and reports is what reading with transfers gives, the sectors
// past the cut being read errors at their own LBAs.
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"
#include "spawn.h"

namespace {

using nlohmann::json;

const uint64_t SECTORS = 65536;  // 32 MiB, many batches
const uint64_t BATCH = (uint64_t)READER_BATCH_TRACKS * TRACK_SECTORS;
// The source is read at this rate, so that the compare moves slowly enough
// to cut the destination at a known distance ahead of it.
const uint64_t SOURCE_RATE = 12000000;

// Reads the whole file, so that the page cache holds it and it is mapped.
void warm(const std::string &path)
{
    std::vector<uint8_t> bytes = fixture::read_file_bytes(path);
    ASSERT_EQ(bytes.size(), SECTORS * SECTOR_SIZE);
}

// A workdir with two equal drives: a throttled source that is never mapped
// and a destination that is, which keeps reporting SECTORS when cut.
void set_up(e2e::workdir &w, bool mappable)
{
    fixture::image img(SECTORS);
    img.number_sectors(0, SECTORS);
    e2e::drive src, dst;
    src.path = "disk/sda";
    src.throughput = SOURCE_RATE;
    dst.path = "disk/sdb";
    dst.mappable = mappable;
    dst.size_sectors = (int64_t)SECTORS;
    w.add_drive(src, img);
    w.add_drive(dst, img);
    warm(w.file("disk/sdb"));
}

const std::vector<std::string> ARGS = {"case-6", "host", "op",       "disk/sda", "00",
                                       "disk/sdb", "00", "-comment", "cut",      "-report",
                                       "r.json"};

// The report without what differs from run to run.
json steady(json report)
{
    for (const char *key : {"start", "finish", "elapsed_seconds", "build"})
        report.erase(key);
    for (json &drive : report["drives"])
        drive.erase("resolved_device");  // inside each run's own folder
    return report;
}

// The first progress line's position at or past percent; 0 when none came.
uint64_t wait_for_progress(e2e::process &p, int percent)
{
    char text[32];
    snprintf(text, sizeof text, "%3d.0%%", percent);
    if (!p.wait_for_output(text, 60))
        return 0;
    const std::string &out = p.out();
    size_t end = out.find(text);
    size_t line = out.rfind("at ", end);
    return std::stoull(out.substr(line + 3));
}

struct cut_case {
    const char *name;
    int percent;          // the cut comes when the compare has reached this
    int64_t ahead;        // sectors past the compare's position the cut falls at
    bool exact;           // the cut is past every batch read so far: as transfers give it
    std::vector<std::string> extra_args;
};

TEST(MappedFaults, AnImageCutUnderTheCompareGivesReadErrorsNotSigbus)
{
    const std::vector<cut_case> cases = {
        // Far past the batches the reader holds: every sector from the cut on
        // is read after it, by transfers in both runs.
        {"cut far ahead of the compare, hashed", 20, (int64_t)(20 * BATCH), true,
         {"-hash", "sha256"}},
        // Inside the batches the reader has mapped ahead of the compare: they
        // were read before the cut and are compared as read; the first batch
        // read after it meets the cut.
        {"cut inside the batches mapped ahead", 20, (int64_t)(BATCH + 100), false, {}},
        // The hasher threads read the same mapped batches.
        {"cut inside the batches mapped ahead, hashed", 30, (int64_t)(BATCH / 2), false,
         {"-hash", "sha256"}},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir mapped;
        set_up(mapped, true);
        std::vector<std::string> args = ARGS;
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        e2e::process p(mapped, "drivediff", args);
        ASSERT_TRUE(p.started());
        const uint64_t at = wait_for_progress(p, c.percent);
        ASSERT_GT(at, 0u) << p.out();
        const uint64_t cut = at + (uint64_t)c.ahead;
        ASSERT_EQ(truncate(mapped.file("disk/sdb").c_str(), (off_t)(cut * SECTOR_SIZE)), 0);
        e2e::result r = p.wait(120);
        ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
        EXPECT_EQ(r.status, 0);
        const e2e::transfer_counts mapped_reads = mapped.transfers("disk/sdb");
        const std::string mapped_log = e2e::mask(mapped.read("cmplog.txt"));
        const json mapped_report = json::parse(mapped.read("r.json"), nullptr, false);
        ASSERT_FALSE(mapped_report.is_discarded());
        const std::string src_sha = e2e::sha256_of(mapped.file("disk/sda"));

        // The same drives, the destination cut before the run and never mapped.
        e2e::workdir plain;
        set_up(plain, false);
        ASSERT_EQ(truncate(plain.file("disk/sdb").c_str(), (off_t)(cut * SECTOR_SIZE)), 0);
        const std::string dst_sha = e2e::sha256_of(plain.file("disk/sdb"));
        e2e::result t = plain.run("drivediff", args, "", 120);
        EXPECT_EQ(t.status, 0);
        const std::string plain_log = e2e::mask(plain.read("cmplog.txt"));
        const json plain_report = json::parse(plain.read("r.json"), nullptr, false);
        ASSERT_FALSE(plain_report.is_discarded());

        // The mapping was in use: the transfers read the destination only
        // after the cut (and the partition table's sector).
        EXPECT_LT(mapped_reads.bytes_read, plain.transfers("disk/sdb").bytes_read);
        const uint64_t errors = mapped_report["counts"]["destination_read_errors"];
        const uint64_t first_error = SECTORS - errors;
        if (c.exact) {
            EXPECT_EQ(mapped_log, plain_log);
            EXPECT_EQ(steady(mapped_report), steady(plain_report));
            EXPECT_EQ(first_error, cut);
        } else {
            // The batches read before the cut compare as read; from the first
            // batch read after it every sector is a read error, as the cut
            // run reports for each of them.
            EXPECT_GE(first_error, cut);
            EXPECT_LE(first_error, cut + READER_RING * BATCH);
            EXPECT_EQ(mapped_report["counts"]["sectors_match"], first_error);
            EXPECT_EQ(mapped_report["counts"]["sectors_differ"], 0);
            EXPECT_EQ(plain_report["counts"]["destination_read_errors"], SECTORS - cut);
        }
        // Each read error stands at its own LBA, one after the other to the end.
        const json &list = mapped_report["read_errors"];
        ASSERT_EQ(list.size(), errors);
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_EQ(list[i]["lba"], first_error + i);
            EXPECT_EQ(list[i]["status"], 1);
        }
        EXPECT_NE(mapped_log.find("Normal exit"), std::string::npos);
        // Neither drive was written: the source is as built, the destination
        // as the cut left it.
        EXPECT_EQ(e2e::sha256_of(mapped.file("disk/sda")), src_sha);
        EXPECT_EQ(e2e::sha256_of(plain.file("disk/sda")), src_sha);
        EXPECT_EQ(e2e::sha256_of(mapped.file("disk/sdb")), dst_sha);
        EXPECT_EQ(e2e::sha256_of(plain.file("disk/sdb")), dst_sha);
    }
}

}  // namespace
