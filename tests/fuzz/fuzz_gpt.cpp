// Fuzz target: a drive with a GUID partition table as the readers meet it.
//
// The input is a 5-byte header, then the primary GPT header's bytes and the
// bytes of its entry array:
//   [0]    flags: bit 0 the drive reports 4096-byte logical sectors; bit 1 the
//          drive is an image file (its sector size found from the header's
//          place); bit 2 the CRC32s of the array and the header are made right
//          after the bytes are placed; bit 3 a backup copy (header and array) is
//          written at the drive's end with its own fields and CRC32s made right;
//          bit 4 no protective 0xEE entry in the PC table; bit 5 a second PC
//          entry beside the 0xEE one (a hybrid table); bit 6 the primary is
//          placed as if sectors were 4096 bytes when the drive says 512 (and
//          the other way round)
//   [1, 2] logical sectors of the drive, 16-bit little-endian, plus 64
//   [3, 4] two partition numbers to look up, signed bytes
// then up to 512 bytes of the header at logical sector 1, and the rest (at
// most 64 KiB) from logical sector 2 on. The CRC fix-ups let mutations of the
// fields reach the checks behind the CRCs.
//
// Checked on every input: the reader returns one of its statuses; a GPT is
// present only with a protective entry and a valid header; the used entries
// are numbered in ascending order within the array and their 512-byte extents
// agree with the stored logical ones; names hold no control bytes; the print
// has one line per status line and entry; a number selects exactly a used
// entry with sectors, at its extent; the generic list is the GPT's exactly
// when one is present (every used entry, its areas in front and behind) and
// selects as the table does; the layout covers the drive from LBA 0
// without gap or overlap, with a G region first and P regions that are entries.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "fuzz_drive.h"
#include "regiondiff_layout.h"
#include "slicediff_select.h"

namespace {

constexpr size_t HEADER = 5;
constexpr size_t GPT_HEADER_BYTES = 512;
constexpr size_t ARRAY_BYTES_MAX = 64 * 1024;

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t get64(const uint8_t *p)
{
    return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t crc_of(const uint8_t *p, size_t n)
{
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), p, (uInt)n);
}

size_t count_lines(const char *text, size_t size)
{
    size_t lines = 0;
    for (size_t i = 0; i < size; i++)
        if (text[i] == '\n')
            lines++;
    return lines;
}

// Sets the array CRC32 from the drive's bytes where the header says the array
// lies, then the header CRC32; a header whose fields cannot be summed keeps its own.
void fix_crcs(fuzz::mem_drive &drive, uint8_t *header, uint32_t sector_size)
{
    uint64_t entries_lba = get64(header + 72);
    uint64_t bytes = (uint64_t)get32(header + 80) * get32(header + 84);
    if (bytes <= GPT_ARRAY_LIMIT && entries_lba < ((uint64_t)1 << 32)) {
        std::vector<uint8_t> array = drive.bytes(entries_lba * sector_size, (size_t)bytes);
        put32(header + 88, crc_of(array.data(), array.size()));
    }
    uint32_t size = get32(header + 12);
    if (size < GPT_HEADER_MIN || size > GPT_HEADER_BYTES)
        size = GPT_HEADER_MIN;
    put32(header + 16, 0);
    put32(header + 16, crc_of(header, size));
}

void check_entries(const gpt_table &g)
{
    const uint64_t factor = g.sector_size / SECTOR_SIZE;
    FUZZ_CHECK(g.used >= 0 && (uint64_t)g.used <= g.entry_count);
    FUZZ_CHECK((g.used == 0) == (g.entries == nullptr));
    int last = 0;
    for (int i = 0; i < g.used; i++) {
        const gpt_entry &e = g.entries[i];
        FUZZ_CHECK(e.number > last && (uint64_t)e.number <= g.entry_count);
        last = e.number;
        bool zero_type = true;
        for (int b = 0; b < GPT_GUID_SIZE; b++)
            zero_type = zero_type && e.type_guid[b] == 0;
        FUZZ_CHECK(!zero_type);
        if (e.length > 0) {
            FUZZ_CHECK(e.last_lba >= e.first_lba);
            FUZZ_CHECK(e.start == e.first_lba * factor);
            FUZZ_CHECK(e.start + e.length == (e.last_lba + 1) * factor);
            FUZZ_CHECK(e.start + e.length <= (uint64_t)INT64_MAX);
        }
        size_t n = strlen(e.name);
        FUZZ_CHECK(n < (size_t)GPT_NAME_TEXT);
        for (size_t c = 0; c < n; c++)
            FUZZ_CHECK((unsigned char)e.name[c] >= 0x20 && e.name[c] != 0x7F);
    }
}

