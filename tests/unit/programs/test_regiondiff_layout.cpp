// Layout of decoded partition tables into regions, and the layout report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "regiondiff_layout.h"

namespace {

// A decoded table built by hand. Copies share the chain nodes, which live as
// long as the last copy.
struct table_builder {
    partition_table table{};
    std::shared_ptr<std::deque<partition_entry>> nodes = std::make_shared<std::deque<partition_entry>>();

    table_builder &primary(int slot, unsigned char type, uint64_t start, uint64_t length) {
        table[slot] = partition_entry{};
        table[slot].type = type;
        table[slot].start_lba = start;
        table[slot].length = length;
        return *this;
    }
    // Appends one extended boot record to the chain of primary slot: its
    // logical partition (start relative to the record) and its link (start
    // relative to the primary extended partition; type 0 ends the chain).
    table_builder &record(int slot, unsigned char logical_type, uint64_t logical_start,
                          uint64_t logical_length, unsigned char link_type, uint64_t link_start) {
        partition_entry *tail = &table[slot];
        while (tail->next != nullptr)
            tail = tail->next;
        nodes->push_back(partition_entry{});
        partition_entry *logical = &nodes->back();
        logical->type = logical_type;
        logical->start_lba = logical_start;
        logical->length = logical_length;
        nodes->push_back(partition_entry{});
        partition_entry *link = &nodes->back();
        link->type = link_type;
        link->start_lba = link_start;
        link->length = 1;
        logical->next = link;
        tail->next = logical;
        return *this;
    }
};

struct region_want {
    char chunk_class;
    uint64_t start_lba;
    uint64_t length;
};

std::string describe(const region_entry *regions, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(1, regions[i].chunk_class) + "(" + std::to_string(regions[i].start_lba) + "," +
                std::to_string(regions[i].length) + ") ";
    return text;
}

std::string describe(const std::vector<region_want> &want) {
    std::string text;
    for (const region_want &w : want)
        text += std::string(1, w.chunk_class) + "(" + std::to_string(w.start_lba) + "," +
                std::to_string(w.length) + ") ";
    return text;
}

// Three records behind an extended partition at 1000: logical partitions at
// absolute 1063, 4063 and 8063, records at 1000, 4000 and 8000.
table_builder three_record_chain() {
    table_builder t;
    t.primary(0, 0x83, 63, 937).primary(1, 0x0F, 1000, 9000);
    t.record(1, 0x83, 63, 1937, 0x05, 3000)
        .record(1, 0x07, 63, 2000, 0x05, 7000)
        .record(1, 0x0B, 63, 100, 0x00, 0);
    return t;
}

// An extended partition at 100 with count records, each a b track and a
// logical partition of 37 sectors right behind it: 1 + 2 * count regions.
table_builder packed_chain(int count) {
    table_builder t;
    t.primary(0, 0x05, 100, 100000);
    for (int i = 0; i < count; ++i) {
        bool last = i == count - 1;
        t.record(0, 0x83, 63, 37, last ? 0x00 : 0x05, last ? 0 : uint64_t(i + 1) * 100);
    }
    return t;
}

TEST(Layout, RegionsFromDecodedTables) {
    struct layout_case {
        const char *name;
        table_builder table;
        uint64_t total_sectors;
        std::vector<region_want> want;
    };
    std::vector<layout_case> cases;
    cases.push_back({"all entries empty: one U region over the drive", table_builder{}, 5000,
                     {{'U', 0, 5000}}});
    cases.push_back({"one partition at 63 up to the end", table_builder{}.primary(0, 0x83, 63, 4937), 5000,
                     {{'B', 0, 63}, {'P', 63, 4937}}});
    cases.push_back({"first partition at 2048", table_builder{}.primary(2, 0x07, 2048, 1000), 5000,
                     {{'B', 0, 2048}, {'P', 2048, 1000}, {'U', 3048, 1952}}});
    cases.push_back({"first partition at 0: no B region", table_builder{}.primary(0, 0x0B, 0, 500), 1000,
                     {{'P', 0, 500}, {'U', 500, 500}}});
    cases.push_back({"entries laid out by start, not by slot",
                     table_builder{}.primary(0, 0x83, 3000, 1000).primary(3, 0x06, 63, 937), 5000,
                     {{'B', 0, 63}, {'P', 63, 937}, {'U', 1000, 2000}, {'P', 3000, 1000}, {'U', 4000, 1000}}});
    cases.push_back({"extended chain: b and P regions, gaps between records", three_record_chain(), 12000,
                     {{'B', 0, 63}, {'P', 63, 937}, {'b', 1000, 63}, {'P', 1063, 1937}, {'U', 3000, 1000},
                      {'b', 4000, 63}, {'P', 4063, 2000}, {'U', 6063, 1937}, {'b', 8000, 63},
                      {'P', 8063, 100}, {'U', 8163, 3837}}});
    cases.push_back({"an empty logical entry still resets the base: the next link counts from the head",
                     table_builder{}.primary(0, 0x05, 1000, 5000).record(0, 0x83, 63, 937, 0x05, 2000)
                         .record(0, 0x00, 0, 0, 0x05, 4000).record(0, 0x83, 63, 100, 0x00, 0), 7000,
                     {{'B', 0, 1000}, {'b', 1000, 63}, {'P', 1063, 937}, {'U', 2000, 1000}, {'b', 3000, 63},
                      {'U', 3063, 1937}, {'b', 5000, 63}, {'P', 5063, 100}, {'U', 5163, 1837}}});
    cases.push_back({"logical partition inside its b region: the b region ends where it starts",
                     table_builder{}.primary(0, 0x05, 1000, 2000).record(0, 0x83, 10, 500, 0x00, 0), 4000,
                     {{'B', 0, 1000}, {'b', 1000, 10}, {'P', 1010, 500}, {'U', 1510, 2490}}});
    cases.push_back({"logical partition one sector behind its record",
                     table_builder{}.primary(0, 0x05, 1000, 2000).record(0, 0x83, 1, 500, 0x00, 0), 4000,
                     {{'B', 0, 1000}, {'b', 1000, 1}, {'P', 1001, 500}, {'U', 1501, 2499}}});
    cases.push_back({"logical partition at its record's own sector stays left out",
                     table_builder{}.primary(0, 0x05, 1000, 2000).record(0, 0x83, 0, 500, 0x00, 0), 4000,
                     {{'B', 0, 1000}, {'b', 1000, 63}, {'U', 1063, 2937}}});
    cases.push_back({"a primary partition inside an extended table's track ends it too",
                     table_builder{}.primary(0, 0x05, 1000, 30).primary(1, 0x83, 1030, 100), 2000,
                     {{'B', 0, 1000}, {'b', 1000, 30}, {'P', 1030, 100}, {'U', 1130, 870}}});
    cases.push_back({"zero-length entries make no region",
                     table_builder{}.primary(0, 0x83, 500, 0).primary(1, 0x07, 63, 0).primary(2, 0x83, 600, 100),
                     1000, {{'B', 0, 600}, {'P', 600, 100}, {'U', 700, 300}}});
    cases.push_back({"a zero-length logical partition makes no region; its table's track stays",
                     table_builder{}.primary(0, 0x05, 1000, 2000).record(0, 0x83, 63, 0, 0x00, 0), 4000,
                     {{'B', 0, 1000}, {'b', 1000, 63}, {'U', 1063, 2937}}});
    cases.push_back({"an extended entry of length 0 still has its table's track",
                     table_builder{}.primary(0, 0x05, 1000, 0).record(0, 0x83, 63, 100, 0x00, 0), 4000,
                     {{'B', 0, 1000}, {'b', 1000, 63}, {'P', 1063, 100}, {'U', 1163, 2837}}});
    cases.push_back({"same start: the lower slot wins, whatever its length",
                     table_builder{}.primary(0, 0x83, 63, 100).primary(1, 0x07, 63, 500), 1000,
                     {{'B', 0, 63}, {'P', 63, 100}, {'U', 163, 837}}});
    cases.push_back({"same start: a lower slot's chain node before a later primary",
                     table_builder{}.primary(0, 0x05, 1000, 2000).record(0, 0x83, 63, 900, 0x00, 0)
                         .primary(1, 0x07, 1063, 50), 3000,
                     {{'B', 0, 1000}, {'b', 1000, 63}, {'P', 1063, 900}, {'U', 1963, 1037}}});
    cases.push_back({"partition past the drive's end: no U region behind it",
                     table_builder{}.primary(0, 0x83, 63, 2000), 1000, {{'B', 0, 63}, {'P', 63, 2000}}});
    cases.push_back({"overlapping partition starts inside the one before",
                     table_builder{}.primary(0, 0x83, 63, 1000).primary(1, 0x83, 500, 1000), 2000,
                     {{'B', 0, 63}, {'P', 63, 1000}, {'U', 1063, 937}}});
    {
        std::vector<region_want> packed{{'B', 0, 100}};
        for (int i = 0; i < 12; ++i) {
            packed.push_back({'b', 100 + uint64_t(i) * 100, 63});
            packed.push_back({'P', 163 + uint64_t(i) * 100, 37});
        }
        cases.push_back({"exactly 25 regions", packed_chain(12), 1300, packed});
    }

    for (layout_case &c : cases) {
        SCOPED_TRACE(c.name);
        region_entry regions[MAX_REGIONS];
        int count = -1;
        ASSERT_EQ(layout_regions(c.table.table, regions, c.total_sectors, &count), 0);
        ASSERT_EQ(describe(regions, count), describe(c.want));
        // Region invariants: contiguous from 0, origin only on b and P.
        for (int i = 0; i < count; ++i) {
            uint64_t expected_start = i == 0 ? 0 : regions[i - 1].start_lba + regions[i - 1].length;
            EXPECT_EQ(regions[i].start_lba, expected_start) << "region " << i;
            bool laid_out = regions[i].chunk_class == 'P' || regions[i].chunk_class == 'b';
            EXPECT_EQ(regions[i].origin != nullptr, laid_out) << "region " << i;
        }
    }
}

TEST(Layout, OriginIsTheEntryLookedAtFirst) {
    table_builder t = table_builder{}.primary(0, 0x83, 63, 100).primary(1, 0x07, 63, 500);
    region_entry regions[MAX_REGIONS];
    int count = 0;
    ASSERT_EQ(layout_regions(t.table, regions, 1000, &count), 0);
    ASSERT_GE(count, 2);
    EXPECT_EQ(regions[1].origin, &t.table[0]);

    table_builder chain = three_record_chain();
    ASSERT_EQ(layout_regions(chain.table, regions, 12000, &count), 0);
    ASSERT_EQ(count, 11);
    EXPECT_EQ(regions[2].origin, &chain.table[1]) << "the primary extended entry heads the chain";
    EXPECT_EQ(regions[5].origin, chain.table[1].next->next) << "the first link points to the second record";
    EXPECT_EQ(regions[6].origin, chain.table[1].next->next->next);
}

TEST(Layout, RegionLimit) {
    struct limit_case {
        const char *name;
        table_builder table;
        uint64_t total_sectors;
    };
    std::vector<limit_case> cases;
    cases.push_back({"26th region is the U region behind the last", packed_chain(12), 1301});
    cases.push_back({"26th region is an entry's region", packed_chain(13), 1400});
    for (limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the table's room: ASan reports a write past it.
        auto regions = std::make_unique<region_entry[]>(MAX_REGIONS);
        int count = -1;
        EXPECT_EQ(layout_regions(c.table.table, regions.get(), c.total_sectors, &count), 1);
        EXPECT_EQ(count, MAX_REGIONS);
    }
}

TEST(Layout, LayoutDiskEndsTheProgramOnTheRegionLimit) {
    table_builder t = packed_chain(13);
    auto drive = std::make_unique<disk_control_block>();
    drive->geometry.total_sectors = 1400;
    region_entry regions[MAX_REGIONS];
    // The message goes to standard output; the child sends it where the check looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            layout_disk(t.table, regions, drive.get());
        },
        testing::ExitedWithCode(1), "Error: maximum number of partitions \\(25\\) exceeded\\.\n");

    drive->geometry.total_sectors = 5000;
    table_builder fine = table_builder{}.primary(0, 0x83, 63, 1000);
    EXPECT_EQ(layout_disk(fine.table, regions, drive.get()), 3) << "B, P and the U behind";
}

