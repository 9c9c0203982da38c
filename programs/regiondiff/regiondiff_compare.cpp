// regiondiff: region compare, excess scan, the compare run and its summary.
#include "regiondiff_compare.h"
#include "base/ull.h"
#include "read/census.h"
#include "read/equal_run.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The run's totals and accepted pairing; t starts at zero and is never reset.
compare_totals t;
region_matching matching;

// The range lists of a call are used by that call only: each routine keeps
// its lists for the run and empties them at the start of every call.
range_list *diff_list;
fill_tally fills;  // scan_region's, reset by every call

range_list *empty_list(range_list *&slot) {
    if (slot == nullptr) {
        slot = create_range_list();
    } else {
        slot->count = 0;
        slot->more = 0;
    }
    return slot;
}

// Same text on standard output and in the run log.
__attribute__((format(printf, 2, 3))) void both(FILE *log, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
}

bool hashing(const run_hashes *h) {
    return h != nullptr && h->choice.count > 0;
}

// The spans a reader of one drive feeds: the pair's region (when there is
// one) and the drive as a whole; none without hashes.
int spans_of(const run_hashes *h, span_hash *region, span_hash *drive, span_hash *spans[2]) {
    int n = 0;
    if (!hashing(h))
        return 0;
    if (region != nullptr)
        spans[n++] = region;
    spans[n++] = drive;
    return n;
}

// Without hashes do_compare reads each drive with one reader for the whole
// run (read.h, open_sector_plan): its spans are those the pairs and the
// scans would open readers of, in the same order. Null: a reader for each.
sector_reader *src_plan, *dst_plan;

// Done with the span of a pair or scan: on to the plan's next, or closed.
void done_with(sector_reader *reader) {
    if (reader == src_plan || reader == dst_plan)
        next_sector_span(reader);
    else
        close_sector_reader(reader, true);
}

// A read error: the readers end without reading on.
void end_reader(sector_reader *reader) {
    close_sector_reader(reader, false);
    if (reader == src_plan)
        src_plan = nullptr;
    if (reader == dst_plan)
        dst_plan = nullptr;
}

// The run's work: each compared pair, then each unmatched destination region, in the order do_compare takes them.
std::vector<region_work> work_of(const region_entry *src_regions, int dst_count, const region_entry *dst_regions)
{
    std::vector<region_work> work;
    for (int r = 0; r < matching.compare_count; ++r) {
        int d = matching.ml[r];
        if (d < 0)
            continue;
        const region_entry &s = src_regions[r], &e = dst_regions[d];
        region_work w;
        w.src = r;
        w.dst = d;
        w.src_first = s.start_lba;
        w.dst_first = e.start_lba;
        w.compare = s.length < e.length ? s.length : e.length;
        if (s.length < e.length) {
            w.scan_first = e.start_lba + w.compare;
            w.scan_end = e.start_lba + e.length;
        }
        work.push_back(w);
    }
    if (matching.unmatched_count != 0)
        for (int d = 0; d < dst_count; ++d)
            if (matching.uml[d] == -1) {
                region_work w;
                w.dst = d;
                w.scan_first = dst_regions[d].start_lba;
                w.scan_end = dst_regions[d].start_lba + dst_regions[d].length;
                work.push_back(w);
            }
    return work;
}

// The spans of every pair and scan of the run from item first on, in the
// order do_compare takes them; the item first goes on from current (null:
// from its start). A resumed run takes no census.
void open_plans(disk_control_block *src, disk_control_block *dst, const std::vector<region_work> &work,
                size_t first, const checkpoint_state *current, bool census)
{
    std::vector<reader_span> src_spans, dst_spans;
    for (size_t i = first; i < work.size(); ++i) {
        const region_work &w = work[i];
        const checkpoint_state *c = i == first ? current : nullptr;
        if (w.src >= 0 && (c == nullptr || !c->scanning)) {
            const uint64_t k = c != nullptr ? c->tally.done : 0;
            src_spans.push_back({w.src_first + k, w.src_first + w.compare, census ? w.src_first + w.compare : 0});
            dst_spans.push_back({w.dst_first + k, w.dst_first + w.compare, census ? w.dst_first + w.compare : 0});
        }
        if (w.src < 0 || w.scan_end > w.scan_first) {
            const uint64_t from = c != nullptr && c->scanning ? c->lba : w.scan_first;
            dst_spans.push_back({from, w.scan_end, census ? w.scan_end : 0});
        }
    }
    src_plan = open_sector_plan(src, src_spans.data(), (int)src_spans.size());
    dst_plan = open_sector_plan(dst, dst_spans.data(), (int)dst_spans.size());
}

