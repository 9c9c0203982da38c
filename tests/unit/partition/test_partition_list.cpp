// The generic partition list and the table of schemes: which scheme a drive is
// taken from, the PC table's list (every printed row, absolute starts, the
// record each lies in), the GPT's list (used entries and header areas), and
// the printed forms chosen by the same rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "partition/list.h"

namespace {

partition_entry pc_entry(unsigned char type, uint64_t start_lba, uint64_t length)
{
    partition_entry e{};
    e.type = type;
    e.start_lba = start_lba;
    e.length = length;
    return e;
}

std::string printed(const drive_partitions &parts)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    print_partitions(out, &parts, 1, 1);
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

struct scheme_case {
    const char *name;
    bool protective, present;
    const partition_scheme *want;
    bool gpt_lines;  // the GPT's header lines are printed
    bool pc_rows;    // the PC table's rows are printed
};

TEST(PartitionList, OneRuleChoosesTheScheme)
{
    const scheme_case cases[] = {
        {"no protective entry: the PC table", false, false, &PC_SCHEME, false, true},
        {"protective entry and a valid header: the GPT", true, true, &GPT_SCHEME, true, false},
        {"protective entry, no valid header: the PC table below the GPT's lines", true, false,
         &PC_SCHEME, true, true},
    };
    for (const scheme_case &c : cases) {
        SCOPED_TRACE(c.name);
        drive_partitions parts{};
        parts.pc[0] = pc_entry(c.protective ? GPT_PROTECTIVE_TYPE : 0x83, 1, 999);
        parts.gpt.protective = c.protective;
        parts.gpt.present = c.present;
        parts.gpt.sector_size = SECTOR_SIZE;
        EXPECT_EQ(partition_scheme_of(&parts), c.want);
        partition_list list;
        ASSERT_EQ(list_partitions(&parts, &list), 0);
        EXPECT_EQ(list.scheme, c.want);
        const std::string text = printed(parts);
        EXPECT_EQ(text.find("GPT: primary header") != std::string::npos, c.gpt_lines) << text;
        EXPECT_EQ(text.find("P primary partition (1-4)") != std::string::npos, c.pc_rows) << text;
    }
}

struct item_want {
    int number;
    uint64_t start, length;
    bool in_use, holds_table;
    uint64_t table_lba;
};

// Extended entry at 2000 with two records: the second where the first link
// points (2000 + 500). Numbers as printed: the four slots each followed by
// their chain.
TEST(PartitionList, PcListHasEveryPrintedRowAtItsAbsoluteStart)
{
    partition_entry nodes[4] = {pc_entry(0x83, 63, 400), pc_entry(0x05, 500, 600),
                                pc_entry(0x07, 63, 537), pc_entry(0x00, 0, 0)};
    for (int i = 0; i < 3; i++)
        nodes[i].next = &nodes[i + 1];
    partition_table table = {pc_entry(0x83, 63, 1000), pc_entry(0x05, 2000, 5000),
                             pc_entry(0x00, 0, 0), pc_entry(0x82, 8000, 100)};
    table[1].next = &nodes[0];
    const item_want want[] = {
        {1, 63, 1000, true, false, 0},      {2, 2000, 5000, true, true, 0},
        {3, 2063, 400, true, false, 2000},  {4, 2500, 600, true, true, 2000},
        {5, 2563, 537, true, false, 2500},  {6, 2500, 0, false, false, 2500},
        {7, 0, 0, false, false, 0},         {8, 8000, 100, true, false, 0},
    };
    partition_list list;
    ASSERT_EQ(list_pc_partitions(table, &list), 0);
    ASSERT_EQ(list.count, (int)(sizeof want / sizeof want[0]));
    EXPECT_FALSE(list.missing_is_empty) << "every slot is listed: a missing number is outside the table";
    EXPECT_EQ(list.front_count + list.back_count, 0) << "the PC table's records lie in its entries";
    const partition_entry *records[] = {&table[0], &table[1], &nodes[0], &nodes[1],
                                        &nodes[2], &nodes[3], &table[2], &table[3]};
    for (int i = 0; i < list.count; i++) {
        SCOPED_TRACE(i);
        const partition_item &it = list.items[i];
        EXPECT_EQ(it.number, want[i].number);
        EXPECT_EQ(it.start, want[i].start);
        EXPECT_EQ(it.length, want[i].length);
        EXPECT_EQ(it.in_use, want[i].in_use);
        EXPECT_EQ(it.holds_table, want[i].holds_table);
        EXPECT_EQ(it.table_lba, want[i].table_lba);
        EXPECT_EQ(it.pc_record, records[i]);
        EXPECT_EQ(it.gpt_record, nullptr);
        EXPECT_FALSE(it.has_guids);
        EXPECT_EQ(find_partition(&list, it.number), &it);
    }
    EXPECT_EQ(find_partition(&list, 0), nullptr);
    EXPECT_EQ(find_partition(&list, 9), nullptr);

    // The printed table shows as many numbered rows as the list holds.
    drive_partitions parts{};
    memcpy(parts.pc, table, sizeof table);
    std::string text = printed(parts);
    EXPECT_NE(text.find("\n 8 P "), std::string::npos) << text;
    EXPECT_EQ(text.find("\n 9 "), std::string::npos) << text;
}

// A chain that leads back to itself is listed up to the chain's node limit only.
TEST(PartitionList, PcListOfALoopedChainIsBounded)
{
    partition_entry node = pc_entry(0x83, 63, 10);
    node.next = &node;
    partition_table table = {pc_entry(0x05, 100, 1000), {}, {}, {}};
    table[0].next = &node;
    partition_list list;
    ASSERT_EQ(list_pc_partitions(table, &list), 0);
    EXPECT_EQ(list.count, 4 + PARTITION_CHAIN_NODES);
}

TEST(PartitionList, GptListHoldsTheUsedEntriesAndTheHeaderAreas)
{
    gpt_entry entries[2] = {};
    entries[0].number = 1;
    entries[0].start = 100;
    entries[0].length = 300;
    memset(entries[0].type_guid, 0x11, GPT_GUID_SIZE);
    memset(entries[0].unique_guid, 0x22, GPT_GUID_SIZE);
    strcpy(entries[0].name, "boot");
    entries[1].number = 4;
    entries[1].start = 1000;
    entries[1].length = 0;  // a damaged extent: listed, with no sectors
    memset(entries[1].type_guid, 0x33, GPT_GUID_SIZE);

    struct gpt_case {
        const char *name;
        bool from_backup;
        uint64_t backup_start, backup_end;
        uint64_t table_lba;  // of every item
        int back_count;
    };
    const gpt_case cases[] = {
        {"entries of the primary; a backup area", false, 2015, 2048, 1, 1},
        {"entries of the backup; no backup area", true, 0, 0, 2047, 0},
    };
    for (const gpt_case &c : cases) {
        SCOPED_TRACE(c.name);
        gpt_table g{};
        g.protective = g.present = 1;
        g.sector_size = SECTOR_SIZE;
        g.primary.lba = 1;
        g.backup.lba = 2047;
        g.from_backup = c.from_backup;
        g.primary_area_end = 34;
        g.backup_area_start = c.backup_start;
        g.backup_area_end = c.backup_end;
        g.used = 2;
        g.entries = entries;
        partition_list list;
        ASSERT_EQ(list_gpt_partitions(&g, &list), 0);
        EXPECT_EQ(list.scheme, &GPT_SCHEME);
        EXPECT_TRUE(list.missing_is_empty) << "only used entries are listed";
        ASSERT_EQ(list.count, 2);
        ASSERT_EQ(list.front_count, 1);
        EXPECT_EQ(list.front[0].start, 0u);
        EXPECT_EQ(list.front[0].length, 34u);
        ASSERT_EQ(list.back_count, c.back_count);
        if (c.back_count == 1) {
            EXPECT_EQ(list.back[0].start, 2015u);
            EXPECT_EQ(list.back[0].length, 33u);
        }
        const partition_item &a = list.items[0], &b = list.items[1];
        EXPECT_EQ(a.number, 1);
        EXPECT_EQ(a.start, 100u);
        EXPECT_EQ(a.length, 300u);
        EXPECT_TRUE(a.in_use && a.has_guids && !a.holds_table);
        EXPECT_EQ(memcmp(a.type_guid, entries[0].type_guid, GPT_GUID_SIZE), 0);
        EXPECT_EQ(memcmp(a.unique_guid, entries[0].unique_guid, GPT_GUID_SIZE), 0);
        EXPECT_STREQ(a.name, "boot");
        EXPECT_EQ(a.gpt_record, &entries[0]);
        EXPECT_EQ(a.pc_record, nullptr);
        EXPECT_EQ(b.number, 4);
        EXPECT_EQ(b.length, 0u);
        EXPECT_TRUE(b.in_use);
        EXPECT_EQ(a.table_lba, c.table_lba);
        EXPECT_EQ(b.table_lba, c.table_lba);
        EXPECT_EQ(find_partition(&list, 2), nullptr) << "unused entry";
        EXPECT_EQ(find_partition(&list, 4), &b);
    }

    // More used entries than any readable header names: nothing is listed.
    gpt_table g{};
    g.present = 1;
    g.used = GPT_ENTRY_LIMIT + 1;
    g.entries = entries;
    partition_list list;
    EXPECT_EQ(list_gpt_partitions(&g, &list), 1);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
}

}  // namespace
