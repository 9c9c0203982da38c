// The PC partition table: the four primary entries of sector 0 and the chains
// of extended boot records behind extended entries; decoding, printing, names,
// the generic list and the scheme's row.
#include "partition/partition.h"
#include "base/le_bytes.h"
#include "base/ull.h"

#include <cstdarg>
#include <cstring>

#include <new>

namespace {

constexpr int ENTRY_OFFSET = 446;  // first of the four 16-byte entries
constexpr int ENTRY_SIZE = 16;

bool has_signature(const unsigned char *record)
{
    return record[510] == 0x55 && record[511] == 0xAA;
}

// Cylinder bits 8-9 sit in the top two bits of the sector byte.
void decode_chs(unsigned char head, unsigned char sector_byte, unsigned char cylinder_low,
                disk_addr *addr)
{
    addr->cylinder = (uint64_t)(sector_byte & 0xC0) * 4 | cylinder_low;
    addr->head = head;
    addr->sector = sector_byte & 0x3F;
}

// Starts and lengths count logical sectors on the drive; from here on they
// count 512-byte sectors. The stored values are 32 bits wide, so the product fits.
void scale_entry(partition_entry *entry, uint32_t sector_size)
{
    uint64_t factor = sector_size / SECTOR_SIZE;
    entry->start_lba *= factor;
    entry->length *= factor;
}

}  // namespace

bool is_extended_type(unsigned char type)
{
    return type == 0x05 || type == 0x0F;
}

void decode_partition_entry(const unsigned char *raw16, partition_entry *entry)
{
    entry->next = nullptr;
    entry->boot = raw16[0];
    decode_chs(raw16[1], raw16[2], raw16[3], &entry->start);
    entry->type = raw16[4];
    decode_chs(raw16[5], raw16[6], raw16[7], &entry->end);
    entry->start_lba = le32(raw16 + 8);
    entry->length = le32(raw16 + 12);
}

// Why chains of the table read last were cut (one line per cut, at most one
// per primary entry), kept for the program to put in its run log.
static char chain_note[4 * (TEXT_FIELD + 96)];

const char *partition_chain_note()
{
    return chain_note;
}

// Prints why a chain is cut and adds the line to the note.
__attribute__((format(printf, 1, 2))) static void note_cut(const char *format, ...)
{
    char text[sizeof chain_note];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    say_text("%s", text);
    size_t used = strlen(chain_note);
    snprintf(chain_note + used, sizeof chain_note - used, "%s", text);
}

// The chain reader; positions are scaled from sector_size units as they are decoded.
static partition_entry *read_chain(disk_control_block *dcb, uint64_t relative_lba, uint64_t base_lba,
                                   int *status, uint32_t sector_size)
{
    partition_entry *first = nullptr;
    partition_entry **hook = &first;  // where the next record's nodes hang
    uint64_t seen[PARTITION_CHAIN_LIMIT];  // records read in this chain, in order
    int records = 0;

    // Each pass reads one record; every link leads on from the same base.
    for (;;) {
        uint64_t record_lba = relative_lba + base_lba;
        for (int i = 0; i < records; i++) {
            if (seen[i] == record_lba) {
                note_cut("Partition chain on %s leads back to the record at LBA %llu: chain cut there\n",
                         dcb->identity.device_path, (ull)record_lba);
                return first;
            }
        }
        if (records == PARTITION_CHAIN_LIMIT) {
            note_cut("Partition chain on %s has more than %d records: chain cut at LBA %llu\n",
                     dcb->identity.device_path, PARTITION_CHAIN_LIMIT, (ull)record_lba);
            return first;
        }
        seen[records++] = record_lba;

        disk_addr addr;
        lba_to_chs(dcb, record_lba, &addr);
        *status = disk_read(dcb, &addr);
        if (*status != 0)
            return first;
        const unsigned char *record = track_buffer_of(dcb);
        if (!has_signature(record))
            return first;

        partition_entry *logical = new (std::nothrow) partition_entry();
        partition_entry *link = logical ? new (std::nothrow) partition_entry() : nullptr;
        if (link == nullptr) {
            // Nothing of this record is hung in: the chain ends with the last whole record.
            delete logical;
            note_cut("No memory for the partition chain on %s at LBA %llu: chain cut there\n",
                     dcb->identity.device_path, (ull)record_lba);
            *status = STATUS_NO_MEMORY;
            return first;
        }
        decode_partition_entry(record + ENTRY_OFFSET, logical);
        decode_partition_entry(record + ENTRY_OFFSET + ENTRY_SIZE, link);
        scale_entry(logical, sector_size);
        scale_entry(link, sector_size);
        logical->next = link;
        *hook = logical;
        hook = &link->next;

        if (!is_extended_type(link->type))
            return first;
        relative_lba = link->start_lba;
    }
}