TEST(FindMin, LowestStartAtOrAboveTheBound) {
    table_builder chain = three_record_chain();
    const partition_entry *link1 = chain.table[1].next->next;
    const partition_entry *logical2 = link1->next;
    struct find_case {
        uint64_t bound;
        const partition_entry *want;
        uint64_t want_start;
    };
    const find_case cases[] = {
        {0, &chain.table[0], 63},
        {63, &chain.table[0], 63},          // a start equal to the bound counts
        {64, &chain.table[1], 1000},
        {1001, chain.table[1].next, 1063},
        {1064, link1, 4000},
        {4001, logical2, 4063},
        {8064, nullptr, 0},                 // nothing left; the type-0 last link is no candidate
    };
    for (const find_case &c : cases) {
        SCOPED_TRACE(c.bound);
        uint64_t start = 12345;
        EXPECT_EQ(find_min(chain.table, c.bound, &start), c.want);
        EXPECT_EQ(start, c.want_start);
    }
}

// A GPT as the reader leaves it: areas and used entries, 512-byte sectors.
struct gpt_builder {
    std::vector<gpt_entry> entries;
    gpt_table gpt{};

    gpt_builder(uint64_t primary_end, uint64_t backup_start, uint64_t backup_end) {
        gpt.present = 1;
        gpt.sector_size = 512;
        gpt.primary_area_end = primary_end;
        gpt.backup_area_start = backup_start;
        gpt.backup_area_end = backup_end;
    }
    gpt_builder &part(int number, uint64_t start, uint64_t length) {
        gpt_entry e{};
        e.number = number;
        e.start = start;
        e.length = length;
        entries.push_back(e);
        return *this;
    }
    // The table, pointing at this builder's entries (a copied builder has its own).
    const gpt_table *table() {
        gpt.used = static_cast<int>(entries.size());
        gpt.entries = entries.empty() ? nullptr : entries.data();
        return &gpt;
    }
};

