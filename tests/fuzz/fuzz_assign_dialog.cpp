// Fuzz target: regiondiff's region matching with the assignment dialog, its
// answers being the fuzzer's bytes as typed lines.
//
// The input: [0] the source region count and [1] the destination region
// count, each modulo 27 (26 is one past a PC table's limit); [2] bit 0:
// -assign, bit 1: the destination is a GPT layout (G first) of [1] + 26
// regions, beyond a PC table's limit, bit 2: -pair auto, bit 3: partitions
// carry GPT entries (type and unique GUID) instead of PC types; [3] a seed of
// the region lengths and the partitions' identities; then the typed answers.
//
// Checked: the matching returns 1 exactly for a count past the limit; the
// source regions it compares have a destination region each (or, paired
// automatically, none); every destination region names no source region or
// one whose partner it is; the unmatched count is the number of destination
// regions that name none; without -assign the pairing by index is region by
// region, and the auto pairing joins regions of one class only, partitions
// of one unique GUID or of one type and length.
#include <cstring>
#include <vector>

#include "fuzz_drive.h"
#include "regiondiff_match.h"

namespace {

constexpr size_t HEADER = 4;

// The identities of one layout's partitions: a few types and GUIDs, so that
// some partitions of the two drives agree and others do not.
struct identities {
    std::vector<partition_entry> pc;
    std::vector<gpt_entry> gpt;
};

// Regions that cover a drive from LBA 0 like a layout, classes in turn.
void make_regions(region_entry *regions, int count, uint8_t seed, bool destination, bool gpt,
                  bool gpt_entries, identities *ids)
{
    ids->pc.assign(count, partition_entry{});
    ids->gpt.assign(count, gpt_entry{});
    static const char classes[] = {CLASS_BOOT, CLASS_PART, CLASS_EXT_TABLE, CLASS_PART,
                                   CLASS_UNALLOC};
    uint64_t at = 0;
    for (int i = 0; i < count; i++) {
        char c = i == 0 ? (gpt ? CLASS_GPT_PRIMARY : CLASS_BOOT)
                        : classes[1 + (i + (destination ? 1 : 0)) % 4];
        uint64_t length = c == CLASS_EXT_TABLE ? EXT_TABLE_SECTORS
                                               : (uint64_t)(seed + 1) * (i + 1) * 1000 + (seed & 1 ? 0 : 63);
        if (seed == 0xFF && i == count - 1)
            length = 0;  // a region of no sectors prints an end before its start
        regions[i] = region_entry{nullptr, c, at, length};
        if (c == CLASS_PART) {
            const int k = i + seed;
            if (gpt_entries) {
                gpt_entry &e = ids->gpt[i];
                memset(e.type_guid, k % 3, sizeof e.type_guid);
                memset(e.unique_guid, (seed ^ i) % 5, sizeof e.unique_guid);  // 0: no GUID
                e.length = length;
                regions[i].gpt_origin = &e;
            } else {
                partition_entry &e = ids->pc[i];
                e.type = k % 2 ? 0x83 : 0x07;
                e.length = length;
                regions[i].origin = &e;
            }
        }
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER)
        return 0;
    bool gpt = data[2] & 2;
    int a = data[0] % 27;
    int b = data[1] % 27 + (gpt ? 26 : 0);
    int assign = data[2] & 1;
    const pairing_mode mode = data[2] & 4 ? PAIR_AUTO : PAIR_INDEX;
    const bool gpt_entries = data[2] & 8;
    region_entry src[MAX_REGIONS + 1];
    region_entry dst[2 * MAX_REGIONS + 2];
    identities src_ids, dst_ids;
    make_regions(src, a, data[3], false, false, gpt_entries, &src_ids);
    make_regions(dst, b, data[3], true, gpt, gpt_entries, &dst_ids);

    region_matching m;
    memset(&m, 0x55, sizeof m);
    FILE *in = fuzz::open_input(data + HEADER, size - HEADER);
    int status = match_regions(in, fuzz::null_stream(), fuzz::null_stream(), src, a, dst, b,
                               assign, &m, mode);
    fclose(in);

    bool in_range = a <= MAX_REGIONS && (gpt || b <= MAX_REGIONS);
    FUZZ_CHECK(status == (in_range ? 0 : 1));
    if (status != 0)
        return 0;

    FUZZ_CHECK(m.compare_count >= 0 && m.compare_count <= a);
    for (int r = 0; r < m.compare_count; r++)
        FUZZ_CHECK((m.ml[r] >= 0 && m.ml[r] < b) || (mode == PAIR_AUTO && m.ml[r] == -1));
    int unmatched = 0;
    for (int d = 0; d < b; d++) {
        int r = m.uml[d];
        if (r == -1) {
            unmatched++;
            continue;
        }
        FUZZ_CHECK(r >= 0 && r < a && m.ml[r] == d);
    }
    FUZZ_CHECK(m.unmatched_count == unmatched);
    if (!assign && mode == PAIR_AUTO) {
        FUZZ_CHECK(m.compare_count == a);
        for (int r = 0; r < a; r++) {
            if (m.ml[r] == -1)
                continue;
            const region_entry &s = src[r], &e = dst[m.ml[r]];
            FUZZ_CHECK(m.uml[m.ml[r]] == r);  // one partner each
            FUZZ_CHECK(s.chunk_class == e.chunk_class);
            if (s.chunk_class != CLASS_PART)
                continue;
            const bool guid = s.gpt_origin != nullptr && e.gpt_origin != nullptr &&
                              s.gpt_origin->unique_guid[0] != 0 &&
                              memcmp(s.gpt_origin->unique_guid, e.gpt_origin->unique_guid,
                                     GPT_GUID_SIZE) == 0;
            const bool type = s.length == e.length &&
                              (s.gpt_origin != nullptr
                                   ? memcmp(s.gpt_origin->type_guid, e.gpt_origin->type_guid,
                                            GPT_GUID_SIZE) == 0
                                   : s.origin->type == e.origin->type);
            FUZZ_CHECK(guid || type);
        }
    } else if (!assign) {
        int paired = a < b ? a : b;
        FUZZ_CHECK(m.compare_count == paired);
        for (int r = 0; r < paired; r++)
            FUZZ_CHECK(m.ml[r] == r && m.uml[r] == r);
        FUZZ_CHECK(unmatched == b - paired);
    }
    return 0;
}