// ---- checkpoints

region_checkpoint *ckp = nullptr;  // null: the run keeps none
region_progress progress;          // the layouts, the work and the items finished
size_t item_at = 0;                // the work item in hand
bool item_begun = false;           // it has begun: its records are the report's last
bool compare_over = false;         // its compare is done
bool in_scan = false;              // it is in its scan
compare_tally *item_tally = nullptr;  // its compare's counts; null: an examined region
const uint64_t *item_scanned = nullptr;
std::vector<unsigned char> scan_bytes;  // the scan's other fill bytes, each once, as met
// The item being given back from the checkpoint, and whether it was finished.
const checkpoint_state *compare_was = nullptr, *scan_was = nullptr;
bool was_finished = false;
// With hashes: the pair's spans while it is read, then their whole digests
// once it is done (the item's spans in the checkpoint).
span_hash *item_spans[2] = {nullptr, nullptr};
std::vector<span_state> item_span_states;
run_hashes *run_h = nullptr;  // the run's hashes, kept (null: none kept)

checkpoint_state item_state()
{
    checkpoint_state st;
    if (item_tally != nullptr) {
        st.tally = *item_tally;
        if (compare_over || in_scan)
            st.tally.done = progress.work[item_at].compare;
        if (diff_list != nullptr && diff_list->full != nullptr)
            st.diffs = diff_list->full->ranges;
    }
    st.scanning = in_scan;
    st.lba = in_scan ? *item_scanned : st.tally.done;
    if (in_scan) {
        for (int c = 0; c < FILL_CLASS_COUNT; c++) {
            st.fill_count[c] = fills.count[c];
            if (fills.ranges[c] != nullptr && fills.ranges[c]->full != nullptr)
                st.fill_ranges[c] = fills.ranges[c]->full->ranges;
        }
        st.other_bytes = scan_bytes;
    }
    if (item_spans[0] != nullptr)
        st.spans = {span_hash_state(item_spans[0]), span_hash_state(item_spans[1])};
    else
        st.spans = item_span_states;
    return st;
}

// Every 256 positions of a loop, at the LBAs it has reached (src_lba: none
// in a scan): each kept span plans its next state.
void plan_spans(uint64_t pos, const uint64_t *src_lba, uint64_t dst_lba)
{
    if (run_h == nullptr || (pos & 255) != 0)
        return;
    if (src_lba != nullptr) {
        span_hash_plan(&run_h->src_drive, *src_lba);
        if (item_spans[0] != nullptr)
            span_hash_plan(item_spans[0], *src_lba);
    }
    span_hash_plan(&run_h->dst_drive, dst_lba);
    if (item_spans[1] != nullptr)
        span_hash_plan(item_spans[1], dst_lba);
}

void write_region_checkpoint()
{
    if (ckp == nullptr)
        return;
    compare_checkpoint &c = ckp->base;
    checkpoint_state st = c.st;
    st.written = time(nullptr);
    progress.has_current = item_begun;
    progress.current = item_begun ? item_state() : checkpoint_state();
    // A hashed pair before its digests are set up has read nothing: it is begun again.
    if (item_begun && run_h != nullptr && progress.work[item_at].src >= 0 && progress.current.spans.empty()) {
        progress.has_current = false;
        progress.current = checkpoint_state();
    }
    st.part = region_progress_text(progress);
    if (run_h != nullptr)
        st.spans = {span_hash_state(&run_h->src_drive), span_hash_state(&run_h->dst_drive)};
    // The shared fields' position: the sector pairs compared so far, which
    // the first digests lie within; the counts are the part's.
    uint64_t compared = 0;
    for (const checkpoint_state &d : progress.done)
        compared += d.tally.done;
    st.tally.done = st.lba = compared + (progress.has_current ? progress.current.tally.done : 0);
    const int err = checkpoint_write(c.path, st);
    if (err != 0 && !c.failed) {
        c.failed = true;
        fflush(stdout);
        fprintf(stderr, "Checkpoint %s could not be written: %s\n", c.path, strerror(err));
        if (FILE *log = run_log_stream()) {
            fprintf(log, "Checkpoint ");
            log_text(log, c.path);
            fprintf(log, " could not be written: %s\n", strerror(err));
        }
    }
}

