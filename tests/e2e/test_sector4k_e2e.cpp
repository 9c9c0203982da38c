// Images of drives of 4096-byte logical sectors that carry only a PC table,
// partitioned by util-linux (sfdisk on a loop device of 4096-byte sectors,
// fdisk told the sector size on a plain file) and formatted by mkfs.ext4 and
// mkswap: the table is read in 4096-byte sectors as fdisk lists it, the drive
// block says why, and drivediff, slicediff and regiondiff find one changed
// sector at its LBA and in its partition. An EWF set and a VHDX that record
// 4096-byte sectors are read in them; a block device keeps the size the
// kernel gives.
// Skipped with the reason printed where a tool or the loop device is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using extent = std::pair<unsigned long long, unsigned long long>;  // start, length in 512-byte sectors
using extents = std::set<extent>;
using json = nlohmann::json;

const std::string VOLUMES_LINE =
    "Sector size: logical 4096, guessed from the PC table: every partition begins with a volume in "
    "4096-byte sectors and none in 512-byte sectors; every LBA here counts 512-byte sectors";
const std::string COVERAGE_LINE =
    "Sector size: logical 4096, guessed from the PC table: its entries fill the image to its last MiB, "
    "1 MiB-aligned, only in 4096-byte sectors, with no volume in 512-byte sectors; every LBA here counts "
    "512-byte sectors";

bool installed(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// 64 MiB in 4096-byte sectors (fdisk asks no type for 5 and 6: only logical ones fit): 1 at 256 for 4096 (Linux), 2 at 4352 for
// 4096 (swap), 3 extended from 8448 to the end holding 5 at 8704 for 2048
// and 6 from 11008 to the end.
const char *const SFDISK_SCRIPT =
    "label: dos\\nstart=256,size=4096,type=83\\nstart=4352,size=4096,type=82\\nstart=8448,type=5\\n"
    "start=8704,size=2048,type=83\\nstart=11008,type=83\\n";
const char *const FDISK_SCRIPT =
    "o\\nn\\np\\n1\\n256\\n+4095\\nn\\np\\n2\\n4352\\n+4095\\nt\\n2\\n82\\nn\\ne\\n3\\n8448\\n\\n"
    "n\\n8704\\n+2047\\nn\\n11008\\n\\nw\\n";

// The partitions as fdisk lists them in 4096-byte sectors, extended left
// out, in 512-byte sectors.
extents fdisk_extents(const std::string &folder)
{
    const std::string listing =
        e2e::shell_ok(folder, "fdisk -b 4096 -l -o Device,Start,Sectors,Id img 2>/dev/null");
    extents want;
    std::regex row("^img\\d+\\s+(\\d+)\\s+(\\d+)\\s+([0-9a-f]+)$");
    for (const std::string &line : e2e::lines(listing)) {
        std::smatch m;
        if (std::regex_match(line, m, row) && m[3] != "5")
            want.insert({std::stoull(m[1]) * 8, std::stoull(m[2]) * 8});
    }
    return want;
}

// The P regions of regiondiff -layout's standard output.
extents layout_extents(const std::string &out)
{
    extents got;
    std::regex region("^\\s*\\d+ P\\s+(\\d+)\\s+\\d+\\s+(\\d+) ");
    for (const std::string &line : e2e::lines(out)) {
        std::smatch m;
        if (std::regex_search(line, m, region))
            got.insert({std::stoull(m[1]), std::stoull(m[2])});
    }
    return got;
}

// The table written by one of the two ways; "" when made, else why not.
std::string partition(const std::string &folder, bool loop)
{
    int status = -1;
    e2e::shell(folder, "truncate -s 64M img", &status);
    if (status != 0)
        return "truncate failed";
    if (!loop) {
        e2e::shell(folder, std::string("printf '") + FDISK_SCRIPT + "' | fdisk -b 4096 img", &status);
        return status == 0 ? "" : "fdisk -b 4096 failed";
    }
    const std::string reason =
        e2e::shell(folder, "losetup -b 4096 -f --show img 2>&1 >loopdev", &status, true);
    if (status != 0)
        return "losetup -b 4096 is not permitted here (" + reason + ")";
    e2e::shell(folder, std::string("printf '") + SFDISK_SCRIPT + "' | sfdisk -q --no-reread $(cat loopdev)",
               &status);
    int detached = -1;
    e2e::shell(folder, "losetup -d $(cat loopdev)", &detached);
    EXPECT_EQ(detached, 0);
    return status == 0 ? "" : "sfdisk on the loop device failed";
}

// mkfs.ext4 and mkswap into files of their own, copied in at the partitions'
// 4096-byte offsets.
void format(const std::string &folder)
{
    e2e::shell_ok(folder,
                  "truncate -s 16M p1 && mkfs.ext4 -q -F -b 4096 p1 && "
                  "truncate -s 16M p2 && mkswap -p 4096 p2 >/dev/null 2>&1 && "
                  "truncate -s 8M p5 && mkfs.ext4 -q -F -b 4096 p5 && "
                  "dd if=p1 of=img bs=4096 seek=256 conv=notrunc status=none && "
                  "dd if=p2 of=img bs=4096 seek=4352 conv=notrunc status=none && "
                  "dd if=p5 of=img bs=4096 seek=8704 conv=notrunc status=none && rm p1 p2 p5");
}

// A copy with one byte of sector lba changed.
void changed_copy(const std::string &folder, uint64_t lba)
{
    e2e::shell_ok(folder, "cp img copy && printf '\\377' | dd of=copy bs=1 seek=" + std::to_string(lba * 512 + 7) +
                              " conv=notrunc status=none");
}

// The differing ranges of every compare of a report, as [first, last] of the source.
std::vector<std::pair<uint64_t, uint64_t>> differing(const json &report)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const json &c : report["compares"])
        for (const json &d : c["differing_ranges"])
            out.push_back({d["source"][0].get<uint64_t>(), d["source"][1].get<uint64_t>()});
    return out;
}

