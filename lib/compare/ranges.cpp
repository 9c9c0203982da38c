// Range lists: the first RANGE_CAPACITY ranges of ascending LBAs kept exactly,
// the rest only counted, so that a line of the run log stays bounded however
// many scattered sectors fall into a class.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "compare/compare.h"

range_list *create_range_list()
{
    range_list *list = new (std::nothrow) range_list;
    if (list == nullptr)
        fail_run_no_memory();
    list->count = 0;
    list->more = 0;
    list->full = nullptr;
    return list;
}

void add_to_full_ranges(full_ranges *full, uint64_t lba)
{
    const bool extends = full->count != 0 && full->last != UINT64_MAX && lba == full->last + 1;
    full->last = lba;
    if (extends) {
        if (full->keep)
            full->ranges.back().high = lba;
        return;
    }
    full->count++;
    if (full->keep)
        full->ranges.push_back({lba, lba});
}

void add_to_range(range_list *list, uint64_t lba)
{
    if (list->full != nullptr)
        add_to_full_ranges(list->full, lba);
    if (list->count == 0) {
        list->ranges[0].low = lba;
        list->ranges[0].high = lba;
        list->count = 1;
        return;
    }
    lba_range &last = list->ranges[list->count - 1];
    // Only the last range grows; callers add ascending LBAs, so an earlier
    // range can never be the right one.
    if (lba == last.high + 1) {
        last.high = lba;
    } else if (list->count < RANGE_CAPACITY) {
        list->ranges[list->count].low = lba;
        list->ranges[list->count].high = lba;
        list->count++;
    } else if (list->more < INT_MAX) {
        // A drive of more than 2^31 sectors can outgrow the count; it stops
        // at its largest value instead of overflowing.
        list->more++;
    }
}

void print_range_list(FILE *log, const char *label, const range_list *list)
{
    // Characters on the current line; the label counts on the first one.
    int column = fprintf(log, "%s ", label);
    if (column < 0)
        column = 0;
    for (int i = 0; i < list->count; i++) {
        if (i > 0) {
            fprintf(log, ", ");
            column += 2;
        }
        if (column > 50) {
            fprintf(log, "\n");
            column = 0;
        }
        const lba_range &r = list->ranges[i];
        int written;
        if (r.low == r.high)
            written = fprintf(log, "%llu", (unsigned long long)r.low);
        else
            written = fprintf(log, "%llu-%llu", (unsigned long long)r.low,
                              (unsigned long long)r.high);
        if (written > 0)
            column += written;
    }
    if (list->more != 0)
        fprintf(log, ". . . + %d more\n", list->more);
    else
        fprintf(log, "\n");
}
