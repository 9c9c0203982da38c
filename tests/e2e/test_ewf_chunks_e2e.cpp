// EWF sets are read and checked a whole chunk at a time: when any part of a
// chunk fails (a damaged stored sector, a table entry that points at another
// chunk), every sector of that chunk is a read error, those before the
// failing sector included, and nothing of it is compared as data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using nlohmann::json;

const uint64_t SECTORS = 8192;
const uint32_t PER_CHUNK = 64;

uint32_t get32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}
uint64_t get64(const std::vector<uint8_t> &b, size_t at)
{
    uint64_t v;
    memcpy(&v, &b[at], 8);
    return v;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    memcpy(&b[at], &v, 4);
}

// Swaps the table entries of chunks a and b in both tables of a one-segment
// EnCase 6 set, with the entries' checksum written anew, so that nothing but
// the chunks' own checksums can tell. Returns the tables changed.
int swap_table_entries(const std::string &path, uint32_t a, uint32_t b)
{
    std::vector<uint8_t> bytes = fixture::read_file_bytes(path);
    int changed = 0;
    // Sections follow the 13-byte file header: type (16), next (8), size (8), ..., 76 bytes.
    for (size_t at = 13, guard = 0; at + 76 <= bytes.size() && guard < 64; guard++) {
        const std::string type(reinterpret_cast<const char *>(&bytes[at]),
                               strnlen(reinterpret_cast<const char *>(&bytes[at]), 16));
        const uint64_t next = get64(bytes, at + 16);
        if (type == "table" || type == "table2") {
            const size_t header = at + 76, entries = header + 24;
            const uint32_t count = get32(bytes, header);
            if (a >= count || b >= count || entries + 4 * (size_t)count + 4 > bytes.size())
                return -1;
            const uint32_t ea = get32(bytes, entries + 4 * a), eb = get32(bytes, entries + 4 * b);
            put32(bytes, entries + 4 * a, eb);
            put32(bytes, entries + 4 * b, ea);
            put32(bytes, entries + 4 * (size_t)count,
                  (uint32_t)adler32(1, &bytes[entries], 4 * count));
            changed++;
        }
        if (type == "done" || next <= at)
            break;
        at = (size_t)next;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        changed = -1;
    if (f != nullptr)
        fclose(f);
    return changed;
}

struct chunk_case {
    const char *name;
    int64_t damaged_sector;                     // a stored sector changed; -1: none
    std::vector<uint32_t> swapped;              // two chunks whose table entries are swapped
    std::vector<std::string> log_lines;         // in the run log, in this order
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;  // every sector that must be a read error
};

TEST(EwfChunks, AChunkThatFailsInAnyPartIsAReadErrorWhole)
{
    const std::vector<chunk_case> cases = {
        {"a sound set", -1, {}, {"Sectors match:        8192", "Sectors differ:          0"}, {}},
        {"one stored sector damaged: its chunk, from its first sector", 1000, {},
         {"EWF checksum error: sectors 960-1023", "Sectors match:        8128",
          "Sectors differ:          0", "Sectors skipped:        64 (due to 0 src & 64 dst I/O errors)",
          "Diffs range "},
         {{960, 1023}}},
        // libewf flags chunks 14 and 102 (whose sizes the swap changed) and
        // merges 15 and 103 into those ranges: every chunk the swap touched fails.
        {"the table entries of chunks 15 and 103 swapped", -1, {15, 103},
         {"EWF checksum error: sectors 896-959", "EWF checksum error: sectors 960-1023",
          "EWF checksum error: sectors 6528-6591", "EWF checksum error: sectors 6592-6655",
          "Sectors match:        7936", "Sectors differ:          0",
          "Sectors skipped:       256 (due to 0 src & 256 dst I/O errors)", "Diffs range "},
         {{896, 1023}, {6528, 6655}}},
    };
    // libewf loses the chunk buffers of the reads it fails (not ours to free).
    const std::string suppressions = "leak:libewf_chunk_data_initialize\n";
    for (const chunk_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.write("lsan.supp", suppressions);
        setenv("LSAN_OPTIONS", ("suppressions=" + w.file("lsan.supp")).c_str(), 1);
        fixture::image img(SECTORS);
        img.number_sectors(0, SECTORS);
        img.write(w.file("raw.img"));
        fixture::ewf_options options;
        options.sectors_per_chunk = PER_CHUNK;
        const std::vector<std::string> segments = fixture::write_ewf(img, w.file("set"), options);
        ASSERT_EQ(segments.size(), 1u);
        if (c.damaged_sector >= 0) {
            ASSERT_TRUE(fixture::damage_stored_sector(segments, img, (uint64_t)c.damaged_sector));
        }
        if (!c.swapped.empty()) {
            ASSERT_EQ(swap_table_entries(segments[0], c.swapped[0], c.swapped[1]), 2);
        }
        const std::string raw_sha = e2e::sha256_of(w.file("raw.img"));
        const std::string set_sha = e2e::sha256_of(segments[0]);

        e2e::result r = w.run("drivediff", {"case-14", "host", "op", "raw.img", "00", "set.E01", "00",
                                            "-image", "-comment", "chunks", "-report", "r.json"});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> log = e2e::lines(w.read("cmplog.txt"));
        e2e::expect_in_order(log, c.log_lines);

        // The read errors are exactly the sectors of the failing chunks, each once.
        std::set<uint64_t> expected;
        for (const auto &[first, last] : c.unreadable)
            for (uint64_t lba = first; lba <= last; lba++)
                expected.insert(lba);
        const json report = json::parse(w.read("r.json"), nullptr, false);
        ASSERT_FALSE(report.is_discarded());
        std::set<uint64_t> got;
        for (const json &e : report["read_errors"]) {
            EXPECT_EQ(e["drive"], "destination");
            got.insert(e["lba"].get<uint64_t>());
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(report["counts"]["sectors_differ"], 0);
        EXPECT_EQ(report["counts"]["destination_read_errors"], expected.size());
        EXPECT_EQ(e2e::sha256_of(w.file("raw.img")), raw_sha);
        EXPECT_EQ(e2e::sha256_of(segments[0]), set_sha);
    }
    unsetenv("LSAN_OPTIONS");
}

}  // namespace
