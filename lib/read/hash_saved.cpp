// States of a span's digests for a checkpoint, taken by the hasher lanes at
// a planned sector (see hash_saved.h).
#include "read/hash_saved.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "base/hex.h"
#include "base/ull.h"
#include "read/digest_state.h"

namespace {

constexpr int LANES = 2 * HASH_ALG_COUNT;

struct lane_record {
    uint64_t fed = 0, unreadable = 0;
    digest_state *state = nullptr;  // a copy, made when the span is kept
    size_t windows = 0;             // window lanes: windows finished
    bool mark_taken = false;
    uint64_t mark_unreadable = 0;
    unsigned mark_length = 0;
    unsigned char mark[HASH_MAX_DIGEST] = {};
};

// Lowercase hexadecimal of at most one digest.
bool unhex(const std::string &text, unsigned char *out, unsigned *n)
{
    size_t length = 0;
    if (!parse_hex(text, out, HASH_MAX_DIGEST, &length))
        return false;
    *n = (unsigned)length;
    return true;
}

unsigned digest_length(hash_alg alg)
{
    static const unsigned lengths[] = {16, 20, 32, 64};
    return lengths[alg];
}

}  // namespace

struct span_saving : span_saving_lanes {
    std::mutex lock;
    int lanes[LANES];  // the lane numbers in use
    int lane_count = 0;
    bool missed = false;
    lane_record pending[LANES], saved[LANES];
    bool have = false;       // saved holds a whole set
    uint64_t saved_at = 0;
    span_state base;         // the state before any set: where the span began or was restored
    bool finished[LANES] = {};
    uint64_t final_unreadable[LANES] = {};
    std::vector<window_digest> windows[HASH_ALG_COUNT];  // published: a prefix of each lane's

    ~span_saving()
    {
        for (int l = 0; l < LANES; l++) {
            digest_state_free(pending[l].state);
            digest_state_free(saved[l].state);
        }
    }
};

namespace {
// Every kept span's states live to the program's end, as its windows do: the
// stop hook reads them after the compare's frames are gone.
std::deque<span_saving> g_savings;
}  // namespace

span_saving_lanes *saving_lanes(const span_hash *h)
{
    return h->saving;
}

namespace {

bool round_active(const span_saving *s)
{
    for (int k = 0; k < s->lane_count; k++)
        if (s->want[s->lanes[k]].load(std::memory_order_relaxed) != SAVING_NONE)
            return true;
    return false;
}

void publish(span_saving *s, int alg, const std::vector<window_digest> *windows)
{
    std::vector<window_digest> &out = s->windows[alg];
    if (windows != nullptr)
        out.insert(out.end(), windows->begin() + (long)out.size(), windows->end());
}

// The state of the span as its lanes stand, none of them being fed.
span_state state_now(span_hash *h)
{
    span_state st;
    st.first = h->first;
    st.count = h->count;
    st.at = h->alg_fed[0];
    st.choice = h->choice;
    st.window_sectors = span_window_sectors(h);
    for (int i = 0; i < h->choice.count; i++) {
        span_alg_state &a = st.algs[i];
        a.unreadable = h->alg_unreadable[i];
        a.mark_taken = h->has_mark && h->alg_fed[i] >= h->mark;
        if (a.mark_taken) {
            a.mark_unreadable = h->alg_unreadable_at_mark[i];
            a.mark_digest = hex_text(h->at_mark.bytes[i], h->at_mark.length[i]);
        }
        unsigned char md[HASH_MAX_DIGEST];
        if (h->ctx[i] != nullptr) {
            a.fields = digest_state_text(h->ctx[i]);
            a.digest = hex_text(md, digest_state_peek(h->ctx[i], md));
        } else {
            a.digest = hex_text(h->whole.bytes[i], h->whole.length[i]);
        }
        if (st.window_sectors != 0) {
            const digest_state *w = span_window_record(h, i, &a.window_unreadable);
            if (w != nullptr) {
                a.window_fields = digest_state_text(w);
                a.window_check = hex_text(md, digest_state_peek(w, md));
            }
            a.windows = span_windows_of(h, i);
        }
    }
    return st;
}

}  // namespace

void span_hash_keep(span_hash *h)
{
    if (h->choice.count == 0)
        return;
    span_saving *s = &g_savings.emplace_back();
    for (int i = 0; i < h->choice.count; i++) {
        s->lanes[s->lane_count++] = i;
        if (span_window_sectors(h) != 0)
            s->lanes[s->lane_count++] = HASH_ALG_COUNT + i;
    }
    for (int l = 0; l < LANES; l++) {
        s->want[l].store(SAVING_NONE);
        const hash_alg alg = h->choice.algs[l % HASH_ALG_COUNT < h->choice.count ? l % HASH_ALG_COUNT : 0];
        s->pending[l].state = digest_state_new(alg);
        s->saved[l].state = digest_state_new(alg);
        if (s->pending[l].state == nullptr || s->saved[l].state == nullptr)
            fail_run_no_memory();
    }
    s->base = state_now(h);
    for (int i = 0; i < h->choice.count; i++)
        s->windows[i] = s->base.algs[i].windows;
    h->saving = s;
}

