// regiondiff: a drive divided into regions from its partition table.
//
// Regions cover the drive from LBA 0 without gap or overlap: the boot track
// in front of the first partition, every partition, the track of every
// extended partition table, and the unallocated stretches between and behind.
#ifndef REGIONDIFF_LAYOUT_H
#define REGIONDIFF_LAYOUT_H

#include <cstdint>
#include <cstdio>

#include "drivekit.h"

// Most regions of a drive with a PC table; its layout ends the run beyond them.
constexpr int MAX_REGIONS = 25;
// Most regions of a GPT drive with used entries: G, every entry with sectors
// and g, each behind a gap at most, and the rest of the drive.
constexpr int gpt_max_regions(int used) { return 2 * (used + 2) + 1; }
// Room of a GPT drive's layout whatever its table holds.
constexpr int GPT_MAX_REGIONS = gpt_max_regions(GPT_ENTRY_LIMIT);
// Room of a region table that may hold either kind of drive.
constexpr int REGION_ROOM = GPT_MAX_REGIONS;
static_assert(REGION_ROOM >= MAX_REGIONS, "a region table holds a PC drive's layout too");

// Class codes of a region.
constexpr char CLASS_BOOT = 'B';       // gap from LBA 0 up to the first entry laid out
constexpr char CLASS_EXT_TABLE = 'b';  // 63-sector track of an extended partition table
constexpr char CLASS_PART = 'P';       // a primary or logical partition
constexpr char CLASS_UNALLOC = 'U';    // any other gap, or the rest of the drive
constexpr char CLASS_GPT_PRIMARY = 'G';  // protective MBR, primary GPT header and entry array
constexpr char CLASS_GPT_BACKUP = 'g';   // backup GPT entry array and header

// Sectors of a b region: one track, whatever the drive reports, unless an
// entry laid out starts inside that track; the b region then ends where it starts.
constexpr uint64_t EXT_TABLE_SECTORS = 63;

// One region of one drive.
struct region_entry {
    const partition_entry *origin;  // PC entry laid out from; null for B, U and GPT regions
    char chunk_class;               // one of the CLASS_ codes above
    uint64_t start_lba;             // equals the previous region's start_lba + length; 0 for region 0
    uint64_t length;                // 1 .. 63 for b, the entry's length for P; never 0 but for U
    const gpt_entry *gpt_origin = nullptr;  // GPT entry of a P region on a GPT drive, else null
};

// The entry or chain node of a PC table's list with the lowest absolute start
// at or above bound (the first in number order among equal starts); its absolute start goes to
// *found_start. Null and 0 when there is none. An entry of type 0, and one
// that is not extended and has length 0, is no candidate: it has no sectors
// to lay out (an extended entry's track is there whatever its length says).
const partition_entry *find_min(const partition_entry table[4], uint64_t bound,
                                uint64_t *found_start);

// Lays out a drive of total_sectors into regions[0 .. *count - 1]; regions
// has room for MAX_REGIONS. Returns 0, or 1 when more than MAX_REGIONS regions
// would be needed (the table then holds the first MAX_REGIONS). Prints nothing.
int layout_regions(const partition_entry table[4], region_entry *regions,
                   uint64_t total_sectors, int *count);

// A GPT drive: G over the protective MBR, primary header and array, every used
// entry with sectors as P (in order of start; one starting inside a region
// already laid out is left out, as on a PC table), g over the backup array and
// header, U for the gaps and the rest. regions has room for
// gpt_max_regions(gpt->used), which the layout never exceeds. Returns 0, or 1
// (nothing laid out) for a table of more than GPT_ENTRY_LIMIT used entries,
// which the reader never makes.
int layout_gpt_regions(const gpt_table *gpt, region_entry *regions, uint64_t total_sectors,
                       int *count);

// Most regions of this drive's layout: the GPT's room on a GPT drive, else
// MAX_REGIONS.
int region_limit(const drive_partitions *parts);
// The same told from a finished layout: a GPT layout begins with G.
int region_limit(const region_entry *regions, int count);

// The layout of the drive's generic list (its chosen scheme's: the GPT when
// the drive has one, else the PC table); regions has room for region_limit(parts).
int layout_partition_regions(const drive_partitions *parts, region_entry *regions,
                             uint64_t total_sectors, int *count);

// The same for an opened drive (only its total_sectors is used); returns the
// region count and ends the program with status 1 on the region limit, its
// message on standard output and in log (when not null).
int layout_disk(const partition_entry table[4], region_entry *regions,
                const disk_control_block *drive, FILE *log = nullptr);
int layout_disk(const drive_partitions *parts, region_entry *regions,
                const disk_control_block *drive, FILE *log = nullptr);

// Whether a region is a GPT header area (G or g).
bool is_gpt_area(char chunk_class);

// Last sector of a region: start_lba + length - 1 (start_lba - 1 for length 0).
uint64_t region_end(const region_entry &region);
// Region size in decimal megabytes and in binary megabytes.
double region_mb(const region_entry &region);
double region_bmb(const region_entry &region);

// The layout report of one drive: the region count on out, the drive line and
// column header in log, then each region line on out and in log (count is at
// most REGION_ROOM).
// is_source chooses "Source" or "Destination" wording.
void print_layout_report(FILE *out, FILE *log, int is_source, const disk_control_block *drive,
                         const region_entry *regions, int count);

#endif
