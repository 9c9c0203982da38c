// Sequential sector reading for the compare programs, with the hashes of the
// spans read fed on the way.
#include "drivekit.h"

#include <cstdlib>

struct sector_reader {
    disk_control_block *dcb;
    uint64_t first;
    uint64_t end;
    uint64_t next;  // the lowest LBA not yet read for the spans
    span_hash *spans[READER_MAX_SPANS];
    int span_count;
};

namespace {

bool wanted(const sector_reader *r, uint64_t lba)
{
    for (int i = 0; i < r->span_count; i++)
        if (!span_hash_complete(r->spans[i]) && span_hash_next(r->spans[i]) == lba)
            return true;
    return false;
}

void feed(sector_reader *r, uint64_t lba, int status, const unsigned char *sector)
{
    for (int i = 0; i < r->span_count; i++)
        if (!span_hash_complete(r->spans[i]) && span_hash_next(r->spans[i]) == lba)
            span_hash_feed(r->spans[i], status == XFER_OK ? sector : nullptr, 1);
}

// Reads and feeds the sectors from r->next up to (not including) stop that a span takes.
void catch_up(sector_reader *r, uint64_t stop)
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

}  // namespace

sector_reader *open_sector_reader(disk_control_block *dcb, uint64_t first, uint64_t end,
                                  span_hash *const *spans, int span_count)
{
    sector_reader *r = static_cast<sector_reader *>(calloc(1, sizeof *r));
    if (r == nullptr) {
        printf("Unable to allocate memory!\n");
        exit(1);
    }
    r->dcb = dcb;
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
    return r;
}

int reader_sector(sector_reader *r, uint64_t lba, unsigned char **sector)
{
    catch_up(r, lba);
    int status = read_lba(r->dcb, lba, sector);
    if (lba >= r->next) {
        feed(r, lba, status, *sector);
        r->next = lba + 1;
    }
    return status;
}

void close_sector_reader(sector_reader *r, bool finish)
{
    if (finish)
        catch_up(r, r->end);
    free(r);
}
