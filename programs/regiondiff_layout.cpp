// regiondiff: layout of a drive into regions and the layout report.
#include "regiondiff_layout.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Keeps the lowest absolute start at or above bound; the first one looked at
// wins among equal starts, so only a strictly lower start replaces it.
struct min_search {
    uint64_t bound;
    const partition_entry *result = nullptr;
    uint64_t best = 0;

    void look_at(const partition_entry *node, uint64_t absolute_start) {
        if (node->type == 0 || absolute_start < bound)
            return;
        // Without sectors it would be found again at the same place for ever.
        if (node->length == 0 && !is_extended_type(node->type))
            return;
        if (result == nullptr || absolute_start < best) {
            result = node;
            best = absolute_start;
        }
    }
};

// Walks the chain of a primary extended entry, the entry itself first.
// Logical partitions count from their own record, links from the head;
// a link's start becomes the base of the record it points to.
void walk_chain(const partition_entry *head, min_search &search) {
    search.look_at(head, head->start_lba);
    uint64_t base = 0;
    const partition_entry *node = head->next;
    for (int walked = 0; node != nullptr && walked < MAX_CHAIN_WALK; ++walked) {
        search.look_at(node, base + head->start_lba + node->start_lba);
        base = is_extended_type(node->type) ? node->start_lba : 0;
        node = node->next;
    }
}

// Appends a region; false when the table's room is taken.
bool append(region_entry *regions, int room, int *count, const partition_entry *origin,
            char chunk_class, uint64_t start_lba, uint64_t length) {
    if (*count >= room)
        return false;
    regions[*count] = region_entry{origin, chunk_class, start_lba, length};
    ++*count;
    return true;
}

}  // namespace

const partition_entry *find_min(const partition_entry table[4], uint64_t bound,
                                uint64_t *found_start) {
    min_search search{bound};
    for (int k = 0; k < 4; ++k) {
        const partition_entry *entry = &table[k];
        if (entry->type == 0)
            continue;
        if (is_extended_type(entry->type))
            walk_chain(entry, search);
        else
            search.look_at(entry, entry->start_lba);
    }
    *found_start = search.result != nullptr ? search.best : 0;
    return search.result;
}

int layout_regions(const partition_entry table[4], region_entry *regions,
                   uint64_t total_sectors, int *count) {
    *count = 0;
    uint64_t cur = 0;
    // Every pass appends at least one region, so the table's room bounds the loop.
    for (;;) {
        uint64_t s = 0;
        const partition_entry *entry = find_min(table, cur, &s);
        if (entry == nullptr)
            break;
        if (cur < s) {
            char gap_class = *count == 0 ? CLASS_BOOT : CLASS_UNALLOC;
            if (!append(regions, MAX_REGIONS, count, nullptr, gap_class, cur, s - cur))
                return 1;
        }
        bool ext = is_extended_type(entry->type);
        uint64_t length = ext ? EXT_TABLE_SECTORS : entry->length;
        // A logical partition may start inside its table's track: the track ends
        // there, so that the partition is laid out and compared as a partition.
        uint64_t next = 0;
        if (ext && find_min(table, s + 1, &next) != nullptr && next - s < length)
            length = next - s;
        if (!append(regions, MAX_REGIONS, count, entry, ext ? CLASS_EXT_TABLE : CLASS_PART, s,
                    length))
            return 1;
        cur = s + length;
    }
    if (cur < total_sectors &&
        !append(regions, MAX_REGIONS, count, nullptr, CLASS_UNALLOC, cur, total_sectors - cur))
        return 1;
    return 0;
}

namespace {

// One area of a GPT drive to lay out.
struct gpt_area {
    char chunk_class;
    uint64_t start;
    uint64_t length;
    const gpt_entry *entry;
};

[[noreturn]] void region_limit_reached(int limit, FILE *log) {
    printf("Error: maximum number of partitions (%d) exceeded.\n", limit);
    fflush(stdout);
    if (log != nullptr) {
        fprintf(log, "Error: maximum number of partitions (%d) exceeded.\n", limit);
        fflush(log);
    }
    exit(1);
}

}  // namespace

