// The checkpoints of a compare of two drives (or two partitions): what
// drivediff and slicediff keep of their run every 10 seconds and when a stop
// signal ends it, the checks of a checkpoint to resume from against this run,
// and the digests that tie a checkpoint to its drives. Positions are those of
// the compare loop, from 0 at each drive's base sector.
#ifndef COMPARE_CHECKPOINT_H
#define COMPARE_CHECKPOINT_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "run/checkpoint.h"

// A checkpoint every this many seconds, and when the run is stopped.
constexpr time_t CHECKPOINT_SECONDS = 10;

struct compare_checkpoint {
    const char *path = nullptr;  // null: no checkpoints
    checkpoint_state st;         // drives, options and digests; the rest is taken when written
    disk_control_block *disks[2] = {nullptr, nullptr};
    uint64_t base[2] = {0, 0};   // each drive's LBA at position 0
    // The loops' state, reached by the stop hook when a signal ends the run.
    compare_tally *tally = nullptr;
    const uint64_t *errors[2] = {nullptr, nullptr};  // read errors per drive; null: none counted
    const fill_tally *fills = nullptr;
    bool scanning = false;
    const uint64_t *scanned = nullptr;  // the scan's position, once it runs
    const bool *other_seen = nullptr;
    const unsigned char *other_byte = nullptr;
    time_t last = 0;
    bool failed = false;  // said once; the run goes on
    // The digests that tie the checkpoint to the drives: the first sectors
    // of the compare, and a window from where the last checkpoint was written.
    sector_digest *first[2] = {nullptr, nullptr};
    uint64_t first_target = 0;
    sector_digest *window[2] = {nullptr, nullptr};
    uint64_t window_first = 0, window_count = 0;
    span_hash *spans[2] = {nullptr, nullptr};  // with -hash: each drive's digests
};

// Sets up c for a run of program with options over the drives (positions
// from base, extent sectors each) and, with hashes, spans of them: st's
// drives, options, start and spans.
void compare_checkpoint_setup(compare_checkpoint *c, const char *program, const std::string &options,
                              disk_control_block *const disks[2], const uint64_t base[2],
                              const uint64_t extent[2], const uint64_t span_first[2], const hash_choice &hashes,
                              uint64_t hash_window, time_t started);
// Reads the checkpoint at name into *resumed and checks it against this run;
// "" when it may be resumed (the run's start and tie digests are then the
// checkpoint's), or the reason.
std::string compare_checkpoint_resume(compare_checkpoint *c, const char *name, checkpoint_state *resumed);
// The refusal of a checkpoint: on the screen, in the log, the report's stop.
void compare_checkpoint_refused(FILE *log, const char *name, const std::string &why);
// The resumed run's line: on the screen and in the log.
void compare_checkpoint_log_resumed(FILE *log, const checkpoint_state &resumed);
// Once the loops' counts are set: the first digests begun (a new run), the
// stop hook set. Without a path, the stop hint instead.
void compare_checkpoint_start(compare_checkpoint *c, bool resuming, uint64_t compared);
// Each kept span takes its state (and, resuming, goes on from the checkpoint's).
void compare_checkpoint_spans(compare_checkpoint *c, span_hash *src, span_hash *dst, const checkpoint_state *resumed);
// Writes the checkpoint now.
void compare_checkpoint_write(compare_checkpoint *c);
// At the top of the compare loop, before position pos of n: every position before it is done.
void compare_checkpoint_at(compare_checkpoint *c, uint64_t pos, uint64_t n);
// Each compared pair passes here once read (both_read: neither read failed).
void compare_checkpoint_pair(compare_checkpoint *c, uint64_t pos, bool both_read, const unsigned char *src,
                             const unsigned char *dst);
// How many positions after pos need no compare_checkpoint_at: a loop that
// takes a run of pairs at once calls it at the run's first.
inline uint64_t compare_checkpoint_quiet(const compare_checkpoint *c, uint64_t pos)
{
    return c->path == nullptr ? UINT64_MAX : 255 - (pos & 255);
}
// compare_checkpoint_pair for the count readable pairs from pos on, whose
// sectors follow each other from src and from dst.
void compare_checkpoint_pairs(compare_checkpoint *c, uint64_t pos, uint64_t count, const unsigned char *src,
                              const unsigned char *dst);
// At the top of the scan loop, before position pos.
void compare_checkpoint_scan_at(compare_checkpoint *c, uint64_t pos);

#endif
