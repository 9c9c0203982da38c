// regiondiff: layout of a drive into regions and the layout report.
#include "regiondiff_layout.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Appends a region; false when the table's room is taken.
bool append(region_entry *regions, int room, int *count, const partition_item *item,
            char chunk_class, uint64_t start_lba, uint64_t length) {
    if (*count >= room)
        return false;
    regions[*count] = region_entry{item ? item->pc_record : nullptr, chunk_class, start_lba, length};
    regions[*count].gpt_origin = item ? item->gpt_record : nullptr;
    ++*count;
    return true;
}

// One stretch of a drive to lay out: an item of the list or a table area.
struct layout_area {
    char chunk_class;
    uint64_t start;
    uint64_t length;             // the b track's length is cut where the next area starts
    const partition_item *item;  // null for a table area
};

// What the list lays out, by start; among equal starts the one listed first
// (front areas, then the items in number order, then back areas) is laid out,
// the others then start inside it and are left out. An item of no partition
// has nothing to lay out, nor one without sectors that holds no table (an
// extended entry's track is there whatever its length says).
bool collect_areas(const partition_list *list, std::vector<layout_area> *areas) {
    try {
        areas->reserve(static_cast<size_t>(list->count) + list->front_count + list->back_count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int i = 0; i < list->front_count; ++i)
        areas->push_back({CLASS_GPT_PRIMARY, list->front[i].start, list->front[i].length, nullptr});
    for (int i = 0; i < list->count; ++i) {
        const partition_item &it = list->items[i];
        if (!it.in_use)
            continue;
        if (it.holds_table)
            areas->push_back({CLASS_EXT_TABLE, it.start, EXT_TABLE_SECTORS, &it});
        else if (it.length > 0)
            areas->push_back({CLASS_PART, it.start, it.length, &it});
    }
    for (int i = 0; i < list->back_count; ++i)
        areas->push_back({CLASS_GPT_BACKUP, list->back[i].start, list->back[i].length, nullptr});
    std::stable_sort(areas->begin(), areas->end(),
                     [](const layout_area &a, const layout_area &b) { return a.start < b.start; });
    return true;
}

// Lays out the list within room regions: 0, or 1 when more would be needed
// (the table then holds the first room regions).
int layout_list(const partition_list *list, int room, region_entry *regions,
                uint64_t total_sectors, int *count) {
    *count = 0;
    std::vector<layout_area> areas;
    if (!collect_areas(list, &areas))
        return 1;
    uint64_t cur = 0;
    // Every area adds at most itself and the gap in front of it; append checks the room.
    for (size_t i = 0; i < areas.size(); ++i) {
        const layout_area &a = areas[i];
        if (a.start < cur)
            continue;
        uint64_t length = a.length;
        // A logical partition may start inside its table's track: the track ends
        // there, so that the partition is laid out and compared as a partition.
        if (a.chunk_class == CLASS_EXT_TABLE) {
            for (size_t j = i + 1; j < areas.size(); ++j) {
                if (areas[j].start > a.start) {
                    if (areas[j].start - a.start < length)
                        length = areas[j].start - a.start;
                    break;
                }
            }
        }
        if (length == 0)
            continue;
        if (cur < a.start) {
            char gap_class = *count == 0 ? CLASS_BOOT : CLASS_UNALLOC;
            if (!append(regions, room, count, nullptr, gap_class, cur, a.start - cur))
                return 1;
        }
        if (!append(regions, room, count, a.item, a.chunk_class, a.start, length))
            return 1;
        cur = a.start + length;
    }
    if (cur < total_sectors &&
        !append(regions, room, count, nullptr, CLASS_UNALLOC, cur, total_sectors - cur))
        return 1;
    return 0;
}

[[noreturn]] void region_limit_reached(int limit, FILE *log) {
    printf("Error: maximum number of partitions (%d) exceeded.\n", limit);
    fflush(stdout);
    if (log != nullptr) {
        fprintf(log, "Error: maximum number of partitions (%d) exceeded.\n", limit);
        fflush(log);
    }
    report_stop("a drive has more regions than its partition table allows");
    exit(1);
}

// Room of a layout: a scheme with table areas of its own never needs more
// than G, g, every entry, a gap in front of each and the rest; the PC table
// keeps its limit.
int room_for(const partition_scheme *scheme, int items) {
    return scheme->table_areas ? gpt_max_regions(std::clamp(items, 0, GPT_ENTRY_LIMIT)) : MAX_REGIONS;
}

}  // namespace

const partition_entry *find_min(const partition_entry table[4], uint64_t bound,
                                uint64_t *found_start) {
    *found_start = 0;
    partition_list list;
    if (list_pc_partitions(table, &list) != 0)
        return nullptr;
    const partition_item *best = nullptr;
    for (int i = 0; i < list.count; ++i) {
        const partition_item &it = list.items[i];
        if (!it.in_use || it.start < bound || (it.length == 0 && !it.holds_table))
            continue;
        // The first looked at wins among equal starts.
        if (best == nullptr || it.start < best->start)
            best = &it;
    }
    if (best == nullptr)
        return nullptr;
    *found_start = best->start;
    return best->pc_record;
}

int layout_regions(const partition_entry table[4], region_entry *regions,
                   uint64_t total_sectors, int *count) {
    *count = 0;
    partition_list list;
    if (list_pc_partitions(table, &list) != 0)
        return 1;
    return layout_list(&list, MAX_REGIONS, regions, total_sectors, count);
}

int layout_gpt_regions(const gpt_table *gpt, region_entry *regions, uint64_t total_sectors,
                       int *count) {
    *count = 0;
    partition_list list;
    if (list_gpt_partitions(gpt, &list) != 0)
        return 1;
    return layout_list(&list, room_for(list.scheme, gpt->used), regions, total_sectors, count);
}

int region_limit(const drive_partitions *parts) {
    const partition_scheme *scheme = partition_scheme_of(parts);
    return room_for(scheme, scheme->table_areas ? scheme->count(parts) : 0);
}

int region_limit(const region_entry *regions, int count) {
    return count > 0 && regions[0].chunk_class == CLASS_GPT_PRIMARY ? GPT_MAX_REGIONS : MAX_REGIONS;
}

int layout_partition_regions(const drive_partitions *parts, region_entry *regions,
                             uint64_t total_sectors, int *count) {
    *count = 0;
    partition_list list;
    if (list_partitions(parts, &list) != 0)
        return 1;
    return layout_list(&list, region_limit(parts), regions, total_sectors, count);
}

int layout_disk(const partition_entry table[4], region_entry *regions,
                const disk_control_block *drive, FILE *log) {
    int count = 0;
    if (layout_regions(table, regions, drive->geometry.total_sectors, &count) != 0)
        region_limit_reached(MAX_REGIONS, log);
    return count;
}

int layout_disk(const drive_partitions *parts, region_entry *regions,
                const disk_control_block *drive, FILE *log) {
    int count = 0;
    if (layout_partition_regions(parts, regions, drive->geometry.total_sectors, &count) != 0)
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
        fprintf(out, "%d regions on %s\n", count, drive->identity.device_path);
        fprintf(log, "Destination disk layout: ");
    }
    fprintf(log, " %05llu/%03llu/%02llu ", (unsigned long long)drive->geometry.cylinders,
            (unsigned long long)drive->geometry.heads, (unsigned long long)drive->geometry.sectors_per_track);
    fprintf(log, "%llu total sectors on disk\n", (unsigned long long)drive->geometry.total_sectors);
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
