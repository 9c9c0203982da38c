// Reading drives front to back: the sector reader (a thread per drive that
// reads ahead in batches, a thread per digest) and the digests of spans.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "drive/drive.h"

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

struct digest_state;  // an algorithm's state record (digest_state.h)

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
    digest_state *ctx[HASH_ALG_COUNT];  // null once the algorithm is finished
    hash_digests at_mark;  // valid once fed has reached mark
    hash_digests whole;    // valid once fed has reached count
    struct span_window_state *windows;  // -hash_window (hash_window.h); null: none
    struct span_saving *saving;  // states kept for a checkpoint (hash_saved.h); null: none
};

// Starts the digests; a choice without algorithms makes a span that takes
// every sector and hashes nothing. Ends the run through fail_run when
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
    // The census classes of sector base + i, noted by the compare (census.h);
    // null when the census takes none from it.
    unsigned char *classes = nullptr;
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
// The drive's content census (census.h), when begun, counts the sectors the
// reader delivers below census_end: those the caller examines, not those read
// for the hashes alone.
sector_reader *open_sector_reader(disk_control_block *dcb, uint64_t first, uint64_t end,
                                  span_hash *const *spans, int span_count,
                                  bool every_sector = true, uint64_t census_end = 0);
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
// A run of many regions reads each drive with one reader: its spans, given
// in the order the caller takes them (they need not ascend), are read one
// after the other by the same threads into the same ring from the same
// mapping, the next span read ahead while the caller is still at the one
// before; a span that goes on from where the one before ends (whose census
// takes it whole) is read in the same batches. Nothing is hashed. The caller
// is at the first span; reader_sector asks for sectors of the span it is at,
// as of a reader opened on that span alone (census_end the same), and the
// output is that of a reader opened and closed for each span in turn.
struct reader_span {
    uint64_t first, end;  // the sectors first .. end - 1
    uint64_t census_end;  // the census counts those below this
};
sector_reader *open_sector_plan(disk_control_block *dcb, const reader_span *spans, int count);
// Moves the caller on to the next span: the rest of the one it is at is let
// go with its messages shown, as close_sector_reader with finish shows them.
// After the last span, close_sector_reader ends the reader; before it, with
// finish false (a read error), the spans not reached are never shown.
void next_sector_span(sector_reader *r);
// Ends and joins the threads of every open reader (a run that is stopped).
void stop_sector_readers();
