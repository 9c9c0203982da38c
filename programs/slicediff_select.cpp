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

// The "%d" conversion over a source of characters: next() gives the next
// character or EOF, unget(c) puts back the character after the number.
template <typename Next, typename Unget>
int convert_number(Next next, Unget unget)
{
    int c = next();
    while (c != EOF && isspace(c))
        c = next();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = next();
    }
    if (c == EOF || !isdigit(c)) {
        if (c != EOF)
            unget(c);
        return NO_PARTITION;
    }
    long long value = 0;  // stays within the int range plus one digit
    bool too_big = false;
    for (; c != EOF && isdigit(c); c = next()) {
        if (!too_big) {
            value = value * 10 + (c - '0');
            too_big = value > (long long)INT_MAX + 1;
        }
    }
    if (c != EOF)
        unget(c);
    if (negative)
        value = -value;
    if (too_big || value > INT_MAX || value < INT_MIN)
        return NO_PARTITION;
    return (int)value;
}

}  // namespace

int parse_partition_number(const char *text)
{
    const char *p = text;
    return convert_number([&]() { return *p ? (unsigned char)*p++ : EOF; },
                          [&](int) { p--; });
}

int read_partition_number(FILE *in)
{
    int taken = 0;
    bool cut = false;
    int value = convert_number(
        [&]() {
            if (taken == REPLY_LIMIT) {
                cut = true;
                return EOF;
            }
            taken++;
            return getc(in);
        },
        [&](int c) { ungetc(c, in); });
    return cut ? NO_PARTITION : value;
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
