// blockedit's sector addresses, one-sector transfers and sector operations.
#include "blockedit_ops.h"
#include "base/scan_number.h"
#include "base/ull.h"

#include <climits>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

uint32_t drive_heads(const disk_control_block *drive)
{
    return drive->geometry.heads > UINT32_MAX ? 0 : (uint32_t)drive->geometry.heads;
}

int decode_disk_addr(const char *text, uint32_t heads, uint64_t *lba, disk_addr *addr)
{
    *lba = 0;
    addr->cylinder = 0;
    addr->head = 0;
    addr->sector = 0;

    ull c = 0, h = 0, s = 0;
    int count = sscanf(text, "%llu/%llu/%llu", &c, &h, &s);
    if (count != 1 && count != 3)
        return 1;
    // Without a head count there is no geometry to read the address under,
    // and the LBA form would divide by it.
    if (heads == 0)
        return 1;

    if (count == 1) {
        ull v = 0;
        if (sscanf(text, "%llu", &v) != 1)
            return 1;
        // No byte offset past 2^63 - 1: such an LBA would wrap onto another sector.
        if (v >= BLOCKEDIT_LBA_LIMIT)
            return 1;
        *lba = v;
        lba_to_addr(v, heads, addr);
        return 0;
    }

    disk_addr typed = {c, h, s};
    uint64_t v;
    if (!addr_to_lba_checked(&typed, heads, &v))
        return 1;
    // Sector 0 of track 0 gives 2^64 - 1 by the formula; it is kept so that
    // the seek refuses it. Any other LBA this large would wrap its offset.
    bool track0_sector0 = (s == 0 && v == UINT64_MAX);
    if (v >= BLOCKEDIT_LBA_LIMIT && !track0_sector0)
        return 1;
    *addr = typed;
    *lba = v;
    return 0;
}

bool is_whole_address(const char *text)
{
    int runs = 0;
    const char *p = text;
    for (;;) {  // each pass takes one run of digits and its separator
        if (!isdigit((unsigned char)*p))
            return false;
        while (isdigit((unsigned char)*p))
            p++;
        runs++;
        if (*p == '\0')
            return runs == 1 || runs == 3;
        if (*p != '/' || runs == 3)
            return false;
        p++;
    }
}

int decode_written_addr(const char *text, uint32_t heads, uint64_t *lba, disk_addr *addr)
{
    if (!is_whole_address(text) || decode_disk_addr(text, heads, lba, addr) != 0)
        return 1;
    if (strchr(text, '/') == nullptr)
        return 0;  // an LBA names its sector whatever the geometry
    if (addr->sector < 1 || addr->sector > TRACK_SECTORS || addr->head >= heads)
        return 1;
    return 0;
}

int open_for_writing(disk_control_block *drive)
{
    int fd = open64(drive->identity.device_path, O_RDWR);
    if (fd < 0)
        return errno;
    // The same file or device node that was opened and logged, not one
    // swapped in under its name since.
    struct stat now, opened;
    if (fstat(fd, &now) != 0 || fstat(drive->io.fd, &opened) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino || now.st_rdev != opened.st_rdev) {
        close(fd);
        return OPENED_ANOTHER_FILE;
    }
    // The drive keeps its descriptor number: the backend reads and writes it.
    if (dup2(fd, drive->io.fd) < 0) {
        int err = errno;
        close(fd);
        return err;
    }
    close(fd);
    return 0;
}

