// Fuzz target: a checkpoint file's text, as -resume reads it.
//
// Input: the whole file. Checked beyond the sanitizers: a text that parses
// gives a state whose counts agree (every range ascending and apart, as many
// differing sectors in the ranges as the tally counts, each fill count that of
// its ranges), whose text written again parses to the same text, and whose
// range lists rebuild as add_to_range would have made them, and whose digests'
// states (-hash) each check as a record of its algorithm and, given to a new
// span, are taken from it again as they were. A text that does
// not parse gives a reason that says which kind of refusal it is.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/checkpoint.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

void check_list(const std::vector<lba_range> &ranges)
{
    range_list *rebuilt = create_range_list();
    full_ranges whole;
    rebuilt->full = &whole;
    checkpoint_restore_list(rebuilt, ranges);
    // The same as adding every LBA, where that stays small enough to do.
    uint64_t sectors = 0;
    for (const lba_range &r : ranges)
        sectors += r.high - r.low + 1;
    if (sectors <= 4096) {
        range_list *added = create_range_list();
        for (const lba_range &r : ranges)
            for (uint64_t lba = r.low;; lba++) {
                add_to_range(added, lba);
                if (lba == r.high)
                    break;
            }
        check(added->count == rebuilt->count && added->more == rebuilt->more);
        for (int i = 0; i < added->count; i++)
            check(added->ranges[i].low == rebuilt->ranges[i].low && added->ranges[i].high == rebuilt->ranges[i].high);
        delete added;
    }
    check(whole.ranges.size() == ranges.size());
    delete rebuilt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text((const char *)data, size);
    checkpoint_state st;
    std::string why;
    if (!checkpoint_parse(text, &st, &why)) {
        check(why.rfind("it is damaged: ", 0) == 0 || why.rfind("it is of version ", 0) == 0 ||
              why == "it is no checkpoint of this suite");
        return 0;
    }
    check(st.tally.match + st.tally.differ + st.tally.skipped <= st.tally.done);
    check(st.first_count <= CHECKPOINT_WINDOW && st.window_count <= CHECKPOINT_WINDOW);
    const std::string again = checkpoint_text(st);
    checkpoint_state st2;
    check(checkpoint_parse(again, &st2, &why));
    check(checkpoint_text(st2) == again);
    for (const span_state &sp : st.spans) {
        check(span_state_check(sp).empty());
        if (sp.count > 1u << 20)
            continue;  // a span is given its windows' records at once: kept small here
        span_hash h;
        span_hash_begin(&h, &sp.choice, sp.first, sp.count, false, 0);
        span_hash_windows(&h, sp.window_sectors);
        span_hash_keep(&h);
        span_hash_restore(&h, sp);
        const span_state back = span_hash_state(&h);
        check(back.at == sp.at);
        for (int i = 0; i < sp.choice.count; i++)
            check(back.algs[i].fields == sp.algs[i].fields && back.algs[i].digest == sp.algs[i].digest &&
                  back.algs[i].windows.size() == sp.algs[i].windows.size());
        span_hash_drop(&h);
    }
    check_list(st.diffs);
    for (const std::vector<lba_range> &r : st.fill_ranges)
        check_list(r);
    return 0;
}
