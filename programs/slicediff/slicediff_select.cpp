// slicediff: partition numbers, finding a numbered entry, preparing a drive.
#include "slicediff_select.h"
#include "base/scan_number.h"
#include "base/ull.h"

#include <cctype>
#include <climits>
#include <cstring>

partition_table pt;
gpt_table pt_gpt;

// The chain nodes and GPT entries of a drive prepared before live until exit
// like every record; this copy of its tables keeps them reachable once pt and
// pt_gpt are refilled.
static partition_table earlier_pt;
static gpt_table earlier_gpt;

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
                         uint64_t *length, const partition_entry **entry)
{
    partition_list list;
    if (list_pc_partitions(table, &list) != 0)
        return 1;
    const partition_item *item = find_partition(&list, number);
    if (item == nullptr)
        return 1;
    *start = item->start;
    *length = item->length;
    if (entry != nullptr)
        *entry = item->pc_record;
    return 0;
}

selection_result select_partition(const partition_list *list, int number, uint64_t *start,
                                  uint64_t *length)
{
    const partition_item *item = find_partition(list, number);
    if (item == nullptr)
        return list->missing_is_empty ? NO_PARTITION_HERE : NOT_IN_TABLE;
    if (!item->in_use || item->length == 0)
        return NO_PARTITION_HERE;
    *start = item->start;
    *length = item->length;
    return SELECTED;
}

selection_result select_partition(const partition_entry table[4], const gpt_table *gpt, int number,
                                  uint64_t *start, uint64_t *length)
{
    drive_partitions parts;
    memcpy(parts.pc, table, sizeof parts.pc);
    parts.gpt = *gpt;
    partition_list list;
    if (list_partitions(&parts, &list) != 0)
        return NO_PARTITION_HERE;
    return select_partition(&list, number, start, length);
}

int setup_disk(const char *path, const char *label, FILE *log, char **argv, int interactive,
               int number, uint64_t *start, uint64_t *length, disk_control_block **drive,
               int as_image)
{
    int status = 0;
    *drive = open_disk_as(path, &status, as_image);
    if (status != 0) {
        printf("%s could not open drive %s, status code %d\n", argv[0], path, status);
        fprintf(log, "%s could not open drive ", argv[0]);
        log_text(log, path);
        fprintf(log, ", status code %d\n", status);
        log_drive_open_failure(log, *drive);
        return 1;
    }

    memcpy(earlier_pt, pt, sizeof pt);
    earlier_gpt = pt_gpt;
    drive_partitions parts;
    int read_status = read_partitions(*drive, &parts);
    memcpy(pt, parts.pc, sizeof pt);
    pt_gpt = parts.gpt;
    // The selection reads the generic list of the drive's chosen scheme.
    partition_list list;
    if (read_status == 0)
        read_status = list_partitions(&parts, &list);
    if (read_status != 0) {
        printf("Could not read %s partition table on drive %s\n", label, path);
        fprintf(log, "Could not read %s partition table on drive ", label);
        log_text(log, path);
        fprintf(log, "\n");
        return 1;
    }

    if (interactive) {
        print_partitions(stdout, &parts, 1, 1);
        printf("Select partition: ");
        fflush(nullptr);  // the run log too: nothing is held back while the operator answers
        number = read_partition_number(stdin);
        input_checkpoint(stdin);  // a stop signal ends the run here, not as a wrong number
        printf("\nPartition %d selected.\n", number);
    }

    uint64_t found_start = 0, found_length = 0;
    switch (select_partition(&list, number, &found_start, &found_length)) {
    case SELECTED:
        break;
    case NOT_IN_TABLE:
        printf("Could not find %s partition %d\n", label, number);
        fprintf(log, "Could not find %s partition %d\n", label, number);
        return 1;
    case NO_PARTITION_HERE:
        // Evidence of why the run stopped: nothing of this drive was compared.
        printf("No partition %d on %s\n", number, path);
        fprintf(log, "No partition %d on ", number);
        log_text(log, path);
        fprintf(log, "\n");
        return 1;
    }
    *start = found_start;
    *length = found_length;

    printf("%s partition %d at %llu for %llu\n", label, number, (ull)found_start,
           (ull)found_length);
    log_disk(log, label, *drive);
    report_partition(number, found_start, found_length);
    print_partitions(log, &parts, 1, 1);
    // A chain cut short is part of the evidence: the table above is not the whole chain.
    fputs(partition_chain_note(), log);
    fprintf(log, "%s partition %d at %llu for %llu\n", label, number, (ull)found_start,
            (ull)found_length);
    return 0;
}
