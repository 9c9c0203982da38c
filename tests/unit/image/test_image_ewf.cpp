// EWF image sets through libewf: the facts of the set, reads at any offset,
// damaged chunks as failed reads, and sets that are refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "drivekit.h"
#include "e2e.h"
#include "image_sets.h"

namespace {

using fixture::image;

// 2.5 MiB of numbered sectors: three segments of at most 1 MiB.
image numbered(uint64_t sectors = 5120)
{
    image img(sectors);
    img.number_sectors(0, sectors);
    return img;
}

fixture::ewf_options three_segments()
{
    fixture::ewf_options o;
    o.segment_bytes = 1024 * 1024;
    return o;
}

std::string captured_open(const std::string &path, ewf_image **image, int *status)
{
    testing::internal::CaptureStdout();
    *status = ewf_image_open(path.c_str(), image);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(EwfImages, FactsOfTheSet)
{
    const image img = numbered();
    struct {
        const char *name;
        fixture::ewf_options options;
        int segments;
    } cases[] = {
        {"everything stored", three_segments(), 3},
        {"no header values, no hashes", three_segments(), 3},
        {"compressed, one segment", {}, 1},
    };
    fixture::ewf_options &all = cases[0].options;
    all.model = "WDC WD800JB-00JJC0";
    all.serial = "WD-WCAM9C123456";
    all.case_number = "case 7";
    all.evidence_number = "ev 3";
    all.examiner = "ann";
    all.store_sha1 = true;
    cases[1].options.store_md5 = false;
    cases[2].options.compress = true;
    // Longer than the drive record's fields: cut to 40 and 20 characters.
    cases[2].options.model = "MODEL-0123456789-0123456789-0123456789-0123456789";
    cases[2].options.serial = "SERIAL-0123456789-0123456789";

    for (const auto &c : cases) {
        e2e::workdir w;
        std::vector<std::string> segments = fixture::write_ewf(img, w.file("disk"), c.options);
        ASSERT_EQ((int)segments.size(), c.segments) << c.name;
        EXPECT_TRUE(is_ewf_file(segments[0].c_str())) << c.name;

        ewf_image *ewf = nullptr;
        ASSERT_EQ(ewf_image_open(segments[0].c_str(), &ewf), 0) << c.name;
        const ewf_facts *f = ewf_image_info(ewf);
        EXPECT_EQ(f->media_size, img.bytes().size()) << c.name;
        EXPECT_EQ(f->bytes_per_sector, 512u) << c.name;
        EXPECT_EQ(f->segments, c.segments) << c.name;
        EXPECT_EQ(std::string(f->model), c.options.model.substr(0, 40)) << c.name;
        EXPECT_EQ(std::string(f->serial), c.options.serial.substr(0, 20)) << c.name;
        EXPECT_EQ(std::string(f->case_number), c.options.case_number) << c.name;
        EXPECT_EQ(std::string(f->evidence_number), c.options.evidence_number) << c.name;
        EXPECT_EQ(std::string(f->examiner), c.options.examiner) << c.name;
        EXPECT_NE(std::string(f->acquisition_date), "") << c.name;  // libewf writes the time
        EXPECT_EQ(std::string(f->md5), c.options.store_md5 ? fixture::md5_hex(img.bytes()) : "")
            << c.name;
        EXPECT_EQ(std::string(f->sha1), c.options.store_sha1 ? fixture::sha1_hex(img.bytes()) : "")
            << c.name;
        ewf_image_close(ewf);
    }
}

TEST(EwfImages, ReadsTheMediaAtAnyOffset)
{
    const image img = numbered();
    const uint64_t size = img.bytes().size();
    for (bool compress : {false, true}) {
        e2e::workdir w;
        fixture::ewf_options o = three_segments();
        o.compress = compress;
        std::vector<std::string> segments = fixture::write_ewf(img, w.file("disk"), o);
        ewf_image *ewf = nullptr;
        // The last segment opens the whole set too: the others are found by name.
        ASSERT_EQ(ewf_image_open(segments.back().c_str(), &ewf), 0);

        // Whole tracks front to back, as the compares read.
        std::vector<uint8_t> all(size);
        for (uint64_t at = 0; at < size; at += 32256) {
            ssize_t n = ewf_image_read(ewf, all.data() + at, std::min<uint64_t>(32256, size - at), at);
            ASSERT_GT(n, 0) << at;
        }
        EXPECT_TRUE(all == img.bytes()) << "compress " << compress;

        struct {
            uint64_t offset;
            size_t count;
            ssize_t expect;
        } cases[] = {
            {512 * 1000, 512, 512},
            {1024 * 1024 - 300, 600, 600},  // across a segment boundary
            {size - 100, 32256, 100},        // short at the end of the media
            {size, 512, 0},
            {size + 4096, 512, 0},
        };
        for (const auto &c : cases) {
            std::vector<uint8_t> buf(c.count);
            ssize_t n = ewf_image_read(ewf, buf.data(), c.count, c.offset);
            ASSERT_EQ(n, c.expect) << c.offset;
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, img.bytes().begin() + (long)c.offset))
                << c.offset;
        }
        int bad = -1;
        ewf_image_bad_ranges(ewf, &bad);
        EXPECT_EQ(bad, 0);
        ewf_image_close(ewf);
    }
}

