// Split raw image sets: finding the pieces by their numbers, refusing an
// incomplete set, and reading across piece boundaries.
#include <gtest/gtest.h>

#include <algorithm>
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

// 990 numbered sectors: in pieces of 100 KiB, four whole ones and a shorter last one.
image numbered(uint64_t sectors = 990)
{
    image img(sectors);
    img.number_sectors(0, sectors);
    return img;
}

constexpr uint64_t PIECE = 100 * 1024;

void cut_to(const std::string &path, uint64_t bytes)
{
    ASSERT_EQ(truncate(path.c_str(), (off_t)bytes), 0) << path;
}

std::vector<uint8_t> read_all(split_set *set, size_t step)
{
    std::vector<uint8_t> out(split_set_size(set));
    for (uint64_t at = 0; at < out.size(); at += step) {
        ssize_t n = split_set_read(set, out.data() + at, step, at);
        EXPECT_GT(n, 0) << "at " << at;
        if (n <= 0)
            break;
    }
    return out;
}

TEST(SplitNames, PieceNumbers)
{
    struct {
        const char *path;
        bool piece;
        split_kind kind;
        int width;
        uint64_t index;
        size_t stem;
    } cases[] = {
        {"disk.001", true, SPLIT_DIGITS, 3, 1, 4},
        {"disk.000", true, SPLIT_DIGITS, 3, 0, 4},
        {"cases/a.b/disk.0042", true, SPLIT_DIGITS, 4, 42, 14},
        {"disk.7", true, SPLIT_DIGITS, 1, 7, 4},
        {"disk.aa", true, SPLIT_LOWER, 2, 0, 4},
        {"disk.ab", true, SPLIT_LOWER, 2, 1, 4},
        {"disk.aaz", true, SPLIT_LOWER, 3, 25, 4},
        {"disk.ABA", true, SPLIT_UPPER, 3, 26, 4},
        {"disk.img", true, SPLIT_LOWER, 3, (8 * 26 + 12) * 26 + 6, 4},
        {"disk", false, SPLIT_DIGITS, 0, 0, 0},
        {"disk.", false, SPLIT_DIGITS, 0, 0, 0},
        {".001", false, SPLIT_DIGITS, 0, 0, 0},
        {"cases.001/disk", false, SPLIT_DIGITS, 0, 0, 0},
        {"disk.a1", false, SPLIT_DIGITS, 0, 0, 0},
        {"disk.Ab", false, SPLIT_DIGITS, 0, 0, 0},
        {"disk.a", false, SPLIT_DIGITS, 0, 0, 0},
        {"disk.abcd", false, SPLIT_DIGITS, 0, 0, 0},
        {"disk.0000000000001", false, SPLIT_DIGITS, 0, 0, 0},  // wider than a piece number
    };
    for (const auto &c : cases) {
        split_name n{};
        ASSERT_EQ(split_piece_name(c.path, &n), c.piece) << c.path;
        if (!c.piece)
            continue;
        EXPECT_EQ(n.kind, c.kind) << c.path;
        EXPECT_EQ(n.width, c.width) << c.path;
        EXPECT_EQ(n.index, c.index) << c.path;
        EXPECT_EQ(n.stem_length, c.stem) << c.path;
    }
}

TEST(SplitSets, EveryNumberingReadsAsTheWholeImage)
{
    const image img = numbered();
    struct {
        const char *first;
        const char *last;
    } cases[] = {
        {"001", "005"}, {"000", "004"}, {"0001", "0005"}, {"1", "5"},
        {"aa", "ae"},   {"aaa", "aae"}, {"AA", "AE"},
    };
    for (const auto &c : cases) {
        e2e::workdir w;
        const std::string stem = w.file("disk");
        std::vector<std::string> paths = fixture::write_split(img, stem, c.first, PIECE);
        ASSERT_EQ(paths.size(), 5u);
        ASSERT_EQ(paths.back(), stem + "." + c.last);

        split_set *set = nullptr;
        ASSERT_EQ(split_set_open(paths[0].c_str(), &set), STATUS_OK) << c.first;
        EXPECT_EQ(split_set_pieces(set), 5) << c.first;
        EXPECT_EQ(split_set_size(set), img.bytes().size()) << c.first;
        EXPECT_EQ(split_set_piece(set, 0), paths[0]);
        EXPECT_EQ(split_set_piece(set, 4), paths[4]);
        EXPECT_TRUE(split_set_member(paths[0].c_str())) << c.first;
        EXPECT_TRUE(split_set_member(paths[3].c_str())) << c.first;
        // Whole tracks, as the drive layer reads them; 32256 does not divide a piece.
        EXPECT_TRUE(read_all(set, 32256) == img.bytes()) << c.first;
        split_set_close(set);
    }
}

TEST(SplitSets, ReadsAcrossPiecesAndAtTheEnd)
{
    e2e::workdir w;
    const image img = numbered();
    std::vector<std::string> paths = fixture::write_split(img, w.file("disk"), "001", PIECE);
    split_set *set = nullptr;
    ASSERT_EQ(split_set_open(paths[0].c_str(), &set), STATUS_OK);
    const uint64_t size = img.bytes().size();  // 506880: the last piece holds 97280
    struct {
        uint64_t offset;
        size_t count;
        ssize_t expect;
    } cases[] = {
        {0, 512, 512},
        {PIECE - 100, 200, 200},           // across the first boundary
        {PIECE - 1, 3 * PIECE, 3 * PIECE},  // across three boundaries
        {4 * PIECE, 512, 512},              // the start of the last piece
        {size - 512, 512, 512},
        {size - 100, 32256, 100},           // short at the end of the set
        {size, 512, 0},
        {size + 5000, 512, 0},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> buf(c.count, 0xCC);
        ssize_t n = split_set_read(set, buf.data(), c.count, c.offset);
        ASSERT_EQ(n, c.expect) << "offset " << c.offset;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, img.bytes().begin() + (long)c.offset))
            << "offset " << c.offset;
    }
    split_set_close(set);
}

