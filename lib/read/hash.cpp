// Hashes of the sectors the compare programs read, through libcrypto's
// state records of each algorithm (digest_state.h): a checkpoint can keep
// them, and they run as fast as the EVP digests (bench/hashbench).
#include "read/read.h"
#include "base/hex.h"
#include "base/ull.h"
#include "read/digest_state.h"
#include "read/hash_saved.h"
#include "read/hash_window.h"

#include <cstdlib>
#include <cstring>

#include <strings.h>

namespace {

// Feeds a span of sectors to several digests at once and takes each digest at an optional mark and
// at the span's end. Each chosen algorithm has its own context and its own counts in span_hash,
// indexed by its place in the choice, so one may run ahead of another. span_hash_feed_alg moves a
// single algorithm on, and span_hash_sync then derives the span's common position from the one
// furthest behind. A span starts with span_hash_begin and ends with span_hash_drop; the name
// parsing at the top fills the choice it starts from.
struct alg_info {
    const char *name;
};

// Indexed by hash_alg, and parse_list casts an index back to one, so the order must follow the
// enum's values.
const alg_info ALGS[HASH_ALG_COUNT] = {{"md5"}, {"sha1"}, {"sha256"}, {"sha512"}};

// Hashed in place of a sector that could not be read.
const unsigned char ZERO_SECTOR[SECTOR_SIZE] = {};

void print_known()
{
    say_text("Known hash algorithms:");
    for (int i = 0; i < HASH_ALG_COUNT; i++)
        say_text("%s %s", i == 0 ? "" : ",", ALGS[i].name);
    say_text("\n");
}

// The digest of algorithm index as its context stands, into out.
bool digest_now(span_hash *h, int index, hash_digests *out)
{
    out->length[index] = digest_state_peek(h->ctx[index], out->bytes[index]);
    return true;
}

// Takes the digests of one algorithm due at its count: at the mark, at the end.
void take_due(span_hash *h, int index)
{
    uint64_t fed = h->alg_fed[index];
    // The mark comes before the end because the end frees the context; with mark equal to count
    // both digests are taken in one call.
    if (h->has_mark && fed == h->mark) {
        h->alg_unreadable_at_mark[index] = h->alg_unreadable[index];
        if (!digest_now(h, index, &h->at_mark))
            h->failed = true;
    }
    if (fed == h->count) {
        if (!digest_now(h, index, &h->whole))
            h->failed = true;
        // No more data can reach this context: span_hash_feed_alg stops once alg_fed is at count.
        digest_state_free(h->ctx[index]);
        h->ctx[index] = nullptr;
        if (h->saving != nullptr)
            saving_finished(h, index, h->alg_unreadable[index], nullptr);
    }
}

bool update(span_hash *h, int index, const unsigned char *data, uint64_t sectors)
{
    if (data != nullptr) {
        digest_state_update(h->ctx[index], data, (size_t)sectors * SECTOR_SIZE);
        return true;
    }
    // Null data means unreadable sectors. They go in as zeros, so the digest still covers the full
    // length of the span.
    for (uint64_t s = 0; s < sectors; s++)
        digest_state_update(h->ctx[index], ZERO_SECTOR, SECTOR_SIZE);
    return true;
}

// Counts of a span without algorithms, which only keeps its place.
void advance_plain(span_hash *h, const unsigned char *data, uint64_t sectors)
{
    uint64_t n = h->count - h->fed < sectors ? h->count - h->fed : sectors;
    h->fed += n;
    if (data == nullptr)
        h->unreadable += n;
}

}  // namespace

const char *hash_alg_name(hash_alg alg)
{
    return ALGS[alg].name;
}

namespace {

// Names are kept in the order given, repeats dropped: "sha1,md5,sha1" gives sha1 and md5. Dropping
// repeats also keeps count within HASH_ALG_COUNT. Returns 1 at the first unknown name, with the
// names before it already in choice.
int parse_list(const char *text, hash_choice *choice, bool loud)
{
    choice->count = 0;
    const char *p = text;
    for (;;) {
        const char *comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        int found = -1;
        // The lengths must match too, or "sha" would pass as a prefix of sha1. An empty item, as
        // in "md5,,sha1", matches nothing and is refused.
        for (int i = 0; i < HASH_ALG_COUNT; i++)
            if (strlen(ALGS[i].name) == n && strncmp(ALGS[i].name, p, n) == 0)
                found = i;
        if (found < 0) {
            if (loud) {
                say_text("Unknown hash algorithm: %.*s\n", (int)(n > 79 ? 79 : n), p);
                print_known();
            }
            return 1;
        }
        bool again = false;
        for (int i = 0; i < choice->count; i++)
            again = again || choice->algs[i] == (hash_alg)found;
        if (!again)
            choice->algs[choice->count++] = (hash_alg)found;
        if (comma == nullptr)
            return 0;
        p = comma + 1;
    }
}

}  // namespace

int parse_hash_list(const char *text, hash_choice *choice)
{
    return parse_list(text, choice, true);
}

