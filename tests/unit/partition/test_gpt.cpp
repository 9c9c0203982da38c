// The GUID partition table: both headers with their CRC32s, the backup when
// the primary is damaged, the entry array and its names, the printed table,
// logical sectors of 4096 bytes (the PC table's too), and which drives count
// as GPT drives at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "drivekit.h"
#include "fixture.h"

namespace {

using fixture::gpt_layout;
using fixture::gpt_part;
using fixture::image;

// A drive read straight from an image file.
class image_drive {
public:
    image_drive(const image &img, int is_image, uint32_t logical_sector_size = 0)
    {
        char templ[] = "/tmp/gpt-test-XXXXXX";
        int fd = mkstemp(templ);
        EXPECT_GE(fd, 0);
        close(fd);
        path_ = templ;
        img.write(path_);
        dcb_ = static_cast<disk_control_block *>(alloc_aligned(sizeof(disk_control_block)));
        copy_field(dcb_->identity.device_path, "disk/sda");
        dcb_->io.fd = open(path_.c_str(), O_RDONLY);
        EXPECT_GE(dcb_->io.fd, 0);
        dcb_->geometry.heads = 255;
        dcb_->geometry.sectors_per_track = 63;
        dcb_->geometry.total_sectors = img.sectors();
        dcb_->io.is_image = is_image;
        dcb_->geometry.logical_sector_size = logical_sector_size;
    }
    ~image_drive()
    {
        close(dcb_->io.fd);
        unlink(path_.c_str());
        free(dcb_);
    }
    image_drive(const image_drive &) = delete;
    image_drive &operator=(const image_drive &) = delete;
    disk_control_block *dcb() { return dcb_; }

private:
    std::string path_;
    disk_control_block *dcb_;
};

// The tables of a drive, read with standard output captured; the test gives
// the entries and chain nodes back.
struct read_result {
    int status = -1;
    std::string out;
    drive_partitions parts{};
    read_result() = default;
    read_result(const read_result &) = delete;
    read_result &operator=(const read_result &) = delete;
    ~read_result() { free_partitions(&parts); }
};

void read_drive(image_drive &drive, read_result *r)
{
    testing::internal::CaptureStdout();
    r->status = read_partitions(drive.dcb(), &r->parts);
    fflush(stdout);
    r->out = testing::internal::GetCapturedStdout();
}

std::string printed(const drive_partitions &parts, int numbered)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    print_partitions(out, &parts, numbered, 1);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

uLong crc32_of(const uint8_t *p, size_t n)
{
    return crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n));
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A 1 MiB-and-a-bit drive of 512-byte sectors with an EFI system partition,
// a Linux filesystem and a partition of a type this reader has no name for,
// in slots 1, 2 and 5.
constexpr uint64_t SECTORS = 4096;
gpt_layout three_parts()
{
    gpt_layout g;
    g.parts.push_back({fixture::GUID_EFI_SYSTEM, 34, 233, u"EFI", 0});
    g.parts.push_back({fixture::GUID_LINUX_FS, 234, 2047, u"root", 0x8000000000000001ull});
    g.parts.push_back({"01234567-89AB-CDEF-0123-456789ABCDEF", 3000, 3999, u"", 0, 4});
    return g;
}

const std::string ROW_HEAD =
    "Start LBA    Length       Attributes       Partition type                       Name";
const std::vector<std::string> THREE_ROWS = {
    "  1 000000000034 000000000200 0000000000000000 EFI system                           EFI",
    "  2 000000000234 000000001814 8000000000000001 Linux filesystem                     root",
    "  5 000000003000 000000001000 0000000000000000 01234567-89AB-CDEF-0123-456789ABCDEF ",
};

std::vector<std::string> numbered_table(const std::vector<std::string> &status)
{
    std::vector<std::string> t = status;
    t.push_back("  N " + ROW_HEAD);
    t.insert(t.end(), THREE_ROWS.begin(), THREE_ROWS.end());
    return t;
}

const std::string DISK_LINE =
    "GPT: disk GUID 5A6B7C8D-1234-4321-ABCD-0123456789AB, 128 entries of 128 bytes, usable LBAs 34-4062";

// ---------------------------------------------------------------- both headers

