// The partition tables of a drive: the PC table with its extended chains,
// the GUID partition table, and (list.h) the one generic list every caller
// reads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "drive/drive.h"

// ---------------------------------------------------------------- partition table

// One decoded partition entry. start_lba is kept as stored: relative to LBA 0
// in a primary entry, to its own record in a logical partition node, and to
// the primary extended partition in a link node.
struct partition_entry {
    partition_entry *next;  // primary: first chain node or null; node: next node or null
    disk_addr start;
    disk_addr end;
    uint64_t start_lba;
    uint64_t length;
    unsigned char boot;
    unsigned char type;
};

// The four primary entries, in table order; owned by the caller.
typedef partition_entry partition_table[4];

// Extended boot records followed in one chain at most. A chain that runs on
// past this, or leads back to a record it has already read, is cut there:
// get_sub_part prints why on standard output and the chain ends as at a
// record without signature (status 0), keeping the nodes read so far.
constexpr int PARTITION_CHAIN_LIMIT = 128;
// Nodes of one chain at most: two per record.
constexpr int PARTITION_CHAIN_NODES = 2 * PARTITION_CHAIN_LIMIT;
// get_sub_part and get_partition_table give STATUS_NO_MEMORY when a chain
// node could not be allocated; the chain ends with the nodes allocated before.

// The lines that get_sub_part printed for the chains it cut while the last
// get_partition_table ran, "" when none was cut; for the caller's run log.
const char *partition_chain_note();

bool is_extended_type(unsigned char type);  // 0x05 and 0x0F
void decode_partition_entry(const unsigned char *raw16, partition_entry *entry);
int get_partition_table(disk_control_block *dcb, partition_entry table[4]);
partition_entry *get_sub_part(disk_control_block *dcb, uint64_t relative_lba,
                              uint64_t base_lba, int *status);
void print_partition_table(FILE *log, const partition_entry table[4], int numbered, int show_all);
const char *partition_type(unsigned char type);

// The logical sector size the drive's tables are read in: logical_sector_size
// (0 counts as 512; for an image whose format records none, the opener has set
// it to 4096 when the PC table only makes sense so: image/sector_guess.h); for
// an image file of 512-byte sectors, 4096 when a GPT header lies at byte 4096
// (or in the image's last 4096 bytes) and not at byte 512 (nor in its last 512
// bytes). A multiple of 512.
uint32_t partition_sector_size(disk_control_block *dcb);

// ---------------------------------------------------------------- GUID partition table

constexpr uint8_t GPT_PROTECTIVE_TYPE = 0xEE;
constexpr int GPT_GUID_SIZE = 16;
// Room for a GUID as text: 8-4-4-4-12 hexadecimal digits and a terminator.
constexpr int GPT_GUID_TEXT = 37;
// A partition name: 36 UTF-16 code units, at most 3 bytes of UTF-8 each.
constexpr int GPT_NAME_UNITS = 36;
constexpr int GPT_NAME_TEXT = 3 * GPT_NAME_UNITS + 1;
// Largest entry array read (count x size): arrays beyond it are damage, not
// a reason to read without end.
constexpr uint64_t GPT_ARRAY_LIMIT = 1u << 20;
// Smallest header and smallest entry.
constexpr uint32_t GPT_HEADER_MIN = 92;
constexpr uint32_t GPT_ENTRY_MIN = 128;
// Most entries a header can name and still be read (the largest array of the
// smallest entries): gpt_table.used never exceeds it.
constexpr int GPT_ENTRY_LIMIT = static_cast<int>(GPT_ARRAY_LIMIT / GPT_ENTRY_MIN);

// One used entry (type GUID not all zero), all positions in 512-byte sectors.
struct gpt_entry {
    int number;                                // 1 = the array's first entry
    unsigned char type_guid[GPT_GUID_SIZE];    // as stored
    unsigned char unique_guid[GPT_GUID_SIZE];  // as stored
    uint64_t first_lba, last_lba;              // as stored, in logical sectors
    uint64_t start;                            // first_lba in 512-byte sectors
    uint64_t length;  // 512-byte sectors; 0 when last_lba < first_lba or the end passes 2^63
    uint64_t attributes;
    char name[GPT_NAME_TEXT];  // UTF-8, terminated; control characters shown as U+FFFD
};

enum gpt_header_state { GPT_HEADER_MISSING, GPT_HEADER_DAMAGED, GPT_HEADER_VALID };

// What was found where a header was looked for.
struct gpt_header_check {
    gpt_header_state state;
    uint64_t lba;        // logical sector looked at
    char problem[96];    // what is wrong when damaged or missing, else ""
};

// The GPT of a drive. Filled by get_gpt; entries live until exit.
struct gpt_table {
    int protective;        // the PC table has an entry of type 0xEE
    int present;           // protective and a valid header: the drive is shown as GPT
    int hybrid_entries;    // PC entries of nonzero type beside the 0xEE ones
    uint32_t sector_size;  // logical sector size the table was read in
    gpt_header_check primary, backup;
    int from_backup;       // the entries come from the backup header (the primary is not valid)
    int backup_not_last;   // a valid backup header does not lie at the drive's last sector
    // From the header used, when present:
    unsigned char disk_guid[GPT_GUID_SIZE];
    uint32_t entry_count, entry_size;
    uint64_t first_usable, last_usable;  // 512-byte sectors, first and last inclusive
    uint64_t primary_area_end;    // protective MBR, primary header and array: [0, end)
    uint64_t backup_area_start;   // backup array and header: [start, end); start == end: none
    uint64_t backup_area_end;
    int used;                     // entries in use, 0 .. entry_count <= GPT_ENTRY_LIMIT
    gpt_entry *entries;           // the used entries in array order; null when none
};

// Looks for the GPT of a drive whose PC table has been read into table.
// Returns 0 (gpt->present tells whether there is one), or STATUS_NO_MEMORY
// when the entries could not be allocated (gpt->present is then 0). Read
// failures are reported by the track reads and make a header damaged or missing.
int get_gpt(disk_control_block *dcb, const partition_entry table[4], gpt_table *gpt);

// The used entry with that GPT number, or null.
const gpt_entry *gpt_find_entry(const gpt_table *gpt, int number);

// The GPT status lines, one per line: the two headers, disk GUID and array,
// and the notes (backup not at the end, sector size, hybrid PC table).
void print_gpt_status(FILE *log, const gpt_table *gpt);
// The status lines and one row per used entry; numbered adds the number column.
void print_gpt_table(FILE *log, const gpt_table *gpt, int numbered);

// The name of a common partition type GUID, or null.
const char *gpt_type_name(const unsigned char guid[GPT_GUID_SIZE]);
// A stored GUID as text: the first three fields little-endian, upper case.
void gpt_guid_text(const unsigned char guid[GPT_GUID_SIZE], char text[GPT_GUID_TEXT]);

// ---------------------------------------------------------------- both tables
//
// A drive's tables of every scheme and the generic list of its partitions:
// list.h (included at the end of this header).

// Gives back the chain nodes of each primary entry (its next becomes null).
// Programs keep theirs until exit; tests and fuzz targets read again and again.
void free_partition_chains(partition_entry table[4]);

// After the declarations above: the list is built from them.
#include "partition/list.h"