TEST(GptLayout, RegionsFromTheGpt) {
    struct gpt_case {
        const char *name;
        gpt_builder gpt;
        uint64_t total_sectors;
        std::vector<region_want> want;
    };
    std::vector<gpt_case> cases;
    cases.push_back({"four partitions as sgdisk aligns them",
                     gpt_builder(34, 4194271, 4194304)
                         .part(1, 2048, 204800).part(2, 206848, 1048576).part(3, 1255424, 2097152)
                         .part(4, 3352576, 841695),
                     4194304,
                     {{'G', 0, 34}, {'U', 34, 2014}, {'P', 2048, 204800}, {'P', 206848, 1048576},
                      {'P', 1255424, 2097152}, {'P', 3352576, 841695}, {'g', 4194271, 33}}});
    cases.push_back({"entries laid out by start, not by number; gaps between them",
                     gpt_builder(34, 9967, 10000).part(1, 5000, 1000).part(2, 100, 900),
                     10000,
                     {{'G', 0, 34}, {'U', 34, 66}, {'P', 100, 900}, {'U', 1000, 4000}, {'P', 5000, 1000},
                      {'U', 6000, 3967}, {'g', 9967, 33}}});
    cases.push_back({"copy onto a larger drive: unallocated behind the backup",
                     gpt_builder(34, 9967, 10000).part(1, 34, 9933), 12000,
                     {{'G', 0, 34}, {'P', 34, 9933}, {'g', 9967, 33}, {'U', 10000, 2000}}});
    cases.push_back({"no backup area: the rest is unallocated",
                     gpt_builder(34, 0, 0).part(1, 2048, 1000), 5000,
                     {{'G', 0, 34}, {'U', 34, 2014}, {'P', 2048, 1000}, {'U', 3048, 1952}}});
    cases.push_back({"no used entry", gpt_builder(34, 967, 1000), 1000,
                     {{'G', 0, 34}, {'U', 34, 933}, {'g', 967, 33}}});
    cases.push_back({"an entry without sectors, and one inside another, are left out",
                     gpt_builder(34, 967, 1000).part(1, 100, 0).part(2, 100, 500).part(3, 200, 50), 1000,
                     {{'G', 0, 34}, {'U', 34, 66}, {'P', 100, 500}, {'U', 600, 367}, {'g', 967, 33}}});
    cases.push_back({"an entry over the primary area is left out",
                     gpt_builder(34, 967, 1000).part(1, 0, 500).part(2, 600, 100), 1000,
                     {{'G', 0, 34}, {'U', 34, 566}, {'P', 600, 100}, {'U', 700, 267}, {'g', 967, 33}}});
    cases.push_back({"a partition past the drive's end",
                     gpt_builder(34, 0, 0).part(1, 34, 5000), 1000, {{'G', 0, 34}, {'P', 34, 5000}}});
    for (gpt_case &c : cases) {
        SCOPED_TRACE(c.name);
        region_entry regions[MAX_REGIONS];
        int count = -1;
        ASSERT_EQ(layout_gpt_regions(c.gpt.table(), regions, c.total_sectors, &count), 0);
        EXPECT_EQ(describe(regions, count), describe(c.want));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(regions[i].origin, nullptr);
            bool part = regions[i].chunk_class == 'P';
            EXPECT_EQ(regions[i].gpt_origin != nullptr, part) << "region " << i;
            if (part) {
                EXPECT_EQ(regions[i].gpt_origin->start, regions[i].start_lba);
                EXPECT_EQ(regions[i].gpt_origin->length, regions[i].length);
            }
        }
    }
}