TEST(GptRead, ValidTableWithBothHeaders)
{
    image img(SECTORS);
    fixture::write_gpt(img, three_parts());
    image_drive drive(img, 0);
    read_result r;
    read_drive(drive, &r);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const gpt_table &g = r.parts.gpt;
    ASSERT_TRUE(g.present);
    EXPECT_EQ(g.sector_size, 512u);
    EXPECT_EQ(g.primary.state, GPT_HEADER_VALID);
    EXPECT_EQ(g.backup.state, GPT_HEADER_VALID);
    EXPECT_EQ(g.backup.lba, SECTORS - 1);
    EXPECT_FALSE(g.from_backup);
    EXPECT_FALSE(g.backup_not_last);
    EXPECT_EQ(g.primary_area_end, 34u);
    EXPECT_EQ(g.backup_area_start, SECTORS - 33);
    EXPECT_EQ(g.backup_area_end, SECTORS);
    ASSERT_EQ(g.used, 3);
    EXPECT_EQ(g.entries[2].number, 5);

    EXPECT_EQ(lines_of(printed(r.parts, 1)),
              numbered_table({"GPT: primary header at LBA 1 valid", "GPT: backup header at LBA 4095 valid",
                              DISK_LINE}));
    // Without the number column, as regiondiff's run log has it.
    std::vector<std::string> plain = lines_of(printed(r.parts, 0));
    ASSERT_EQ(plain.size(), 7u);
    EXPECT_EQ(plain[3], ROW_HEAD);
    EXPECT_EQ(plain[4], THREE_ROWS[0].substr(4));
}

// One damage at a time; the reader names it and reads the other header.
TEST(GptRead, DamagedOrMissingHeaders)
{
    struct damage_case {
        const char *name;
        void (*damage)(image &img, gpt_layout &g);
        std::vector<std::string> status;  // the status lines the table print begins with
        bool from_backup;
    };
    const damage_case cases[] = {
        {"primary header CRC broken",
         [](image &img, gpt_layout &) { img.set_byte(1, 16, img.sector(1)[16] ^ 0xFF); },
         {"GPT: primary header at LBA 1 damaged (header CRC32 mismatch)",
          "GPT: backup header at LBA 4095 valid", DISK_LINE,
          "GPT: the entries are read from the backup header"},
         true},
        {"primary entry array changed behind its CRC",
         [](image &img, gpt_layout &) { img.set_byte(2, 56, 'X'); },
         {"GPT: primary header at LBA 1 damaged (entry array CRC32 mismatch)",
          "GPT: backup header at LBA 4095 valid", DISK_LINE,
          "GPT: the entries are read from the backup header"},
         true},
        {"primary header zeroed",
         [](image &img, gpt_layout &) { img.fill(1, 1, 0); },
         {"GPT: primary header at LBA 1 damaged (no signature)", "GPT: backup header at LBA 4095 valid",
          DISK_LINE, "GPT: the entries are read from the backup header"},
         true},
        {"backup missing", [](image &, gpt_layout &g) { g.write_backup = false; },
         {"GPT: primary header at LBA 1 valid", "GPT: backup header at LBA 4095 missing", DISK_LINE},
         false},
        {"backup header CRC broken",
         [](image &img, gpt_layout &) { img.set_byte(SECTORS - 1, 20, img.sector(SECTORS - 1)[20] ^ 1); },
         {"GPT: primary header at LBA 1 valid",
          "GPT: backup header at LBA 4095 damaged (header CRC32 mismatch)", DISK_LINE},
         false},
        {"backup elsewhere than the primary names it",
         [](image &, gpt_layout &g) { g.backup_lba = 4000; },
         {"GPT: primary header at LBA 1 valid", "GPT: backup header at LBA 4000 valid",
          "GPT: disk GUID 5A6B7C8D-1234-4321-ABCD-0123456789AB, 128 entries of 128 bytes, usable LBAs 34-4062",
          "GPT: the backup header does not lie at the drive's last sector"},
         false},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        image img(SECTORS);
        gpt_layout g = three_parts();
        c.damage(img, g);  // layout changes before writing
        fixture::write_gpt(img, g);
        c.damage(img, g);  // byte changes after
        image_drive drive(img, 0);
        read_result r;
        read_drive(drive, &r);
        ASSERT_EQ(r.status, 0);
        ASSERT_TRUE(r.parts.gpt.present);
        EXPECT_EQ(r.parts.gpt.from_backup, c.from_backup ? 1 : 0);
        EXPECT_EQ(lines_of(printed(r.parts, 1)), numbered_table(c.status));
    }
}