TEST(SplitSets, WhatIsNotASetIsLeftToTheRawImage)
{
    e2e::workdir w;
    const image img = numbered(10);
    img.write(w.file("single.001"));         // one piece on its own
    img.write(w.file("plain.img"));           // letters, but no .aaa beside it
    img.write(w.file("plain.raw"));
    img.write(w.file("noext"));
    const char *cases[] = {"single.001", "plain.img", "plain.raw", "noext"};
    for (const char *name : cases) {
        split_set *set = nullptr;
        EXPECT_EQ(split_set_open(w.file(name).c_str(), &set), STATUS_NOT_A_SET) << name;
        EXPECT_EQ(set, nullptr) << name;
        EXPECT_FALSE(split_set_member(w.file(name).c_str())) << name;
    }
}

// An incomplete or uneven set is refused with a message naming the piece.
TEST(SplitSets, IncompleteSetsAreRefused)
{
    const image img = numbered();
    struct {
        const char *name;
        void (*damage)(const std::vector<std::string> &paths);
        int open_piece;            // which piece the operator gives
        const char *message;       // after the workdir's path and "/"
    } cases[] = {
        {"missing middle piece", [](const std::vector<std::string> &p) { ASSERT_EQ(unlink(p[3].c_str()), 0); }, 0,
         "Split image piece %sdisk.004 is missing\n"},
        {"missing first piece", [](const std::vector<std::string> &p) { ASSERT_EQ(unlink(p[0].c_str()), 0); }, 1,
         "Split image piece %sdisk.001 is missing\n"},
        {"short middle piece",
         [](const std::vector<std::string> &p) { cut_to(p[2], PIECE - 1000); }, 0,
         "Split image piece %sdisk.003 is 1000 bytes shorter than the pieces before it\n"},
        {"longer middle piece",
         [](const std::vector<std::string> &p) { cut_to(p[1], PIECE + 512); }, 0,
         "Split image piece %sdisk.002 is 512 bytes longer than the pieces before it\n"},
        {"last piece longer than the others",
         [](const std::vector<std::string> &p) { cut_to(p[4], PIECE + 1); }, 0,
         "Split image piece %sdisk.005 is 1 bytes longer than the pieces before it\n"},
        {"a later piece given", [](const std::vector<std::string> &) {}, 2,
         "Split image piece %sdisk.003 is not the first piece of its set; give %sdisk.001\n"},
    };
    for (const auto &c : cases) {
        e2e::workdir w;
        std::vector<std::string> paths = fixture::write_split(img, w.file("disk"), "001", PIECE);
        c.damage(paths);
        split_set *set = nullptr;
        testing::internal::CaptureStdout();
        int r = split_set_open(paths[(size_t)c.open_piece].c_str(), &set);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, STATUS_FAILED) << c.name;
        EXPECT_EQ(set, nullptr) << c.name;
        EXPECT_TRUE(split_set_member(paths[(size_t)c.open_piece].c_str())) << c.name;
        const std::string dir = w.path() + "/";
        char expect[512];
        snprintf(expect, sizeof expect, c.message, dir.c_str(), dir.c_str());
        EXPECT_EQ(out, expect) << c.name;
    }
}

TEST(SplitSets, APieceThatFailsAfterOpeningFailsTheRead)
{
    e2e::workdir w;
    const image img = numbered();
    std::vector<std::string> paths = fixture::write_split(img, w.file("disk"), "001", PIECE);
    split_set *set = nullptr;
    ASSERT_EQ(split_set_open(paths[0].c_str(), &set), STATUS_OK);
    std::vector<uint8_t> buf(32256);
    // Cut short: the bytes it lost are never handed out as a short read.
    cut_to(paths[2], 1000);
    errno = 0;
    EXPECT_EQ(split_set_read(set, buf.data(), buf.size(), 2 * PIECE + 900), -1);
    EXPECT_EQ(errno, EIO);
    // Gone: the open fails.
    ASSERT_EQ(unlink(paths[3].c_str()), 0);
    EXPECT_EQ(split_set_read(set, buf.data(), 512, 3 * PIECE + 512), -1);
    // A read that ends before the damaged pieces still succeeds.
    EXPECT_EQ(split_set_read(set, buf.data(), 512, PIECE), 512);
    split_set_close(set);
}

// The files behind a drive path: the whole set whichever piece is named,
// also a set the opener refuses, with or without -image.
TEST(SplitSets, DriveFilesAreEveryPieceOfTheSet)
{
    e2e::workdir w;
    const image img = numbered();
    const std::vector<std::string> paths = fixture::write_split(img, w.file("disk"), "001", PIECE);
    ASSERT_EQ(paths.size(), 5u);
    img.write(w.file("disk.img"));      // beside the set, not of it
    img.write(w.file("disk.0001"));     // another width: another set
    img.write(w.file("single.001"));    // a piece on its own
    const struct {
        std::string path;
        std::vector<std::string> files;
    } cases[] = {
        {paths[0], paths},
        {paths[2], paths},
        {w.file("single.001"), {w.file("single.001")}},
        {w.file("disk.img"), {w.file("disk.img")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> files = drive_files(c.path.c_str());
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files[0], c.path);  // the path as given comes first
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
    }
    // A set without its first piece still counts all it has.
    ASSERT_EQ(unlink(paths[0].c_str()), 0);
    std::vector<std::string> files = drive_files(paths[1].c_str());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, std::vector<std::string>(paths.begin() + 1, paths.end()));
}

}  // namespace
