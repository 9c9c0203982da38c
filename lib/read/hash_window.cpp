// Piecewise hashes of a span, beside its whole digest: each algorithm's
// windows have a digest context of their own, fed by a hasher thread of their
// own, so that a windowed run takes no longer than one without while cores
// are free.
#include "read/hash_window.h"
#include "base/hex.h"
#include "base/ull.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "read/digest_state.h"
#include "read/hash_saved.h"

namespace {

// One sector of zeros stands in for each sector whose data is null, so a window's digest covers
// its full length even where reads failed.
const unsigned char ZERO_SECTOR[SECTOR_SIZE] = {};

// One algorithm's progress through the span. fed equals the sectors in done plus in_window, and
// unreadable counts the open window alone. ctx is null for an algorithm not chosen, after the last
// window closes, and after a drop.
struct window_lane {
    digest_state *ctx = nullptr;
    uint64_t fed = 0;         // sectors of the span fed to this lane
    uint64_t in_window = 0;   // of those, in the window now open
    uint64_t unreadable = 0;  // of those, unreadable
    bool failed = false;
    std::vector<window_digest> done;
};

}  // namespace

struct span_window_state {
    uint64_t size = 0;
    window_lane lanes[HASH_ALG_COUNT];
};

namespace {

// Every span's windows live to the program's end: the report written by the
// exit hook reads them after the compare's frames are gone.
std::deque<span_window_state> g_states;

// Gives span_windows_of something lasting to return by reference for a span without windows.
const std::vector<window_digest> NO_WINDOWS;

// Closes the open window of a lane into its list and starts the next.
void close_window(span_hash *h, window_lane &lane)
{
    // Expects fed and in_window to include the window's last sector already. With first 1000, fed
    // 300 and in_window 100 the window starts at LBA 1200.
    window_digest w = {};
    w.first = h->first + lane.fed - lane.in_window;
    w.sectors = lane.in_window;
    w.unreadable = lane.unreadable;
    w.length = digest_state_peek(lane.ctx, w.bytes);
    // The digest must be read out before this reset, which readies the same context for the next
    // window.
    digest_state_reset(lane.ctx);
    lane.done.push_back(w);
    lane.in_window = 0;
    lane.unreadable = 0;
}

}  // namespace

bool parse_window_size(const char *text, uint64_t *sectors, std::string *why)
{
    // strtoull would itself accept leading blanks and a sign, wrapping "-1" to a huge value, so
    // the first character must be a digit.
    if (text == nullptr || text[0] < '0' || text[0] > '9') {
        *why = "the size must be a number of bytes (K, M and G allowed)";
        return false;
    }
    // strtoull sets errno on overflow but never clears it, so an earlier error would otherwise be
    // taken for one of this number.
    errno = 0;
    char *end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    unsigned shift = 0;
    if (*end == 'K' || *end == 'k')
        shift = 10;
    else if (*end == 'M' || *end == 'm')
        shift = 20;
    else if (*end == 'G' || *end == 'g')
        shift = 30;
    if (shift != 0)
        end++;
    // Anything after the one suffix letter is refused: "4KB" stops here at the B.
    if (errno != 0 || *end != '\0') {
        *why = "the size must be a number of bytes (K, M and G allowed)";
        return false;
    }
    // Checked before shifting, since the shift would silently lose the high bits.
    if (value > (UINT64_MAX >> shift)) {
        *why = "the size is too large";
        return false;
    }
    value <<= shift;
    // "1K" becomes 1024 bytes and gives 2 sectors; "513" and "0" are refused.
    if (value == 0 || value % SECTOR_SIZE != 0) {
        *why = "the size must be a multiple of 512 bytes";
        return false;
    }
    *sectors = value / SECTOR_SIZE;
    return true;
}

