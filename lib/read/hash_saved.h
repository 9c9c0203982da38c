// The digests of a span kept for a checkpoint: every hasher lane (each
// algorithm's whole digest and its windows) takes its state record when it
// reaches a sector planned ahead of it, and once all of them have, that set
// is the span's state a checkpoint can keep: every lane at the same sector,
// so that a resumed run feeds them all from there. A lane that was past the
// planned sector drops the set, and the next one is planned.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "read/hash_window.h"
#include "read/read.h"

// One algorithm of a span's state, as a checkpoint keeps it.
struct span_alg_state {
    uint64_t unreadable = 0;       // of the sectors fed, those hashed as zeros
    bool mark_taken = false;       // the digest at the mark (has_mark) is taken
    uint64_t mark_unreadable = 0;
    std::string mark_digest;       // hex
    std::string fields;            // digest_state_text; "" once the span is complete
    std::string digest;            // hex: of the state (a check) or the whole span's
    // Its windows (span_window_sectors != 0): the open window's record.
    uint64_t window_unreadable = 0;
    std::string window_fields;     // "" when no window is open
    std::string window_check;
    std::vector<window_digest> windows;  // those finished
};

struct span_state {
    uint64_t first = 0, count = 0;
    uint64_t at = 0;  // sectors fed to every lane, 0 .. count
    hash_choice choice = {};
    uint64_t window_sectors = 0;
    span_alg_state algs[HASH_ALG_COUNT];
};

// parse_hash_list without a word on the screen (a checkpoint's list).
int parse_hash_list_quiet(const char *text, hash_choice *choice);

// Makes a begun span (windows given) take its states; its state is at once
// the one of where it stands.
void span_hash_keep(span_hash *h);
// Plans the next state ahead of lba, the sector the caller has reached (the
// hashers may be a few batches ahead of it); nothing while one is under way.
void span_hash_plan(span_hash *h, uint64_t lba);
// The latest state all lanes took, or the span's whole digests once complete.
span_state span_hash_state(span_hash *h);
// Checks a state read from a file against what it says of itself: every
// record reads as one of its algorithm over the sectors it covers and gives
// its digest, the windows lie where they should. "" or the reason.
std::string span_state_check(const span_state &st);
// Gives a begun span (windows given, nothing fed) a checked state of the same
// choice, window size and extent: the hashers go on from st.at.
void span_hash_restore(span_hash *h, const span_state &st);

// ---- the lanes' side (hash.cpp, hash_window.cpp)
constexpr uint64_t SAVING_NONE = UINT64_MAX;
// Lane index of a span: its algorithm's whole digest, or HASH_ALG_COUNT + the
// algorithm's index for its windows.
inline uint64_t saving_want(const span_hash *h, int lane);
// The lane reached (or passed) the planned sector fed: takes its record.
void saving_take(span_hash *h, int lane, uint64_t fed, const digest_state *state, uint64_t unreadable,
                 const std::vector<window_digest> *windows);
// The lane is complete (the window lane: its windows all in windows).
void saving_finished(span_hash *h, int lane, uint64_t unreadable,
                     const std::vector<window_digest> *windows);

struct span_saving_lanes {
    std::atomic<uint64_t> want[2 * HASH_ALG_COUNT];
};
span_saving_lanes *saving_lanes(const span_hash *h);
inline uint64_t saving_want(const span_hash *h, int lane)
{
    return h->saving == nullptr ? SAVING_NONE : saving_lanes(h)->want[lane].load(std::memory_order_acquire);
}
