// The sector size of an image without a GPT, told from its PC table: the
// layouts that read in 4096-byte sectors, the near misses that must stay 512,
// the volume starts recognised, and what opening such an image shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"
#include "image/sector_guess.h"
#include "image_sets.h"

namespace {

using fixture::image;

constexpr uint64_t SMALL = 8192;  // 4 MiB: 1024 sectors of 4096 bytes

enum volume { NONE, EXT, FAT, NTFS, EBR, BAD_BPB };

struct slot {
    uint8_t type;
    uint64_t start, length;  // as stored
    volume at_4k = NONE;     // what begins at start * 4096
    volume at_512 = NONE;    // what begins at start * 512
};

// Writes a volume's first bytes at a byte offset of the image.
void put_volume(image &img, uint64_t offset, volume v)
{
    const uint64_t lba = offset / 512;
    switch (v) {
    case NONE:
        return;
    case EXT:
        img.set_bytes(lba + 2, 56, {0x53, 0xEF});
        return;
    case FAT:
    case BAD_BPB:
        // A jump, 512 (or 300) bytes a sector, 8 a cluster, 32 reserved, two FATs, F8.
        img.set_bytes(lba, 0, {0xEB, 0x58, 0x90, 'm', 'k', 'f', 's', '.', 'f', 'a', 't'});
        img.set_bytes(lba, 11, {v == FAT ? (uint8_t)0x00 : (uint8_t)0x2C, v == FAT ? (uint8_t)0x02 : (uint8_t)0x01, 8, 32, 0, 2});
        img.set_byte(lba, 21, 0xF8);
        img.sign(lba);
        return;
    case NTFS:
        img.set_bytes(lba, 0, {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '});
        img.sign(lba);
        return;
    case EBR:
        img.sign(lba);
        return;
    }
}

struct layout_case {
    const char *name;
    uint64_t sectors;
    std::vector<slot> slots;
    uint32_t size;  // expected
    sector_guess_reason reason;
    int64_t gpt_at = -1;  // "EFI PART" at this 512-byte LBA
    bool unsigned_mbr = false;
};

image build(const layout_case &c)
{
    image img(c.sectors);
    for (size_t k = 0; k < c.slots.size(); k++) {
        const slot &s = c.slots[k];
        img.set_entry(0, (int)k, fixture::entry(s.type, s.start, s.length));
        put_volume(img, s.start * 4096, s.at_4k);
        put_volume(img, s.start * 512, s.at_512);
    }
    img.sign(0);
    if (c.unsigned_mbr)
        img.unsign(0);
    if (c.gpt_at >= 0)
        img.set_bytes((uint64_t)c.gpt_at, 0, {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'});
    return img;
}

const std::vector<layout_case> &cases()
{
    static const std::vector<layout_case> all = {
        // Read in 4096-byte sectors.
        {"ext volumes", SMALL, {{0x83, 256, 256, EXT}, {0x83, 512, 512, EXT}}, 4096, SECTOR_GUESS_VOLUMES},
        {"FAT boot sector", SMALL, {{0x0C, 256, 768, FAT}}, 4096, SECTOR_GUESS_VOLUMES},
        {"NTFS boot sector", SMALL, {{0x07, 256, 768, NTFS}}, 4096, SECTOR_GUESS_VOLUMES},
        {"extended entry", SMALL, {{0x83, 256, 256, EXT}, {0x05, 512, 512, EBR}}, 4096, SECTOR_GUESS_VOLUMES},
        {"no volume, the whole image", SMALL, {{0x83, 256, 768}}, 4096, SECTOR_GUESS_COVERAGE},
        {"no volume, the last MiB left", SMALL, {{0x83, 256, 512}}, 4096, SECTOR_GUESS_COVERAGE},
        {"one volume, the rest unformatted", SMALL, {{0x83, 256, 256, EXT}, {0x83, 512, 512}}, 4096,
         SECTOR_GUESS_COVERAGE},
        // Near misses: 512.
        {"ordinary table over the image", SMALL, {{0x83, 2048, 6144, NONE, EXT}}, 512, SECTOR_GUESS_NONE},
        {"small ordinary table with a volume", SMALL, {{0x83, 63, 100, NONE, EXT}}, 512, SECTOR_GUESS_NONE},
        {"volumes at both offsets", SMALL, {{0x83, 256, 768, EXT, EXT}}, 512, SECTOR_GUESS_NONE},
        {"a volume at a 512-byte offset only", SMALL, {{0x83, 256, 256, EXT}, {0x83, 512, 512, NONE, FAT}},
         512, SECTOR_GUESS_NONE},
        {"one entry past the image in 4096", SMALL, {{0x83, 256, 256, EXT}, {0x83, 512, 513, EXT}}, 512,
         SECTOR_GUESS_NONE},
        {"unformatted, half the image", SMALL, {{0x83, 256, 256, EXT}, {0x83, 512, 128}}, 512, SECTOR_GUESS_NONE},
        {"unformatted, a MiB and a sector short", SMALL, {{0x83, 256, 511}}, 512, SECTOR_GUESS_NONE},
        {"unformatted, 1 MiB-aligned in 512", SMALL * 4, {{0x83, 2048, 2048}}, 512, SECTOR_GUESS_NONE},
        {"unformatted, cylinder-aligned", SMALL, {{0x83, 63, 961}}, 512, SECTOR_GUESS_NONE},
        {"BPB that no formatter writes", SMALL, {{0x0C, 256, 256, BAD_BPB}}, 512, SECTOR_GUESS_NONE},
        {"GPT header at 512-byte LBA 1", SMALL, {{0x83, 256, 768, EXT}}, 512, SECTOR_GUESS_NONE, 1},
        {"GPT header at 4096-byte LBA 1", SMALL, {{0x83, 256, 768, EXT}}, 512, SECTOR_GUESS_NONE, 8},
        {"GPT backup at the last sector", SMALL, {{0x83, 256, 768, EXT}}, 512, SECTOR_GUESS_NONE, SMALL - 1},
        {"GPT backup at the last 4096-byte sector", SMALL, {{0x83, 256, 768, EXT}}, 512, SECTOR_GUESS_NONE,
         SMALL - 8},
        {"protective entry", SMALL, {{0xEE, 1, 1023}}, 512, SECTOR_GUESS_NONE},
        {"no signature", SMALL, {{0x83, 256, 768, EXT}}, 512, SECTOR_GUESS_NONE, -1, true},
        {"entry over the table", SMALL, {{0x83, 0, 768, EXT}}, 512, SECTOR_GUESS_NONE},
        {"entry of no sectors", SMALL, {{0x83, 256, 256, EXT}, {0x83, 600, 0}}, 512, SECTOR_GUESS_NONE},
        {"no entry", SMALL, {}, 512, SECTOR_GUESS_NONE},
        {"extended record at both offsets", SMALL, {{0x83, 256, 256, EXT}, {0x05, 512, 512, EBR, EBR}}, 512,
         SECTOR_GUESS_NONE},
        {"too small for two 4096-byte sectors", 15, {{0x83, 1, 1, EXT}}, 512, SECTOR_GUESS_NONE},
    };
    return all;
}

disk_control_block *open_image(const std::string &path)
{
    int status = -1;
    testing::internal::CaptureStdout();
    disk_control_block *dcb = open_disk_as(path.c_str(), &status, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, STATUS_OK) << path;
    return dcb;
}

void close_image(disk_control_block *dcb)
{
    close_disk(dcb);
    track_cache_release(dcb);
    free(dcb);
}

std::string drive_block_lines(const disk_control_block *dcb)
{
    const disk_backend *b = disk_backend_of(dcb);
    if (b->describe == nullptr)
        return "";
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    b->describe(dcb, out);
    fclose(out);
    std::string lines(text, size);
    free(text);
    return lines;
}

TEST(SectorGuess, LayoutsAndNearMisses)
{
    set_disk_access(DISK_READ_ONLY);
    e2e::workdir w;
    for (const layout_case &c : cases()) {
        SCOPED_TRACE(c.name);
        const image img = build(c);
        const std::string path = w.file("guess.img");
        img.write(path);
        disk_control_block *dcb = open_image(path);
        ASSERT_NE(dcb, nullptr);
        EXPECT_EQ(dcb->geometry.logical_sector_size, c.size);
        EXPECT_EQ(dcb->geometry.physical_sector_size, c.size);
        const std::string lines = drive_block_lines(dcb);
        if (c.reason == SECTOR_GUESS_NONE) {
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_EQ(lines, std::string(sector_guess_line(c.reason)) + "\n");
        }
        // The rule itself, asked again on the opened drive, agrees.
        dcb->geometry.logical_sector_size = SECTOR_SIZE;
        const sector_guess again = guess_pc_sector_size(dcb);
        EXPECT_EQ(again.size, c.size);
        EXPECT_EQ(again.reason, c.reason);
        dcb->geometry.logical_sector_size = c.size;
        // The table is read in the size chosen; positions count 512-byte sectors.
        if (!c.unsigned_mbr && !c.slots.empty() && c.gpt_at < 0) {
            drive_partitions parts;
            testing::internal::CaptureStdout();
            const int status = read_partitions(dcb, &parts);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, 0);
            const uint64_t factor = c.size / SECTOR_SIZE;
            EXPECT_EQ(parts.pc[0].start_lba, c.slots[0].start * factor);
            EXPECT_EQ(parts.pc[0].length, c.slots[0].length * factor);
            free_partitions(&parts);
        }
        close_image(dcb);
        // Looking changed nothing.
        EXPECT_EQ(fixture::read_file_bytes(path), img.bytes());
    }
}

TEST(SectorGuess, VolumeStartsRecognised)
{
    struct {
        const char *name;
        size_t offset;
        std::string bytes;
        bool signed_sector;
        const char *kind;  // null: none
    } starts[] = {
        {"LUKS", 0, std::string("LUKS\xba\xbe", 6), false, "LUKS"},
        {"XFS", 0, "XFSB", false, "XFS"},
        {"exFAT", 3, "EXFAT   ", true, "exFAT"},
        {"exFAT without its signature", 3, "EXFAT   ", false, nullptr},
        {"NTFS", 3, "NTFS    ", true, "NTFS"},
        {"ext", 1080, "\x53\xEF", false, "ext"},
        {"ext magic byte-swapped", 1080, "\xEF\x53", false, nullptr},
        {"LVM label in sector 1", 512, "LABELONE", false, "LVM"},
        {"LVM label past sector 3", 2048, "LABELONE", false, nullptr},
        {"swap", 4086, "SWAPSPACE2", false, "swap"},
        {"old swap", 4086, "SWAP-SPACE", false, "swap"},
        {"a signature alone", 0, "", true, nullptr},
        {"zeros", 0, "", false, nullptr},
    };
    for (const auto &s : starts) {
        SCOPED_TRACE(s.name);
        unsigned char b[VOLUME_PROBE_BYTES] = {};
        memcpy(b + s.offset, s.bytes.data(), s.bytes.size());
        if (s.signed_sector) {
            b[510] = 0x55;
            b[511] = 0xAA;
        }
        const char *kind = volume_start_kind(b);
        if (s.kind == nullptr) {
            EXPECT_EQ(kind, nullptr) << kind;
        } else {
            EXPECT_STREQ(kind == nullptr ? "(none)" : kind, s.kind);
        }
    }
}

// The formats that record their sector size keep it; a split set records
// none and is told like a raw file.
TEST(SectorGuess, OnlyFormatsThatRecordNoSize)
{
    set_disk_access(DISK_READ_ONLY);
    e2e::workdir w;
    const image img = build(cases()[0]);
    fixture::write_split(img, w.file("split"), "001", 1024 * 1024);
    fixture::write_ewf(img, w.file("ewf"), fixture::ewf_options{});
    struct {
        const char *file;
        uint32_t size;
    } files[] = {{"split.001", 4096}, {"ewf.E01", 512}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        disk_control_block *dcb = open_image(w.file(f.file));
        ASSERT_NE(dcb, nullptr);
        EXPECT_EQ(dcb->geometry.logical_sector_size, f.size);
        const std::string lines = drive_block_lines(dcb);
        EXPECT_EQ(lines.find("guessed") != std::string::npos, f.size == 4096) << lines;
        // The set's own lines stay in front.
        if (f.size == 4096) {
            EXPECT_EQ(lines.rfind("Split raw image: ", 0), 0u) << lines;
        }
        close_image(dcb);
    }
}

}  // namespace
