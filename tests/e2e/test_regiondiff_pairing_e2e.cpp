// regiondiff's pairing of copies whose layout changed, on images made by
// sgdisk and sfdisk: by index every pair that joins unlike regions is warned
// of; with -pair auto every partition finds its own copy (by its GPT unique
// GUID, else by type and length), the regions between them pair by class, and
// what is left is scanned (destination) or listed as unpaired (source). The
// pairs claimed are checked against sgdisk -i and sfdisk --dump, and neither
// image changes. Skipped with the reason printed where the tools are missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;
using args_t = std::vector<std::string>;

bool installed(const char *tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// One partition as the partitioning tool lists it.
struct tool_partition {
    std::string type;    // GPT type GUID, or the PC type in hexadecimal
    std::string unique;  // GPT unique partition GUID; "" on a PC table
    std::string name;    // GPT name; on a PC table the partition number
    unsigned long long start = 0, size = 0;
};

// The partitions of img by their start, from sgdisk -i for every GPT entry number.
std::map<unsigned long long, tool_partition> sgdisk_partitions(const std::string &folder, const std::string &img) {
    std::map<unsigned long long, tool_partition> out;
    for (int n = 1; n <= 8; ++n) {
        int status = 0;
        std::string info = e2e::shell(folder, "sgdisk -i " + std::to_string(n) + " " + img, &status, true);
        std::smatch type, unique, first, size, name;
        if (!std::regex_search(info, type, std::regex("Partition GUID code: ([0-9A-F-]+)")) ||
            !std::regex_search(info, unique, std::regex("Partition unique GUID: ([0-9A-F-]+)")) ||
            !std::regex_search(info, first, std::regex("First sector: (\\d+)")) ||
            !std::regex_search(info, size, std::regex("Partition size: (\\d+) sectors")) ||
            !std::regex_search(info, name, std::regex("Partition name: '([^']*)'")))
            continue;  // an unused entry
        tool_partition p{type[1], unique[1], name[1], std::stoull(first[1]), std::stoull(size[1])};
        out[p.start] = p;
    }
    return out;
}

// The same from sfdisk --dump of a PC table.
std::map<unsigned long long, tool_partition> sfdisk_partitions(const std::string &folder, const std::string &img) {
    std::map<unsigned long long, tool_partition> out;
    std::string dump = e2e::shell_ok(folder, "sfdisk --dump " + img, true);
    std::regex entry(img + "(\\d+) : start=\\s*(\\d+), size=\\s*(\\d+), type=([0-9a-f]+)");
    for (std::sregex_iterator it(dump.begin(), dump.end(), entry), end; it != end; ++it) {
        tool_partition p{(*it)[4], "", (*it)[1], std::stoull((*it)[2]), std::stoull((*it)[3])};
        out[p.start] = p;
    }
    return out;
}

std::string compare_line(int r, int last, unsigned long long s, unsigned long long sl, char sc, unsigned long long d,
                         unsigned long long dl, char dc) {
    char line[160];
    snprintf(line, sizeof line, "Compare region %d of %d: src(%llu,%llu,%c) dst (%llu,%llu,%c)", r, last, s, sl, sc,
             d, dl, dc);
    return line;
}

// A region as the log's Examine and Unpaired lines show it.
std::string region_line(const char *label, int n, char c, unsigned long long start, unsigned long long length,
                        const char *between) {
    char line[160];
    snprintf(line, sizeof line, "%s: %2d%c %9llu%s%9llu %8llu", label, n, c, start, between, start + length - 1,
             length);
    return line;
}

std::string examined(int d, char c, unsigned long long start, unsigned long long length) {
    return region_line("Examine", d, c, start, length, "--");
}

std::string unpaired(int r, char c, unsigned long long start, unsigned long long length) {
    return region_line("Unpaired", r, c, start, length, " ");
}

const std::string ADVICE = "; the layouts differ (give -pair auto or -assign)";

std::string class_warning(int r, const char *src, const char *dst) {
    return "WARNING: pair " + std::to_string(r) + " joins a " + src + " region with a " + dst + " region" + ADVICE;
}

// The lines of text that begin with prefix, in order.
lines_t starting(const std::string &text, const std::string &prefix) {
    lines_t out;
    for (const std::string &line : e2e::lines(text))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

struct mode_expectation {
    lines_t warnings;      // on standard output and in the log, in order
    lines_t compares;      // the log's Compare region lines
    lines_t examines;      // the log's Examine lines (destination regions unpaired)
    lines_t unpaired;      // the log's Unpaired lines (source regions)
    std::string partitions;  // the summary's Partitions line; "" unchecked
};

struct layout_case {
    const char *name;
    const char *tool;   // sgdisk or sfdisk
    unsigned long long src_sectors, dst_sectors;
    std::string make_src, make_dst;  // shell commands in the workdir (src.img, dst.img exist)
    mode_expectation by_index, by_identity;
    bool same_guids;                 // the copy kept every unique partition GUID
    size_t partitions_paired;        // P-P pairs of -pair auto
};

constexpr unsigned long long MiB = 2048;  // sectors

const std::string GPT_SRC =
    "sgdisk -n 1:2048:+2M -t 1:ef00 -c 1:efi -n 2:0:+4M -t 2:8300 -c 2:root -n 3:0:+4M -t 3:8200 -c 3:swap ";

std::vector<layout_case> layout_cases() {
    std::vector<layout_case> cases;
    // Partition 4 of 6144 sectors at 22528 moved 1 MiB up on a drive of the
    // same size: a new gap in front of it, a shorter one behind.
    cases.push_back(
        {"GPT, last partition moved 1 MiB, unique GUIDs kept", "sgdisk", 32768, 32768,
         GPT_SRC + "-n 4:0:+3M -t 4:8300 -c 4:home src.img",
         "dd if=src.img of=dst.img conv=notrunc status=none && "
         "G=$(sgdisk -i 4 dst.img | sed -n 's/^Partition unique GUID: //p') && "
         "sgdisk -d 4 -n 4:24576:+6144 -t 4:8300 -c 4:home -u 4:$G dst.img && "
         "dd if=src.img of=dst.img bs=512 skip=22528 seek=24576 count=6144 conv=notrunc status=none",
         {{class_warning(5, "partition", "gap"), class_warning(6, "gap", "partition"),
           class_warning(7, "backup GPT", "gap")},
          {compare_line(0, 7, 0, 34, 'G', 0, 34, 'G'), compare_line(1, 7, 34, 2014, 'U', 34, 2014, 'U'),
           compare_line(2, 7, 2048, 4096, 'P', 2048, 4096, 'P'), compare_line(3, 7, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(4, 7, 14336, 8192, 'P', 14336, 8192, 'P'),
           compare_line(5, 7, 22528, 6144, 'P', 22528, 2048, 'U'),
           compare_line(6, 7, 28672, 4063, 'U', 24576, 6144, 'P'),
           compare_line(7, 7, 32735, 33, 'g', 30720, 2015, 'U')},
          {examined(8, 'g', 32735, 33)},
          {},
          ""},
         {{},
          {compare_line(0, 7, 0, 34, 'G', 0, 34, 'G'), compare_line(1, 7, 34, 2014, 'U', 34, 2014, 'U'),
           compare_line(2, 7, 2048, 4096, 'P', 2048, 4096, 'P'), compare_line(3, 7, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(4, 7, 14336, 8192, 'P', 14336, 8192, 'P'),
           compare_line(5, 7, 22528, 6144, 'P', 24576, 6144, 'P'),
           compare_line(6, 7, 28672, 4063, 'U', 30720, 2015, 'U'),
           compare_line(7, 7, 32735, 33, 'g', 32735, 33, 'g')},
          {examined(5, 'U', 22528, MiB)},
          {},
          "Partitions   4         26624 diffs          0"},
         true, 4});
    // The case as found: a whole copy onto a drive 1 MiB larger, the GPT moved
    // to its end, the last partition (up to the last usable sector) moved
    // 1 MiB, and new GUIDs written (sgdisk -G): paired by type and length.
    cases.push_back(
        {"GPT copy on a larger drive, last partition moved 1 MiB, new GUIDs", "sgdisk", 32768, 34816,
         GPT_SRC + "-n 4:0:0 -t 4:8300 -c 4:home src.img",
         "dd if=src.img of=dst.img conv=notrunc status=none && sgdisk -e dst.img && "
         "sgdisk -d 4 -n 4:24576:+10207 -t 4:8300 -c 4:home dst.img && "
         "dd if=src.img of=dst.img bs=512 skip=22528 seek=24576 count=10207 conv=notrunc status=none && "
         "sgdisk -G dst.img",
         {{class_warning(5, "partition", "gap"), class_warning(6, "backup GPT", "partition")},
          {compare_line(0, 6, 0, 34, 'G', 0, 34, 'G'), compare_line(1, 6, 34, 2014, 'U', 34, 2014, 'U'),
           compare_line(2, 6, 2048, 4096, 'P', 2048, 4096, 'P'), compare_line(3, 6, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(4, 6, 14336, 8192, 'P', 14336, 8192, 'P'),
           compare_line(5, 6, 22528, 10207, 'P', 22528, 2048, 'U'),
           compare_line(6, 6, 32735, 33, 'g', 24576, 10207, 'P')},
          {examined(7, 'g', 34783, 33)},
          {},
          ""},
         {{},
          {compare_line(0, 6, 0, 34, 'G', 0, 34, 'G'), compare_line(1, 6, 34, 2014, 'U', 34, 2014, 'U'),
           compare_line(2, 6, 2048, 4096, 'P', 2048, 4096, 'P'), compare_line(3, 6, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(4, 6, 14336, 8192, 'P', 14336, 8192, 'P'),
           compare_line(5, 6, 22528, 10207, 'P', 24576, 10207, 'P'),
           compare_line(6, 6, 32735, 33, 'g', 34783, 33, 'g')},
          {examined(5, 'U', 22528, MiB)},
          {},
          "Partitions   4         30687 diffs          0"},
         false, 4});
    // PC tables: partition 3 moved 1 MiB up.
    const std::string pc_src = "printf 'label: dos\\n2048,4096,83\\n6144,8192,82\\n14336,8192,83\\n' | sfdisk src.img";
    cases.push_back(
        {"PC table, last partition moved 1 MiB", "sfdisk", 32768, 32768, pc_src,
         "dd if=src.img of=dst.img conv=notrunc status=none && "
         "printf 'label: dos\\n2048,4096,83\\n6144,8192,82\\n16384,8192,83\\n' | sfdisk dst.img && "
         "dd if=src.img of=dst.img bs=512 skip=14336 seek=16384 count=8192 conv=notrunc status=none",
         {{class_warning(3, "partition", "gap"), class_warning(4, "gap", "partition")},
          {compare_line(0, 4, 0, 2048, 'B', 0, 2048, 'B'), compare_line(1, 4, 2048, 4096, 'P', 2048, 4096, 'P'),
           compare_line(2, 4, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(3, 4, 14336, 8192, 'P', 14336, 2048, 'U'),
           compare_line(4, 4, 22528, 10240, 'U', 16384, 8192, 'P')},
          {examined(5, 'U', 24576, 8192)},
          {},
          ""},
         {{},
          {compare_line(0, 4, 0, 2048, 'B', 0, 2048, 'B'), compare_line(1, 4, 2048, 4096, 'P', 2048, 4096, 'P'),
           compare_line(2, 4, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(3, 4, 14336, 8192, 'P', 16384, 8192, 'P'),
           compare_line(4, 4, 22528, 10240, 'U', 24576, 8192, 'U')},
          {examined(3, 'U', 14336, MiB)},
          {},
          "Partitions   3         20480 diffs          0"},
         false, 3});
    // PC tables: partition 3 grown by 1 MiB in place. By index the two
    // lengths are warned of; by identity it is no copy of the source's.
    cases.push_back(
        {"PC table, last partition grown 1 MiB", "sfdisk", 32768, 32768, pc_src,
         "dd if=src.img of=dst.img conv=notrunc status=none && "
         "printf 'label: dos\\n2048,4096,83\\n6144,8192,82\\n14336,10240,83\\n' | sfdisk dst.img",
         {{"WARNING: pair 3 joins a partition of 8192 sectors with a partition of 10240 sectors" + ADVICE},
          {compare_line(0, 4, 0, 2048, 'B', 0, 2048, 'B'), compare_line(1, 4, 2048, 4096, 'P', 2048, 4096, 'P'),
           compare_line(2, 4, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(3, 4, 14336, 8192, 'P', 14336, 10240, 'P'),
           compare_line(4, 4, 22528, 10240, 'U', 24576, 8192, 'U')},
          {},
          {},
          ""},
         {{},
          {compare_line(0, 4, 0, 2048, 'B', 0, 2048, 'B'), compare_line(1, 4, 2048, 4096, 'P', 2048, 4096, 'P'),
           compare_line(2, 4, 6144, 8192, 'P', 6144, 8192, 'P'),
           compare_line(4, 4, 22528, 10240, 'U', 24576, 8192, 'U')},
          {examined(3, 'P', 14336, 10240)},
          {unpaired(3, 'P', 14336, 8192)},
          "Partitions   2         12288 diffs          0"},
         false, 2});
    return cases;
}

// Makes src.img and dst.img of the case in the workdir; false (with the
// reason printed) when its tool is missing.
bool make_images(const e2e::workdir &w, const layout_case &c) {
    if (!installed(c.tool)) {
        printf("skipped \"%s\": %s is not installed\n", c.name, c.tool);
        return false;
    }
    // Every sector behind the boot track holds its own LBA, so that a
    // partition compares equal only with its own copy.
    fixture::image src(c.src_sectors);
    src.number_sectors(MiB, c.src_sectors - MiB - 34);
    src.write(w.file("src.img"));
    fixture::image(c.dst_sectors).write(w.file("dst.img"));
    e2e::shell_ok(w.path(), c.make_src, true);
    e2e::shell_ok(w.path(), c.make_dst, true);
    return true;
}

TEST(RegiondiffPairing, ChangedLayoutsByIndexAndByIdentity) {
    for (const layout_case &c : layout_cases()) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        if (!make_images(w, c))
            continue;
        const auto src_parts = std::string(c.tool) == "sgdisk" ? sgdisk_partitions(w.path(), "src.img")
                                                               : sfdisk_partitions(w.path(), "src.img");
        const auto dst_parts = std::string(c.tool) == "sgdisk" ? sgdisk_partitions(w.path(), "dst.img")
                                                               : sfdisk_partitions(w.path(), "dst.img");
        ASSERT_FALSE(src_parts.empty());
        ASSERT_EQ(src_parts.size(), dst_parts.size());
        const std::string src_hash = e2e::sha256_of(w.file("src.img"));
        const std::string dst_hash = e2e::sha256_of(w.file("dst.img"));

        for (bool by_identity : {false, true}) {
            SCOPED_TRACE(by_identity ? "-pair auto" : "by index");
            const mode_expectation &want = by_identity ? c.by_identity : c.by_index;
            args_t args = {"t", "h", "o", "src.img", "00", "dst.img", "00", "-image", "-new_log",
                           "-comment", "pairing", "-report", "r.json"};
            if (by_identity)
                args.insert(args.end(), {"-pair", "auto"});
            e2e::result r = w.run("regiondiff", args);
            EXPECT_EQ(r.status, 0) << r.out;
            const std::string log = w.read("cmpalog.txt");
            EXPECT_EQ(starting(r.out, "WARNING: pair"), want.warnings) << r.out;
            EXPECT_EQ(starting(log, "WARNING: pair"), want.warnings);
            const lines_t compares = starting(log, "Compare region ");
            EXPECT_EQ(compares, want.compares) << log;
            EXPECT_EQ(starting(log, "Examine: "), want.examines) << log;
            EXPECT_EQ(starting(log, "Unpaired: "), want.unpaired) << log;
            EXPECT_EQ(starting(r.out, "Unpaired: "), want.unpaired) << r.out;
            EXPECT_EQ(log.find("Source regions without a partner") != std::string::npos, !want.unpaired.empty());
            if (!want.partitions.empty()) {
                EXPECT_NE(log.find("\n" + want.partitions + "\n"), std::string::npos) << log;
            }
            EXPECT_NE(log.find("\nNormal exit\n"), std::string::npos);
            // Comparing changes neither drive.
            EXPECT_EQ(e2e::sha256_of(w.file("src.img")), src_hash);
            EXPECT_EQ(e2e::sha256_of(w.file("dst.img")), dst_hash);

            // The report names the same pairs, region by region.
            nlohmann::json report = nlohmann::json::parse(w.read("r.json"), nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << w.read("r.json");
            std::regex banner("^Compare region (\\d+) of \\d+: src\\((\\d+),(\\d+),(.)\\) dst \\((\\d+),(\\d+),(.)\\)$");
            std::vector<std::pair<int, int>> report_pairs;
            for (const auto &cmp : report["compares"])
                report_pairs.emplace_back(cmp.value("source_region", -1), cmp.value("destination_region", -1));

            // One compare per pair, in the log's order, with the regions' numbers.
            ASSERT_EQ(report_pairs.size(), compares.size());
            std::map<unsigned long long, int> src_numbers, dst_numbers;
            for (const auto &region : report["layouts"]["source"])
                src_numbers[region["start"].get<unsigned long long>()] = region["region"].get<int>();
            for (const auto &region : report["layouts"]["destination"])
                dst_numbers[region["start"].get<unsigned long long>()] = region["region"].get<int>();
            for (size_t i = 0; i < compares.size(); ++i) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(compares[i], m, banner)) << compares[i];
                EXPECT_EQ(report_pairs[i].first, std::stoi(m[1]));
                EXPECT_EQ(report_pairs[i].first, src_numbers[std::stoull(m[2])]);
                EXPECT_EQ(report_pairs[i].second, dst_numbers[std::stoull(m[5])]) << compares[i];
            }
            if (!by_identity)
                continue;

            // Every pair of partitions joins one partition with its own copy,
            // as the partitioning tool lists them.
            size_t partition_pairs = 0;
            for (const std::string &line : compares) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(line, m, banner)) << line;
                if (m[4] != "P" || m[7] != "P")
                    continue;
                ++partition_pairs;
                const auto s = src_parts.find(std::stoull(m[2]));
                const auto d = dst_parts.find(std::stoull(m[5]));
                ASSERT_NE(s, src_parts.end()) << line;
                ASSERT_NE(d, dst_parts.end()) << line;
                EXPECT_EQ(s->second.name, d->second.name) << line;
                EXPECT_EQ(s->second.type, d->second.type) << line;
                EXPECT_EQ(s->second.size, d->second.size) << line;
                EXPECT_EQ(s->second.size, std::stoull(m[3])) << line;
                if (c.same_guids) {
                    EXPECT_EQ(s->second.unique, d->second.unique) << line;
                } else if (!s->second.unique.empty()) {
                    EXPECT_NE(s->second.unique, d->second.unique) << "the copy's GUIDs are new: " << line;
                }
            }
            EXPECT_EQ(partition_pairs, c.partitions_paired);
        }
    }
}

// The same pairing on real loop devices of the two images (no -image): the
// pairs, the warnings and the figures are those of the files.
TEST(RegiondiffPairing, MovedPartitionOnLoopDevices) {
    const std::vector<layout_case> cases = layout_cases();
    const layout_case &c = cases[1];  // the copy onto a larger drive, new GUIDs
    e2e::workdir w;
    if (!make_images(w, c))
        GTEST_SKIP() << c.tool << " is not installed";
    const std::string src_hash = e2e::sha256_of(w.file("src.img"));
    const std::string dst_hash = e2e::sha256_of(w.file("dst.img"));
    e2e::loop_device src(w.file("src.img")), dst(w.file("dst.img"));
    if (src.device.empty() || dst.device.empty())
        GTEST_SKIP() << (src.device.empty() ? src.reason : dst.reason);
    for (bool by_identity : {false, true}) {
        SCOPED_TRACE(by_identity ? "-pair auto" : "by index");
        const mode_expectation &want = by_identity ? c.by_identity : c.by_index;
        args_t args = {"t", "h", "o", src.device, "00", dst.device, "00", "-new_log", "-comment", "loop"};
        if (by_identity)
            args.insert(args.end(), {"-pair", "auto"});
        e2e::result r = w.run("regiondiff", args);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = w.read("cmpalog.txt");
        EXPECT_NE(log.find("Loop device: "), std::string::npos) << "read as loop devices";
        EXPECT_EQ(starting(r.out, "WARNING: pair"), want.warnings) << r.out;
        EXPECT_EQ(starting(log, "WARNING: pair"), want.warnings);
        EXPECT_EQ(starting(log, "Compare region "), want.compares) << log;
        EXPECT_EQ(starting(log, "Examine: "), want.examines) << log;
        if (!want.partitions.empty()) {
            EXPECT_NE(log.find("\n" + want.partitions + "\n"), std::string::npos) << log;
        }
        // Each pair compares the shorter of its two regions.
        unsigned long long compared = 0;
        std::regex banner("src\\(\\d+,(\\d+),.\\) dst \\(\\d+,(\\d+),.\\)$");
        for (const std::string &line : want.compares) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, banner)) << line;
            compared += std::min(std::stoull(m[1]), std::stoull(m[2]));
        }
        EXPECT_NE(log.find("\nSectors compared in all: " + std::to_string(compared) + "\n"), std::string::npos)
            << log;
        EXPECT_NE(log.find("\nNormal exit\n"), std::string::npos);
    }
    EXPECT_EQ(e2e::sha256_of(w.file("src.img")), src_hash);
    EXPECT_EQ(e2e::sha256_of(w.file("dst.img")), dst_hash);
}

}  // namespace
