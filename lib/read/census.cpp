// The content census of the drives a run reads.
#include "read/census.h"
#include "base/ull.h"

#include <new>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

struct drive_census {
    const disk_control_block *dcb = nullptr;
    std::mutex lock;
    census_counts counts;
    std::map<uint64_t, uint64_t> counted;  // first -> end of the sectors counted
    // The runs open at the last sector counted (a run goes on only with the next sector).
    uint64_t next = UINT64_MAX;
    census_run zero_run, fill_run;
};

namespace {

// Sectors ahead whose first bytes are fetched while one is counted.
constexpr uint64_t CENSUS_AHEAD = 128;

// A run reads two drives at most; held in place, so that beginning a census
// takes no memory a run short of it might not have.
drive_census g_census[4];
int g_census_count = 0;
std::mutex g_census_lock;

void close_run(census_run &run, census_run &largest)
{
    if (run.count > largest.count)
        largest = run;
    run = {};
}

// Adds [from, to) to the counted set; the parts not counted before are
// handed to count in order.
template <class F> void new_parts(std::map<uint64_t, uint64_t> &set, uint64_t from, uint64_t to, F count)
{
    uint64_t at = from;
    auto it = set.upper_bound(from);  // the first interval that starts past from
    if (it != set.begin() && std::prev(it)->second > at)
        at = std::prev(it)->second;
    while (at < to) {
        if (it == set.end() || it->first >= to) {
            count(at, to);
            break;
        }
        if (it->first > at)
            count(at, it->first);
        if (it->second > at)
            at = it->second;
        ++it;
    }
    // Merge [from, to) into the set.
    uint64_t lo = from, hi = to;
    auto first = set.upper_bound(from);
    if (first != set.begin() && std::prev(first)->second >= from)
        --first;
    auto last = first;
    while (last != set.end() && last->first <= to) {
        lo = last->first < lo ? last->first : lo;
        hi = last->second > hi ? last->second : hi;
        ++last;
    }
    set.erase(first, last);
    set[lo] = hi;
}

// classify_fill's classes with fill bytes 00 (a census knows no fill
// arguments): an all-zero sector is checked in one pass without a branch per
// word, which the compiler turns into vector instructions, as zero sectors
// are common and are read whole.
fill_class census_class(const unsigned char *sector)
{
    if (sector[30] != 0)
        return classify_fill(sector, 0, 0, nullptr);
    uint64_t any = 0;
    for (int i = 0; i < SECTOR_SIZE; i += 8) {
        uint64_t w;
        memcpy(&w, sector + i, 8);
        any |= w;
    }
    return any == 0 ? FILL_ZERO : FILL_NONE;
}

}  // namespace

static void count_new(drive_census *c, uint64_t base, const unsigned char *data, const signed char *status,
               uint64_t from, uint64_t to);

void census_begin(const disk_control_block *dcb)
{
    std::lock_guard<std::mutex> hold(g_census_lock);
    for (int i = 0; i < g_census_count; i++)
        if (g_census[i].dcb == dcb)
            return;
    if (g_census_count < (int)(sizeof g_census / sizeof g_census[0]))
        g_census[g_census_count++].dcb = dcb;
}

drive_census *census_of(const disk_control_block *dcb)
{
    std::lock_guard<std::mutex> hold(g_census_lock);
    for (int i = 0; i < g_census_count; i++)
        if (g_census[i].dcb == dcb)
            return &g_census[i];
    return nullptr;
}

void census_count(drive_census *c, uint64_t base, const unsigned char *data, const signed char *status,
                  uint64_t from, uint64_t to)
{
    std::lock_guard<std::mutex> hold(c->lock);
    try {
        count_new(c, base, data, status, from, to);
    } catch (const std::bad_alloc &) {
        fail_run_no_memory();
    }
}

static void count_new(drive_census *c, uint64_t base, const unsigned char *data, const signed char *status,
               uint64_t from, uint64_t to)
{
    new_parts(c->counted, from, to, [&](uint64_t lo, uint64_t hi) {
        if (lo != c->next) {
            close_run(c->zero_run, c->counts.largest_zero);
            close_run(c->fill_run, c->counts.largest_fill);
        }
        // Counted in locals: the sector bytes may alias anything, and the
        // loop would otherwise store every count on every sector.
        census_counts n = c->counts;
        census_run zero_run = c->zero_run, fill_run = c->fill_run;
        for (uint64_t lba = lo; lba < hi; lba++) {
            // The batch comes fresh from the page cache, not from the
            // processor's: the probe byte of every sector is a memory load,
            // so the loads of the sectors ahead are started early.
            if (lba + CENSUS_AHEAD < hi)
                __builtin_prefetch(data + (lba + CENSUS_AHEAD - base) * SECTOR_SIZE);
            const bool readable = status[lba - base] == XFER_OK;
            const fill_class cls =
                readable ? census_class(data + (lba - base) * SECTOR_SIZE) : FILL_NONE;
            if (cls == FILL_ZERO) {
                if (zero_run.count++ == 0)
                    zero_run.first = lba;
            } else if (zero_run.count != 0) {
                close_run(zero_run, n.largest_zero);
            }
            if (cls == FILL_SRC || cls == FILL_DST || cls == FILL_OTHER) {
                n.fill++;
                if (fill_run.count++ == 0)
                    fill_run.first = lba;
            } else if (fill_run.count != 0) {
                close_run(fill_run, n.largest_fill);
            }
            n.zero += cls == FILL_ZERO;
            n.unreadable += !readable;
            n.other += readable && cls == FILL_NONE;
        }
        n.sectors += hi - lo;
        c->counts = n;
        c->zero_run = zero_run;
        c->fill_run = fill_run;
        c->next = hi;
    });
}

census_counts census_counts_of(const drive_census *c)
{
    drive_census *m = const_cast<drive_census *>(c);
    std::lock_guard<std::mutex> hold(m->lock);
    census_counts out = c->counts;
    // The runs still open count as they stand.
    if (c->zero_run.count > out.largest_zero.count)
        out.largest_zero = c->zero_run;
    if (c->fill_run.count > out.largest_fill.count)
        out.largest_fill = c->fill_run;
    return out;
}