int disk_io(const disk_control_block *drive, const disk_addr *addr, int write,
            unsigned char buffer[SECTOR_SIZE])
{
    uint64_t lba;
    bool lba_fits = addr_to_lba_checked(addr, drive->geometry.heads, &lba);
    if (!lba_fits)
        lba = addr_to_lba(addr, drive->geometry.heads);
    uint64_t wrapped_offset = lba * SECTOR_SIZE;  // only for the message

    int64_t offset;
    ssize_t n;
    if (lba_fits && lba_to_offset(lba, &offset)) {
        // An image's backend moves nothing past the image's last sector: a
        // write there would grow the file.
        n = write ? disk_pwrite(drive, buffer, SECTOR_SIZE, (uint64_t)offset)
                  : disk_pread(drive, buffer, SECTOR_SIZE, (uint64_t)offset);
    } else {
        // A wrapped offset would reach another sector: refuse it as the system
        // refuses a negative offset.
        errno = EINVAL;
        n = DISK_SEEK_FAILED;
    }
    if (n == DISK_SEEK_FAILED) {
        int e = errno;
        printf("Error: %i (%s) has occurred attempting to seek on %s (byte offset: %llu)\n", e,
               strerror(e), drive->identity.device_path, (ull)wrapped_offset);
        printf("   Cylinder %llu, Head %llu, Sector %llu\n", (ull)addr->cylinder,
               (ull)addr->head, (ull)addr->sector);
        return XFER_FAILED;
    }
    if (n == 0) {
        printf("An attempt was made to access an invalid address (LBA): %llu on %s\n", (ull)lba,
               drive->identity.device_path);
        return XFER_EMPTY;
    }
    if (n < 0) {
        int e = errno;
        printf("Error: %i (%s) has occurred attempting to %s from %s\n", e, strerror(e),
               write ? "write" : "read", drive->identity.device_path);
        return XFER_FAILED;
    }
    // A failed commit is reported and leaves the transfer done.
    disk_sync(drive);
    return XFER_OK;
}

int write_address_stamp(unsigned char sector[SECTOR_SIZE], const disk_addr *addr, uint64_t lba)
{
    // At most 4 numbers of 20 digits and 3 separators: far inside the sector.
    return snprintf(reinterpret_cast<char *>(sector), SECTOR_SIZE, "%05llu/%03llu/%02llu %012llu",
                    (ull)addr->cylinder, (ull)addr->head, (ull)addr->sector, (ull)lba);
}

// Writes the same text to standard output and then to the log.
static void both(FILE *log, const char *format, ...) __attribute__((format(printf, 2, 3)));

static void both(FILE *log, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    va_start(ap, format);
    vfprintf(log, format, ap);
    va_end(ap);
}

int print_sector(FILE *log, const disk_control_block *drive, const disk_addr *addr, int offset,
                 int length)
{
    alignas(PAGE_ALIGN) unsigned char buffer[SECTOR_SIZE];  // transfers land page-aligned
    int r = disk_io(drive, addr, 0, buffer);
    if (r != 0) {
        log_disk_notes(log, drive);
        both(log, "Disk read error 0x%02X at sector %llu/%llu/%llu\n", (unsigned)r,
             (ull)addr->cylinder, (ull)addr->head, (ull)addr->sector);
        return 1;
    }

    // The bounds keep the dump inside the sector whatever the caller passed.
    int start = offset < 0 ? 0 : offset;
    int end = (length > SECTOR_SIZE - start) ? SECTOR_SIZE : start + length;
    for (int i = start; i < end; i++) {
        if ((i - start) % 16 == 0)
            both(log, "%03d: ", i);
        both(log, " %02X", buffer[i]);
        if ((i - start) % 16 == 15 || i == end - 1)
            both(log, "\n");
    }
    return 0;
}

int update_sector(FILE *log, const disk_control_block *drive, const disk_addr *addr, int offset,
                  unsigned char value)
{
    if (offset < 0 || offset >= SECTOR_SIZE)
        return 1;  // the caller has refused such an offset already
    alignas(PAGE_ALIGN) unsigned char buffer[SECTOR_SIZE];  // transfers land page-aligned
    if (disk_io(drive, addr, 0, buffer) != 0) {
        // Never write back a buffer that was not read.
        both(log, "read for update failed\n");
        return 1;
    }
    unsigned char old = buffer[offset];
    buffer[offset] = value;
    if (disk_io(drive, addr, 1, buffer) != 0) {
        both(log, "write for update failed\n");
        return 1;
    }
    fprintf(log, "Update sector, old value 0x%02X, new value 0x%02X\n", (unsigned)old,
            (unsigned)value);
    return 0;
}

