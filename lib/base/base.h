// The suite's ground: sector and track sizes, C/H/S addresses, and the text
// and file helpers every layer above uses. Nothing here knows a drive.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>

#include <sys/types.h>

constexpr int SECTOR_SIZE = 512;
// Every address computation uses 63 sectors per track, whatever the drive reports.
constexpr int TRACK_SECTORS = 63;
constexpr int TRACK_SIZE = SECTOR_SIZE * TRACK_SECTORS;  // 32256: one transfer

// Alignment of every transfer buffer and of the records that hold one.
constexpr size_t PAGE_ALIGN = 4096;

// Text taken from the command line: at most 79 characters and a terminator.
constexpr int TEXT_FIELD = 80;

// Copies at most TEXT_FIELD - 1 characters of src into field, always terminated.
void copy_field(char field[TEXT_FIELD], const char *src);

// A cylinder/head/sector address; sector counts from 1, cylinder and head from 0.
struct disk_addr {
    uint64_t cylinder;
    uint64_t head;
    uint64_t sector;
};

// A zeroed block of size bytes aligned to PAGE_ALIGN (free with free); null
// when there is no memory.
void *alloc_aligned(size_t size);

// LBA <-> C/H/S under a head count, 63 sectors per track. A head count of 0
// never divides: the head then carries the whole track number, which maps back
// to the same LBA.
void lba_to_addr(uint64_t lba, uint64_t heads, disk_addr *addr);
// (cylinder * heads + head) * 63 + sector - 1, in modular 64-bit arithmetic.
uint64_t addr_to_lba(const disk_addr *addr, uint64_t heads);
// The same, false when the exact value does not fit 64 bits (sector 0 gives
// the LBA 2^64 - 1 there as the formula does, and is not an overflow).
bool addr_to_lba_checked(const disk_addr *addr, uint64_t heads, uint64_t *lba);
// Byte offset of an LBA on the device; false when LBA * 512 does not fit a
// signed 64-bit file offset.
bool lba_to_offset(uint64_t lba, int64_t *offset);

// Writes text to a stream with every control character (below 0x20, and
// 0x7F) as a blank, so that no operator's text can start a line of its own.
void log_text(FILE *log, const char *text);
// Removes leading and trailing blanks in place.
void trim(char *text);

// A path, file or log name: kept whole up to the system's limit.
constexpr int PATH_FIELD = PATH_MAX;
// Copies src whole into field; false, after a message on standard output,
// when it does not fit (the caller then ends the run before opening anything).
bool copy_path(char field[PATH_FIELD], const char *src);
// Copies at most size - 1 characters of text, control characters as blanks.
void clean_text(char *out, size_t size, const char *text);
// Replaces the file name by size bytes of text at once: they are written to
// a temporary file beside it (name.XXXXXX), committed and renamed over it, so
// that a failure leaves the old file whole; the temporary file is removed on
// every failure, also when the writer throws. The name itself must be absent
// or a regular file: a symbolic link there is never followed (ELOOP), a
// folder (EISDIR) or any other kind of file (EEXIST) is left as it is; links
// in the folders above it are followed. Returns 0, or the errno of the
// failure; *open_failed tells that the file could not be opened or put in
// place at all.
int replace_file(const char *name, const char *text, size_t size, bool *open_failed);
// The same, with the text written by write to the temporary file's stream.
int replace_file_by(const char *name, void (*write)(FILE *out, const void *context),
                    const void *context, bool *open_failed);
// What kind of file a mode is, as messages name it ("a symbolic link", "a
// folder", "a FIFO", "a socket", "a character device", "a block device"); null
// for a regular file.
const char *file_kind(mode_t mode);

// The screen text of the library below the run (the track reads' seek, read
// and invalid-address lines, what opening a drive or an image set found) goes
// through say_text: to standard output, or, while the calling thread has set a
// sink, into the sink, for the caller to print where its output shows them.
struct message_sink {
    char *text;       // length characters, terminated; null while empty
    size_t length;
    size_t capacity;
};
void set_message_sink(message_sink *sink);  // null: standard output again
// printf to the calling thread's sink, or to standard output.
__attribute__((format(printf, 1, 2))) void say_text(const char *format, ...);
void vsay_text(const char *format, va_list args);