// The first logical partition, 8704 4096-byte sectors in, and a sector inside it.
constexpr uint64_t LOGICAL_START = 8704 * 8;
constexpr uint64_t CHANGED = LOGICAL_START + 1000;

void check_image(e2e::workdir &w, const std::string &guessed_line)
{
    const extents want = fdisk_extents(w.path());
    ASSERT_EQ(want, (extents{{2048, 32768}, {34816, 32768}, {69632, 16384}, {88064, 43008}}));

    e2e::result r = w.run("regiondiff", {"t", "h", "o", "img", "00", "./img", "00", "-image", "-layout",
                                         "-new_log", "-comment", "4k"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(layout_extents(r.out), want) << r.out;
    const std::string log = w.read("cmpalog.txt");
    EXPECT_NE(log.find("Image file: raw, 67108864 bytes\nModel (raw disk image) serial # ()\n" + guessed_line +
                       "\n"),
              std::string::npos)
        << log;

    changed_copy(w.path(), CHANGED);
    const std::vector<std::pair<uint64_t, uint64_t>> one = {{CHANGED, CHANGED}};

    r = w.run("drivediff", {"t", "h", "o", "img", "00", "copy", "00", "-image", "-new_log", "-comment", "4k",
                            "-report", "d.json"});
    EXPECT_EQ(differing(json::parse(w.read("d.json"))), one) << r.out;
    const json drive = json::parse(w.read("d.json"))["drives"][0];
    EXPECT_EQ(drive["logical_sector_size"], 4096);
    EXPECT_EQ(drive["drive_block_lines"], json::array({guessed_line}));

    // Number 4: the first logical partition (slots 1-3, then the chain of slot 3).
    r = w.run("slicediff", {"t", "h", "o", "img", "00", "copy", "00", "-image", "-select", "4", "4", "-new_log",
                            "-comment", "4k", "-report", "s.json"});
    EXPECT_NE(r.out.find("Source disk partition 4 at " + std::to_string(LOGICAL_START) + " for 16384"),
              std::string::npos)
        << r.out;
    const json slice = json::parse(w.read("s.json"));
    EXPECT_EQ(slice["compares"][0]["source_first"], LOGICAL_START);
    EXPECT_EQ(differing(slice), one);

    r = w.run("regiondiff", {"t", "h", "o", "img", "00", "copy", "00", "-image", "-new_log", "-comment", "4k",
                             "-report", "r.json"});
    const json regions = json::parse(w.read("r.json"));
    EXPECT_EQ(differing(regions), one) << r.out;
    for (const json &c : regions["compares"]) {
        if (!c["differing_ranges"].empty()) {
            EXPECT_EQ(c["source_first"], LOGICAL_START);
        }
    }
}

TEST(FourKilobyteImage, SfdiskOnALoopDeviceOfFourKilobyteSectors)
{
    for (const char *tool : {"sfdisk", "fdisk", "losetup", "mkfs.ext4", "mkswap"})
        if (!installed(tool))
            GTEST_SKIP() << tool << " is not installed: no image of 4096-byte sectors";
    e2e::workdir w;
    const std::string why = partition(w.path(), true);
    if (!why.empty())
        GTEST_SKIP() << why;
    format(w.path());
    check_image(w, VOLUMES_LINE);
}

TEST(FourKilobyteImage, FdiskToldTheSectorSizeOnAPlainFile)
{
    for (const char *tool : {"fdisk", "mkfs.ext4", "mkswap"})
        if (!installed(tool))
            GTEST_SKIP() << tool << " is not installed: no image of 4096-byte sectors";
    e2e::workdir w;
    ASSERT_EQ(partition(w.path(), false), "");
    format(w.path());
    check_image(w, VOLUMES_LINE);
}

// Unformatted, the entries alone tell it: they fill the image in 4096-byte sectors.
TEST(FourKilobyteImage, UnformattedPartitionsByTheirExtent)
{
    if (!installed("fdisk"))
        GTEST_SKIP() << "fdisk is not installed: no image of 4096-byte sectors";
    e2e::workdir w;
    ASSERT_EQ(partition(w.path(), false), "");
    check_image(w, COVERAGE_LINE);
}

// ewfacquire -P 4096 records the sector size in the set: the set's own line
// says it, nothing is guessed, and the table is read in it.
TEST(FourKilobyteImage, EwfSetThatRecordsFourKilobyteSectors)
{
    for (const char *tool : {"fdisk", "ewfacquire"})
        if (!installed(tool))
            GTEST_SKIP() << tool << " is not installed: no EWF set of 4096-byte sectors";
    e2e::workdir w;
    ASSERT_EQ(partition(w.path(), false), "");
    e2e::shell_ok(w.path(), "ewfacquire -u -q -t set -P 4096 ./img </dev/null >/dev/null 2>&1");
    e2e::result r = w.run("regiondiff", {"t", "h", "o", "set.E01", "00", "./set.E01", "00", "-image", "-layout",
                                         "-new_log", "-comment", "4k"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(layout_extents(r.out), fdisk_extents(w.path())) << r.out;
    const std::string log = w.read("cmpalog.txt");
    EXPECT_NE(log.find("Sector size: logical 4096, physical 4096\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("guessed"), std::string::npos) << log;
}

// The little-endian 32-bit value of the VHDX metadata item with that GUID
// (as stored) set to value; false when the file has no such item. qemu-img
// writes 512 and takes no other size, so the test sets the item itself.
bool set_vhdx_item(std::vector<uint8_t> &b, const std::vector<uint8_t> &item, uint32_t value)
{
    auto at32 = [&](size_t o) { return (uint32_t)b[o] | b[o + 1] << 8 | b[o + 2] << 16 | (uint32_t)b[o + 3] << 24; };
    const std::vector<uint8_t> metadata_region = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                                  0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
    const size_t table = 0x30000;  // the region table
    if (b.size() < table + 16 || memcmp(&b[table], "regi", 4) != 0)
        return false;
    for (uint32_t i = 0; i < at32(table + 8); i++) {
        const size_t e = table + 16 + 32 * (size_t)i;
        if (e + 32 > b.size() || !std::equal(metadata_region.begin(), metadata_region.end(), b.begin() + e))
            continue;
        const size_t meta = at32(e + 16);  // below 4 GiB in a small file
        if (meta + 32 > b.size() || memcmp(&b[meta], "metadata", 8) != 0)
            return false;
        const unsigned entries = b[meta + 10] | b[meta + 11] << 8;
        for (unsigned k = 0; k < entries; k++) {
            const size_t m = meta + 32 + 32 * (size_t)k;
            if (m + 32 > b.size() || !std::equal(item.begin(), item.end(), b.begin() + m))
                continue;
            const size_t v = meta + at32(m + 16);
            if (v + 4 > b.size())
                return false;
            for (int j = 0; j < 4; j++)
                b[v + j] = (uint8_t)(value >> (8 * j));
            return true;
        }
    }
    return false;
}

// A VHDX that records 4096-byte logical sectors: libvhdi says so, the
// format's line shows it, and the table is read in them without a guess.
TEST(FourKilobyteImage, VhdxThatRecordsFourKilobyteSectors)
{
    for (const char *tool : {"fdisk", "qemu-img"})
        if (!installed(tool))
            GTEST_SKIP() << tool << " is not installed: no VHDX of 4096-byte sectors";
    e2e::workdir w;
    ASSERT_EQ(partition(w.path(), false), "");
    e2e::shell_ok(w.path(), "qemu-img convert -f raw -O vhdx img disk.vhdx");
    std::vector<uint8_t> b = w.bytes("disk.vhdx");
    const std::vector<uint8_t> logical = {0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47,
                                          0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};
    const std::vector<uint8_t> physical = {0xC7, 0x48, 0xA3, 0xCD, 0x5D, 0x44, 0x71, 0x44,
                                           0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56};
    ASSERT_TRUE(set_vhdx_item(b, logical, 4096));
    ASSERT_TRUE(set_vhdx_item(b, physical, 4096));
    w.write("disk.vhdx", std::string(b.begin(), b.end()));
    e2e::result r = w.run("regiondiff", {"t", "h", "o", "disk.vhdx", "00", "./disk.vhdx", "00", "-image",
                                         "-layout", "-new_log", "-comment", "4k"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(layout_extents(r.out), fdisk_extents(w.path())) << r.out;
    const std::string log = w.read("cmpalog.txt");
    EXPECT_NE(log.find("VHDX image: dynamic\nSector size: logical 4096, physical 4096\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("guessed"), std::string::npos) << log;
    // Recorded as 512, it is read in 512 as the disk says, guess or not.
    e2e::shell_ok(w.path(), "qemu-img convert -f raw -O vhdx img plain.vhdx");
    r = w.run("regiondiff", {"t", "h", "o", "plain.vhdx", "00", "./plain.vhdx", "00", "-image", "-layout",
                             "-new_log", "-comment", "4k"});
    EXPECT_NE(r.out.find("       256      4351      4096 "), std::string::npos) << r.out;
}

// A block device's sector size is the kernel's: the same bytes behind a
// drive of 512-byte sectors are read in them, without a guess.
TEST(FourKilobyteImage, BlockDeviceKeepsTheKernelsSize)
{
    if (!installed("fdisk"))
        GTEST_SKIP() << "fdisk is not installed: no image of 4096-byte sectors";
    e2e::workdir w;
    ASSERT_EQ(partition(w.path(), false), "");
    const std::vector<uint8_t> bytes = w.bytes("img");
    fixture::image img(bytes.size() / 512);
    img.bytes() = bytes;
    for (unsigned size : {512u, 4096u}) {
        SCOPED_TRACE(size);
        e2e::drive d;
        d.path = size == 512 ? "disk/sda" : "disk/sdb";
        d.logical_sector_size = size;
        d.physical_sector_size = size;
        w.add_drive(d, img);
        e2e::result r = w.run("regiondiff", {"t", "h", "o", d.path, "00", d.path, "00", "-layout",
                                             "-new_log", "-comment", "4k"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(w.read("cmpalog.txt").find("guessed"), std::string::npos);
        if (size == 4096) {
            EXPECT_EQ(layout_extents(r.out), fdisk_extents(w.path())) << r.out;
        } else {
            EXPECT_NE(r.out.find("       256      4351      4096 "), std::string::npos) << r.out;
        }
    }
}

}  // namespace
