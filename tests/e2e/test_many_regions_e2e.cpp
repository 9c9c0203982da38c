// regiondiff over a GUID partition table of many partitions, each drive read
// by one reader for the whole run: its log and output are those of the run
// that reads each pair and scan with a reader of its own (a run with -hash,
// whose hash lines aside), and each pair's counts are those slicediff gives
// for that partition alone. Drives mapped and not, a read error part way,
// longer destination partitions and unmatched ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using fixture::gpt_layout;
using fixture::image;

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";

constexpr int PARTS = 70;
constexpr uint64_t BATCH = 32 * 63;  // the reader's batch (read.h)

struct part_at {
    uint64_t first, length;
};

// Partitions of many lengths (a few over several batches, most far shorter
// than one), some adjacent, some with unallocated space between; grow adds
// sectors to every seventh partition (taken from the space after it).
std::vector<part_at> parts_of(uint64_t grow) {
    std::vector<part_at> p;
    uint64_t at = 100;
    for (int k = 0; k < PARTS; ++k) {
        uint64_t length = k % 17 == 5 ? 2 * BATCH + 311 : 37 + (uint64_t)(k * 613) % 400;
        uint64_t gap = k % 3 == 0 ? 0 : 40 + (uint64_t)(k % 5) * 13;
        if (k % 7 == 3) {
            const uint64_t more = grow < gap ? grow : gap;
            length += more;
            gap -= more;
        }
        p.push_back({at, length});
        at += length + gap;
    }
    return p;
}

uint64_t end_of(const std::vector<part_at> &p) { return p.back().first + p.back().length; }

image drive_image(const std::vector<part_at> &parts, uint64_t sectors, int extra_parts) {
    image img(sectors);
    gpt_layout g;
    for (const part_at &p : parts) {
        g.parts.push_back({fixture::GUID_LINUX_FS, p.first, p.first + p.length - 1, u"data", 0});
        img.number_sectors(p.first, p.length);
    }
    // Partitions of the destination alone, behind the last shared one: unmatched regions.
    uint64_t at = end_of(parts) + 50;
    for (int k = 0; k < extra_parts; ++k, at += 300) {
        g.parts.push_back({fixture::GUID_LINUX_SWAP, at, at + 199, u"extra", 0});
        img.fill(at, 200, (uint8_t)(0x40 + k));
    }
    fixture::write_gpt(img, g);
    return img;
}

// The log and output with the lines of the hashes and the command line left out.
std::string without_hashes(const std::string &text) {
    std::string kept;
    for (const std::string &line : e2e::lines(e2e::mask(text))) {
        if (line.find("md5") != std::string::npos || line.find("MD5") != std::string::npos ||
            line.rfind("cmd:", 0) == 0)
            continue;
        kept += line + "\n";
    }
    return kept;
}

// The lines from "Sectors compared:" up to the first empty line after them.
std::string counts_block(const std::string &text, size_t from = 0) {
    size_t at = text.find("Sectors compared:", from);
    if (at == std::string::npos)
        return "";
    size_t end = text.find("\n\n", at);
    size_t range = text.find("Diffs range", at);
    if (range != std::string::npos && (end == std::string::npos || range < end))
        end = text.find('\n', range);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct many_case {
    const char *name;
    bool mappable;
    uint64_t grow;                  // sectors added to every seventh destination partition
    int extra_parts;                // destination partitions without a source partner
    std::vector<uint64_t> dst_read_errors;
    int status;
};

TEST(ManyRegions, OneReaderPerDriveAsAReaderPerRegion) {
    const std::vector<part_at> src_parts = parts_of(0);
    const uint64_t sectors = end_of(src_parts) + 3000;
    const many_case cases[] = {
        {"mapped drives", true, 0, 0, {}, 0},
        {"drives read with transfers", false, 0, 0, {}, 0},
        {"longer destination partitions and unmatched ones", true, 30, 3, {}, 0},
        {"the same, read with transfers", false, 30, 3, {}, 0},
        {"a read error in a destination partition part way", false, 0, 2,
         {src_parts[40].first + 17}, 1},
    };
    for (const many_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<part_at> dst_parts = parts_of(c.grow);
        const image src = drive_image(src_parts, sectors, 0);
        image dst = drive_image(dst_parts, sectors, c.extra_parts);
        // Differences in a short partition, a long one (past its first
        // batch) and the last, and in the unallocated space between.
        for (int k : {2, 5, 22, PARTS - 1})
            dst.set_byte(dst_parts[(size_t)k].first + dst_parts[(size_t)k].length / 2, 9, 'X');
        dst.set_byte(src_parts[7].first + src_parts[7].length + 5, 0, 0x77);
        e2e::workdir w;
        e2e::drive sd, dd;
        sd.path = SRC;
        dd.path = DST;
        sd.mappable = dd.mappable = c.mappable;
        dd.read_errors = c.dst_read_errors;
        w.add_drive(sd, src);
        w.add_drive(dd, dst);
        const std::vector<std::string> common = {"t", "h", "o", SRC, "00", DST, "00", "-comment", "many",
                                                 "-new_log"};
        std::vector<std::string> one = common, each = common;
        one.insert(one.end(), {"-log_name", "one.txt"});
        each.insert(each.end(), {"-log_name", "each.txt", "-hash", "md5"});
        const e2e::result r1 = w.run("regiondiff", one), r2 = w.run("regiondiff", each);
        ASSERT_EQ(r1.status, c.status) << r1.out;
        ASSERT_EQ(r2.status, c.status) << r2.out;
        const std::string log = w.read("one.txt");
        size_t pairs = 0;
        for (size_t at = log.find("\nCompare region "); at != std::string::npos;
             at = log.find("\nCompare region ", at + 1))
            ++pairs;
        EXPECT_GT(pairs, (size_t)(c.status == 0 ? PARTS : 40)) << log;
        EXPECT_EQ(without_hashes(log), without_hashes(w.read("each.txt")));
        EXPECT_EQ(without_hashes(r1.out), without_hashes(r2.out));
        if (c.status != 0) {
            EXPECT_NE(log.find("dst read error"), std::string::npos) << log;
            continue;
        }
        EXPECT_NE(log.find("Normal exit"), std::string::npos) << log;
        if (c.extra_parts != 0) {
            EXPECT_NE(log.find("Examine unmatched regions of destination"), std::string::npos) << log;
            EXPECT_NE(log.find("fewer sectors than destination"), std::string::npos) << log;
        }
        // slicediff of partition k alone counts what regiondiff's pair of it did.
        for (int k : {0, 2, 5, 22, 40, PARTS - 1}) {
            SCOPED_TRACE(k);
            const std::string number = std::to_string(k + 1);
            std::vector<std::string> args = common;
            args.insert(args.end(), {"-log_name", "slice.txt", "-select", number, number});
            const e2e::result s = w.run("slicediff", args);
            ASSERT_EQ(s.status, 0) << s.out;
            const std::string want = counts_block(w.read("slice.txt"));
            ASSERT_FALSE(want.empty());
            char banner[96];
            snprintf(banner, sizeof banner, "src(%llu,%llu,P)", (unsigned long long)src_parts[(size_t)k].first,
                     (unsigned long long)src_parts[(size_t)k].length);
            const size_t pair = log.find(banner);
            ASSERT_NE(pair, std::string::npos) << banner;
            EXPECT_EQ(counts_block(log, pair), want);
        }
    }
}

}  // namespace
