// slicediff's partition selection: entry numbers to absolute extents, the
// partition number conversions, and a drive that does not open.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivekit.h"
#include "slicediff_select.h"

namespace {

partition_entry entry(unsigned char type, uint64_t start_lba, uint64_t length)
{
    partition_entry e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.start_lba = start_lba;
    e.length = length;
    return e;
}

struct offset_case {
    int number;
    bool found;
    uint64_t start, length;
};

void check_offsets(const partition_entry table[4], const std::vector<offset_case> &cases)
{
    for (const offset_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "number " << c.number);
        uint64_t start = 777777, length = 888888;  // must stay when nothing is found
        int r = get_partition_offset(table, c.number, &start, &length);
        if (c.found) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(length, c.length);
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(start, 777777u);
            EXPECT_EQ(length, 888888u);
        }
    }
}

// What a number selects: a PC entry with sectors, or on a GPT drive a used
// GPT entry with sectors. An entry without sectors is never a selection: a
// compare of 0 sectors would report the two drives equal.
TEST(SelectPartition, OnlyEntriesWithSectorsAreSelected)
{
    partition_entry chain_logical = entry(0x83, 63, 500);
    partition_entry chain_link = entry(0x00, 0, 0);
    chain_logical.next = &chain_link;
    partition_table pc = {entry(0x83, 63, 1000), entry(0x00, 0, 0), entry(0x07, 2000, 0),
                          entry(0x05, 3000, 600)};
    pc[3].next = &chain_logical;

    gpt_entry used[2] = {};
    used[0].number = 1;
    used[0].start = 2048;
    used[0].length = 4096;
    used[1].number = 3;
    used[1].start = 8192;
    used[1].length = 0;  // an extent that ends before it starts
    gpt_table gpt = {};
    gpt.present = 1;
    gpt.entry_count = 128;
    gpt.used = 2;
    gpt.entries = used;
    gpt_table no_gpt = {};

    struct select_case {
        const char *name;
        const gpt_table *gpt;
        int number;
        selection_result want;
        uint64_t start, length;
    };
    const select_case cases[] = {
        {"PC partition", &no_gpt, 1, SELECTED, 63, 1000},
        {"PC slot of type 0", &no_gpt, 2, NO_PARTITION_HERE, 0, 0},
        {"PC entry of length 0", &no_gpt, 3, NO_PARTITION_HERE, 0, 0},
        {"PC extended entry as a whole", &no_gpt, 4, SELECTED, 3000, 600},
        {"PC logical partition", &no_gpt, 5, SELECTED, 3063, 500},
        {"PC empty last link", &no_gpt, 6, NO_PARTITION_HERE, 0, 0},
        {"PC number past the table", &no_gpt, 7, NOT_IN_TABLE, 0, 0},
        {"PC number 0", &no_gpt, 0, NOT_IN_TABLE, 0, 0},
        {"GPT entry 1", &gpt, 1, SELECTED, 2048, 4096},
        {"GPT unused entry", &gpt, 2, NO_PARTITION_HERE, 0, 0},
        {"GPT entry without sectors", &gpt, 3, NO_PARTITION_HERE, 0, 0},
        {"GPT number past the last entry", &gpt, 129, NO_PARTITION_HERE, 0, 0},
        {"GPT number 0", &gpt, 0, NO_PARTITION_HERE, 0, 0},
        {"GPT number that is a PC number: the PC table is not used", &gpt, 5, NO_PARTITION_HERE, 0, 0},
    };
    for (const select_case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t start = 777777, length = 888888;
        EXPECT_EQ(select_partition(pc, c.gpt, c.number, &start, &length), c.want);
        EXPECT_EQ(start, c.want == SELECTED ? c.start : 777777u);
        EXPECT_EQ(length, c.want == SELECTED ? c.length : 888888u);
    }
}

TEST(PartitionOffset, PrimaryEntriesOnly)
{
    partition_table t = {entry(0x83, 63, 1000), entry(0x07, 1071, 2000), entry(0x82, 3071, 300),
                         entry(0x0B, 4000, 50)};
    check_offsets(t, {{INT_MIN, false, 0, 0},
                      {-1, false, 0, 0},
                      {0, false, 0, 0},
                      {1, true, 63, 1000},
                      {2, true, 1071, 2000},
                      {3, true, 3071, 300},
                      {4, true, 4000, 50},
                      {5, false, 0, 0},
                      {INT_MAX, false, 0, 0}});
}

// An extended first entry with two logical partitions, each followed by its
// link, the last link empty. A logical partition counts from its own record,
// a link from the extended entry.
TEST(PartitionOffset, ExtendedChainOfTwoLogicalPartitions)
{
    partition_entry first_logical = entry(0x83, 63, 400);
    partition_entry first_link = entry(0x05, 500, 600);
    partition_entry second_logical = entry(0x07, 63, 537);
    partition_entry last_link = entry(0x00, 0, 0);
    first_logical.next = &first_link;
    first_link.next = &second_logical;
    second_logical.next = &last_link;

    partition_table t = {entry(0x0F, 100, 5000), entry(0x82, 6000, 100), entry(0x0B, 7000, 200),
                         entry(0x00, 0, 0)};
    t[0].next = &first_logical;
    check_offsets(t, {{0, false, 0, 0},
                      {1, true, 100, 5000},
                      {2, true, 163, 400},
                      {3, true, 600, 600},
                      {4, true, 663, 537},
                      {5, true, 600, 0},
                      {6, true, 6000, 100},
                      {7, true, 7000, 200},
                      {8, true, 0, 0},
                      {9, false, 0, 0}});
}