// In a compare or scan loop, at position pos of its item: every 10 seconds a checkpoint.
void checkpoint_now_and_then(uint64_t pos)
{
    if (ckp == nullptr || (pos & 255) != 0)
        return;
    const time_t now = time(nullptr);
    if (now - ckp->base.last < CHECKPOINT_SECONDS)
        return;
    ckp->base.last = now;
    write_region_checkpoint();
}

// The item in hand is done: its results go into the checkpoints after it.
void item_finished()
{
    // Those given back from the checkpoint are in progress already.
    if (ckp != nullptr && item_at >= progress.done.size()) {
        checkpoint_state st = item_state();
        if (st.scanning)
            st.lba = progress.work[item_at].scan_end;  // the loop leaves its last position behind
        progress.done.push_back(st);
    }
    ++item_at;
    item_begun = compare_over = in_scan = false;
    item_tally = nullptr;
    item_span_states.clear();
}

// Where the resumed run goes on, as a destination LBA.
uint64_t resume_lba(const disk_control_block *dst)
{
    const size_t i = progress.done.size();
    if (i >= progress.work.size())
        return dst->geometry.total_sectors;
    const region_work &w = progress.work[i];
    if (!progress.has_current)
        return w.src >= 0 ? w.dst_first : w.scan_first;
    return progress.current.scanning ? progress.current.lba : w.dst_first + progress.current.tally.done;
}

// Checks the checkpoint to resume from against this run's drives, options,
// layouts and pairing; "" when it may be resumed (progress then holds its items).
std::string take_resumed(const char *name, checkpoint_state *resumed)
{
    std::string why;
    const checkpoint_state &now = ckp->base.st;
    // The layouts first, where the rest would let it pass: what differs, said as such.
    if (checkpoint_read(name, resumed, &why) && resumed->program == now.program && resumed->options == now.options) {
        region_progress was;
        if (resumed->part.empty())
            return "it holds no region pairs";
        if (!region_progress_parse(resumed->part, &was, &why))
            return why;
        why = region_progress_differs(was, progress);
        if (why.empty())
            why = region_spans_differ(was, now.spans);
        if (!why.empty())
            return why;
        progress.done = was.done;
        progress.has_current = was.has_current;
        progress.current = was.current;
    }
    return compare_checkpoint_resume(&ckp->base, name, resumed);
}

}  // namespace

void begin_run_hashes(run_hashes *h, const hash_choice *choice, const disk_control_block *src,
                      const disk_control_block *dst) {
    h->choice = *choice;
    if (!hashing(h))
        return;
    span_hash_begin(&h->src_drive, choice, 0, src->geometry.total_sectors, false, 0);
    span_hash_begin(&h->dst_drive, choice, 0, dst->geometry.total_sectors, true, src->geometry.total_sectors);
}

void finish_run_hashes(FILE *log, disk_control_block *src, disk_control_block *dst, run_hashes *h) {
    if (!hashing(h))
        return;
    span_hash *s = &h->src_drive, *d = &h->dst_drive;
    close_sector_reader(open_sector_reader(src, span_hash_next(s), s->first + s->count, &s, 1), true);
    close_sector_reader(open_sector_reader(dst, span_hash_next(d), d->first + d->count, &d, 1), true);
    log_span_hashes(log, s, d);
    log_stored_hashes(log, "Source", src, s);
    log_stored_hashes(log, "Destination", dst, d);
}

