// drivekit: the support library of the drive test programs.
//
// Drive access by tracks of 63 sectors, the run log, range lists, progress
// feedback, the fill classification, the PC partition table and the GUID
// partition table. Functions
// report failure through a nonzero int status and print their own message on
// standard output; the caller decides whether the run goes on.
#ifndef DRIVEKIT_H
#define DRIVEKIT_H

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <sys/types.h>

#include "drive_record.h"
#include "image_format.h"
#include "sector_diff.h"

// ---------------------------------------------------------------- constants

// Text taken from the command line: at most 79 characters and a terminator.
constexpr int TEXT_FIELD = 80;

// Copies at most TEXT_FIELD - 1 characters of src into field, always terminated.
void copy_field(char field[TEXT_FIELD], const char *src);

// ---------------------------------------------------------------- drive access

// A cylinder/head/sector address; sector counts from 1, cylinder and head from 0.
struct disk_addr {
    uint64_t cylinder;
    uint64_t head;
    uint64_t sector;
};

struct disk_backend;

// A zeroed block of size bytes aligned to PAGE_ALIGN (free with free); null
// when there is no memory.
void *alloc_aligned(size_t size);

// The messages of the track reads (seek, read and invalid-address lines) go
// to standard output, or, while the calling thread has set a sink, into the
// sink, for the caller to print where its output shows them.
struct read_messages {
    char *text;       // length characters, terminated; null while empty
    size_t length;
    size_t capacity;
};
void set_read_messages(read_messages *sink);  // null: standard output again
// printf to the calling thread's sink, or to standard output.
__attribute__((format(printf, 1, 2))) void read_message(const char *format, ...);

// What a block device is, as sysfs tells it (/sys/dev/block/MAJ:MIN and its driver).
enum drive_kind {
    DRIVE_BY_PATH = 0,  // no block device known to sysfs: device_path[5] 's' is SCSI, else IDE
    DRIVE_SCSI,         // the sd driver: SATA through libata, SAS, USB storage
    DRIVE_IDE,          // the hd driver
    DRIVE_NVME,         // an NVMe namespace
    DRIVE_VIRTIO,       // virtio_blk
    DRIVE_MD,           // a Linux software RAID array
    DRIVE_DM,           // a device-mapper device
    DRIVE_LOOP,         // a loop device
    DRIVE_OTHER,        // any other block device
};

// ---------------------------------------------------------------- drive backends
//
// Every drive is reached through one backend: a record of functions that move
// bytes at a byte offset of the drive. The track reads, read_lba, the drive
// block of the run log and the programs' single-sector transfers all go
// through it, so nothing above this layer knows what kind of drive it reads.
// Block devices (support/drive_block.cpp) are built in; every image format
// is a backend and an entry of the image-format table (image_format.h), whose
// opener fills a record open_disk_as allocated (geometry, size, identity,
// backend, backend_data, opened).

// What a backend transfer returns besides a byte count.
constexpr ssize_t DISK_IO_FAILED = -1;    // the transfer failed; errno says why
constexpr ssize_t DISK_SEEK_FAILED = -2;  // the offset could not be reached; errno says why

// Filled with designated initializers; a member left out is null (or 0):
// the backend has no such operation (no write: the drive is read-only).
struct disk_backend {
    const char *name = nullptr;  // "block device", "raw image"
    // The transfers take the record as const: what a backend changes as it
    // works lives behind backend_data.
    // Move up to n bytes between buf and the drive at byte offset. Return the
    // bytes moved (0 at or past the end of the drive, fewer than n across
    // it), or DISK_IO_FAILED / DISK_SEEK_FAILED with errno set. Never retry.
    ssize_t (*read)(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset) = nullptr;
    ssize_t (*write)(const disk_control_block *dcb, const void *buf, size_t n,
                     uint64_t offset) = nullptr;
    // Commits written data: 0, or -1 with errno set.
    int (*sync)(const disk_control_block *dcb) = nullptr;
    // Releases what the backend holds; the record stays valid (fd becomes -1).
    void (*close)(disk_control_block *dcb) = nullptr;
    // Writes the backend's own lines at the end of the drive block (none: null).
    void (*describe)(const disk_control_block *dcb, FILE *log) = nullptr;
    // The image format whose files this backend reads, detected when the
    // drive was opened; null for a drive.
    const image_format *format = nullptr;
    // Writes what the backend found while reading and has not written yet, such
    // as a damaged EWF chunk (none: null). Called through log_disk_notes.
    void (*notes)(const disk_control_block *dcb, FILE *log) = nullptr;
    // 1 when the drive's bytes are those of the file dcb->fd holds open, at
    // the same offsets: the sequential readers may then map what the page
    // cache already holds instead of copying it.
    int mappable = 0;
};

extern const disk_backend block_device_backend;
extern const disk_backend raw_image_backend;
extern const disk_backend split_image_backend;  // read-only
extern const disk_backend ewf_image_backend;    // read-only