void log_refused_address(FILE *log, const char *text, const char *what)
{
    log_text(log, text);
    fprintf(log, "%s is not a valid sector address\n", what);
}

int zero_sector(FILE *log, const disk_control_block *drive, const char *text)
{
    uint64_t lba;
    disk_addr addr;
    if (decode_written_addr(text, drive_heads(drive), &lba, &addr) != 0) {
        log_refused_address(log, text, "");
        return 1;
    }
    alignas(PAGE_ALIGN) unsigned char buffer[SECTOR_SIZE];  // transfers land page-aligned
    memset(buffer, 0, sizeof buffer);
    if (disk_io(drive, &addr, 1, buffer) != 0) {
        fprintf(log, "Zero %s failed\n", text);
        return 1;
    }
    fprintf(log, "\nDisk addr lba %llu  C/H/S %llu/%llu/%llu\n", (ull)lba, (ull)addr.cylinder,
            (ull)addr.head, (ull)addr.sector);
    fprintf(log, "Zero sector %s OK\n", text);
    return 0;
}

int fill_sector(FILE *log, const disk_control_block *drive, const char *text,
                const char *fill_text, int heads, unsigned char value)
{
    uint64_t lba;
    disk_addr addr;
    if (decode_written_addr(text, drive_heads(drive), &lba, &addr) != 0) {
        log_refused_address(log, text, "");
        return 1;
    }
    uint64_t fill_lba;
    disk_addr fill_addr;
    // A head count below 1 reads no address. The stamp is written to the
    // drive: it names a sector of its own geometry, as a written address does.
    uint32_t fill_heads = heads > 0 ? (uint32_t)heads : 0;
    if (decode_written_addr(fill_text, fill_heads, &fill_lba, &fill_addr) != 0) {
        log_refused_address(log, fill_text, " (fill address)");
        return 1;
    }

    alignas(PAGE_ALIGN) unsigned char buffer[SECTOR_SIZE];  // transfers land page-aligned
    memset(buffer, value, sizeof buffer);
    write_address_stamp(buffer, &fill_addr, fill_lba);
    if (disk_io(drive, &addr, 1, buffer) != 0) {
        fprintf(log, "Fill %s failed\n", text);
        return 1;
    }
    fprintf(log, "\nDisk addr lba %llu  C/H/S %llu/%llu/%llu\n", (ull)lba, (ull)addr.cylinder,
            (ull)addr.head, (ull)addr.sector);
    fprintf(log, "\nUsing %d heads\n", heads);
    fprintf(log, "Fill addr lba %llu  C/H/S %llu/%llu/%llu\n", (ull)fill_lba,
            (ull)fill_addr.cylinder, (ull)fill_addr.head, (ull)fill_addr.sector);
    fprintf(log, "Fill sector %s OK\n", text);
    return 0;
}

static_assert(TEXT_FIELD == 80, "the examine token is read with a width of 79");

// A number past the int range stays at its nearest end, so that it is
// corrected or refused like any other out-of-range value.
static bool clamped(bool converted, long long number, int *value)
{
    if (converted)
        *value = number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : (int)number;
    return converted;
}

bool parse_clamped_int(const char *text, int *value)
{
    const char *p = text;
    long long number = 0;
    bool converted =
        scan_decimal_int([&] { return *p ? (unsigned char)*p++ : EOF; }, [](int) {}, &number);
    return clamped(converted, number, value);
}

bool read_clamped_int(FILE *in, int *value)
{
    long long number = 0;
    bool converted =
        scan_decimal_int([&] { return getc(in); }, [&](int c) { ungetc(c, in); }, &number);
    return clamped(converted, number, value);
}

