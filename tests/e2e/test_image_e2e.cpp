// Regular files opened as raw disk images with -image, without any
// simulated drive: no drive request reaches them.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using e2e::between;
using e2e::workdir;
using fixture::image;

TEST(ImageDrives, DrivediffComparesTwoImageFiles)
{
    workdir w;
    image src(2000), dst(2100);
    src.number_sectors(0, 2000);
    dst.number_sectors(0, 2000).set_byte(700, 3, 0xEE).stamp_fill(2000, 100, 0xF6);
    src.write(w.file("src.img"));
    dst.write(w.file("dst.img"));
    e2e::result r = w.run("drivediff", {"t", "h", "o", "src.img", "00", "dst.img", "F6", "-image",
                                        "-comment", "images"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Open raw disk image  2000 on drive src.img\n"), std::string::npos) << r.out;
    std::string log = e2e::mask(w.read("cmplog.txt"));
    EXPECT_EQ(between(log, "Source Drive", "Sectors compared"),
              "Source Drive src.img\n"
              "00000/254/63 (max cyl/hd values)\n"
              "00001/255/63 (number of cyl/hd)\n"
              "2000 total number of sectors\n"
              "Non-IDE disk\n"
              "Image file: raw, 1024000 bytes\n"
              "Model (raw disk image) serial # ()\n"
              "Hidden area: not applicable (image file)\n"
              "Destination Drive dst.img\n"
              "00000/254/63 (max cyl/hd values)\n"
              "00001/255/63 (number of cyl/hd)\n"
              "2100 total number of sectors\n"
              "Non-IDE disk\n"
              "Image file: raw, 1075200 bytes\n"
              "Model (raw disk image) serial # ()\n"
              "Hidden area: not applicable (image file)\n");
    EXPECT_NE(log.find("Sectors compared:     2000\n"
                       "Sectors match:        1999\n"
                       "Sectors differ:          1\n"
                       "Bytes differ:            1\n"
                       "Diffs range 700\n"
                       "Source (2000) has 100 fewer sectors than destination (2100)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Dst Byte fill (F6):      100\n"), std::string::npos) << log;
}

TEST(ImageDrives, TrailingPartialSectorIsNotPartOfTheDrive)
{
    workdir w;
    image src(100);
    src.number_sectors(0, 100);
    src.write(w.file("a.img"));
    src.write(w.file("b.img"));
    {
        FILE *f = fopen(w.file("b.img").c_str(), "ab");
        fwrite("tail", 1, 4, f);
        fclose(f);
    }
    e2e::result r = w.run("blockdiff", {"t", "h", "o", "a.img", "A", "b.img", "B", "-image",
                                        "-sector", "99", "99", "-comment", "c"});
    EXPECT_EQ(r.status, 0);
    std::string log = e2e::mask(w.read("seclog.txt"));
    EXPECT_NE(log.find("Destination disk Drive b.img\n"
                       "00000/254/63 (max cyl/hd values)\n"
                       "00001/255/63 (number of cyl/hd)\n"
                       "100 total number of sectors\n"
                       "4 bytes after the last whole sector of the image are not part of the drive\n"
                       "Non-IDE disk\n"
                       "Image file: raw, 51204 bytes\n"
                       "Model (raw disk image) serial # ()\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("4 bytes after", log.find("Source disk")), log.find("4 bytes after"))
        << "only the image with a partial sector says so";
    EXPECT_NE(log.find("Compare sectors at: Src 99 (99+0) Dst 99 (99+0)\n0 bytes different\n"),
              std::string::npos);
}

TEST(ImageDrives, RegularFileWithoutImageOptionFailsTheGeometryRequest)
{
    workdir w;
    image(100).write(w.file("a.img"));
    image(100).write(w.file("b.img"));
    e2e::result r = w.run("drivediff", {"t", "h", "o", "a.img", "00", "b.img", "00", "-comment", "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ioctl(HDIO_GETGEO) status\t= -1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("drivediff could not access src drive a.img status code 1\n"),
              std::string::npos);
}

// A block device is probed as without the option; a loop device answers
// no geometry request, so it is refused. Needs root to attach the loop device.
// A real loop device, where this machine lets the test attach one: probed as
// a block device also with -image, its backing file in the drive block.
TEST(ImageDrives, LoopDeviceIsProbedAsALoopDevice)
{
    workdir w;
    image src(200);
    src.number_sectors(0, 200);
    src.write(w.file("loop.img"));
    src.write(w.file("b.img"));
    std::optional<e2e::loop_device> loop(std::in_place, w.file("loop.img"), true);
    if (loop->device.empty())
        GTEST_SKIP() << loop->reason;
    const std::string device = loop->device;
    const std::string name = device.substr(device.rfind('/') + 1);
    e2e::result r = w.run("blockdiff", {"t", "h", "o", device, "A", "b.img", "B", "-image",
                                        "-sector", "199", "199", "-comment", "c"});
    e2e::result d = w.run("drivediff", {"t", "h", "o", device, "00", "b.img", "00", "-image",
                                        "-comment", "c"});
    loop.reset();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Open loop device  200 on drive " + device + "\n"), std::string::npos) << r.out;
    std::string log = e2e::mask(w.read("seclog.txt"));
    EXPECT_EQ(between(log, "Source disk Drive", "Destination disk Drive"),
              "Source disk Drive " + device + "\n"
              "00000/254/63 (max cyl/hd values)\n"
              "00001/255/63 (number of cyl/hd)\n"
              "200 total number of sectors\n"
              "Non-IDE disk\n"
              "Model (loop device) serial # ()\n"
              "Device " + device + "\n"
              "Loop device: " + name + ", backing file " + w.file("loop.img") + "\n"
              "Sector size: logical 512, physical 512\n"
              "Geometry: not reported by the drive; 255 heads and 63 sectors per track assumed\n"
              "Write protected: no\n"
              "Visible sectors: 200 (the size the kernel reports)\n"
              "Hidden area: not applicable (loop device: its sectors lie on other devices)\n");
    EXPECT_NE(log.find("Compare sectors at: Src 199 (199+0) Dst 199 (199+0)\n0 bytes different\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(w.read("cmplog.txt").find("Sectors match:         200\n"), std::string::npos)
        << w.read("cmplog.txt");
}

TEST(ImageDrives, SlicediffFindsAMovedPartitionInAnImage)
{
    workdir w;
    image src(3000), dst(3000);
    src.set_entry(0, 0, fixture::entry(0x83, 63, 1000));
    src.number_sectors(63, 1000);
    dst.set_entry(0, 0, fixture::entry(0x83, 1008, 1000));
    dst.copy_from(src, 63, 1008, 1000);
    src.write(w.file("src.img"));
    dst.write(w.file("dst.img"));
    e2e::result r = w.run("slicediff", {"t", "h", "o", "src.img", "00", "dst.img", "00", "-image",
                                        "-select", "1", "1", "-comment", "c"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string log = e2e::mask(w.read("cmpptlog.txt"));
    EXPECT_NE(log.find("Source base sector 63 Destination base sector 1008\n"
                       "Sectors compared:         1000\n"
                       "Sectors match:            1000\n"
                       "Sectors differ:              0\n"),
              std::string::npos)
        << log;
}

TEST(ImageDrives, BlockeditFillChangesTheImageFileOnly)
{
    workdir w;
    image img(300);
    img.number_sectors(0, 300);
    img.write(w.file("disk.img"));
    e2e::result r = w.run("blockedit", {"t", "h", "o", "disk.img", "-fill", "100", "100", "0", "F6",
                                        "-image", "-comment", "c"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> after = w.bytes("disk.img");
    ASSERT_EQ(after.size(), img.bytes().size());
    // 100 under 255 heads: cylinder 0, head 1, sector 38.
    image expected = img;
    std::vector<uint8_t> stamp(512, 0xF6);
    const std::string text = "00000/001/38 000000000100";
    std::copy(text.begin(), text.end(), stamp.begin());
    stamp[25] = 0;
    expected.set_bytes(100, 0, stamp);
    EXPECT_EQ(after, expected.bytes());
    EXPECT_NE(e2e::mask(w.read("cg-img-flog.txt")).find("\nUsing 255 heads\n"), std::string::npos);
}

TEST(ImageDrives, RegiondiffLaysOutImageFiles)
{
    workdir w;
    image img(3000);
    img.set_entry(0, 0, fixture::entry(0x83, 63, 1000));
    img.write(w.file("src.img"));
    img.write(w.file("dst.img"));
    e2e::result r = w.run("regiondiff", {"t", "h", "o", "src.img", "00", "dst.img", "00", "-image",
                                         "-layout", "-comment", "c"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string log = e2e::mask(w.read("cmpalog.txt"));
    EXPECT_NE(log.find("Source disk layout:  00001/255/63 3000 total sectors on disk\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" 1 P        63      1062      1000     0.51MB     0.49BMB\n"
                       " 2 U      1063      2999      1937     0.99MB     0.95BMB\n"),
              std::string::npos)
        << log;
}

// A write past the end of a drive is refused, and the file behind it never
// grows: on an image opened with -image and on a simulated drive alike.
TEST(ImageDrives, WritePastTheEndNeverGrowsTheFile)
{
    const struct {
        const char *name;
        bool simulated;
        std::string message;
    } cases[] = {
        {"image", false, "An attempt was made to access an invalid address (LBA): 100 on disk.img\n"},
        {"simulated drive", true,
         "Error: 28 (No space left on device) has occurred attempting to write from disk/hda\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        image img(10);
        img.number_sectors(0, 10);
        std::string path = c.simulated ? "disk/hda" : "disk.img";
        if (c.simulated) {
            e2e::drive d;
            d.path = path;
            d.cylinders = 1;
            w.add_drive(d, img);
        } else {
            img.write(w.file(path));
        }
        for (const char *op : {"-zero", "-fill"}) {
            SCOPED_TRACE(op);
            std::vector<std::string> a = {"t", "h", "o", path, op, "100"};
            if (std::string(op) == "-fill")
                a.insert(a.end(), {"100", "0", "F6"});
            if (!c.simulated)
                a.push_back("-image");
            a.insert(a.end(), {"-comment", "c", "-log_name", "edit.txt"});
            e2e::result r = w.run("blockedit", a);
            EXPECT_EQ(r.status, 1);  // the operation failed at the drive
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            EXPECT_EQ(w.bytes(path), img.bytes()) << "the file is unchanged, not longer";
        }
        std::string log = w.read("edit.txt");
        EXPECT_NE(log.find("Zero 100 failed\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Fill 100 failed\n"), std::string::npos) << log;
    }
}

}  // namespace
