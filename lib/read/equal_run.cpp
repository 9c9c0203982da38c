// Equal runs of two readers' windows.
#include "read/equal_run.h"

#include <cstring>

namespace {

// Pairs compared with one memcmp: a few pages, still in the first-level
// cache when the census classes the same sectors right after.
constexpr uint64_t STEP = 8;

inline uint64_t smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

// True when the n statuses at s are all a readable sector's.
inline bool all_read(const signed char *s, uint64_t n)
{
    static_assert(XFER_OK == 0, "a readable sector's status is 00");
    if (n == STEP) {
        uint64_t w;
        memcpy(&w, s, 8);
        return w == 0;
    }
    for (uint64_t i = 0; i < n; i++)
        if (s[i] != XFER_OK)
            return false;
    return true;
}

}  // namespace

uint64_t equal_run(sector_reader *src, uint64_t src_lba, sector_reader *dst, uint64_t dst_lba, uint64_t most)
{
    static_assert(STEP == 8, "all_read takes eight statuses as one word");
    const sector_window &ws = src->window, &wd = dst->window;
    if (src_lba < ws.from || src_lba >= ws.to || dst_lba < wd.from || dst_lba >= wd.to)
        return 0;
    const uint64_t n = smaller(most, smaller(ws.to - src_lba, wd.to - dst_lba));
    const uint64_t si = src_lba - ws.base, di = dst_lba - wd.base;
    const unsigned char *a = ws.data + si * SECTOR_SIZE, *b = wd.data + di * SECTOR_SIZE;
    const signed char *sa = ws.status + si, *sb = wd.status + di;
    unsigned char *ca = ws.classes != nullptr ? ws.classes + si : nullptr;
    unsigned char *cb = wd.classes != nullptr ? wd.classes + di : nullptr;
    auto note = [&](uint64_t i) {
        if (ca == nullptr && cb == nullptr)
            return;
        const unsigned char c = sector_content(a + i * SECTOR_SIZE);
        if (ca != nullptr)
            ca[i] = c;
        if (cb != nullptr)
            cb[i] = c;
    };
    uint64_t i = 0;
    while (i < n) {
        const uint64_t m = smaller(STEP, n - i);
        if (!all_read(sa + i, m) || !all_read(sb + i, m) ||
            memcmp(a + i * SECTOR_SIZE, b + i * SECTOR_SIZE, m * SECTOR_SIZE) != 0) {
            // The run ends inside these: the pairs before the first that
            // is not equal and readable still belong to it.
            for (uint64_t end = i + m; i < end; i++) {
                if (sa[i] != XFER_OK || sb[i] != XFER_OK ||
                    memcmp(a + i * SECTOR_SIZE, b + i * SECTOR_SIZE, SECTOR_SIZE) != 0)
                    return i;
                note(i);
            }
            return i;
        }
        for (uint64_t end = i + m; i < end; i++)
            note(i);
    }
    return n;
}
