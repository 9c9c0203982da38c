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

// The sectors from at up to end that are readable and of class cls in
// classes (statuses from status), eight at a time: a batch the compare
// classed is counted a run of one class at a time.
uint64_t same_class_to(const unsigned char *classes, const signed char *status, uint64_t at, uint64_t end,
                       unsigned char cls)
{
    static_assert(XFER_OK == 0, "a readable sector's status is 00");
    const uint64_t pattern = cls * 0x0101010101010101ull;
    while (at + 8 <= end) {
        uint64_t k, st;
        memcpy(&k, classes + at, 8);
        memcpy(&st, status + at, 8);
        if (((k ^ pattern) | st) != 0)
            break;  // the sector that ends the run is among these eight
        at += 8;
    }
    while (at < end && classes[at] == cls && status[at] == XFER_OK)
        at++;
    return at;
}

}  // namespace

static void count_new(drive_census *c, uint64_t base, const unsigned char *data, const signed char *status,
                      uint64_t from, uint64_t to, const unsigned char *classes);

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
                  uint64_t from, uint64_t to, const unsigned char *classes)
{
    std::lock_guard<std::mutex> hold(c->lock);
    try {
        count_new(c, base, data, status, from, to, classes);
    } catch (const std::bad_alloc &) {
        fail_run_no_memory();
    }
}

static void count_new(drive_census *c, uint64_t base, const unsigned char *data, const signed char *status,
                      uint64_t from, uint64_t to, const unsigned char *classes)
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
        // Counts sectors lba .. lba + k - 1, all of class cls.
        auto add = [&](uint64_t lba, uint64_t k, bool readable, unsigned char cls) {
            if (cls == FILL_ZERO) {
                if (zero_run.count == 0)
                    zero_run.first = lba;
                zero_run.count += k;
            } else if (zero_run.count != 0) {
                close_run(zero_run, n.largest_zero);
            }
            const bool fill = cls == FILL_SRC || cls == FILL_DST || cls == FILL_OTHER;
            if (fill) {
                n.fill += k;
                if (fill_run.count == 0)
                    fill_run.first = lba;
                fill_run.count += k;
            } else if (fill_run.count != 0) {
                close_run(fill_run, n.largest_fill);
            }
            n.zero += cls == FILL_ZERO ? k : 0;
            n.unreadable += readable ? 0 : k;
            n.other += readable && cls == FILL_NONE ? k : 0;
        };
        for (uint64_t lba = lo; lba < hi;) {
            const uint64_t i = lba - base;
            const bool readable = status[i] == XFER_OK;
            if (classes != nullptr && readable && classes[i] != CENSUS_UNKNOWN) {
                // Classed by the compare: the bytes are not read again.
                const uint64_t end = same_class_to(classes, status, i + 1, hi - base, classes[i]) + base;
                add(lba, end - lba, true, classes[i]);
                lba = end;
                continue;
            }
            // The batch comes fresh from the page cache, not from the
            // processor's: the probe byte of every sector is a memory load,
            // so the loads of the sectors ahead are started early.
            if (lba + CENSUS_AHEAD < hi)
                __builtin_prefetch(data + (i + CENSUS_AHEAD) * SECTOR_SIZE);
            add(lba, 1, readable, readable ? sector_content(data + i * SECTOR_SIZE) : (unsigned char)FILL_NONE);
            lba++;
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
