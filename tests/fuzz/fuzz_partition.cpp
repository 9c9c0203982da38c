// Fuzz target: a drive's contents as the partition readers meet them.
//
// The input is an 8-byte header and the drive's contents:
//   [0]    bit 0 set: the contents are a raw image from LBA 0 (the file ends
//          where the input ends, partial sector included); clear: a list of
//          records (below) in a file of total_sectors sectors at most 2^24.
//          Bit 1 set: the drive is an image whose format records no sector
//          size: the opener's rule (guess_pc_sector_size) is asked first and
//          the tables are read in the size it gives
//   [1]    the drive's head count, 0 included (a geometry nobody may divide by)
//   [2..5] total_sectors, 32-bit little-endian
//   [6, 7] two more partition numbers to look up, signed bytes
// A record is a 16-bit little-endian LBA and the 66 bytes that end the sector
// there: the four partition entries and the signature bytes. Records are the
// part of a boot record the readers look at, so chains of extended records
// are within the fuzzer's reach in a few hundred bytes.
//
// Checked on every input: the table reader returns one of its statuses and
// never hands out a chain longer than its limit; the partition numbers that
// exist are exactly 1 .. the entries printed; cut chains are noted once each;
// the generic list holds every printed entry in number order, each at the
// absolute place its record and link give it, and selects as the table does;
// the region layout covers the drive from LBA 0 without gap or overlap, and
// layout_disk agrees with it. A guess of 4096 comes only from a signed
// table without a protective entry whose every entry lies inside the drive
// in 4096-byte sectors, with no GPT signature at either size; asked again it
// is the same, and the drive's bytes are as they were.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "fuzz_drive.h"
#include "image/sector_guess.h"
#include "regiondiff_layout.h"
#include "slicediff_select.h"

