// Sequential sector reading for the compare programs: a reader thread per
// drive fills a small ring of batches ahead of the compare, hasher threads
// digest each batch beside it, and the compare thread takes the batches in
// order and alone prints what the reads had to say.
#include "read/read.h"
#include "base/stop_signals.h"
#include "read/hash_window.h"
#include "read/census.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint64_t BATCH_SECTORS = (uint64_t)READER_BATCH_TRACKS * TRACK_SECTORS;
// Batches start on LBAs that are a whole number of tracks and of pages: the
// kernel copies page-aligned file data into a page-aligned buffer fastest,
// whatever sector the compare starts at (a partition at 441 as at 0).
constexpr uint64_t BATCH_ALIGN = TRACK_SECTORS * (PAGE_ALIGN / SECTOR_SIZE);
static_assert(BATCH_SECTORS % BATCH_ALIGN == 0, "batches keep their alignment");
constexpr size_t BATCH_BYTES = (size_t)READER_BATCH_TRACKS * TRACK_SIZE;
// The drive's mapping is made resident and given back in whole chunks of a
// huge page's size, at addresses that agree with their file offsets in the
// low bits: the kernel then maps a large folio of the page cache with one
// entry, and never splits one to give part of it back. Per batch, mapping
// and unmapping a part of it cost more than the compare (each unmapping
// interrupts every processor the threads ran on to flush its TLB).
constexpr size_t MAP_CHUNK = (size_t)2 << 20;
// Pages are given back a chunk at a time, as soon as every batch in it is
// let go.
constexpr size_t GIVE_BACK_SPAN = MAP_CHUNK;
// At most this much of a drive's mapping is resident at once: the chunks of
// the batch in use and of those made ready, a batch or two ahead of the
// compare. A large folio is mapped whole wherever a batch touches it, so
// each chunk more would be 2 MiB more resident memory per drive (three made
// the peak of a compare of two drives 4 MiB larger, past 16 MiB).
constexpr size_t MAP_WINDOW = 2 * MAP_CHUNK;
// A drive read alone (an excess scan, a digest of one drive) may hold twice
// that once its reader is well under way: its compare runs ahead of its
// reader fastest, and one drive's window is the whole of the memory. Before
// a reader's first batches are let go, the other drive of a compare may not
// have started its reader yet.
constexpr size_t MAP_WINDOW_ALONE = 4 * MAP_CHUNK;
constexpr uint64_t ALONE_AFTER = 2 * READER_RING;

// A message of the reads and the sector whose read gave it.
struct message_at {
    uint64_t lba;
    size_t offset, length;  // in the batch's message text
};

// One batch of the ring. Filled by the reader thread; then read, never
// changed, by the compare thread and the hashers until each has released it.
struct batch {
    // Sector base + i at data + i * 512: own, or the drive's mapping.
    unsigned char *data = nullptr;
    unsigned char *own = nullptr;   // page-aligned, BATCH_BYTES; mapped when first read into
    bool own_resident = false;      // own holds pages since a batch was read into it
    size_t mapped = 0;              // bytes of the mapping at data this batch made resident
    uint64_t number = 0;            // which batch of the reader it holds
    uint64_t base = 0;              // LBA at data[0], a track start
    uint64_t from = 0, to = 0;      // the sectors it delivers, inside first .. end - 1
    signed char status[BATCH_SECTORS];  // read_lba's status of sector base + i
    message_sink messages = {};
    std::vector<message_at> marks;
    bool filled = false;
    bool counted = false;  // the census has taken its sectors
    uint64_t census_end = 0;  // its span's: the census takes its sectors below this
    unsigned char classes[BATCH_SECTORS];  // the compare's census classes (census_slot)
    int holders = 0;  // the compare thread and hashers that have not released it
};

// The sectors a reader feeds one span.
struct span_take {
    span_hash *span;
    uint64_t from, to;
};

// One span of the sectors a reader reads, and the batches that hold it:
// batch numbers batch0 .. batch0 + batches - 1 of the reader, the first of
// them at base (first rounded down to BATCH_ALIGN).
struct read_span {
    uint64_t first, end, census_end;
    uint64_t base, batch0, batches;
};

}  // namespace

struct reader_state {
    sector_window *window;  // the public part: the sectors handed out without a call
    disk_control_block *dcb;
    uint64_t first;
    uint64_t end;
    span_hash *spans[READER_MAX_SPANS];
    int span_count;

    // Sampling reads on the caller's thread: the lowest LBA not yet read for the spans.
    bool threaded;
    uint64_t next;

    // The spans read, in order, by one set of threads (one span but for
    // open_sector_plan), and those the caller takes: a span of the caller
    // that starts where the one before ends is read as part of it, so that a
    // run of many small regions side by side is read in whole batches. The
    // caller is at asked[cur].
    struct asked_span {
        uint64_t end;  // where the caller's span ends
        size_t read;   // the span of plan it is read in
    };
    std::vector<read_span> plan;
    std::vector<asked_span> asked;
    size_t cur = 0;
    uint64_t base;     // the lowest span's base: the mapping starts here
    uint64_t reach;    // the end of the highest span's last batch
    uint64_t batches;  // batches of every span
    // The drive from base up to map_end, mapped read-only; null when the
    // drive cannot be mapped.
    unsigned char *map = nullptr;
    uint64_t map_end = 0;
    void *map_hold = nullptr;  // the address range reserved for the mapping
    size_t map_hold_length = 0;
    unsigned char *map_limit = nullptr;  // the mapping's end, at map_end
    int64_t map_offset = 0;              // the file offset at map
    // The reader thread's part of the mapping made resident last (whole
    // chunks), and the address below which it has given every page back.
    unsigned char *resident_from = nullptr, *resident_to = nullptr;
    unsigned char *given_back = nullptr;
    // The read lease on the drive's file that keeps its pages from going
    // away (a truncate or an open for writing waits for its release) while
    // batches of the mapping are in use. Once another process asks for the
    // file (the lease is being broken), the batches in use become copies of
    // their own, the lease is released and no later batch is mapped: the
    // rest is read with transfers, which meet the file as it then is.
    bool leased = false;
    bool map_stopped = false;
    batch ring[READER_RING];
    span_take takes[READER_MAX_SPANS];
    int take_count;
    int algs;  // hasher threads: one per algorithm of the spans
    drive_census *census = nullptr;  // the drive's census (count_census)
    bool census_on_release = false;  // counted by the caller, not the reader thread

