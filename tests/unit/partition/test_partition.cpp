// The partition table: entry decoding, type names, reading the primary
// entries and extended chains from an image, the chain's bounds, and the
// printed table with its row numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drivekit.h"
#include "fixture.h"

// Node allocation failure on demand: the nothrow allocations of this test
// program fail from the (fail_nothrow_after + 1)th on while it is >= 0.
static int fail_nothrow_after = -1;

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    if (fail_nothrow_after == 0)
        return nullptr;
    if (fail_nothrow_after > 0)
        fail_nothrow_after--;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// A drive read straight from an image file: only what the track reads use.
class image_drive {
public:
    explicit image_drive(const fixture::image &img)
    {
        char templ[] = "/tmp/partition-test-XXXXXX";
        int fd = mkstemp(templ);
        EXPECT_GE(fd, 0);
        close(fd);
        path_ = templ;
        img.write(path_);
        dcb_.reset(static_cast<disk_control_block *>(alloc_aligned(sizeof(disk_control_block))));
        copy_field(dcb_->identity.device_path, "disk/sda");
        dcb_->io.fd = open(path_.c_str(), O_RDONLY);
        EXPECT_GE(dcb_->io.fd, 0);
        dcb_->geometry.heads = 255;
        dcb_->geometry.sectors_per_track = 63;
        dcb_->geometry.total_sectors = img.sectors();
    }
    ~image_drive()
    {
        close(dcb_->io.fd);
        unlink(path_.c_str());
    }
    disk_control_block *dcb() { return dcb_.get(); }

private:
    struct free_deleter {
        void operator()(disk_control_block *p) const { free(p); }
    };
    std::string path_;
    std::unique_ptr<disk_control_block, free_deleter> dcb_;
};

// A table whose chain nodes the test gives back (the programs keep theirs
// until exit). Starts all zero.
struct owned_table {
    partition_table t;
    owned_table() { memset(t, 0, sizeof t); }
    ~owned_table() { free_partition_chains(t); }
    owned_table(const owned_table &) = delete;
    owned_table &operator=(const owned_table &) = delete;
};

// What a reading call printed on standard output.
struct printed_run {
    int status;
    std::string out;
};

printed_run read_table(image_drive &drive, partition_entry table[4])
{
    testing::internal::CaptureStdout();
    int status = get_partition_table(drive.dcb(), table);
    fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
}

std::string printed_table(const partition_entry table[4], int numbered, int show_all)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    print_partition_table(out, table, numbered, show_all);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

std::vector<const partition_entry *> chain_of(const partition_entry &primary)
{
    std::vector<const partition_entry *> nodes;
    for (const partition_entry *n = primary.next; n && nodes.size() <= 4 * PARTITION_CHAIN_NODES;
         n = n->next)
        nodes.push_back(n);
    return nodes;
}

fixture::raw_entry raw(uint8_t type, uint64_t start, uint64_t length)
{
    fixture::raw_entry e;
    e.type = type;
    e.start_lba = start;
    e.length = length;
    return e;
}

// ---------------------------------------------------------------- decoding

struct decode_case {
    const char *name;
    std::vector<unsigned char> raw;
    unsigned char boot, type;
    uint64_t start_cyl, start_head, start_sector;
    uint64_t end_cyl, end_head, end_sector;
    uint64_t start_lba, length;
};

TEST(PartitionEntry, DecodesEveryField)
{
    const decode_case cases[] = {
        {"cylinder bits from the sector byte",
         {0x00, 0x01, 0xC1, 0x05, 0x83, 0xFE, 0x7F, 0x12, 0x3F, 0, 0, 0, 0x40, 0x42, 0x0F, 0},
         0x00, 0x83, 773, 1, 1, 0x112, 254, 63, 63, 1000000},
        {"every bit set",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF},
         0xFF, 0xFF, 1023, 255, 63, 1023, 255, 63, 4294967295u, 4294967295u},
        {"little-endian start and length, active",
         {0x80, 0x00, 0x41, 0x00, 0x07, 0x10, 0x82, 0x01, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C,
          0x0D},
         0x80, 0x07, 256, 0, 1, 513, 16, 2, 0x04030201, 0x0D0C0B0A},
        {"empty entry", std::vector<unsigned char>(16, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const decode_case &c : cases) {
        SCOPED_TRACE(c.name);
        partition_entry e;
        memset(&e, 0x5A, sizeof e);  // leftovers must not survive
        decode_partition_entry(c.raw.data(), &e);
        EXPECT_EQ(e.next, nullptr);
        EXPECT_EQ(e.boot, c.boot);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.start.cylinder, c.start_cyl);
        EXPECT_EQ(e.start.head, c.start_head);
        EXPECT_EQ(e.start.sector, c.start_sector);
        EXPECT_EQ(e.end.cylinder, c.end_cyl);
        EXPECT_EQ(e.end.head, c.end_head);
        EXPECT_EQ(e.end.sector, c.end_sector);
        EXPECT_EQ(e.start_lba, c.start_lba);
        EXPECT_EQ(e.length, c.length);
    }
}