// The backend a record uses (its own, or the one a null backend stands for).
const disk_backend *disk_backend_of(const disk_control_block *dcb);
// Of a transfer of n bytes at offset, the bytes inside the drive's whole
// sectors (0 at or past its end): what a backend moves at most.
size_t disk_room(const disk_control_block *dcb, size_t n, uint64_t offset);
// The backend transfers of a record, as above.
ssize_t disk_pread(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset);
ssize_t disk_pwrite(const disk_control_block *dcb, const void *buf, size_t n, uint64_t offset);
// Commits written data; prints "Unable to commit (sync) data to disk: %s" on
// failure, as mysync does. Returns the commit's result.
int disk_sync(const disk_control_block *dcb);
// Releases the drive through its backend. Programs never need it (drives stay
// open until exit); tests and long-lived callers do.
void close_disk(disk_control_block *dcb);

// The openers of the built-in backends: the block device's for open_disk_as,
// the image formats' for their rows of the image-format table. Each fills
// dcb (device_path already set) and returns 0 or 1.
// A failed open is said on standard output with say_open_failure.
int open_block_device(disk_control_block *dcb);  // the probe, probe_serial_model
int open_raw_image(disk_control_block *dcb);
// Image sets, read-only: refused (status 1) when the drive is to be written.
int open_split_image(disk_control_block *dcb);
int open_ewf_image(disk_control_block *dcb);
// Stores errno of a failed open in open_errno and prints
// "Unable to open <path> (<reason>) " with no line end: the rest of the line
// follows when the open is announced.
void say_open_failure(disk_control_block *dcb, int err);
// The geometry given to drives that report none: 255 heads, 63 sectors per
// track, enough cylinders to hold total_sectors (at most 65535); the
// geometry then counts as valid.
void set_image_geometry(disk_control_block *dcb);
// Flags for open64 under the access set_disk_access chose: O_RDONLY or O_RDWR.
int disk_open_flags();

// Tracks read in one read-ahead transfer (about 1 MiB).
constexpr int AHEAD_TRACKS = 32;

// Status values of open_disk.
constexpr int DISK_OPEN_OK = 0;
constexpr int DISK_OPEN_FAILED = 1;
constexpr int DISK_NO_MEMORY = 3000;

// Results of the track transfers.
constexpr int XFER_OK = 0;      // a positive number of bytes moved (a short transfer too)
constexpr int XFER_EMPTY = 1;   // 0 bytes moved: an address at or past the end of the drive
constexpr int XFER_FAILED = -1; // the seek or the transfer failed

// How open_disk and open_disk_as open a drive. Read-only unless the program is
// about to write to it, so that a run that only reads can never change a drive
// (and a write-protected drive or read-only image can still be compared).
enum disk_access { DISK_READ_ONLY = 0, DISK_READ_WRITE = 1 };
void set_disk_access(disk_access access);

// Opens and probes a drive. status: 0, the probe's 1, or 3000 with a null result.
// A path of PATH_MAX characters or more is refused as "File name too long"
// with status 1 before anything is opened.
disk_control_block *open_disk(const char *path, int *status);
int probe_serial_model(disk_control_block *dcb);
// With as_image set, a path that names a regular file is opened as a raw disk
// image without any drive request: 255 heads, 63 sectors per track, the size
// of the file in whole sectors, the model "raw disk image" and no serial. Any
// other path, and every path without as_image, is opened as open_disk does.
disk_control_block *open_disk_as(const char *path, int *status, int as_image);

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

void lba_to_chs(const disk_control_block *dcb, uint64_t lba, disk_addr *addr);
int disk_read(disk_control_block *dcb, const disk_addr *addr);
int disk_write(disk_control_block *dcb, const disk_addr *addr);
int disk_read_lba(disk_control_block *dcb, uint64_t lba);
// Reads the track holding lba and points sector_ptr at the sector inside
// track_buffer; sector_ptr is set first, whether or not the read succeeds.
// When the track cannot be read whole, its sectors are read one at a time and
// the result is that of the sector asked for: only a sector that fails on its
// own is a read error (its error line is printed each time it is asked for),
// and its neighbours come back as usual without another read.
// disk_read and disk_read_lba keep one status for the whole track.
int read_lba(disk_control_block *dcb, uint64_t lba, unsigned char **sector_ptr);
int mysync(int fd);

// ---------------------------------------------------------------- run log

// Each program module defines its own: stamp line, build date, build time.
// extern const char *SCCS_ID[3];
extern const char *SCCS_Z;

// The run log's stream buffer: a block of lines goes out in one write.
constexpr int LOG_BUFFER_SIZE = 256 * 1024;

