// Partition positions against util-linux: on images partitioned with sgdisk
// and sfdisk (and a hand-made one of 4096-byte sectors), every partition's
// absolute start and length as regiondiff lays it out and as slicediff selects
// it equal what `sfdisk --dump` gives. Skipped with the reason printed where
// the tools are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

bool installed(const char *tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// The partitions of `sfdisk --dump`, extended containers left out (their
// tracks are no partition to compare), in 512-byte sectors.
extents sfdisk_extents(const std::string &dump) {
    unsigned long long factor = 1;
    std::smatch m;
    std::regex size_line("sector-size: (\\d+)");
    if (std::regex_search(dump, m, size_line))
        factor = std::stoull(m[1]) / 512;
    extents out;
    std::regex entry(": start=\\s*(\\d+), size=\\s*(\\d+), type=([0-9A-Fa-f-]+)");
    for (std::sregex_iterator it(dump.begin(), dump.end(), entry), end; it != end; ++it) {
        std::string type = (*it)[3];
        if (type == "5" || type == "f" || type == "85")
            continue;
        out.insert({std::stoull((*it)[1]) * factor, std::stoull((*it)[2]) * factor});
    }
    return out;
}

// The P regions of regiondiff -layout's standard output.
extents layout_extents(const std::string &out) {
    extents got;
    std::regex region("^\\s*\\d+ P\\s+(\\d+)\\s+\\d+\\s+(\\d+) ");
    for (const std::string &line : e2e::lines(out)) {
        std::smatch m;
        if (std::regex_search(line, m, region))
            got.insert({std::stoull(m[1]), std::stoull(m[2])});
    }
    return got;
}

// Every number slicediff accepts on the image, extended rows left out, up to
// the given number.
extents slicediff_extents(e2e::workdir &w, const std::string &image, int numbers) {
    extents got;
    std::regex chosen("^Source disk partition (\\d+) at (\\d+) for (\\d+)$");
    for (int n = 1; n <= numbers; ++n) {
        std::string number = std::to_string(n);
        e2e::result r = w.run("slicediff", {"t", "h", "o", image, "00", "./" + image, "00", "-image", "-select",
                                            number, number, "-new_log", "-comment", "cross-check"});
        // The table row of this number says whether it is an extended entry.
        std::string log = w.read("cmpptlog.txt");
        std::regex row("\n\\s*" + number + " ([PSXx]) ");
        std::smatch code;
        bool extended = std::regex_search(log, code, row) && (code[1] == "X" || code[1] == "x");
        for (const std::string &line : e2e::lines(r.out)) {
            std::smatch m;
            if (std::regex_match(line, m, chosen) && !extended) {
                EXPECT_EQ(r.status, 0) << r.out;
                got.insert({std::stoull(m[2]), std::stoull(m[3])});
            }
        }
    }
    return got;
}

struct crosscheck_case {
    const char *name;
    const char *needs;         // the tool that builds the image, besides sfdisk
    std::string build;         // shell command that partitions img (a sparse file made before)
    const char *size;          // of the sparse file
    std::string dump_options;  // more options of sfdisk --dump
    int numbers;               // partition numbers slicediff is tried with
    size_t partitions;         // how many partitions the dump must list
};

TEST(PartitionCrossCheck, PositionsEqualSfdiskDump) {
    if (!installed("sfdisk"))
        GTEST_SKIP() << "sfdisk (util-linux, package fdisk) is not installed: no cross-check";
    const crosscheck_case cases[] = {
        {"GPT made by sgdisk, four partitions and a gap", "sgdisk",
         "sgdisk -n1:2048:+8M -t1:ef00 -c1:EFI -n2:0:+16M -t2:8300 -c2:root -n3:60000:+10M -t3:8200 "
         "-n4:0:0 -t4:0700 -c4:data img >/dev/null",
         "64M", "", 6, 4},
        {"GPT made by sgdisk, entries out of order", "sgdisk",
         "sgdisk -n3:2048:+4M -n1:0:+4M -n7:0:+4M img >/dev/null", "32M", "", 8, 3},
        {"GPT with its primary header damaged", "sgdisk",
         "sgdisk -n1:2048:+4M -n2:0:+4M img >/dev/null && "
         "printf '\\377' | dd of=img bs=1 seek=528 conv=notrunc status=none",
         "32M", "", 3, 2},
        {"GPT with a hybrid PC table made by sgdisk", "sgdisk",
         "sgdisk -n1:2048:+4M -t1:0700 -n2:0:+4M img >/dev/null && sgdisk -h 1 img >/dev/null", "32M", "", 3,
         2},
        {"PC table made by sfdisk, primary, extended and logical partitions", "sfdisk",
         "printf 'label: dos\\n,4MiB,83\\n,8MiB,7\\n,20MiB,5\\n,5MiB,83\\n,6MiB,82\\n,,b\\n' | "
         "sfdisk img >/dev/null",
         "64M", "", 11, 5},
    };
    for (const crosscheck_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!installed(c.needs)) {
            printf("skipped \"%s\": %s is not installed\n", c.name, c.needs);
            continue;
        }
        e2e::workdir w;
        e2e::shell_ok(w.path(), std::string("truncate -s ") + c.size + " img && " + c.build);
        std::string dump = e2e::shell_ok(w.path(), "sfdisk --dump " + c.dump_options + " img 2>/dev/null");
        extents want = sfdisk_extents(dump);
        ASSERT_EQ(want.size(), c.partitions) << dump;

        e2e::result r = w.run("regiondiff", {"t", "h", "o", "img", "00", "./img", "00", "-image", "-layout",
                                             "-comment", "cross-check"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(layout_extents(r.out), want) << r.out << dump;
        EXPECT_EQ(slicediff_extents(w, "img", c.numbers), want) << dump;
    }
}

// sgdisk writes 512-byte sectors only, and this sfdisk takes no sector size
// for an image: the GPT of 4096-byte sectors is made by the fixture and read
// by fdisk (util-linux's same library) in that sector size.
TEST(PartitionCrossCheck, FourKilobyteSectorsEqualFdisk) {
    if (!installed("fdisk"))
        GTEST_SKIP() << "fdisk (util-linux, package fdisk) is not installed: no cross-check";
    fixture::image img(8 * 4096);
    fixture::gpt_layout g;
    g.sector_size = 4096;
    g.parts.push_back({fixture::GUID_EFI_SYSTEM, 256, 511, u"EFI", 0});
    g.parts.push_back({fixture::GUID_LINUX_FS, 512, 3071, u"root", 0});
    g.parts.push_back({fixture::GUID_LINUX_SWAP, 3200, 4000, u"swap", 0, 5});
    fixture::write_gpt(img, g);
    e2e::workdir w;
    img.write(w.file("img"));
    std::string listing = e2e::shell_ok(w.path(), "fdisk -b 4096 -l -o Device,Start,Sectors img 2>/dev/null");
    extents want;
    std::regex row("^img\\d+\\s+(\\d+)\\s+(\\d+)$");
    for (const std::string &line : e2e::lines(listing)) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            want.insert({std::stoull(m[1]) * 8, std::stoull(m[2]) * 8});
    }
    ASSERT_EQ(want, (extents{{2048, 2048}, {4096, 20480}, {25600, 6408}})) << listing;

    e2e::result r = w.run("regiondiff", {"t", "h", "o", "img", "00", "./img", "00", "-image", "-layout",
                                         "-comment", "cross-check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(layout_extents(r.out), want) << r.out;
    EXPECT_EQ(slicediff_extents(w, "img", 7), want);
}

}  // namespace