TEST(PartitionType, NamesEveryByte)
{
    struct named {
        unsigned char type;
        const char *name;
    };
    const named listed[] = {
        {0x00, "empty entry"}, {0x01, "Fat12"},  {0x04, "Fat16"},      {0x06, "Fat16"},
        {0x0E, "Fat16"},       {0x05, "extended"}, {0x0F, "extended"}, {0x07, "NTFS"},
        {0x0B, "Fat32"},       {0x0C, "Fat32X"}, {0x81, "Linux"},      {0x83, "Linux"},
        {0x82, "Linux swap"},
    };
    for (int t = 0; t < 256; t++) {
        const char *expected = "other";
        for (const named &n : listed)
            if (n.type == t)
                expected = n.name;
        EXPECT_STREQ(partition_type((unsigned char)t), expected) << "type " << t;
        EXPECT_EQ(is_extended_type((unsigned char)t), t == 0x05 || t == 0x0F) << "type " << t;
    }
}

// ---------------------------------------------------------------- reading

TEST(PartitionRead, PrimaryEntriesOnly)
{
    fixture::image img(200);
    fixture::raw_entry linux_part = raw(0x83, 63, 1000000);
    linux_part.start_head = 1;
    linux_part.start_sector = 1;
    linux_part.end_cyl = 62;
    linux_part.end_head = 254;
    linux_part.end_sector = 63;
    img.set_entry(0, 0, linux_part);
    img.set_entry(0, 2, raw(0x85, 100, 50));  // not an extended type: not followed
    img.set_entry(0, 3, fixture::entry(0x07, 1000, 2000, 0x80));
    image_drive drive(img);

    owned_table table;
    partition_entry *t = table.t;
    printed_run r = read_table(drive, t);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t[0].type, 0x83);
    EXPECT_EQ(t[0].start_lba, 63u);
    EXPECT_EQ(t[0].length, 1000000u);
    EXPECT_EQ(t[0].end.cylinder, 62u);
    EXPECT_EQ(t[1].type, 0);
    EXPECT_EQ(t[1].length, 0u);
    EXPECT_EQ(t[2].type, 0x85);
    EXPECT_EQ(t[3].boot, 0x80);
    EXPECT_EQ(t[3].start_lba, 1000u);
    for (const partition_entry &e : table.t)
        EXPECT_EQ(e.next, nullptr);
}

TEST(PartitionRead, FailuresOfSectorZero)
{
    struct failure_case {
        const char *name;
        uint64_t sectors;
        int status;
    };
    const failure_case cases[] = {
        {"no signature", 100, -1},
        {"empty drive", 0, XFER_EMPTY},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::image img(c.sectors);
        if (c.sectors)
            img.set_bytes(0, 446, {0, 0, 1, 0, 0x83, 0, 0, 0, 63, 0, 0, 0, 1, 0, 0, 0});
        image_drive drive(img);
        owned_table table;
        partition_entry *t = table.t;
        printed_run r = read_table(drive, t);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(t[0].type, 0) << "nothing is decoded";
    }
}