// comment: the caller's 80-character buffer; empty makes log_open ask for one.
// A log that cannot be opened falls back to standard output, which then gets
// the whole entry; the program still ends with status RUN_LOG_FAILED
// (VERDICT_INCOMPLETE under -verdict_status), standard error saying "Run log
// <name> could not be opened: <reason>; its entry went to standard output".
FILE *log_open(const char *log_name, const char *mode, char *comment,
               const char *const sccs_id[3], int argc, char **argv);
void log_disk(FILE *log, const char *label, const disk_control_block *dcb);
// Writes the report and the map (report_write_outputs), then the trailer,
// and makes sure the log holds it; a run that was interrupted or whose log
// lost a write ends there as run_checkpoint says. A report or map that could
// not be written leaves "Normal exit" out, and report_end then gives
// RUN_LOG_FAILED.
void log_close(FILE *log, time_t start_time);
// Writes out and commits (fsync) what the run log holds so far; a log that
// lost a write ends the run there as run_checkpoint says (RUN_LOG_FAILED).
// A program that changes a drive calls it after logging the change it is
// about to make and before it opens the drive for writing.
void log_commit();
// When standard output's reader has gone (a closed pipe), notes once in the
// run log "Standard output closed; screen text stopped at <ctime>" and sends
// all later screen text to /dev/null; the run itself goes on. Called at every
// progress line, by log_open and by log_close; does nothing while standard
// output is itself the log.
void screen_checkpoint();
void trim(char *text);

// Reserves the run log before anything else is opened: refuses (status 1,
// with its message) a log name that names the same file or device as one of
// drives (after links), a log name that is itself a symbolic link, and a log
// file that another run holds; otherwise opens it (O_NOFOLLOW) without
// truncating and holds its lock until the program ends.
// A log that cannot be opened is left to log_open, which falls back to
// standard output. drives may hold null entries; drive_count may be 0.
// Every file behind a drive counts as that drive: every file of its image
// set (drive_files, whether or not the run reads files as images)
// and the backing file of a loop device (loop_backing_file, by name and by
// inode). The report and map of the run (report_option) are checked first,
// with the same test: neither may be a drive, the log or the other, nor be a
// symbolic link or anything but a regular file where it exists (status 1,
// with its message), before anything at all is opened.
int log_reserve(const char *log_name, const char *const drives[], int drive_count);
// Writes text to the log with every control character (below 0x20, and 0x7F)
// as a blank, so that no operator's text can start a line of its own.
void log_text(FILE *log, const char *text);
// The reason a drive did not open ("Unable to open <path>: <strerror>"),
// when dcb holds a failed open; nothing otherwise.
void log_drive_open_failure(FILE *log, const disk_control_block *dcb);
// Writes the lines the drive's backend found while reading since the last
// call: "EWF checksum error: sectors A-B" for every damaged chunk of an EWF
// set. Programs call it where they report a read error, and before log_close.
void log_disk_notes(FILE *log, const disk_control_block *dcb);

// ---------------------------------------------------------------- run guards

// Exit status of every program whose run log (or record file) could not be
// written completely; the program also says so on standard error.
constexpr int RUN_LOG_FAILED = 3;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no drive or log opened later takes the place of one. Every program calls it
// first. It also ignores SIGPIPE and SIGXFSZ: a closed standard output or a
// file-size limit is a failed write (EPIPE, EFBIG) of that stream, never the
// end of the run.
void open_standard_descriptors();
// SIGINT, SIGTERM and SIGHUP only note the signal (the run ends at its next
// run_checkpoint); a read of standard input they interrupt ends at once.
void catch_stop_signals();
// True once, when standard output is a pipe or socket whose reader has gone:
// descriptor 1 then points at /dev/null. False otherwise and after that.
bool standard_output_gone();
int stop_signal();                       // the first stop signal received, 0 when none
const char *stop_signal_name(int sig);   // "SIGINT", "SIGTERM", "SIGHUP"
// The start time an interrupted run's trailer shows; log_open takes the
// current time when the program has not set it, log_close sets its own.
void set_run_start(time_t start);
// Ends the program when a stop signal came ("Run interrupted by signal N
// (NAME)", run start, run finish and elapsed time in the log; status 128 + N)
// or when the run log lost a write ("Run log <name> could not be written:
// <reason>" on standard error; status RUN_LOG_FAILED). Returns otherwise.
// Called for every sector of the compare loops (through feedback), after
// every read of standard input, and by log_close.
void run_checkpoint();
// The stream log_open returned (standard output when it fell back), or null before.
FILE *run_log_stream();
// Ends the program because it cannot go on (a thread that could not be
// started, memory that could not be had): why on standard output and in the
// log, the log's run start, run finish and elapsed time, the report with
// complete false; status 1. Callable from any thread; never returns. Operator
// new that finds no memory ends the run here as "Unable to allocate memory!".
[[noreturn]] void end_run_failed(const char *why);
// run_checkpoint after a read of in at a prompt. A read that a signal cut
// short can return before the signal's handler has run (a thread sanitizer
// defers it to its next intercepted call): one call that lets it run comes first.
void input_checkpoint(FILE *in);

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
// A record of benchnote or trialnote put in place by replace_file; returns
// the exit status: 0, 1 after "Record <name> is a symbolic link: the record
// is never written through a link" (or "is a FIFO: the record is only
// written as a regular file", and so for a socket or device) before anything
// is opened, 1 after "Unable to open "<name>" error code N (text)",
// or RUN_LOG_FAILED after "Unable to write ..." and, on standard error,
// "Record <name> could not be written: <reason>".
int write_record_file(const char *name, const char *text, size_t size);

