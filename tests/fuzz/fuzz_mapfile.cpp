// Fuzz target: a GNU ddrescue mapfile as -domain reads it, the whole input
// being its text.
//
// Checked beyond the sanitizers: a refused mapfile says why, naming a line
// the input has; a mapfile taken has blocks that are not empty, each where
// the one before ended, with a status of the five block statuses; the
// finished sectors it gives are ascending, disjoint and inside finished
// blocks; in_domain agrees with them for ascending LBAs.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_drive.h"
#include "output/mapfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    rescue_map map;
    std::string why;
    if (!read_mapfile_text(text, &map, &why)) {
        FUZZ_CHECK(!why.empty());
        if (why.rfind("line ", 0) == 0) {
            size_t lines = 1;
            for (char c : text)
                lines += c == '\n';
            const unsigned long line = strtoul(why.c_str() + 5, nullptr, 10);
            FUZZ_CHECK(line >= 1 && line <= lines);
        }
        return 0;
    }
    FUZZ_CHECK(!map.blocks.empty());
    for (size_t i = 0; i < map.blocks.size(); i++) {
        const map_block &b = map.blocks[i];
        FUZZ_CHECK(b.size > 0 && strchr("?*/-+", b.status) != nullptr);
        if (i > 0)
            FUZZ_CHECK(b.pos == map.blocks[i - 1].pos + map.blocks[i - 1].size);
    }
    const std::vector<lba_range> sectors = finished_sectors(map);
    for (size_t i = 0; i < sectors.size(); i++) {
        FUZZ_CHECK(sectors[i].low <= sectors[i].high);
        if (i > 0)
            FUZZ_CHECK(sectors[i].low > sectors[i - 1].high + 1);
        // Its first sector lies whole in a finished block.
        bool inside = false;
        for (const map_block &b : map.blocks)
            inside = inside || (b.status == '+' && sectors[i].low * 512 >= b.pos &&
                                sectors[i].low * 512 + 512 <= b.pos + b.size);
        FUZZ_CHECK(inside);
    }
    compare_domain domain;
    domain.active = true;
    domain.sectors = sectors;
    for (const lba_range &r : sectors) {
        if (r.low > 0)
            FUZZ_CHECK(!in_domain(&domain, r.low - 1));
        FUZZ_CHECK(in_domain(&domain, r.low));
        FUZZ_CHECK(in_domain(&domain, r.high));
    }
    return 0;
}
