// Hidden areas end to end: a table of source drives (no hidden area, HPA,
// DCO, both, accessible max address, an HPA the kernel unlocked, a bridge
// that refuses pass-through, a 28-bit drive, NVMe controllers with one
// namespace, a second one and unallocated capacity) through every program
// that opens a drive. Each run's drive block, report object, warnings and
// verdict are checked, and the workdir fails the test on any command that
// is not on the read-only list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;
using json = nlohmann::json;

const uint64_t SECTORS = 400;  // e2e::drive_image
const std::string VISIBLE = "Visible sectors: 400 (the size the kernel reports)";

// The sysfs entries of an NVMe namespace nvme0n2 (259:0) below controller nvme0.
void nvme_tree(e2e::workdir &w)
{
    const std::string ctrl = "/sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    w.sysfs_link("/sys/dev/block/259:0", "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n2");
    w.sysfs_file(ctrl + "/nvme0n2/dev", "259:0\n");
    w.sysfs_link(ctrl + "/nvme0n2/device", "../../nvme0");
    w.sysfs_link(ctrl + "/device", "../../../0000:00:04.0");
    w.sysfs_link("/sys/devices/pci0000:00/0000:00:04.0/driver", "../../../bus/pci/drivers/nvme");
}

struct drive_case {
    const char *name;
    bool nvme;                                  // the source is nvme0n2, else disk/sda
    std::function<void(e2e::drive &)> answers;  // what the source answers
    lines_t lines;                              // its hidden-area lines, in order
    std::string state;                          // hidden_areas.state
    lines_t commands;                           // commands the source must have seen
    lines_t warnings;                           // of a compare against a drive with none
    bool ide = false;                           // the source is disk/hda, asked through the IDE driver
};

// An ATA drive with an HPA feature and nothing hidden.
void plain_ata(e2e::drive &d)
{
    d.cylinders = 1;
    d.ata = true;
    d.ata_hpa = true;
}

void nvme_drive(e2e::drive &d)
{
    d.block_device = "259:0";
    d.heads = 64;
    d.sectors = 32;
    d.cylinders = 1;
    d.model = "SIM NVME MODEL";
    d.serial = "NVME0001";
    d.firmware = "1.2.3";
    d.nvme_namespace = 2;
}

const std::string IDENTIFY = "ata ec 0000 sat16";
const std::string NATIVE_EXT = "ata 27 0000 sat16";
const std::string NATIVE_28 = "ata f8 0000 sat16";
const std::string DCO_IDENTIFY = "ata b1 00c2 sat16";
const std::string AMA_GET = "ata 78 0000 sat16";