// ---------------------------------------------------------------- range lists

constexpr int RANGE_CAPACITY = 20;

struct lba_range {
    uint64_t low;   // low <= high
    uint64_t high;
};

// Every range of a list, never cut at RANGE_CAPACITY: what the run report keeps.
struct full_ranges {
    std::vector<lba_range> ranges;  // in the order added; an LBA next to the last range extends it
    uint64_t count = 0;             // the ranges added, also when they are not kept
    uint64_t last = 0;              // the last LBA added (count != 0)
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

// Ends the program with status 1 after "Unable to allocate memory!" on failure.
range_list *create_range_list();
void add_to_range(range_list *list, uint64_t lba);
// The same merge rule as add_to_range, without a capacity.
void add_to_full_ranges(full_ranges *full, uint64_t lba);
void print_range_list(FILE *log, const char *label, const range_list *list);

// ---------------------------------------------------------------- progress

// Percent of the span between two progress lines; the span is cut into
// 100 / FEEDBACK_STEP intervals.
constexpr int FEEDBACK_STEP = 5;

// Prints the announcement at the first call of the program run, then a
// progress line on standard output when the sector at is due for one. Every
// line it prints also flushes the run log, so that a long run's findings
// reach the file as it goes.
void feedback(time_t start_time, uint64_t span_start, uint64_t at, uint64_t span_end);

// The pieces of feedback, apart from the clock and the first-call flag.
// Sectors between two progress lines: (span_end - span_start) / 20, at least 1.
uint64_t feedback_interval(uint64_t span_start, uint64_t span_end);
// Whether the sector at (the (at + 1)th) gets a progress line.
bool feedback_due(uint64_t span_start, uint64_t at, uint64_t span_end);
// Seconds left: elapsed * (total - done) / done in extended precision,
// truncated toward zero to 64 bits, low 32 bits (0 when out of 64-bit range).
uint32_t feedback_remaining(float done, float total, int64_t elapsed);
// Writes the progress line for at, with now as the current time.
void feedback_line(FILE *out, time_t start_time, time_t now, uint64_t span_start,
                   uint64_t at, uint64_t span_end);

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

// ---------------------------------------------------------------- hashes

// Digests the compare programs can take of the sectors they read (libcrypto).
enum hash_alg { HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_SHA512 };
constexpr int HASH_ALG_COUNT = 4;
constexpr int HASH_MAX_DIGEST = 64;  // bytes of the longest digest, sha512's

// The algorithms chosen for a run, each once, in the order first given.
struct hash_choice {
    int count;                      // 0 .. HASH_ALG_COUNT; 0: nothing is hashed
    hash_alg algs[HASH_ALG_COUNT];  // entries from count on are undefined
};

const char *hash_alg_name(hash_alg alg);  // "md5", "sha1", "sha256", "sha512"
// A comma-separated list such as "md5,sha256"; a name given twice counts once.
// Returns 1 after printing the known names when a name is unknown or empty.
int parse_hash_list(const char *text, hash_choice *choice);

struct evp_md_ctx_st;  // libcrypto's digest context

// The digests of every chosen algorithm over one span of a drive's sectors.
struct hash_digests {
    uint64_t sectors;     // sectors hashed
    uint64_t unreadable;  // of those, sectors that could not be read, hashed as 512 zero bytes
    unsigned length[HASH_ALG_COUNT];
    unsigned char bytes[HASH_ALG_COUNT][HASH_MAX_DIGEST];
};

// Running digests of the span first .. first + count - 1, fed in ascending
// order. With a mark, the digests are also taken once mark sectors are in
// (the destination over the source's extent). Each algorithm may be fed on a
// thread of its own (span_hash_feed_alg); the counts of the span as a whole
// are brought up to date by span_hash_sync once those threads are done.
struct span_hash {
    hash_choice choice;
    uint64_t first;
    uint64_t count;
    uint64_t fed;         // sectors fed to every algorithm, 0 .. count
    uint64_t unreadable;  // of those, fed as unreadable
    bool has_mark;
    uint64_t mark;        // 0 .. count when has_mark
    bool failed;          // libcrypto refused an update: the digests are not to be shown
    uint64_t alg_fed[HASH_ALG_COUNT];         // per algorithm, as fed and unreadable
    uint64_t alg_unreadable[HASH_ALG_COUNT];
    uint64_t alg_unreadable_at_mark[HASH_ALG_COUNT];
    evp_md_ctx_st *ctx[HASH_ALG_COUNT];  // null once the algorithm is finished
    hash_digests at_mark;  // valid once fed has reached mark
    hash_digests whole;    // valid once fed has reached count
};

// Starts the digests; a choice without algorithms makes a span that takes
// every sector and hashes nothing. Ends the program with status 1 when
// libcrypto cannot set a digest up.
void span_hash_begin(span_hash *h, const hash_choice *choice, uint64_t first, uint64_t count,
                     bool has_mark, uint64_t mark);
// The LBA the span takes next; first + count once it is complete.
uint64_t span_hash_next(const span_hash *h);
bool span_hash_complete(const span_hash *h);
// Feeds the next sectors of the span to every algorithm (data null:
// unreadable, hashed as zeros). Sectors past the span's end are not taken.
void span_hash_feed(span_hash *h, const unsigned char *data, uint64_t sectors);
// The same for the algorithm at index alone; touches nothing of the other
// algorithms, so that each may be fed by a thread of its own.
void span_hash_feed_alg(span_hash *h, int index, const unsigned char *data, uint64_t sectors);
// Brings fed, unreadable and the digests' counts up to date after
// span_hash_feed_alg (every algorithm fed as far).
void span_hash_sync(span_hash *h);
// Frees the digest contexts of a span that will not be completed.
void span_hash_drop(span_hash *h);

// The hexadecimal text of one digest; hex holds 2 * HASH_MAX_DIGEST + 1 characters.
void digest_hex(const hash_digests *d, int index, char *hex);
// The run log lines of a compared pair of completed spans, per algorithm:
// the source span, the whole destination span, the destination over the
// source's extent when the destination span is longer, and whether the
// source and (that extent of) the destination match.
void log_span_hashes(FILE *log, const span_hash *src, const span_hash *dst);
// For a drive that is an EWF set storing an MD5 or SHA-1 of its whole media,
// and a completed span over the whole drive: whether the span's digest of
// that algorithm matches the stored one, one line per such algorithm, as
// "Destination md5 matches the MD5 stored in the EWF set" or "Destination
// md5 DOES NOT MATCH the stored MD5 <hex>" (label "Source" or "Destination").
// Nothing for other drives, spans and algorithms, or a media that ends inside
// a sector (its stored hash covers bytes no sector holds).
void log_stored_hashes(FILE *log, const char *label, const disk_control_block *dcb,
                       const span_hash *span);

// Reads the sectors of one drive in ascending order, first .. end - 1, and
// feeds each sector read to every attached span that takes it next. A span
// that is behind first when the reader opens is caught up first.
//
// The sectors of the batch the caller holds while their reads had nothing
// to say, which reader_sector hands out without a call into the library
// (a compare asks for every sector of both drives); empty otherwise.
struct sector_window {
    uint64_t from = 0, to = 0;  // the sectors from .. to - 1
    uint64_t base = 0;          // the LBA at data
    unsigned char *data = nullptr;
    const signed char *status = nullptr;  // read_lba's status of sector base + i
};
struct reader_state;
struct sector_reader {
    sector_window window;
    reader_state *state;
};
constexpr int READER_MAX_SPANS = 4;
//
// While a reader is open, a thread of its own reads the drive ahead in
// batches of READER_BATCH_TRACKS tracks into a ring of READER_RING
// page-aligned buffers, and one thread per algorithm hashes each batch beside
// the compare; the drive's record belongs to those threads until the reader
// is closed. Everything the reads would print is kept and printed by
// reader_sector as the caller reaches the sector, so output and its order are
// those of reading sector by sector with read_lba. With every_sector false
// and no span (a sampling compare) only the sectors asked for are read, with
// read_lba, on the caller's thread.
constexpr int READER_BATCH_TRACKS = 32;
constexpr int READER_RING = 4;
sector_reader *open_sector_reader(disk_control_block *dcb, uint64_t first, uint64_t end,
                                  span_hash *const *spans, int span_count,
                                  bool every_sector = true);
// As read_lba: the status of the sector at lba and a pointer to its 512
// bytes, valid until the next call on this reader and read-only (it may
// point into the drive's own read-only mapping). lba ascends from call to
// call within first .. end - 1; sectors skipped are still read and hashed
// when a span takes them.
// reader_sector for a sector outside the window.
int reader_sector_outside(sector_reader *r, uint64_t lba, unsigned char **sector);
inline int reader_sector(sector_reader *r, uint64_t lba, unsigned char **sector)
{
    const sector_window &w = r->window;
    if (lba >= w.from && lba < w.to) {
        *sector = w.data + (lba - w.base) * SECTOR_SIZE;
        return w.status[lba - w.base];
    }
    return reader_sector_outside(r, lba, sector);
}
// Reads and feeds what the attached spans still take of first .. end - 1
// (with finish set), then frees the reader.
void close_sector_reader(sector_reader *r, bool finish);
// Ends and joins the threads of every open reader (a run that is stopped).
void stop_sector_readers();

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
// Status of get_sub_part and get_partition_table when a chain node could not
// be allocated; the chain ends with the nodes allocated before.
constexpr int PARTITION_NO_MEMORY = DISK_NO_MEMORY;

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

// ---------------------------------------------------------------- split raw image sets

// A file name that ends in a piece number: ".000", ".001", ... (any number of
// digits), or ".aa" / ".aaa" on (letters of one case).
enum split_kind { SPLIT_DIGITS, SPLIT_LOWER, SPLIT_UPPER };
constexpr int SPLIT_SUFFIX_MAX = 12;  // characters of a piece number at most
struct split_name {
    split_kind kind;
    int width;           // characters of the piece number, 1 .. SPLIT_SUFFIX_MAX
    uint64_t index;      // the piece number's value (.aa is 0, .ab is 1)
    size_t stem_length;  // characters of the path before the dot
};
// False when the path's name does not end in a piece number.
bool split_piece_name(const char *path, split_name *name);

// Pieces of one set at most.
constexpr int SPLIT_PIECE_LIMIT = 100000;

// Results of split_set_open.
constexpr int SPLIT_OK = 0;
constexpr int SPLIT_REFUSED = 1;     // a piece is missing, short, longer or unreadable (message printed)
constexpr int SPLIT_NOT_A_SET = 2;   // no piece number, or no other piece beside it: a raw image

// An open split set: its pieces in order, read as one drive. Read-only.
struct split_set;
// Opens the set whose first piece path names, checking that every piece is
// there, that every piece but the last has the first one's size and the last
// no more. Prints the reason of a refusal.
int split_set_open(const char *path, split_set **set);
// True when path is a piece (any piece) of a set that has more pieces, or of
// a numbered set whose first piece is missing: a file not to be treated as a
// raw image. Prints nothing.
bool split_set_member(const char *path);
// Reads count bytes at offset across the pieces: the bytes read (fewer only at
// the end of the set), or -1 with errno when a piece fails.
ssize_t split_set_read(split_set *set, void *buffer, size_t count, uint64_t offset);
void split_set_close(split_set *set);
int split_set_pieces(const split_set *set);
uint64_t split_set_size(const split_set *set);                // bytes of all pieces
const char *split_set_piece(const split_set *set, int index);  // its path, 0 .. pieces - 1

// ---------------------------------------------------------------- EWF image sets

// What an EWF set says about itself; empty texts where its header has nothing.
struct ewf_facts {
    uint64_t media_size;        // bytes of the imaged drive
    uint32_t bytes_per_sector;  // of the imaged drive
    int segments;               // segment files of the set
    char model[41];
    char serial[21];
    char case_number[TEXT_FIELD];
    char evidence_number[TEXT_FIELD];
    char examiner[TEXT_FIELD];
    char acquisition_date[TEXT_FIELD];
    char md5[33];               // stored hashes in hexadecimal, "" when not stored
    char sha1[41];
};

// A run of 512-byte sectors that a failed chunk checksum covers.
// A damaged chunk of an EWF set, whole: every sector of it is unreadable.
struct ewf_bad_range {
    uint64_t first;
    uint64_t last;  // first <= last
    // libewf failed the chunk or gave back less of it than the set holds,
    // rather than flagging a wrong checksum.
    bool unreadable = false;
};

// True when the file begins with an EWF segment signature (EVF, LVF or EVF2).
bool is_ewf_file(const char *path);

// An open EWF set, read through libewf. Read-only.
struct ewf_image;
// Opens the set that the segment at path belongs to (its other segments found
// by their names); 0, or 1 after printing why.
int ewf_image_open(const char *path, ewf_image **image);
// Reads count bytes at offset: the bytes read, 0 at the end of the media, or
// -1 with errno EIO when libewf fails or when the bytes touch a chunk whose
// checksum failed (now or in an earlier read): damaged data is never returned.
ssize_t ewf_image_read(ewf_image *image, void *buffer, size_t count, uint64_t offset);
void ewf_image_close(ewf_image *image);
const ewf_facts *ewf_image_info(const ewf_image *image);
// What the EWF set behind a drive says about itself; null for any other drive.
const ewf_facts *disk_ewf_facts(const disk_control_block *dcb);
// The damaged chunks found so far, in the order found; *count gets how many.
// Valid until the set is read again: for the thread that reads it.
const ewf_bad_range *ewf_image_bad_ranges(const ewf_image *image, int *count);

// ---------------------------------------------------------------- image files

// Which format a file holds, and every file of its set: image_format.h.
// The refusal messages of the image set openers: printed on standard output
// and kept, the last one, for the caller's run log.
void image_refusal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void image_refusal_clear();
// Copies the last refusal into the record's refusal field.
void keep_refusal(disk_control_block *dcb);
// The pieces of the split set path is a piece of, the first to the last
// found (path alone when it is none); the segments libewf finds for path.
std::vector<std::string> split_set_files(const char *path);
std::vector<std::string> ewf_segment_files(const char *path);

// The file a loop device reads. path is sysfs' loop/backing_file, the name it
// has now (" (deleted)" after it once it was removed; "" when sysfs does not
// say); dev and ino, valid when has_inode, are the file's device and inode as
// LOOP_GET_STATUS64 gives them, which find the file under any name, also
// after it was renamed or removed and is still held by another link.
struct loop_backing {
    std::string path;
    bool has_inode = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
// Fills *backing for a drive path that is a loop device (or a partition of
// one) with a file behind it; false for any other path. Opens the device
// read-only for the request and closes it again; writes nothing anywhere.
bool loop_backing_file(const char *path, loop_backing *backing);

// The logical sector size the drive's tables are read in: logical_sector_size
// (0 counts as 512); for an image file of 512-byte sectors, 4096 when a GPT
// header lies at byte 4096 (or in the image's last 4096 bytes) and not at
// byte 512 (nor in its last 512 bytes). A multiple of 512.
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
// Returns 0 (gpt->present tells whether there is one), or PARTITION_NO_MEMORY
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
// partition_list.h (included at the end of this header).

// Gives back the chain nodes of each primary entry (its next becomes null).
// Programs keep theirs until exit; tests and fuzz targets read again and again.
void free_partition_chains(partition_entry table[4]);
// ---------------------------------------------------------------- run report and map
//
// A compare program that is given -report FILE or -map FILE.svg keeps a record
// of its run as it goes: the header and drives (through log_open, log_disk and
// log_close), every compare and excess scan with their ranges kept whole, every
// read error, the partitions or region layouts and the pairs. At its end, also
// an early one, the record is written as JSON (-report) and drawn as an SVG
// picture (-map). Without either option every call below does nothing.
// Sector numbers in the record are absolute 512-byte LBAs of each drive.

enum report_side { REPORT_SOURCE = 0, REPORT_DESTINATION = 1 };

// Exit statuses under -verdict_status, as cmp gives them.
constexpr int VERDICT_IDENTICAL = 0;
constexpr int VERDICT_DIFFERS = 1;
constexpr int VERDICT_INCOMPLETE = 2;  // also: the report or map could not be written

// Takes -report FILE, -map FILE and -verdict_status at argv[*i]: 1 when taken
// (*i then on its last argument), -1 when its value is missing (the message is
// printed; the caller shows the usage), 0 when argv[*i] is none of them.
int report_option(const char *program, int argc, char **argv, int *i);
// The status of a run refused before or while its options are read (too few
// arguments, a name past the system's limit): VERDICT_INCOMPLETE when
// -verdict_status stands anywhere among the arguments, else status.
int report_refused_status(int argc, char **argv, int status);

// The fill bytes of the run, as the program printed them.
void report_fill_bytes(unsigned char src_fill, unsigned char dst_fill);
// The compare loop visits one sector in step (-debug).
void report_sampled(uint64_t step);

// Where a compare stands, kept by its loop with plain stores (no call per
// sector), so that the report of a run that stops in it (a signal, a lost
// log, a read error) gives what it did up to there.
struct compare_tally {
    uint64_t done = 0;  // positions 0 .. done - 1 have been examined
    uint64_t match = 0, differ = 0, skipped = 0, bytes_differ = 0;  // over those positions
};

// A compare begins: sectors positions from src_first on the source against
// dst_first on the destination. diffs (may be null) receives the differing
// positions, counted from the firsts; the report keeps them all. The tally
// returned lives until the program ends (without -report or -map it is one
// scratch record that the next compare starts again from zero).
compare_tally *report_compare(range_list *diffs, uint64_t src_first, uint64_t dst_first,
                              uint64_t sectors);
// The compare that began last has ended with these counts (the log's).
void report_compare_counts(uint64_t match, uint64_t differ, uint64_t skipped,
                           uint64_t bytes_differ);
// One sector pair compared on its own: a compare of one sector with its counts.
void report_compare_sector(uint64_t src_lba, uint64_t dst_lba, uint64_t bytes_differ);
// An excess scan of destination sectors first .. end - 1 begins; the lists of
// fills receive its sectors as positions from base (base + position = LBA).
// The scan loop stores in the value returned the position of the sector it
// examines next (as compare_tally::done; it lives until the program ends).
uint64_t *report_scan(fill_tally *fills, uint64_t first, uint64_t end, uint64_t base);
// The scan that began last has reached its end.
void report_scan_done();
// An other-fill sector of the scan that began last, with its fill byte.
void report_other_fill(unsigned char fill_byte);
// A sector that could not be read.
void report_read_error(report_side side, uint64_t lba, int status);
// Source sectors that no destination sector was compared with (a larger
// source, a longer source partition or region, a source region left unpaired).
void report_source_excess(uint64_t sectors);
// The partition chosen for the compare on the drive whose block the log
// showed last (number as the table print gives it).
void report_partition(int number, uint64_t start, uint64_t length);
// One region of a drive's layout.
void report_region(report_side side, int number, char region_class, uint64_t start,
                   uint64_t length);
// The compares and scans that follow belong to these regions (-1: none).
void report_pair(int src_region, int dst_region);
// The run ends before its end, for this reason; the report says so.
void report_stop(const char *why);
// Writes the report and the map when asked for, once (log_close has written
// them at a run's end), and gives the exit status: status itself, or under
// -verdict_status the verdict's. A report or map that could not be written is
// said on standard error and in the log (report_write_outputs) and makes the
// status RUN_LOG_FAILED (VERDICT_INCOMPLETE under -verdict_status).
int report_end(int status);

// The run is ended at once (an interrupt, a lost log): the report says why
// and is written; gives status, or VERDICT_INCOMPLETE under -verdict_status.
int report_abort(const char *why, int status);
// Writes the report and the map when asked for, once: false when either could
// not be written, which is then said on standard error and, as "Report <name>
// could not be written: <reason>" (or "Map ..."), in the run log.
bool report_write_outputs();
// status, or VERDICT_INCOMPLETE under -verdict_status: a run in trouble.
int report_trouble_status(int status);

// These record facts for the report only; none writes to the log, and each
// does nothing when no report was asked for (report_note_close excepted).
//
// Records one hash entry from two completed spans: each side's digests of
// its whole span, the destination's at its mark when it ran past the source,
// and per algorithm whether the source matches the destination's span of
// equal length.
void report_note_hashes(const span_hash *src, const span_hash *dst);
// Records one digest compared against the one an image stores, and whether
// they matched.
void report_note_stored_hash(const char *label, const char *alg, const char *stored, bool matches);

// Records the run's build stamp, arguments, program name and comment (without
// its line end), and arranges for the report to be written at exit.
void report_note_header(const char *const sccs_id[3], int argc, char **argv, const char *comment);
// Records a drive under its label; dcb is kept, so it must stay valid until
// the report is written.
void report_note_drive(const char *label, const disk_control_block *dcb);
// Marks the run as closed at finish_time and every scan as finished.
void report_note_close(time_t start_time, time_t finish_time);

// The -report and -map paths given, "" for one not asked for.
const char *report_path();
const char *map_path();

// For tests: forget the record and the options.
void report_reset();
// The record as JSON text, and the verdict as it stands ("identical", "differs", "incomplete").
std::string report_json_text();
const char *report_verdict();
// The program ends its runs with "Verdict: ..." on standard output and in the
// run log (drivediff, slicediff, regiondiff). Called before the log is opened.
void report_show_verdict();
// Every range and read error of the run is kept whole (for a checkpoint);
// -report and -map ask for the same. Before the first compare.
void report_keep_ranges();
// The status line on a terminal (live_progress.cpp): feedback hands it every
// sector; it draws at most 4 times a second, and only when standard error is
// a terminal. live_progress_end takes it away for good (the run's end) and
// writes the last line of the progress file.
void live_progress(uint64_t span_start, uint64_t at, uint64_t span_end);
void live_progress_end(bool complete);
// -progress FILE: JSON Lines of the progress, one a second and one at the
// end, appended (progress.schema.json). "" when not given.
void set_progress_path(const char *path);
const char *progress_path();
// Writes that line once, where a run's log was opened: after the result lines
// (log_close), after the line that ends a run early (stopping_why, its reason,
// as the report will give it), or at report_end or exit for a run that
// returned without a trailer.
void say_verdict(const char *stopping_why = nullptr);

// The map's geometry, for whoever reads the picture: both bars share one
// scale, the larger drive spanning bar_width pixels from bar_x.
constexpr int MAP_WIDTH = 1200;
constexpr int MAP_BAR_X = 40;
constexpr int MAP_BAR_WIDTH = 1120;
constexpr int MAP_BAR_HEIGHT = 40;
constexpr int MAP_MARK_TOP = 14;     // marks fill the bar from this offset to its bottom
constexpr int MAP_MIN_MARK = 2;      // a mark is at least this wide, so one sector shows
int map_bar_top(int side);           // y of the bar's top edge
// The pixel column (0 .. MAP_BAR_WIDTH - 1) of an LBA when the larger drive has scale_sectors.
int map_column(uint64_t lba, uint64_t scale_sectors);
// The SVG text of the record.
std::string map_svg_text();

#endif

// After the guard: partition_list.h uses the declarations above.
#include "partition_list.h"