void span_hash_plan(span_hash *h, uint64_t lba)
{
    span_saving *s = h->saving;
    if (s == nullptr)
        return;
    // Past every batch the reader and hashers can hold ahead of the caller.
    const uint64_t ahead = (uint64_t)(READER_RING + 2) * READER_BATCH_TRACKS * TRACK_SECTORS;
    const uint64_t at = (lba > h->first ? lba - h->first : 0) + ahead;
    std::lock_guard<std::mutex> hold(s->lock);
    for (int k = 0; k < s->lane_count; k++)
        if (s->finished[s->lanes[k]])
            return;  // the span ends before any set would be whole
    if ((round_active(s) && !s->missed) || at >= h->count)
        return;
    s->missed = false;
    for (int k = 0; k < s->lane_count; k++)
        s->want[s->lanes[k]].store(at, std::memory_order_release);
}

void saving_take(span_hash *h, int lane, uint64_t fed, const digest_state *state, uint64_t unreadable,
                 const std::vector<window_digest> *windows)
{
    span_saving *s = h->saving;
    std::lock_guard<std::mutex> hold(s->lock);
    const uint64_t want = s->want[lane].load(std::memory_order_relaxed);
    if (want == SAVING_NONE)
        return;
    s->want[lane].store(SAVING_NONE, std::memory_order_relaxed);
    if (fed != want) {
        s->missed = true;  // this set cannot be whole; the next plan starts another
        return;
    }
    lane_record &r = s->pending[lane];
    r.fed = fed;
    r.unreadable = unreadable;
    digest_state_copy(r.state, state);
    if (lane >= HASH_ALG_COUNT) {
        publish(s, lane - HASH_ALG_COUNT, windows);
        r.windows = windows->size();
    } else {
        r.mark_taken = h->has_mark && fed >= h->mark;
        if (r.mark_taken) {
            r.mark_unreadable = h->alg_unreadable_at_mark[lane];
            r.mark_length = h->at_mark.length[lane];
            memcpy(r.mark, h->at_mark.bytes[lane], sizeof r.mark);
        }
    }
    if (s->missed || round_active(s))
        return;
    for (int k = 0; k < s->lane_count; k++) {
        const int l = s->lanes[k];
        digest_state *keep = s->saved[l].state;
        s->saved[l] = s->pending[l];
        s->saved[l].state = keep;
        digest_state_copy(keep, s->pending[l].state);
    }
    s->saved_at = want;
    s->have = true;
}

void saving_finished(span_hash *h, int lane, uint64_t unreadable, const std::vector<window_digest> *windows)
{
    span_saving *s = h->saving;
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->want[lane].load(std::memory_order_relaxed) != SAVING_NONE) {
        s->want[lane].store(SAVING_NONE, std::memory_order_relaxed);
        s->missed = true;
    }
    s->finished[lane] = true;
    s->final_unreadable[lane] = unreadable;
    if (lane >= HASH_ALG_COUNT)
        publish(s, lane - HASH_ALG_COUNT, windows);
}

span_state span_hash_state(span_hash *h)
{
    span_saving *s = h->saving;
    if (s == nullptr)
        return span_state();
    std::lock_guard<std::mutex> hold(s->lock);
    bool complete = true;
    for (int k = 0; k < s->lane_count; k++)
        complete = complete && s->finished[s->lanes[k]];
    span_state st;
    st.first = h->first;
    st.count = h->count;
    st.choice = h->choice;
    st.window_sectors = span_window_sectors(h);
    if (complete) {
        // Every lane is done: what they wrote is theirs no more.
        st.at = h->count;
        for (int i = 0; i < h->choice.count; i++) {
            span_alg_state &a = st.algs[i];
            a.unreadable = s->final_unreadable[i];
            a.digest = hex_text(h->whole.bytes[i], h->whole.length[i]);
            a.mark_taken = h->has_mark;
            if (a.mark_taken) {
                a.mark_unreadable = h->alg_unreadable_at_mark[i];
                a.mark_digest = hex_text(h->at_mark.bytes[i], h->at_mark.length[i]);
            }
            if (st.window_sectors != 0) {
                a.window_unreadable = s->final_unreadable[HASH_ALG_COUNT + i];
                a.windows = s->windows[i];
            }
        }
        return st;
    }
    if (!s->have)
        return s->base;
    st.at = s->saved_at;
    unsigned char md[HASH_MAX_DIGEST];
    for (int i = 0; i < h->choice.count; i++) {
        span_alg_state &a = st.algs[i];
        const lane_record &r = s->saved[i];
        a.unreadable = r.unreadable;
        a.fields = digest_state_text(r.state);
        a.digest = hex_text(md, digest_state_peek(r.state, md));
        a.mark_taken = r.mark_taken;
        if (r.mark_taken) {
            a.mark_unreadable = r.mark_unreadable;
            a.mark_digest = hex_text(r.mark, r.mark_length);
        }
        if (st.window_sectors != 0) {
            const lane_record &w = s->saved[HASH_ALG_COUNT + i];
            a.window_unreadable = w.unreadable;
            a.window_fields = digest_state_text(w.state);
            a.window_check = hex_text(md, digest_state_peek(w.state, md));
            a.windows.assign(s->windows[i].begin(), s->windows[i].begin() + (long)w.windows);
        }
    }
    return st;
}

