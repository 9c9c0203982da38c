// VMDK, VHD, VHDX, QCOW, QCOW2 and AFF images as drives, end to end. Every
// image is made here by qemu-img (AFF: affconvert) from a raw image
// partitioned by sfdisk or sgdisk, and compared with drivediff, slicediff and
// regiondiff against that raw image; qemu-img's own raw conversion (affcat's)
// and the libyal info tools (affinfo) are the independent truth for the
// hashes and the facts lines. Missing files of a
// set, truncated files, damaged tables and encryption are refused or read
// as errors, never as data.
#include <gtest/gtest.h>

#include <algorithm>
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
                    : strncmp(tool, "aff", 3) == 0                               ? "afflib-tools"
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
    const char *convert;   // qemu-img convert's options for the output (affconvert's for AFF)
    const char *qemu;      // qemu-img's name of the format (it would take a fixed VHD for raw); "aff"
    const char *file;      // the file the drive path names
    const char *format;    // "Image file: <format>, ..."
    const char *facts;     // the facts line of the drive block; null: AFF's, made in the test
    const char *report_key;
    const char *info;      // the libyal info tool (affinfo for AFF)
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
    {"AFF, compressed pages of 64 KiB", "-s64k", "aff", "disk.aff", "AFF", nullptr, "aff", "affinfo",
     "Total segments", "AFF image: %s segments, page 65536, stored MD5 "},
    {"AFF, pages stored as they are", "-x -s1m", "aff", "disk.aff", "AFF", nullptr, "aff", "affinfo",
     "Total segments", "AFF image: %s segments, page 1048576, stored MD5 "},
    {"QCOW version 1", "-O qcow", "qcow", "disk.qcow", "QCOW", "QCOW image: version 1, cluster 4096, no backing file",
     "qcow", "qcowinfo", "Format version", "QCOW image: version %s, "},
};

// The command that makes out from the raw image in, as the case says.
// (affconvert takes only a name ending in .raw, and writes the .aff beside it.)
std::string make_command(const format_case &c, const std::string &in, const std::string &out)
{
    if (strcmp(c.qemu, "aff") == 0)
        return "cp " + in + " aff-source.raw && affconvert -q " + c.convert +
               " aff-source.raw && mv aff-source.aff " + out + " && rm aff-source.raw";
    return std::string("qemu-img convert -f raw ") + c.convert + " " + in + " " + out;
}

