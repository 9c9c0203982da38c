// C/H/S and byte addresses of sectors, and the aligned blocks every
// transfer buffer is.
#include "base/base.h"

#include <cstdlib>
#include <cstring>

void lba_to_addr(uint64_t lba, uint64_t heads, disk_addr *addr)
{
    uint64_t track = lba / TRACK_SECTORS;
    addr->sector = lba % TRACK_SECTORS + 1;
    if (heads == 0) {
        // No division by a zero head count: the head carries the track number,
        // and addr_to_lba maps it back to the same LBA.
        addr->head = track;
        addr->cylinder = 0;
    } else {
        addr->head = track % heads;
        addr->cylinder = track / heads;
    }
}

uint64_t addr_to_lba(const disk_addr *addr, uint64_t heads)
{
    return (addr->cylinder * heads + addr->head) * TRACK_SECTORS + addr->sector - 1;
}

bool addr_to_lba_checked(const disk_addr *addr, uint64_t heads, uint64_t *lba)
{
    uint64_t v;
    if (__builtin_mul_overflow(addr->cylinder, heads, &v) ||
        __builtin_add_overflow(v, addr->head, &v) ||
        __builtin_mul_overflow(v, (uint64_t)TRACK_SECTORS, &v) ||
        __builtin_add_overflow(v, addr->sector, &v))
        return false;
    *lba = v - 1;  // sector 0 gives 2^64 - 1, as the formula does
    return true;
}

bool lba_to_offset(uint64_t lba, int64_t *offset)
{
    if (lba > (uint64_t)INT64_MAX / SECTOR_SIZE)
        return false;
    *offset = (int64_t)(lba * SECTOR_SIZE);
    return true;
}

void *alloc_aligned(size_t size)
{
    size_t rounded = (size + PAGE_ALIGN - 1) / PAGE_ALIGN * PAGE_ALIGN;
    void *p = aligned_alloc(PAGE_ALIGN, rounded);
    if (p != nullptr)
        memset(p, 0, rounded);
    return p;
}