// Links count from the extended entry, not from the link before them.
TEST(PartitionOffset, LaterLinksCountFromTheExtendedEntry)
{
    partition_entry nodes[6] = {entry(0x83, 63, 10),  entry(0x05, 200, 100),
                                entry(0x83, 63, 20),  entry(0x0F, 900, 100),
                                entry(0x06, 10, 30),  entry(0x00, 0, 0)};
    for (int i = 0; i < 5; i++)
        nodes[i].next = &nodes[i + 1];
    partition_table t = {entry(0x00, 0, 0), entry(0x00, 0, 0), entry(0x00, 0, 0),
                         entry(0x05, 2000, 5000)};
    t[3].next = &nodes[0];
    check_offsets(t, {{1, true, 0, 0},
                      {4, true, 2000, 5000},
                      {5, true, 2063, 10},
                      {6, true, 2200, 100},
                      {7, true, 2263, 20},
                      {8, true, 2900, 100},
                      {9, true, 2910, 30},
                      {10, true, 2900, 0},
                      {11, false, 0, 0}});
}

struct number_case {
    const char *text;
    int value;
};

// "%d" reading, with every failure turned into a number no entry has.
const number_case number_cases[] = {
    {"3", 3},
    {"  12", 12},
    {"+4", 4},
    {"-2", -2},
    {"7x", 7},
    {"007", 7},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"2147483648", NO_PARTITION},
    {"4294967297", NO_PARTITION},  // a wrapping conversion would give 1
    {"-2147483649", NO_PARTITION},
    {"123456789012345678901234567890", NO_PARTITION},
    {"abc", NO_PARTITION},
    {"", NO_PARTITION},
    {"-", NO_PARTITION},
    {"x5", NO_PARTITION},
};

TEST(PartitionNumber, ParsesLikePercentD)
{
    for (const number_case &c : number_cases)
        EXPECT_EQ(parse_partition_number(c.text), c.value) << '"' << c.text << '"';
}

// A stream holding text, read from its start.
FILE *stream_of(const std::string &text)
{
    FILE *in = tmpfile();
    if (in == nullptr)
        return nullptr;
    fwrite(text.data(), 1, text.size(), in);
    rewind(in);
    return in;
}

// What is left in a stream.
std::string rest_of(FILE *in)
{
    std::string rest;
    for (int c = getc(in), n = 0; c != EOF && n < 100000; c = getc(in), n++)
        rest += (char)c;
    return rest;
}

TEST(PartitionNumber, ReadsRepliesLikeScanf)
{
    for (const number_case &c : number_cases) {
        FILE *in = stream_of(std::string(c.text) + "\n");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(read_partition_number(in), c.value) << '"' << c.text << '"';
        fclose(in);
    }

    struct stream_case {
        const char *name;
        std::string input;
        std::vector<int> values;  // replies read one after the other
        std::string rest;
    };
    const stream_case cases[] = {
        {"two replies on two lines", "3\n4\n", {3, 4}, "\n"},
        {"two replies on one line", "3 4\n", {3, 4}, "\n"},
        {"blank lines before the number", "\n\n  5\n", {5}, "\n"},
        {"end of input", "", {NO_PARTITION, NO_PARTITION}, ""},
        {"no number stays in the stream", "x\n", {NO_PARTITION}, "x\n"},
        {"number at the very end", "8", {8}, ""},
        {"blanks past the reply limit", std::string(REPLY_LIMIT, ' ') + "6\n", {NO_PARTITION},
         "6\n"},
        {"blanks within the reply limit", std::string(REPLY_LIMIT - 2, ' ') + "6\n", {6}, "\n"},
        {"number whose end lies past the reply limit", std::string(REPLY_LIMIT - 1, ' ') + "6\n",
         {NO_PARTITION}, "\n"},
    };
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *in = stream_of(c.input);
        ASSERT_NE(in, nullptr);
        for (int expected : c.values)
            EXPECT_EQ(read_partition_number(in), expected);
        EXPECT_EQ(rest_of(in), c.rest);
        fclose(in);
    }
}

TEST(SetupDisk, DriveThatDoesNotOpen)
{
    char *log_text = nullptr;
    size_t log_size = 0;
    FILE *log = open_memstream(&log_text, &log_size);
    char program[] = "slicediff";
    char *argv[] = {program, nullptr};
    const char *path = "/nonexistent/sdz";
    uint64_t start = 5, length = 6;
    disk_control_block *drive = nullptr;

    testing::internal::CaptureStdout();
    int r = setup_disk(path, "Source disk", log, argv, 0, 1, &start, &length, &drive);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    fclose(log);
    std::string logged(log_text, log_size);
    free(log_text);

    EXPECT_EQ(r, 1);
    ASSERT_NE(drive, nullptr) << "the drive is stored although it did not open";
    EXPECT_LT(drive->io.fd, 0);
    EXPECT_EQ(out, "Unable to open /nonexistent/sdz (No such file or directory) Open non-IDE (SCSI?) disk on drive "
                   "/nonexistent/sdz\n"
                   "slicediff could not open drive /nonexistent/sdz, status code 1\n");
    EXPECT_EQ(logged, "slicediff could not open drive /nonexistent/sdz, status code 1\n"
                      "Unable to open /nonexistent/sdz: No such file or directory\n");
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(length, 6u);
    free(drive);
}

}  // namespace