partition_entry *get_sub_part(disk_control_block *dcb, uint64_t relative_lba, uint64_t base_lba,
                              int *status)
{
    return read_chain(dcb, relative_lba, base_lba, status, partition_sector_size(dcb));
}

int get_partition_table(disk_control_block *dcb, partition_entry table[4])
{
    chain_note[0] = '\0';
    const disk_addr first_track = {0, 0, 1};
    int status = disk_read(dcb, &first_track);
    if (status != 0)
        return status;
    if (!has_signature(track_buffer_of(dcb)))
        return -1;
    const uint32_t sector_size = partition_sector_size(dcb);

    for (int k = 0; k < 4; k++) {
        // A chain read for an earlier entry has replaced the track buffer.
        status = disk_read(dcb, &first_track);
        decode_partition_entry(track_buffer_of(dcb) + ENTRY_OFFSET + k * ENTRY_SIZE, &table[k]);
        scale_entry(&table[k], sector_size);
        if (is_extended_type(table[k].type)) {
            table[k].next = read_chain(dcb, 0, table[k].start_lba, &status, sector_size);
            if (status != 0)
                return status;
        }
    }
    return status;
}

const char *partition_type(unsigned char type)
{
    switch (type) {
    case 0x00: return "empty entry";
    case 0x01: return "Fat12";
    case 0x04:
    case 0x06:
    case 0x0E: return "Fat16";
    case 0x05:
    case 0x0F: return "extended";
    case 0x07: return "NTFS";
    case 0x0B: return "Fat32";
    case 0x0C: return "Fat32X";
    case 0x81:
    case 0x83: return "Linux";
    case 0x82: return "Linux swap";
    default: return "other";
    }
}

namespace {

void print_row(FILE *log, const partition_entry *e, char code, int row, int numbered)
{
    if (numbered)
        fprintf(log, "%2d ", row);
    fprintf(log, "%c %09llu %09llu %04llu/%03llu/%02llu %04llu/%03llu/%02llu %4s %02X", code,
            (ull)e->start_lba, (ull)e->length, (ull)e->start.cylinder, (ull)e->start.head,
            (ull)e->start.sector, (ull)e->end.cylinder, (ull)e->end.head, (ull)e->end.sector,
            e->boot ? "Boot" : "", e->type);
    fprintf(log, " %s\n", partition_type(e->type));
}

}  // namespace

void free_partition_chains(partition_entry table[4])
{
    for (int k = 0; k < 4; k++) {
        partition_entry *node = table[k].next;
        // A chain never holds more nodes than the walk makes.
        for (int i = 0; node != nullptr && i < PARTITION_CHAIN_NODES; i++) {
            partition_entry *after = node->next;
            delete node;
            node = after;
        }
        table[k].next = nullptr;
    }
}

