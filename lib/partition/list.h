// A drive's partitions as one generic list, whatever scheme its tables are in,
// and the table of schemes that fill it. The PC and GPT readers stay in their
// own files (pc.cpp, gpt.cpp); which scheme a drive's partitions are
// taken from is decided here, in partition_scheme_of, and nowhere else.
//
// A new scheme is one file (its reader, its fill of the list and its row,
// filled with designated initializers), its member in drive_partitions and
// its row's declaration below, and one line in the table in
// list.cpp; lib/partition/*.cpp is globbed, so CMake needs no line. The
// programs' selection and layout, and the partition the report records, read
// the list only.
#pragma once

#include "partition/partition.h"

// ---------------------------------------------------------------- both tables

// A drive's tables of every scheme, read together (every scheme's reader runs;
// partition_scheme_of says which one the drive is shown and selected by).
struct drive_partitions {
    partition_table pc;
    gpt_table gpt;
};

// Reads every scheme's table in the table's order (the PC table, then the GPT
// behind its protective entry); the first nonzero status, else 0.
int read_partitions(disk_control_block *dcb, drive_partitions *parts);
// Gives back what every scheme's reader allocated (the PC chain nodes, as
// free_partition_chains, and the GPT entries).
void free_partitions(drive_partitions *parts);
// The chosen scheme's printed table (the GPT when the drive has one, else the
// PC table as print_partition_table prints it), below the notes of the schemes
// not chosen (a PC table with a 0xEE entry but no valid GPT header gets the
// GPT's header lines above it).
void print_partitions(FILE *log, const drive_partitions *parts, int numbered, int show_all);

// ---------------------------------------------------------------- the generic list

// One entry of a drive's partition tables, in 512-byte sectors from LBA 0.
struct partition_item {
    int number;        // as the scheme's printed table numbers it; >= 1, rising along the list
    uint64_t start;    // absolute start
    uint64_t length;   // 0: no sectors (an empty slot, a damaged extent)
    bool in_use;       // holds a partition: a PC type other than 0, every listed GPT entry
    // Its first sector holds a table record of the scheme (a PC extended entry
    // or link: the next record of the chain lies there).
    bool holds_table;
    unsigned char type;  // PC type byte; 0 on a scheme whose types are GUIDs
    bool has_guids;      // type_guid and unique_guid are the scheme's (GPT), else zeros
    unsigned char type_guid[GPT_GUID_SIZE];    // as stored
    unsigned char unique_guid[GPT_GUID_SIZE];  // as stored; all zero: none
    char name[GPT_NAME_TEXT];  // UTF-8, terminated; "" on a scheme without names
    uint64_t table_lba;  // 512-byte sector of the table record (or header) that describes it
    // The scheme's own record this item is made from (at most one is set);
    // valid as long as the drive_partitions it was listed from.
    const partition_entry *pc_record;
    const gpt_entry *gpt_record;
};

// A stretch that holds a scheme's tables outside every entry (the GPT's
// protective MBR, headers and arrays), in 512-byte sectors: [start, start + length).
struct partition_area {
    uint64_t start;
    uint64_t length;  // may be 0: the area has no place on this drive
};

// Areas of one list at most: one in front of the entries, one behind them.
constexpr int PARTITION_AREA_LIMIT = 2;

struct partition_scheme;

// The partitions of one drive as its chosen scheme lists them. Owns items;
// not copied. count <= partition_scheme::count of the drive.
struct partition_list {
    const partition_scheme *scheme = nullptr;  // the scheme that filled it
    partition_item *items = nullptr;           // new[]; null when count is 0
    int count = 0;
    // A number the list lacks names an unused entry (GPT: only used entries
    // are listed), not one outside the table (PC: every slot is listed).
    bool missing_is_empty = false;
    // Areas laid out in front of the entries, then those laid out behind them
    // (among equal starts, the one laid out first wins).
    partition_area front[PARTITION_AREA_LIMIT];
    int front_count = 0;
    partition_area back[PARTITION_AREA_LIMIT];
    int back_count = 0;

    partition_list() = default;
    partition_list(const partition_list &) = delete;
    partition_list &operator=(const partition_list &) = delete;
    ~partition_list() { delete[] items; }
};

// Makes room for count items, zeroed, in a list (earlier items given back);
// false, with the list empty, when there is no memory. count >= 0.
bool partition_list_room(partition_list *list, int count);

// One partition scheme: a row of the table in list.cpp, filled in
// the scheme's own file with designated initializers. An operation a scheme
// does not have is left null.
struct partition_scheme {
    const char *name;  // "PC", "GPT"
    // Reads the scheme's table from the drive into its member of parts (the
    // schemes before it in the table have read theirs); 0, else a status.
    int (*read)(disk_control_block *dcb, drive_partitions *parts);
    // Whether the drive's partitions are this scheme's; a later row that
    // claims a drive wins over an earlier one.
    bool (*claims)(const drive_partitions *parts);
    // Items fill would list, without reading the entries.
    int (*count)(const drive_partitions *parts);
    // Fills the list (partition_list_room, then the items in number order and
    // the areas): 0; 1 when the table cannot be listed (more entries than a
    // reader ever makes; the list is then empty); STATUS_NO_MEMORY.
    int (*fill)(const drive_partitions *parts, partition_list *list);
    // The scheme's own printed table.
    void (*print)(FILE *log, const drive_partitions *parts, int numbered, int show_all);
    // Lines printed above the chosen scheme's table when this one is not chosen.
    void (*note)(FILE *log, const drive_partitions *parts);
    void (*release)(drive_partitions *parts);
    // Its tables lie in areas of their own (the list's front and back), not
    // in its entries' first sectors.
    bool table_areas;
};

// The scheme a drive's partitions are shown, selected and laid out by: the
// last row that claims it, else the first row (the PC table).
const partition_scheme *partition_scheme_of(const drive_partitions *parts);

// Fills *list from the drive's chosen scheme, as partition_scheme::fill.
int list_partitions(const drive_partitions *parts, partition_list *list);
// The same for a PC table alone, and for a GPT alone (as if it were present):
// the items' records point into table and gpt->entries.
int list_pc_partitions(const partition_entry table[4], partition_list *list);
int list_gpt_partitions(const gpt_table *gpt, partition_list *list);

// The item with that number, or null.
const partition_item *find_partition(const partition_list *list, int number);

// The rows of the schemes (each defined in its scheme's file).
extern const partition_scheme PC_SCHEME;
extern const partition_scheme GPT_SCHEME;