// A copy onto a smaller drive: the backup the primary names lies past the
// end, and partitions may too; the primary serves.
TEST(GptRead, CopyOntoASmallerDrive)
{
    image whole(SECTORS);
    fixture::write_gpt(whole, three_parts());
    image cut(3500);
    cut.copy_from(whole, 0, 0, 3500);
    image_drive drive(cut, 0);
    read_result r;
    read_drive(drive, &r);
    ASSERT_TRUE(r.parts.gpt.present);
    EXPECT_EQ(r.parts.gpt.backup.state, GPT_HEADER_MISSING);
    EXPECT_EQ(r.parts.gpt.backup_area_end, 0u) << "no backup area to lay out";
    EXPECT_EQ(lines_of(printed(r.parts, 1)),
              numbered_table({"GPT: primary header at LBA 1 valid",
                              "GPT: backup header at LBA 4095 missing (past the end of the drive)",
                              DISK_LINE}));
}

// A header that carries the signature but cannot be used, both copies alike:
// the PC table is shown, with the reasons above it.
TEST(GptRead, NoValidHeaderShowsThePcTable)
{
    struct header_case {
        const char *name;
        unsigned offset;
        std::vector<uint8_t> value;
        std::string problem;
    };
    const header_case cases[] = {
        {"header size below 92", 12, {91, 0, 0, 0}, "header size 91"},
        {"header size past the sector", 12, {0x01, 0x02, 0, 0}, "header size 513"},
        {"own LBA wrong", 24, {7, 0, 0, 0, 0, 0, 0, 0}, "it names LBA 7 as its own"},
        {"entry size below 128", 84, {64, 0, 0, 0}, "entry size 64"},
        {"entry array too large", 80, {0, 0, 1, 0}, "entry array of 65536 entries of 128 bytes is too large"},
        {"entry array past the end", 72, {0, 0x10, 0, 0, 0, 0, 0, 0},
         "entry array at LBA 4096 lies past the end of the drive"},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.name);
        image img(SECTORS);
        fixture::write_gpt(img, three_parts());
        // The same change to both headers, with their CRC32s made good again:
        // only the field itself is wrong. The own LBA is changed in the primary only.
        for (uint64_t lba : {uint64_t(1), SECTORS - 1}) {
            if (c.offset == 24 && lba != 1)
                img.fill(lba, 1, 0);
            else
                img.set_bytes(lba, c.offset, c.value);
            uint8_t *h = img.sector(lba);
            uint32_t size = h[12] | h[13] << 8;
            if (size < 92 || size > 512)
                size = 92;
            memset(h + 16, 0, 4);
            uint32_t crc = static_cast<uint32_t>(crc32_of(h, size));
            memcpy(h + 16, &crc, 4);
        }
        image_drive drive(img, 0);
        read_result r;
        read_drive(drive, &r);
        ASSERT_EQ(r.status, 0);
        EXPECT_FALSE(r.parts.gpt.present);
        std::vector<std::string> got = lines_of(printed(r.parts, 1));
        ASSERT_GE(got.size(), 5u);
        EXPECT_EQ(got[0], "GPT: primary header at LBA 1 damaged (" + c.problem + ")");
        if (c.offset == 24)
            EXPECT_EQ(got[1], "GPT: backup header at LBA 4095 missing");
        else
            EXPECT_EQ(got[1], "GPT: backup header at LBA 4095 damaged (" + c.problem + ")");
        EXPECT_EQ(got[2], "GPT: no valid header; the PC table follows");
        EXPECT_EQ(got[4], " 1 P 000000001 000004095 0000/000/02 1023/254/63      EE other");
    }
}