void span_hash_windows(span_hash *h, uint64_t window_sectors)
{
    h->windows = nullptr;
    if (window_sectors == 0 || h->choice.count == 0)
        return;
    // A deque does not move its elements when one is added at the end, so the pointers held by
    // earlier spans stay valid.
    span_window_state &s = g_states.emplace_back();
    s.size = window_sectors;
    for (int i = 0; i < h->choice.count; i++) {
        s.lanes[i].ctx = digest_state_new(h->choice.algs[i]);
        if (s.lanes[i].ctx == nullptr)
            fail_run_no_memory();
    }
    h->windows = &s;
}

uint64_t span_window_sectors(const span_hash *h)
{
    return h->windows != nullptr ? h->windows->size : 0;
}

void span_hash_feed_windows(span_hash *h, int index, const unsigned char *data, uint64_t sectors)
{
    if (h->windows == nullptr)
        return;
    window_lane &lane = h->windows->lanes[index];
    const uint64_t size = h->windows->size;
    const int saving_lane = HASH_ALG_COUNT + index;
    while (sectors > 0 && lane.fed < h->count) {
        // A checkpoint's state planned here is taken before the sector is fed.
        const uint64_t want = saving_want(h, saving_lane);
        // Covers a plan at or behind the lane's position. Nothing is fed on this pass, so the loop
        // goes on only because saving_take changes want. Past this point want is greater than fed,
        // and the subtraction below cannot wrap.
        if (want != SAVING_NONE && want <= lane.fed) {
            saving_take(h, saving_lane, lane.fed, lane.ctx, lane.unreadable, &lane.done);
            continue;
        }
        // The step ends at the nearest of four limits: window end, span end, planned sector, data
        // given. With size 100, in_window 30, fed 230, want 250 and 64 sectors given, n is 20.
        // SAVING_NONE leaves a distance too large to matter.
        uint64_t n = size - lane.in_window;
        if (h->count - lane.fed < n)
            n = h->count - lane.fed;
        if (want - lane.fed < n)
            n = want - lane.fed;
        if (sectors < n)
            n = sectors;
        if (data != nullptr) {
            digest_state_update(lane.ctx, data, (size_t)n * SECTOR_SIZE);
            data += n * SECTOR_SIZE;
        } else {
            for (uint64_t s = 0; s < n; s++)
                digest_state_update(lane.ctx, ZERO_SECTOR, SECTOR_SIZE);
            lane.unreadable += n;
        }
        lane.fed += n;
        lane.in_window += n;
        sectors -= n;
        // Closing comes before the state is taken, so a plan on a window boundary records the
        // window as finished and none open. The span's end closes a shorter last window.
        if (lane.in_window == size || lane.fed == h->count)
            close_window(h, lane);
        // Taken at once: at the span's end the loop does not run again, and the context is freed
        // below.
        if (lane.fed == want)
            saving_take(h, saving_lane, lane.fed, lane.ctx, lane.unreadable, &lane.done);
    }
    // The null test makes completion happen once, even if more sectors are offered later. No
    // window is open by now, hence the 0 unreadable.
    if (lane.fed == h->count && lane.ctx != nullptr) {
        digest_state_free(lane.ctx);
        lane.ctx = nullptr;
        if (h->saving != nullptr)
            saving_finished(h, saving_lane, 0, &lane.done);
    }
}

void span_windows_drop(span_hash *h)
{
    if (h->windows == nullptr)
        return;
    // Only the contexts go; the finished windows can still be read through span_windows_of.
    for (window_lane &lane : h->windows->lanes) {
        digest_state_free(lane.ctx);
        lane.ctx = nullptr;
    }
}

const digest_state *span_window_record(const span_hash *h, int index, uint64_t *unreadable)
{
    // The span must have windows; unlike span_windows_of, this does not test for it.
    const window_lane &lane = h->windows->lanes[index];
    *unreadable = lane.unreadable;
    return lane.ctx;
}