int read_exam_entry(FILE *in, char token[TEXT_FIELD], int *offset, int *length)
{
    if (fscanf(in, "%79s", token) != 1)
        return EXAM_END;
    int result = EXAM_ENTRY;
    int c = getc(in);
    if (c != EOF && !isspace(c)) {
        // The token did not fit its field: drop the rest of it, so that no
        // piece of it is taken for a number or for the next address.
        result = EXAM_TOO_LONG;
        while (c != EOF && !isspace(c))  // each step consumes one character
            c = getc(in);
    }
    if (c != EOF)
        ungetc(c, in);
    // A number that does not convert leaves the earlier value and ends the
    // entry; the next entry reads on from it.
    if (read_clamped_int(in, offset))
        read_clamped_int(in, length);
    return result;
}

void say(FILE *log, bool screen, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(log, format, ap);
    va_end(ap);
    if (screen) {
        va_start(ap, format);
        vprintf(format, ap);
        va_end(ap);
    }
}

void say_address(FILE *log, bool screen, const disk_control_block *drive, uint64_t lba,
                 const disk_addr *addr, int offset)
{
    if (addr->head >= drive->geometry.heads)
        say(log, screen, "WARNING: specified heads %llu larger than number of heads %llu\n",
            (ull)addr->head, (ull)drive->geometry.heads);
    say(log, screen, "Disk addr lba %llu  C/H/S %llu/%llu/%llu offset %d\n", (ull)lba,
        (ull)addr->cylinder, (ull)addr->head, (ull)addr->sector, offset);
}

int examine(FILE *in, FILE *log, const disk_control_block *drive)
{
    static const char *const prompt =
        "Enter disk_addr (LBA or C/H/S) offset length (CTRL-D for EOF): ";
    char token[TEXT_FIELD];
    int offset = 0;
    int length = 0;  // before an entry gives one: reset to 16 by the length check
    int misses = 0;  // entries in a row that were not addresses
    printf("%s", prompt);
    // Each entry consumes at least one item of the input, so the loop ends
    // with the input, or at the latest after EXAM_MISS_LIMIT entries without an address.
    for (;;) {
        fflush(nullptr);  // the run log too: nothing is held back while the operator types
        errno = 0;
        int got = read_exam_entry(in, token, &offset, &length);
        int read_errno = errno;
        input_checkpoint(in);  // a stop signal ends the run here, not as an end of input
        if (ferror(in)) {
            say(log, true, "\nRead error on standard input: %s; examine loop stopped\n",
                strerror(read_errno != 0 ? read_errno : EIO));
            return 1;
        }
        if (got == EXAM_END)
            break;
        printf("Offset %d length %d\n", offset, length);
        fprintf(log, "\nOffset %d length %d\n", offset, length);

        uint64_t lba;
        disk_addr addr;
        if (got == EXAM_TOO_LONG || decode_disk_addr(token, drive_heads(drive), &lba, &addr) != 0) {
            log_refused_address(log, token, "");
            if (++misses >= EXAM_MISS_LIMIT) {
                say(log, true, "\n%d entries in a row were not sector addresses; examine loop stopped\n",
                    EXAM_MISS_LIMIT);
                return 1;
            }
            continue;
        }
        misses = 0;
        if (length < 1 || length > SECTOR_SIZE) {
            say(log, true, "Length (%d) is not valid ([1..%u]), resetting to 16\n", length,
                (unsigned)SECTOR_SIZE);
            length = 16;
        }
        if (offset < 0 || offset > SECTOR_SIZE - 1) {
            say(log, true, "Offset %d not valid ([0..%u]), reset to 0\n", offset,
                (unsigned)(SECTOR_SIZE - 1));
            offset = 0;
        }
        if (offset + length > SECTOR_SIZE) {
            say(log, true, "Length goes past end of sector; resetting to end of sector\n");
            length = SECTOR_SIZE - offset;
        }
        say_address(log, true, drive, lba, &addr, offset);
        print_sector(log, drive, &addr, offset, length);
        printf("\n%s", prompt);
    }
    return 0;
}