TEST(GptLayout, ChoosesTheTable) {
    drive_partitions parts{};
    parts.pc[0].type = 0xEE;
    parts.pc[0].start_lba = 1;
    parts.pc[0].length = 999;
    gpt_builder g(34, 967, 1000);
    g.part(1, 34, 933);
    region_entry regions[MAX_REGIONS];
    int count = 0;

    ASSERT_EQ(layout_partition_regions(&parts, regions, 1000, &count), 0);
    EXPECT_EQ(describe(regions, count), "B(0,1) P(1,999) ") << "no GPT present: the PC table";
    parts.gpt = *g.table();
    ASSERT_EQ(layout_partition_regions(&parts, regions, 1000, &count), 0);
    EXPECT_EQ(describe(regions, count), "G(0,34) P(34,933) g(967,33) ");
}

// used partitions of 50 sectors, 100 apart from LBA 100, a gap in front of
// each; the backup area right behind the last gap, or none.
gpt_builder spaced_partitions(int used, bool backup) {
    uint64_t backup_start = 100 + uint64_t(used) * 100;
    gpt_builder g(34, backup ? backup_start : 0, backup ? backup_start + 33 : 0);
    for (int i = 0; i < used; ++i)
        g.part(i + 1, 100 + uint64_t(i) * 100, 50);
    return g;
}

