// blockedit: print, change one byte of, zero or fill one sector of a drive, or
// print sector after sector as the operator types their addresses.
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "blockedit_ops.h"
#include "drivekit.h"
#include "run/options.h"
#include "base/ull.h"

const char *SCCS_ID[3] = {"@(#) blockedit Linux Version 1.5 Created 03/15/05 at 17:24:32",
                          __DATE__, __TIME__};

static time_t from;
static disk_control_block *dcb;

enum operation { OP_READ, OP_WRITE, OP_ZERO, OP_FILL, OP_EXAM, OP_COUNT };

// Per-operation run log names; %s is the device path less its first five characters.
static const char *const log_patterns[OP_COUNT] = {
    "cg-%s-rlog.txt", "cg-%s-wlog.txt", "cg-%s-zlog.txt", "cg-%s-flog.txt", "cg-%s-xlog.txt"};

static const help_line help_lines[] = {
    {.common = OPT_COMMENT},
    {"-exam \tPrompt for sectors to print\n"},
    {"-read addr offset length\n\tPrint <length> bytes starting at\n"
     "\t<offset> from sector at <addr>\n"},
    {"-write addr offset new_value\n\tReplace byte at\n"
     "\t<offset> in sector at <addr> with <new_value> (in hex)\n"},
    {"-fill addr fill_addr heads new_value\n\tFill sector at <addr>\n"
     "\tin MARKFILL style for address <fill_addr> using a disk geometry\n"
     "\tof <heads> heads with fill byte of <new_value> (in hex)\n"
     "\tif <heads> is zero, then number of heads on disk is used\n"},
    {"-zero addr\n\tSet all bytes of sector at <addr> to zero\n"
     "\t<addr> can be specified as either an LBA address (an integer)\n"
     "\tor as cylinder/head/sector (three slash separated integers)\n"},
    {.common = OPT_NEW_LOG},
    {.common = OPT_LOG_NAME},
    {.common = OPT_HELP},
};

// No default log name: it is made from the drive's path and the operation.
static const program_options spec = {
    .groups = OPTIONS_LOG | OPTIONS_IMAGE,
    .first = 5,
    .help_stops = true,
    .usage_line = "Usage: %s test-case host operator drive [-options]\n",
    .help = help_lines,
    .help_log = "chglog.txt",
};

// A decimal operand as "%d" reads it; text that does not convert gives 0,
// which the offset and length checks then treat like any other value.
static int decimal_operand(const char *text)
{
    // A number past the int range stays out of range: it never wraps round
    // to an offset or length inside the sector.
    int v = 0;
    if (!parse_clamped_int(text, &v))
        return 0;
    return v;
}

// A hexadecimal operand as "%x" reads it, low 8 bits; false when it does not
// convert (a byte to be written to a drive is never guessed).
static bool hex_operand(const char *text, unsigned char *value)
{
    unsigned v = 0;
    if (sscanf(text, "%x", &v) != 1)
        return false;
    *value = (unsigned char)(v & 0xFF);
    return true;
}

// A sector that is written is named exactly: "0x10" or "5abc" is no address
// at all, where a read takes the number they begin with, and a C/H/S is one
// of the drive's own (decode_written_addr). A refused address ends the run
// with status 1, as nothing was written. The decoded address goes to lba and addr.
static bool writable_address(FILE *log, const disk_control_block *drive, const char *text,
                             uint64_t *lba, disk_addr *addr)
{
    if (decode_written_addr(text, drive_heads(drive), lba, addr) == 0)
        return true;
    log_refused_address(log, text, "");
    return false;
}

// The change just logged is committed to the log before the drive is opened
// for writing: a change the log cannot hold is never made (the run ends
// there with RUN_LOG_FAILED). False, with the reason in the log and on
// standard output, when the drive cannot be opened for writing.
static bool open_to_change(FILE *log, const char *program, disk_control_block *drive)
{
    log_commit();
    int err = open_for_writing(drive);
    if (err == 0)
        return true;
    if (err == OPENED_ANOTHER_FILE) {
        say(log, true, "%s no longer names the drive that was opened; nothing written\n",
            drive->identity.device_path);
        return false;
    }
    printf("Unable to open %s (%s)\n", drive->identity.device_path, strerror(err));
    say(log, true, "%s could not access drive %s status code %d\n", program, drive->identity.device_path,
        STATUS_FAILED);
    fprintf(log, "Unable to open ");
    log_text(log, drive->identity.device_path);
    fprintf(log, ": %s\n", strerror(err));
    return false;
}

// The end of a run whose operation failed at the drive: its failure line is
// the log's last, with whatever the drive's backend found; no "Normal exit".
static int operation_failed(FILE *log)
{
    log_disk_notes(log, dcb);
    return 1;
}

