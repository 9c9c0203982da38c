// Checkpoints of a compare of two drives or partitions (compare_checkpoint.h).
#include "run/compare_checkpoint.h"

#include <algorithm>
#include <cstring>

#include "output/record.h"
#include "run/run.h"

namespace {

// Keeps a compare's checkpoint in step with the running loops and decides whether a saved one
// belongs to this run. Setup describes this run in st, and must come before resume, which holds
// the file's state against that description. The loops' counts stay with the caller and are
// reached through pointers, so a write copies their values of that moment, whether the timer or
// the stop hook asks for it. Pairs passing through feed digests of a few sectors, and a later
// resume reads those sectors again to recognise the drives.
compare_checkpoint *g_hooked = nullptr;  // the one the stop hook writes

// The stop hook takes no argument, so the checkpoint to write has to come from g_hooked.
void write_hooked()
{
    if (g_hooked != nullptr)
        compare_checkpoint_write(g_hooked);
}

// SHA-256 of count sectors from position first, read on this thread before
// the readers start; "" when one of them cannot be read.
std::string digest_of(disk_control_block *dcb, uint64_t base, uint64_t first, uint64_t count)
{
    sector_digest *d = sector_digest_new();
    for (uint64_t lba = base + first; lba < base + first + count; lba++) {
        unsigned char *sector = nullptr;
        if (read_lba(dcb, lba, &sector) != 0) {
            // Ending the digest here is for freeing it. The "" returned equals no recorded digest,
            // so a sector that cannot be read now refuses the resume.
            sector_digest_end(d);
            return "";
        }
        sector_digest_add(d, sector);
    }
    return sector_digest_end(d);
}

// Why the checkpoint st is no state of this run, or "".
std::string differs_from_run(const compare_checkpoint &c, const checkpoint_state &st)
{
    const checkpoint_state &now = c.st;
    if (st.program != now.program)
        return "it is a checkpoint of " + st.program + ", not of " + now.program;
    if (st.options != now.options)
        return "its options are " + st.options + ", this run's " + now.options;
    const char *const roles[] = {"source", "destination"};
    // Everything in it must lie where this run's compare and scan lie: a
    // file that says otherwise was not written by a run of these drives.
    const uint64_t S = now.drives[0].sectors, D = now.drives[1].sectors, N = S < D ? S : D;
    // With S = 1000 and D = 1500, N is 1000: a compare may stand at 0 to 1000, a scan at 1000 to
    // 1500 and then only with all 1000 pairs done. Without excess on the destination, D <= S, no
    // scan state is accepted.
    bool fits = st.tally.done <= N && st.first_count <= N && st.window_first + st.window_count <= N &&
                (st.scanning ? D > S && st.lba >= N && st.lba <= D && st.tally.done == N : st.lba <= N);
    for (const lba_range &r : st.diffs)
        fits = fits && r.high < N;
    // Fill ranges belong to the destination's excess, below the scan's position: with N = 1000 and
    // a scan at 1200 they must lie in 1000-1199. Before the scan the two bounds exclude each
    // other, so a fill range is then refused.
    for (int k = 0; k < FILL_CLASS_COUNT; k++)
        for (const lba_range &r : st.fill_ranges[k])
            fits = fits && r.low >= N && r.high < (st.scanning ? st.lba : N);  // positions, as tallied
    // Errors carry drive LBAs, not positions, hence the base added to each side's limit.
    for (const checkpoint_error &e : st.errors)
        fits = fits && e.lba < (e.side == 0 ? c.base[0] + S : c.base[1] + D);
    // Told only when both sizes agree; otherwise the loop below can give the differing sector
    // count, which explains more.
    if (st.drives[0].sectors == S && st.drives[1].sectors == D && !fits)
        return "its positions and ranges do not lie within these drives' compare";
    // The digests' spans are this run's: the same extents, algorithms and windows.
    bool spans_fit = st.spans.size() == now.spans.size();
    // Equal list lengths are established first, and the first mismatch ends the loop, so now.spans
    // is not indexed past its end.
    for (size_t k = 0; spans_fit && k < st.spans.size(); k++) {
        const span_state &a = st.spans[k], &b = now.spans[k];
        // The algorithm counts are compared before the lists, as std::equal takes the length of
        // the second list from the first.
        spans_fit = a.first == b.first && a.count == b.count && a.window_sectors == b.window_sectors &&
                    a.choice.count == b.choice.count &&
                    std::equal(a.choice.algs, a.choice.algs + a.choice.count, b.choice.algs);
    }
    if (st.drives[0].sectors == S && st.drives[1].sectors == D && !spans_fit)
        return "its digests are not of this run's drives and algorithms";
    // For each drive the cheap checks come first: size, then identity, and only then digests that
    // have to read sectors.
    for (int d = 0; d < 2; d++) {
        const checkpoint_drive &was = st.drives[d], &is = now.drives[d];
        const std::string role = roles[d];
        if (was.sectors != is.sectors)
            return "the " + role + " drive has " + std::to_string(is.sectors) + " sectors, the checkpoint's " +
                   std::to_string(was.sectors);
        if (was.model != is.model || was.serial != is.serial)
            return "the " + role + " drive is " + is.model + " serial " + is.serial + ", the checkpoint's " +
                   was.model + " serial " + was.serial;
        // An empty digest means none was completed for the checkpoint, so there is nothing to
        // check, and that alone is no reason to refuse.
        if (!was.first_digest.empty() && digest_of(c.disks[d], c.base[d], 0, st.first_count) != was.first_digest)
            return "the " + role + " drive's first " + std::to_string(st.first_count) +
                   " sectors are not those the checkpoint's run compared";
        if (!was.window_digest.empty() &&
            digest_of(c.disks[d], c.base[d], st.window_first, st.window_count) != was.window_digest)
            return "the " + role + " drive's sectors " + std::to_string(st.window_first) + "-" +
                   std::to_string(st.window_first + st.window_count - 1) +
                   " are not those the checkpoint's run compared";
    }
    return "";
}

std::string clock_text(time_t t)
{
    std::string text = ctime(&t);
    // ctime ends its text with a newline, which would break the line this is put into.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Feeds one pair to the two drives' digests d, taken side by side: a pair
// that could not be read drops them, and with last they end, into out.
void feed_pair(sector_digest *(&d)[2], bool both_read, const unsigned char *src, const unsigned char *dst,
               bool last, std::string *out0, std::string *out1)
{
    if (!both_read) {
        // Both digests go even if one drive's sector was readable, since they are kept as a pair.
        // The out strings are untouched, so a window digest finished earlier stays valid.
        for (sector_digest *&one : d) {
            sector_digest_end(one);
            one = nullptr;
        }
        return;
    }
    sector_digest_add(d[0], src);
    sector_digest_add(d[1], dst);
    if (last) {
        *out0 = sector_digest_end(d[0]);
        *out1 = sector_digest_end(d[1]);
        // Null marks the pair as not being taken: the first digests then stay finished, and
        // compare_checkpoint_at may begin another window.
        d[0] = d[1] = nullptr;
    }
}

}  // namespace

void compare_checkpoint_setup(compare_checkpoint *c, const char *program, const std::string &options,
                              disk_control_block *const disks[2], const uint64_t base[2],
                              const uint64_t extent[2], const uint64_t span_first[2], const hash_choice &hashes,
                              uint64_t hash_window, time_t started)
{
    checkpoint_state &st = c->st;
    st.program = program;
    // The hash options are part of the compared text, so resuming with another -hash choice is
    // refused as differing options.
    st.options = options + checkpoint_hash_options(hashes, hash_window);
    st.started = started;
    for (int d = 0; d < 2; d++) {
        c->disks[d] = disks[d];
        c->base[d] = base[d];
        st.drives[d].path = disks[d]->identity.device_path;
        st.drives[d].model = disks[d]->identity.model;
        st.drives[d].serial = disks[d]->identity.serial;
        st.drives[d].sectors = extent[d];
    }
    // The spans the digests will cover.
    for (int d = 0; hashes.count > 0 && d < 2; d++) {
        // These spans only describe what will be digested, for the check on resuming; a write
        // replaces them with the hashers' real states.
        span_state sp;
        sp.first = span_first[d];
        sp.count = extent[d];
        sp.choice = hashes;
        sp.window_sectors = hash_window;
        st.spans.push_back(sp);
    }
}

std::string compare_checkpoint_resume(compare_checkpoint *c, const char *name, checkpoint_state *resumed)
{
    std::string why;
    if (checkpoint_read(name, resumed, &why))
        why = differs_from_run(*c, *resumed);
    if (!why.empty())
        return why;
    // The run goes on as the one that began then.
    checkpoint_state &st = c->st;
    // Carried over because a resumed run begins no first digests, and its next checkpoint may come
    // before a new window is complete. The position, counts and ranges stay in *resumed for the
    // caller.
    st.started = resumed->started;
    st.first_count = resumed->first_count;
    st.window_first = resumed->window_first;
    st.window_count = resumed->window_count;
    for (int d = 0; d < 2; d++) {
        st.drives[d].first_digest = resumed->drives[d].first_digest;
        st.drives[d].window_digest = resumed->drives[d].window_digest;
    }
    return "";
}

void compare_checkpoint_refused(FILE *log, const char *name, const std::string &why)
{
    std::string line = std::string("Checkpoint ") + name + " is refused: " + why;
    printf("%s\n", line.c_str());
    log_text(log, line.c_str());
    fprintf(log, "\n");
    found_stop("the checkpoint to resume from was refused");
}

void compare_checkpoint_log_resumed(FILE *log, const checkpoint_state &resumed)
{
    const std::string line = "Resumed at LBA " + std::to_string(resumed.lba) + " from the checkpoint of " +
                             clock_text(resumed.written) + " (run started " + clock_text(resumed.started) + ")";
    printf("%s\n", line.c_str());
    fprintf(log, "%s\n", line.c_str());
}

void compare_checkpoint_start(compare_checkpoint *c, bool resuming, uint64_t compared)
{
    if (c->path == nullptr) {
        set_stop_hint("give -checkpoint FILE to make a long run resumable");
        return;
    }
    if (!resuming) {
        // A compare of 500 pairs gets a target of 500, so its last pair still completes the
        // digests. With none to compare no digest is begun, as no pair would ever end it.
        c->first_target = compared < CHECKPOINT_WINDOW ? compared : CHECKPOINT_WINDOW;
        if (c->first_target != 0) {
            c->first[0] = sector_digest_new();
            c->first[1] = sector_digest_new();
        }
    }
    // Set before the hook, so that a stop right after finds its checkpoint. The tally and fills
    // pointers must be set by now, since a write follows them unchecked, and c must outlive the
    // hook.
    g_hooked = c;
    set_stop_hook(write_hooked);
}

void compare_checkpoint_spans(compare_checkpoint *c, span_hash *src, span_hash *dst, const checkpoint_state *resumed)
{
    if (c->path == nullptr)
        return;
    span_hash *both[] = {src, dst};
    for (int d = 0; d < 2; d++) {
        span_hash_keep(both[d]);
        // The digests go on from where the checkpoint's hashers stood.
        if (resumed != nullptr)
            span_hash_restore(both[d], resumed->spans[(size_t)d]);
        c->spans[d] = both[d];
    }
}

void compare_checkpoint_write(compare_checkpoint *c)
{
    checkpoint_state &st = c->st;
    st.written = time(nullptr);
    st.scanning = c->scanning;
    st.tally = *c->tally;
    // The scan's position goes on from the compare's, so one field serves both, told apart by
    // scanning.
    st.lba = c->scanning ? *c->scanned : c->tally->done;
    for (int d = 0; d < 2; d++)
        st.error_count[d] = c->errors[d] != nullptr ? *c->errors[d] : 0;
    for (int k = 0; k < FILL_CLASS_COUNT; k++)
        st.fill_count[k] = c->fills->count[k];
    st.other_seen = c->other_seen != nullptr && *c->other_seen;
    st.other_byte = c->other_byte != nullptr ? *c->other_byte : 0;
    checkpoint_take_record(&st);
    // st is reused from write to write; without this the spans would pile up and no longer match a
    // run's two.
    st.spans.clear();
    for (span_hash *h : c->spans)
        if (h != nullptr)
            st.spans.push_back(span_hash_state(h));
    const int err = checkpoint_write(c->path, st);
    // Only the message is held back after the first failure; later checkpoints are still
    // attempted.
    if (err != 0 && !c->failed) {
        c->failed = true;
        fflush(stdout);
        fprintf(stderr, "Checkpoint %s could not be written: %s\n", c->path, strerror(err));
        if (FILE *log = run_log_stream()) {
            fprintf(log, "Checkpoint ");
            log_text(log, c->path);
            fprintf(log, " could not be written: %s\n", strerror(err));
        }
    }
}

void compare_checkpoint_at(compare_checkpoint *c, uint64_t pos, uint64_t n)
{
    // Only multiples of 256 get past here, which keeps the clock out of most steps.
    // compare_checkpoint_quiet counts to the same grid: from 300 it gives 211, so the next call
    // due is at 512.
    if (c->path == nullptr || (pos & 255) != 0)
        return;
    for (span_hash *h : c->spans)
        if (h != nullptr)
            span_hash_plan(h, h == c->spans[0] ? c->base[0] + pos : c->base[1] + pos);
    const time_t now = time(nullptr);
    if (now - c->last < CHECKPOINT_SECONDS)
        return;
    // Taken before the write, so a failing one is tried again after the interval, not at the next
    // multiple of 256.
    c->last = now;
    compare_checkpoint_write(c);
    // The next checkpoint carries the digest of the megabyte from here.
    if (c->window[0] == nullptr && pos + CHECKPOINT_WINDOW <= n) {
        // One window runs at a time, and only where it fits whole: with n = 10000 the last
        // possible start is 7936, ending at 9983. It reaches a checkpoint once complete, so a
        // later one than that just written.
        c->window[0] = sector_digest_new();
        c->window[1] = sector_digest_new();
        c->window_first = pos;
        c->window_count = 0;
    }
}

void compare_checkpoint_pairs(compare_checkpoint *c, uint64_t pos, uint64_t count, const unsigned char *src,
                              const unsigned char *dst)
{
    // Most runs come while neither the first megabyte's digests nor a
    // window's are being taken: nothing to do for any of their pairs.
    if (c->path == nullptr || (c->first[0] == nullptr && c->window[0] == nullptr))
        return;
    for (uint64_t i = 0; i < count; i++)
        compare_checkpoint_pair(c, pos + i, true, src + i * SECTOR_SIZE, dst + i * SECTOR_SIZE);
}

// A sector that could not be read has no digest: that check is then left out of the checkpoint.
void compare_checkpoint_pair(compare_checkpoint *c, uint64_t pos, bool both_read, const unsigned char *src,
                             const unsigned char *dst)
{
    if (c->path == nullptr)
        return;
    if (c->first[0] != nullptr) {
        const bool last = pos + 1 == c->first_target;
        feed_pair(c->first, both_read, src, dst, last, &c->st.drives[0].first_digest,
                  &c->st.drives[1].first_digest);
        // Set together with the digests, so first_count stays 0 if an unreadable pair dropped
        // them.
        if (both_read && last)
            c->st.first_count = c->first_target;
    }
    if (c->window[0] != nullptr && pos >= c->window_first) {
        // Counts readable pairs only; a window from 4096 ends with the pair at 6143. The pairs
        // must come in order without gaps, as the digest is later checked over consecutive
        // sectors.
        const bool last = both_read && ++c->window_count == CHECKPOINT_WINDOW;
        feed_pair(c->window, both_read, src, dst, last, &c->st.drives[0].window_digest,
                  &c->st.drives[1].window_digest);
        if (last) {
            // Moved only now, with the new digests: a checkpoint written in the middle of a window
            // still names the previous window beside its own digests.
            c->st.window_first = c->window_first;
            c->st.window_count = CHECKPOINT_WINDOW;
        }
    }
}

void compare_checkpoint_scan_at(compare_checkpoint *c, uint64_t pos)
{
    if (c->path == nullptr || (pos & 255) != 0)
        return;
    // The scan reads only the destination's excess, so the source's span needs no further
    // planning.
    if (c->spans[1] != nullptr)
        span_hash_plan(c->spans[1], c->base[1] + pos);
    // The interval runs on from the compare's last checkpoint. No window is begun here, since a
    // window needs pairs from both drives.
    if (time(nullptr) - c->last >= CHECKPOINT_SECONDS) {
        c->last = time(nullptr);
        compare_checkpoint_write(c);
    }
}
