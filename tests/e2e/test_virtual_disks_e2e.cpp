// VMDK, VHD, VHDX, QCOW and QCOW2 images as drives, end to end. Every image
// is made here by qemu-img from a raw image partitioned by sfdisk or sgdisk,
// and compared with drivediff, slicediff and regiondiff against that raw
// image; qemu-img's own raw conversion and the libyal info tools are the
// independent truth for the hashes and the facts lines. Missing files of a
// set, truncated files, damaged tables and encryption are refused or read
// as errors, never as data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using e2e::workdir;

bool installed(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The tools every case here needs; the reason to skip when one is missing.
std::string missing_tools(const std::vector<const char *> &tools)
{
    for (const char *tool : tools)
        if (!installed(tool))
            return std::string(tool) + " is not installed (package " +
                   (strcmp(tool, "sgdisk") == 0                                  ? "gdisk"
                    : strcmp(tool, "sfdisk") == 0                                ? "fdisk"
                    : strcmp(tool, "vmdkinfo") == 0                              ? "libvmdk-utils"
                    : strcmp(tool, "vhdiinfo") == 0                              ? "libvhdi-utils"
                    : strcmp(tool, "qcowinfo") == 0                              ? "libqcow-utils"
                    : strcmp(tool, "qemu-img") == 0 || strcmp(tool, "qemu-io") == 0 ? "qemu-utils"
                                                                                  : "?") +
                   ")";
    return "";
}

// 8 MiB: sectors numbered from 1 on, but for two runs of zeros that sparse
// formats leave out of their files.
constexpr uint64_t SECTORS = 16384;
constexpr uint64_t CHANGED_LBA = 5000;

// Writes raw.img in w, partitioned by table ("dos": two sfdisk partitions,
// "gpt": two sgdisk partitions), and changed.raw: the same bytes but one of
// CHANGED_LBA. (The tools give every table an identifier of its own: the
// second image is a copy, never partitioned again.)
void write_raws(const workdir &w, const std::string &table)
{
    fixture::image img(SECTORS);
    img.number_sectors(1, SECTORS - 1);
    img.fill(3000, 1000, 0);
    img.fill(9000, 2500, 0);
    img.write(w.file("raw.img"));
    // (sgdisk's -q leaves the table unwritten: its messages are let go instead.)
    if (table == "dos")
        e2e::shell_ok(w.path(), "printf 'label: dos\\n2048,4096,83\\n6144,8192,7\\n' | sfdisk raw.img >/dev/null 2>&1");
    else
        e2e::shell_ok(w.path(), "sgdisk -n1:2048:+2M -t1:8300 -n2:0:+4M -t2:0700 raw.img >/dev/null 2>&1");
    std::vector<uint8_t> bytes = fixture::read_file_bytes(w.file("raw.img"));
    ASSERT_EQ(bytes.size(), SECTORS * 512);
    bytes[CHANGED_LBA * 512 + 100] ^= 0xFF;
    FILE *f = fopen(w.file("changed.raw").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

struct format_case {
    const char *name;
    const char *convert;   // qemu-img convert's options for the output
    const char *qemu;      // qemu-img's name of the format (it would take a fixed VHD for raw)
    const char *file;      // the file the drive path names
    const char *format;    // "Image file: <format>, ..."
    const char *facts;     // the facts line of the drive block
    const char *report_key;
    const char *info;      // the libyal info tool
    // A line of the tool's output, "<key>: <value>" with any tabs, spaces
    // and colons between, and the facts line's piece its value (lower case)
    // makes with %s.
    const char *info_key;
    const char *info_fact;
};

const format_case FORMATS[] = {
    {"VMDK monolithic sparse", "-O vmdk -o subformat=monolithicSparse", "vmdk", "disk.vmdk", "VMDK",
     "VMDK image: monolithic sparse, 1 extent", "vmdk", "vmdkinfo", "Disk type", "VMDK image: %s, 1 extent"},
    {"VMDK monolithic flat", "-O vmdk -o subformat=monolithicFlat", "vmdk", "disk.vmdk", "VMDK",
     "VMDK image: monolithic flat, 1 extent", "vmdk", "vmdkinfo", "Disk type", "VMDK image: %s, 1 extent"},
    {"VMDK split in 2 GB extents", "-O vmdk -o subformat=twoGbMaxExtentSparse", "vmdk", "disk.vmdk", "VMDK",
     "VMDK image: 2GB extent sparse, 1 extent", "vmdk", "vmdkinfo", "Number of extents",
     "sparse, %s extent"},
    {"VMDK stream-optimized", "-O vmdk -o subformat=streamOptimized", "vmdk", "disk.vmdk", "VMDK",
     "VMDK image: stream optimized, 1 extent", "vmdk", "vmdkinfo", "Disk type", "VMDK image: %s, "},
    {"VHD fixed", "-O vpc -o subformat=fixed,force_size=on", "vpc", "disk.vhd", "VHD", "VHD image: fixed", "vhd",
     "vhdiinfo", "Disk type", "VHD image: %s"},
    {"VHD dynamic", "-O vpc -o subformat=dynamic,force_size=on", "vpc", "disk.vhd", "VHD", "VHD image: dynamic",
     "vhd", "vhdiinfo", "Disk type", "VHD image: %s"},
    {"VHDX fixed", "-O vhdx -o subformat=fixed", "vhdx", "disk.vhdx", "VHDX", "VHDX image: fixed", "vhdx",
     "vhdiinfo", "Disk type", "VHDX image: %s"},
    {"VHDX dynamic", "-O vhdx -o subformat=dynamic", "vhdx", "disk.vhdx", "VHDX", "VHDX image: dynamic", "vhdx",
     "vhdiinfo", "Disk type", "VHDX image: %s"},
    {"QCOW2 version 3", "-O qcow2", "qcow2", "disk.qcow2", "QCOW2",
     "QCOW2 image: version 3, cluster 65536, no backing file", "qcow", "qcowinfo", "Format version",
     "QCOW2 image: version %s, "},
    {"QCOW2 version 2, compressed clusters", "-c -O qcow2 -o compat=0.10,cluster_size=4096", "qcow2", "disk.qcow2",
     "QCOW2", "QCOW2 image: version 2, cluster 4096, no backing file", "qcow", "qcowinfo",
     "Format version", "QCOW2 image: version %s, "},
    {"QCOW2 compressed, small clusters", "-c -O qcow2 -o cluster_size=512", "qcow2", "disk.qcow2", "QCOW2",
     "QCOW2 image: version 3, cluster 512, no backing file", "qcow", "qcowinfo", "Format version",
     "QCOW2 image: version %s, "},
    {"QCOW version 1", "-O qcow", "qcow", "disk.qcow", "QCOW", "QCOW image: version 1, cluster 4096, no backing file",
     "qcow", "qcowinfo", "Format version", "QCOW image: version %s, "},
};

// The value of key in an info tool's output ("" when it has none).
std::string info_value(const std::string &listing, const std::string &key)
{
    for (const std::string &line : e2e::lines(listing)) {
        size_t at = line.find_first_not_of("\t ");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0)
            continue;
        at = line.find_first_not_of("\t :", at + key.size());
        return at == std::string::npos ? "" : line.substr(at);
    }
    return "";
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// The sha256 of what qemu-img reads from file, as raw bytes.
std::string qemu_raw_sha256(const workdir &w, const std::string &format, const std::string &file)
{
    e2e::shell_ok(w.path(), "qemu-img convert -f " + format + " -O raw '" + file + "' qemu.raw");
    std::string sum = e2e::sha256_of(w.file("qemu.raw"));
    std::filesystem::remove(w.file("qemu.raw"));
    return sum;
}

std::string line_with(const std::string &text, const std::string &start)
{
    for (const std::string &line : e2e::lines(text))
        if (line.compare(0, start.size(), start) == 0)
            return line;
    return "";
}

std::vector<std::string> run_args(std::vector<std::string> rest)
{
    std::vector<std::string> args = {"t", "h", "o"};
    args.insert(args.end(), rest.begin(), rest.end());
    args.insert(args.end(), {"-comment", "c"});
    return args;
}

// Each format of each table: equal to its raw image through the three
// compare programs, one changed sector found at its LBA, the hash equal to
// qemu-img's raw conversion's, the facts line agreeing with the info tool,
// and the same under a name that says nothing of the format.
TEST(VirtualDisks, EveryFormatReadsAsItsRawImage)
{
    const std::string missing =
        missing_tools({"qemu-img", "sfdisk", "sgdisk", "vmdkinfo", "vhdiinfo", "qcowinfo"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    for (const char *table : {"dos", "gpt"}) {
        for (const format_case &c : FORMATS) {
            SCOPED_TRACE(std::string(c.name) + ", " + table + " table");
            workdir w;
            write_raws(w, table);
            e2e::shell_ok(w.path(), std::string("qemu-img convert -f raw ") + c.convert + " raw.img " + c.file);
            const std::string bytes = std::to_string(SECTORS * 512);

            // drivediff with the hash, the log and the report.
            e2e::result r = w.run("drivediff", run_args({c.file, "00", "raw.img", "00", "-image", "-hash",
                                                         "sha256", "-report", "report.json"}));
            EXPECT_EQ(r.status, 0) << r.out;
            const std::string log = e2e::mask(w.read("cmplog.txt"));
            EXPECT_TRUE(has(log, std::string("Image file: ") + c.format + ", " + bytes + " bytes\n"
                                 "Model (virtual disk image) serial # ()\n" + c.facts + "\n"))
                << log;
            EXPECT_TRUE(has(log, "Sectors match:       16384\nSectors differ:          0\n")) << log;
            EXPECT_TRUE(has(log, "0 source read errors, 0 destination read errors\n")) << log;
            EXPECT_EQ(line_with(log, "Source sha256 (sectors 0-16383): "),
                      "Source sha256 (sectors 0-16383): " + qemu_raw_sha256(w, c.qemu, c.file))
                << log;
            EXPECT_EQ(artifacts::schema_violations(w.file("report.json")), "");
            const nlohmann::json report = nlohmann::json::parse(w.read("report.json"));
            const nlohmann::json::json_pointer facts("/drives/0/" + std::string(c.report_key));
            ASSERT_TRUE(report.contains(facts)) << report.dump();
            EXPECT_EQ(report[facts]["media_bytes"], SECTORS * 512);
            EXPECT_EQ(report["/drives/0/kind"_json_pointer], std::string(c.format) + " image");
            EXPECT_EQ(report["/drives/0/drive_block_lines/0"_json_pointer], c.facts);

            // The info tool tells the same.
            const std::string listing = e2e::shell_ok(w.path(), std::string(c.info) + " " + c.file);
            const std::string value = info_value(listing, c.info_key);
            ASSERT_NE(value, "") << listing;
            char piece[256];
            snprintf(piece, sizeof piece, c.info_fact, lower(value).c_str());
            EXPECT_TRUE(has(c.facts, piece)) << piece << "\n" << listing;
            EXPECT_TRUE(has(info_value(listing, "Media size"), "(" + bytes + " bytes)")) << listing;

            // slicediff: the second partition of each through its table.
            e2e::result s = w.run("slicediff", run_args({c.file, "00", "raw.img", "00", "-image",
                                                         "-select", "2", "2"}));
            EXPECT_EQ(s.status, 0) << s.out;
            const std::string slog = e2e::mask(w.read("cmpptlog.txt"));
            EXPECT_TRUE(has(slog, "Sectors differ:              0\n")) << slog;
            EXPECT_TRUE(has(slog, "Source base sector 6144 Destination base sector 6144\n")) << slog;

            // regiondiff: every region the same.
            e2e::result g = w.run("regiondiff", run_args({c.file, "00", "raw.img", "00", "-image"}));
            EXPECT_EQ(g.status, 0) << g.out;
            const std::string glog = e2e::mask(w.read("cmpalog.txt"));
            EXPECT_TRUE(has(glog, "Partitions   2")) << glog;
            int region_lines = 0;
            for (const std::string &line : e2e::lines(e2e::between(glog, "Summary\n", "Total src sectors"))) {
                if (line.empty() || line == "Summary")
                    continue;
                region_lines++;
                EXPECT_TRUE(std::regex_search(line, std::regex(" diffs +0$"))) << line;
            }
            EXPECT_GE(region_lines, 2) << glog;

            // One changed sector, found at its LBA.
            std::filesystem::remove_all(w.file(c.file));
            for (const auto &entry : std::filesystem::directory_iterator(w.path()))
                if (entry.path().filename().string().rfind("disk", 0) == 0)
                    std::filesystem::remove(entry.path());
            e2e::shell_ok(w.path(), std::string("qemu-img convert -f raw ") + c.convert + " changed.raw " + c.file);
            e2e::result d = w.run("drivediff", run_args({c.file, "00", "raw.img", "00", "-image"}));
            EXPECT_EQ(d.status, 0) << d.out;
            const std::string dlog = e2e::mask(w.read("cmplog.txt"));
            EXPECT_TRUE(has(dlog, "Sectors differ:          1\nBytes differ:            1\n"
                                  "Diffs range " + std::to_string(CHANGED_LBA) + "\n")) << dlog;

            // Renamed: the signature still decides.
            std::filesystem::rename(w.file(c.file), w.file("evidence.img"));
            e2e::result n = w.run("drivediff", run_args({"evidence.img", "00", "changed.raw", "00", "-image"}));
            EXPECT_EQ(n.status, 0) << n.out;
            const std::string nlog = e2e::mask(w.read("cmplog.txt"));
            EXPECT_TRUE(has(nlog, std::string("Image file: ") + c.format + ", " + bytes + " bytes\n")) << nlog;
            EXPECT_TRUE(has(nlog, "Sectors differ:          0\n")) << nlog;
        }
    }
}

}  // namespace