int main(int argc, char **argv)
{
    open_standard_descriptors();
    catch_stop_signals();
    from = time(nullptr);
    printf("\n%s compiled at %s on %s\n", argv[0], __TIME__, __DATE__);

    static char device_path[PATH_FIELD];
    static run_options opts;
    bool chosen[OP_COUNT] = {};
    const char *addr_text = nullptr;
    const char *fill_text = nullptr;
    int offset = 0;
    int length = 0;
    int heads = 0;
    unsigned char value = 0;

    if (argc < 6) {
        opts.usage = true;
    } else {
        if (!copy_path(device_path, argv[4]))
            return 1;
        const int ended = read_run_options(spec, argc, argv, opts, [&](int n, char **av, int &i,
                                                                       run_options &o) {
            const char *arg = av[i];
            int left = n - 1 - i;  // arguments after this one
            if (strcmp(arg, "-read") == 0) {
                if (left < 3) {
                    printf("%s: -read must be followed by disk_addr offset length\n", av[0]);
                    o.usage = true;
                    return OWN_STOP;
                }
                chosen[OP_READ] = true;
                addr_text = av[i + 1];
                offset = decimal_operand(av[i + 2]);
                length = decimal_operand(av[i + 3]);
                i += 3;
            } else if (strcmp(arg, "-write") == 0) {
                if (left < 3) {
                    printf("%s: -write must be followed by disk_addr offset value\n", av[0]);
                    o.usage = true;
                    return OWN_STOP;
                }
                chosen[OP_WRITE] = true;
                addr_text = av[i + 1];
                offset = decimal_operand(av[i + 2]);
                if (!hex_operand(av[i + 3], &value)) {
                    printf("%s: -write new_value is not a hexadecimal number: %s\n", av[0],
                           av[i + 3]);
                    o.usage = true;
                }
                i += 3;
            } else if (strcmp(arg, "-fill") == 0) {
                if (left < 4) {
                    printf("%s: -fill must be followed by disk_addr fill_addr heads value\n",
                           av[0]);
                    o.usage = true;
                    return OWN_STOP;
                }
                chosen[OP_FILL] = true;
                addr_text = av[i + 1];
                fill_text = av[i + 2];
                if (!parse_clamped_int(av[i + 3], &heads) || heads < 0) {
                    printf("%s: -fill heads is not a decimal number of 0 or more: %s\n", av[0],
                           av[i + 3]);
                    o.usage = true;
                } else if (heads == INT_MAX && strtoll(av[i + 3], nullptr, 10) != INT_MAX) {
                    // A stamp is never written under a head count nobody typed.
                    printf("%s: -fill heads is too large: %s\n", av[0], av[i + 3]);
                    o.usage = true;
                }
                if (!hex_operand(av[i + 4], &value)) {
                    printf("%s: -fill new_value is not a hexadecimal number: %s\n", av[0],
                           av[i + 4]);
                    o.usage = true;
                }
                i += 4;
            } else if (strcmp(arg, "-zero") == 0) {
                if (left < 1) {
                    printf("%s: -zero must be followed by disk_addr\n", av[0]);
                    o.usage = true;
                    return OWN_STOP;
                }
                chosen[OP_ZERO] = true;
                addr_text = av[++i];
            } else if (strcmp(arg, "-exam") == 0) {
                chosen[OP_EXAM] = true;
            } else {
                return OWN_NOT_MINE;
            }
            return OWN_TAKEN;
        });
        if (ended >= 0)
            return ended;
    }

    int op = -1;
    int ops = 0;
    for (int k = 0; k < OP_COUNT; k++)
        if (chosen[k]) {
            op = k;
            ops++;
        }
    if (ops != 1) {
        printf("%s: select exactly one of: -read, -write, -zero, -fill or -exam\n", argv[0]);
        opts.usage = true;
    }
    // Every message comes first, the usage text once after them.
    if (opts.usage) {
        print_run_usage(spec, argv[0]);
        return 0;
    }
    const int as_image = opts.as_image;
    char *const log_name = opts.log_name;

    // A set of a format that is not writable (EWF, split raw) cannot take a
    // sector in place: refused before a run log or the drive is touched.
    const bool writes = op == OP_WRITE || op == OP_ZERO || op == OP_FILL;
    if (writes) {
        const image_format *format = as_image ? image_format_of(device_path) : nullptr;
        if (format != nullptr && !format->writable) {
            printf("%s: %s is %s, which is read-only; nothing written\n", argv[0], device_path,
                   format->set_words);
            return 1;
        }
    }

    if (!opts.log_named) {
        const char *middle = strlen(device_path) > 5 ? device_path + 5 : "";
        // Never cut: a cut name would be another file's.
        char name[PATH_FIELD + 16];
        snprintf(name, sizeof name, log_patterns[op], middle);
        if (!copy_path(log_name, name))
            return 1;
    }
    // The log is taken before the drive: a log in use, or one that is the
    // drive itself, stops the run before anything is opened.
    const char *const drives[] = {device_path};
    if (log_reserve(log_name, drives, 1) != 0)
        return 1;

    // Every drive is opened read-only: one that is to be written is opened
    // for writing only once the change is in the log (open_to_change).
    int status = 0;
    dcb = open_disk_as(device_path, &status, as_image);
    if (status != 0)
        printf("%s could not access drive %s status code %d\n", argv[0], device_path, status);
    if (dcb == nullptr) {
        // No record to work on or to log: nothing of the run can go on.
        printf("%s: no drive record for %s, run ended\n", argv[0], device_path);
        return 1;
    }

    FILE *log = log_open(log_name, opts.mode, opts.comment, SCCS_ID, argc, argv);
    // A stop signal at the comment prompt ends the run before the operation.
    run_checkpoint();
    if (!dcb->io.opened) {
        // No operation on a drive that is not open: the run ends with its reason.
        fprintf(log, "%s could not access drive ", argv[0]);
        log_text(log, device_path);
        fprintf(log, " status code %d\n", status);
        log_drive_open_failure(log, dcb);
        return 1;
    }
    log_disk(log, "Target disk", dcb);
    fprintf(log, "\n");

    if (op == OP_READ && (offset < 0 || offset > SECTOR_SIZE - 1)) {
        fprintf(log, "Offset %d not valid ([0..%u]), reset to 0\n", offset,
                (unsigned)(SECTOR_SIZE - 1));
        offset = 0;
    }
    if (op == OP_WRITE && (offset < 0 || offset > SECTOR_SIZE - 1)) {
        say(log, true, "Offset %d not valid ([0..%u])\n", offset, (unsigned)(SECTOR_SIZE - 1));
        return 1;
    }

    uint64_t lba;
    disk_addr addr;
    switch (op) {
    case OP_READ:
        if (length < 1 || length > SECTOR_SIZE) {
            fprintf(log, "Length (%d) not valid ([1..%u]); resetting to 16\n", length,
                    (unsigned)SECTOR_SIZE);
            length = 16;
        }
        if (offset + length > SECTOR_SIZE) {
            fprintf(log, "Length (%d) goes past end of sector (%d); resetting to end of sector\n",
                    length, offset + length);
            length = SECTOR_SIZE - offset;
        }
        if (decode_disk_addr(addr_text, drive_heads(dcb), &lba, &addr) != 0) {
            log_refused_address(log, addr_text, "");
            return 1;
        }
        say_address(log, false, dcb, lba, &addr, offset);
        if (print_sector(log, dcb, &addr, offset, length) != 0)
            return operation_failed(log);
        break;
    case OP_WRITE:
        if (!writable_address(log, dcb, addr_text, &lba, &addr))
            return 1;
        say_address(log, false, dcb, lba, &addr, offset);
        fprintf(log, "Writing 0x%02X at offset %d of sector %s: lba %llu  C/H/S %llu/%llu/%llu\n",
                (unsigned)value, offset, addr_text, (ull)lba, (ull)addr.cylinder, (ull)addr.head,
                (ull)addr.sector);
        if (!open_to_change(log, argv[0], dcb))
            return 1;
        if (update_sector(log, dcb, &addr, offset, value) != 0)
            return operation_failed(log);
        break;
    case OP_ZERO:
        if (!writable_address(log, dcb, addr_text, &lba, &addr))
            return 1;
        fprintf(log, "Zeroing sector %s: lba %llu  C/H/S %llu/%llu/%llu\n", addr_text, (ull)lba,
                (ull)addr.cylinder, (ull)addr.head, (ull)addr.sector);
        if (!open_to_change(log, argv[0], dcb))
            return 1;
        if (zero_sector(log, dcb, addr_text) != 0)
            return operation_failed(log);
        break;
    case OP_FILL: {
        if (!writable_address(log, dcb, addr_text, &lba, &addr))
            return 1;
        const int fill_heads = heads == 0 ? (int)drive_heads(dcb) : heads;
        uint64_t fill_lba;
        disk_addr fill_addr;
        if (decode_written_addr(fill_text, fill_heads > 0 ? (uint32_t)fill_heads : 0, &fill_lba,
                                &fill_addr) != 0) {
            log_refused_address(log, fill_text, " (fill address)");
            return 1;
        }
        fprintf(log,
                "Filling sector %s: lba %llu  C/H/S %llu/%llu/%llu, stamp of fill address %s "
                "under %d heads, fill byte 0x%02X\n",
                addr_text, (ull)lba, (ull)addr.cylinder, (ull)addr.head, (ull)addr.sector,
                fill_text, fill_heads, (unsigned)value);
        if (!open_to_change(log, argv[0], dcb))
            return 1;
        if (fill_sector(log, dcb, addr_text, fill_text, fill_heads, value) != 0)
            return operation_failed(log);
        break;
    }
    case OP_EXAM:
        if (examine(stdin, log, dcb) != 0)
            return 1;
        break;
    }

    log_disk_notes(log, dcb);
    log_close(log, from);
    return 0;
}
