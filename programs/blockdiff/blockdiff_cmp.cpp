#include "blockdiff_cmp.h"
#include "base/ull.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// A body of one repeated byte behind a stamp area that mostly differs from it.
static bool body_filled(const unsigned char *sector)
{
    unsigned char fill = sector[STAMP_AREA];
    for (int i = STAMP_AREA; i < SECTOR_SIZE; i++)
        if (sector[i] != fill)
            return false;
    int stamp_bytes = 0;
    for (int i = 0; i < STAMP_AREA; i++)
        if (sector[i] != fill)
            stamp_bytes++;
    return stamp_bytes >= 3;
}

bool src_sector_filled(const unsigned char *sector)
{
    return body_filled(sector);
}

bool dst_sector_zero(const unsigned char *sector)
{
    for (int i = 0; i < SECTOR_SIZE; i++)
        if (sector[i] != 0)
            return false;
    return true;
}

bool dst_sector_filled(const unsigned char *sector)
{
    // A zero body behind a nonzero stamp area is not a fill.
    return dst_sector_zero(sector) || (sector[STAMP_AREA] != 0 && body_filled(sector));
}

// One row of the dump, built in a buffer and written at once: the dump of a
// differing pair is most of what a long dialog writes, and a formatted call
// per byte cost most of its time.
static size_t put_row_bytes(char *line, const char *label, int offset, const unsigned char *row)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t n = (size_t)snprintf(line, 32, label, offset);
    for (int i = 0; i < ROW_BYTES; i++) {
        line[n++] = ' ';
        line[n++] = hex[row[i] >> 4];
        line[n++] = hex[row[i] & 0x0F];
    }
    return n;
}

static void print_row(FILE *out, const char *src_label, int offset, const unsigned char *s,
                      const unsigned char *d)
{
    char line[3 * (32 + 3 * ROW_BYTES) + 16];
    size_t n = put_row_bytes(line, src_label, offset, s);
    memcpy(line + n, "\ndiff   :", 9);
    n += 9;
    for (int i = 0; i < ROW_BYTES; i++) {
        const char mark = s[i] != d[i] ? '*' : ' ';
        line[n++] = ' ';
        line[n++] = mark;
        line[n++] = mark;
    }
    line[n++] = '\n';
    n += put_row_bytes(line + n, "Dst %3d:", offset, d);
    line[n++] = '\n';
    fwrite(line, 1, n, out);
}