std::vector<drive_case> drive_cases()
{
    const std::string not_compared = "; those sectors were not compared";
    return {
        {"no hidden area", false, plain_ata,
         {VISIBLE, "ATA capacity: user addressable 400, native max 400, DCO max not read (no DCO feature)",
          "Hidden area: none"},
         "none", {IDENTIFY, NATIVE_EXT}, {}},
        {"HPA", false, [](e2e::drive &d) { plain_ata(d); d.ata_native = 500; },
         {VISIBLE, "ATA capacity: user addressable 400, native max 500, DCO max not read (no DCO feature)",
          "Hidden area: HPA of 100 sectors (LBA 400-499)"},
         "hpa", {IDENTIFY, NATIVE_EXT},
         {"WARNING: the source has a hidden area of 100 sectors (HPA) that the destination does not show" +
              not_compared,
          "WARNING: the drives differ in native size: source 500 sectors, destination 400 sectors"}},
        {"DCO", false, [](e2e::drive &d) { plain_ata(d); d.ata_dco = true; d.ata_dco_max = 600; },
         {VISIBLE, "ATA capacity: user addressable 400, native max 400, DCO max 600",
          "Hidden area: DCO of 200 sectors (LBA 400-599)"},
         "dco", {IDENTIFY, NATIVE_EXT, DCO_IDENTIFY},
         {"WARNING: the source has a hidden area of 200 sectors (DCO) that the destination does not show" +
              not_compared,
          "WARNING: the drives differ in native size: source 600 sectors, destination 400 sectors"}},
        {"HPA and DCO", false,
         [](e2e::drive &d) { plain_ata(d); d.ata_native = 500; d.ata_dco = true; d.ata_dco_max = 600; },
         {VISIBLE, "ATA capacity: user addressable 400, native max 500, DCO max 600",
          "Hidden area: HPA of 100 sectors (LBA 400-499)", "Hidden area: DCO of 100 sectors (LBA 500-599)"},
         "hpa", {IDENTIFY, NATIVE_EXT, DCO_IDENTIFY},
         {"WARNING: the source has a hidden area of 100 sectors (HPA) that the destination does not show" +
              not_compared,
          "WARNING: the source has a hidden area of 100 sectors (DCO) that the destination does not show" +
              not_compared,
          "WARNING: the drives differ in native size: source 600 sectors, destination 400 sectors"}},
        {"accessible max address", false,
         [](e2e::drive &d) { d.ata = true; d.ata_ama = true; d.ata_ama_native = 450; },
         {VISIBLE,
          "ATA capacity: user addressable 400, native max 450 (accessible max address), DCO max not read (no DCO "
          "feature)",
          "Hidden area: AMA of 50 sectors (LBA 400-449)"},
         "ama", {IDENTIFY, AMA_GET},
         {"WARNING: the source has a hidden area of 50 sectors (AMA) that the destination does not show" +
              not_compared,
          "WARNING: the drives differ in native size: source 450 sectors, destination 400 sectors"}},
        {"HPA unlocked by the kernel", false, [](e2e::drive &d) { plain_ata(d); d.ata_user = 350; d.ata_native = 400; },
         {VISIBLE, "ATA capacity: user addressable 350, native max 400, DCO max not read (no DCO feature)",
          "Hidden area: HPA unlocked by the kernel (visible size above IDENTIFY's)"},
         "unlocked_by_kernel", {IDENTIFY, NATIVE_EXT}, {}},
        {"bridge that refuses pass-through", false, [](e2e::drive &d) { plain_ata(d); d.ata_refuses = true; },
         {VISIBLE,
          "Hidden area: unknown (IDENTIFY DEVICE through ATA PASS-THROUGH failed: refused (SCSI status 02h, "
          "sense key 5, ASC 20h))"},
         "unknown", {IDENTIFY}, {}},
        {"28-bit drive", false, [](e2e::drive &d) { plain_ata(d); d.ata_lba48 = false; d.ata_native = 500; },
         {VISIBLE, "ATA capacity: user addressable 400 (28-bit), native max 500, DCO max not read (no DCO feature)",
          "Hidden area: HPA of 100 sectors (LBA 400-499)"},
         "hpa", {IDENTIFY, NATIVE_28},
         {"WARNING: the source has a hidden area of 100 sectors (HPA) that the destination does not show" +
              not_compared,
          "WARNING: the drives differ in native size: source 500 sectors, destination 400 sectors"}},
        {"IDE drive with an HPA", false, [](e2e::drive &d) { plain_ata(d); d.ata_native = 500; },
         {VISIBLE, "ATA capacity: user addressable 400, native max 500, DCO max not read (no DCO feature)",
          "Hidden area: HPA of 100 sectors (LBA 400-499)"},
         "hpa", {"ata ec 0000 hdio_cmd", "ata f8 0000 hdio_task"},
         {"WARNING: the source has a hidden area of 100 sectors (HPA) that the destination does not show" +
              not_compared,
          "WARNING: the drives differ in native size: source 500 sectors, destination 400 sectors"},
         true},
        {"NVMe with one namespace", true,
         [](e2e::drive &d) {
             nvme_drive(d);
             d.nvme_ns_management = true;
             d.nvme_namespaces = {{2, SECTORS, 9, true}};
         },
         {VISIBLE, "NVMe capacity: 204800 bytes, unallocated 0; namespaces active 1 (nsid 2), allocated 1 (nsid 2)",
          "Hidden area: none"},
         "none", {"nvme 06 01 0", "nvme 06 02 0", "nvme 06 10 0", "nvme 06 00 2"}, {}},
        {"NVMe with a second namespace", true,
         [](e2e::drive &d) {
             nvme_drive(d);
             d.nvme_ns_management = true;
             d.nvme_namespaces = {{1, 125, 12, false}, {2, SECTORS, 9, true}};
         },
         {VISIBLE,
          "NVMe capacity: 716800 bytes, unallocated 0; namespaces active 1 (nsid 2), allocated 2 (nsid 1: 1000 "
          "sectors, not this node, nsid 2)",
          "Hidden area: NVMe namespace nsid 1 of 1000 sectors (not this node)"},
         "namespaces", {"nvme 06 01 0", "nvme 06 02 0", "nvme 06 10 0", "nvme 06 11 1", "nvme 06 00 2"},
         {"WARNING: the source has a hidden area of 1000 sectors (NVMe namespace nsid 1) that the destination "
          "does not show" + not_compared}},
        {"NVMe with unallocated capacity", true,
         [](e2e::drive &d) {
             nvme_drive(d);
             d.nvme_tnvmcap = 204800 + 1048576;
             d.nvme_unvmcap = 1048576;
         },
         {VISIBLE,
          "NVMe capacity: 1253376 bytes, unallocated 1048576; namespaces active 1 (nsid 2), allocated not "
          "reported (no namespace management)",
          "Hidden area: unallocated NVMe capacity of 1048576 bytes (in no namespace)"},
         "namespaces", {"nvme 06 01 0", "nvme 06 02 0", "nvme 06 00 2"},
         {"WARNING: the source has a hidden area of 2048 sectors (unallocated NVMe capacity) that the destination "
          "does not show" + not_compared}},
    };
}