// A drive with an extended entry in slot 2 whose chain holds two logical
// partitions; its records lie at 2016 and 3024.
fixture::image two_logical_image()
{
    fixture::image img(4100);
    fixture::raw_entry first = raw(0x83, 63, 1000000);
    first.start_head = 1;
    first.start_sector = 1;
    first.end_cyl = 62;
    first.end_head = 254;
    first.end_sector = 63;
    img.set_entry(0, 0, first);
    img.set_entry(0, 1, fixture::entry(0x0F, 2016, 2016));
    img.set_entry(0, 2, fixture::entry(0x82, 4032, 64, 0x80));
    img.set_entry(2016, 0, fixture::entry(0x07, 63, 945));
    img.set_entry(2016, 1, fixture::entry(0x05, 1008, 1008));
    img.set_entry(2016, 2, fixture::entry(0x83, 5, 5));  // entries 3 and 4 are not read
    img.set_entry(3024, 0, fixture::entry(0x0B, 63, 945));
    return img;
}

TEST(PartitionRead, ExtendedChainKeepsStoredValues)
{
    fixture::image img = two_logical_image();
    image_drive drive(img);
    owned_table table;
    partition_entry *t = table.t;
    printed_run r = read_table(drive, t);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t[0].next, nullptr);
    EXPECT_EQ(t[2].next, nullptr);
    EXPECT_EQ(t[3].next, nullptr);
    EXPECT_EQ(t[2].type, 0x82) << "slot 3 read again after the chain";

    struct node_case {
        unsigned char type;
        uint64_t start_lba, length;
    };
    const node_case expected[] = {{0x07, 63, 945}, {0x05, 1008, 1008}, {0x0B, 63, 945}, {0, 0, 0}};
    std::vector<const partition_entry *> nodes = chain_of(t[1]);
    ASSERT_EQ(nodes.size(), 4u);
    for (size_t i = 0; i < nodes.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i]->type, expected[i].type);
        EXPECT_EQ(nodes[i]->start_lba, expected[i].start_lba);
        EXPECT_EQ(nodes[i]->length, expected[i].length);
    }
    // Decoded C/H/S of the first logical partition's stored start (63 under 255 heads).
    EXPECT_EQ(nodes[0]->start.cylinder, 0u);
    EXPECT_EQ(nodes[0]->start.head, 1u);
    EXPECT_EQ(nodes[0]->start.sector, 1u);
}

TEST(PartitionRead, ChainEnds)
{
    struct end_case {
        const char *name;
        void (*shape)(fixture::image &);
        uint64_t sectors;
        int status;
        size_t nodes;
    };
    const end_case cases[] = {
        {"record without signature ends the chain quietly", [](fixture::image &img) {
             img.set_entry(0, 0, fixture::entry(0x05, 126, 500));
             img.set_entry(126, 0, fixture::entry(0x83, 63, 100));
             img.set_entry(126, 1, fixture::entry(0x05, 200, 100));
             img.set_entry(326, 0, fixture::entry(0x83, 63, 10));
             img.unsign(326);
         }, 400, 0, 2},
        {"first record without signature gives no chain", [](fixture::image &img) {
             img.set_entry(0, 0, fixture::entry(0x05, 126, 500));
         }, 400, 0, 0},
        {"record past the drive's end fails the read", [](fixture::image &img) {
             img.set_entry(0, 0, fixture::entry(0x0F, 126, 500));
             img.set_entry(0, 1, fixture::entry(0x83, 300, 10));
             img.set_entry(126, 0, fixture::entry(0x83, 63, 100));
             img.set_entry(126, 1, fixture::entry(0x05, 5000, 100));
         }, 400, XFER_EMPTY, 2},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::image img(c.sectors);
        img.sign(0);
        c.shape(img);
        image_drive drive(img);
        owned_table table;
        partition_entry *t = table.t;
        printed_run r = read_table(drive, t);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(chain_of(t[0]).size(), c.nodes);
        if (c.status != 0) {
            EXPECT_EQ(t[1].type, 0) << "entries after a failed chain stay as they were";
        }
    }
}

