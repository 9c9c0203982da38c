// blockedit: typed sector addresses, one-sector transfers through the drive's
// descriptor, and the four sector operations (dump, one-byte update, zero, fill).
#ifndef BLOCKEDIT_OPS_H
#define BLOCKEDIT_OPS_H

#include <cstdint>
#include <cstdio>

#include "drivekit.h"

// Addresses whose LBA reaches this have no byte offset in a 64-bit file offset.
constexpr uint64_t BLOCKEDIT_LBA_LIMIT = (uint64_t)1 << 54;

// The drive's head count as decode_disk_addr takes it; a count that does not
// fit 32 bits is no usable geometry and reads as 0 (no address).
uint32_t drive_heads(const disk_control_block *drive);

// Reads text as an LBA ("100") or as cylinder/head/sector ("0/1/38") under
// heads heads and 63 sectors per track, setting both *lba and *addr.
// Returns 0 for an address, 1 for text that is not one. Also not an address:
// a head count of 0 (nothing to read the address under), an LBA of 2^54 or
// more, and a C/H/S whose LBA does not fit 64 bits. The one wrap kept is
// sector 0 of cylinder 0, head 0, whose LBA is 2^64 - 1 and fails on the seek.
int decode_disk_addr(const char *text, uint32_t heads, uint64_t *lba, disk_addr *addr);
// Whether text is an address and nothing else: decimal digits, or three runs
// of digits joined by "/". decode_disk_addr reads the number a text begins
// with; an operation that writes takes only a whole address.
bool is_whole_address(const char *text);
// The address of a sector that is to be written: a whole address that
// decode_disk_addr takes under heads (the drive's head count) and that names
// a sector of the geometry as typed: in C/H/S form its sector is 1 to 63 and
// its head below heads, so that no typed C/H/S folds over onto another
// sector (0/0/64 onto LBA 63). Returns 0 with *lba and *addr set, or 1.
// A read takes any address decode_disk_addr takes, and warns of the head.
int decode_written_addr(const char *text, uint32_t heads, uint64_t *lba, disk_addr *addr);
// Opens the drive's path again for reading and writing in place of the
// read-only descriptor the drive was opened with, once the change is logged.
// Returns 0; the errno of the failed open; or OPENED_ANOTHER_FILE when the
// path now names another file than the drive that was opened (nothing is
// then written).
constexpr int OPENED_ANOTHER_FILE = -1;
int open_for_writing(disk_control_block *drive);

// Reads (write == 0) or writes one 512-byte sector at addr, with the drive's
// own head count, through the drive's backend, and commits it with disk_sync
// after either. Returns 0 on a positive byte count, 1 when no byte moved, -1 when
// the seek or the transfer failed (an offset past any file offset counts as a
// failed seek). Messages go to standard output only.
int disk_io(const disk_control_block *drive, const disk_addr *addr, int write,
            unsigned char buffer[SECTOR_SIZE]);

// Writes the address stamp "%05llu/%03llu/%02llu %012llu" of addr and lba and
// its terminator at the start of sector; returns the stamp's length without
// the terminator (25 while every number fits its width). The bytes behind
// the terminator are left as they are.
int write_address_stamp(unsigned char sector[SECTOR_SIZE], const disk_addr *addr, uint64_t lba);

// Each operation returns 0 when it was done, 1 when it failed at the drive
// (or its address was refused) after its failure line.

// Dumps bytes offset .. offset + length - 1 of the sector at addr on standard
// output and in log, 16 to a line. Needs 0 <= offset, 1 <= length and
// offset + length <= 512 (bytes outside the sector are never shown).
int print_sector(FILE *log, const disk_control_block *drive, const disk_addr *addr, int offset,
                  int length);
// Replaces the byte at offset (0..511) of the sector at addr by value.
int update_sector(FILE *log, const disk_control_block *drive, const disk_addr *addr, int offset,
                   unsigned char value);
// Logs "<text><what> is not a valid sector address", control characters of
// text as blanks (what is "" or " (fill address)").
void log_refused_address(FILE *log, const char *text, const char *what);
// Writes 512 zero bytes to the sector named by text (decoded under the drive's heads).
int zero_sector(FILE *log, const disk_control_block *drive, const char *text);
// Writes the stamp of fill_text (decoded under heads) and the fill byte value
// to the sector named by text (decoded under the drive's heads).
int fill_sector(FILE *log, const disk_control_block *drive, const char *text,
                 const char *fill_text, int heads, unsigned char value);

// A decimal int read the way "%d" reads it (leading blanks, a sign, digits;
// whatever follows is left), except that a value outside the int range
// becomes INT_MIN or INT_MAX instead of wrapping round to another number.
// False when no number is there. The stream form leaves the first character
// that is not part of the number unread.
bool parse_clamped_int(const char *text, int *value);
bool read_clamped_int(FILE *in, int *value);

// Writes to the log, and also to standard output when screen is set.
void say(FILE *log, bool screen, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The head warning (a head at or above the drive's head count) and the
// "Disk addr" line that come before a dump or an update.
void say_address(FILE *log, bool screen, const disk_control_block *drive, uint64_t lba,
                 const disk_addr *addr, int offset);
// Entries in a row that are not addresses after which the examine loop stops:
// an input that is no list of addresses (a file of binary data) ends there.
constexpr int EXAM_MISS_LIMIT = 1000;

// The examine loop: prompts, then reads entries from in as a stream of items
// and dumps each entry's sector, until in ends. Each entry consumes input.
// Returns 0 at the end of input; 1, after a line in the log and on standard
// output, when reading in failed or EXAM_MISS_LIMIT entries in a row were not
// addresses (the run then ends early).
int examine(FILE *in, FILE *log, const disk_control_block *drive);

// Results of read_exam_entry.
constexpr int EXAM_END = -1;      // the input ended before any item of the entry
constexpr int EXAM_ENTRY = 0;     // an address token was read
constexpr int EXAM_TOO_LONG = 1;  // the token had more than 79 characters: refused

// Reads one entry of the examine loop from the item stream in, as "%s %d %d":
// an address token (at most 79 characters kept) and then the offset and the
// length. A number that does not convert keeps the value *offset or *length
// had and ends the entry there.
int read_exam_entry(FILE *in, char token[TEXT_FIELD], int *offset, int *length);

#endif
