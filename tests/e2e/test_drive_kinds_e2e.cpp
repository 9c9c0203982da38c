// Every kind of block device a user has, simulated: the drive is a block
// device node whose sysfs entries (in a tree the simulated drive points /sys
// at) tell the kind, answering the requests such a device answers. Each
// compare program and the sector editor runs on each kind, its identity in
// the run log; sd and hd drives keep their classic drive block.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;

// Who answered the geometry request: an sd or hd drive, whose geometry is
// its own, or a driver that makes one up.
enum geometry_source { DRIVE_GEOMETRY, DRIVER_GEOMETRY };

// The two geometry lines and the total of a drive block, with the warning a
// drive's own geometry of other than 63 sectors per track gets.
lines_t geometry_lines(uint64_t cylinders, unsigned heads, unsigned sectors, uint64_t total,
                       geometry_source source)
{
    char max_line[64], count_line[64];
    snprintf(max_line, sizeof max_line, "%05llu/%03u/%02u (max cyl/hd values)",
             (unsigned long long)(cylinders - 1), heads - 1, sectors);
    snprintf(count_line, sizeof count_line, "%05llu/%03u/%02u (number of cyl/hd)",
             (unsigned long long)cylinders, heads, sectors);
    lines_t l = {max_line, count_line, std::to_string(total) + " total number of sectors"};
    if (sectors != 63 && source == DRIVE_GEOMETRY)
        l.push_back("WARNING: disk is not supported; it has other than 63 sectors per track.");
    return l;
}

const uint64_t SECTORS = 3000;
const std::string WRITABLE = "Write protected: no";
const std::string ASSUMED =
    "Geometry: not reported by the drive; 255 heads and 63 sectors per track assumed";
const std::string MADE_UP16 =
    "Geometry: made up by the driver; 16 heads and 63 sectors per track reported, addressed with 16 heads "
    "and 63 sectors per track";

// The sysfs entries of a SCSI disk (sd) or an old IDE disk (hd) at MAJ:MIN.
void disk_with_driver(e2e::workdir &w, const std::string &number, const std::string &name,
                      const std::string &driver)
{
    const std::string dev = "/sys/devices/pci0000:00/0000:00:1f.2/host0/target0:0:0/0:0:0:0";
    w.sysfs_link("/sys/dev/block/" + number, "../../devices/pci0000:00/0000:00:1f.2/host0/"
                                             "target0:0:0/0:0:0:0/block/" + name);
    w.sysfs_file(dev + "/block/" + name + "/dev", number + "\n");
    w.sysfs_link(dev + "/block/" + name + "/device", "../../../0:0:0:0");
    w.sysfs_link(dev + "/driver", "../../../../../../bus/scsi/drivers/" + driver);
}

void nvme_tree(e2e::workdir &w, bool with_class_attributes)
{
    const std::string ctrl = "/sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    w.sysfs_link("/sys/dev/block/259:0", "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n2");
    w.sysfs_file(ctrl + "/nvme0n2/dev", "259:0\n");
    w.sysfs_link(ctrl + "/nvme0n2/device", "../../nvme0");
    w.sysfs_link(ctrl + "/device", "../../../0000:00:04.0");
    w.sysfs_link("/sys/devices/pci0000:00/0000:00:04.0/driver", "../../../bus/pci/drivers/nvme");
    if (with_class_attributes) {
        w.sysfs_link("/sys/class/nvme/nvme0", "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0");
        w.sysfs_file(ctrl + "/model", "SYSFS NVME MODEL                        \n");
        w.sysfs_file(ctrl + "/serial", "SYSFSSERIAL7\n");
        w.sysfs_file(ctrl + "/firmware_rev", "4.5.6\n");
        w.sysfs_file(ctrl + "/nvme0n2/nsid", "2\n");
    }
}

void virtual_block(e2e::workdir &w, const std::string &number, const std::string &name,
                   const std::vector<std::pair<std::string, std::string>> &files,
                   const std::vector<std::pair<std::string, std::string>> &links = {})
{
    const std::string dir = "/sys/devices/virtual/block/" + name;
    w.sysfs_link("/sys/dev/block/" + number, "../../devices/virtual/block/" + name);
    w.sysfs_file(dir + "/dev", number + "\n");
    for (const auto &[file, text] : files)
        w.sysfs_file(dir + "/" + file, text);
    for (const auto &[link, target] : links)
        w.sysfs_link(dir + "/" + link, target);
}

