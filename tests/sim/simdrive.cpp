// simdrive: a preload library that makes plain image files look like drives.
//
// Loaded with LD_PRELOAD into a program under test. It reads the drive list
// named by SIMDRIVE_CONFIG (written by e2e::workdir), tracks the descriptors
// opened on those images, answers the drive requests (geometry, size, IDE
// identity, SCSI INQUIRY) from the configuration, injects transfer errors and
// counts the transfers into a small shared counter file per drive.
//
// Configuration, one "key value" per line; "drive" starts a new drive and the
// value runs to the end of the line:
//   drive <absolute image path>
//   stats <absolute counter file path>   (24 bytes: reads, writes, bytes read)
//   heads N / sectors N / cylinders N / size_sectors N (-1: the image's size)
//   geometry_fails 0|1 / size_fails 0|1 / identity_fails 0|1
//   serial_page_fails 0|1 / inquiry_fails 0|1
//   model <text> / serial <text>
//   read_errors N N ... / zero_reads N ... / write_errors N ...
//   read_only 0|1   (an open for writing fails with EROFS; BLKROGET answers 1)
//   throughput N (bytes per second; 0 or absent: no limit)
//   mappable 0|1   (mmap of the drive is let through; refused with ENODEV
//                   otherwise, and always for a drive with read_errors,
//                   zero_reads or a throughput, which a mapping would bypass)
//   logical_sector_size N / physical_sector_size N   (BLKSSZGET, BLKPBSZGET; 512)
//   block_device MAJ:MIN   (stat and fstat show a block device with that rdev)
//   vendor <text>   (inquiry bytes 8-15; "ATA" makes page 0x89 answer with
//                    ata_model <text> and ata_firmware <text>)
//   firmware <text> / namespace N / nvme_identify_fails 0|1
//                   (NVMe Identify Controller and the namespace id)
//   loop_backing <absolute path>   (LOOP_GET_STATUS64 answers with that file's
//                   device and inode, as a loop device reading it does)
//   command_log <absolute path>   (every ATA and NVMe command that reaches the
//                   drive is appended as a line: "ata <command> <feature>
//                   <path>" with path sat16, sat12, hdio_cmd or hdio_task,
//                   "nvme <opcode> <cns> <nsid>", "scsi <opcode>" for any
//                   other SG_IO command; hexadecimal but nsid)
//   ata 0|1   (answers ATA commands through SG_IO ATA PASS-THROUGH and the
//             IDE driver's requests; otherwise they fail with ENOTTY)
//   ata_refuses 1   (a bridge that refuses ATA PASS-THROUGH: CHECK CONDITION,
//                    ILLEGAL REQUEST, invalid command operation code)
//   ata_user N / ata_native N / ata_dco_max N / ata_ama_native N
//             (counts of sectors: IDENTIFY's user addressable, what READ NATIVE
//             MAX ADDRESS (EXT), DEVICE CONFIGURATION IDENTIFY and GET NATIVE
//             MAX ADDRESS EXT give back as maximum LBA + 1; each defaults to
//             the one before it, the first to the drive's size)
//   ata_lba48 0|1 (default 1) / ata_hpa 0|1 / ata_dco 0|1 / ata_ama 0|1
//             (IDENTIFY's feature bits: 48-bit, HPA, DCO, accessible max address)
//   nvme_tnvmcap N / nvme_unvmcap N / nvme_ns_management 0|1
//   nvme_ns <nsid> <blocks> <lba shift> <active 0|1>   (one line each; none:
//             the namespace of "namespace" alone, as large as the drive)
// and, for all drives, before the first "drive" line or after any:
//   sysfs_root <dir>   (opens and readlinks of /sys/... reach <dir>/sys/...)
//
// Built without sanitizers and kept free of the C++ runtime's allocations at
// load time: it runs ahead of the sanitizer runtime of the program.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr unsigned long REQ_HDIO_GETGEO = 0x0301;
constexpr unsigned long REQ_HDIO_GET_IDENTITY = 0x030d;
constexpr unsigned long REQ_BLKGETSIZE = 0x1260;
constexpr unsigned long REQ_SCSI_SEND_COMMAND = 1;
constexpr unsigned long REQ_BLKROGET = 0x125e;
constexpr unsigned long REQ_BLKSSZGET = 0x1268;
constexpr unsigned long REQ_BLKPBSZGET = 0x127b;
constexpr unsigned long REQ_BLKGETSIZE64 = 0x80081272;
constexpr unsigned long REQ_NVME_ID = 0x4e40;
constexpr unsigned long REQ_NVME_ADMIN = 0xc0484e41;
constexpr unsigned long REQ_LOOP_GET_STATUS64 = LOOP_GET_STATUS64;
constexpr unsigned long REQ_SG_IO = 0x2285;
constexpr unsigned long REQ_HDIO_DRIVE_CMD = 0x031f;
constexpr unsigned long REQ_HDIO_DRIVE_TASK = 0x031e;
constexpr int MAX_NAMESPACES = 8;
// What a failing SCSI command gives back: the CHECK CONDITION status byte,
// as the kernel passes the command's status through.
constexpr int SCSI_FAIL_STATUS = 2;
constexpr int MAX_DRIVES = 16;
constexpr int MAX_FDS = 4096;
constexpr size_t TEXT_MAX = 256;

struct sector_list {
    uint64_t *items = nullptr;
    size_t count = 0;
};

struct counters {
    uint64_t reads;
    uint64_t writes;
    uint64_t bytes_read;
};