// Only a PC table with a protective entry leads to the GPT, and a drive
// without one prints as it always has.
TEST(GptRead, WhichDrivesAreGpt)
{
    image with_gpt(SECTORS);
    fixture::write_gpt(with_gpt, three_parts());

    image no_protective = with_gpt;
    no_protective.set_entry(0, 0, fixture::entry(0x83, 34, 2000));
    image_drive d1(no_protective, 0);
    read_result r1;
    read_drive(d1, &r1);
    ASSERT_EQ(r1.status, 0);
    EXPECT_FALSE(r1.parts.gpt.protective);
    EXPECT_FALSE(r1.parts.gpt.present);
    std::vector<std::string> pc = lines_of(printed(r1.parts, 1));
    ASSERT_EQ(pc.size(), 9u) << "head, four rows, legend: no GPT line";
    EXPECT_EQ(pc[1], " 1 P 000000034 000002000 0000/000/35 0000/032/18      83 Linux");

    image unsigned_mbr = with_gpt;
    unsigned_mbr.unsign(0);
    image_drive d2(unsigned_mbr, 0);
    read_result r2;
    read_drive(d2, &r2);
    EXPECT_EQ(r2.status, -1) << "no signature in sector 0: no table at all";

    // A hybrid PC table: the GPT is shown, with a note of the other entries.
    image hybrid(SECTORS);
    gpt_layout g = three_parts();
    g.hybrid.push_back(fixture::entry(0x0C, 34, 200, 0x80));
    g.hybrid.push_back(fixture::entry(0x83, 234, 1814));
    fixture::write_gpt(hybrid, g);
    image_drive d3(hybrid, 0);
    read_result r3;
    read_drive(d3, &r3);
    ASSERT_TRUE(r3.parts.gpt.present);
    EXPECT_EQ(r3.parts.gpt.hybrid_entries, 2);
    EXPECT_EQ(lines_of(printed(r3.parts, 1)),
              numbered_table({"GPT: primary header at LBA 1 valid", "GPT: backup header at LBA 4095 valid",
                              DISK_LINE, "GPT: hybrid PC table: 2 other entries beside the protective one"}));
}

// 128 used entries, names beyond ASCII: UTF-16 to UTF-8, surrogate pairs, a
// lone surrogate and a line end made harmless, a name of all 36 units.
TEST(GptRead, FullArrayAndNames)
{
    image img(8192);
    gpt_layout g;
    for (int i = 0; i < 128; ++i)
        g.parts.push_back({fixture::GUID_BASIC_DATA, 100 + uint64_t(i) * 60, 159 + uint64_t(i) * 60,
                           u"part " + std::u16string(1, char16_t(u'A' + i % 26)), 0});
    g.parts[0].name = u"Donn\u00e9es";
    g.parts[1].name = u"\u6570\u636e";
    g.parts[2].name = u"disk \U0001F4BE";
    g.parts[3].name = std::u16string(u"bad ") + char16_t(0xD800) + u"x";
    g.parts[4].name = u"two\nlines";
    g.parts[5].name = std::u16string(36, u'\u00e9');
    fixture::write_gpt(img, g);
    image_drive drive(img, 0);
    read_result r;
    read_drive(drive, &r);
    ASSERT_TRUE(r.parts.gpt.present);
    ASSERT_EQ(r.parts.gpt.used, 128);
    const gpt_entry *e = r.parts.gpt.entries;
    EXPECT_STREQ(e[0].name, "Donn\xC3\xA9" "es");
    EXPECT_STREQ(e[1].name, "\xE6\x95\xB0\xE6\x8D\xAE");
    EXPECT_STREQ(e[2].name, "disk \xF0\x9F\x92\xBE");
    EXPECT_STREQ(e[3].name, "bad \xEF\xBF\xBDx");
    EXPECT_STREQ(e[4].name, "two\xEF\xBF\xBDlines");
    EXPECT_EQ(strlen(e[5].name), 72u);
    EXPECT_EQ(e[127].number, 128);
    EXPECT_EQ(e[127].start, 100u + 127 * 60);
    EXPECT_EQ(e[127].length, 60u);
    EXPECT_EQ(gpt_find_entry(&r.parts.gpt, 128), &e[127]);
    EXPECT_EQ(gpt_find_entry(&r.parts.gpt, 129), nullptr);
    EXPECT_EQ(gpt_find_entry(&r.parts.gpt, 0), nullptr);
    std::vector<std::string> rows = lines_of(printed(r.parts, 1));
    ASSERT_EQ(rows.size(), 3u + 1 + 128);
    EXPECT_EQ(rows[4], "  1 000000000100 000000000060 0000000000000000 Microsoft basic data                 Donn\xC3\xA9" "es");
    EXPECT_EQ(rows[131].substr(0, 30), "128 000000007720 000000000060 ");
}