struct kind_case {
    const char *name;
    std::string path;    // the path the programs are given
    std::string node;    // the image behind it, relative to the workdir
    std::string number;  // its block-device number
    std::function<void(e2e::drive &)> answers;
    std::function<void(e2e::workdir &)> tree;
    std::string open_identity;  // "<model> <serial>" of the "Open ..." line
    // The drive block after its label line; "@" stands for the workdir.
    lines_t block;
};

std::vector<kind_case> kind_cases()
{
    const lines_t classic16 = geometry_lines(2, 16, 63, SECTORS, DRIVE_GEOMETRY);
    const lines_t driver16 = geometry_lines(2, 16, 63, SECTORS, DRIVER_GEOMETRY);
    auto lines = [](std::initializer_list<lines_t> parts) {
        lines_t all;
        for (const lines_t &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    return {
        {"nvme",
         "disk/nvme0n2",
         "disk/nvme0n2",
         "259:0",
         [](e2e::drive &d) {
             d.heads = 64;  // what the NVMe driver makes up
             d.sectors = 32;
             d.cylinders = 1;
             d.model = "SIM NVME MODEL";
             d.serial = "NVME0001";
             d.firmware = "1.2.3";
             d.nvme_namespace = 2;
             d.logical_sector_size = 4096;
             d.physical_sector_size = 4096;
         },
         [](e2e::workdir &w) { nvme_tree(w, false); },
         "SIM NVME MODEL NVME0001",
         lines({geometry_lines(1, 64, 32, SECTORS, DRIVER_GEOMETRY),
                {"Non-IDE disk", "Model (SIM NVME MODEL) serial # (NVME0001)", "Device @/disk/nvme0n2",
                 "NVMe drive: firmware 1.2.3, namespace 2", "Sector size: logical 4096, physical 4096",
                 "Geometry: made up by the driver; 64 heads and 32 sectors per track reported, addressed "
                 "with 64 heads and 63 sectors per track",
                 WRITABLE}})},
        {"nvme without the admin request (sysfs)",
         "disk/nvme0n2",
         "disk/nvme0n2",
         "259:0",
         [](e2e::drive &d) {
             d.geometry_fails = true;
             d.nvme_identify_fails = true;
         },
         [](e2e::workdir &w) { nvme_tree(w, true); },
         "SYSFS NVME MODEL SYSFSSERIAL7",
         lines({geometry_lines(1, 255, 63, SECTORS, DRIVER_GEOMETRY),
                {"Non-IDE disk", "Model (SYSFS NVME MODEL) serial # (SYSFSSERIAL7)", "Device @/disk/nvme0n2",
                 "NVMe drive: firmware 4.5.6, namespace 2", "Sector size: logical 512, physical 512",
                 ASSUMED, WRITABLE}})},
        {"nvme through a by-id link",
         "disk/by-id/nvme-SIM_NVME_MODEL_NVME0001",
         "disk/nvme0n2",
         "259:0",
         [](e2e::drive &d) {
             d.model = "SIM NVME MODEL";
             d.serial = "NVME0001";
             d.firmware = "1.2.3";
             d.nvme_namespace = 2;
         },
         [](e2e::workdir &w) {
             nvme_tree(w, false);
             w.link("disk/by-id/nvme-SIM_NVME_MODEL_NVME0001", "../nvme0n2");
         },
         "SIM NVME MODEL NVME0001",
         lines({driver16,
                {"Non-IDE disk", "Model (SIM NVME MODEL) serial # (NVME0001)", "Device @/disk/nvme0n2",
                 "NVMe drive: firmware 1.2.3, namespace 2", "Sector size: logical 512, physical 512",
                 MADE_UP16, WRITABLE}})},
        {"virtio",
         "disk/vda",
         "disk/vda",
         "254:0",
         [](e2e::drive &d) { d.physical_sector_size = 4096; },
         [](e2e::workdir &w) {
             w.sysfs_link("/sys/dev/block/254:0", "../../devices/pci0000:00/0000:00:02.0/virtio1/block/vda");
             const std::string dev = "/sys/devices/pci0000:00/0000:00:02.0/virtio1";
             w.sysfs_file(dev + "/block/vda/dev", "254:0\n");
             w.sysfs_file(dev + "/block/vda/serial", "10485966630952072460");
             w.sysfs_link(dev + "/block/vda/device", "../../../virtio1");
             w.sysfs_link(dev + "/driver", "../../../../bus/virtio/drivers/virtio_blk");
         },
         "virtio disk 10485966630952072460",
         lines({driver16,
                {"Non-IDE disk", "Model (virtio disk) serial # (10485966630952072460)", "Device @/disk/vda",
                 "Virtio drive: vda, serial 10485966630952072460",
                 "Sector size: logical 512, physical 4096", MADE_UP16, WRITABLE}})},
        {"md",
         "disk/md0",
         "disk/md0",
         "9:0",
         [](e2e::drive &d) {
             d.heads = 2;  // what md makes up
             d.sectors = 4;
             d.cylinders = 375;
         },
         [](e2e::workdir &w) {
             virtual_block(w, "9:0", "md0", {{"md/level", "raid1\n"}, {"md/raid_disks", "3\n"}},
                           {{"md/rd0", "dev-sdb1"}, {"md/rd2", "dev-sdc1"}});  // slot 1 failed
         },
         "md raid1 ",
         lines({geometry_lines(375, 2, 4, SECTORS, DRIVER_GEOMETRY),
                {"Non-IDE disk", "Model (md raid1) serial # ()", "Device @/disk/md0",
                 "MD array: md0, level raid1, members sdb1 sdc1", "Sector size: logical 512, physical 512",
                 "Geometry: made up by the driver; 2 heads and 4 sectors per track reported, addressed with "
                 "2 heads and 63 sectors per track",
                 WRITABLE}})},
        {"dm, read-only",
         "disk/mapper/evidence",
         "disk/dm-0",
         "253:0",
         [](e2e::drive &d) {
             d.heads = 0;  // dm answers the geometry request with zeros
             d.sectors = 0;
             d.read_only = true;
         },
         [](e2e::workdir &w) {
             virtual_block(w, "253:0", "dm-0",
                           {{"dm/name", "evidence\n"}, {"dm/uuid", "CRYPT-LUKS2-0123-evidence\n"}});
             w.link("disk/mapper/evidence", "../dm-0");
         },
         "evidence ",
         lines({geometry_lines(1, 255, 63, SECTORS, DRIVER_GEOMETRY),
                {"Non-IDE disk", "Model (evidence) serial # ()", "Device @/disk/dm-0",
                 "Device mapper: dm-0, name evidence, uuid CRYPT-LUKS2-0123-evidence",
                 "Sector size: logical 512, physical 512", ASSUMED,
                 "Write protected: yes (read-only device)"}})},
        {"loop",
         "disk/loop0",
         "disk/loop0",
         "7:0",
         [](e2e::drive &d) { d.geometry_fails = true; },
         [](e2e::workdir &w) {
             virtual_block(w, "7:0", "loop0",
                           {{"loop/backing_file", "/cases/a.img\n"}, {"loop/offset", "1048576\n"}});
         },
         "loop device ",
         lines({geometry_lines(1, 255, 63, SECTORS, DRIVER_GEOMETRY),
                {"Non-IDE disk", "Model (loop device) serial # ()", "Device @/disk/loop0",
                 "Loop device: loop0, backing file /cases/a.img, offset 1048576",
                 "Sector size: logical 512, physical 512", ASSUMED, WRITABLE}})},
        {"another block device",
         "disk/mmcblk0",
         "disk/mmcblk0",
         "179:0",
         [](e2e::drive &d) {
             d.heads = 4;  // what the MMC driver makes up
             d.sectors = 16;
             d.cylinders = 47;
         },
         [](e2e::workdir &w) {
             w.sysfs_link("/sys/dev/block/179:0", "../../devices/platform/mmc0/mmc0:0001/block/mmcblk0");
             const std::string dev = "/sys/devices/platform/mmc0/mmc0:0001";
             w.sysfs_file(dev + "/block/mmcblk0/dev", "179:0\n");
             w.sysfs_link(dev + "/block/mmcblk0/device", "../../../mmc0:0001");
             w.sysfs_file(dev + "/name", "SD32G\n");
             w.sysfs_file(dev + "/serial", "0x1234abcd\n");
             w.sysfs_link(dev + "/driver", "../../../../bus/mmc/drivers/mmcblk");
         },
         "SD32G 0x1234abcd",
         lines({geometry_lines(47, 4, 16, SECTORS, DRIVER_GEOMETRY),
                {"Non-IDE disk", "Model (SD32G) serial # (0x1234abcd)", "Device @/disk/mmcblk0",
                 "Block device: mmcblk0, driver mmcblk", "Sector size: logical 512, physical 512",
                 "Geometry: made up by the driver; 4 heads and 16 sectors per track reported, addressed with "
                 "4 heads and 63 sectors per track",
                 WRITABLE}})},
        // sd and hd: the classic block, line for line.
        {"sd",
         "disk/sda",
         "disk/sda",
         "8:0",
         [](e2e::drive &) {},
         [](e2e::workdir &w) { disk_with_driver(w, "8:0", "sda", "sd"); },
         "SIM DISK MODEL   SIM0001",
         lines({classic16, {"Non-IDE disk", "Model (SIM DISK MODEL  ) serial # (SIM0001)"}})},
        {"sd of 32 sectors per track",
         "disk/sda",
         "disk/sda",
         "8:0",
         [](e2e::drive &d) {
             d.heads = 64;
             d.sectors = 32;
             d.cylinders = 1;
         },
         [](e2e::workdir &w) { disk_with_driver(w, "8:0", "sda", "sd"); },
         "SIM DISK MODEL   SIM0001",
         lines({geometry_lines(1, 64, 32, SECTORS, DRIVE_GEOMETRY),
                {"Non-IDE disk", "Model (SIM DISK MODEL  ) serial # (SIM0001)"}})},
        {"sd of 4096-byte sectors",
         "disk/sda",
         "disk/sda",
         "8:0",
         [](e2e::drive &d) {
             d.logical_sector_size = 4096;
             d.physical_sector_size = 4096;
         },
         [](e2e::workdir &w) { disk_with_driver(w, "8:0", "sda", "sd"); },
         "SIM DISK MODEL   SIM0001",
         lines({classic16,
                {"Non-IDE disk", "Model (SIM DISK MODEL  ) serial # (SIM0001)",
                 "Sector size: logical 4096, physical 4096"}})},
        {"SATA sd through a by-id link",
         "disk/by-id/ata-SIMULATED_SATA",
         "disk/sda",
         "8:0",
         [](e2e::drive &d) {
             d.vendor = "ATA";
             d.model = "SIMULATED SATA DRIVE OF A LONG NAME";
             d.ata_model = "SIMULATED SATA DRIVE OF A LONG NAME";
             d.ata_firmware = "FW1.0";
         },
         [](e2e::workdir &w) {
             disk_with_driver(w, "8:0", "sda", "sd");
             w.link("disk/by-id/ata-SIMULATED_SATA", "../sda");
         },
         "SIMULATED SATA D SIM0001",
         lines({classic16,
                {"Non-IDE disk", "Model (SIMULATED SATA D) serial # (SIM0001)", "Device @/disk/sda",
                 "ATA drive: model SIMULATED SATA DRIVE OF A LONG NAME, firmware FW1.0"}})},
        // A partition's kind is its disk's, whatever its name says.
        {"partition of an sd disk",
         "disk/part1",
         "disk/part1",
         "8:1",
         [](e2e::drive &) {},
         [](e2e::workdir &w) {
             disk_with_driver(w, "8:0", "sda", "sd");
             const std::string disk = "/sys/devices/pci0000:00/0000:00:1f.2/host0/target0:0:0/0:0:0:0/block/sda";
             w.sysfs_link("/sys/dev/block/8:1", "../../devices/pci0000:00/0000:00:1f.2/host0/"
                                                "target0:0:0/0:0:0:0/block/sda/sda1");
             w.sysfs_file(disk + "/sda1/dev", "8:1\n");
             w.sysfs_file(disk + "/sda1/partition", "1\n");
         },
         "SIM DISK MODEL   SIM0001",
         lines({classic16, {"Non-IDE disk", "Model (SIM DISK MODEL  ) serial # (SIM0001)"}})},
        {"hd",
         "disk/hdc",
         "disk/hdc",
         "22:0",
         [](e2e::drive &) {},
         [](e2e::workdir &w) { disk_with_driver(w, "22:0", "hdc", "ide-disk"); },
         "SIM DISK MODEL                           SIM0001             ",
         lines({classic16,
                {"IDE disk: Model (SIM DISK MODEL                          ) serial # (SIM0001             )"}})},
        {"hd of 32 sectors per track",
         "disk/hdc",
         "disk/hdc",
         "22:0",
         [](e2e::drive &d) {
             d.heads = 64;
             d.sectors = 32;
             d.cylinders = 1;
         },
         [](e2e::workdir &w) { disk_with_driver(w, "22:0", "hdc", "ide-disk"); },
         "SIM DISK MODEL                           SIM0001             ",
         lines({geometry_lines(1, 64, 32, SECTORS, DRIVE_GEOMETRY),
                {"IDE disk: Model (SIM DISK MODEL                          ) serial # (SIM0001             )"}})},
    };
}

struct program_case {
    const char *program;
    std::vector<std::string> args;  // after "t h o"; "SRC" is the kind's path
    std::string log;                // the run log
    std::string label;              // of the kind's drive block
    std::string result;             // a line of the log that shows the run compared or read
    bool reads_tables;              // reads the partition tables (in the drive's own sectors)
};

const std::vector<program_case> &program_cases()
{
    static const std::vector<program_case> cases = {
        {"drivediff", {"SRC", "00", "disk/sdz", "00"}, "cmplog.txt", "Source", "Sectors match:        2999",
         false},
        {"slicediff", {"SRC", "00", "disk/sdz", "00", "-select", "1", "1"}, "cmpptlog.txt", "Source disk",
         "Sectors match:            2000", true},
        {"regiondiff", {"SRC", "00", "disk/sdz", "00"}, "cmpalog.txt", "Source Disk",
         "Partitions   1          2000 diffs          0", true},
        {"blockdiff", {"SRC", "S", "disk/sdz", "D", "-sector", "100", "100"}, "seclog.txt", "Source disk",
         "0 bytes different", false},
        {"blockedit", {"SRC", "-read", "100", "0", "16", "-log_name", "edit.txt"}, "edit.txt",
         "Target disk", "Disk addr lba 100  C/H/S 0/1/38 offset 0", false},
    };
    return cases;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The lines after "<label> Drive <path>" in a log, as many as want has.
lines_t block_after(const lines_t &log, const std::string &header, size_t count)
{
    for (size_t i = 0; i < log.size(); i++)
        if (log[i] == header)
            return lines_t(log.begin() + (long)i + 1,
                           log.begin() + (long)std::min(log.size(), i + 1 + count));
    return {"(no line " + header + ")"};
}

// A line that the probe may add to a drive block.
bool is_drive_line(const std::string &line)
{
    for (const char *start : {"Device ", "Sector size:", "Geometry:", "Write protected:", "NVMe drive:",
                              "Virtio drive:", "MD array:", "Device mapper:", "Loop device:",
                              "Block device:", "ATA drive:"})
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

TEST(DriveKinds, EveryProgramRunsOnEveryKindWithItsIdentityInTheLog)
{
    fixture::image img(SECTORS);
    img.set_entry(0, 0, fixture::entry(0x83, 63, 2000)).number_sectors(1, SECTORS - 1);
    for (const kind_case &k : kind_cases()) {
        for (const program_case &p : program_cases()) {
            SCOPED_TRACE(std::string(k.name) + " / " + p.program);
            e2e::workdir w;
            e2e::drive d;
            d.path = k.node;
            d.block_device = k.number;
            k.answers(d);
            // A table in 4096-byte sectors describes other sectors than this
            // image's 512-byte one: tables are a test of their own.
            if (p.reads_tables && d.logical_sector_size != 512)
                continue;
            w.add_drive(d, img);
            e2e::drive other;
            other.path = "disk/sdz";
            fixture::image copy = img;
            copy.set_byte(SECTORS - 1, 0, 0xEE);  // one difference, past the partition
            w.add_drive(other, copy);
            k.tree(w);

            std::vector<std::string> args = {"t", "h", "o"};
            for (const std::string &a : p.args)
                args.push_back(a == "SRC" ? k.path : a);
            args.insert(args.end(), {"-comment", "kinds"});
            e2e::result r = w.run(p.program, args, "");
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("Open " + k.open_identity + " " + std::to_string(SECTORS) +
                                 " on drive " + k.path + "\n"),
                      std::string::npos)
                << r.out;
            lines_t want;
            for (const std::string &line : k.block)
                want.push_back(replace_all(line, "@", w.path()));
            lines_t log = e2e::lines(e2e::mask(w.read(p.log)));
            lines_t got = block_after(log, p.label + " Drive " + k.path, want.size() + 1);
            if (got.size() > want.size()) {
                // The block ends where the case says: no added line follows.
                EXPECT_FALSE(is_drive_line(got.back())) << got.back();
                got.pop_back();
            }
            EXPECT_EQ(got, want);
            EXPECT_NE(std::find(log.begin(), log.end(), p.result), log.end()) << w.read(p.log);
        }
    }
}

// A simulated drive that is no block device known to sysfs keeps the rule of
// the path's letters, whatever a tree says about other devices.
TEST(DriveKinds, AFileThatIsNoBlockDeviceKeepsTheClassicProbe)
{
    e2e::workdir w;
    e2e::drive d;
    d.path = "disk/sdq";
    d.geometry_fails = true;
    w.add_drive(d, fixture::image(200));
    nvme_tree(w, true);
    e2e::result r = w.run("drivediff", {"t", "h", "o", "disk/sdq", "00", "disk/sdq", "00", "-comment", "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ioctl(HDIO_GETGEO) status\t= -1\n"), std::string::npos) << r.out;
}

// The report's drive records say which geometry a driver made up: the NVMe
// source's, not that of the destination that is no block device sysfs knows,
// which keeps its warning in the log.
TEST(DriveKinds, ReportTellsAGeometryTheDriverMadeUp)
{
    e2e::workdir w;
    fixture::image img(SECTORS);
    for (const char *path : {"disk/nvme0n2", "disk/sdz"}) {
        e2e::drive d;
        d.path = path;
        d.heads = 64;
        d.sectors = 32;
        d.cylinders = 1;
        if (std::string(path) == "disk/nvme0n2")
            d.block_device = "259:0";
        w.add_drive(d, img);
    }
    nvme_tree(w, true);
    e2e::result r = w.run("drivediff", {"t", "h", "o", "disk/nvme0n2", "00", "disk/sdz", "00", "-comment",
                                        "c", "-report", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(artifacts::schema_violations(w.file("r.json")), "");
    nlohmann::json drives = nlohmann::json::parse(w.read("r.json"))["drives"];
    ASSERT_EQ(drives.size(), 2u);
    const std::string line = "Geometry: made up by the driver; 64 heads and 32 sectors per track reported, "
                             "addressed with 64 heads and 63 sectors per track";
    EXPECT_EQ(drives[0]["geometry"]["made_up_by_driver"], true);
    EXPECT_EQ(drives[0]["geometry"]["sectors_per_track"], 32);
    EXPECT_NE(std::find(drives[0]["drive_block_lines"].begin(), drives[0]["drive_block_lines"].end(), line),
              drives[0]["drive_block_lines"].end())
        << drives[0]["drive_block_lines"];
    EXPECT_EQ(drives[1]["geometry"]["made_up_by_driver"], false);
    EXPECT_EQ(drives[1]["geometry"]["sectors_per_track"], 32);

    lines_t log = e2e::lines(w.read("cmplog.txt"));
    const std::string warning = "WARNING: disk is not supported; it has other than 63 sectors per track.";
    EXPECT_EQ(std::count(log.begin(), log.end(), warning), 1) << w.read("cmplog.txt");
    EXPECT_EQ(block_after(log, "Destination Drive disk/sdz", 4).back(), warning);
}

}  // namespace

// A drive of 4096-byte logical sectors: its partition table counts in its own
// sectors, every other number in 512-byte sectors.
TEST(DriveKinds, TablesOfA4096ByteSectorDriveCountInItsOwnSectors)
{
    e2e::workdir w;
    fixture::image src(SECTORS);
    src.set_entry(0, 0, fixture::entry(0x83, 16, 200)).number_sectors(1, SECTORS - 1);  // 128..1727
    fixture::image dst = src;
    dst.set_byte(128 + 5, 0, 0xEE).set_byte(1727, 0, 0xEE).set_byte(1728, 0, 0xEE);
    for (const char *path : {"disk/sda", "disk/sdb"}) {
        e2e::drive d;
        d.path = path;
        d.logical_sector_size = 4096;
        d.physical_sector_size = 4096;
        w.add_drive(d, std::string(path) == "disk/sda" ? src : dst);
    }
    e2e::result r = w.run("slicediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-select", "1",
                                        "1", "-comment", "4k"});
    EXPECT_EQ(r.status, 0) << r.out;
    lines_t log = e2e::lines(e2e::mask(w.read("cmpptlog.txt")));
    lines_t want = geometry_lines(2, 16, 63, SECTORS, DRIVE_GEOMETRY);
    want.insert(want.end(), {"Non-IDE disk", "Model (SIM DISK MODEL  ) serial # (SIM0001)",
                             "Sector size: logical 4096, physical 4096"});
    EXPECT_EQ(block_after(log, "Source disk Drive disk/sda", want.size()), want);
    for (const char *line : {"Sectors compared:         1600", "Sectors differ:              2",
                             "Diffs range:  5, 1599"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << w.read("cmpptlog.txt");
}