void check_print(const drive_partitions &parts)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&text, &size);
    FUZZ_CHECK(mem != nullptr);
    print_partitions(mem, &parts, 1, 1);
    fclose(mem);
    size_t lines = count_lines(text, size);
    free(text);
    const gpt_table &g = parts.gpt;
    if (g.present) {
        size_t status = 3 + (g.from_backup ? 1 : 0) + (g.backup_not_last ? 1 : 0) +
                        (g.sector_size != SECTOR_SIZE ? 1 : 0) + (g.hybrid_entries > 0 ? 1 : 0);
        FUZZ_CHECK(lines == status + 1 + (size_t)g.used);
    } else if (g.protective) {
        // The two header lines, the note, then the PC table: head, 4 rows, legend.
        FUZZ_CHECK(lines == 3 + 1 + 4 + 4);
    }
    print_partitions(fuzz::null_stream(), &parts, 0, 1);
}

void check_selection(const drive_partitions &parts, const int extra[2])
{
    const gpt_table &g = parts.gpt;
    std::vector<int> probes = {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 128, 129, INT_MAX, extra[0], extra[1]};
    for (int i = 0; i < g.used; i++)
        probes.push_back(g.entries[i].number);
    for (int number : probes) {
        uint64_t start = 0xDEAD, length = 0xBEEF;
        selection_result r = select_partition(parts.pc, &g, number, &start, &length);
        if (!g.present)
            continue;
        const gpt_entry *e = gpt_find_entry(&g, number);
        bool selectable = e != nullptr && e->length > 0;
        FUZZ_CHECK(r == (selectable ? SELECTED : NO_PARTITION_HERE));
        if (selectable)
            FUZZ_CHECK(start == e->start && length == e->length);
        else
            FUZZ_CHECK(start == 0xDEAD && length == 0xBEEF);
    }
}

void check_list(const drive_partitions &parts)
{
    const gpt_table &g = parts.gpt;
    partition_list list;
    FUZZ_CHECK(list_partitions(&parts, &list) == 0);
    FUZZ_CHECK(partition_scheme_of(&parts) == list.scheme);
    if (!g.present) {
        FUZZ_CHECK(list.scheme == &PC_SCHEME && list.count >= 4 && list.front_count == 0);
        return;
    }
    FUZZ_CHECK(list.scheme == &GPT_SCHEME && list.missing_is_empty);
    FUZZ_CHECK(list.count == g.used);
    FUZZ_CHECK(list.front_count == 1 && list.front[0].start == 0 &&
               list.front[0].length == g.primary_area_end);
    if (g.backup_area_end > g.backup_area_start)
        FUZZ_CHECK(list.back_count == 1 && list.back[0].start == g.backup_area_start &&
                   list.back[0].start + list.back[0].length == g.backup_area_end);
    else
        FUZZ_CHECK(list.back_count == 0);
    const uint64_t header = (g.from_backup ? g.backup.lba : g.primary.lba) * (g.sector_size / SECTOR_SIZE);
    for (int i = 0; i < list.count; i++) {
        const partition_item &it = list.items[i];
        const gpt_entry &e = g.entries[i];
        FUZZ_CHECK(it.gpt_record == &e && it.pc_record == nullptr);
        FUZZ_CHECK(it.number == e.number && it.start == e.start && it.length == e.length);
        FUZZ_CHECK(it.in_use && !it.holds_table && it.type == 0 && it.has_guids);
        FUZZ_CHECK(memcmp(it.type_guid, e.type_guid, GPT_GUID_SIZE) == 0);
        FUZZ_CHECK(memcmp(it.unique_guid, e.unique_guid, GPT_GUID_SIZE) == 0);
        FUZZ_CHECK(strcmp(it.name, e.name) == 0);
        FUZZ_CHECK(it.table_lba == header);
        FUZZ_CHECK(i == 0 || it.number > list.items[i - 1].number);
    }
    const int probes[] = {INT_MIN, -1, 0, 1, 2, 128, 129, INT_MAX};
    for (int number : probes) {
        uint64_t a_start = 1, a_length = 2, b_start = 1, b_length = 2;
        FUZZ_CHECK(select_partition(&list, number, &a_start, &a_length) ==
                   select_partition(parts.pc, &g, number, &b_start, &b_length));
        FUZZ_CHECK(a_start == b_start && a_length == b_length);
    }
}