struct sim_drive {
    char path[4096];
    unsigned heads = 16, sectors = 63, cylinders = 0;
    bool geometry_fails = false, size_fails = false, identity_fails = false;
    bool serial_page_fails = false, inquiry_fails = false;
    bool read_only = false;
    bool mappable = false;
    bool nvme_identify_fails = false;
    unsigned logical_size = 512, physical_size = 512;
    bool is_block = false;
    unsigned block_major = 0, block_minor = 0;
    unsigned nsid = 1;
    char vendor[TEXT_MAX];
    char ata_model[TEXT_MAX];
    char ata_firmware[TEXT_MAX];
    char firmware[TEXT_MAX];
    char loop_backing[4096];  // "": no loop device
    long long size_sectors = -1;
    char model[TEXT_MAX];
    char serial[TEXT_MAX];
    sector_list read_errors, zero_reads, write_errors;
    counters *stats = nullptr;
    uint64_t throughput = 0;     // bytes per second, 0: unthrottled
    uint64_t busy_until_ns = 0;  // CLOCK_MONOTONIC time at which the drive is free again
    pthread_mutex_t busy_lock = PTHREAD_MUTEX_INITIALIZER;
    char command_log[512];  // "": commands not recorded (a path in the test's workdir)
    bool ata = false, ata_refuses = false;
    long long ata_user = -1, ata_native = -1, ata_dco_max = -1, ata_ama_native = -1;
    bool ata_lba48 = true, ata_hpa = false, ata_dco = false, ata_ama = false;
    long long nvme_tnvmcap = -1, nvme_unvmcap = 0;
    bool nvme_ns_management = false;
    struct { unsigned nsid; uint64_t blocks; unsigned shift; bool active; } ns[MAX_NAMESPACES];
    int ns_count = 0;
};

// Constant-initialized: a library's constructor that stats a file (gnutls,
// which afflib brings in, does) may load the configuration before this
// library's own constructors would run, and must not see it cleared after.
constinit sim_drive g_drives[MAX_DRIVES];
constinit int g_drive_count = 0;
constinit char g_sysfs_root[4096] = {};  // "" : /sys is the real one
constinit bool g_loaded = false;
// Drive index + 1 for each tracked descriptor, 0 for untracked ones.
unsigned char g_fd_drive[MAX_FDS];

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using read_fn = ssize_t (*)(int, void *, size_t);
using write_fn = ssize_t (*)(int, const void *, size_t);
using readlink_fn = ssize_t (*)(const char *, char *, size_t);
using stat_fn = int (*)(const char *, struct stat *);
using fstat_fn = int (*)(int, struct stat *);
using fstatat_fn = int (*)(int, const char *, struct stat *, int);

template <typename F>
F next_fn(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

open_fn real_open() { static open_fn f = next_fn<open_fn>("open"); return f; }
open_fn real_open64() { static open_fn f = next_fn<open_fn>("open64"); return f; }
openat_fn real_openat() { static openat_fn f = next_fn<openat_fn>("openat"); return f; }
openat_fn real_openat64() { static openat_fn f = next_fn<openat_fn>("openat64"); return f; }
close_fn real_close() { static close_fn f = next_fn<close_fn>("close"); return f; }
ioctl_fn real_ioctl() { static ioctl_fn f = next_fn<ioctl_fn>("ioctl"); return f; }
read_fn real_read() { static read_fn f = next_fn<read_fn>("read"); return f; }
write_fn real_write() { static write_fn f = next_fn<write_fn>("write"); return f; }
readlink_fn real_readlink() { static readlink_fn f = next_fn<readlink_fn>("readlink"); return f; }
stat_fn real_stat() { static stat_fn f = next_fn<stat_fn>("stat"); return f; }
stat_fn real_stat64() { static stat_fn f = next_fn<stat_fn>("stat64"); return f; }
fstat_fn real_fstat() { static fstat_fn f = next_fn<fstat_fn>("fstat"); return f; }
fstat_fn real_fstat64() { static fstat_fn f = next_fn<fstat_fn>("fstat64"); return f; }
fstatat_fn real_fstatat() { static fstatat_fn f = next_fn<fstatat_fn>("fstatat"); return f; }
fstatat_fn real_fstatat64() { static fstatat_fn f = next_fn<fstatat_fn>("fstatat64"); return f; }

// The system call itself: looking up the next mmap could map memory itself.
void *real_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    long r = syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
    return r == -1 ? MAP_FAILED : reinterpret_cast<void *>(r);
}

void parse_list(sector_list *list, const char *text) {
    size_t cap = 0;
    for (const char *p = text; *p; ++p)
        if (*p >= '0' && *p <= '9' && (p == text || p[-1] == ' ')) ++cap;
    free(list->items);
    list->items = cap ? static_cast<uint64_t *>(malloc(cap * sizeof(uint64_t))) : nullptr;
    list->count = 0;
    const char *p = text;
    while (list->count < cap) {
        char *end = nullptr;
        unsigned long long v = strtoull(p, &end, 10);
        if (end == p) break;
        list->items[list->count++] = v;
        p = end;
    }
}

void copy_text(char *dst, const char *src) {
    snprintf(dst, TEXT_MAX, "%s", src);
}

