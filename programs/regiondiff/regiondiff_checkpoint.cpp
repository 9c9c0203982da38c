// regiondiff's part of a checkpoint: written, read and checked (regiondiff_checkpoint.h).
#include "regiondiff_checkpoint.h"
#include "base/hex.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// The text is made of lines in one fixed order: this head, each side's layout count and region
// lines, the work count and its pair or examine lines, the done count and its items, then a
// current flag with at most one item. region_progress_text writes that order and
// region_progress_parse accepts no other. Results are tied to work by position alone: done[k]
// belongs to work[k], and the current item to work[done.size()]. A text that parses is only
// consistent in itself; region_progress_differs and region_spans_differ hold it against the
// present run.
const char *const HEAD = "regiondiff-part 1";
const char *const ROLE[] = {"source", "destination"};

std::string u(uint64_t v)
{
    return std::to_string(v);
}

// Hex keeps spaces and newlines in the bytes from breaking the split into lines and words. Empty
// bytes become "-", which reader::hex turns back into an empty string.
std::string hex_of(const std::string &bytes)
{
    return bytes.empty() ? "-" : hex_text(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// One line at a time, split into words; the first reason kept.
struct reader {
    explicit reader(const std::string &t) : text(t) {}
    // A reference, so the parsed string must outlive the reader.
    const std::string &text;
    // Offset of the first byte not yet read; it is never past the end of text, because next()
    // moves it only behind a newline it has found.
    size_t at = 0;
    std::vector<std::string> words;
    std::string why;

    // The result is false in every case, so a check can record its reason and fail in one
    // expression.
    bool fail(const std::string &reason)
    {
        if (why.empty())
            why = reason;
        return false;
    }
    // Takes one line, which must hold key and exactly count words after it. Once a reason is
    // recorded it reads no further.
    bool next(const char *key, size_t count)
    {
        if (!why.empty())
            return false;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return fail(std::string("its pairs end before their ") + key + " line");
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        words.clear();
        // Splits at each single space. The <= matters: a trailing space yields a last empty word,
        // so "layout 3 " gives three words and is refused, as is a doubled space.
        for (size_t p = 0; p <= line.size();) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos)
                q = line.size();
            words.push_back(line.substr(p, q - p));
            p = q + 1;
        }
        if (words.size() != count + 1 || words[0] != key)
            return fail(std::string("its pairs' ") + key + " line is not as written");
        return true;
    }
    // Reads word i of the current line, which the caller must have taken with a count of at least
    // i. *v is left alone on failure.
    bool number(size_t i, uint64_t *v, uint64_t max = UINT64_MAX)
    {
        const std::string &w = words[i];
        // strtoull would take signs and leading blanks, so only digits pass. Without leading zeros
        // each value has one spelling. Twenty digits is the length of the largest 64-bit value,
        // 18446744073709551615; a larger one of that length, such as 99999999999999999999, is
        // caught by errno below.
        if (w.empty() || w.size() > 20 || w.find_first_not_of("0123456789") != std::string::npos ||
            (w.size() > 1 && w[0] == '0'))
            return fail("a number in its pairs' " + words[0] + " line is not a number");
        errno = 0;
        const unsigned long long n = strtoull(w.c_str(), nullptr, 10);
        if (errno != 0 || n > max)
            return fail("a number in its pairs' " + words[0] + " line is out of range");
        *v = n;
        return true;
    }
    bool hex(size_t i, std::string *out)
    {
        const std::string &w = words[i];
        out->clear();
        if (w == "-")
            return true;
        std::string bytes(w.size() / 2, '\0');
        size_t n = 0;
        if (!parse_hex(w, reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), &n))
            return fail("a text in its pairs' " + words[0] + " line is not as written");
        *out = bytes;
        return true;
    }
    // An item: a whole checkpoint text of its own, checked as one.
    bool item(checkpoint_state *st)
    {
        std::string inner, reason;
        if (!next("item", 1) || !hex(1, &inner))
            return false;
        if (!checkpoint_parse(inner, st, &reason))
            return fail("an item of its pairs: " + reason);
        return true;
    }
};

std::string item_text(const checkpoint_state &st)
{
    return "item " + hex_of(checkpoint_text(st)) + "\n";
}