std::string span_state_check(const span_state &st)
{
    if (st.at > st.count)
        return "its hash position lies past its span";
    const bool complete = st.at == st.count;
    const uint64_t size = st.window_sectors;
    for (int i = 0; i < st.choice.count; i++) {
        const hash_alg alg = st.choice.algs[i];
        const std::string name = hash_alg_name(alg);
        const span_alg_state &a = st.algs[i];
        unsigned char want[HASH_MAX_DIGEST], got[HASH_MAX_DIGEST];
        unsigned n = 0;
        if (!unhex(a.digest, want, &n) || n != digest_length(alg) ||
            (a.mark_taken && (!unhex(a.mark_digest, got, &n) || n != digest_length(alg))))
            return "its " + name + " digest is not one of " + name;
        if (a.unreadable > st.at || a.mark_unreadable > a.unreadable)
            return "its " + name + " counts do not agree with each other";
        digest_state *d = digest_state_new(alg);
        if (d == nullptr)
            fail_run_no_memory();
        std::string why;
        const auto state_ok = [&](const std::string &fields, const std::string &digest, uint64_t sectors) {
            if (!digest_state_parse(alg, fields, (unsigned long long)sectors * SECTOR_SIZE, d, &why))
                return false;
            unsigned char md[HASH_MAX_DIGEST];
            if (hex_text(md, digest_state_peek(d, md)) != digest) {
                why = "its " + name + " state does not give the digest written beside it";
                return false;
            }
            return true;
        };
        bool ok = complete ? a.fields.empty() : state_ok(a.fields, a.digest, st.at);
        if (ok && complete && !a.fields.empty())
            why = "its " + name + " state is of a span not complete";
        if (ok && size != 0) {
            // Windows from the span's first sector, each size long but the last.
            const uint64_t done = complete ? (st.count + size - 1) / size : st.at / size;
            ok = a.windows.size() == done;
            for (size_t k = 0; ok && k < a.windows.size(); k++) {
                const window_digest &w = a.windows[k];
                const uint64_t from = k * size;
                ok = w.first == st.first + from && w.sectors == (st.count - from < size ? st.count - from : size) &&
                     w.unreadable <= w.sectors && w.length == digest_length(alg);
            }
            if (!ok)
                why = "its " + name + " windows are not those of its span";
            else if (!complete)
                ok = state_ok(a.window_fields, a.window_check, st.at % size) &&
                     a.window_unreadable <= st.at % size;
        } else if (ok && (!a.windows.empty() || !a.window_fields.empty())) {
            ok = false;
            why = "it has windows of a span without them";
        }
        digest_state_free(d);
        if (!ok)
            return why.empty() ? "its " + name + " state is not as written" : why;
    }
    return "";
}

void span_hash_restore(span_hash *h, const span_state &st)
{
    for (int i = 0; i < h->choice.count; i++) {
        const span_alg_state &a = st.algs[i];
        h->alg_fed[i] = st.at;
        h->alg_unreadable[i] = a.unreadable;
        unsigned n = 0;
        if (a.mark_taken) {
            h->alg_unreadable_at_mark[i] = a.mark_unreadable;
            unhex(a.mark_digest, h->at_mark.bytes[i], &n);
            h->at_mark.length[i] = n;
        }
        if (st.at == st.count) {
            digest_state_free(h->ctx[i]);
            h->ctx[i] = nullptr;
            unhex(a.digest, h->whole.bytes[i], &n);
            h->whole.length[i] = n;
        } else {
            std::string why;
            digest_state_parse(h->choice.algs[i], a.fields, (unsigned long long)st.at * SECTOR_SIZE, h->ctx[i],
                               &why);
        }
        if (span_window_sectors(h) != 0)
            span_windows_restore(h, i, st.at, a.window_fields, a.window_unreadable, a.windows);
    }
    span_hash_sync(h);
    if (span_saving *s = h->saving) {
        std::lock_guard<std::mutex> hold(s->lock);
        s->base = st;
        s->have = false;
        for (int i = 0; i < h->choice.count; i++)
            s->windows[i] = st.algs[i].windows;
        for (int k = 0; k < s->lane_count; k++)
            if (st.at == st.count)
                s->finished[s->lanes[k]] = true;
        for (int i = 0; i < h->choice.count; i++) {
            s->final_unreadable[i] = st.algs[i].unreadable;
            s->final_unreadable[HASH_ALG_COUNT + i] = st.algs[i].window_unreadable;
        }
    }
}