void map_stats(sim_drive *d, const char *path) {
    int fd = real_open()(path, O_RDWR);
    if (fd < 0) return;
    void *m = real_mmap(nullptr, sizeof(counters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    real_close()(fd);
    if (m != MAP_FAILED) d->stats = static_cast<counters *>(m);
}

void load_config() {
    if (g_loaded) return;
    g_loaded = true;
    const char *name = getenv("SIMDRIVE_CONFIG");
    if (!name || !*name) return;
    FILE *f = fopen(name, "r");
    if (!f) return;
    char line[8192];
    sim_drive *d = nullptr;
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len && line[len - 1] == '\n') line[--len] = 0;
        char *sp = strchr(line, ' ');
        const char *value = sp ? sp + 1 : "";
        if (sp) *sp = 0;
        const char *key = line;
        if (strcmp(key, "sysfs_root") == 0) {
            snprintf(g_sysfs_root, sizeof g_sysfs_root, "%s", value);
            continue;
        }
        if (strcmp(key, "drive") == 0) {
            if (g_drive_count == MAX_DRIVES) break;
            d = &g_drives[g_drive_count++];
            snprintf(d->path, sizeof d->path, "%s", value);
            copy_text(d->model, "");
            copy_text(d->serial, "");
            copy_text(d->vendor, "SIMVENDR");
            copy_text(d->ata_model, "");
            copy_text(d->ata_firmware, "");
            copy_text(d->firmware, "");
            d->loop_backing[0] = 0;
            d->command_log[0] = 0;
            continue;
        }
        if (!d) continue;
        long long n = strtoll(value, nullptr, 10);
        if (strcmp(key, "stats") == 0) map_stats(d, value);
        else if (strcmp(key, "heads") == 0) d->heads = static_cast<unsigned>(n);
        else if (strcmp(key, "sectors") == 0) d->sectors = static_cast<unsigned>(n);
        else if (strcmp(key, "cylinders") == 0) d->cylinders = static_cast<unsigned>(n);
        else if (strcmp(key, "size_sectors") == 0) d->size_sectors = n;
        else if (strcmp(key, "geometry_fails") == 0) d->geometry_fails = n != 0;
        else if (strcmp(key, "size_fails") == 0) d->size_fails = n != 0;
        else if (strcmp(key, "identity_fails") == 0) d->identity_fails = n != 0;
        else if (strcmp(key, "serial_page_fails") == 0) d->serial_page_fails = n != 0;
        else if (strcmp(key, "inquiry_fails") == 0) d->inquiry_fails = n != 0;
        else if (strcmp(key, "read_only") == 0) d->read_only = n != 0;
        else if (strcmp(key, "mappable") == 0) d->mappable = n != 0;
        else if (strcmp(key, "logical_sector_size") == 0) d->logical_size = static_cast<unsigned>(n);
        else if (strcmp(key, "physical_sector_size") == 0) d->physical_size = static_cast<unsigned>(n);
        else if (strcmp(key, "block_device") == 0)
            d->is_block = sscanf(value, "%u:%u", &d->block_major, &d->block_minor) == 2;
        else if (strcmp(key, "vendor") == 0) copy_text(d->vendor, value);
        else if (strcmp(key, "ata_model") == 0) copy_text(d->ata_model, value);
        else if (strcmp(key, "ata_firmware") == 0) copy_text(d->ata_firmware, value);
        else if (strcmp(key, "firmware") == 0) copy_text(d->firmware, value);
        else if (strcmp(key, "loop_backing") == 0)
            snprintf(d->loop_backing, sizeof d->loop_backing, "%s", value);
        else if (strcmp(key, "namespace") == 0) d->nsid = static_cast<unsigned>(n);
        else if (strcmp(key, "nvme_identify_fails") == 0) d->nvme_identify_fails = n != 0;
        else if (strcmp(key, "model") == 0) copy_text(d->model, value);
        else if (strcmp(key, "serial") == 0) copy_text(d->serial, value);
        else if (strcmp(key, "read_errors") == 0) parse_list(&d->read_errors, value);
        else if (strcmp(key, "zero_reads") == 0) parse_list(&d->zero_reads, value);
        else if (strcmp(key, "write_errors") == 0) parse_list(&d->write_errors, value);
        else if (strcmp(key, "throughput") == 0) d->throughput = n > 0 ? static_cast<uint64_t>(n) : 0;
        else if (strcmp(key, "command_log") == 0) snprintf(d->command_log, sizeof d->command_log, "%s", value);
        else if (strcmp(key, "ata") == 0) d->ata = n != 0;
        else if (strcmp(key, "ata_refuses") == 0) d->ata_refuses = n != 0;
        else if (strcmp(key, "ata_user") == 0) d->ata_user = n;
        else if (strcmp(key, "ata_native") == 0) d->ata_native = n;
        else if (strcmp(key, "ata_dco_max") == 0) d->ata_dco_max = n;
        else if (strcmp(key, "ata_ama_native") == 0) d->ata_ama_native = n;
        else if (strcmp(key, "ata_lba48") == 0) d->ata_lba48 = n != 0;
        else if (strcmp(key, "ata_hpa") == 0) d->ata_hpa = n != 0;
        else if (strcmp(key, "ata_dco") == 0) d->ata_dco = n != 0;
        else if (strcmp(key, "ata_ama") == 0) d->ata_ama = n != 0;
        else if (strcmp(key, "nvme_tnvmcap") == 0) d->nvme_tnvmcap = n;
        else if (strcmp(key, "nvme_unvmcap") == 0) d->nvme_unvmcap = n;
        else if (strcmp(key, "nvme_ns_management") == 0) d->nvme_ns_management = n != 0;
        else if (strcmp(key, "nvme_ns") == 0 && d->ns_count < MAX_NAMESPACES) {
            unsigned nsid = 0, shift = 9, active = 1;
            unsigned long long blocks = 0;
            if (sscanf(value, "%u %llu %u %u", &nsid, &blocks, &shift, &active) == 4) {
                d->ns[d->ns_count].nsid = nsid;
                d->ns[d->ns_count].blocks = blocks;
                d->ns[d->ns_count].shift = shift;
                d->ns[d->ns_count].active = active != 0;
                d->ns_count++;
            }
        }
    }
    fclose(f);
}

// Tracks fd when it is open on a configured image (same file, whatever path).
void track(int fd) {
    if (fd < 0 || fd >= MAX_FDS) return;
    g_fd_drive[fd] = 0;
    load_config();
    if (g_drive_count == 0) return;
    struct stat opened;
    if (real_fstat()(fd, &opened) != 0) return;
    for (int i = 0; i < g_drive_count; ++i) {
        struct stat image;
        if (real_stat()(g_drives[i].path, &image) == 0 && image.st_dev == opened.st_dev &&
            image.st_ino == opened.st_ino) {
            g_fd_drive[fd] = static_cast<unsigned char>(i + 1);
            return;
        }
    }
}

// A write-protected drive refuses an open for writing, as the kernel does.
bool refused_for_writing(int dirfd, const char *path, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY) return false;
    load_config();
    struct stat target;
    if (real_fstatat()(dirfd, path, &target, 0) != 0) return false;
    for (int i = 0; i < g_drive_count; ++i) {
        struct stat image;
        if (g_drives[i].read_only && real_stat()(g_drives[i].path, &image) == 0 &&
            image.st_dev == target.st_dev && image.st_ino == target.st_ino)
            return true;
    }
    return false;
}

// The configured drive that st describes (the same file), if any.
const sim_drive *drive_of(const struct stat *st) {
    load_config();
    for (int i = 0; i < g_drive_count; ++i) {
        struct stat image;
        if (real_stat()(g_drives[i].path, &image) == 0 && image.st_dev == st->st_dev &&
            image.st_ino == st->st_ino)
            return &g_drives[i];
    }
    return nullptr;
}

// A drive configured as a block device is shown as one, as the kernel shows a node.
void present(struct stat *st) {
    if (!S_ISREG(st->st_mode)) return;
    const sim_drive *d = drive_of(st);
    if (!d || !d->is_block) return;
    st->st_mode = S_IFBLK | (st->st_mode & 07777);
    st->st_rdev = makedev(d->block_major, d->block_minor);
    st->st_size = 0;
}

