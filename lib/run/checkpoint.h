// Checkpoints of a long compare: the whole state of a run, written atomically
// (a temporary file beside the name, fsync, rename) so that a run stopped by
// a signal, a power cut or a closed terminal can go on from where it was
// (-resume) with the results of a run that was never stopped.
//
// The file is text, one field a line, ending in the CRC-32 of all before it;
// every string is kept in hexadecimal, so no byte of a path or a model breaks
// a line. A checkpoint is read whole and checked before anything of it is
// used: a damaged, foreign or other version's file is refused with the reason.
#ifndef CHECKPOINT_H
#define CHECKPOINT_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "read/hash_saved.h"
#include "run/run.h"

constexpr int CHECKPOINT_VERSION = 1;
// The digests that tie a checkpoint to its drives cover this many sectors.
constexpr uint64_t CHECKPOINT_WINDOW = 2048;  // 1 MiB

struct checkpoint_drive {
    std::string path, model, serial;
    uint64_t sectors = 0;
    std::string first_digest;   // SHA-256 of sectors 0 .. first_count - 1
    std::string window_digest;  // SHA-256 of the window's sectors
};

struct checkpoint_error {
    int side;  // report_side
    uint64_t lba;
    int status;
};

// Everything a run needs to go on. Positions and ranges as the run record keeps them.
struct checkpoint_state {
    std::string program;
    std::string options;  // what decides the results: fill bytes, -image, ...
    time_t started = 0, written = 0;
    checkpoint_drive drives[2];
    uint64_t first_count = 0;  // sectors the first digests cover
    uint64_t window_first = 0, window_count = 0;  // the last window digested
    bool scanning = false;     // the compare is done; the destination's excess is being scanned
    uint64_t lba = 0;          // the first sector not yet examined, of the compare or the scan
    compare_tally tally;       // the compare's counts (done = the sectors it got through)
    std::vector<lba_range> diffs;  // differing positions, whole
    uint64_t error_count[2] = {0, 0};  // read errors per drive (source, destination)
    uint64_t compare_errors[2] = {0, 0};  // of those, the compare's (set once it is done)
    std::vector<checkpoint_error> errors;
    uint64_t fill_count[FILL_CLASS_COUNT] = {};
    std::vector<lba_range> fill_ranges[FILL_CLASS_COUNT];
    bool other_seen = false;
    unsigned char other_byte = 0;         // the latest other fill byte met
    std::vector<unsigned char> other_bytes;  // each other fill byte, as met
    // With -hash: each drive's digests as their hashers stood (hash_saved.h),
    // which may be behind or ahead of lba; none without.
    std::vector<span_state> spans;
    // A program's own further state (regiondiff: its pairs), as text that
    // program writes and reads; "" for none, and then no line.
    std::string part;
};

// What -hash and -hash_window add to a checkpoint's options ("" without -hash).
std::string checkpoint_hash_options(const hash_choice &hashes, uint64_t window_sectors);

// Null, or why checkpoints of a run with the spans of st (their counts,
// algorithms and window sizes set) could not be read back: their windows
// would pass the size a checkpoint is read up to.
const char *checkpoint_too_large(const checkpoint_state &st);

// The text of a state, with its CRC line.
std::string checkpoint_text(const checkpoint_state &st);
// Reads text into st; false with the reason in *why (st then undefined).
bool checkpoint_parse(const std::string &text, checkpoint_state *st, std::string *why);
// Writes st to path atomically; 0, or the errno of what failed.
int checkpoint_write(const char *path, const checkpoint_state &st);
// Reads path (at most 64 MiB) and parses it; false with the reason.
bool checkpoint_read(const char *path, checkpoint_state *st, std::string *why);

// A range list as add_to_range would have made it from every LBA of ranges
// (the first RANGE_CAPACITY ranges, the rest counted in more), and the
// report's whole list set to ranges.
void checkpoint_restore_list(range_list *list, const std::vector<lba_range> &ranges);

// The run record's part of a state, taken and given back: the compare's
// whole differing ranges, the read errors, and the scan's ranges and bytes.
void checkpoint_take_record(checkpoint_state *st);
void checkpoint_restore_errors(const checkpoint_state &st);
void checkpoint_restore_scan_bytes(const checkpoint_state &st);

// SHA-256 of count sectors in hexadecimal, as a running digest.
struct sector_digest;
sector_digest *sector_digest_new();
void sector_digest_add(sector_digest *d, const unsigned char *sector);
std::string sector_digest_end(sector_digest *d);  // frees it

// Called by end_run_early before a run stopped by a signal ends, so that
// its state goes on file; null for none.
void set_stop_hook(void (*hook)());
void run_stop_hook();
// A line for standard output after the times of a run stopped by a signal
// (how it could have been kept resumable); null for none.
void set_stop_hint(const char *hint);
const char *stop_hint();
// The checkpoint's name (-checkpoint, or -resume's), checked with the report's
// names before anything is opened; "" for none.
void set_checkpoint_path(const char *path);
const char *checkpoint_path();

#endif
