// The image-format table: which entry a file is read as, the precedence of
// its rows, and that every entry agrees with the backend it opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "drivekit.h"
#include "e2e.h"
#include "image_sets.h"

namespace {

using fixture::image;

image numbered(uint64_t sectors)
{
    image img(sectors);
    img.number_sectors(0, sectors);
    return img;
}

// A raw image, a split set, an EWF set, and the files that test the rows'
// order: an EWF segment named as a split piece beside another piece, and a
// numbered file on its own.
struct format_files {
    e2e::workdir w;
    format_files()
    {
        const image img = numbered(990);
        img.write(w.file("plain.img"));
        img.write(w.file("single.001"));
        fixture::write_split(img, w.file("split"), "001", 100 * 1024);
        fixture::ewf_options o;
        o.segment_bytes = 1024 * 1024;
        fixture::write_ewf(numbered(5120), w.file("ewf"), o);
        fixture::write_ewf(numbered(200), w.file("both"), fixture::ewf_options{});
        EXPECT_EQ(rename(w.file("both.E01").c_str(), w.file("both.001").c_str()), 0);
        img.write(w.file("both.002"));
        EXPECT_EQ(mkdir(w.file("folder").c_str(), 0755), 0);
    }
};

const char *name_of(const image_format *f) { return f == nullptr ? "(none)" : f->name; }

TEST(ImageFormatTable, EachFileIsReadAsTheFirstRowThatTakesIt)
{
    format_files files;
    const struct {
        const char *file;
        const char *format;  // "(none)": no regular file
    } cases[] = {
        {"plain.img", "raw"},
        {"single.001", "raw"},       // a piece on its own is no set
        {"split.001", "split raw"},
        {"split.003", "split raw"},  // any piece, not only the first
        {"ewf.E01", "EWF"},
        {"ewf.E02", "EWF"},
        {"both.001", "EWF"},         // the signature before the name
        {"both.002", "split raw"},
        {"missing.img", "(none)"},
        {"folder", "(none)"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(name_of(image_format_of(files.w.file(c.file).c_str())), c.format) << c.file;
}

// The rows' contract: raw, which takes every file, comes last; a format that
// refuses writes has no write in its backend and words for its refusals.
TEST(ImageFormatTable, RowsKeepTheirContract)
{
    int rows = 0;
    while (image_formats[rows] != nullptr)
        rows++;
    ASSERT_GE(rows, 1);
    EXPECT_STREQ(image_formats[rows - 1]->name, "raw");
    for (int i = 0; i < rows; i++) {
        const image_format *f = image_formats[i];
        SCOPED_TRACE(f->name);
        ASSERT_NE(f->open, nullptr);
        EXPECT_EQ(f->probe == nullptr, i == rows - 1) << "only the last row takes every file";
        if (!f->writable) {
            EXPECT_NE(f->set_words, nullptr);
            EXPECT_NE(f->member_words, nullptr);
        }
        EXPECT_EQ(f->report_key == nullptr, f->report_facts == nullptr);
        EXPECT_EQ(f->stored_in == nullptr, f->stored_digest == nullptr);
    }
}

// Opening keeps the format it detected on the drive record; the backend it
// chose writes only where the row says the format may be written.
TEST(ImageFormatTable, OpenKeepsTheFormatOnTheDrive)
{
    format_files files;
    set_disk_access(DISK_READ_ONLY);
    for (const char *file : {"plain.img", "split.002", "split.001", "ewf.E01", "both.001"}) {
        SCOPED_TRACE(file);
        const std::string path = files.w.file(file);
        const image_format *detected = image_format_of(path.c_str());
        ASSERT_NE(detected, nullptr);
        int status = -1;
        disk_control_block *dcb = open_disk_as(path.c_str(), &status, 1);
        ASSERT_NE(dcb, nullptr);
        const disk_backend *backend = disk_backend_of(dcb);
        EXPECT_EQ(disk_image_format(dcb), detected);
        EXPECT_EQ(dcb->io.format, detected);
        EXPECT_EQ(backend->write != nullptr, detected->writable != 0);
        // A piece that is not the first is refused, yet it was still read as its format.
        EXPECT_EQ(status, std::string(file) == "split.002" ? STATUS_FAILED : STATUS_OK);
        close_disk(dcb);
        free(dcb);
    }
    // A drive is no image: no format; a record filled by hand as an image is raw.
    disk_control_block drive{};
    drive.io.fd = -1;
    EXPECT_EQ(disk_image_format(&drive), nullptr);
    drive.io.is_image = 1;
    EXPECT_STREQ(name_of(disk_image_format(&drive)), "raw");
}

// The run log's check of drive files asks every row by names alone: an EWF
// segment named as a piece counts its piece siblings and its EWF segments.
TEST(ImageFormatTable, DriveFilesUniteTheRowsSets)
{
    format_files files;
    const auto &w = files.w;
    const struct {
        const char *file;
        std::vector<std::string> expected;  // path first, then in any order
    } cases[] = {
        {"plain.img", {"plain.img"}},
        {"ewf.E02", {"ewf.E02", "ewf.E01", "ewf.E03"}},
        {"split.002", {"split.002", "split.001", "split.003", "split.004", "split.005"}},
        {"both.002", {"both.002", "both.001"}},
        {"folder", {"folder"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> got = drive_files(w.file(c.file).c_str());
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], w.file(c.file));
        std::vector<std::string> expected;
        for (const std::string &f : c.expected)
            expected.push_back(w.file(f));
        std::sort(got.begin() + 1, got.end());
        std::sort(expected.begin() + 1, expected.end());
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