int layout_gpt_regions(const gpt_table *gpt, region_entry *regions, uint64_t total_sectors,
                       int *count) {
    *count = 0;
    if (gpt->used < 0 || gpt->used > GPT_ENTRY_LIMIT)
        return 1;
    const int room = gpt_max_regions(gpt->used);
    std::vector<gpt_area> areas;
    areas.reserve(static_cast<size_t>(gpt->used) + 2);
    areas.push_back({CLASS_GPT_PRIMARY, 0, gpt->primary_area_end, nullptr});
    for (int i = 0; i < gpt->used; ++i)
        if (gpt->entries[i].length > 0)
            areas.push_back({CLASS_PART, gpt->entries[i].start, gpt->entries[i].length, &gpt->entries[i]});
    if (gpt->backup_area_end > gpt->backup_area_start)
        areas.push_back({CLASS_GPT_BACKUP, gpt->backup_area_start,
                         gpt->backup_area_end - gpt->backup_area_start, nullptr});
    // By start; among equal starts the one listed first is laid out, the others
    // then start inside it and are left out.
    std::stable_sort(areas.begin(), areas.end(),
                     [](const gpt_area &a, const gpt_area &b) { return a.start < b.start; });

    // Each area adds itself and at most the gap in front of it, so room is
    // never exceeded; append still checks it.
    uint64_t cur = 0;
    for (const gpt_area &a : areas) {
        if (a.length == 0 || a.start < cur)
            continue;
        if (cur < a.start) {
            char gap_class = *count == 0 ? CLASS_BOOT : CLASS_UNALLOC;
            if (!append(regions, room, count, nullptr, gap_class, cur, a.start - cur))
                return 1;
        }
        if (!append(regions, room, count, nullptr, a.chunk_class, a.start, a.length))
            return 1;
        regions[*count - 1].gpt_origin = a.entry;
        cur = a.start + a.length;
    }
    if (cur < total_sectors &&
        !append(regions, room, count, nullptr, CLASS_UNALLOC, cur, total_sectors - cur))
        return 1;
    return 0;
}

int region_limit(const drive_partitions *parts) {
    if (parts->gpt.present)
        return gpt_max_regions(std::clamp(parts->gpt.used, 0, GPT_ENTRY_LIMIT));
    return MAX_REGIONS;
}

int region_limit(const region_entry *regions, int count) {
    return count > 0 && regions[0].chunk_class == CLASS_GPT_PRIMARY ? GPT_MAX_REGIONS : MAX_REGIONS;
}

int layout_partition_regions(const drive_partitions *parts, region_entry *regions,
                             uint64_t total_sectors, int *count) {
    if (parts->gpt.present)
        return layout_gpt_regions(&parts->gpt, regions, total_sectors, count);
    return layout_regions(parts->pc, regions, total_sectors, count);
}

int layout_disk(const partition_entry table[4], region_entry *regions,
                const disk_control_block *drive, FILE *log) {
    int count = 0;
    if (layout_regions(table, regions, drive->total_sectors, &count) != 0)
        region_limit_reached(MAX_REGIONS, log);
    return count;
}

int layout_disk(const drive_partitions *parts, region_entry *regions,
                const disk_control_block *drive, FILE *log) {
    int count = 0;
    if (layout_partition_regions(parts, regions, drive->total_sectors, &count) != 0)
        region_limit_reached(region_limit(parts), log);
    return count;
}

bool is_gpt_area(char chunk_class) {
    return chunk_class == CLASS_GPT_PRIMARY || chunk_class == CLASS_GPT_BACKUP;
}

uint64_t region_end(const region_entry &region) {
    return region.start_lba + region.length - 1;
}

double region_mb(const region_entry &region) {
    return static_cast<double>(region.length) * 512.0 / 1000000.0;
}

double region_bmb(const region_entry &region) {
    return static_cast<double>(region.length) * 512.0 / 1048576.0;
}

void print_layout_report(FILE *out, FILE *log, int is_source, const disk_control_block *drive,
                         const region_entry *regions, int count) {
    if (is_source) {
        fprintf(out, "%d regions\n", count);
        fprintf(log, "Source disk layout: ");
    } else {
        fprintf(out, "%d regions on %s\n", count, drive->device_path);
        fprintf(log, "Destination disk layout: ");
    }
    fprintf(log, " %05llu/%03llu/%02llu ", (unsigned long long)drive->cylinders,
            (unsigned long long)drive->heads, (unsigned long long)drive->sectors_per_track);
    fprintf(log, "%llu total sectors on disk\n", (unsigned long long)drive->total_sectors);
    fprintf(log, "%4s%10s%10s%10s%23s\n", "", "Start LBA", "End LBA", "Length", "Size: MB   (binary)");
    for (int i = 0; i < count && i < REGION_ROOM; ++i) {
        const region_entry &r = regions[i];
        FILE *streams[2] = {out, log};
        for (FILE *stream : streams)
            fprintf(stream, "%2d %c %9llu %9llu %9llu %8.2fMB %8.2fBMB\n", i, r.chunk_class,
                    (unsigned long long)r.start_lba, (unsigned long long)region_end(r),
                    (unsigned long long)r.length, region_mb(r), region_bmb(r));
    }
}