namespace {

constexpr size_t HEADER = 8;
constexpr size_t RECORD = 2 + 66;
constexpr uint64_t RECORD_FILE_LIMIT = (uint64_t)1 << 24;  // sectors

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Nodes behind one primary entry, counted up to one past the chain limit.
int chain_nodes(const partition_entry &primary)
{
    int n = 0;
    for (const partition_entry *e = primary.next; e != nullptr && n <= PARTITION_CHAIN_NODES;
         e = e->next)
        n++;
    return n;
}

size_t count_lines(const char *text, size_t size)
{
    size_t lines = 0;
    for (size_t i = 0; i < size; i++)
        if (text[i] == '\n')
            lines++;
    return lines;
}

// The list against the table it was made from, walked here on its own.
void check_list(const partition_entry table[4], int entries)
{
    partition_list list;
    FUZZ_CHECK(list_pc_partitions(table, &list) == 0);
    FUZZ_CHECK(list.scheme == &PC_SCHEME && !list.missing_is_empty);
    FUZZ_CHECK(list.front_count == 0 && list.back_count == 0);
    FUZZ_CHECK(list.count == entries);
    int i = 0;
    for (int k = 0; k < 4; k++) {
        const partition_entry *primary = &table[k];
        FUZZ_CHECK(i < list.count);
        const partition_item &p = list.items[i++];
        FUZZ_CHECK(p.pc_record == primary && p.gpt_record == nullptr);
        FUZZ_CHECK(p.start == primary->start_lba && p.length == primary->length && p.table_lba == 0);
        uint64_t record = primary->start_lba;  // the record the next nodes lie in
        int nodes = 0;
        for (const partition_entry *n = primary->next; n != nullptr && nodes < PARTITION_CHAIN_NODES;
             n = n->next, nodes++) {
            FUZZ_CHECK(i < list.count);
            const partition_item &it = list.items[i++];
            FUZZ_CHECK(it.pc_record == n && it.table_lba == record);
            if (is_extended_type(n->type)) {
                FUZZ_CHECK(it.start == primary->start_lba + n->start_lba);
                record = it.start;
            } else {
                FUZZ_CHECK(it.start == record + n->start_lba);
            }
        }
    }
    for (int j = 0; j < list.count; j++) {
        const partition_item &it = list.items[j];
        FUZZ_CHECK(it.number == j + 1);
        FUZZ_CHECK(it.type == it.pc_record->type && it.in_use == (it.type != 0));
        FUZZ_CHECK(it.holds_table == is_extended_type(it.type));
        FUZZ_CHECK(!it.has_guids && it.name[0] == '\0');
        FUZZ_CHECK(find_partition(&list, it.number) == &it);
        // The selection read from the list agrees with the table's entry.
        uint64_t start = 0xDEAD, length = 0xBEEF;
        selection_result r = select_partition(&list, it.number, &start, &length);
        bool selectable = it.type != 0 && it.length > 0;
        FUZZ_CHECK(r == (selectable ? SELECTED : NO_PARTITION_HERE));
        if (selectable)
            FUZZ_CHECK(start == it.start && length == it.length);
        else
            FUZZ_CHECK(start == 0xDEAD && length == 0xBEEF);
    }
    uint64_t start = 0, length = 0;
    FUZZ_CHECK(select_partition(&list, 0, &start, &length) == NOT_IN_TABLE);
    FUZZ_CHECK(select_partition(&list, entries + 1, &start, &length) == NOT_IN_TABLE);
}

void check_layout(const partition_entry table[4], disk_control_block *dcb)
{
    region_entry regions[MAX_REGIONS];
    int count = -1;
    int status = layout_regions(table, regions, dcb->geometry.total_sectors, &count);
    FUZZ_CHECK(status == 0 || status == 1);
    FUZZ_CHECK(count >= 0 && count <= MAX_REGIONS);
    if (status == 1)
        FUZZ_CHECK(count == MAX_REGIONS);

    for (int i = 0; i < count; i++) {
        const region_entry &r = regions[i];
        if (i == 0)
            FUZZ_CHECK(r.start_lba == 0);
        else
            FUZZ_CHECK(r.start_lba == regions[i - 1].start_lba + regions[i - 1].length);
        switch (r.chunk_class) {
        case CLASS_BOOT:
            FUZZ_CHECK(i == 0 && r.origin == nullptr && r.length > 0);
            break;
        case CLASS_UNALLOC:
            FUZZ_CHECK(r.origin == nullptr && r.length > 0);
            break;
        case CLASS_EXT_TABLE:
            FUZZ_CHECK(r.origin != nullptr && is_extended_type(r.origin->type));
            // A whole track, or up to an entry that starts inside it.
            FUZZ_CHECK(r.length >= 1 && r.length <= EXT_TABLE_SECTORS);
            if (r.length < EXT_TABLE_SECTORS) {
                uint64_t next = 0;
                FUZZ_CHECK(find_min(table, r.start_lba + 1, &next) != nullptr &&
                           next == r.start_lba + r.length);
            }
            break;
        case CLASS_PART:
            FUZZ_CHECK(r.origin != nullptr && r.origin->type != 0 && !is_extended_type(r.origin->type));
            FUZZ_CHECK(r.length == r.origin->length && r.length > 0);
            break;
        default:
            FUZZ_CHECK(!"a region of no class");
        }
    }
    if (status == 0) {
        uint64_t found = 0;
        if (count == 0)
            FUZZ_CHECK(dcb->geometry.total_sectors == 0 && find_min(table, 0, &found) == nullptr);
        else
            FUZZ_CHECK(regions[count - 1].start_lba + regions[count - 1].length >= dcb->geometry.total_sectors);

        // With room enough, layout_disk returns and must give the same regions.
        region_entry again[MAX_REGIONS];
        int n = layout_disk(table, again, dcb);
        FUZZ_CHECK(n == count);
        for (int i = 0; i < count; i++)
            FUZZ_CHECK(again[i].origin == regions[i].origin &&
                       again[i].chunk_class == regions[i].chunk_class &&
                       again[i].start_lba == regions[i].start_lba &&
                       again[i].length == regions[i].length);
    }
    print_layout_report(fuzz::null_stream(), fuzz::null_stream(), 1, dcb, regions, count);
    print_layout_report(fuzz::null_stream(), fuzz::null_stream(), 0, dcb, regions, count);
}

uint64_t file_size(const fuzz::mem_drive &drive)
{
    struct stat st;
    FUZZ_CHECK(fstat(drive.fd(), &st) == 0);
    return (uint64_t)st.st_size;
}

// The sector size rule on the drive as an image; the tables are then read in
// the size it gives.
void check_guess(fuzz::mem_drive &drive)
{
    disk_control_block *dcb = drive.dcb();
    dcb->io.is_image = 1;
    const uint64_t size_before = file_size(drive);
    const std::vector<uint8_t> start_before = drive.bytes(0, 4096);
    const sector_guess g = guess_pc_sector_size(dcb);
    FUZZ_CHECK(g.size == 512 || g.size == 4096);
    FUZZ_CHECK((g.reason == SECTOR_GUESS_NONE) == (g.size == 512));
    FUZZ_CHECK(sector_guess_line(g.reason)[0] != '\0' || g.size == 512);
    if (g.size == 4096) {
        const uint64_t total = dcb->geometry.total_sectors;
        const uint64_t units = total / 8;
        const std::vector<uint8_t> mbr = drive.bytes(0, 512);
        FUZZ_CHECK(mbr.size() == 512 && mbr[510] == 0x55 && mbr[511] == 0xAA);
        int used = 0;
        for (int k = 0; k < 4; k++) {
            const uint8_t *e = mbr.data() + 446 + 16 * k;
            if (e[4] == 0)
                continue;
            used++;
            const uint64_t start = le32(e + 8), length = le32(e + 12);
            FUZZ_CHECK(e[4] != 0xEE && start > 0 && length > 0 && start + length <= units);
        }
        FUZZ_CHECK(used > 0);
        for (uint64_t lba : {(uint64_t)1, (uint64_t)8, total - 1, (units - 1) * 8}) {
            const std::vector<uint8_t> head = drive.bytes(lba * 512, 8);
            FUZZ_CHECK(head.size() < 8 || memcmp(head.data(), "EFI PART", 8) != 0);
        }
    }
    const sector_guess again = guess_pc_sector_size(dcb);
    FUZZ_CHECK(again.size == g.size && again.reason == g.reason);
    FUZZ_CHECK(file_size(drive) == size_before && drive.bytes(0, 4096) == start_before);
    dcb->geometry.logical_sector_size = g.size;
    dcb->geometry.physical_sector_size = g.size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::mem_drive drive("/dev/sdp");
    if (size < HEADER)
        return 0;
    bool raw = data[0] & 1;
    uint64_t heads = data[1];
    uint64_t total = le32(data + 2);
    int extra_numbers[2] = {(int8_t)data[6], (int8_t)data[7]};
    const uint8_t *body = data + HEADER;
    size_t body_size = size - HEADER;

    drive.reset(heads, total);
    if (raw) {
        drive.load(body, body_size, body_size);
    } else {
        uint64_t sectors = total < RECORD_FILE_LIMIT ? total : RECORD_FILE_LIMIT;
        drive.load(nullptr, 0, sectors * SECTOR_SIZE);
        for (size_t at = 0; at + RECORD <= body_size; at += RECORD) {
            uint64_t lba = (uint64_t)body[at] | (uint64_t)body[at + 1] << 8;
            if (lba < sectors)
                drive.write_at(lba * SECTOR_SIZE + 446, body + at + 2, 66);
        }
    }
    disk_control_block *dcb = drive.dcb();
    if (data[0] & 2)
        check_guess(drive);

    partition_entry table[4];
    memset(table, 0, sizeof table);
    int status = get_partition_table(dcb, table);
    FUZZ_CHECK(status == 0 || status == -1 || status == 1 || status == STATUS_NO_MEMORY);

    int entries = 4;
    for (int k = 0; k < 4; k++) {
        int n = chain_nodes(table[k]);
        FUZZ_CHECK(n <= PARTITION_CHAIN_NODES);
        FUZZ_CHECK(n == 0 || is_extended_type(table[k].type));
        entries += n;
    }

    // Every entry gets a row when all are shown: header, rows, four legend lines.
    char *text = nullptr;
    size_t text_size = 0;
    FILE *mem = open_memstream(&text, &text_size);
    FUZZ_CHECK(mem != nullptr);
    print_partition_table(mem, table, 1, 1);
    fclose(mem);
    FUZZ_CHECK(count_lines(text, text_size) == (size_t)(1 + entries + 4));
    free(text);
    print_partition_table(fuzz::null_stream(), table, 0, 1);
    // The note of cut chains: at most one line for each primary entry.
    const char *note = partition_chain_note();
    FUZZ_CHECK(count_lines(note, strlen(note)) <= 4);
    fputs(note, fuzz::null_stream());
    print_partition_table(fuzz::null_stream(), table, 1, 0);
    print_partition_table(fuzz::null_stream(), table, 0, 0);

    // The numbers that select an entry are exactly 1 .. entries.
    int probes[] = {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, entries - 1, entries, entries + 1,
                    INT_MAX, extra_numbers[0], extra_numbers[1]};
    for (int number : probes) {
        uint64_t start = 0xDEAD, length = 0xBEEF;
        int found = get_partition_offset(table, number, &start, &length);
        FUZZ_CHECK(found == (number >= 1 && number <= entries ? 0 : 1));
        if (found != 0)
            FUZZ_CHECK(start == 0xDEAD && length == 0xBEEF);
        if (found == 0 && number <= 4 && entries == 4)
            FUZZ_CHECK(start == table[number - 1].start_lba && length == table[number - 1].length);
    }

    check_list(table, entries);
    check_layout(table, dcb);
    // Every input starts from the same heap.
    free_partition_chains(table);
    return 0;
}