// A chain that leads back to a record already read is cut at the repeat; all
// the records it holds have been read by then.
TEST(PartitionRead, LoopingChainIsCut)
{
    struct loop_case {
        const char *name;
        uint64_t back_to;  // link start of the last record, relative to the extended entry
        uint64_t cut_lba;
    };
    const loop_case cases[] = {
        {"back to the first record", 0, 1000},
        {"back to the second record", 200, 1200},
        {"third record links to itself", 400, 1400},
    };
    for (const loop_case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::image img(1500);
        img.set_entry(0, 1, fixture::entry(0x05, 1000, 500));
        img.set_entry(1000, 0, fixture::entry(0x83, 63, 100));
        img.set_entry(1000, 1, fixture::entry(0x05, 200, 200));
        img.set_entry(1200, 0, fixture::entry(0x83, 63, 100));
        img.set_entry(1200, 1, fixture::entry(0x0F, 400, 200));
        img.set_entry(1400, 0, fixture::entry(0x83, 63, 50));
        img.set_entry(1400, 1, fixture::entry(0x05, c.back_to, 200));
        img.set_entry(0, 2, fixture::entry(0x07, 1499, 1));
        image_drive drive(img);
        owned_table table;
        partition_entry *t = table.t;
        printed_run r = read_table(drive, t);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Partition chain on disk/sda leads back to the record at LBA " +
                             std::to_string(c.cut_lba) + ": chain cut there\n");
        EXPECT_EQ(std::string(partition_chain_note()), r.out) << "kept for the run log";
        std::vector<const partition_entry *> nodes = chain_of(t[1]);
        ASSERT_EQ(nodes.size(), 6u);
        EXPECT_EQ(nodes[5]->start_lba, c.back_to);
        EXPECT_EQ(nodes[5]->next, nullptr);
        EXPECT_EQ(t[2].type, 0x07) << "the entries after the cut chain are read";
    }
}

// A chain of distinct records is followed up to the limit and cut after it.
TEST(PartitionRead, LongChainIsCutAtTheLimit)
{
    struct long_case {
        int records;
        bool cut;
    };
    const long_case cases[] = {
        {PARTITION_CHAIN_LIMIT, false},
        {PARTITION_CHAIN_LIMIT + 1, true},
        {PARTITION_CHAIN_LIMIT + 40, true},
    };
    for (const long_case &c : cases) {
        SCOPED_TRACE(c.records);
        const uint64_t ext = 63, step = 63;
        fixture::image img(ext + step * (uint64_t)c.records + 63);
        img.set_entry(0, 0, fixture::entry(0x05, ext, step * (uint64_t)c.records));
        for (int i = 0; i < c.records; i++) {
            uint64_t record = ext + step * (uint64_t)i;
            img.set_entry(record, 0, fixture::entry(0x83, 1, 62));
            if (i + 1 < c.records)
                img.set_entry(record, 1, fixture::entry(0x05, step * (uint64_t)(i + 1), 63));
        }
        image_drive drive(img);
        owned_table table;
        partition_entry *t = table.t;
        printed_run r = read_table(drive, t);
        EXPECT_EQ(r.status, 0);
        int kept = c.cut ? PARTITION_CHAIN_LIMIT : c.records;
        EXPECT_EQ(chain_of(t[0]).size(), (size_t)(2 * kept));
        if (c.cut) {
            EXPECT_EQ(r.out, "Partition chain on disk/sda has more than " +
                                 std::to_string(PARTITION_CHAIN_LIMIT) +
                                 " records: chain cut at LBA " +
                                 std::to_string(ext + step * PARTITION_CHAIN_LIMIT) + "\n");
        } else {
            EXPECT_EQ(r.out, "");
        }
        // Each table read starts a new note.
        EXPECT_EQ(std::string(partition_chain_note()), r.out);
    }
}

TEST(PartitionRead, NodeAllocationFailureEndsTheChain)
{
    fixture::image img = two_logical_image();
    struct alloc_case {
        int succeed;     // node allocations that succeed
        size_t nodes;    // nodes kept: whole records only
    };
    const alloc_case cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}};
    for (const alloc_case &c : cases) {
        SCOPED_TRACE(c.succeed);
        image_drive drive(img);
        owned_table table;
        partition_entry *t = table.t;
        fail_nothrow_after = c.succeed;
        printed_run r = read_table(drive, t);
        fail_nothrow_after = -1;
        EXPECT_EQ(r.status, STATUS_NO_MEMORY);
        EXPECT_EQ(r.out, std::string("No memory for the partition chain on disk/sda at LBA ") +
                             (c.succeed < 2 ? "2016" : "3024") + ": chain cut there\n");
        EXPECT_EQ(chain_of(t[1]).size(), c.nodes);
    }
}