// A GPT takes as many regions as its entries need: a PC table's limit does not hold.
TEST(GptLayout, AsManyRegionsAsTheEntriesNeed) {
    struct many_case {
        const char *name;
        int used;
        bool backup;
        uint64_t extra_sectors;  // drive behind the last area: a U region there
        int want_count;
    };
    const many_case cases[] = {
        {"thirteen partitions with gaps", 13, false, 0, 2 + 2 * 13},
        {"forty partitions, backup area, rest of the drive", 40, true, 1000, 1 + 2 * 40 + 2 + 1},
        {"all 128 entries of a common table", 128, true, 0, 1 + 2 * 128 + 2},
        {"as many entries as the reader takes", GPT_ENTRY_LIMIT, true, 500, 1 + 2 * GPT_ENTRY_LIMIT + 2 + 1},
    };
    for (const many_case &c : cases) {
        SCOPED_TRACE(c.name);
        gpt_builder g = spaced_partitions(c.used, c.backup);
        uint64_t end = c.backup ? g.gpt.backup_area_end : 100 + uint64_t(c.used) * 100;
        // Exactly the room the layout claims to need: ASan reports a write past it.
        auto regions = std::make_unique<region_entry[]>(gpt_max_regions(c.used));
        int count = -1;
        ASSERT_EQ(layout_gpt_regions(g.table(), regions.get(), end + c.extra_sectors, &count), 0);
        ASSERT_EQ(count, c.want_count);
        EXPECT_LE(count, GPT_MAX_REGIONS);
        EXPECT_EQ(regions[0].chunk_class, 'G');
        for (int i = 1; i < count; ++i)
            ASSERT_EQ(regions[i].start_lba, regions[i - 1].start_lba + regions[i - 1].length) << i;
        // Partition k is region 2k, behind its gap of 50 sectors (from k = 2 on).
        for (int k : {2, 13, c.used}) {
            const region_entry &p = regions[2 * k];
            ASSERT_NE(p.gpt_origin, nullptr) << "partition " << k;
            EXPECT_EQ(p.gpt_origin->number, k);
            EXPECT_EQ(describe(&regions[2 * k - 1], 2),
                      describe({{'U', p.start_lba - 50, 50}, {'P', 100 + uint64_t(k - 1) * 100, 50}}));
        }
        const region_entry &last = regions[count - 1];
        EXPECT_EQ(last.start_lba + last.length, end + c.extra_sectors);
    }
}