void scan_region(FILE *log, disk_control_block *dst, uint64_t first, uint64_t end,
                 unsigned char src_fill, unsigned char dst_fill, time_t from,
                 uint64_t *zero_counter, uint64_t *nonzero_counter, run_hashes *h,
                 span_hash *region_span) {
    // A scan given back from a checkpoint: finished (its results only) or
    // going on from where it stood.
    const checkpoint_state *was = scan_was;
    const bool reads = was == nullptr || !was_finished;
    scan_was = nullptr;
    reset_fill_tally(&fills);
    uint64_t &scanned = *report_scan(&fills, first, end, 0);
    unsigned char other_byte = 0x00;  // fill byte of the scan's first other-fill sector
    bool other_seen = false;
    bool mixed = false;               // a later other-fill sector had another byte
    scan_bytes.clear();
    uint64_t scan_from = first;
    if (was != nullptr) {
        for (int c = 0; c < FILL_CLASS_COUNT; c++) {
            fills.count[c] = was->fill_count[c];
            checkpoint_restore_list(fills.ranges[c], was->fill_ranges[c]);
        }
        for (unsigned char b : was->other_bytes)
            found_other_fill(b);
        scan_bytes = was->other_bytes;
        other_seen = !scan_bytes.empty();
        other_byte = other_seen ? scan_bytes[0] : 0x00;
        mixed = scan_bytes.size() > 1;
        scan_from = was->lba;
        if (!reads)
            scanned = end > first ? end - 1 : first;  // as the loop leaves it
    }
    in_scan = true;
    item_scanned = &scanned;
    item_begun = true;

    uint64_t count = end > first ? end - first : 0;
    both(log, "scanning %llu unmatched sectors: %llu--%llu\n", (ull)count, (ull)first, (ull)end);
    span_hash *spans[2];
    int span_count = h != nullptr ? spans_of(h, region_span, &h->dst_drive, spans) : 0;
    sector_reader *reader = !reads ? nullptr : dst_plan != nullptr ? dst_plan :
        open_sector_reader(dst, scan_from, end, spans, span_count, true, end);
    for (uint64_t lba = scan_from; reads && lba < end; ++lba) {
        scanned = lba;
        feedback(from, 0, lba, dst->geometry.total_sectors);
        plan_spans(lba - first, nullptr, lba);
        checkpoint_now_and_then(lba - first);
        unsigned char *sector = nullptr;
        int status = reader_sector(reader, lba, &sector);
        if (status != 0) {
            log_disk_notes(log, dst);
            found_read_error(log, REPORT_DESTINATION, lba, status, true,
                             "dst read error 0x%02X on track starting at lba %llu\n", status,
                             (ull)lba);
            end_reader(reader);
            if (src_plan != nullptr)
                end_reader(src_plan);
            fflush(log);
            fflush(stdout);
            found_stop("a read error in a scan of destination sectors ended the run");
            exit(report_end(1));
        }
        unsigned char fill_byte = 0;
        const fill_class cls = classify_fill(sector, src_fill, dst_fill, &fill_byte);
        census_note(reader, lba, cls);
        tally_fill(&fills, cls, lba);
        if (cls == FILL_OTHER) {
            found_other_fill(fill_byte);
            if (std::find(scan_bytes.begin(), scan_bytes.end(), fill_byte) == scan_bytes.end())
                scan_bytes.push_back(fill_byte);
            if (!other_seen) {
                other_byte = fill_byte;
                other_seen = true;
                mixed = false;
            } else if (fill_byte != other_byte) {
                mixed = true;
            }
        }
    }
    if (reads)
        done_with(reader);
    report_scan_done();

    fprintf(log, "Zero fill:           %llu\n", (ull)fills.count[FILL_ZERO]);
    fprintf(log, "Src Byte fill (%02X): %llu\n", src_fill, (ull)fills.count[FILL_SRC]);
    if (src_fill == dst_fill)
        fprintf(log, "Dst Fill Byte same as Src Fill Byte\n");
    else
        fprintf(log, "Dst Byte fill (%02X): %llu\n", dst_fill, (ull)fills.count[FILL_DST]);
    fprintf(log, "Other fill   %c(%02X): %llu\n", mixed ? '+' : ' ', other_byte,
            (ull)fills.count[FILL_OTHER]);
    fprintf(log, "Other no fill:        %llu\n", (ull)fills.count[FILL_NONE]);
    print_fill_ranges(log, &fills);

    fflush(log);  // each scan's report is on file as it ends
    *zero_counter += fills.count[FILL_ZERO];
    *nonzero_counter += fills.count[FILL_SRC] + fills.count[FILL_DST] + fills.count[FILL_OTHER] +
                        fills.count[FILL_NONE];
}