struct program_case {
    const char *program;
    lines_t args;  // after "t h o"; "SRC" is the source's path
    std::string log;
    bool compares;  // a compare program: warnings, a report and its verdict
};

const std::vector<program_case> &program_cases()
{
    static const std::vector<program_case> cases = {
        {"drivediff", {"SRC", "00", "disk/sdb", "00"}, "cmplog.txt", true},
        {"slicediff", {"SRC", "00", "disk/sdb", "00", "-select", "1", "1"}, "cmpptlog.txt", true},
        {"regiondiff", {"SRC", "00", "disk/sdb", "00"}, "cmpalog.txt", true},
        {"blockdiff", {"SRC", "S", "disk/sdb", "D", "-sector", "100", "100"}, "seclog.txt", true},
        {"blockedit", {"SRC", "-read", "100", "0", "16", "-log_name", "edit.txt"}, "edit.txt", false},
    };
    return cases;
}

// Whether want appears in log as consecutive lines.
bool has_run_of(const lines_t &log, const lines_t &want)
{
    for (size_t i = 0; i + want.size() <= log.size(); i++)
        if (std::equal(want.begin(), want.end(), log.begin() + (long)i))
            return true;
    return false;
}

size_t count_starting(const lines_t &log, const std::string &start)
{
    size_t n = 0;
    for (const std::string &l : log)
        n += l.rfind(start, 0) == 0;
    return n;
}