// For messages only: the class is shown as a character here but stored as a number in the
// checkpoint. Class byte 80 at sector 63 with 1000 sectors reads "P 63+1000".
std::string entry_text(const region_layout_entry &e)
{
    return std::string(1, (char)e.cls) + " " + u(e.start) + "+" + u(e.length);
}

bool same_work(const region_work &a, const region_work &b)
{
    return a.src == b.src && a.dst == b.dst && a.src_first == b.src_first && a.dst_first == b.dst_first &&
           a.compare == b.compare && a.scan_first == b.scan_first && a.scan_end == b.scan_end;
}

std::string work_text(const region_work &w)
{
    // A negative src marks an item without a source region, whose destination region is only
    // scanned.
    if (w.src < 0)
        return "destination region " + std::to_string(w.dst) + " examined";
    return "source region " + std::to_string(w.src) + " with destination region " + std::to_string(w.dst);
}

uint64_t fill_sum(const checkpoint_state &st)
{
    uint64_t n = 0;
    for (uint64_t c : st.fill_count)
        n += c;
    return n;
}

// Whether the results of st lie within item w, as its compare and scan leave them.
bool item_fits(const region_work &w, const checkpoint_state &st)
{
    const bool has_scan = w.src < 0 || w.scan_end > w.scan_first;
    // A state with a skipped sector or a read error is refused even when its counts would fit the
    // item.
    if (st.tally.done > w.compare || st.tally.skipped != 0 || st.error_count[0] + st.error_count[1] != 0 ||
        !st.errors.empty())
        return false;
    // While comparing, lba counts from the start of the pair and equals the sectors done, and no
    // fill results may exist yet.
    if (!st.scanning)
        return st.lba == st.tally.done && fill_sum(st) == 0 && st.other_bytes.empty();
    // In the scan lba is the next sector to look at, between scan_first and scan_end, and the
    // compare must be finished. Each scanned sector is counted under one fill: with scan_first 100
    // and lba 130 the counts must add up to 30, and the ranges must stay within 100 to 129.
    if (!has_scan || st.tally.done != w.compare || st.lba < w.scan_first || st.lba > w.scan_end ||
        fill_sum(st) != st.lba - w.scan_first)
        return false;
    for (const std::vector<lba_range> &ranges : st.fill_ranges)
        for (const lba_range &r : ranges)
            if (r.low < w.scan_first || r.high >= st.lba)
                return false;
    // Each other fill byte once, as met; there are some only with other-fill sectors.
    std::vector<unsigned char> bytes = st.other_bytes;
    // Sorting brings equal bytes together for adjacent_find; it is done on a copy, so the state
    // keeps its order.
    std::sort(bytes.begin(), bytes.end());
    if (std::adjacent_find(bytes.begin(), bytes.end()) != bytes.end() ||
        bytes.empty() != (st.fill_count[FILL_OTHER] == 0))
        return false;
    return true;
}

// Whether the digests of item k lie on its regions: a pair's two spans (the
// source region, the destination region), whole once it is finished; an
// examined region, or a run without hashes, has none.
bool item_spans_fit(const region_progress &p, size_t k, bool finished)
{
    const region_work &w = p.work[k];
    const std::vector<span_state> &spans = k < p.done.size() ? p.done[k].spans : p.current.spans;
    if (spans.empty())
        return true;
    // Parsing limits region numbers only by REGION_ROOM, so they are held against the actual
    // layouts before they index them.
    if (w.src < 0 || spans.size() != 2 || (size_t)w.src >= p.layout[0].size() || (size_t)w.dst >= p.layout[1].size())
        return false;
    const region_layout_entry *regions[] = {&p.layout[0][(size_t)w.src], &p.layout[1][(size_t)w.dst]};
    for (int d = 0; d < 2; d++) {
        const span_state &sp = spans[(size_t)d];
        // A span covers its region exactly and has no hash windows. For a finished item it must
        // also have reached its end; the current one may be partway.
        if (sp.first != regions[d]->start || sp.count != regions[d]->length || sp.window_sectors != 0 ||
            (finished && sp.at != sp.count))
            return false;
    }
    return true;
}

}  // namespace