void span_windows_restore(span_hash *h, int index, uint64_t fed, const std::string &fields, uint64_t unreadable,
                          const std::vector<window_digest> &windows)
{
    window_lane &lane = h->windows->lanes[index];
    lane.fed = fed;
    lane.done = windows;
    // A complete lane has no open window, so the context made by span_hash_windows is released
    // here and later feeds do nothing.
    if (fed == h->count) {
        digest_state_free(lane.ctx);
        lane.ctx = nullptr;
        lane.in_window = 0;
        lane.unreadable = 0;
        return;
    }
    // Windows are counted from the span's start: fed 250 with size 100 leaves 50 sectors open, and
    // the record must cover 50 * 512 bytes.
    lane.in_window = fed % h->windows->size;
    lane.unreadable = unreadable;
    std::string why;
    digest_state_parse(h->choice.algs[index], fields, (unsigned long long)lane.in_window * SECTOR_SIZE, lane.ctx,
                       &why);
}

const std::vector<window_digest> &span_windows_of(const span_hash *h, int index)
{
    // The list grows as the lane is fed, so read it only while no thread is feeding that lane.
    return h->windows != nullptr ? h->windows->lanes[index].done : NO_WINDOWS;
}

bool span_windows_ok(const span_hash *h)
{
    if (h->windows == nullptr)
        return true;
    for (int i = 0; i < h->choice.count; i++)
        if (h->windows->lanes[i].failed)
            return false;
    return true;
}

window_compare compare_windows(const span_hash *src, const span_hash *dst)
{
    window_compare c;
    const int algs = src->choice.count;
    c.differ_per_alg.assign((size_t)algs, 0);
    if (algs == 0)
        return c;
    // Algorithm 0's lists set the counts for all algorithms, so every lane of a span must have
    // finished equally many windows.
    const std::vector<window_digest> &s0 = span_windows_of(src, 0), &d0 = span_windows_of(dst, 0);
    const size_t both = s0.size() < d0.size() ? s0.size() : d0.size();
    c.compared = both;
    c.only_source = s0.size() - both;
    c.only_destination = d0.size() - both;
    for (size_t n = 0; n < both; n++) {
        bool differs = false;
        for (int i = 0; i < algs; i++) {
            // Starts are compared relative to each span, so a copy at another LBA can still match.
            const window_digest &a = span_windows_of(src, i)[n], &b = span_windows_of(dst, i)[n];
            // A window is the same stretch of both spans or it differs.
            const bool same = a.first - src->first == b.first - dst->first && a.sectors == b.sectors &&
                              a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
            if (!same) {
                c.differ_per_alg[(size_t)i]++;
                differs = true;
            }
        }
        // A window differing in several algorithms is listed once, by its inclusive range of
        // source LBAs.
        if (differs)
            c.differing.push_back({s0[n].first, s0[n].first + s0[n].sectors - 1});
    }
    return c;
}

std::string window_range_text(const std::vector<lba_range> &ranges)
{
    std::string text;
    char part[64];
    const size_t shown = ranges.size() < RANGE_CAPACITY ? ranges.size() : RANGE_CAPACITY;
    for (size_t i = 0; i < shown; i++) {
        snprintf(part, sizeof part, "%s%llu-%llu", i == 0 ? "" : ", ", (ull)ranges[i].low,
                 (ull)ranges[i].high);
        text += part;
    }
    if (ranges.size() > shown) {
        snprintf(part, sizeof part, " . . . + %llu more", (ull)(ranges.size() - shown));
        text += part;
    }
    return text;
}

std::string hash_log_line(const char *drive, const char *alg, const window_digest &w)
{
    // The hex text is joined on separately, as a 64-byte digest's 128 digits would not fit in this
    // buffer.
    char head[128];
    snprintf(head, sizeof head, "%s %s %llu-%llu ", drive, alg, (ull)w.first,
             (ull)(w.first + w.sectors - 1));
    std::string line = head + hex_text(w.bytes, w.length);
    if (w.unreadable != 0) {
        snprintf(head, sizeof head, " unreadable %llu", (ull)w.unreadable);
        line += head;
    }
    return line;
}