TEST(HiddenAreas, EveryProgramShowsTheSourcesHiddenAreaAndSendsOnlyReadCommands)
{
    for (const drive_case &d : drive_cases()) {
        for (const program_case &p : program_cases()) {
            SCOPED_TRACE(std::string(d.name) + " through " + p.program);
            e2e::workdir w;
            e2e::drive src, dst;
            src.path = d.nvme ? "disk/nvme0n2" : d.ide ? "disk/hda" : "disk/sda";
            d.answers(src);
            if (d.nvme)
                nvme_tree(w);
            dst.path = "disk/sdb";
            plain_ata(dst);
            w.add_drive(src, e2e::drive_image(1));
            w.add_drive(dst, e2e::drive_image(1));
            lines_t args = {"t", "h", "o"};
            for (const std::string &a : p.args)
                args.push_back(a == "SRC" ? src.path : a);
            args.insert(args.end(), {"-comment", "hidden", "-new_log"});
            if (p.compares)
                args.insert(args.end(), {"-report", "r.json"});
            e2e::result r = w.run(p.program, args, "\n\n\n");
            EXPECT_EQ(r.status, 0) << r.out;
            const lines_t log = e2e::lines(w.read(p.log));
            EXPECT_TRUE(has_run_of(log, d.lines)) << w.read(p.log);
            // The lines close the drive block: a copy's hidden-area line follows
            // in the compare programs, never a second one of the source.
            EXPECT_EQ(count_starting(log, "Visible sectors:"), p.compares ? 2u : 1u);

            const lines_t sent = w.commands(src.path);
            for (const std::string &c : d.commands)
                EXPECT_NE(std::find(sent.begin(), sent.end(), c), sent.end()) << c << " not sent";
            for (const std::string &c : sent)
                EXPECT_NE(c, "ata f9 0000 sat16") << "SET MAX ADDRESS sent";

            if (!p.compares)
                continue;
            EXPECT_TRUE(has_run_of(log, {"Hidden area: none"})) << "the copy's line";
            for (const std::string &warning : d.warnings) {
                EXPECT_TRUE(has_run_of(log, {warning})) << warning << "\n" << w.read(p.log);
                EXPECT_NE(r.out.find(warning + "\n"), std::string::npos) << r.out;
            }
            EXPECT_EQ(count_starting(log, "WARNING: the "), d.warnings.size()) << w.read(p.log);

            EXPECT_EQ(artifacts::schema_violations(w.file("r.json")), "");
            const json report = json::parse(w.read("r.json"), nullptr, false);
            ASSERT_FALSE(report.is_discarded());
            const json &hidden = report["drives"][0]["hidden_areas"];
            EXPECT_EQ(hidden["state"], d.state) << hidden.dump();
            EXPECT_EQ(hidden["commands"].size(), d.commands.size()) << hidden.dump();
            const bool hides = d.state == "hpa" || d.state == "dco" || d.state == "ama" || d.state == "namespaces";
            if (hides) {
                EXPECT_EQ(report["verdict"], "incomplete");
                EXPECT_EQ(report["verdict_reason"], "source hidden area not compared");
            } else {
                EXPECT_EQ(report["verdict"], "identical") << report["verdict_reason"];
            }
            EXPECT_EQ(report["drives"][1]["hidden_areas"]["state"], "none");
        }
    }
}