// The value of key in an info tool's output, up to a run of two spaces (""
// when it has none).
std::string info_value(const std::string &listing, const std::string &key)
{
    for (const std::string &line : e2e::lines(listing)) {
        size_t at = line.find_first_not_of("\t ");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0)
            continue;
        at = line.find_first_not_of("\t :", at + key.size());
        return at == std::string::npos ? "" : line.substr(at, line.find("  ", at) - at);
    }
    return "";
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// The sha256 of what qemu-img (for AFF: affcat) reads from file, as raw bytes.
std::string qemu_raw_sha256(const workdir &w, const std::string &format, const std::string &file)
{
    if (format == "aff")
        e2e::shell_ok(w.path(), "affcat '" + file + "' > qemu.raw");
    else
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

// Runs a compare program with its run log removed first: the log of the
// run alone is looked at.
e2e::result run_fresh(const workdir &w, const std::string &program, const std::vector<std::string> &args)
{
    for (const char *log : {"cmplog.txt", "cmpptlog.txt", "cmpalog.txt"})
        std::filesystem::remove(w.file(log));
    return w.run(program, args);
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
        missing_tools({"qemu-img", "sfdisk", "sgdisk", "vmdkinfo", "vhdiinfo", "qcowinfo", "affconvert", "affinfo", "affcat"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    for (const char *table : {"dos", "gpt"}) {
        for (const format_case &c : FORMATS) {
            SCOPED_TRACE(std::string(c.name) + ", " + table + " table");
            workdir w;
            write_raws(w, table);
            e2e::shell_ok(w.path(), make_command(c, "raw.img", c.file));
            const std::string bytes = std::to_string(SECTORS * 512);
            const std::string listing = e2e::shell_ok(w.path(), std::string(c.info) + " " + c.file);
            // AFF's line holds the digests of this raw image and the segments affinfo counts.
            const std::string md5 = e2e::shell_ok(w.path(), "md5sum raw.img | cut -c1-32"),
                              sha1 = e2e::shell_ok(w.path(), "sha1sum raw.img | cut -c1-40");
            const std::string facts =
                c.facts != nullptr ? c.facts
                                   : "AFF image: " + info_value(listing, "Total segments") + " segments, page " +
                                         (has(c.convert, "-s1m") ? "1048576" : "65536") + ", stored MD5 " +
                                         md5.substr(0, 32) + ", stored SHA-1 " + sha1.substr(0, 40);

            // drivediff with the hash, the log and the report.
            e2e::result r = run_fresh(w, "drivediff", run_args({c.file, "00", "raw.img", "00", "-image", "-hash",
                                                         "sha256", "-report", "report.json"}));
            EXPECT_EQ(r.status, 0) << r.out;
            const std::string log = e2e::mask(w.read("cmplog.txt"));
            EXPECT_TRUE(has(log, std::string("Image file: ") + c.format + ", " + bytes + " bytes\n"
                                 "Model (virtual disk image) serial # ()\n" + facts + "\n"))
                << log;
            EXPECT_TRUE(has(log, "Sectors match:       16384\nSectors differ:          0\n")) << log;
            EXPECT_TRUE(has(log, "0 source read errors, 0 destination read errors\n")) << log;
            EXPECT_EQ(line_with(log, "Source sha256 (sectors 0-16383): "),
                      "Source sha256 (sectors 0-16383): " + qemu_raw_sha256(w, c.qemu, c.file))
                << log;
            EXPECT_EQ(artifacts::schema_violations(w.file("report.json")), "");
            const nlohmann::json report = nlohmann::json::parse(w.read("report.json"));
            const nlohmann::json::json_pointer facts_at("/drives/0/" + std::string(c.report_key));
            ASSERT_TRUE(report.contains(facts_at)) << report.dump();
            EXPECT_EQ(report[facts_at]["media_bytes"], SECTORS * 512);
            EXPECT_EQ(report["/drives/0/kind"_json_pointer], std::string(c.format) + " image");
            EXPECT_EQ(report["/drives/0/drive_block_lines/0"_json_pointer], facts);

            // The info tool tells the same.
            const std::string value = info_value(listing, c.info_key);
            ASSERT_NE(value, "") << listing;
            char piece[256];
            snprintf(piece, sizeof piece, c.info_fact, lower(value).c_str());
            EXPECT_TRUE(has(facts, piece)) << piece << "\n" << listing;
            if (c.facts != nullptr) {
                EXPECT_TRUE(has(info_value(listing, "Media size"), "(" + bytes + " bytes)")) << listing;
            } else {
                // The stored digests are checked by -hash as an EWF set's are.
                e2e::result h = run_fresh(w, "drivediff", run_args({c.file, "00", "raw.img", "00", "-image",
                                                                    "-hash", "md5,sha1"}));
                EXPECT_EQ(h.status, 0) << h.out;
                const std::string hlog = e2e::mask(w.read("cmplog.txt"));
                EXPECT_TRUE(has(hlog, "Source md5 matches the MD5 stored in the AFF image\n"
                                      "Source sha1 matches the SHA-1 stored in the AFF image\n"))
                    << hlog;
            }

            // slicediff: the second partition of each through its table.
            e2e::result s = run_fresh(w, "slicediff", run_args({c.file, "00", "raw.img", "00", "-image",
                                                         "-select", "2", "2"}));
            EXPECT_EQ(s.status, 0) << s.out;
            const std::string slog = e2e::mask(w.read("cmpptlog.txt"));
            EXPECT_TRUE(has(slog, "Sectors differ:              0\n")) << slog;
            EXPECT_TRUE(has(slog, "Source base sector 6144 Destination base sector 6144\n")) << slog;

            // regiondiff: every region the same.
            e2e::result g = run_fresh(w, "regiondiff", run_args({c.file, "00", "raw.img", "00", "-image"}));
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
            e2e::shell_ok(w.path(), make_command(c, "changed.raw", c.file));
            e2e::result d = run_fresh(w, "drivediff", run_args({c.file, "00", "raw.img", "00", "-image"}));
            EXPECT_EQ(d.status, 0) << d.out;
            const std::string dlog = e2e::mask(w.read("cmplog.txt"));
            EXPECT_TRUE(has(dlog, "Sectors differ:          1\nBytes differ:            1\n"
                                  "Diffs range " + std::to_string(CHANGED_LBA) + "\n")) << dlog;

            // Renamed: the signature still decides.
            std::filesystem::rename(w.file(c.file), w.file("evidence.img"));
            e2e::result n = run_fresh(w, "drivediff", run_args({"evidence.img", "00", "changed.raw", "00", "-image"}));
            EXPECT_EQ(n.status, 0) << n.out;
            const std::string nlog = e2e::mask(w.read("cmplog.txt"));
            EXPECT_TRUE(has(nlog, std::string("Image file: ") + c.format + ", " + bytes + " bytes\n")) << nlog;
            EXPECT_TRUE(has(nlog, "Sectors differ:          0\n")) << nlog;
        }
    }
}

// The bytes of a file, changed and written back.
std::vector<uint8_t> file_bytes(const workdir &w, const std::string &name)
{
    return fixture::read_file_bytes(w.file(name));
}

void put_file(const workdir &w, const std::string &name, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(w.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

uint64_t get_be(const std::vector<uint8_t> &b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b.at(at + (size_t)i);
    return v;
}

uint64_t get_le(const std::vector<uint8_t> &b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | b.at(at + (size_t)i);
    return v;
}

void put_be32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.at(at + (size_t)i) = (uint8_t)(v >> (24 - 8 * i));
}

void put_le32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.at(at + (size_t)i) = (uint8_t)(v >> (8 * i));
}

// Points the first allocated entry of each format's first table of data
// at a place far past the file's end.
void damage_qcow2_l2(const workdir &w, const std::string &name)
{
    std::vector<uint8_t> b = file_bytes(w, name);
    const uint64_t l1 = get_be(b, 40, 8);
    const uint64_t l2 = get_be(b, (size_t)l1, 8) & 0x00fffffffffffe00ULL;
    ASSERT_NE(l2, 0u);
    // Entry 1 (a cluster of numbered sectors): flag "copied", offset 1 TiB.
    for (int i = 0; i < 8; i++)
        b.at((size_t)l2 + 8 + (size_t)i) = i == 0 ? 0x80 : i == 2 ? 0x01 : 0;
    put_file(w, name, b);
}

void damage_vmdk_grain_table(const workdir &w, const std::string &name)
{
    std::vector<uint8_t> b = file_bytes(w, name);
    ASSERT_EQ(get_le(b, 0, 4), 0x564d444bu);  // "KDMV"
    for (size_t field : {48, 56}) {           // the redundant and the primary directory
        const uint64_t gd = get_le(b, field, 8);
        const uint64_t gt = get_le(b, (size_t)gd * 512, 4);
        put_le32(b, (size_t)gt * 512 + 4 * 2, 0x7fffff00u);
    }
    put_file(w, name, b);
}

void damage_vhd_bat(const workdir &w, const std::string &name)
{
    std::vector<uint8_t> b = file_bytes(w, name);
    ASSERT_EQ(std::string(b.begin() + 512, b.begin() + 520), "cxsparse");
    const uint64_t bat = get_be(b, 512 + 16, 8);
    put_be32(b, (size_t)bat, 0x7fffff00u);
    put_file(w, name, b);
}

// Flips 40 bytes of the compressed data of page 3 (sectors 384-511 of
// 64 KiB pages): inflating it fails.
void damage_aff_page(const workdir &w, const std::string &name)
{
    std::vector<uint8_t> b = file_bytes(w, name);
    const std::string page = "page3";
    auto at = std::search(b.begin(), b.end(), page.begin(), page.end());
    ASSERT_NE(at, b.end());
    for (auto p = at + 20; p < at + 60; p++)
        *p ^= 0xFF;
    put_file(w, name, b);
}

void truncate_to_half(const workdir &w, const std::string &name)
{
    std::vector<uint8_t> b = file_bytes(w, name);
    b.resize(b.size() / 2);
    put_file(w, name, b);
}

// The count in "<n> source read errors".
long source_read_errors(const std::string &log)
{
    std::smatch m;
    return std::regex_search(log, m, std::regex("(\\d+) source read errors")) ? std::stol(m[1]) : -1;
}

// A file of a set missing, a file cut short, a table that points nowhere, an
// encrypted image: refused at open with the name of what is missing, or read
// errors where the data is gone, never other data.
TEST(VirtualDisks, DamageIsRefusedOrAReadErrorNeverData)
{
    const std::string missing = missing_tools({"qemu-img", "sfdisk", "affconvert"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string luks = "--object secret,id=s0,data=pw -o encrypt.key-secret=s0,";
    struct {
        const char *name;
        std::string make;                         // shell commands that make the drive from raw.img
        void (*damage)(const workdir &, const std::string &);  // then this, or null
        const char *drive;
        const char *refusal;                      // the open's refusal; null: read errors instead
    } cases[] = {
        {"VMDK flat, its extent missing",
         "qemu-img convert -O vmdk -o subformat=monolithicFlat raw.img disk.vmdk && rm disk-flat.vmdk",
         nullptr, "disk.vmdk",
         "VMDK image disk.vmdk: its extent disk-flat.vmdk is missing (looked for disk-flat.vmdk)"},
        {"VMDK in 2 GB extents, an extent missing",
         "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse raw.img disk.vmdk && rm disk-s001.vmdk",
         nullptr, "disk.vmdk",
         "VMDK image disk.vmdk: its extent disk-s001.vmdk is missing (looked for disk-s001.vmdk)"},
        {"VMDK, its parent missing",
         "qemu-img convert -O vmdk raw.img base.vmdk && qemu-img create -q -f vmdk -b base.vmdk -F vmdk "
         "disk.vmdk && rm base.vmdk",
         nullptr, "disk.vmdk", "VMDK image disk.vmdk: its parent base.vmdk is missing (looked for base.vmdk)"},
        {"QCOW2, its backing file missing",
         "qemu-img convert -O qcow2 raw.img base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "
         "disk.qcow2 && rm base.qcow2",
         nullptr, "disk.qcow2",
         "QCOW image disk.qcow2: its backing file base.qcow2 is missing (looked for base.qcow2)"},
        {"QCOW2, its backing file a raw image",
         "qemu-img create -q -f qcow2 -b raw.img -F raw disk.qcow2", nullptr, "disk.qcow2",
         "QCOW image disk.qcow2: the backing file raw.img is no QCOW image libqcow reads"},
        // qemu-img times its key derivation and gives up ("Unable to get
        // accurate CPU usage") while the machine is busy, which a whole test
        // run can keep it for seconds: tried again for up to about 20 s.
        {"QCOW2 encrypted with LUKS",
         "(for try in $(seq 40); do qemu-img convert -O qcow2 " + luks +
             "encrypt.format=luks,encrypt.iter-time=50 raw.img disk.qcow2 && exit 0; sleep 0.5; done; exit 1)",
         nullptr, "disk.qcow2",
         "QCOW image disk.qcow2 is encrypted (LUKS): an encrypted image is not read"},
        {"QCOW2 encrypted with AES",
         "qemu-img convert -O qcow2 " + luks + "encrypt.format=aes raw.img disk.qcow2", nullptr, "disk.qcow2",
         "QCOW image disk.qcow2 is encrypted (AES-CBC): an encrypted image is not read"},
        {"QCOW2 whose backing file is encrypted",
         "qemu-img convert -O qcow2 " + luks + "encrypt.format=aes raw.img base.qcow2 && qemu-img create -q "
         "-f qcow2 -b base.qcow2 -F qcow2 disk.qcow2",
         nullptr, "disk.qcow2",
         "QCOW backing file base.qcow2 is encrypted (AES-CBC): an encrypted image is not read"},
        {"QCOW2, a cluster table entry past the end", "qemu-img convert -O qcow2 raw.img disk.qcow2",
         damage_qcow2_l2, "disk.qcow2", nullptr},
        {"VMDK, a grain table entry past the end", "qemu-img convert -O vmdk raw.img disk.vmdk",
         damage_vmdk_grain_table, "disk.vmdk", nullptr},
        {"VHD, a block table entry past the end",
         "qemu-img convert -O vpc -o subformat=dynamic,force_size=on raw.img disk.vhd", damage_vhd_bat,
         "disk.vhd", nullptr},
        {"QCOW2 cut short", "qemu-img convert -O qcow2 raw.img disk.qcow2", truncate_to_half, "disk.qcow2",
         nullptr},
        {"QCOW2 compressed, cut short", "qemu-img convert -c -O qcow2 raw.img disk.qcow2", truncate_to_half,
         "disk.qcow2", nullptr},
        {"VMDK sparse cut short", "qemu-img convert -O vmdk raw.img disk.vmdk", truncate_to_half, "disk.vmdk",
         nullptr},
        {"VMDK stream-optimized cut short",
         "qemu-img convert -O vmdk -o subformat=streamOptimized raw.img disk.vmdk", truncate_to_half,
         "disk.vmdk", nullptr},
        {"VHD dynamic cut short, its footer gone",
         "qemu-img convert -O vpc -o subformat=dynamic,force_size=on raw.img disk.vhd", truncate_to_half,
         "disk.vhd", "Unable to open the virtual disk disk.vhd: "},
        {"AFF, a compressed page damaged", "cp raw.img a.raw && affconvert -q -s64k a.raw && mv a.aff disk.aff", damage_aff_page, "disk.aff", nullptr},
        {"AFF cut short", "cp raw.img a.raw && affconvert -q -s64k a.raw && mv a.aff disk.aff", truncate_to_half, "disk.aff", "Unable to open AFF image disk.aff: "},
        {"VHDX dynamic cut short", "qemu-img convert -O vhdx raw.img disk.vhdx", truncate_to_half, "disk.vhdx",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        write_raws(w, "dos");
        e2e::shell_ok(w.path(), c.make + " >/dev/null 2>&1");
        if (c.damage != nullptr)
            c.damage(w, c.drive);
        e2e::result r = run_fresh(w, "drivediff", run_args({c.drive, "00", "raw.img", "00", "-image"}));
        if (c.refusal != nullptr) {
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_TRUE(has(r.out, c.refusal)) << r.out;
            EXPECT_TRUE(has(r.out, std::string("could not access src drive ") + c.drive)) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = e2e::mask(w.read("cmplog.txt"));
        EXPECT_GT(source_read_errors(log), 0) << log;
        EXPECT_TRUE(has(log, "Sectors differ:          0\n")) << log;
        EXPECT_TRUE(has(log, "0 destination read errors")) << log;
    }
}

// A child read through its parents: what the child wrote over them and what
// it left to them, to any depth, and under another name too.
TEST(VirtualDisks, ChainsReadThroughTheirParents)
{
    const std::string missing = missing_tools({"qemu-img", "qemu-io", "sfdisk"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string write_changed =
        "write -P 0x5a " + std::to_string(CHANGED_LBA * 512) + " 512";
    struct {
        const char *name;
        std::string make;   // from raw.img: the drive, with CHANGED_LBA written over
        const char *drive;
        const char *format;
        const char *facts;
        const char *key;
        uint64_t chain_files;
    } cases[] = {
        {"QCOW2 over a QCOW2",
         "qemu-img convert -O qcow2 raw.img base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "
         "disk.qcow2 && qemu-io -f qcow2 -c '" + write_changed + "' disk.qcow2",
         "disk.qcow2", "QCOW2", "QCOW2 image: version 3, cluster 65536, backing file base.qcow2", "qcow", 2},
        {"QCOW2 over a compressed QCOW2 over a QCOW2",
         "qemu-img convert -O qcow2 raw.img base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "
         "mid.qcow2 && qemu-img create -q -f qcow2 -b mid.qcow2 -F qcow2 disk.qcow2 && qemu-io -f qcow2 -c '" +
             write_changed + "' disk.qcow2",
         "disk.qcow2", "QCOW2",
         "QCOW2 image: version 3, cluster 65536, backing file mid.qcow2, 3 files in its chain", "qcow", 3},
        {"VMDK over a VMDK",
         "qemu-img convert -O vmdk raw.img base.vmdk && qemu-img create -q -f vmdk -b base.vmdk -F vmdk "
         "disk.vmdk && qemu-io -f vmdk -c '" + write_changed + "' disk.vmdk",
         "disk.vmdk", "VMDK", "VMDK image: monolithic sparse, 1 extent, parent base.vmdk", "vmdk", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        write_raws(w, "dos");
        e2e::shell_ok(w.path(), c.make + " >/dev/null 2>&1");
        for (const char *drive : {c.drive, "renamed.img"}) {
            SCOPED_TRACE(drive);
            if (std::string(drive) == "renamed.img")
                std::filesystem::rename(w.file(c.drive), w.file(drive));
            e2e::result r = run_fresh(w, "drivediff", run_args({drive, "00", "raw.img", "00", "-image", "-report",
                                                         "report.json"}));
            EXPECT_EQ(r.status, 0) << r.out;
            const std::string log = e2e::mask(w.read("cmplog.txt"));
            EXPECT_TRUE(has(log, std::string("Image file: ") + c.format + ", " +
                                     std::to_string(SECTORS * 512) + " bytes\nModel (virtual disk image) "
                                     "serial # ()\n" + c.facts + "\n"))
                << log;
            EXPECT_TRUE(has(log, "Sectors differ:          1\n")) << log;
            EXPECT_TRUE(has(log, "Diffs range " + std::to_string(CHANGED_LBA) + "\n")) << log;
            const nlohmann::json report = nlohmann::json::parse(w.read("report.json"));
            EXPECT_EQ(report["drives"][0][c.key]["chain_files"], c.chain_files);
            EXPECT_EQ(artifacts::schema_violations(w.file("report.json")), "");
        }
    }
}

// blockedit's writing operations and corrupt refuse every one of these
// formats, with status 1, writing nothing.
TEST(VirtualDisks, WritesAreRefused)
{
    const std::string missing = missing_tools({"qemu-img", "sfdisk", "affconvert"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const struct {
        const char *convert;
        const char *file;
        const char *words;   // blockedit's, of the drive
        const char *member;  // corrupt's, of the file
    } cases[] = {
        {"-O vmdk", "disk.vmdk", "a VMDK image", "a file of a VMDK image"},
        {"-O vpc -o subformat=fixed", "disk.vhd", "a VHD image", "a VHD image"},
        {"-O vpc -o subformat=dynamic", "disk.vhd", "a VHD image", "a VHD image"},
        {"-O vhdx", "disk.vhdx", "a VHDX image", "a VHDX image"},
        {"-O qcow2", "disk.qcow2", "a QCOW2 image", "a QCOW2 image"},
        {"-O qcow", "disk.qcow", "a QCOW image", "a QCOW image"},
        {nullptr, "disk.aff", "an AFF image", "an AFF image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        workdir w;
        write_raws(w, "dos");
        e2e::shell_ok(w.path(), c.convert == nullptr
                                    ? "cp raw.img a.raw && affconvert -q a.raw && mv a.aff disk.aff"
                                    : std::string("qemu-img convert ") + c.convert + " raw.img " + c.file);
        const std::string before = e2e::sha256_of(w.file(c.file));
        const std::string read_only = ", which is read-only; nothing written";
        for (const char *op : {"-zero", "-fill"}) {
            std::vector<std::string> args = {"t", "h", "o", c.file, op, "1"};
            if (std::string(op) == "-fill")
                args.insert(args.end(), {"2", "255", "41"});
            args.insert(args.end(), {"-image", "-comment", "c"});
            e2e::result b = w.run("blockedit", args);
            EXPECT_EQ(b.status, 1) << b.out;
            EXPECT_TRUE(has(b.out, "blockedit: " + std::string(c.file) + " is " + c.words + read_only)) << b.out;
        }
        e2e::result k = w.run("corrupt", {"t", "h", "o", c.file, "600", "41", "-comment", "c"});
        EXPECT_EQ(k.status, 1) << k.out;
        EXPECT_TRUE(has(k.out, "corrupt: " + std::string(c.file) + " is " + c.member + read_only)) << k.out;
        EXPECT_EQ(e2e::sha256_of(w.file(c.file)), before);
        EXPECT_FALSE(w.exists("chglog.txt") || w.exists("corlog.txt"));
    }
}

// A VMDK descriptor's extents, found by their names, are files of its drive:
// none of them is ever the run log.
TEST(VirtualDisks, AnExtentIsNeverTheRunLog)
{
    const std::string missing = missing_tools({"qemu-img", "sfdisk"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    for (const char *subformat : {"monolithicFlat", "twoGbMaxExtentSparse"}) {
        SCOPED_TRACE(subformat);
        workdir w;
        write_raws(w, "dos");
        e2e::shell_ok(w.path(), std::string("qemu-img convert -O vmdk -o subformat=") + subformat +
                                    " raw.img disk.vmdk");
        const std::string extent = std::string(subformat) == "monolithicFlat" ? "disk-flat.vmdk" : "disk-s001.vmdk";
        const std::string before = e2e::sha256_of(w.file(extent));
        e2e::result r = w.run("drivediff", run_args({"disk.vmdk", "00", "raw.img", "00", "-image", "-log_name", extent}));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "Run log " + extent + " is part of the drive disk.vmdk: the run log is never a drive of the run"))
            << r.out;
        EXPECT_EQ(e2e::sha256_of(w.file(extent)), before);
    }
}

}  // namespace