// Returns an empty string when the digests suit this run, otherwise the reason. An empty drives
// means a run without hashes. It relies on region_progress_parse having refused digests on
// examined regions: drives[0] is then read only after the check above the loop has shown that
// drives is not empty.
std::string region_spans_differ(const region_progress &p, const std::vector<span_state> &drives)
{
    const size_t items = p.done.size() + (p.has_current ? 1 : 0);
    for (size_t k = 0; k < items; k++) {
        const region_work &w = p.work[k];
        const std::vector<span_state> &spans = k < p.done.size() ? p.done[k].spans : p.current.spans;
        // A pair of a hashed run has its digests, of the drives' algorithms.
        if (w.src >= 0 && spans.empty() != drives.empty())
            return drives.empty() ? "its pairs have digests, this run takes no -hash"
                                  : "its pairs have no digests, this run takes -hash";
        for (const span_state &sp : spans)
            if (sp.choice.count != drives[0].choice.count ||
                !std::equal(sp.choice.algs, sp.choice.algs + sp.choice.count, drives[0].choice.algs))
                return "its pairs' digests are not of this run's algorithms";
    }
    return "";
}

// An item with a scan is complete only when the scan has reached scan_end: with compare 100 and a
// scan from 100 to 150, lba must be 150. An examined region needs the scanning state even if its
// range is empty, while a pair without a scan must not have entered it.
bool region_item_complete(const region_work &w, const checkpoint_state &st)
{
    if (w.src < 0 || w.scan_end > w.scan_first)
        return st.scanning && st.lba == w.scan_end && st.tally.done == w.compare;
    return !st.scanning && st.tally.done == w.compare;
}

std::string region_progress_text(const region_progress &p)
{
    std::string out = std::string(HEAD) + "\n";
    for (int side = 0; side < 2; side++) {
        out += "layout " + u(p.layout[side].size()) + "\n";
        for (const region_layout_entry &e : p.layout[side])
            out += "region " + u(e.cls) + " " + u(e.start) + " " + u(e.length) + "\n";
    }
    out += "work " + u(p.work.size()) + "\n";
    // The "-" stands in the source column so that both kinds of line have seven words after the
    // key, which the parser counts on. "pair 0 2 0 0 1000 1000 1200" compares 1000 sectors of
    // source region 0 with destination region 2, then scans from 1000 up to 1200.
    for (const region_work &w : p.work)
        out += (w.src < 0 ? "examine - " : "pair " + u((uint64_t)w.src) + " ") + u((uint64_t)w.dst) + " " +
               u(w.src_first) + " " + u(w.dst_first) + " " + u(w.compare) + " " + u(w.scan_first) + " " +
               u(w.scan_end) + "\n";
    out += "done " + u(p.done.size()) + "\n";
    for (const checkpoint_state &st : p.done)
        out += item_text(st);
    out += "current " + u(p.has_current) + "\n";
    if (p.has_current)
        out += item_text(p.current);
    return out;
}