void check_layout(const drive_partitions &parts, disk_control_block *dcb)
{
    static region_entry regions[REGION_ROOM];
    int count = -1;
    int status = layout_partition_regions(&parts, regions, dcb->geometry.total_sectors, &count);
    FUZZ_CHECK(status == 0 || status == 1);
    const int limit = region_limit(&parts);
    FUZZ_CHECK(count >= 0 && count <= limit);
    // A GPT layout always has room; only a PC table reaches its limit.
    if (parts.gpt.present)
        FUZZ_CHECK(status == 0 && limit <= GPT_MAX_REGIONS);
    if (status == 1)
        FUZZ_CHECK(count == MAX_REGIONS);
    const gpt_table &g = parts.gpt;
    for (int i = 0; i < count; i++) {
        const region_entry &r = regions[i];
        FUZZ_CHECK(r.start_lba == (i == 0 ? 0 : regions[i - 1].start_lba + regions[i - 1].length));
        FUZZ_CHECK(r.length > 0);
        if (!g.present)
            continue;
        FUZZ_CHECK(r.origin == nullptr);
        switch (r.chunk_class) {
        case CLASS_GPT_PRIMARY:
            FUZZ_CHECK(i == 0 && r.length == g.primary_area_end);
            break;
        case CLASS_GPT_BACKUP:
            FUZZ_CHECK(r.start_lba == g.backup_area_start && r.start_lba + r.length == g.backup_area_end);
            break;
        case CLASS_PART:
            FUZZ_CHECK(r.gpt_origin != nullptr && r.gpt_origin->start == r.start_lba &&
                       r.gpt_origin->length == r.length);
            break;
        case CLASS_UNALLOC:
            FUZZ_CHECK(r.gpt_origin == nullptr);
            break;
        default:
            FUZZ_CHECK(!"a region of a class no GPT layout makes");
        }
    }
    if (status == 0) {
        FUZZ_CHECK(count > 0);
        FUZZ_CHECK(regions[count - 1].start_lba + regions[count - 1].length >= dcb->geometry.total_sectors);
        static region_entry again[REGION_ROOM];
        FUZZ_CHECK(layout_disk(&parts, again, dcb) == count);
    }
    print_layout_report(fuzz::null_stream(), fuzz::null_stream(), 1, dcb, regions, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::mem_drive drive("/dev/sdg");
    if (size < HEADER)
        return 0;
    const uint8_t flags = data[0];
    const uint32_t reported = flags & 1 ? 4096 : 512;
    // Where the primary is placed: as the drive says, or under the other size.
    const uint32_t placed = flags & 64 ? (reported == 512 ? 4096 : 512) : reported;
    const uint64_t logical = ((uint64_t)data[1] | (uint64_t)data[2] << 8) + 64;
    const int extra[2] = {(int8_t)data[3], (int8_t)data[4]};
    const uint8_t *body = data + HEADER;
    size_t body_size = size - HEADER;

    const uint64_t drive_bytes = logical * reported;
    drive.reset(255, drive_bytes / SECTOR_SIZE);
    drive.load(nullptr, 0, drive_bytes);
    disk_control_block *dcb = drive.dcb();
    dcb->geometry.logical_sector_size = flags & 2 ? 0 : reported;
    dcb->io.is_image = flags & 2 ? 1 : 0;

    // The PC table: the protective entry, perhaps another beside it.
    uint8_t mbr[66] = {};
    if (!(flags & 16)) {
        mbr[4] = GPT_PROTECTIVE_TYPE;
        put32(mbr + 8, 1);
        put32(mbr + 12, (uint32_t)(logical - 1));
    }
    if (flags & 32) {
        mbr[16 + 4] = 0x83;
        put32(mbr + 16 + 8, 2048);
        put32(mbr + 16 + 12, 4096);
    }
    mbr[64] = 0x55;
    mbr[65] = 0xAA;
    drive.write_at(446, mbr, sizeof mbr);

    uint8_t header[GPT_HEADER_BYTES] = {};
    size_t header_size = body_size < sizeof header ? body_size : sizeof header;
    memcpy(header, body, header_size);
    size_t array_size = body_size - header_size;
    if (array_size > ARRAY_BYTES_MAX)
        array_size = ARRAY_BYTES_MAX;
    if (2 * (uint64_t)placed + array_size <= drive_bytes)
        drive.write_at(2 * (uint64_t)placed, body + header_size, array_size);
    if (flags & 4)
        fix_crcs(drive, header, placed);
    if ((uint64_t)placed + sizeof header <= drive_bytes)
        drive.write_at(placed, header, sizeof header);

    if (flags & 8) {
        // The backup: the array just in front of the last logical sector, the header in it.
        uint64_t last = drive_bytes / placed - 1;
        uint64_t array_bytes = (uint64_t)get32(header + 80) * get32(header + 84);
        uint64_t array_sectors = (array_bytes + placed - 1) / placed;
        uint64_t entries_lba = get64(header + 72);
        if (array_bytes <= ARRAY_BYTES_MAX && array_sectors + 3 <= last && entries_lba <= last) {
            uint64_t backup_array = last - array_sectors;
            std::vector<uint8_t> array = drive.bytes(entries_lba * placed, (size_t)array_bytes);
            array.resize((size_t)array_bytes);
            drive.write_at(backup_array * placed, array.data(), array.size());
            uint8_t backup[GPT_HEADER_BYTES];
            memcpy(backup, header, sizeof backup);
            put64(backup + 24, last);
            put64(backup + 32, 1);
            put64(backup + 72, backup_array);
            fix_crcs(drive, backup, placed);
            drive.write_at(last * placed, backup, sizeof backup);
        }
    }

    drive_partitions parts;
    memset(&parts, 0, sizeof parts);
    int status = read_partitions(dcb, &parts);
    FUZZ_CHECK(status == 0 || status == -1 || status == 1 || status == STATUS_NO_MEMORY);
    const gpt_table &g = parts.gpt;
    if (status == 0) {
        FUZZ_CHECK(g.protective == !(flags & 16));
        if (g.present) {
            FUZZ_CHECK(g.protective);
            FUZZ_CHECK(g.primary.state == GPT_HEADER_VALID || g.backup.state == GPT_HEADER_VALID);
            FUZZ_CHECK(g.from_backup == (g.primary.state != GPT_HEADER_VALID));
            FUZZ_CHECK(g.sector_size == 512 || g.sector_size == 4096);
            FUZZ_CHECK(g.primary_area_end > 0);
            FUZZ_CHECK(g.backup_area_start <= g.backup_area_end);
            FUZZ_CHECK(g.backup_area_end <= dcb->geometry.total_sectors);
            check_entries(g);
        } else {
            FUZZ_CHECK(g.used == 0 && g.entries == nullptr);
        }
        check_print(parts);
        check_selection(parts, extra);
        check_list(parts);
        check_layout(parts, dcb);
    }

    free_partitions(&parts);
    return 0;
}
