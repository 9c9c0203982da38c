// Fuzz target: regiondiff's part of a checkpoint (the text of its part line),
// as -resume reads it.
//
// Input: the part's text. Checked beyond the sanitizers: a text that parses
// gives items that lie within the work it names, each finished one complete,
// at most one begun after them; written again it parses to the same text; and
// checked against its own layouts and work it differs in nothing, against a
// layout with one region more it is refused with a reason; with pair digests
// it is refused by a run without -hash. A text that does
// not parse gives a reason that says it is damaged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "regiondiff_checkpoint.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text((const char *)data, size);
    region_progress p;
    std::string why;
    if (!region_progress_parse(text, &p, &why)) {
        check(why.rfind("it is damaged: ", 0) == 0);
        return 0;
    }
    check(p.done.size() + (p.has_current ? 1 : 0) <= p.work.size());
    for (size_t k = 0; k < p.done.size(); k++)
        check(region_item_complete(p.work[k], p.done[k]) && p.done[k].tally.done == p.work[k].compare);
    if (p.has_current)
        check(p.current.tally.done <= p.work[p.done.size()].compare);
    const std::string again = region_progress_text(p);
    region_progress p2;
    check(region_progress_parse(again, &p2, &why));
    check(region_progress_text(p2) == again);
    check(region_progress_differs(p, p2).empty());
    // Digests of its pairs are refused by a run without -hash.
    bool digests = false;
    for (size_t k = 0; k < p.done.size(); k++)
        digests = digests || !p.done[k].spans.empty();
    digests = digests || (p.has_current && !p.current.spans.empty());
    check(region_spans_differ(p, {}).empty() != digests);
    region_progress other = p2;
    other.layout[1].push_back({'U', 0, 1});
    check(!region_progress_differs(p, other).empty());
    return 0;
}