// On false, *why holds the reason and *p may be partly filled, so it must not be used. After the
// first failure ok skips every later step.
bool region_progress_parse(const std::string &text, region_progress *p, std::string *why)
{
    *p = region_progress();
    reader in(text);
    const std::string head = std::string(HEAD) + "\n";
    // The newline is part of the comparison, so a longer first line that merely begins like the
    // head is refused.
    if (text.compare(0, head.size(), head) != 0) {
        *why = "it is damaged: its pairs' first line is not as written";
        return false;
    }
    in.at = head.size();
    bool ok = true;
    for (int side = 0; ok && side < 2; side++) {
        uint64_t n = 0;
        ok = in.next("layout", 1) && in.number(1, &n, REGION_ROOM);
        for (uint64_t k = 0; ok && k < n; k++) {
            region_layout_entry e;
            uint64_t cls = 0;
            // The limit of 255 lets the cast to unsigned char below keep the value.
            ok = in.next("region", 3) && in.number(1, &cls, 255) && in.number(2, &e.start) &&
                 in.number(3, &e.length);
            e.cls = (unsigned char)cls;
            p->layout[side].push_back(e);
        }
    }
    uint64_t items = 0;
    ok = ok && in.next("work", 1) && in.number(1, &items, 2 * (uint64_t)REGION_ROOM);
    for (uint64_t k = 0; ok && k < items; k++) {
        region_work w;
        uint64_t src = 0, dst = 0;
        // Looks ahead without moving, only to choose the expected key; next() still checks the
        // whole line.
        const bool pair = in.text.compare(in.at, 5, "pair ") == 0;
        ok = in.next(pair ? "pair" : "examine", 7);
        if (ok && pair)
            ok = in.number(1, &src, REGION_ROOM);
        else if (ok && in.words[1] != "-")
            ok = in.fail("its pairs' examine line is not as written");
        ok = ok && in.number(2, &dst, REGION_ROOM) && in.number(3, &w.src_first) && in.number(4, &w.dst_first) &&
             in.number(5, &w.compare) && in.number(6, &w.scan_first) && in.number(7, &w.scan_end);
        w.src = pair ? (int)src : -1;
        w.dst = (int)dst;
        // Equal scan bounds are allowed and mean no scan for a pair. An examined region has no
        // source, so it cannot have sectors to compare.
        if (ok && (w.scan_first > w.scan_end || (!pair && w.compare != 0)))
            ok = in.fail("its pairs' work is not as a run lays it out");
        p->work.push_back(w);
    }
    uint64_t done = 0, current = 0;
    // No more finished items than work, so that work[k] exists for each of them in the checks
    // below.
    ok = ok && in.next("done", 1) && in.number(1, &done, items);
    for (uint64_t k = 0; ok && k < done; k++) {
        checkpoint_state st;
        ok = in.item(&st);
        p->done.push_back(st);
    }
    // A current item is allowed only while work is left: with 5 items and 5 done the limit is 0.
    // This keeps work[done.size()] valid below.
    ok = ok && in.next("current", 1) && in.number(1, &current, done < items ? 1 : 0);
    p->has_current = current != 0;
    if (ok && p->has_current)
        ok = in.item(&p->current);
    if (ok && in.at != text.size())
        ok = in.fail("its pairs have lines after their last");
    // Every result within its item, the finished ones complete.
    for (size_t k = 0; ok && k < p->done.size(); k++)
        if (!item_fits(p->work[k], p->done[k]) || !region_item_complete(p->work[k], p->done[k]))
            ok = in.fail("its pair results do not lie within their regions");
    // The current item must fit its regions but need not be complete.
    if (ok && p->has_current && !item_fits(p->work[p->done.size()], p->current))
        ok = in.fail("its pair results do not lie within their regions");
    for (size_t k = 0; ok && k < p->done.size() + (p->has_current ? 1 : 0); k++)
        if (!item_spans_fit(*p, k, k < p->done.size()))
            ok = in.fail("its pairs' digests do not lie on their regions");
    if (!ok) {
        *why = "it is damaged: " + in.why;
        return false;
    }
    return true;
}

// Returns the first difference between the checkpoint p and this run's now, or an empty string if
// there is none. Layouts are compared before the pairing, so a changed drive is reported as that
// and not as a changed pairing.
std::string region_progress_differs(const region_progress &p, const region_progress &now)
{
    for (int side = 0; side < 2; side++) {
        const std::vector<region_layout_entry> &was = p.layout[side], &is = now.layout[side];
        const std::string role = ROLE[side];
        if (was.size() != is.size())
            return "the " + role + " drive is laid out in " + std::to_string(is.size()) + " regions, the checkpoint's in " +
                   std::to_string(was.size());
        for (size_t k = 0; k < was.size(); k++)
            if (was[k].cls != is[k].cls || was[k].start != is[k].start || was[k].length != is[k].length)
                return "the " + role + " drive's region " + std::to_string(k) + " is " + entry_text(is[k]) +
                       ", the checkpoint's " + entry_text(was[k]);
    }
    // Equal sizes are settled first because the loop indexes both lists with one k.
    if (p.work.size() != now.work.size())
        return "the regions are paired into " + std::to_string(now.work.size()) + " compares and scans, the checkpoint's into " +
               std::to_string(p.work.size());
    for (size_t k = 0; k < p.work.size(); k++)
        if (!same_work(p.work[k], now.work[k]))
            return "the pairing differs: this run's item " + std::to_string(k) + " is " + work_text(now.work[k]) +
                   ", the checkpoint's " + work_text(p.work[k]);
    return "";
}