// ---------------------------------------------------------------- printing

const char *const LEGEND =
    "P primary partition (1-4)\n"
    "S secondary (sub) partition\n"
    "X primary extended partition (1-4)\n"
    "x secondary extended partition\n";

TEST(PartitionPrint, OnePrimaryPartition)
{
    fixture::image img(200);
    fixture::raw_entry e = raw(0x83, 63, 1000000);
    e.start_head = 1;
    e.start_sector = 1;
    e.end_cyl = 62;
    e.end_head = 254;
    e.end_sector = 63;
    img.set_entry(0, 0, e);
    image_drive drive(img);
    owned_table table;
    partition_entry *t = table.t;
    ASSERT_EQ(read_table(drive, t).status, 0);

    struct print_case {
        int numbered, show_all;
        std::string expected;
    };
    const print_case cases[] = {
        {1, 1,
         std::string(" N   Start LBA Length    Start C/H/S End C/H/S   boot Partition type\n"
                     " 1 P 000000063 001000000 0000/001/01 0062/254/63      83 Linux\n"
                     " 2 P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n"
                     " 3 P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n"
                     " 4 P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n") +
             LEGEND},
        {1, 0,
         " N   Start LBA Length    Start C/H/S End C/H/S   boot Partition type\n"
         " 1 P 000000063 001000000 0000/001/01 0062/254/63      83 Linux\n"},
        {0, 1,
         std::string("  Start LBA Length    Start C/H/S End C/H/S   boot Partition type\n"
                     "P 000000063 001000000 0000/001/01 0062/254/63      83 Linux\n"
                     "P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n"
                     "P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n"
                     "P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n") +
             LEGEND},
    };
    for (const print_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "numbered " << c.numbered << " show_all " << c.show_all);
        EXPECT_EQ(printed_table(t, c.numbered, c.show_all), c.expected);
    }
}

// Rows count every slot and every chain node, shown or not.
TEST(PartitionPrint, ExtendedChainRows)
{
    fixture::image img = two_logical_image();
    image_drive drive(img);
    owned_table table;
    partition_entry *t = table.t;
    ASSERT_EQ(read_table(drive, t).status, 0);

    const std::string header =
        " N   Start LBA Length    Start C/H/S End C/H/S   boot Partition type\n";
    EXPECT_EQ(printed_table(t, 1, 1),
              header +
                  " 1 P 000000063 001000000 0000/001/01 0062/254/63      83 Linux\n"
                  " 2 X 000002016 000002016 0000/032/01 0000/063/63      0F extended\n"
                  " 3 S 000000063 000000945 0000/001/01 0000/015/63      07 NTFS\n"
                  " 4 x 000001008 000001008 0000/016/01 0000/031/63      05 extended\n"
                  " 5 S 000000063 000000945 0000/001/01 0000/015/63      0B Fat32\n"
                  " 6 S 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n"
                  " 7 P 000004032 000000064 0000/064/01 0000/065/01 Boot 82 Linux swap\n"
                  " 8 P 000000000 000000000 0000/000/00 0000/000/00      00 empty entry\n" +
                  LEGEND);
    EXPECT_EQ(printed_table(t, 1, 0),
              header +
                  " 1 P 000000063 001000000 0000/001/01 0062/254/63      83 Linux\n"
                  " 3 S 000000063 000000945 0000/001/01 0000/015/63      07 NTFS\n"
                  " 5 S 000000063 000000945 0000/001/01 0000/015/63      0B Fat32\n"
                  " 7 P 000004032 000000064 0000/064/01 0000/065/01 Boot 82 Linux swap\n");
}

// Wide values keep their digits; a boot byte other than 0x80 is still Boot.
TEST(PartitionPrint, WideValues)
{
    partition_table t;
    memset(t, 0, sizeof t);
    unsigned char raw16[16] = {0x01, 0xFF, 0xFF, 0xFF, 0x0C, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    decode_partition_entry(raw16, &t[3]);
    EXPECT_EQ(printed_table(t, 0, 0),
              "  Start LBA Length    Start C/H/S End C/H/S   boot Partition type\n"
              "P 4294967295 4294967295 1023/255/63 1023/255/63 Boot 0C Fat32X\n");
}

}  // namespace