void print_partition_table(FILE *log, const partition_entry table[4], int numbered, int show_all)
{
    if (numbered)
        fprintf(log, " N ");
    fprintf(log, "  %-9s %-9s %-11s %-11s boot Partition type\n", "Start LBA", "Length",
            "Start C/H/S", "End C/H/S");

    // Every slot and every chain node takes a number, shown or not: these are
    // the numbers an operator selects partitions by.
    int row = 0;
    for (int k = 0; k < 4; k++) {
        const partition_entry *e = &table[k];
        char code = is_extended_type(e->type) ? 'X' : 'P';
        row++;
        if (show_all || (code == 'P' && e->type != 0))
            print_row(log, e, code, row, numbered);
        int nodes = 0;
        for (const partition_entry *n = e->next; n != nullptr && nodes < PARTITION_CHAIN_NODES;
             n = n->next, nodes++) {
            code = is_extended_type(n->type) ? 'x' : 'S';
            row++;
            if (show_all || (code == 'S' && n->type != 0))
                print_row(log, n, code, row, numbered);
        }
    }

    if (show_all) {
        fprintf(log, "P primary partition (1-4)\n");
        fprintf(log, "S secondary (sub) partition\n");
        fprintf(log, "X primary extended partition (1-4)\n");
        fprintf(log, "x secondary extended partition\n");
    }
}

namespace {

// Items of a PC table's list: every slot and every chain node it prints.
int pc_count(const partition_entry table[4])
{
    int n = 0;
    for (int k = 0; k < 4; k++) {
        n++;
        int nodes = 0;
        for (const partition_entry *e = table[k].next; e != nullptr && nodes < PARTITION_CHAIN_NODES;
             e = e->next, nodes++)
            n++;
    }
    return n;
}

void list_item(partition_list *list, const partition_entry *e, uint64_t start, uint64_t table_lba)
{
    partition_item &item = list->items[list->count];
    item.number = list->count + 1;
    item.start = start;
    item.length = e->length;
    item.in_use = e->type != 0;
    item.holds_table = is_extended_type(e->type);
    item.type = e->type;
    item.table_lba = table_lba;
    item.pc_record = e;
    list->count++;
}

}  // namespace

int list_pc_partitions(const partition_entry table[4], partition_list *list)
{
    list->scheme = &PC_SCHEME;
    list->missing_is_empty = false;
    if (!partition_list_room(list, pc_count(table)))
        return STATUS_NO_MEMORY;
    // Numbered as print_partition_table numbers its rows: every slot and every
    // chain node takes a number, shown or not.
    for (int k = 0; k < 4; k++) {
        const partition_entry *primary = &table[k];
        list_item(list, primary, primary->start_lba, 0);
        // A logical partition counts from its own record: the first lies at
        // the extended entry's start, each later one where a link points; a
        // link counts from the extended entry.
        uint64_t record = primary->start_lba;
        int nodes = 0;
        for (const partition_entry *n = primary->next; n != nullptr && nodes < PARTITION_CHAIN_NODES;
             n = n->next, nodes++) {
            bool link = is_extended_type(n->type);
            list_item(list, n, link ? primary->start_lba + n->start_lba : record + n->start_lba,
                      record);
            if (link)
                record = primary->start_lba + n->start_lba;
        }
    }
    return 0;
}

namespace {

int pc_read(disk_control_block *dcb, drive_partitions *parts)
{
    return get_partition_table(dcb, parts->pc);
}

int pc_count_of(const drive_partitions *parts)
{
    return pc_count(parts->pc);
}

int pc_fill(const drive_partitions *parts, partition_list *list)
{
    return list_pc_partitions(parts->pc, list);
}

void pc_print(FILE *log, const drive_partitions *parts, int numbered, int show_all)
{
    print_partition_table(log, parts->pc, numbered, show_all);
}

void pc_release(drive_partitions *parts)
{
    free_partition_chains(parts->pc);
}

}  // namespace

// The drive's table unless a later scheme claims the drive: it claims none itself.
extern const partition_scheme PC_SCHEME = {
    .name = "PC",
    .read = pc_read,
    .claims = nullptr,
    .count = pc_count_of,
    .fill = pc_fill,
    .print = pc_print,
    .note = nullptr,
    .release = pc_release,
    .table_areas = false,
};