// An absolute path under /sys, moved into the configured tree; path itself otherwise.
const char *sysfs_path(const char *path, char *buf, size_t size) {
    if (!path || strncmp(path, "/sys/", 5) != 0) return path;
    load_config();
    if (!g_sysfs_root[0]) return path;
    snprintf(buf, size, "%s%s", g_sysfs_root, path);
    return buf;
}

sim_drive *tracked(int fd) {
    if (fd < 0 || fd >= MAX_FDS || g_fd_drive[fd] == 0) return nullptr;
    return &g_drives[g_fd_drive[fd] - 1];
}

bool mode_needed(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

uint64_t total_sectors(int fd, const sim_drive *d) {
    if (d->size_sectors >= 0) return static_cast<uint64_t>(d->size_sectors);
    struct stat st;
    if (real_fstat()(fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size) / 512;
}

// Blank-padded copy of text into a field of width bytes.
void pad_field(unsigned char *field, size_t width, const char *text) {
    memset(field, ' ', width);
    size_t n = strlen(text);
    memcpy(field, text, n < width ? n : width);
}

// The layout of Linux's struct hd_geometry.
struct sim_geometry {
    unsigned char heads;
    unsigned char sectors;
    unsigned short cylinders;
    unsigned long start;
};

// IDENTIFY strings hold two characters per 16-bit word, the first in the high byte.
void ata_string(unsigned char *field, size_t width, const char *text) {
    pad_field(field, width, text);
    for (size_t i = 0; i + 1 < width; i += 2) {
        unsigned char c = field[i];
        field[i] = field[i + 1];
        field[i + 1] = c;
    }
}

// One line appended to the drive's command log.
void record_command(const sim_drive *d, const char *format, ...) {
    if (!d->command_log[0]) return;
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    int fd = real_open()(d->command_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = real_write()(fd, line, static_cast<size_t>(n));
    (void)w;
    real_close()(fd);
}

void put_le(unsigned char *p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The namespaces the controller has: the configured ones, or the drive's own.
int namespaces_of(int fd, const sim_drive *d, unsigned *nsid, uint64_t *blocks, unsigned *shift, bool *active) {
    if (d->ns_count == 0) {
        nsid[0] = d->nsid;
        blocks[0] = total_sectors(fd, d);
        shift[0] = 9;
        active[0] = true;
        return 1;
    }
    for (int i = 0; i < d->ns_count; ++i) {
        nsid[i] = d->ns[i].nsid;
        blocks[i] = d->ns[i].blocks;
        shift[i] = d->ns[i].shift;
        active[i] = d->ns[i].active;
    }
    return d->ns_count;
}

// NVMe Identify (opcode 6) into the command's data buffer; the layout of
// Linux's struct nvme_admin_cmd: opcode at 0, nsid at 4, addr at 24,
// data_len at 36, cdw10 at 40. Returns the NVMe status (2: Invalid Field)
// or 0.
int nvme_identify(int fd, const sim_drive *d, unsigned char *cmd) {
    uint64_t addr;
    uint32_t len, cdw10, cmd_nsid;
    memcpy(&cmd_nsid, cmd + 4, 4);
    memcpy(&addr, cmd + 24, 8);
    memcpy(&len, cmd + 36, 4);
    memcpy(&cdw10, cmd + 40, 4);
    record_command(d, "nvme %02x %02x %u", cmd[0], cdw10 & 0xff, cmd_nsid);
    if (cmd[0] != 0x06 || len < 4096 || addr == 0) {
        errno = EINVAL;
        return -1;
    }
    unsigned char *data = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(addr));
    memset(data, 0, 4096);
    unsigned ids[MAX_NAMESPACES], shifts[MAX_NAMESPACES];
    uint64_t blocks[MAX_NAMESPACES];
    bool active[MAX_NAMESPACES];
    int count = namespaces_of(fd, d, ids, blocks, shifts, active);
    const unsigned cns = cdw10 & 0xff;
    if (cns == 0x01) {
        pad_field(data + 4, 20, d->serial);
        pad_field(data + 24, 40, d->model);
        pad_field(data + 64, 8, d->firmware);
        put_le(data + 256, d->nvme_ns_management ? 1u << 3 : 0, 2);
        uint64_t total = 0;
        for (int i = 0; i < count; ++i) total += blocks[i] << shifts[i];
        put_le(data + 280, d->nvme_tnvmcap >= 0 ? static_cast<uint64_t>(d->nvme_tnvmcap) : total, 8);
        put_le(data + 296, static_cast<uint64_t>(d->nvme_unvmcap), 8);
        put_le(data + 516, MAX_NAMESPACES, 4);
        return 0;
    }
    if (cns == 0x02 || cns == 0x10) {
        if (cns == 0x10 && !d->nvme_ns_management) return 0x2;
        int at = 0;
        for (int i = 0; i < count; ++i)
            if ((cns == 0x10 || active[i]) && ids[i] > cmd_nsid) put_le(data + 4 * at++, ids[i], 4);
        return 0;
    }
    if (cns == 0x00 || cns == 0x11) {
        if (cns == 0x11 && !d->nvme_ns_management) return 0x2;
        for (int i = 0; i < count; ++i) {
            if (ids[i] != cmd_nsid) continue;
            // An inactive namespace answers zeros to the attached form.
            if (cns == 0x00 && !active[i]) return 0;
            put_le(data, blocks[i], 8);
            put_le(data + 8, blocks[i], 8);
            put_le(data + 16, blocks[i], 8);
            data[130] = static_cast<unsigned char>(shifts[i]);
            return 0;
        }
        return 0x0b;  // Invalid Namespace or Format
    }
    return 0x2;
}

// ---------------------------------------------------------------- ATA

uint64_t ata_user(int fd, const sim_drive *d) {
    return d->ata_user >= 0 ? static_cast<uint64_t>(d->ata_user) : total_sectors(fd, d);
}
uint64_t ata_native(int fd, const sim_drive *d) {
    return d->ata_native >= 0 ? static_cast<uint64_t>(d->ata_native) : ata_user(fd, d);
}
uint64_t ata_dco_max(int fd, const sim_drive *d) {
    return d->ata_dco_max >= 0 ? static_cast<uint64_t>(d->ata_dco_max) : ata_native(fd, d);
}
uint64_t ata_ama_native(int fd, const sim_drive *d) {
    return d->ata_ama_native >= 0 ? static_cast<uint64_t>(d->ata_ama_native) : ata_user(fd, d);
}

void put_word(unsigned char *data, int w, unsigned v) {
    data[2 * w] = static_cast<unsigned char>(v);
    data[2 * w + 1] = static_cast<unsigned char>(v >> 8);
}

// Word 255: signature A5h and the checksum that makes all 512 bytes sum to 0.
void seal(unsigned char *data) {
    data[510] = 0xA5;
    unsigned sum = 0;
    for (int i = 0; i < 511; ++i) sum += data[i];
    data[511] = static_cast<unsigned char>(-sum);
}

void identify_data(int fd, const sim_drive *d, unsigned char *data) {
    memset(data, 0, 512);
    put_word(data, 0, 0x0040);
    put_word(data, 1, 16383);
    put_word(data, 3, 16);
    put_word(data, 6, 63);
    ata_string(data + 20, 20, d->serial);
    ata_string(data + 46, 8, d->ata_firmware[0] ? d->ata_firmware : "SIM1");
    ata_string(data + 54, 40, d->ata_model[0] ? d->ata_model : d->model);
    put_word(data, 49, 0x0200);
    put_word(data, 53, 0x0006);
    uint64_t user = ata_user(fd, d);
    uint64_t user28 = user > 0x0FFFFFFF ? 0x0FFFFFFF : user;
    put_word(data, 60, static_cast<unsigned>(user28 & 0xffff));
    put_word(data, 61, static_cast<unsigned>(user28 >> 16));
    put_word(data, 80, 0x01f0);
    put_word(data, 82, d->ata_hpa ? 1u << 10 : 0);
    put_word(data, 83, 0x4000 | (d->ata_lba48 ? 1u << 10 : 0) | (d->ata_dco ? 1u << 11 : 0));
    put_word(data, 84, 0x4000);
    put_word(data, 85, d->ata_hpa ? 1u << 10 : 0);
    put_word(data, 86, (d->ata_lba48 ? 1u << 10 : 0) | (d->ata_dco ? 1u << 11 : 0));
    put_word(data, 87, 0x4000);
    if (d->ata_lba48)
        for (int i = 0; i < 4; ++i) put_word(data, 100 + i, static_cast<unsigned>((user >> (16 * i)) & 0xffff));
    put_word(data, 119, 0x4000 | (d->ata_ama ? 1u << 8 : 0));
    put_word(data, 120, 0x4000 | (d->ata_ama ? 1u << 8 : 0));
    seal(data);
}

void dco_data(int fd, const sim_drive *d, unsigned char *data) {
    memset(data, 0, 512);
    put_word(data, 0, 0x0002);
    put_word(data, 1, 0x0007);
    put_word(data, 2, 0x003f);
    uint64_t max = ata_dco_max(fd, d) - 1;
    for (int i = 0; i < 4; ++i) put_word(data, 3 + i, static_cast<unsigned>((max >> (16 * i)) & 0xffff));
    put_word(data, 7, (d->ata_lba48 ? 1u << 8 : 0) | (d->ata_hpa ? 1u << 7 : 0));
    seal(data);
}

// What one ATA command gives back: 0 and 512 bytes of data, 1 and a maximum
// LBA in *lba, or -1 when the drive aborts it.
int ata_command(int fd, const sim_drive *d, unsigned command, unsigned feature, unsigned char *data, uint64_t *lba) {
    switch (command) {
    case 0xEC:
        identify_data(fd, d, data);
        return 0;
    case 0xB1:
        if (!d->ata_dco || feature != 0xC2) return -1;
        dco_data(fd, d, data);
        return 0;
    case 0xF8:
        if (!d->ata_hpa) return -1;
        *lba = ata_native(fd, d) - 1;
        if (*lba > 0x0FFFFFFE) *lba = 0x0FFFFFFE;
        return 1;
    case 0x27:
        if (!d->ata_hpa || !d->ata_lba48) return -1;
        *lba = ata_native(fd, d) - 1;
        return 1;
    case 0x78:
        if (!d->ata_ama || feature != 0) return -1;
        *lba = ata_ama_native(fd, d) - 1;
        return 1;
    default:
        return -1;
    }
}

// The layout of Linux's sg_io_hdr (scsi/sg.h), the fields used here.
struct sim_sg_io {
    int interface_id;
    int dxfer_direction;
    unsigned char cmd_len;
    unsigned char mx_sb_len;
    unsigned short iovec_count;
    unsigned int dxfer_len;
    void *dxferp;
    unsigned char *cmdp;
    unsigned char *sbp;
    unsigned int timeout;
    unsigned int flags;
    int pack_id;
    void *usr_ptr;
    unsigned char status;
    unsigned char masked_status;
    unsigned char msg_status;
    unsigned char sb_len_wr;
    unsigned short host_status;
    unsigned short driver_status;
    int resid;
    unsigned int duration;
    unsigned int info;
};

// Sense data of a CHECK CONDITION: the ATA registers in descriptor format
// (ATA Status Return, code 09h), as libata gives them back.
void ata_sense(sim_sg_io *io, bool ext, bool aborted, uint64_t lba) {
    unsigned char sense[22];
    memset(sense, 0, sizeof sense);
    sense[0] = 0x72;
    sense[1] = aborted ? 0x0b : 0x01;  // ABORTED COMMAND, or RECOVERED ERROR
    sense[3] = aborted ? 0x00 : 0x1d;  // ATA PASS-THROUGH INFORMATION AVAILABLE
    sense[7] = 14;
    unsigned char *desc = sense + 8;
    desc[0] = 0x09;
    desc[1] = 0x0c;
    desc[2] = ext ? 1 : 0;
    desc[3] = aborted ? 0x04 : 0;
    desc[7] = static_cast<unsigned char>(lba);
    desc[9] = static_cast<unsigned char>(lba >> 8);
    desc[11] = static_cast<unsigned char>(lba >> 16);
    if (ext) {
        desc[6] = static_cast<unsigned char>(lba >> 24);
        desc[8] = static_cast<unsigned char>(lba >> 32);
        desc[10] = static_cast<unsigned char>(lba >> 40);
        desc[12] = 0x40;
    } else {
        desc[12] = static_cast<unsigned char>(0x40 | ((lba >> 24) & 0x0f));
    }
    desc[13] = aborted ? 0x51 : 0x50;
    size_t n = io->mx_sb_len < sizeof sense ? io->mx_sb_len : sizeof sense;
    if (io->sbp && n) memcpy(io->sbp, sense, n);
    io->sb_len_wr = static_cast<unsigned char>(n);
    io->status = 0x02;
    io->masked_status = 0x01;
    io->driver_status = 0x08;
}

int sg_io(int fd, const sim_drive *d, sim_sg_io *io) {
    if (io->interface_id != 'S' || io->cmdp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const unsigned char *cdb = io->cmdp;
    unsigned command, feature;
    bool ext = false;
    const char *path;
    if (cdb[0] == 0x85 && io->cmd_len >= 16) {
        command = cdb[14];
        feature = static_cast<unsigned>(cdb[3]) << 8 | cdb[4];
        ext = (cdb[1] & 1) != 0;
        path = "sat16";
    } else if (cdb[0] == 0xA1 && io->cmd_len >= 12) {
        command = cdb[9];
        feature = cdb[3];
        path = "sat12";
    } else {
        record_command(d, "scsi %02x", cdb[0]);
        errno = EINVAL;
        return -1;
    }
    record_command(d, "ata %02x %04x %s", command, feature, path);
    io->status = 0;
    io->masked_status = 0;
    io->host_status = 0;
    io->driver_status = 0;
    io->sb_len_wr = 0;
    io->resid = 0;
    if (d->ata_refuses) {
        // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE, in fixed format.
        unsigned char sense[18];
        memset(sense, 0, sizeof sense);
        sense[0] = 0x70;
        sense[2] = 0x05;
        sense[7] = 10;
        sense[12] = 0x20;
        size_t n = io->mx_sb_len < sizeof sense ? io->mx_sb_len : sizeof sense;
        if (io->sbp && n) memcpy(io->sbp, sense, n);
        io->sb_len_wr = static_cast<unsigned char>(n);
        io->status = 0x02;
        io->masked_status = 0x01;
        io->driver_status = 0x08;
        return 0;
    }
    unsigned char data[512];
    uint64_t lba = 0;
    int r = ata_command(fd, d, command, feature, data, &lba);
    if (r < 0) {
        ata_sense(io, ext, true, 0);
        return 0;
    }
    if (r == 0) {
        size_t n = io->dxfer_len < 512 ? io->dxfer_len : 512;
        if (io->dxferp && n) memcpy(io->dxferp, data, n);
        io->resid = static_cast<int>(io->dxfer_len - n);
        // A CK_COND data-in command also returns its registers.
        if (cdb[2] & 0x20) ata_sense(io, ext, false, 0);
        return 0;
    }
    ata_sense(io, ext, false, lba);
    return 0;
}

// HDIO_DRIVE_CMD: args[0] command, args[2] feature, args[3] sectors of data
// after the 4 bytes; HDIO_DRIVE_TASK: 7 registers in and out.
int hdio_command(int fd, const sim_drive *d, unsigned long request, unsigned char *args) {
    if (request == REQ_HDIO_DRIVE_CMD) {
        record_command(d, "ata %02x %04x hdio_cmd", args[0], args[2]);
        unsigned char data[512];
        uint64_t lba = 0;
        int r = ata_command(fd, d, args[0], args[2], data, &lba);
        if (r != 0) {
            errno = EIO;
            return -1;
        }
        if (args[3] >= 1) memcpy(args + 4, data, 512);
        return 0;
    }
    record_command(d, "ata %02x %04x hdio_task", args[0], args[1]);
    unsigned char data[512];
    uint64_t lba = 0;
    int r = ata_command(fd, d, args[0], args[1], data, &lba);
    if (r != 1) {
        args[0] = 0x51;
        args[1] = 0x04;
        errno = EIO;
        return -1;
    }
    args[0] = 0x50;
    args[1] = 0;
    args[3] = static_cast<unsigned char>(lba);
    args[4] = static_cast<unsigned char>(lba >> 8);
    args[5] = static_cast<unsigned char>(lba >> 16);
    args[6] = static_cast<unsigned char>(0x40 | ((lba >> 24) & 0x0f));
    return 0;
}

int scsi_command(const sim_drive *d, unsigned char *block) {
    uint32_t outlen;
    memcpy(&outlen, block + 4, 4);
    unsigned char *cmd = block + 8;
    unsigned char reply[260];
    size_t reply_len = 0;
    memset(reply, 0, sizeof reply);
    if (cmd[0] != 0x12) return SCSI_FAIL_STATUS;
    unsigned char ata_page[600];
    if ((cmd[1] & 1) && cmd[2] == 0x89) {
        // ATA Information: only behind a SCSI-to-ATA layer ("ATA" vendor).
        if (strcmp(d->vendor, "ATA") != 0) return SCSI_FAIL_STATUS;
        size_t alloc = static_cast<size_t>(cmd[3]) << 8 | cmd[4];
        memset(ata_page, 0, sizeof ata_page);
        ata_page[1] = 0x89;
        ata_page[2] = 0x02;
        ata_page[3] = 0x38;
        unsigned char *id = ata_page + 60;
        ata_string(id + 20, 20, d->serial);
        ata_string(id + 46, 8, d->ata_firmware);
        ata_string(id + 54, 40, d->ata_model);
        size_t n = 572;
        if (n > alloc) n = alloc;
        if (n > outlen) n = outlen;
        memcpy(cmd, ata_page, n);
        return 0;
    }
    if (cmd[1] & 1) {
        if (cmd[2] != 0x80 || d->serial_page_fails) return SCSI_FAIL_STATUS;
        size_t n = strlen(d->serial);
        if (n > 255) n = 255;
        reply[1] = 0x80;
        reply[3] = static_cast<unsigned char>(n);
        memcpy(reply + 4, d->serial, n);
        reply_len = 4 + n;
    } else {
        if (d->inquiry_fails) return SCSI_FAIL_STATUS;
        reply[2] = 5;
        reply[3] = 2;
        reply[4] = 31;
        pad_field(reply + 8, 8, d->vendor);
        pad_field(reply + 16, 16, d->model);
        memcpy(reply + 32, "0001", 4);
        reply_len = 36;
    }
    if (reply_len > outlen) reply_len = outlen;
    memcpy(cmd, reply, reply_len);
    return 0;
}

int drive_ioctl(int fd, sim_drive *d, unsigned long request, void *arg) {
    switch (request) {
    case REQ_HDIO_GETGEO: {
        if (d->geometry_fails) break;
        sim_geometry g;
        memset(&g, 0, sizeof g);
        g.heads = static_cast<unsigned char>(d->heads);
        g.sectors = static_cast<unsigned char>(d->sectors);
        uint64_t cyl = d->cylinders;
        if (cyl == 0 && d->heads != 0) {
            cyl = total_sectors(fd, d) / (static_cast<uint64_t>(d->heads) * 63);
            if (cyl > 65535) cyl = 65535;
        }
        g.cylinders = static_cast<unsigned short>(cyl);
        memcpy(arg, &g, sizeof g);
        return 0;
    }
    case REQ_BLKGETSIZE: {
        if (d->size_fails) break;
        unsigned long size = static_cast<unsigned long>(total_sectors(fd, d));
        memcpy(arg, &size, sizeof size);
        return 0;
    }
    case REQ_HDIO_GET_IDENTITY: {
        if (d->identity_fails) {
            errno = EINVAL;
            return -1;
        }
        unsigned char id[512];
        memset(id, 0, sizeof id);
        pad_field(id + 20, 20, d->serial);
        pad_field(id + 54, 40, d->model);
        memcpy(arg, id, sizeof id);
        return 0;
    }
    case REQ_SCSI_SEND_COMMAND:
        return scsi_command(d, static_cast<unsigned char *>(arg));
    case REQ_BLKROGET: {
        int ro = d->read_only ? 1 : 0;
        memcpy(arg, &ro, sizeof ro);
        return 0;
    }
    case REQ_BLKSSZGET: {
        int size = static_cast<int>(d->logical_size);
        memcpy(arg, &size, sizeof size);
        return 0;
    }
    case REQ_BLKPBSZGET: {
        unsigned size = d->physical_size;
        memcpy(arg, &size, sizeof size);
        return 0;
    }
    case REQ_BLKGETSIZE64: {
        if (d->size_fails) break;
        uint64_t bytes = total_sectors(fd, d) * 512;
        memcpy(arg, &bytes, sizeof bytes);
        return 0;
    }
    case REQ_LOOP_GET_STATUS64: {
        struct stat file;
        if (!d->loop_backing[0] || real_stat()(d->loop_backing, &file) != 0) break;
        struct loop_info64 info;
        memset(&info, 0, sizeof info);
        // The kernel's own encoding of the device number (huge_encode_dev).
        const uint64_t maj = major(file.st_dev), min = minor(file.st_dev);
        info.lo_device = (min & 0xff) | (maj << 8) | ((min & ~0xffull) << 12);
        info.lo_inode = file.st_ino;
        // The name given at setup, cut to the field as the kernel cuts it.
        strncpy(reinterpret_cast<char *>(info.lo_file_name), d->loop_backing,
                sizeof info.lo_file_name - 1);
        memcpy(arg, &info, sizeof info);
        return 0;
    }
    case REQ_NVME_ID:
        if (!d->is_block || d->nvme_identify_fails) break;
        return static_cast<int>(d->nsid);
    case REQ_NVME_ADMIN:
        if (!d->is_block || d->nvme_identify_fails) {
            unsigned char *cmd = static_cast<unsigned char *>(arg);
            uint32_t cdw10, nsid;
            memcpy(&nsid, cmd + 4, 4);
            memcpy(&cdw10, cmd + 40, 4);
            record_command(d, "nvme %02x %02x %u", cmd[0], cdw10 & 0xff, nsid);
            break;
        }
        return nvme_identify(fd, d, static_cast<unsigned char *>(arg));
    case REQ_SG_IO:
        if (!d->ata) {
            const sim_sg_io *io = static_cast<const sim_sg_io *>(arg);
            if (io->cmdp && io->cmdp[0] == 0x85) record_command(d, "ata %02x %04x sat16", io->cmdp[14],
                                                                static_cast<unsigned>(io->cmdp[3]) << 8 | io->cmdp[4]);
            else if (io->cmdp && io->cmdp[0] == 0xA1) record_command(d, "ata %02x %04x sat12", io->cmdp[9], io->cmdp[3]);
            else if (io->cmdp) record_command(d, "scsi %02x", io->cmdp[0]);
            break;
        }
        return sg_io(fd, d, static_cast<sim_sg_io *>(arg));
    case REQ_HDIO_DRIVE_CMD:
    case REQ_HDIO_DRIVE_TASK: {
        unsigned char *args = static_cast<unsigned char *>(arg);
        if (!d->ata) {
            record_command(d, "ata %02x %04x %s", args[0], request == REQ_HDIO_DRIVE_CMD ? args[2] : args[1],
                           request == REQ_HDIO_DRIVE_CMD ? "hdio_cmd" : "hdio_task");
            break;
        }
        return hdio_command(fd, d, request, args);
    }
    default:
        break;
    }
    errno = ENOTTY;
    return -1;
}

bool list_hit(const sector_list &list, uint64_t first, uint64_t last) {
    for (size_t i = 0; i < list.count; ++i)
        if (list.items[i] >= first && list.items[i] <= last) return true;
    return false;
}

bool list_has(const sector_list &list, uint64_t lba) {
    return list_hit(list, lba, lba);
}

uint64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Keeps the caller waiting as long as bytes take at the drive's rate. The
// drive moves one transfer at a time: a transfer starts when the one before
// it on the same drive has ended, so callers on other threads queue up.
void throttle(sim_drive *d, size_t bytes) {
    if (d->throughput == 0 || bytes == 0) return;
    uint64_t takes = static_cast<uint64_t>(static_cast<unsigned __int128>(bytes) * 1000000000u / d->throughput);
    pthread_mutex_lock(&d->busy_lock);
    uint64_t start = now_ns();
    if (d->busy_until_ns > start) start = d->busy_until_ns;
    d->busy_until_ns = start + takes;
    uint64_t until = d->busy_until_ns;
    pthread_mutex_unlock(&d->busy_lock);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(until / 1000000000u);
    ts.tv_nsec = static_cast<long>(until % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

ssize_t drive_read(int fd, sim_drive *d, void *buf, size_t count) {
    if (d->stats) ++d->stats->reads;
    off_t off = lseek(fd, 0, SEEK_CUR);
    if (off >= 0 && count > 0) {
        uint64_t first = static_cast<uint64_t>(off) / 512;
        uint64_t last = (static_cast<uint64_t>(off) + count - 1) / 512;
        if (list_hit(d->read_errors, first, last)) {
            errno = EIO;
            return -1;
        }
        if (list_has(d->zero_reads, first)) return 0;
    }
    ssize_t n = real_read()(fd, buf, count);
    if (n > 0 && d->stats) d->stats->bytes_read += static_cast<uint64_t>(n);
    if (n > 0) throttle(d, static_cast<size_t>(n));
    return n;
}

ssize_t drive_write(int fd, sim_drive *d, const void *buf, size_t count) {
    if (d->stats) ++d->stats->writes;
    off_t off = lseek(fd, 0, SEEK_CUR);
    if (off >= 0 && count > 0) {
        uint64_t first = static_cast<uint64_t>(off) / 512;
        uint64_t last = (static_cast<uint64_t>(off) + count - 1) / 512;
        if (list_hit(d->write_errors, first, last)) {
            errno = EIO;
            return -1;
        }
        // A drive ends where its size says, as a block device does: a write
        // there fails, one across it is cut short. The image file never grows.
        uint64_t end = total_sectors(fd, d) * 512;
        if (static_cast<uint64_t>(off) >= end) {
            errno = ENOSPC;
            return -1;
        }
        if (static_cast<uint64_t>(off) + count > end) count = static_cast<size_t>(end - static_cast<uint64_t>(off));
    }
    ssize_t n = real_write()(fd, buf, count);
    if (n > 0) throttle(d, static_cast<size_t>(n));
    return n;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    char moved[8192];
    path = sysfs_path(path, moved, sizeof moved);
    mode_t mode = 0;
    if (mode_needed(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (refused_for_writing(AT_FDCWD, path, flags)) {
        errno = EROFS;
        return -1;
    }
    int fd = real_open()(path, flags, mode);
    if (fd >= 0) track(fd);
    return fd;
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    char moved[8192];
    path = sysfs_path(path, moved, sizeof moved);
    mode_t mode = 0;
    if (mode_needed(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (refused_for_writing(AT_FDCWD, path, flags)) {
        errno = EROFS;
        return -1;
    }
    int fd = real_open64()(path, flags, mode);
    if (fd >= 0) track(fd);
    return fd;
}

// The fortified opens a program built with _FORTIFY_SOURCE calls when its
// flags are not constant (GNU ddrescue's input, hdparm): never with O_CREAT.
__attribute__((visibility("default"))) int __open64_2(const char *path, int flags) {
    return open64(path, flags);
}

__attribute__((visibility("default"))) int __open_2(const char *path, int flags) {
    return open(path, flags);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...) {
    char moved[8192];
    path = sysfs_path(path, moved, sizeof moved);
    mode_t mode = 0;
    if (mode_needed(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (refused_for_writing(dirfd, path, flags)) {
        errno = EROFS;
        return -1;
    }
    int fd = real_openat()(dirfd, path, flags, mode);
    if (fd >= 0) track(fd);
    return fd;
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...) {
    char moved[8192];
    path = sysfs_path(path, moved, sizeof moved);
    mode_t mode = 0;
    if (mode_needed(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (refused_for_writing(dirfd, path, flags)) {
        errno = EROFS;
        return -1;
    }
    int fd = real_openat64()(dirfd, path, flags, mode);
    if (fd >= 0) track(fd);
    return fd;
}

__attribute__((visibility("default"))) int close(int fd) {
    if (fd >= 0 && fd < MAX_FDS) g_fd_drive[fd] = 0;
    return real_close()(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (sim_drive *d = tracked(fd)) return drive_ioctl(fd, d, request, arg);
    return real_ioctl()(fd, request, arg);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t count) {
    if (sim_drive *d = tracked(fd)) return drive_read(fd, d, buf, count);
    return real_read()(fd, buf, count);
}

__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void *buf, size_t count, size_t) {
    if (sim_drive *d = tracked(fd)) return drive_read(fd, d, buf, count);
    return real_read()(fd, buf, count);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buf, size_t count) {
    if (sim_drive *d = tracked(fd)) return drive_write(fd, d, buf, count);
    return real_write()(fd, buf, count);
}

// A mapping reads the image without a transfer the drive could fail or slow.
__attribute__((visibility("default"))) void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (const sim_drive *d = tracked(fd)) {
        if (!d->mappable || d->read_errors.count != 0 || d->zero_reads.count != 0 || d->throughput != 0) {
            errno = ENODEV;
            return MAP_FAILED;
        }
    }
    return real_mmap(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) ssize_t readlink(const char *path, char *buf, size_t size) {
    char moved[8192];
    return real_readlink()(sysfs_path(path, moved, sizeof moved), buf, size);
}

__attribute__((visibility("default"))) int stat(const char *path, struct stat *st) {
    int r = real_stat()(path, st);
    if (r == 0) present(st);
    return r;
}

__attribute__((visibility("default"))) int stat64(const char *path, struct stat64 *st) {
    int r = real_stat64()(path, reinterpret_cast<struct stat *>(st));
    if (r == 0) present(reinterpret_cast<struct stat *>(st));
    return r;
}

__attribute__((visibility("default"))) int fstat(int fd, struct stat *st) {
    int r = real_fstat()(fd, st);
    if (r == 0) present(st);
    return r;
}

__attribute__((visibility("default"))) int fstat64(int fd, struct stat64 *st) {
    int r = real_fstat64()(fd, reinterpret_cast<struct stat *>(st));
    if (r == 0) present(reinterpret_cast<struct stat *>(st));
    return r;
}

__attribute__((visibility("default"))) int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
    int r = real_fstatat()(dirfd, path, st, flags);
    if (r == 0) present(st);
    return r;
}

__attribute__((visibility("default"))) int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) {
    int r = real_fstatat64()(dirfd, path, reinterpret_cast<struct stat *>(st), flags);
    if (r == 0) present(reinterpret_cast<struct stat *>(st));
    return r;
}

}  // extern "C"