// Entries whose extent cannot be a partition keep their row with length 0.
TEST(GptRead, ExtentsThatAreNoPartition)
{
    image img(SECTORS);
    gpt_layout g;
    g.parts.push_back({fixture::GUID_LINUX_FS, 500, 499, u"backwards", 0});
    g.parts.push_back({fixture::GUID_LINUX_FS, 600, 600, u"one sector", 0});
    g.parts.push_back({fixture::GUID_LINUX_FS, 0x7FFFFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFFFFEull, u"huge", 0});
    fixture::write_gpt(img, g);
    image_drive drive(img, 0);
    read_result r;
    read_drive(drive, &r);
    ASSERT_EQ(r.parts.gpt.used, 3);
    EXPECT_EQ(r.parts.gpt.entries[0].length, 0u);
    EXPECT_EQ(r.parts.gpt.entries[1].length, 1u);
    EXPECT_EQ(r.parts.gpt.entries[2].length, 0u);
    EXPECT_EQ(r.parts.gpt.entries[2].start, 0x7FFFFFFFFFFFFFF0ull);
}

TEST(GptTypes, NamesAndGuidText)
{
    struct type_case {
        const char *guid;
        const char *name;  // null: no name
    };
    const type_case cases[] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
        {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
        {"21686148-6E6F-744E-6565-6449726F6D65", "BIOS boot"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE5", nullptr},
        {"00000000-0000-0000-0000-000000000001", nullptr},
    };
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.guid);
        std::vector<uint8_t> bytes = fixture::guid_bytes(c.guid);
        char text[GPT_GUID_TEXT];
        gpt_guid_text(bytes.data(), text);
        EXPECT_STREQ(text, c.guid);
        const char *name = gpt_type_name(bytes.data());
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, c.name);
    }
    // The stored order: the first three fields little-endian.
    std::vector<uint8_t> efi = fixture::guid_bytes(fixture::GUID_EFI_SYSTEM);
    EXPECT_EQ(efi[0], 0x28);
    EXPECT_EQ(efi[3], 0xC1);
    EXPECT_EQ(efi[4], 0x1F);
    EXPECT_EQ(efi[8], 0xBA);
}

// ---------------------------------------------------------------- 4096-byte sectors

// The same partitions in 4096-byte sectors: a drive that reports the size, and
// an image file whose header at byte 4096 shows it. All output in 512-byte sectors.
TEST(GptSectorSize, FourKilobyteSectors)
{
    constexpr uint64_t LOGICAL = 1024;  // 4 MiB
    image img(LOGICAL * 8);
    gpt_layout g;
    g.sector_size = 4096;
    g.parts.push_back({fixture::GUID_EFI_SYSTEM, 6, 255, u"EFI", 0});
    g.parts.push_back({fixture::GUID_LINUX_FS, 256, 1017, u"root", 0});
    fixture::write_gpt(img, g);

    struct size_case {
        const char *name;
        int is_image;
        uint32_t reported;
        bool damaged_primary;
    };
    const size_case cases[] = {
        {"drive reports 4096", 0, 4096, false},
        {"image: header at byte 4096", 1, 0, false},
        {"image: primary gone, backup in the last 4096 bytes", 1, 0, true},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.name);
        image copy = img;
        if (c.damaged_primary)
            memset(copy.bytes().data() + 4096, 0, 4096);
        image_drive drive(copy, c.is_image, c.reported);
        read_result r;
        read_drive(drive, &r);
        ASSERT_EQ(r.status, 0);
        const gpt_table &t = r.parts.gpt;
        ASSERT_TRUE(t.present);
        EXPECT_EQ(t.sector_size, 4096u);
        ASSERT_EQ(t.used, 2);
        EXPECT_EQ(t.entries[0].start, 48u);
        EXPECT_EQ(t.entries[0].length, 250u * 8);
        EXPECT_EQ(t.entries[1].start, 256u * 8);
        EXPECT_EQ(t.entries[1].length, 762u * 8);
        EXPECT_EQ(t.primary_area_end, 6u * 8) << "MBR, header and 4 sectors of entries";
        EXPECT_EQ(t.backup_area_start, (LOGICAL - 5) * 8);
        EXPECT_EQ(t.backup_area_end, LOGICAL * 8);
        std::vector<std::string> lines = lines_of(printed(r.parts, 1));
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.damaged_primary ? "GPT: primary header at LBA 8 damaged (no signature)"
                                              : "GPT: primary header at LBA 8 valid");
        EXPECT_EQ(lines[1], "GPT: backup header at LBA 8184 valid");
        EXPECT_EQ(lines[2], "GPT: disk GUID 5A6B7C8D-1234-4321-ABCD-0123456789AB, 128 entries of 128 "
                            "bytes, usable LBAs 48-8151");
        EXPECT_EQ(lines.back(), "  2 000000002048 000000006096 0000000000000000 Linux filesystem"
                                "                     root");
    }

    // Read as 512-byte sectors, the same image has no valid header.
    image_drive as_512(img, 0, 512);
    read_result r;
    read_drive(as_512, &r);
    EXPECT_FALSE(r.parts.gpt.present);
    EXPECT_EQ(r.parts.gpt.primary.state, GPT_HEADER_MISSING);
}