int cmp_region(FILE *log, disk_control_block *src, const region_entry &src_region,
               unsigned char src_fill, disk_control_block *dst, const region_entry &dst_region,
               unsigned char dst_fill, time_t from, compare_totals *totals, run_hashes *h) {
    range_list *diffs = empty_list(diff_list);
    bool fewer = src_region.length < dst_region.length;  // source region shorter
    bool more = src_region.length > dst_region.length;   // source region longer
    uint64_t n = fewer ? src_region.length : dst_region.length;
    // The counts live in the report's tally, so that a run stopped in the
    // loop reports what it did up to there.
    compare_tally &tally = *report_compare(diffs, src_region.start_lba, dst_region.start_lba, n);
    uint64_t &match = tally.match, &differ = tally.differ, &byte_differ = tally.bytes_differ;
    // A pair given back from a checkpoint: its compare's results, and the
    // compare read on only when it had not got through.
    const checkpoint_state *was = compare_was;
    const bool was_done = was_finished;
    compare_was = nullptr;
    if (was != nullptr) {
        tally = was->tally;
        checkpoint_restore_list(diffs, was->diffs);
    }
    const uint64_t compare_from = was == nullptr ? 0 : was->scanning ? n : was->tally.done;
    const bool reads = was == nullptr || (!was_done && !was->scanning);
    item_tally = &tally;
    item_begun = true;

    // With hashes the source region is read whole, its sectors beyond a
    // shorter destination region too.
    span_hash src_span, dst_span;
    span_hash *src_spans[2], *dst_spans[2];
    int src_count = 0, dst_count = 0;
    if (hashing(h)) {
        span_hash_begin(&src_span, &h->choice, src_region.start_lba, src_region.length, false, 0);
        span_hash_begin(&dst_span, &h->choice, dst_region.start_lba, dst_region.length, true,
                        src_region.length);
        src_count = spans_of(h, &src_span, &h->src_drive, src_spans);
        dst_count = spans_of(h, &dst_span, &h->dst_drive, dst_spans);
        // Kept, the pair's digests go into the checkpoints; given back, they
        // go on from where the checkpoint's hashers stood (or are whole).
        if (run_h != nullptr) {
            span_hash_keep(&src_span);
            span_hash_keep(&dst_span);
            if (was != nullptr && was->spans.size() == 2) {
                span_hash_restore(&src_span, was->spans[0]);
                span_hash_restore(&dst_span, was->spans[1]);
            }
            item_spans[0] = &src_span;
            item_spans[1] = &dst_span;
        }
    }
    // A resumed pair's readers start where its compare stood: the spans
    // behind it are read up to there first.
    sector_reader *src_reader = !reads ? nullptr : src_plan != nullptr ? src_plan :
        open_sector_reader(src, src_region.start_lba + compare_from,
                           src_region.start_lba + (hashing(h) ? src_region.length : n), src_spans,
                           src_count, true, src_region.start_lba + n);
    sector_reader *dst_reader = !reads ? nullptr : dst_plan != nullptr ? dst_plan :
        open_sector_reader(dst, dst_region.start_lba + compare_from, dst_region.start_lba + n, dst_spans,
                           dst_count, true, dst_region.start_lba + n);

    fprintf(log, "Src base %llu Dst base %llu\n", (ull)src_region.start_lba, (ull)dst_region.start_lba);
    for (uint64_t k = compare_from; reads && k < n; ++k) {
        tally.done = k;
        feedback(from, 0, dst_region.start_lba + k, dst->geometry.total_sectors);
        const uint64_t src_lba = src_region.start_lba + k;
        plan_spans(k, &src_lba, dst_region.start_lba + k);
        checkpoint_now_and_then(k);
        unsigned char *src_sector = nullptr;
        unsigned char *dst_sector = nullptr;
        int src_status = reader_sector(src_reader, src_region.start_lba + k, &src_sector);
        int dst_status = reader_sector(dst_reader, dst_region.start_lba + k, &dst_sector);
        if (src_status != 0 || dst_status != 0) {
            log_disk_notes(log, src);
            log_disk_notes(log, dst);
        }
        // The log counts from the region's start, the record from the drive's.
        if (src_status != 0)
            found_read_error(log, REPORT_SOURCE, src_region.start_lba + k, src_status, true,
                             "src read error 0x%02X on track starting at lba %llu\n", src_status,
                             (ull)k);
        if (dst_status != 0)
            found_read_error(log, REPORT_DESTINATION, dst_region.start_lba + k, dst_status, true,
                             "dst read error 0x%02X on track starting at lba %llu\n", dst_status,
                             (ull)k);
        if (src_status != 0 || dst_status != 0) {
            end_reader(src_reader);
            end_reader(dst_reader);
            if (hashing(h)) {
                item_spans[0] = item_spans[1] = nullptr;
                span_hash_drop(&src_span);
                span_hash_drop(&dst_span);
            }
            return 1;
        }
        // Equal pairs both readers hold ready go as one run, up to the next
        // position that has a progress line, a hash plan or a checkpoint.
        const uint64_t quiet = run_h != nullptr || ckp != nullptr ? 255 - (k & 255) : UINT64_MAX;
        const uint64_t most =
            1 + std::min({feedback_quiet(0, dst_region.start_lba + k, dst->geometry.total_sectors), quiet, n - k - 1});
        if (const uint64_t run = equal_run(src_reader, src_region.start_lba + k, dst_reader,
                                           dst_region.start_lba + k, most)) {
            if (ckp != nullptr && item_at == 0)
                compare_checkpoint_pairs(&ckp->base, k, run, src_sector, dst_sector);
            match += run;
            k += run - 1;
            continue;
        }
        // The first pair's first sectors tie the checkpoints to the drives.
        if (ckp != nullptr && item_at == 0)
            compare_checkpoint_pair(&ckp->base, k, true, src_sector, dst_sector);
        const uint64_t positions = census_compare(src_reader, src_region.start_lba + k, src_sector, dst_reader,
                                                  dst_region.start_lba + k, dst_sector);
        byte_differ += positions;
        if (positions != 0) {
            ++differ;
            add_to_range(diffs, k);
        } else {
            ++match;
        }
    }
    if (reads) {
        done_with(src_reader);
        done_with(dst_reader);
    }
    compare_over = true;

    found_compare_result(log, {.width = 12, .range_label = "Diffs range: "},
                         {.compared = n, .match = match, .differ = differ,
                          .bytes_differ = byte_differ},
                         diffs);

    if (more) {
        found_source_excess(log, src_region.length, dst_region.length);
    }
    if (fewer) {
        both(log, "Source (%llu) has %llu fewer sectors than destination (%llu)\n",
             (ull)src_region.length, (ull)(dst_region.length - src_region.length),
             (ull)dst_region.length);
        bool unalloc = dst_region.chunk_class == CLASS_UNALLOC;
        scan_was = was != nullptr && was->scanning ? was : nullptr;
        was_finished = was_done;
        scan_region(log, dst, dst_region.start_lba + n, dst_region.start_lba + dst_region.length,
                    src_fill, dst_fill, from,
                    unalloc ? &totals->disk_excess_zero : &totals->part_excess_zero,
                    unalloc ? &totals->disk_excess_nonzero : &totals->part_excess_nonzero, h,
                    hashing(h) ? &dst_span : nullptr);
    }
    if (hashing(h))
        log_span_hashes(log, &src_span, &dst_span);
    if (item_spans[0] != nullptr) {
        // The spans end with this frame; their whole digests stay the item's.
        item_span_states = {span_hash_state(&src_span), span_hash_state(&dst_span)};
        item_spans[0] = item_spans[1] = nullptr;
    }
    fflush(log);  // each pair's report is on file as it ends

    totals->pair_sectors += n;
    // Booked by the destination region's class alone.
    if (dst_region.chunk_class == CLASS_PART) {
        ++totals->part_count;
        totals->part_diffs += differ;
        totals->part_sectors += n;
    } else if (dst_region.chunk_class == CLASS_UNALLOC) {
        ++totals->unalloc_count;
        totals->unalloc_diffs += differ;
        totals->unalloc_sectors += n;
    } else if (is_gpt_area(dst_region.chunk_class)) {
        ++totals->gpt_count;
        totals->gpt_diffs += differ;
        totals->gpt_sectors += n;
    } else {
        ++totals->boot_count;
        totals->boot_diffs += differ;
    }
    return 0;
}

