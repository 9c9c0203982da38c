// The table of partition schemes and the one place that decides which scheme
// a drive's partitions are taken from; reading, printing and giving back every
// scheme's table; the generic list.
#include "partition/partition.h"

#include <new>

namespace {

// In reading order: a scheme's reader may look at the tables of the rows
// above it (the GPT is looked for behind the PC table's protective entry).
const partition_scheme *const SCHEMES[] = {
    &PC_SCHEME,
    &GPT_SCHEME,
};

}  // namespace

const partition_scheme *partition_scheme_of(const drive_partitions *parts)
{
    // The last row that claims the drive: a GPT wins over the PC table that
    // protects it; a PC table without one is the drive's table.
    const partition_scheme *chosen = SCHEMES[0];
    for (const partition_scheme *s : SCHEMES)
        if (s->claims != nullptr && s->claims(parts))
            chosen = s;
    return chosen;
}

int read_partitions(disk_control_block *dcb, drive_partitions *parts)
{
    *parts = drive_partitions{};
    for (const partition_scheme *s : SCHEMES) {
        int status = s->read(dcb, parts);
        if (status != 0)
            return status;
    }
    return 0;
}

void free_partitions(drive_partitions *parts)
{
    for (const partition_scheme *s : SCHEMES)
        if (s->release != nullptr)
            s->release(parts);
}

void print_partitions(FILE *log, const drive_partitions *parts, int numbered, int show_all)
{
    const partition_scheme *chosen = partition_scheme_of(parts);
    for (const partition_scheme *s : SCHEMES)
        if (s != chosen && s->note != nullptr)
            s->note(log, parts);
    chosen->print(log, parts, numbered, show_all);
}

bool partition_list_room(partition_list *list, int count)
{
    delete[] list->items;
    list->items = nullptr;
    list->count = 0;
    list->front_count = 0;
    list->back_count = 0;
    if (count <= 0)
        return true;
    list->items = new (std::nothrow) partition_item[count]();
    return list->items != nullptr;
}

int list_partitions(const drive_partitions *parts, partition_list *list)
{
    const partition_scheme *s = partition_scheme_of(parts);
    list->scheme = s;
    return s->fill(parts, list);
}

const partition_item *find_partition(const partition_list *list, int number)
{
    for (int i = 0; i < list->count; i++)
        if (list->items[i].number == number)
            return &list->items[i];
    return nullptr;
}