int cmp_sec(disk_control_block *src, disk_control_block *dst, uint64_t src_sector,
            uint64_t src_base, uint64_t dst_sector, uint64_t dst_base, FILE *log)
{
    uint64_t src_lba = src_sector + src_base;
    uint64_t dst_lba = dst_sector + dst_base;
    unsigned char *s = nullptr, *d = nullptr;

    int src_status = read_lba(src, src_lba, &s);
    int dst_status = read_lba(dst, dst_lba, &d);
    if (src_status != 0 || dst_status != 0) {
        log_disk_notes(log, src);
        log_disk_notes(log, dst);
    }
    if (src_status != 0)
        found_read_error(log, REPORT_SOURCE, src_lba, src_status, true,
                         "Src Read error 0x%02X at LBA %llu\n", src_status, (ull)src_lba);
    if (dst_status != 0) {
        printf("Read error on destination\n");
        found_read_error(log, REPORT_DESTINATION, dst_lba, dst_status, true,
                         "Dst Read error 0x%02X at LBA %llu\n", dst_status, (ull)dst_lba);
    }
    if (src_status != 0 || dst_status != 0)
        return src_status;

    printf("Src %llu Dst %llu\n", (ull)src_lba, (ull)dst_lba);
    fprintf(log, "\nCompare sectors at: Src %llu (%llu+%llu) Dst %llu (%llu+%llu)\n", (ull)src_lba,
            (ull)src_sector, (ull)src_base, (ull)dst_lba, (ull)dst_sector, (ull)dst_base);

    int total = 0;
    if (src_sector_filled(s) && dst_sector_filled(d)) {
        for (int i = 0; i < SECTOR_SIZE; i++)
            if (s[i] != d[i])
                total++;
        // The stamp shown is at most its first 25 characters.
        printf("Src filled by %02X from %.25s\n", s[STAMP_AREA], (const char *)s);
        fprintf(log, "Src filled by %02X from %.25s\n", s[STAMP_AREA], (const char *)s);
        if (dst_sector_zero(d)) {
            printf("Dst zero filled\n");
            fprintf(log, "Dst zero filled\n");
        } else {
            printf("Dst filled by %02X from %.25s\n", d[STAMP_AREA], (const char *)d);
            fprintf(log, "Dst filled by %02X from %.25s\n", d[STAMP_AREA], (const char *)d);
        }
    } else {
        bool first_row = true;
        for (int offset = 0; offset < SECTOR_SIZE; offset += ROW_BYTES) {
            int row_diffs = 0;
            for (int i = 0; i < ROW_BYTES; i++)
                if (s[offset + i] != d[offset + i])
                    row_diffs++;
            if (row_diffs == 0)
                continue;
            total += row_diffs;
            if (!first_row)
                fprintf(log, "--------------------------------------------------------\n");
            first_row = false;
            print_row(stdout, "src %3d:", offset, s + offset, d + offset);
            print_row(log, "Src %3d:", offset, s + offset, d + offset);
        }
    }
    printf("%d bytes different\n", total);
    fprintf(log, "%d bytes different\n\n", total);
    report_compare_sector(src_lba, dst_lba, (uint64_t)total);
    return 0;
}

bool parse_lba_text(const char *text, uint64_t *value)
{
    if (text[0] < '0' || text[0] > '9')
        return false;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    errno = 0;
    unsigned long long v = strtoull(text, nullptr, 10);
    if (errno == ERANGE)
        return false;
    *value = v;
    return true;
}

// Reads one white-space separated item into its 80-character field. Returns
// false at the end of input; *cut is set when the item was longer than 79
// characters: its rest is skipped, so that no piece of it counts as a number.
static bool read_item(FILE *in, char item[TEXT_FIELD], bool *cut)
{
    int items = fscanf(in, "%79s", item);
    input_checkpoint(in);  // a stop signal ends the dialog here, not as an end of input
    if (items != 1)
        return false;
    int c = getc(in);
    *cut = c != EOF && !isspace(c);
    while (c != EOF && !isspace(c))  // each step consumes one character
        c = getc(in);
    if (c != EOF)
        ungetc(c, in);
    return true;
}

static void discard_line(FILE *in)
{
    int c;
    while ((c = getc(in)) != EOF && c != '\n')
        ;
}

void sector_dialog(FILE *in, disk_control_block *src, disk_control_block *dst, FILE *log)
{
    for (;;) {
        printf("Enter src (base offset) dst (base offset) (CTRL-D to quit): ");
        fflush(nullptr);  // the run log too: the last pair's lines are written whole
        uint64_t v[4];
        char item[TEXT_FIELD];
        int got = 0;
        bool bad = false;
        // Each pass consumes input, so the dialog ends with its input.
        while (got < 4) {
            bool cut = false;
            if (!read_item(in, item, &cut)) {
                // The end of input at the prompt ends the dialog silently.
                if (got > 0)
                    printf("\nIncomplete entry ignored: four numbers are needed\n");
                return;
            }
            if (cut || !parse_lba_text(item, &v[got])) {
                printf("Not an unsigned decimal number: %s (entry ignored)\n", item);
                discard_line(in);
                bad = true;
                break;
            }
            got++;
        }
        if (bad)
            continue;
        // A sum past 64 bits would wrap round to a small LBA that nobody named.
        if (v[0] + v[1] < v[0] || v[2] + v[3] < v[2]) {
            printf("Sector plus base is past the last possible LBA (entry ignored)\n");
            continue;
        }
        cmp_sec(src, dst, v[0], v[1], v[2], v[3], log);
    }
}
