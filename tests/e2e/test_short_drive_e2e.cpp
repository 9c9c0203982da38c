// A drive whose data ends before the size it reports (a copy cut short, an
// image truncated): every sector past the data's end is a read error at its
// own LBA, and none of them is compared, classified or counted as data. The
// first missing sector is checked against cmp and the image's size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using nlohmann::json;

const uint64_t CUT = 400000;     // sectors the destination image holds (not a multiple of 63)
const uint64_t REPORTED = 400050;  // what the destination drive says it holds

// Writes an image of sectors sectors, each sector s below zero_from carrying
// s in its first eight bytes (zero from there on), with the partition table
// in sector 0 when part_length is given.
void write_image(const std::string &path, uint64_t sectors, uint64_t zero_from,
                 uint64_t part_length)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::vector<unsigned char> chunk(2048 * SECTOR_SIZE);
    for (uint64_t at = 0; at < sectors; at += 2048) {
        uint64_t n = sectors - at < 2048 ? sectors - at : 2048;
        memset(chunk.data(), 0, chunk.size());
        for (uint64_t i = 0; i < n; i++) {
            const uint64_t lba = at + i;
            if (lba < zero_from)
                memcpy(&chunk[i * SECTOR_SIZE], &lba, sizeof lba);
        }
        if (at == 0 && part_length != 0) {
            fixture::image table(1);
            table.set_entry(0, 0, fixture::entry(0x83, 63, part_length));
            memcpy(chunk.data(), table.sector(0), SECTOR_SIZE);
        }
        ASSERT_EQ(pwrite(fd, chunk.data(), n * SECTOR_SIZE, (off_t)(at * SECTOR_SIZE)),
                  (ssize_t)(n * SECTOR_SIZE));
    }
    close(fd);
}

// The byte after which cmp finds that b ends, the two agreeing up to there; -1 otherwise.
long long cmp_eof(const e2e::workdir &w, const std::string &a, const std::string &b)
{
    std::string command = "cd '" + w.path() + "' && cmp " + a + " " + b + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    char text[512] = "";
    size_t n = fread(text, 1, sizeof text - 1, p);
    text[n] = '\0';
    pclose(p);
    std::cmatch m;
    if (!std::regex_search(text, m, std::regex("EOF on " + b + " after byte ([0-9]+)")))
        return -1;
    return std::stoll(m[1]);
}

struct short_case {
    const char *name;
    const char *program;
    uint64_t src_sectors;   // the source image, whole: its drive reports what it holds
    uint64_t dst_zero_from; // destination sectors from here on are zero (the excess scan's fill)
    uint64_t part_length;   // a partition at 63 of this length on both drives; 0: no table
    std::vector<std::string> extra_args;
    uint64_t dst_reports;   // the destination drive's size as it reports it
    bool loop = false;      // the destination image read through a real loop device, -image for the source
    int status;
    std::vector<std::string> log_lines;  // each must be in the run log, in this order
    json counts;                         // report counts that must hold
};

