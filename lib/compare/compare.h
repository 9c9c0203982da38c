// What a compare counts and keeps: range lists of LBAs, the fill classes of
// destination sectors, and where two sectors differ.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/base.h"
#include "base/status.h"
#include "compare/range_store.h"
#include "compare/sector_diff.h"

// ---------------------------------------------------------------- range lists

constexpr int RANGE_CAPACITY = 20;

// Every range of a list, never cut at RANGE_CAPACITY: what the run report keeps.
struct full_ranges {
    range_store ranges;  // in the order added; an LBA next to the last range extends it
    uint64_t count = 0;  // the ranges added, also when they are not kept
    uint64_t last = 0;   // the last LBA added (count != 0)
    // Kept only for the report, the map and a checkpoint: a run without them
    // counts its ranges in bounded memory, whatever the drives hold.
    bool keep = true;
};

struct range_list {
    int count;   // ranges in use, 0 .. RANGE_CAPACITY
    int more;    // LBAs added while full that did not extend the last range; stops at INT_MAX
    lba_range ranges[RANGE_CAPACITY];  // entries from count on are undefined
    // Null unless the run report keeps this list whole: every added LBA then
    // also goes there. Emptying the list (count and more to 0) leaves it.
    full_ranges *full;
};

// Without memory, ends the run through fail_run_no_memory.
range_list *create_range_list();
void add_to_range(range_list *list, uint64_t lba);
// The same merge rule as add_to_range, without a capacity.
void add_to_full_ranges(full_ranges *full, uint64_t lba);
void print_range_list(FILE *log, const char *label, const range_list *list);

// ---------------------------------------------------------------- fill classification

enum fill_class {
    FILL_ZERO,   // all 512 bytes 00
    FILL_SRC,    // filled with the source fill byte
    FILL_DST,    // filled with the destination fill byte
    FILL_OTHER,  // filled with another byte (byte 30)
    FILL_NONE,   // not filled
};
constexpr int FILL_CLASS_COUNT = 5;  // the classes above, FILL_ZERO .. FILL_NONE

// Classes one destination sector by its fill; the fill byte of a FILL_OTHER
// sector is stored in *other_byte when other_byte is not null.
fill_class classify_fill(const unsigned char *sector, unsigned char src_fill,
                         unsigned char dst_fill, unsigned char *other_byte);

// A fill byte argument: at most two hexadecimal digits ("%2x"), low 8 bits.
// Text that does not begin with a hexadecimal digit gives FILL_DEFAULT.
constexpr unsigned char FILL_DEFAULT = 0x00;
unsigned char parse_fill_arg(const char *text);

// The excess-scan bookkeeping of a compare program, indexed by fill_class.
struct fill_tally {
    uint64_t count[FILL_CLASS_COUNT];      // sectors tallied in each class since the last reset
    range_list *ranges[FILL_CLASS_COUNT];  // those same sectors' LBAs; not null after a reset
};

// Sets every count to 0 and empties every list; a null list is created first,
// so a zero-initialised tally is ready after one call and keeps its lists after.
void reset_fill_tally(fill_tally *tally);
// Adds 1 to the class's count and lba to the class's list.
void tally_fill(fill_tally *tally, fill_class cls, uint64_t lba);
// The five lists in class order: "Zero fill range: ", "Src fill range: ",
// "Dst fill range: ", "Other fill range: ", "Other not filled range: ".
void print_fill_ranges(FILE *log, const fill_tally *tally);