// A PC table on a drive of 4096-byte sectors counts in those sectors; the
// reader gives 512-byte sectors, extended chains included.
TEST(GptSectorSize, PcTableScaled)
{
    image img(8 * 4000);
    img.set_entry(0, 0, fixture::entry(0x83, 256, 1000));
    img.set_entry(0, 1, fixture::entry(0x05, 2000, 1500));
    // The record at logical 2000 (byte 8192000): logical partition at +1 for 200,
    // link to the extended partition's +500.
    fixture::raw_entry logical = fixture::entry(0x07, 1, 200);
    fixture::raw_entry link = fixture::entry(0x05, 500, 300);
    img.set_entry(2000 * 8, 0, logical);
    img.set_entry(2000 * 8, 1, link);
    img.set_entry(2500 * 8, 0, fixture::entry(0x0B, 1, 100));

    for (uint32_t size : {512u, 4096u}) {
        SCOPED_TRACE(size);
        image_drive drive(img, 0, size);
        read_result r;
        read_drive(drive, &r);
        ASSERT_EQ(r.status, 0) << r.out;
        const partition_entry *pc = r.parts.pc;
        if (size == 512) {
            EXPECT_EQ(pc[0].start_lba, 256u);
            EXPECT_EQ(pc[1].next, nullptr) << "no record at 512-byte sector 2000";
            continue;
        }
        EXPECT_EQ(pc[0].start_lba, 2048u);
        EXPECT_EQ(pc[0].length, 8000u);
        EXPECT_EQ(pc[1].start_lba, 16000u);
        ASSERT_NE(pc[1].next, nullptr);
        EXPECT_EQ(pc[1].next->start_lba, 8u);
        EXPECT_EQ(pc[1].next->length, 1600u);
        const partition_entry *link_node = pc[1].next->next;
        ASSERT_NE(link_node, nullptr);
        EXPECT_EQ(link_node->start_lba, 4000u);
        ASSERT_NE(link_node->next, nullptr) << "the second record, at 512-byte sector 20000";
        EXPECT_EQ(link_node->next->start_lba, 8u);
        EXPECT_EQ(link_node->next->length, 800u);
    }
}

// An image's sector size shows only in where a GPT header lies.
TEST(GptSectorSize, ImageDetection)
{
    struct detect_case {
        const char *name;
        uint64_t header_at;  // byte offset of an "EFI PART" signature, or 0 for none
        uint32_t want;
    };
    const uint64_t size = 64 * 4096;
    const detect_case cases[] = {
        {"no signature anywhere", 0, 512},
        {"at byte 512", 512, 512},
        {"at byte 4096", 4096, 4096},
        {"in the last 512 bytes", size - 512, 512},
        {"in the last 4096 bytes", size - 4096, 4096},
        {"elsewhere", 8192, 512},
    };
    for (const detect_case &c : cases) {
        SCOPED_TRACE(c.name);
        image img(size / 512);
        if (c.header_at != 0)
            memcpy(img.bytes().data() + c.header_at, "EFI PART", 8);
        image_drive as_image(img, 1);
        EXPECT_EQ(partition_sector_size(as_image.dcb()), c.want);
        // A drive that is no image file says its size itself.
        image_drive as_drive(img, 0);
        EXPECT_EQ(partition_sector_size(as_drive.dcb()), 512u);
    }
}

}  // namespace
