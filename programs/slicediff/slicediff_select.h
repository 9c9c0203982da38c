// slicediff: choosing one partition of a drive by its number in the printed
// partition table, on the command line or at a prompt.
#ifndef SLICEDIFF_SELECT_H
#define SLICEDIFF_SELECT_H

#include <cstdint>
#include <cstdio>

#include "drivekit.h"

// The partition table of the drive prepared last: setup_disk fills it anew
// for each drive, so after the destination it holds the destination's table.
extern partition_table pt;
// That drive's GPT; when it is present, partition numbers are GPT entry numbers.
extern gpt_table pt_gpt;

// Given when a partition number could not be read: no entry has number 0, so
// the run ends through "Could not find".
constexpr int NO_PARTITION = 0;

// Characters of a reply to "Select partition: " that are looked at, blanks
// and line ends before the number included: the number has to end within
// them (the character after it is one of them), else the reply is no number.
constexpr int REPLY_LIMIT = 4096;

// A partition number as "%d" reads it: leading blanks, an optional sign, then
// digits; anything after them is ignored. Text that is no number, or a number
// outside the int range, gives NO_PARTITION.
int parse_partition_number(const char *text);

// Reads one partition number from in the way scanf("%d") does: blanks and
// line ends are skipped and the character after the number stays in the
// stream. No number, the end of input, or a number not ended within
// REPLY_LIMIT characters gives NO_PARTITION.
int read_partition_number(FILE *in);

// Finds entry number of a PC table's list (from 1: each primary slot followed
// by every node of its chain) and writes its absolute start and its length; 0 when found, 1 when
// no entry has that number (start and length then untouched). The entry
// itself goes to *entry when entry is not null.
int get_partition_offset(const partition_entry table[4], int number, uint64_t *start,
                         uint64_t *length, const partition_entry **entry = nullptr);

// What a partition number selects on a drive.
enum selection_result {
    SELECTED,          // a partition with sectors: start and length written
    NOT_IN_TABLE,      // a PC table has no entry of that number
    NO_PARTITION_HERE  // an unused GPT entry or one past the last, or a PC entry of
                       // type 0 or length 0: nothing to compare
};

// Chooses partition number from a drive's list: the number its chosen
// scheme prints (GPT entry number, PC table entry number). A selection of no
// sectors is never SELECTED, so that no run compares 0 sectors and reports
// them equal.
selection_result select_partition(const partition_list *list, int number, uint64_t *start,
                                  uint64_t *length);
// The same from a PC table and a GPT (the GPT's numbers when it is present).
selection_result select_partition(const partition_entry table[4], const gpt_table *gpt, int number,
                                  uint64_t *start, uint64_t *length);

// Opens the drive at path, reads its tables into pt and pt_gpt, chooses the partition
// (prompting on standard input when interactive) and logs drive, table and
// choice. 0 when the drive is open and the partition found, else 1. *drive is
// stored whether or not the open succeeded. as_image opens a regular file as
// a raw disk image (open_disk_as).
int setup_disk(const char *path, const char *label, FILE *log, char **argv, int interactive,
               int number, uint64_t *start, uint64_t *length, disk_control_block **drive,
               int as_image = 0);

#endif