// The report holds every raw value the drive gave: the IDENTIFY words, the
// native and DCO maxima, the NVMe capacities and each namespace.
TEST(HiddenAreas, ReportHoldsTheRawValues)
{
    e2e::workdir w;
    e2e::drive src, dst;
    src.path = "disk/sda";
    plain_ata(src);
    src.ata_native = 500;
    src.ata_dco = true;
    src.ata_dco_max = 600;
    dst.path = "disk/nvme0n2";
    nvme_drive(dst);
    dst.nvme_ns_management = true;
    dst.nvme_namespaces = {{1, 125, 12, false}, {2, SECTORS, 9, true}};
    nvme_tree(w);
    w.add_drive(src, e2e::drive_image(1));
    w.add_drive(dst, e2e::drive_image(1));
    e2e::result r = w.run("drivediff", {"t", "h", "o", "disk/sda", "00", "disk/nvme0n2", "00", "-comment", "raw",
                                        "-report", "r.json", "-verdict_status"});
    EXPECT_EQ(r.status, 2) << "incomplete under -verdict_status\n" << r.out;
    const json report = json::parse(w.read("r.json"), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    const json &ata = report["drives"][0]["hidden_areas"]["ata"];
    EXPECT_EQ(ata["identify"]["words"]["60"], 400);
    EXPECT_EQ(ata["identify"]["words"]["82"], 1 << 10);
    EXPECT_EQ(ata["identify"]["words"]["83"], 0x4000 | 1 << 10 | 1 << 11);
    EXPECT_EQ(ata["identify"]["user_addressable_48"], 400);
    EXPECT_EQ(ata["native_max"], 500);
    EXPECT_EQ(ata["native_max_command"], "READ NATIVE MAX ADDRESS EXT");
    EXPECT_EQ(ata["dco_max"], 600);
    EXPECT_EQ(report["drives"][0]["hidden_areas"]["states"], json::array({"hpa", "dco"}));
    const json &nvme = report["drives"][1]["hidden_areas"]["nvme"];
    EXPECT_EQ(nvme["this_nsid"], 2);
    EXPECT_EQ(nvme["tnvmcap"], 716800);
    EXPECT_EQ(nvme["namespace_management"], true);
    ASSERT_EQ(nvme["namespaces"].size(), 2u);
    EXPECT_EQ(nvme["namespaces"][0]["nsid"], 1);
    EXPECT_EQ(nvme["namespaces"][0]["lba_data_size"], 4096);
    EXPECT_EQ(nvme["namespaces"][0]["sectors"], 1000);
    EXPECT_EQ(nvme["namespaces"][0]["active"], false);
    EXPECT_EQ(nvme["namespaces"][1]["this_node"], true);
    // Both sides hide something the other does not.
    const std::string log = w.read("cmplog.txt");
    for (const char *warning :
         {"WARNING: the source has a hidden area of 100 sectors (HPA) that the destination does not show",
          "WARNING: the destination has a hidden area of 1000 sectors (NVMe namespace nsid 1) that the source "
          "does not show"})
        EXPECT_NE(log.find(warning), std::string::npos) << log;
}

// The same hidden area on both drives is no difference between them, but it
// was still not compared.
TEST(HiddenAreas, EqualHiddenAreasGiveNoWarningButTheRunIsIncomplete)
{
    e2e::workdir w;
    e2e::drive src, dst;
    src.path = "disk/sda";
    dst.path = "disk/sdb";
    for (e2e::drive *d : {&src, &dst}) {
        plain_ata(*d);
        d->ata_native = 500;
    }
    w.add_drive(src, e2e::drive_image(1));
    w.add_drive(dst, e2e::drive_image(1));
    e2e::result r = w.run("drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "same",
                                        "-report", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(w.read("cmplog.txt").find("WARNING: the"), std::string::npos) << w.read("cmplog.txt");
    const json report = json::parse(w.read("r.json"), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["verdict"], "incomplete");
    EXPECT_EQ(report["verdict_reason"], "source hidden area not compared");
}

// The map draws the source's HPA past its visible end, to the scale that
// holds it, in a colour of its own with its length.
TEST(HiddenAreas, MapDrawsTheHiddenAreaPastTheVisibleEnd)
{
    e2e::workdir w;
    e2e::drive src, dst;
    src.path = "disk/sda";
    dst.path = "disk/sdb";
    plain_ata(src);
    plain_ata(dst);
    src.ata_native = 500;
    w.add_drive(src, e2e::drive_image(1));
    w.add_drive(dst, e2e::drive_image(1));
    e2e::result r = w.run("drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "map",
                                        "-map", "m.svg"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(artifacts::svg_problems(w.file("m.svg")), "");
    const std::string svg = w.read("m.svg");
    // 400 of 500 sectors across the 1120-pixel bar from x 40: the HPA starts at 936.
    EXPECT_NE(svg.find("<rect x=\"936.0\" y=\"80\" width=\"224.0\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("hidden area, HPA: 100 sectors"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">HPA 100</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("hidden area (not compared)"), std::string::npos) << "legend";
    EXPECT_EQ(svg.find("hidden area, HPA", svg.find("y=\"200\"")), std::string::npos) << "the copy has none";
}

// An image has no hidden area of its own to read: nothing is sent.
TEST(HiddenAreas, ImageFilesAreNotApplicable)
{
    e2e::workdir w;
    fixture::image img = e2e::drive_image(1);
    img.write(w.file("a.img"));
    img.write(w.file("b.img"));
    e2e::result r = w.run("drivediff", {"t", "h", "o", "a.img", "00", "b.img", "00", "-image", "-comment", "img",
                                        "-report", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out;
    const lines_t log = e2e::lines(w.read("cmplog.txt"));
    EXPECT_EQ(count_starting(log, "Hidden area: not applicable (image file)"), 2u);
    EXPECT_EQ(count_starting(log, "Visible sectors:"), 0u);
    const json report = json::parse(w.read("r.json"), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["drives"][0]["hidden_areas"]["state"], "not_applicable");
    EXPECT_EQ(report["verdict"], "identical");
}

}  // namespace