// libewf hands back data for a chunk whose checksum fails; the backend fails
// every read that touches it, the first and every later one, and nothing else.
TEST(EwfImages, DamagedChunkSectorsAreFailedReads)
{
    const image img = numbered();
    e2e::workdir w;
    std::vector<std::string> segments = fixture::write_ewf(img, w.file("disk"), three_segments());
    ASSERT_TRUE(fixture::damage_stored_sector(segments, img, 1000));
    ewf_image *ewf = nullptr;
    ASSERT_EQ(ewf_image_open(segments[0].c_str(), &ewf), 0);
    std::vector<uint8_t> buf(32256);

    // The track that holds sector 1000 (945 .. 1007) reaches into its chunk (960 .. 1023).
    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(ewf_image_read(ewf, buf.data(), buf.size(), 945 * 512), -1);
    EXPECT_EQ(errno, EIO);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "EWF checksum error: sectors 960-1023\n");

    int count = 0;
    const ewf_bad_range *bad = ewf_image_bad_ranges(ewf, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(bad[0].first, 960u);
    EXPECT_EQ(bad[0].last, 1023u);

    // Sector by sector: the chunk's sectors fail, their neighbours read, and
    // the error is reported once.
    struct {
        uint64_t lba;
        bool fails;
    } cases[] = {{959, false}, {960, true}, {1000, true}, {1023, true}, {1024, false}, {0, false}};
    testing::internal::CaptureStdout();
    for (const auto &c : cases) {
        ssize_t n = ewf_image_read(ewf, buf.data(), 512, c.lba * 512);
        EXPECT_EQ(n, c.fails ? -1 : 512) << c.lba;
        if (!c.fails) {
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512,
                                   img.bytes().begin() + (long)(c.lba * 512)))
                << c.lba;
        }
    }
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ewf_image_close(ewf);
}

TEST(EwfImages, SetsThatCannotBeReadAreRefused)
{
    const image img = numbered();
    struct {
        const char *name;
        void (*damage)(const std::vector<std::string> &segments);
        const char *message_start;
    } cases[] = {
        {"missing middle segment",
         [](const std::vector<std::string> &s) { ASSERT_EQ(unlink(s[1].c_str()), 0); },
         "EWF image "},
        {"missing last segment",
         [](const std::vector<std::string> &s) { ASSERT_EQ(unlink(s[2].c_str()), 0); },
         "EWF image "},
        {"last segment cut short",
         [](const std::vector<std::string> &s) { ASSERT_EQ(truncate(s[2].c_str(), 20000), 0); },
         "EWF image "},
    };
    for (const auto &c : cases) {
        e2e::workdir w;
        std::vector<std::string> segments = fixture::write_ewf(img, w.file("disk"), three_segments());
        c.damage(segments);
        ewf_image *ewf = nullptr;
        int status = -1;
        std::string out = captured_open(segments[0], &ewf, &status);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(ewf, nullptr) << c.name;
        EXPECT_EQ(out.rfind(c.message_start + segments[0] +
                                " is incomplete or damaged: a segment file is missing or cut short",
                            0),
                  0u)
            << c.name << ": " << out;
    }

    // Not an EWF file at all, and a path that is not there.
    e2e::workdir w;
    img.write(w.file("raw.img"));
    EXPECT_FALSE(is_ewf_file(w.file("raw.img").c_str()));
    EXPECT_FALSE(is_ewf_file(w.file("none.E01").c_str()));
    ewf_image *ewf = nullptr;
    int status = -1;
    std::string out = captured_open(w.file("none.E01"), &ewf, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ewf, nullptr);
    EXPECT_EQ(out.rfind("Unable to open EWF image " + w.file("none.E01") + ": ", 0), 0u)
        << out;
}

}  // namespace