TEST(GptLayout, RegionLimitChosenPerDrive) {
    drive_partitions pc{};
    pc.pc[0].type = 0x83;
    EXPECT_EQ(region_limit(&pc), MAX_REGIONS);
    drive_partitions gpt{};
    gpt.gpt.present = 1;
    gpt.gpt.used = 40;
    EXPECT_EQ(region_limit(&gpt), 85);
    gpt.gpt.used = 0;
    EXPECT_EQ(region_limit(&gpt), 5) << "G, g, their gaps and the rest";

    // Told from a finished layout by its first region.
    const region_entry gpt_first[] = {{nullptr, 'G', 0, 34}, {nullptr, 'U', 34, 100}};
    const region_entry pc_first[] = {{nullptr, 'B', 0, 63}, {nullptr, 'P', 63, 100}};
    EXPECT_EQ(region_limit(gpt_first, 2), GPT_MAX_REGIONS);
    EXPECT_EQ(region_limit(pc_first, 2), MAX_REGIONS);
    EXPECT_EQ(region_limit(gpt_first, 0), MAX_REGIONS) << "no region: nothing says GPT";

    // More used entries than any readable header names: not laid out, and
    // layout_disk ends the run with the GPT's limit.
    gpt_builder g(34, 0, 0);
    gpt_table *t = const_cast<gpt_table *>(g.table());
    t->used = GPT_ENTRY_LIMIT + 1;
    region_entry regions[MAX_REGIONS];
    int count = -1;
    EXPECT_EQ(layout_gpt_regions(t, regions, 1000, &count), 1);
    EXPECT_EQ(count, 0);
    gpt.gpt = *t;
    auto drive = std::make_unique<disk_control_block>();
    drive->geometry.total_sectors = 1000;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            layout_disk(&gpt, regions, drive.get());
        },
        testing::ExitedWithCode(1), "Error: maximum number of partitions \\(16389\\) exceeded\\.\n");
}

// Captures what a stream receives.
struct captured {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ~captured() {
        if (stream != nullptr)
            fclose(stream);
        free(text);
    }
    std::string str() {
        fflush(stream);
        return std::string(text, size);
    }
};

TEST(LayoutReport, SourceAndDestinationWording) {
    auto drive = std::make_unique<disk_control_block>();
    copy_field(drive->identity.device_path, "disk/sdb");
    drive->geometry.cylinders = 1000;
    drive->geometry.heads = 16;
    drive->geometry.sectors_per_track = 63;
    drive->geometry.total_sectors = 1063;
    const region_entry regions[3] = {
        {nullptr, 'B', 0, 63},
        {nullptr, 'P', 63, 1000},
        {nullptr, 'U', 1063, 0},  // length 0 shows an end before its start
    };
    const std::string lines =
        " 0 B         0        62        63     0.03MB     0.03BMB\n"
        " 1 P        63      1062      1000     0.51MB     0.49BMB\n"
        " 2 U      1063      1062         0     0.00MB     0.00BMB\n";
    const std::string header = "     Start LBA   End LBA    Length    Size: MB   (binary)\n";

    captured out, log;
    print_layout_report(out.stream, log.stream, 1, drive.get(), regions, 3);
    EXPECT_EQ(out.str(), "3 regions\n" + lines);
    EXPECT_EQ(log.str(), "Source disk layout:  01000/016/63 1063 total sectors on disk\n" + header + lines);

    captured out2, log2;
    print_layout_report(out2.stream, log2.stream, 0, drive.get(), regions, 3);
    EXPECT_EQ(out2.str(), "3 regions on disk/sdb\n" + lines);
    EXPECT_EQ(log2.str(),
              "Destination disk layout:  01000/016/63 1063 total sectors on disk\n" + header + lines);
}

TEST(LayoutReport, SizesInDecimalAndBinaryMegabytes) {
    const struct {
        uint64_t length;
        double mb, bmb;
    } cases[] = {{2048, 1.048576, 1.0}, {1953125, 1000.0, 953.67431640625}, {0, 0.0, 0.0}};
    for (const auto &c : cases) {
        region_entry r{nullptr, 'P', 0, c.length};
        EXPECT_DOUBLE_EQ(region_mb(r), c.mb);
        EXPECT_DOUBLE_EQ(region_bmb(r), c.bmb);
    }
}

}  // namespace