void write_summary(FILE *log, const compare_totals &totals, bool gpt_line) {
    uint64_t boot = BOOT_TRACK_SECTORS * static_cast<uint64_t>(totals.boot_count);
    uint64_t src_total = boot + totals.part_sectors + totals.unalloc_sectors + totals.gpt_sectors;
    fprintf(log, "\nSummary\n");
    fprintf(log, "Boot tracks %2d    %10d diffs %10llu\n", totals.boot_count, static_cast<int>(boot),
            (ull)totals.boot_diffs);
    if (gpt_line)
        fprintf(log, "GPT areas   %2d    %10llu diffs %10llu\n", totals.gpt_count,
                (ull)totals.gpt_sectors, (ull)totals.gpt_diffs);
    fprintf(log, "Partitions  %2d    %10llu diffs %10llu\n", totals.part_count, (ull)totals.part_sectors,
            (ull)totals.part_diffs);
    fprintf(log, "Unallocated %2d    %10llu diffs %10llu\n", totals.unalloc_count,
            (ull)totals.unalloc_sectors, (ull)totals.unalloc_diffs);
    fprintf(log, "Total src sectors %10llu\n", (ull)src_total);
    fprintf(log, "Partition excess  %10llu zero %10llu non-zero %10llu\n",
            (ull)(totals.part_excess_zero + totals.part_excess_nonzero), (ull)totals.part_excess_zero,
            (ull)totals.part_excess_nonzero);
    fprintf(log, "Disk excess       %10llu zero %10llu non-zero %10llu\n",
            (ull)(totals.disk_excess_zero + totals.disk_excess_nonzero), (ull)totals.disk_excess_zero,
            (ull)totals.disk_excess_nonzero);
    fprintf(log, "Total dst sectors %10llu\n",
            (ull)(src_total + totals.part_excess_zero + totals.part_excess_nonzero +
                  totals.disk_excess_zero + totals.disk_excess_nonzero));
    // The lines above count 63 sectors for every boot track pair, as they
    // always have; this one counts what was read and compared.
    fprintf(log, "Sectors compared in all: %llu\n\n", (ull)totals.pair_sectors);
}

