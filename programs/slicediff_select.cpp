// slicediff: partition numbers, finding a numbered entry, preparing a drive.
#include "slicediff_select.h"

#include <cctype>
#include <climits>
#include <cstring>

typedef unsigned long long ull;

partition_table pt;

// The chain nodes of a drive prepared before live until exit like every
// record; this copy of its table keeps them reachable once pt is refilled.
static partition_table earlier_pt;

namespace {

// A reply outside the int range matches no entry, like one that is no number.
int partition_number(bool converted, long long number)
{
    return converted && number >= INT_MIN && number <= INT_MAX ? (int)number : NO_PARTITION;
}

}  // namespace

int parse_partition_number(const char *text)
{
    const char *p = text;
    long long number = 0;
    bool converted =
        scan_decimal_int([&]() { return *p ? (unsigned char)*p++ : EOF; }, [](int) {}, &number);
    return partition_number(converted, number);
}

int read_partition_number(FILE *in)
{
    int taken = 0;
    bool cut = false;
    long long number = 0;
    bool converted = scan_decimal_int(
        [&]() {
            if (taken == REPLY_LIMIT) {
                cut = true;
                return EOF;
            }
            taken++;
            return getc(in);
        },
        [&](int c) { ungetc(c, in); }, &number);
    return cut ? NO_PARTITION : partition_number(converted, number);
}

int get_partition_offset(const partition_entry table[4], int number, uint64_t *start,
                         uint64_t *length)
{
    int running = 1;
    for (int k = 0; k < 4; k++) {
        const partition_entry *primary = &table[k];
        if (running == number) {
            *start = primary->start_lba;
            *length = primary->length;
            return 0;
        }
        running++;
        // A logical partition counts from its own record: the first lies at
        // the extended entry's start, each later one where a link points.
        uint64_t base = primary->start_lba;
        int nodes = 0;
        for (const partition_entry *n = primary->next; n != nullptr && nodes < PARTITION_CHAIN_NODES;
             n = n->next, nodes++) {
            bool link = is_extended_type(n->type);
            if (running == number) {
                *start = link ? primary->start_lba + n->start_lba : base + n->start_lba;
                *length = n->length;
                return 0;
            }
            running++;
            if (link)
                base = primary->start_lba + n->start_lba;
        }
    }
    return 1;
}

int setup_disk(const char *path, const char *label, FILE *log, char **argv, int interactive,
               int number, uint64_t *start, uint64_t *length, disk_control_block **drive,
               int as_image)
{
    int status = 0;
    *drive = open_disk_as(path, &status, as_image);
    if (status != 0) {
        printf("%s could not open drive %s, status code %d\n", argv[0], path, status);
        fprintf(log, "%s could not open drive %s, status code %d\n", argv[0], path, status);
        return 1;
    }

    memcpy(earlier_pt, pt, sizeof pt);
    if (get_partition_table(*drive, pt) != 0) {
        printf("Could not read %s partition table on drive %s\n", label, path);
        fprintf(log, "Could not read %s partition table on drive %s\n", label, path);
        return 1;
    }

    if (interactive) {
        print_partition_table(stdout, pt, 1, 1);
        printf("Select partition: ");
        fflush(stdout);
        number = read_partition_number(stdin);
        printf("\nPartition %d selected.\n", number);
    }

    uint64_t found_start = 0, found_length = 0;
    if (get_partition_offset(pt, number, &found_start, &found_length) != 0) {
        printf("Could not find %s partition %d\n", label, number);
        return 1;
    }
    *start = found_start;
    *length = found_length;

    printf("%s partition %d at %llu for %llu\n", label, number, (ull)found_start,
           (ull)found_length);
    log_disk(log, label, *drive);
    print_partition_table(log, pt, 1, 1);
    // A chain cut short is part of the evidence: the table above is not the whole chain.
    fputs(partition_chain_note(), log);
    fprintf(log, "%s partition %d at %llu for %llu\n", label, number, (ull)found_start,
            (ull)found_length);
    return 0;
}