TEST(ShortDrive, SectorsPastTheDataEndAreReadErrorsAtTheirOwnLba)
{
    const uint64_t missing = REPORTED - CUT;
    const std::vector<short_case> cases = {
        {"drivediff of equal drives, the destination cut short", "drivediff", REPORTED, CUT, 0, {}, REPORTED, false, 0,
         {"dst read error 0x01 on track starting at lba 400000",
          "dst read error 0x01 on track starting at lba 400009", "... more dst read errors",
          "Sectors compared:   400050", "Sectors match:      400000", "Sectors differ:          0",
          "Sectors skipped:        50 (due to 0 src & 50 dst I/O errors)", "Diffs range ",
          "0 source read errors, 50 destination read errors"},
         {{"sectors_match", CUT}, {"sectors_differ", 0}, {"destination_read_errors", missing}}},
        {"drivediff excess scan past the destination's data", "drivediff", 300006, 300006, 0, {}, REPORTED, false, 0,
         {"Sectors compared:   300006", "Sectors match:      300006",
          "Source (300006) has 100044 fewer sectors than destination (400050)",
          "dst read error 0x01 on track starting at lba 400000",
          "Zero fill:             99994", "Other no fill:             0",
          "0 source read errors, 50 destination read errors"},
         {{"sectors_match", 300006}, {"zero_fill", 99994}, {"destination_read_errors", missing}}},
        {"slicediff of a partition that runs past the data", "slicediff", REPORTED, CUT, REPORTED - 63,
         {"-select", "1", "1"}, REPORTED, false, 1,
         {"Source disk partition 1 at 63 for 399987", "read error at sector 399937: src 0 dst 1"},
         {{"destination_read_errors", 1}}},
        // A drive that ends where its data does (a loop device of the cut
        // image), with a table whose partition runs past that end.
        {"slicediff of a partition past the end of the drive", "slicediff", REPORTED, CUT,
         REPORTED - 63, {"-select", "1", "1"}, CUT, false, 1,
         {"Destination disk partition 1 at 63 for 399987", "read error at sector 399937: src 0 dst 1"},
         {{"destination_read_errors", 1}}},
        {"slicediff of a partition past the end of a loop device", "slicediff", REPORTED, CUT,
         REPORTED - 63, {"-select", "1", "1", "-image"}, CUT, true, 1,
         {"Destination disk partition 1 at 63 for 399987", "read error at sector 399937: src 0 dst 1"},
         {{"destination_read_errors", 1}}},
    };
    for (const short_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        mkdir(w.file("disk").c_str(), 0755);
        write_image(w.file("disk/sda"), c.src_sectors, c.src_sectors, c.part_length);
        write_image(w.file("disk/sdb"), CUT, c.dst_zero_from, c.part_length);
        e2e::drive src, dst;
        src.path = "disk/sda";
        src.mappable = true;
        dst.path = "disk/sdb";
        dst.mappable = true;  // the mapping must stop at the file's last whole sector too
        dst.size_sectors = (int64_t)c.dst_reports;
        w.add_drive(src);
        w.add_drive(dst);
        // The destination ends where the tools that read files see it end.
        struct stat st;
        ASSERT_EQ(stat(w.file("disk/sdb").c_str(), &st), 0);
        ASSERT_EQ((uint64_t)st.st_size / SECTOR_SIZE, CUT);
        if (c.dst_zero_from == CUT) {
            ASSERT_EQ(cmp_eof(w, "disk/sda", "disk/sdb"), (long long)(CUT * SECTOR_SIZE));
        }
        const std::string src_sha = e2e::sha256_of(w.file("disk/sda"));
        const std::string dst_sha = e2e::sha256_of(w.file("disk/sdb"));

        std::string dst_path = "disk/sdb";
        std::optional<e2e::loop_device> loop;
        if (c.loop) {
            loop.emplace(w.file("disk/sdb"));
            if (loop->device.empty())
                GTEST_SKIP() << loop->reason;
            dst_path = loop->device;
        }
        std::vector<std::string> args = {"case-9", "host", "op", "disk/sda", "00", dst_path,
                                         "00", "-comment", "cut short", "-report", "r.json"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        e2e::result r = w.run(c.program, args);
        EXPECT_EQ(r.status, c.status) << r.out;

        const std::vector<std::string> log = e2e::lines(
            w.read(std::string(c.program) == "drivediff" ? "cmplog.txt" : "cmpptlog.txt"));
        e2e::expect_in_order(log, c.log_lines);
        // Not one sector past the data is taken for a difference.
        for (const std::string &line : log)
            EXPECT_EQ(line.find("Diffs range 4"), std::string::npos) << line;

        const json report = json::parse(w.read("r.json"), nullptr, false);
        ASSERT_FALSE(report.is_discarded());
        for (const auto &item : c.counts.items())
            EXPECT_EQ(report["counts"][item.key()], item.value()) << item.key();
        // Every read error is that of one sector past the data, at its own LBA.
        const json &errors = report["read_errors"];
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0]["lba"], CUT);
        for (size_t i = 0; i < errors.size(); i++) {
            EXPECT_EQ(errors[i]["drive"], "destination");
            EXPECT_EQ(errors[i]["lba"], CUT + i);
            EXPECT_EQ(errors[i]["status"], 1);
        }
        if (std::string(c.program) == "drivediff") {
            EXPECT_EQ(errors.size(), missing);
        }
        // The standard output names each missing sector by its own address.
        EXPECT_NE(r.out.find("an attempt was made to access an invalid address(LBA): 400000 on " +
                             dst_path + "\n"),
                  std::string::npos)
            << r.out;
        loop.reset();
        EXPECT_EQ(e2e::sha256_of(w.file("disk/sda")), src_sha);
        EXPECT_EQ(e2e::sha256_of(w.file("disk/sdb")), dst_sha);
    }
}

}  // namespace