int parse_hash_list_quiet(const char *text, hash_choice *choice)
{
    return parse_list(text, choice, false);
}

void span_hash_begin(span_hash *h, const hash_choice *choice, uint64_t first, uint64_t count,
                     bool has_mark, uint64_t mark)
{
    // Overwrites the context pointers without freeing them, so a span in use must go through
    // span_hash_drop first. choice must not point into h, as it is read after this.
    memset(h, 0, sizeof *h);
    h->choice = *choice;
    h->first = first;
    h->count = count;
    // A mark past the end could not be reached, so the span then runs without one.
    h->has_mark = has_mark && mark <= count;
    h->mark = h->has_mark ? mark : 0;
    for (int i = 0; i < h->choice.count; i++) {
        h->ctx[i] = digest_state_new(choice->algs[i]);
        // No memory for a context ends the run as any allocation does, with its trailer.
        if (h->ctx[i] == nullptr)
            fail_run_no_memory();
        // Nothing is fed yet, so this takes the digests of no data when the mark or the count is
        // 0; the feed loop would not come by those points.
        take_due(h, i);
    }
    span_hash_sync(h);
}

uint64_t span_hash_next(const span_hash *h)
{
    return h->first + h->fed;
}

bool span_hash_complete(const span_hash *h)
{
    return h->fed == h->count;
}

// Cuts the batch at each point where a digest or state is due. With count 100, mark 40 and 30
// sectors fed, a batch of 20 goes in as 10, the mark's digest, then 10 more. Sectors past count
// are ignored. h->fed is left alone, so span_hash_sync must follow.
void span_hash_feed_alg(span_hash *h, int index, const unsigned char *data, uint64_t sectors)
{
    while (sectors > 0 && h->alg_fed[index] < h->count) {
        uint64_t fed = h->alg_fed[index];
        // Up to the mark first, so that its digests cover exactly mark sectors.
        uint64_t stop = h->has_mark && fed < h->mark ? h->mark : h->count;
        // And up to the sector a checkpoint's state is planned at.
        const uint64_t want = saving_want(h, index);
        // This pass feeds nothing, so the loop moves on only if saving_want answers differently
        // after saving_take.
        if (want != SAVING_NONE && want <= fed) {
            saving_take(h, index, fed, h->ctx[index], h->alg_unreadable[index], nullptr);
            continue;
        }
        if (want < stop)
            stop = want;
        uint64_t n = stop - fed < sectors ? stop - fed : sectors;
        if (!update(h, index, data, n))
            h->failed = true;
        h->alg_fed[index] += n;
        if (data == nullptr)
            h->alg_unreadable[index] += n;
        else
            data += n * SECTOR_SIZE;
        sectors -= n;
        take_due(h, index);
        if (h->alg_fed[index] == want)
            saving_take(h, index, want, h->ctx[index], h->alg_unreadable[index], nullptr);
    }
}

void span_hash_sync(span_hash *h)
{
    // Without algorithms advance_plain keeps fed itself, and there are no per-algorithm counts to
    // take it from.
    if (h->choice.count == 0)
        return;
    h->fed = h->alg_fed[0];
    h->unreadable = h->alg_unreadable[0];
    // With algorithms at 50, 40 and 60 sectors the span stands at 40, with the unreadable count of
    // that same algorithm.
    for (int i = 1; i < h->choice.count; i++)
        if (h->alg_fed[i] < h->fed) {
            h->fed = h->alg_fed[i];
            h->unreadable = h->alg_unreadable[i];
        }
    // The slowest algorithm has passed the mark, so every digest in at_mark is in place. All were
    // fed the same sectors up to there, so the first one's unreadable count serves for all.
    if (h->has_mark && h->fed >= h->mark) {
        h->at_mark.sectors = h->mark;
        h->at_mark.unreadable = h->alg_unreadable_at_mark[0];
    }
    if (h->fed == h->count) {
        h->whole.sectors = h->count;
        h->whole.unreadable = h->unreadable;
    }
}

void span_hash_feed(span_hash *h, const unsigned char *data, uint64_t sectors)
{
    if (h->choice.count == 0) {
        advance_plain(h, data, sectors);
        return;
    }
    for (int i = 0; i < h->choice.count; i++) {
        span_hash_feed_alg(h, i, data, sectors);
        span_hash_feed_windows(h, i, data, sectors);
    }
    span_hash_sync(h);
}

void span_hash_drop(span_hash *h)
{
    // Goes over all slots, not just the chosen ones: span_hash_begin left the others null, and
    // freeing null does nothing. Clearing each pointer lets a second drop pass harmlessly.
    for (int i = 0; i < HASH_ALG_COUNT; i++) {
        digest_state_free(h->ctx[i]);
        h->ctx[i] = nullptr;
    }
    span_windows_drop(h);
}

void digest_hex(const hash_digests *d, int index, char *hex)
{
    const std::string text = hex_text(d->bytes[index], d->length[index]);
    // Copies the closing zero as well, so hex needs room for one character more than the text.
    memcpy(hex, text.c_str(), text.size() + 1);
}