int do_compare(disk_control_block *src, int src_count, const region_entry *src_regions,
               disk_control_block *dst, int dst_count, const region_entry *dst_regions,
               unsigned char src_fill, unsigned char dst_fill, FILE *log, int assign, time_t from,
               run_hashes *h, pairing_mode mode, region_checkpoint *ck) {
    bool gpt = false;
    for (int i = 0; i < src_count; ++i)
        gpt = gpt || is_gpt_area(src_regions[i].chunk_class);
    for (int i = 0; i < dst_count; ++i)
        gpt = gpt || is_gpt_area(dst_regions[i].chunk_class);

    int status = match_regions(stdin, stdout, log, src_regions, src_count, dst_regions, dst_count,
                               assign, &matching, mode);
    if (status != 0)
        return status;
    // The class codes line above names the PC table's classes only.
    if (gpt)
        fprintf(log, "Chunk class codes: %c/%c GPT header and entry array, primary/backup\n",
                CLASS_GPT_PRIMARY, CLASS_GPT_BACKUP);
    // Pairs by index that join unlike regions are most often a moved or
    // resized layout: said before any sector is compared.
    if (mode == PAIR_INDEX && !assign)
        warn_index_pairs(stdout, log, src_regions, dst_regions, &matching);

    progress = region_progress();
    for (int i = 0; i < src_count; ++i)
        progress.layout[0].push_back({(unsigned char)src_regions[i].chunk_class, src_regions[i].start_lba,
                                      src_regions[i].length});
    for (int i = 0; i < dst_count; ++i)
        progress.layout[1].push_back({(unsigned char)dst_regions[i].chunk_class, dst_regions[i].start_lba,
                                      dst_regions[i].length});
    progress.work = work_of(src_regions, dst_count, dst_regions);
    const bool resuming = ck != nullptr && ck->base.path != nullptr && ck->resume_name != nullptr;
    checkpoint_state resumed;
    if (ck != nullptr && ck->base.path != nullptr) {
        ckp = ck;
        // The tie digests are of the first pair's first sectors.
        const region_work *first = progress.work.empty() || progress.work[0].src < 0 ? nullptr : &progress.work[0];
        ck->base.base[0] = first != nullptr ? first->src_first : 0;
        ck->base.base[1] = first != nullptr ? first->dst_first : 0;
        if (resuming) {
            const std::string why = take_resumed(ck->resume_name, &resumed);
            if (!why.empty()) {
                ckp = nullptr;
                compare_checkpoint_refused(log, ck->resume_name, why);
                return 1;
            }
            resumed.lba = resume_lba(dst);
            compare_checkpoint_log_resumed(log, resumed);
        }
        // The drives' digests go into the checkpoints, and go on from the resumed one's.
        if (hashing(h)) {
            run_h = h;
            compare_checkpoint_spans(&ck->base, &h->src_drive, &h->dst_drive, resuming ? &resumed : nullptr);
        }
        ck->base.last = time(nullptr);
    }
    if (ck != nullptr) {
        compare_checkpoint_start(&ck->base, resuming, progress.work.empty() ? 0 : progress.work[0].compare);
        if (ckp != nullptr)
            set_stop_hook(write_region_checkpoint);
    }
    // A resumed run gives the items finished before back from the checkpoint
    // (their log lines and records written again), and goes on in the next.
    const size_t done_before = progress.done.size();
    const std::vector<checkpoint_state> given = progress.done;
    const checkpoint_state *current = progress.has_current ? &progress.current : nullptr;
    if (!hashing(h))
        open_plans(src, dst, progress.work, done_before, current, !resuming);
    size_t item = 0;
    item_at = 0;
    const auto give_back = [&] {
        const checkpoint_state *was = item < done_before ? &given[item] : item == done_before ? current : nullptr;
        was_finished = item < done_before;
        ++item;
        return was;
    };
    int last = matching.compare_count - 1;
    int unpaired = 0;  // source regions the auto pairing left without partner
    for (int r = 0; r < matching.compare_count; ++r) {
        int d = matching.ml[r];
        if (d < 0) {
            ++unpaired;
            continue;
        }
        compare_was = give_back();
        const region_entry &s = src_regions[r];
        const region_entry &e = dst_regions[d];
        fprintf(log, "\n===========================================\n");
        fprintf(log, "Compare region %d of %d: src(%llu,%llu,%c) dst (%llu,%llu,%c)\n", r, last,
                (ull)s.start_lba, (ull)s.length, s.chunk_class, (ull)e.start_lba, (ull)e.length,
                e.chunk_class);
        printf("\nCompare region %d of %d: src(%llu,%llu) dst (%llu,%llu)\n", r, last,
               (ull)s.start_lba, (ull)s.length, (ull)e.start_lba, (ull)e.length);
        report_pair(r, d);
        status = cmp_region(log, src, s, src_fill, dst, e, dst_fill, from, &t, h);
        if (status != 0) {
            found_stop("a read error stopped a region pair; the pairs after it, the unmatched "
                        "regions and the summary were left out");
            return status;
        }
        item_finished();
    }
    // Source regions shown against region 0 but never compared.
    for (int r = matching.compare_count; r < src_count; ++r)
        found_unpaired_source(src_regions[r].length);
    if (unpaired != 0) {
        both(log, "\nSource regions without a partner (not compared)\n");
        for (int r = 0; r < matching.compare_count; ++r) {
            if (matching.ml[r] >= 0)
                continue;
            const region_entry &s = src_regions[r];
            both(log, "Unpaired: %2d%c %9llu %9llu %8llu\n", r, s.chunk_class,
                 (ull)s.start_lba, (ull)region_end(s), (ull)s.length);
            found_unpaired_source(s.length);
        }
    }

    if (matching.unmatched_count != 0) {
        both(log, "\nExamine unmatched regions of destination\n");
        for (int d = 0; d < dst_count; ++d) {
            if (matching.uml[d] != -1)
                continue;
            const region_entry &e = dst_regions[d];
            printf("Examine: %2d%c %9llu %9llu %8llu\n", d, e.chunk_class, (ull)e.start_lba,
                   (ull)region_end(e), (ull)e.length);
            fprintf(log, "\n===========================================\n");
            fprintf(log, "Examine: %2d%c %9llu--%9llu %8llu\n", d, e.chunk_class, (ull)e.start_lba,
                    (ull)region_end(e), (ull)e.length);
            report_pair(-1, d);
            scan_was = give_back();
            if (scan_was != nullptr && !scan_was->scanning)
                scan_was = nullptr;  // begun, not yet scanning: from its start
            scan_region(log, dst, e.start_lba, e.start_lba + e.length, src_fill, dst_fill, from,
                        &t.disk_excess_zero, &t.disk_excess_nonzero, h);
            item_finished();
        }
    }

    for (sector_reader **plan : {&src_plan, &dst_plan})
        if (*plan != nullptr) {
            close_sector_reader(*plan, true);
            *plan = nullptr;
        }
    set_stop_hook(nullptr);  // the work is done: a stop from here on has nothing to go on with
    ckp = nullptr;
    run_h = nullptr;
    write_summary(log, t, gpt);
    return 0;
}