    std::mutex lock;
    std::condition_variable changed;  // a batch filled, or the reader cancelled
    std::condition_variable freed;    // the reader's: a batch let go, or the reader cancelled
    uint64_t awaited = 0;  // the batch whose release the reader waits for
    uint64_t fill_next = 0;    // the batch filled next
    bool reader_idle = false;  // the reader sleeps until a slot or room is free (fill_for_reader)
    unsigned fast_fills = 0;   // batches made resident in a row, each fast (note_fill)
    uint64_t released_below = 0;  // every batch below this is let go by all
    bool cancel = false;
    std::thread reader_thread;
    std::vector<std::thread> hashers;

    // The compare thread's place: the batch it holds and the sectors shown.
    uint64_t held;         // batch number held; batches when none yet
    uint64_t taken = 0;    // batches below this were held and let go (or are held)
    bool holding;
    uint64_t shown_below;  // messages of sectors below this are printed
};

namespace {

// Reader threads between their start and their last batch filled.
std::atomic<int> g_filling{0};

// Readers open now, so that a stopped run can end their threads.
std::mutex g_open_lock;
std::vector<reader_state *> g_open;

// Counts a batch's sectors into the drive's census, once, wherever its bytes
// are in the processor's cache: on the reader's thread after a transfer, on
// the caller's as it lets go of a batch it examined from the mapping (there,
// on the reader's thread, every sector's first bytes were a load from memory),
// from the classes the compare noted as it compared (census_compare).
void count_census(reader_state *r, batch *b)
{
    if (b->counted || r->census == nullptr || b->from >= b->census_end)
        return;
    b->counted = true;
    census_count(r->census, b->base, b->data, b->status, b->from,
                 b->to < b->census_end ? b->to : b->census_end, r->census_on_release ? b->classes : nullptr);
}

[[noreturn]] void out_of_memory()
{
    fail_run_no_memory();
}

// cachestat (Linux 6.5) counts a file range's pages in the page cache with
// one look per folio; mincore looks at every page of the mapping, a tenth of
// the reader's time. Older C libraries do not name it; its number is one
// for every architecture.
#if defined(SYS_cachestat)
constexpr long CACHESTAT = SYS_cachestat;
#elif defined(__x86_64__) || defined(__aarch64__) || defined(__i386__)
constexpr long CACHESTAT = 451;
#else
constexpr long CACHESTAT = -1;
#endif
struct cache_range {
    uint64_t off, len;
};
struct cache_count {
    uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
};

// True when every page of the length bytes at at (page-aligned) of the
// mapping is in the page cache.
bool all_cached(const reader_state *r, unsigned char *at, size_t length)
{
    const size_t pages = (length + PAGE_ALIGN - 1) / PAGE_ALIGN;
    static std::atomic<bool> no_cachestat{CACHESTAT < 0};
    if (!no_cachestat.load(std::memory_order_relaxed)) {
        cache_range range = {(uint64_t)r->map_offset + (uint64_t)(at - r->map), length};
        cache_count count = {};
        if (syscall(CACHESTAT, r->dcb->io.fd, &range, &count, 0) == 0)
            return count.nr_cache >= pages;
        if (errno == ENOSYS)
            no_cachestat.store(true, std::memory_order_relaxed);
    }
    unsigned char in_core[(BATCH_BYTES + 2 * MAP_CHUNK) / PAGE_ALIGN + 1];
    if (mincore(at, length, in_core) != 0)
        return false;
    for (size_t i = 0; i < pages; i++)
        if ((in_core[i] & 1) == 0)
            return false;
    return true;
}

// True when every page of the length bytes at at (page-aligned) is in the
// page cache and now mapped. Pages the cache holds cannot fail to read, so
// a batch taken from the mapping is what a transfer would have given; the
// first read of a drive from the medium always goes through a transfer, with
// its read errors. Populating reports a failure instead of raising SIGBUS.
bool map_resident(const reader_state *r, unsigned char *at, size_t length)
{
    if (!all_cached(r, at, length))
        return false;
    // A kernel without MADV_POPULATE_READ (before 5.14) says EINVAL: the
    // pages are then mapped as the compare first touches them.
    return madvise(at, length, MADV_POPULATE_READ) == 0 || errno == EINVAL;
}

unsigned char *chunk_floor(unsigned char *at)
{
    return reinterpret_cast<unsigned char *>((uintptr_t)at / MAP_CHUNK * MAP_CHUNK);
}

unsigned char *page_ceil(unsigned char *at)
{
    return reinterpret_cast<unsigned char *>(((uintptr_t)at + PAGE_ALIGN - 1) / PAGE_ALIGN * PAGE_ALIGN);
}

// The span of the plan that batch number is read in; null before the first.
const read_span *span_of_batch(const reader_state *r, uint64_t number)
{
    auto it = std::upper_bound(r->plan.begin(), r->plan.end(), number,
                               [](uint64_t n, const read_span &span) { return n < span.batch0; });
    return it == r->plan.begin() ? nullptr : &*std::prev(it);
}

// The first LBA of batch number, wherever in the plan it lies.
uint64_t batch_base(const reader_state *r, uint64_t number)
{
    const read_span *span = span_of_batch(r, number);
    return span != nullptr ? span->base + (number - span->batch0) * BATCH_SECTORS : r->base;
}

// One past the last LBA of batch number that is read: its span's end within it.
uint64_t batch_end(const reader_state *r, uint64_t number)
{
    const read_span *span = span_of_batch(r, number);
    const uint64_t base = batch_base(r, number);
    const uint64_t end = span != nullptr ? span->end : base;
    return base + BATCH_SECTORS < end ? base + BATCH_SECTORS : end;
}

// The bytes of the mapping from the batch at base that a batch up to to
// takes: its whole tracks, or up to the mapping's end where the drive ends
// inside its last track (the sectors past to are never handed out); 0 when
// it cannot be taken from the mapping.
size_t mapped_length(const reader_state *r, uint64_t base, uint64_t to)
{
    if (r->map == nullptr || r->map_stopped || to > r->map_end)
        return 0;
    uint64_t read_end = base + (to - base + TRACK_SECTORS - 1) / TRACK_SECTORS * TRACK_SECTORS;
    if (read_end > r->map_end)
        read_end = r->map_end;
    return (size_t)(read_end - base) * SECTOR_SIZE;
}

// True when the length bytes at at are resident in the mapping, as
// map_resident decides; those made resident before are not walked again.
bool map_chunks(reader_state *r, unsigned char *at, size_t length)
{
    unsigned char *end = page_ceil(at + length);
    if (at >= r->resident_from && end <= r->resident_to)
        return true;
    const bool goes_on = at >= r->resident_from && at < r->resident_to;
    unsigned char *lo = goes_on ? r->resident_to : at;
    if (!map_resident(r, lo, (size_t)(end - lo))) {
        // A populate that failed part way leaves some of the pages mapped;
        // those below lo may be in use.
        madvise(lo, (size_t)(end - lo), MADV_DONTNEED);
        return false;
    }
    if (!goes_on)
        r->resident_from = at;
    r->resident_to = end;
    return true;
}

// Once a batch of the mapping is handed on: the rest of the chunk that holds
// its end is made resident, so that the compare waits for no more than its
// batch's pages (the window was made room for in make_room).
void map_ahead(reader_state *r)
{
    if (r->map_stopped || r->resident_to == nullptr)
        return;
    unsigned char *hi = chunk_floor(r->resident_to + MAP_CHUNK - 1);
    if (hi > r->map_limit)
        hi = page_ceil(r->map_limit);
    if (hi <= r->resident_to)
        return;
    if (map_resident(r, r->resident_to, (size_t)(hi - r->resident_to)))
        r->resident_to = hi;
    else
        madvise(r->resident_to, (size_t)(hi - r->resident_to), MADV_DONTNEED);
}

// The mapping's pages below the batch first_in_use (every batch before it
// is let go) that are to be given back, in whole chunks: they stay in the
// page cache, only this process's hold on them goes, so its resident size
// stays small. With r->lock held; the caller gives back the length bytes at
// *from, before it lets anything more of the mapping be made resident.
//
// Where the folios are large, whoever lets the last holder of a batch go
// gives them back (release), before the reader is woken: a processor that
// runs none of the process's threads then needs no interrupt to flush its
// TLB, as the sleeping reader's would (a give-back from the reader
// interrupts the running compare every chunk). Where fill_for_reader leaves
// the batches to the reader, so does it their pages: unmapping small folios
// page by page would hold up the compare.
size_t to_give_back(reader_state *r, uint64_t first_in_use, unsigned char **from)
{
    if (r->map == nullptr)
        return 0;
    unsigned char *below = r->map + (batch_base(r, first_in_use) - r->base) * SECTOR_SIZE;
    if (below > r->map_limit)
        below = r->map_limit;
    below = chunk_floor(below);
    if (r->given_back == nullptr)
        r->given_back = chunk_floor(r->map);
    if (below < r->given_back + GIVE_BACK_SPAN)
        return 0;
    *from = r->given_back;
    r->given_back = below;
    return (size_t)(below - *from);
}

// Fills b with the sectors b->from .. b->to - 1: from the mapping when the
// page cache holds them all, else one transfer of whole tracks when they all
// come back, else sector by sector through read_lba, whose track and
// single-sector reads and messages are then exactly those of a compare that
// reads with read_lba itself. fill_from_map takes the first way alone.
bool fill_from_map(reader_state *r, batch *b)
{
    b->messages.length = 0;
    b->marks.clear();
    const size_t length = mapped_length(r, b->base, b->to);
    if (length == 0)
        return false;
    unsigned char *at = r->map + (b->base - r->base) * SECTOR_SIZE;
    if (!map_chunks(r, at, length))
        return false;
    b->data = at;
    b->mapped = length;
    memset(b->status, XFER_OK, sizeof b->status);
    // A slot holds one batch's pages, the drive's or its own.
    if (b->own_resident) {
        madvise(b->own, BATCH_BYTES, MADV_DONTNEED);
        b->own_resident = false;
    }
    return true;
}

void fill_batch(reader_state *r, batch *b)
{
    disk_control_block *dcb = r->dcb;
    if (fill_from_map(r, b))
        return;
    const uint64_t tracks = (b->to - b->base + TRACK_SECTORS - 1) / TRACK_SECTORS;
    const uint64_t read_end = b->base + tracks * TRACK_SECTORS;
    const size_t want = (size_t)tracks * TRACK_SIZE;
    b->data = b->own;
    b->own_resident = true;
    int64_t offset;
    if (read_end <= dcb->geometry.total_sectors && lba_to_offset(b->base, &offset)) {
        if (disk_pread(dcb, b->data, want, (uint64_t)offset) == (ssize_t)want) {
            memset(b->status, XFER_OK, sizeof b->status);
            return;
        }
    }
    set_message_sink(&b->messages);
    for (uint64_t lba = b->from; lba < b->to; lba++) {
        size_t before = b->messages.length;
        unsigned char *sector = nullptr;
        int status = read_lba(dcb, lba, &sector);
        b->status[lba - b->base] = (signed char)status;
        memcpy(b->data + (lba - b->base) * SECTOR_SIZE, sector, SECTOR_SIZE);
        if (b->messages.length > before)
            b->marks.push_back({lba, before, b->messages.length - before});
    }
    set_message_sink(nullptr);
}

// The signal a lease break is announced with: one whose default is to be
// ignored, so that the announcement interrupts nothing; the reader looks at
// the lease itself (F_GETLEASE) before every batch and while it waits.
constexpr int LEASE_SIGNAL = SIGURG;
// How often a reader waiting for a free slot looks at its lease: the process
// that broke it waits for it that long at most.
constexpr auto LEASE_POLL = std::chrono::milliseconds(20);

// Takes a read lease on the drive's file; false when the file cannot have
// one (a block device, a file another process holds open for writing, a file
// system without leases), which is then never mapped.
bool take_lease(reader_state *r)
{
    const int fd = r->dcb->io.fd;
    if (fcntl(fd, F_SETSIG, LEASE_SIGNAL) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return false;
    r->leased = true;
    return true;
}

void release_lease(reader_state *r)
{
    if (!r->leased)
        return;
    fcntl(r->dcb->io.fd, F_SETLEASE, F_UNLCK);
    r->leased = false;
}

// True when another process asks for the drive's file: its lease is being broken.
bool lease_breaking(const reader_state *r)
{
    return r->leased && fcntl(r->dcb->io.fd, F_GETLEASE) != F_RDLCK;
}

// On the reader thread: when another process asks for the drive's file, the
// batches of the mapping in the ring are put on pages of their own with the
// same bytes (at the same addresses, so that the compare thread and the
// hashers read on undisturbed), and the lease goes. Never a page of the file
// is read once the lease is gone.
void check_lease(reader_state *r)
{
    if (!lease_breaking(r))
        return;
    r->map_stopped = true;
    for (batch &b : r->ring) {
        if (b.mapped == 0)
            continue;
        void *copy = mmap(nullptr, b.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (copy == MAP_FAILED)
            out_of_memory();
        memcpy(copy, b.data, b.mapped);
        mprotect(copy, b.mapped, PROT_READ);
        // One step replaces the file's pages by the copy's: a read of these
        // addresses sees the same bytes before and after.
        if (mremap(copy, b.mapped, b.mapped, MREMAP_MAYMOVE | MREMAP_FIXED, b.data) == MAP_FAILED)
            out_of_memory();
    }
    release_lease(r);
}

// Waits, holding r->lock, until done() is true (a release of the batch
// awaited or a later one), looking at the lease meanwhile; false when the
// reader is cancelled. With hand_over, whoever lets a batch go meanwhile may
// fill the next batches in the reader's place (fill_for_reader).
template <class Done>
bool wait_until(reader_state *r, std::unique_lock<std::mutex> &hold, Done done, bool hand_over = false)
{
    while (!r->cancel && !done()) {
        if (r->leased) {
            hold.unlock();
            check_lease(r);
            hold.lock();
            r->reader_idle = hand_over;
            r->freed.wait_for(hold, LEASE_POLL, [&] { return r->cancel || done(); });
        } else {
            r->reader_idle = hand_over;
            r->freed.wait(hold, [&] { return r->cancel || done(); });
        }
        r->reader_idle = false;
    }
    return !r->cancel;
}

// Waits for slot b to be free; false when the reader is cancelled.
bool wait_for_slot(reader_state *r, const batch *b)
{
    std::unique_lock<std::mutex> hold(r->lock);
    r->awaited = b->number;
    return wait_until(r, hold, [&] { return !b->filled; });
}

// True when batch n (not one where the plan goes back on the drive) may be
// taken from the mapping without more than the window resident: the
// batches below it are let go far enough that its chunks and those still
// in use are at most MAP_WINDOW. With r->lock held.
bool has_room(const reader_state *r, uint64_t n)
{
    const uint64_t base = batch_base(r, n);
    const uint64_t to = batch_end(r, n);
    const size_t length = to > base ? mapped_length(r, base, to) : 0;
    if (length == 0 || r->released_below >= n)
        return true;
    // The chunks that hold the batch, map_ahead making the last whole.
    unsigned char *hi = chunk_floor(r->map + (base - r->base) * SECTOR_SIZE + length + MAP_CHUNK - 1);
    const size_t window = n >= ALONE_AFTER && g_filling.load() == 1 ? MAP_WINDOW_ALONE : MAP_WINDOW;
    const uint64_t low = batch_base(r, r->released_below);
    return chunk_floor(r->map + (low - r->base) * SECTOR_SIZE) + window >= hi;
}

bool goes_back(const reader_state *r, uint64_t n)
{
    return n > 0 && batch_base(r, n) < batch_base(r, n - 1);
}

// Before batch n is taken from the mapping, holding r->lock: waits until
// has_room and gives back the pages below the batches in use that release
// left (to_give_back). False when the reader is cancelled; returns early
// when batch n was filled in the reader's place meanwhile.
bool make_room(reader_state *r, uint64_t n, std::unique_lock<std::mutex> &hold)
{
    if (r->map == nullptr)
        return true;
    // The chunks held and given back only move forward: where the plan
    // goes back on the drive, every batch before is let go first, then
    // the hold is given back whole and taken up again from there.
    if (goes_back(r, n)) {
        r->awaited = n - 1;
        if (!wait_until(r, hold, [&] { return r->released_below >= n; }))
            return false;
        if (r->given_back == nullptr)
            r->given_back = chunk_floor(r->map);
        if (r->resident_to > r->given_back)
            madvise(r->given_back, (size_t)(r->resident_to - r->given_back), MADV_DONTNEED);
        r->given_back = chunk_floor(r->map + (batch_base(r, n) - r->base) * SECTOR_SIZE);
        r->resident_from = r->resident_to = nullptr;
    }
    r->awaited = r->released_below;
    if (!wait_until(r, hold, [&] { return r->fill_next != n || has_room(r, n); }, !goes_back(r, n)))
        return false;
    // What release left to give back (fills_are_fast false).
    unsigned char *from = nullptr;
    if (const size_t length = r->fill_next == n ? to_give_back(r, r->released_below, &from) : 0) {
        hold.unlock();
        madvise(from, length, MADV_DONTNEED);
        hold.lock();
    }
    return true;
}

// Sets slot b up for batch n of the plan.
void place_batch(reader_state *r, batch *b, uint64_t n)
{
    const read_span &span = *span_of_batch(r, n);
    b->mapped = 0;
    b->number = n;
    b->base = span.base + (n - span.batch0) * BATCH_SECTORS;
    b->from = b->base > span.first ? b->base : span.first;
    b->to = b->base + BATCH_SECTORS < span.end ? b->base + BATCH_SECTORS : span.end;
    b->census_end = span.census_end;
}

// Hands filled batch b to the compare thread and the hashers, with r->lock held.
void publish(reader_state *r, batch *b)
{
    b->holders = 1 + r->algs;
    b->filled = true;
    r->fill_next = b->number + 1;
}

// What fill_for_reader leaves the reader to do.
enum class hand_over {
    sleep_on,   // the next batch waits for a slot or room: the reader may sleep on
    take_over,  // the reader is to go on (a batch to read with transfers, a lease
                // being broken, every batch filled)
    not_mine,   // nothing to fill in its place (a drive not mapped, fills that
                // were slow, the plan going back): the reader waits as it would
};

// Where the page cache holds the file in small folios, making a batch
// resident maps each page alone (fifty times as long): that, and giving the
// pages back, is left to the reader beside the compare until enough batches
// in a row were made resident fast, by either.
constexpr auto SLOW_FILL = std::chrono::microseconds(20);
constexpr unsigned HAND_OVER_AFTER = 8;

// With r->lock held: a batch was made resident from the mapping, slowly or not.
void note_fill(reader_state *r, bool slow)
{
    r->fast_fills = slow ? 0 : std::min(r->fast_fills + 1, HAND_OVER_AFTER);
}

bool fills_are_fast(const reader_state *r)
{
    return r->fast_fills >= HAND_OVER_AFTER;
}

// With r->lock held, while the reader sleeps waiting for room or a slot:
// fills the next batches that the page cache holds from the mapping in the
// reader's place, so that a compare of cached drives goes on without waking
// it for every chunk (a wake-up interrupts a sleeping processor: on both
// sides, a fifth of a cached compare's time).
hand_over fill_for_reader(reader_state *r)
{
    if (r->map == nullptr || r->map_stopped || !r->census_on_release || r->cancel || !fills_are_fast(r))
        return hand_over::not_mine;
    while (r->fill_next < r->batches) {
        const uint64_t n = r->fill_next;
        batch *b = &r->ring[n % READER_RING];
        if (b->filled)
            return hand_over::sleep_on;
        if (goes_back(r, n))
            return hand_over::not_mine;
        if (!has_room(r, n))
            return hand_over::sleep_on;
        // As the reader looks at the lease before every batch.
        if (lease_breaking(r))
            return hand_over::take_over;
        place_batch(r, b, n);
        const unsigned char *resident = r->resident_to;
        const auto start = std::chrono::steady_clock::now();
        if (!fill_from_map(r, b))
            return hand_over::take_over;
        if (r->resident_to != resident)
            note_fill(r, std::chrono::steady_clock::now() - start >= SLOW_FILL);
        b->counted = false;
        if (r->census != nullptr)
            memset(b->classes, CENSUS_UNKNOWN, sizeof b->classes);
        publish(r, b);
        map_ahead(r);
        if (!fills_are_fast(r))
            return hand_over::not_mine;
    }
    return hand_over::take_over;
}

void release(reader_state *r, batch *b)
{
    bool filled = false, wake = false;
    {
        std::lock_guard<std::mutex> hold(r->lock);
        if (--b->holders != 0)
            return;
        b->filled = false;
        // Each holder lets go of the batches in order: with this one all
        // before it are let go.
        if (b->number >= r->released_below) {
            r->released_below = b->number + 1;
            unsigned char *from = nullptr;
            if (fills_are_fast(r))
                if (const size_t length = to_give_back(r, r->released_below, &from))
                    madvise(from, length, MADV_DONTNEED);
        }
        hand_over h = hand_over::not_mine;
        if (r->reader_idle) {
            const uint64_t before = r->fill_next;
            h = fill_for_reader(r);
            filled = r->fill_next != before;
        }
        // Only the reader waits for a release, and only for the one it named.
        wake = h == hand_over::take_over ||
               (h == hand_over::not_mine && (filled || b->number >= r->awaited));
    }
    // Woken outside the lock, so that none wakes only to wait for it.
    if (filled)
        r->changed.notify_all();
    if (wake)
        r->freed.notify_one();
}

// Counts its reader thread into g_filling until done or its end.
struct filling {
    bool on = true;
    filling() { g_filling++; }
    void done()
    {
        if (on)
            g_filling--;
        on = false;
    }
    ~filling() { done(); }
};

void reader_main(reader_state *r)
{
    filling counted;
    for (;;) {
        // The batches are filled in order, by this thread or, while it
        // sleeps, by whoever lets a batch go (fill_for_reader): r->fill_next
        // is the next, and moves only while this thread waits.
        uint64_t n;
        {
            std::unique_lock<std::mutex> hold(r->lock);
            n = r->fill_next;
            if (n >= r->batches)
                break;
            // A full ring is waited on until two slots are free: the reader
            // then sleeps and is woken once for two batches.
            const batch *wait_on = &r->ring[n % READER_RING];
            if (n + 1 < r->batches && wait_on->filled)
                wait_on = &r->ring[(n + 1) % READER_RING];
            r->awaited = wait_on->number;
            if (!wait_until(r, hold, [&] { return r->fill_next != n || !wait_on->filled; }, true))
                return;
            if (r->fill_next != n)
                continue;
        }
        check_lease(r);
        {
            std::unique_lock<std::mutex> hold(r->lock);
            if (!make_room(r, n, hold))
                return;
            if (r->fill_next != n)
                continue;
        }
        batch *b = &r->ring[n % READER_RING];
        place_batch(r, b, n);
        const unsigned char *resident = r->resident_to;
        const auto start = std::chrono::steady_clock::now();
        fill_batch(r, b);
        const bool made_resident = b->mapped != 0 && r->resident_to != resident;
        const bool slow = std::chrono::steady_clock::now() - start >= SLOW_FILL;
        // A batch that a transfer just wrote is in this processor's cache:
        // it is counted here, beside the compare. A drive read from its
        // mapping is counted as the caller lets go of each batch
        // (count_census): always there, so that its runs stay in order.
        b->counted = false;
        if (!r->census_on_release)
            count_census(r, b);
        else if (r->census != nullptr)
            memset(b->classes, CENSUS_UNKNOWN, sizeof b->classes);
        {
            std::lock_guard<std::mutex> hold(r->lock);
            if (made_resident)
                note_fill(r, slow);
            publish(r, b);
            r->changed.notify_all();
        }
        if (b->mapped != 0)
            map_ahead(r);
    }
    counted.done();
    // The last batches are still compared and hashed: their pages stay
    // guarded until every one is let go.
    for (batch &b : r->ring)
        if (!wait_for_slot(r, &b))
            return;
    // Nothing of the mapping is in use any more: whoever wants the file need not wait.
    r->map_stopped = true;
    release_lease(r);
}

// The hasher threads a span needs: one per algorithm, and one more per
// algorithm for its windows.
int lanes_of(const span_hash *s)
{
    return s->choice.count * (span_window_sectors(s) != 0 ? 2 : 1);
}

// Feeds lane index of every span the sectors of b it takes, in runs of
// readable and of unreadable sectors: lanes below the span's algorithm count
// are its whole digests, the next as many its windows.
void hash_batch(reader_state *r, const batch *b, int index)
{
    for (int t = 0; t < r->take_count; t++) {
        const span_take &take = r->takes[t];
        if (index >= lanes_of(take.span))
            continue;
        const bool window = index >= take.span->choice.count;
        const int alg = window ? index - take.span->choice.count : index;
        uint64_t lo = take.from > b->from ? take.from : b->from;
        uint64_t hi = take.to < b->to ? take.to : b->to;
        while (lo < hi) {
            bool ok = b->status[lo - b->base] == XFER_OK;
            uint64_t run = lo + 1;
            while (run < hi && (b->status[run - b->base] == XFER_OK) == ok)
                run++;
            const unsigned char *data = ok ? b->data + (lo - b->base) * SECTOR_SIZE : nullptr;
            if (window)
                span_hash_feed_windows(take.span, alg, data, run - lo);
            else
                span_hash_feed_alg(take.span, alg, data, run - lo);
            lo = run;
        }
    }
}

void hasher_main(reader_state *r, int index)
{
    for (uint64_t n = 0; n < r->batches; n++) {
        batch *b = &r->ring[n % READER_RING];
        {
            std::unique_lock<std::mutex> hold(r->lock);
            r->changed.wait(hold, [&] { return r->cancel || (b->filled && b->number == n); });
            if (r->cancel)
                return;
        }
        hash_batch(r, b, index);
        release(r, b);
    }
}

// Prints the messages of the held batch's sectors below stop not yet shown.
void show_messages(reader_state *r, uint64_t stop)
{
    const batch *b = &r->ring[r->held % READER_RING];
    for (const message_at &m : b->marks)
        if (m.lba >= r->shown_below && m.lba < stop)
            say_text("%.*s", (int)m.length, b->messages.text + m.offset);
    if (stop > r->shown_below)
        r->shown_below = stop;
}

// Lets go of the batch held, after showing what its reads had to say.

void let_go(reader_state *r)
{
    if (!r->holding)
        return;
    batch *b = &r->ring[r->held % READER_RING];
    show_messages(r, b->to);
    count_census(r, b);
    r->holding = false;
    *r->window = sector_window{};
    release(r, b);
}

// Takes hold of batch n, waiting for the reader to fill it.
void take_hold(reader_state *r, uint64_t n)
{
    batch *b = &r->ring[n % READER_RING];
    std::unique_lock<std::mutex> hold(r->lock);
    r->changed.wait(hold, [&] { return b->filled && b->number == n; });
    r->held = n;
    r->taken = n + 1;
    r->holding = true;
    // Spans need not ascend: what is shown counts from the batch's start.
    r->shown_below = b->from;
    // While the batch's reads had nothing to say, its sectors are handed
    // out without a call.
    if (b->marks.empty())
        *r->window = {b->from, b->to, b->base, b->data, b->status,
                      r->census_on_release && r->census != nullptr ? b->classes : nullptr};
}

// Lets go of the batch held and of every batch before until, in order and
// with their messages shown.
void pass_before(reader_state *r, uint64_t until)
{
    let_go(r);
    for (uint64_t next = r->taken; next < until; next++) {
        take_hold(r, next);
        let_go(r);
    }
}

// The same; then holds batch until when it is one.
void pass_to(reader_state *r, uint64_t until)
{
    pass_before(r, until);
    if (until < r->batches)
        take_hold(r, until);
}

// Joins t unless it is the calling thread (a run ended from a reader thread
// that found no memory: the program's end takes that one).
void join(std::thread &t)
{
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
        t.join();
}

// Joins the threads; with cancel they stop at their next batch, else they
// end once every batch is read and hashed.
void stop_threads(reader_state *r, bool cancel = true)
{
    if (cancel) {
        std::lock_guard<std::mutex> hold(r->lock);
        r->cancel = true;
        r->changed.notify_all();
        r->freed.notify_all();
    }
    join(r->reader_thread);
    for (std::thread &t : r->hashers)
        join(t);
}

// Starts the threads with the stop signals blocked, so that a signal always
// reaches the compare thread and never cuts a read short on a reader. A
// thread that cannot be started (no memory for its stack, the process's
// thread limit) ends the run: the compare cannot go on without it.
void start_threads(reader_state *r)
{
    r->hashers.reserve((size_t)r->algs);
    char why[PATH_MAX + 160] = "";
    try {
        stop_signals_blocked quiet;
        r->reader_thread = std::thread(reader_main, r);
        for (int i = 0; i < r->algs; i++)
            r->hashers.emplace_back(hasher_main, r, i);
    } catch (const std::system_error &e) {
        snprintf(why, sizeof why, "Unable to start a %s thread for %s: %s",
                 r->reader_thread.joinable() ? "hasher" : "reader", r->dcb->identity.device_path,
                 strerror(e.code().value()));
    }
    if (why[0] != '\0')
        fail_run(why);  // the run's end stops the threads already started first
}

// The batch buffers of the ring, taken before any thread starts, so that a
// run without the memory for them ends on the compare thread.
void allocate_ring(reader_state *r)
{
    for (batch &b : r->ring) {
        // Mapped rather than taken from the heap, so that its pages can be
        // given back while the slot holds batches of the drive's mapping;
        // they take memory only once a batch is read into them.
        void *own = mmap(nullptr, BATCH_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (own == MAP_FAILED)
            out_of_memory();
        b.own = static_cast<unsigned char *>(own);
        // At most one mark a sector: the reader thread never allocates.
        b.marks.reserve(BATCH_SECTORS);
    }
}

// ---------------------------------------------------------------- sampling reads

// True when the span takes the sector at lba next.
bool takes_next(const span_hash *s, uint64_t lba)
{
    return !span_hash_complete(s) && span_hash_next(s) == lba;
}

bool wanted(const reader_state *r, uint64_t lba)
{
    for (int i = 0; i < r->span_count; i++)
        if (takes_next(r->spans[i], lba))
            return true;
    return false;
}

void feed(reader_state *r, uint64_t lba, int status, const unsigned char *sector)
{
    for (int i = 0; i < r->span_count; i++)
        if (takes_next(r->spans[i], lba))
            span_hash_feed(r->spans[i], status == XFER_OK ? sector : nullptr, 1);
}

void catch_up(reader_state *r, uint64_t stop)
{
    for (uint64_t lba = r->next; lba < stop; lba++) {
        if (!wanted(r, lba))
            continue;
        unsigned char *sector = nullptr;
        int status = read_lba(r->dcb, lba, &sector);
        feed(r, lba, status, sector);
    }
    if (stop > r->next)
        r->next = stop;
}

// Maps the drive from base up to the last batch's end (or the drive's),
// read-only, when its backend allows it; the batches fall back to transfers
// where this fails.
void map_drive(reader_state *r)
{
    const disk_control_block *dcb = r->dcb;
    if (!disk_backend_of(dcb)->mappable || dcb->io.fd < 0)
        return;
    // Only a file can hold a lease, so only a file is mapped: the pages of a
    // block device could go (a device that shrinks or goes away) with
    // nothing to say so before the compare touches them.
    struct stat st;
    if (fstat(dcb->io.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    uint64_t end = r->reach;
    if (end > dcb->geometry.total_sectors)
        end = dcb->geometry.total_sectors;
    // A file shorter than the drive it stands for reads as zeros in its last
    // page and faults past it: only its whole sectors are mapped, and the
    // batches past them are left to the transfers, which end at its data.
    if ((uint64_t)st.st_size / SECTOR_SIZE < end)
        end = (uint64_t)st.st_size / SECTOR_SIZE;
    int64_t offset;
    if (end <= r->base || !lba_to_offset(r->base, &offset) ||
        (end - r->base) > SIZE_MAX / SECTOR_SIZE)
        return;
    const size_t length = (size_t)(end - r->base) * SECTOR_SIZE;
    // The mapping starts at the chunk that holds the first batch.
    const size_t lead = (size_t)((uint64_t)offset % MAP_CHUNK);
    // Two drives' mappings that agree in address bits 12-27 make the
    // compare's loads of a sector pair alias in the processor's caches (a
    // third slower), as drives of the same size mapped side by side do. So
    // each mapping starts a different number of pages past a 256 MiB
    // boundary inside an address range reserved for it (address space only).
    constexpr size_t alias_span = (size_t)1 << 28;
    static std::atomic<unsigned> readers_mapped{0};
    // Whole chunks apart, so that the addresses keep agreeing with the file
    // offsets in a chunk.
    const size_t shift = (size_t)(readers_mapped++ % 16) * 7 * MAP_CHUNK;
    if (length > SIZE_MAX - 2 * alias_span - lead)
        return;
    const size_t hold_length = lead + length + 2 * alias_span;
    void *hold = mmap(nullptr, hold_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (hold == MAP_FAILED)
        return;
    const uintptr_t start = ((uintptr_t)hold + alias_span - 1) / alias_span * alias_span + shift;
    if (!take_lease(r)) {
        munmap(hold, hold_length);
        return;
    }
    // The size again under the lease: a truncate that came before it.
    if (fstat(dcb->io.fd, &st) != 0 || (uint64_t)st.st_size / SECTOR_SIZE < end) {
        release_lease(r);
        munmap(hold, hold_length);
        return;
    }
    void *m = mmap(reinterpret_cast<void *>(start), lead + length, PROT_READ, MAP_SHARED | MAP_FIXED,
                   dcb->io.fd, (off_t)(offset - (int64_t)lead));
    if (m == MAP_FAILED) {
        release_lease(r);
        munmap(hold, hold_length);
        return;
    }
    r->map = static_cast<unsigned char *>(m) + lead;
    r->map_limit = r->map + length;
    r->map_offset = offset;
    r->map_end = end;
    r->map_hold = hold;
    r->map_hold_length = hold_length;
}

// Lays the spans out in batches, takes the ring and the mapping and starts
// the threads (none when there is nothing to read).
void start_reading(reader_state *r, const reader_span *spans, int count)
{
    bool census = false;
    r->plan.reserve((size_t)count);
    r->asked.reserve((size_t)count);
    for (int i = 0; i < count; i++) {
        read_span p{};
        p.first = spans[i].first;
        p.end = spans[i].end < p.first ? p.first : spans[i].end;
        p.census_end = spans[i].census_end < p.end ? spans[i].census_end : p.end;
        // Joined to the span before when it goes on from its end and the
        // census takes all of that one: the census and the messages are then
        // those of reading each span alone (a batch whose transfer fails is
        // read sector by sector through read_lba, wherever its bounds lie).
        if (!r->plan.empty()) {
            read_span &before = r->plan.back();
            if (p.end > p.first && before.end > before.first && before.end == p.first &&
                before.census_end == before.end) {
                r->batches -= before.batches;
                before.end = p.end;
                before.census_end = p.census_end;
                before.batches = (before.end - before.base + BATCH_SECTORS - 1) / BATCH_SECTORS;
                r->batches += before.batches;
                if (before.base + before.batches * BATCH_SECTORS > r->reach)
                    r->reach = before.base + before.batches * BATCH_SECTORS;
                r->asked.push_back({p.end, r->plan.size() - 1});
                continue;
            }
        }
        p.base = p.first - p.first % BATCH_ALIGN;
        p.batch0 = r->batches;
        p.batches = p.end > p.first ? (p.end - p.base + BATCH_SECTORS - 1) / BATCH_SECTORS : 0;
        if (p.batches > 0) {
            if (r->batches == 0 || p.base < r->base)
                r->base = p.base;
            if (p.base + p.batches * BATCH_SECTORS > r->reach)
                r->reach = p.base + p.batches * BATCH_SECTORS;
        }
        census = census || p.census_end > p.first;
        r->batches += p.batches;
        r->plan.push_back(p);
        r->asked.push_back({p.end, r->plan.size() - 1});
    }
    if (r->batches == 0)
        return;
    r->census = census ? census_of(r->dcb) : nullptr;
    r->census_on_release = disk_backend_of(r->dcb)->mappable != 0;
    allocate_ring(r);
    map_drive(r);
    r->held = r->batches;
    {
        std::lock_guard<std::mutex> hold(g_open_lock);
        g_open.push_back(r);
    }
    start_threads(r);
}

reader_state *new_reader(sector_reader **reader, disk_control_block *dcb)
{
    *reader = new (std::nothrow) sector_reader();
    reader_state *r = new (std::nothrow) reader_state();
    if (*reader == nullptr || r == nullptr)
        out_of_memory();
    (*reader)->state = r;
    r->window = &(*reader)->window;
    r->dcb = dcb;
    return r;
}

}  // namespace

sector_reader *open_sector_reader(disk_control_block *dcb, uint64_t first, uint64_t end,
                                  span_hash *const *spans, int span_count, bool every_sector,
                                  uint64_t census_end)
{
    sector_reader *reader;
    reader_state *r = new_reader(&reader, dcb);
    r->first = first;
    r->end = end < first ? first : end;
    r->next = first;
    if (span_count > READER_MAX_SPANS)
        span_count = READER_MAX_SPANS;
    for (int i = 0; i < span_count; i++) {
        span_hash *s = spans[i];
        // A span left behind (a gap between the regions read) is read up to here first.
        if (!span_hash_complete(s) && span_hash_next(s) < first) {
            sector_reader *gap = open_sector_reader(dcb, span_hash_next(s), first, &s, 1);
            close_sector_reader(gap, true);
        }
        r->spans[r->span_count++] = s;
    }
    r->threaded = every_sector || r->span_count > 0;
    if (!r->threaded || r->end == r->first)
        return reader;

    for (int i = 0; i < r->span_count; i++) {
        span_hash *s = r->spans[i];
        uint64_t from = span_hash_next(s), to = s->first + s->count;
        if (to > r->end)
            to = r->end;
        if (span_hash_complete(s) || from >= to)
            continue;
        r->takes[r->take_count++] = {s, from, to};
        if (lanes_of(s) > r->algs)
            r->algs = lanes_of(s);
    }
    const reader_span one = {first, r->end, census_end};
    start_reading(r, &one, 1);
    return reader;
}

sector_reader *open_sector_plan(disk_control_block *dcb, const reader_span *spans, int count)
{
    sector_reader *reader;
    reader_state *r = new_reader(&reader, dcb);
    r->threaded = true;
    start_reading(r, spans, count);
    return reader;
}

void next_sector_span(sector_reader *reader)
{
    reader_state *r = reader->state;
    if (r->cur >= r->asked.size())
        return;
    const reader_state::asked_span &a = r->asked[r->cur++];
    const read_span &p = r->plan[a.read];
    if (p.batches == 0)
        return;
    // What the caller did not ask for of this span is let go with its
    // messages shown, as closing a reader of it with finish would. The
    // batch that the next span goes on in is held on to, its messages
    // shown up to this span's end.
    if (a.end == p.end) {
        pass_before(r, p.batch0 + p.batches);
        return;
    }
    const uint64_t n = p.batch0 + (a.end - p.base) / BATCH_SECTORS;
    if (!r->holding || r->held != n) {
        pass_before(r, n);
        take_hold(r, n);
    }
    show_messages(r, a.end);
}

int reader_sector_outside(sector_reader *reader, uint64_t lba, unsigned char **sector)
{
    reader_state *r = reader->state;
    if (!r->threaded) {
        catch_up(r, lba);
        int status = read_lba(r->dcb, lba, sector);
        if (lba >= r->next) {
            feed(r, lba, status, *sector);
            r->next = lba + 1;
        }
        return status;
    }
    const read_span &p = r->plan[r->asked[r->cur].read];
    uint64_t n = p.batch0 + (lba - p.base) / BATCH_SECTORS;
    if (!r->holding || r->held != n)
        pass_to(r, n);
    show_messages(r, lba + 1);
    batch *b = &r->ring[n % READER_RING];
    *sector = b->data + (lba - b->base) * SECTOR_SIZE;
    return b->status[lba - b->base];
}

void close_sector_reader(sector_reader *reader, bool finish)
{
    reader_state *r = reader->state;
    if (!r->threaded) {
        if (finish)
            catch_up(r, r->end);
    } else if (r->batches > 0) {
        // What is left is read and hashed, and its messages shown.
        if (finish)
            pass_to(r, r->batches);
        else if (r->holding)
            count_census(r, &r->ring[r->held % READER_RING]);  // the caller's last batch
        // A finished reader's hashers still have the last batches to digest.
        stop_threads(r, !finish);
        {
            std::lock_guard<std::mutex> hold(g_open_lock);
            for (size_t i = 0; i < g_open.size(); i++)
                if (g_open[i] == r)
                    g_open.erase(g_open.begin() + (long)i);
        }
        for (int t = 0; t < r->take_count; t++)
            span_hash_sync(r->takes[t].span);
        for (batch &b : r->ring) {
            if (b.own != nullptr)
                munmap(b.own, BATCH_BYTES);
            free(b.messages.text);
        }
        if (r->map_hold != nullptr)
            munmap(r->map_hold, r->map_hold_length);
        release_lease(r);
    }
    delete r;
    delete reader;
}

void stop_sector_readers()
{
    std::vector<reader_state *> open;
    {
        std::lock_guard<std::mutex> hold(g_open_lock);
        open = g_open;
    }
    for (reader_state *r : open)
        stop_threads(r);
}
