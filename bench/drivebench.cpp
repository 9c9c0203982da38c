// drivebench: times drivediff, slicediff and regiondiff on simulated drives
// against GNU cmp and cat reading the same page-cached image files, and
// reports median wall times, their ratios and each program's peak memory.
//
// Images, in a fresh scratch folder:
//   disk/sda  the source: pseudo-random sectors behind a partition table
//             with one partition from LBA 63 over all but the last MiB;
//   disk/sdb  a byte-for-byte copy of sda (the identical pair sda/sdb);
//   disk/sdc  sda with scattered differing sectors and extra MiB behind
//             its end, half zero sectors, half sectors of the fill byte E5
//             (the differing pair sda/sdc).
// Each program's results are checked against what the images were built
// with, so a fast but wrong run does not pass for a good figure.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchkit.h"

extern char **environ;

namespace {

constexpr uint64_t SECTOR = 512;
constexpr uint64_t TRACK = 63;             // sectors per track of the drive programs
constexpr uint64_t MIB_SECTORS = 2048;     // sectors in one MiB
constexpr uint64_t SRC_TAIL = MIB_SECTORS; // unpartitioned sectors at the end of the source
constexpr uint64_t HEADS = 255;
constexpr uint8_t DST_FILL = 0xE5;

struct options {
    uint64_t size_mib = 1024;   // size of the source image
    uint64_t extra_mib = 8;     // the differing destination is this much larger
    uint64_t diff_sectors = 1000;
    int runs = 5;
    int timeout_s = 900;
    bool keep = false;
    std::string parent;         // where the scratch folder goes
    std::string bin_dir = DRIVEBENCH_BIN_DIR;
    std::string simdrive = DRIVEBENCH_SIMDRIVE;
    std::string pairs = "both";  // identical, differing or both
    uint64_t throttle_mbps = 400;   // rate of each throttled simulated drive, MB/s
    int throttle_runs = 3;
    uint64_t blockdiff_pairs = 100000;
    std::string baseline_bin;    // earlier programs to time blockdiff against
    bool extras = true;          // the reader threads' goals after the two pairs
};

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "drivebench: %s\n", what.c_str());
    exit(2);
}

std::string errtext() { return strerror(errno); }

using benchkit::prng;
using benchkit::read_text;

// ---------------------------------------------------------------- images

// A 16-byte partition entry; C/H/S under 255 heads, cylinders past 1023 as 1023.
void put_entry(unsigned char *e, uint8_t type, uint64_t start, uint64_t length)
{
    auto chs = [](unsigned char *p, uint64_t lba) {
        uint64_t cyl = lba / (HEADS * TRACK), head = lba / TRACK % HEADS, sec = lba % TRACK + 1;
        if (cyl > 1023) {
            cyl = 1023;
            head = HEADS - 1;
            sec = TRACK;
        }
        p[0] = (unsigned char)head;
        p[1] = (unsigned char)(sec | (cyl >> 8) << 6);
        p[2] = (unsigned char)cyl;
    };
    memset(e, 0, 16);
    chs(e + 1, start);
    e[4] = type;
    chs(e + 5, start + length - 1);
    for (int i = 0; i < 4; i++) {
        e[8 + i] = (unsigned char)(start >> (8 * i));
        e[12 + i] = (unsigned char)(length >> (8 * i));
    }
}

void write_all(int fd, const unsigned char *p, size_t n, const std::string &name)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            fail("cannot write " + name + ": " + errtext());
        p += w;
        n -= (size_t)w;
    }
}

int create(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("cannot create " + path + ": " + errtext());
    return fd;
}

// What the differing destination was built with.
struct expectation {
    uint64_t src_sectors = 0;
    uint64_t dst_sectors = 0;
    uint64_t partition_length = 0;
    uint64_t differ = 0;       // sectors of sdc that differ from sda
    uint64_t bytes_differ = 0;
    uint64_t part_differ = 0;  // of them inside partition 1, and their bytes
    uint64_t part_bytes = 0;
    uint64_t tail_differ = 0;  // of them behind partition 1, and their bytes
    uint64_t tail_bytes = 0;
    uint64_t zero_excess = 0;  // excess sectors of sdc that are all zero
    uint64_t fill_excess = 0;  // excess sectors of sdc filled with E5
    uint64_t late_start = 0;   // partition 1 of sde and sdf
    uint64_t late_length = 0;
};

expectation build_images(const std::string &dir, const options &o)
{
    expectation x;
    x.src_sectors = o.size_mib * MIB_SECTORS;
    x.dst_sectors = x.src_sectors + o.extra_mib * MIB_SECTORS;
    x.partition_length = x.src_sectors - TRACK - SRC_TAIL;

    const std::string a = dir + "/disk/sda", b = dir + "/disk/sdb", c = dir + "/disk/sdc";
    int fa = create(a), fb = create(b), fc = create(c);
    std::vector<unsigned char> chunk(MIB_SECTORS * SECTOR);
    prng data{0x5EED};
    for (uint64_t mib = 0; mib < o.size_mib; mib++) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
            uint64_t v = data.next();
            memcpy(&chunk[i], &v, 8);
        }
        if (mib == 0) {
            // Sector 0: a table with one Linux partition, and the signature.
            memset(&chunk[446], 0, 64);
            put_entry(&chunk[446], 0x83, TRACK, x.partition_length);
            chunk[510] = 0x55;
            chunk[511] = 0xAA;
        }
        write_all(fa, chunk.data(), chunk.size(), a);
        write_all(fb, chunk.data(), chunk.size(), b);
        write_all(fc, chunk.data(), chunk.size(), c);
    }

    // Excess of sdc: zero sectors, then sectors filled with the fill byte.
    uint64_t excess = x.dst_sectors - x.src_sectors;
    x.zero_excess = excess / 2;
    x.fill_excess = excess - x.zero_excess;
    std::vector<unsigned char> zero(SECTOR, 0), fill(SECTOR, DST_FILL);
    for (uint64_t i = 0; i < excess; i++)
        write_all(fc, i < x.zero_excess ? zero.data() : fill.data(), SECTOR, c);

    // Scattered differing sectors behind the boot track, each with a run of
    // changed bytes at a random place.
    prng pick{0xD1FF};
    std::set<uint64_t> lbas;
    uint64_t room = x.src_sectors - TRACK;
    for (uint64_t tries = 0; lbas.size() < o.diff_sectors && tries < 16 * o.diff_sectors; tries++)
        lbas.insert(TRACK + pick.next() % room);
    unsigned char sector[SECTOR];
    for (uint64_t lba : lbas) {
        if (pread(fc, sector, SECTOR, (off_t)(lba * SECTOR)) != (ssize_t)SECTOR)
            fail("cannot read back " + c + ": " + errtext());
        uint64_t r = pick.next();
        unsigned run = 1 + (unsigned)(r % 16);
        unsigned at = (unsigned)((r >> 8) % (SECTOR - run + 1));
        for (unsigned i = 0; i < run; i++)
            sector[at + i] ^= (unsigned char)(1 + (r >> (16 + i)) % 255);  // never 0: a real change
        if (pwrite(fc, sector, SECTOR, (off_t)(lba * SECTOR)) != (ssize_t)SECTOR)
            fail("cannot write " + c + ": " + errtext());
        x.bytes_differ += run;
        bool in_part = lba < TRACK + x.partition_length;
        (in_part ? x.part_differ : x.tail_differ)++;
        (in_part ? x.part_bytes : x.tail_bytes) += run;
    }
    x.differ = lbas.size();

    // sdd: the source's first track alone, whose compare with sdb is all
    // excess scan; sde and sdf: sda and sdb with their partition at LBA 441.
    const std::string d = dir + "/disk/sdd", e = dir + "/disk/sde", f = dir + "/disk/sdf";
    int fd_d = create(d), fe = create(e), ff = create(f);
    x.late_start = 441;
    x.late_length = x.src_sectors - x.late_start - SRC_TAIL;
    for (uint64_t mib = 0; mib < o.size_mib; mib++) {
        if (pread(fa, chunk.data(), chunk.size(), (off_t)(mib * chunk.size())) != (ssize_t)chunk.size())
            fail("cannot read back " + a + ": " + errtext());
        if (mib == 0) {
            write_all(fd_d, chunk.data(), TRACK * SECTOR, d);
            put_entry(&chunk[446], 0x83, x.late_start, x.late_length);
        }
        write_all(fe, chunk.data(), chunk.size(), e);
        write_all(ff, chunk.data(), chunk.size(), f);
    }

    // On the disk now, so that no write-back runs during the timing.
    for (int fd : {fa, fb, fc, fd_d, fe, ff}) {
        if (fdatasync(fd) != 0 || close(fd) != 0)
            fail("cannot finish an image in " + dir + ": " + errtext());
    }
    return x;
}

// ---------------------------------------------------------------- simulated drives

const char *const DRIVES[] = {"disk/sda", "disk/sdb", "disk/sdc", "disk/sdd", "disk/sde", "disk/sdf"};
constexpr int DRIVE_COUNT = 6;

std::string stats_file(const std::string &dir, int i)
{
    return dir + "/.simdrive/stats-" + std::to_string(i);
}

void write_text(const std::string &path, const std::string &text)
{
    int fd = create(path);
    write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size(), path);
    close(fd);
}

// The drives' configuration; config-throttled has every drive move
// throttle_bps bytes per second, each on its own.
void write_config(const std::string &dir, uint64_t throttle_bps)
{
    if (mkdir((dir + "/.simdrive").c_str(), 0755) != 0)
        fail("cannot create " + dir + "/.simdrive: " + errtext());
    std::string c, t;
    for (int i = 0; i < DRIVE_COUNT; i++) {
        std::string d = "drive " + dir + "/" + DRIVES[i] + "\n";
        d += "stats " + stats_file(dir, i) + "\n";
        d += "heads 255\nsectors 63\ncylinders 0\nsize_sectors -1\n";
        d += "model BENCH DRIVE\nserial BENCH" + std::to_string(i) + "\n";
        // Page-cached drives may be mapped, as a drive or image file can be;
        // a throttled one never is.
        c += d + "mappable 1\n";
        t += d + "throughput " + std::to_string(throttle_bps) + "\n";
        write_text(stats_file(dir, i), std::string(24, '\0'));
    }
    write_text(dir + "/.simdrive/config", c);
    write_text(dir + "/.simdrive/config-throttled", t);
}

struct counts {
    uint64_t reads = 0, writes = 0, bytes_read = 0;
};

counts read_stats(const std::string &dir, int i)
{
    counts t;
    std::string s = read_text(stats_file(dir, i));
    if (s.size() >= 24) {
        memcpy(&t.reads, s.data(), 8);
        memcpy(&t.writes, s.data() + 8, 8);
        memcpy(&t.bytes_read, s.data() + 16, 8);
    }
    return t;
}

// ---------------------------------------------------------------- runs

// The most anonymous memory this process held when it forked a program.
long launcher_rss_kib = 0;

long resident_kib()
{
    std::string statm = read_text("/proc/self/statm");
    unsigned long size = 0, resident = 0, file_backed = 0;
    if (sscanf(statm.c_str(), "%lu %lu %lu", &size, &resident, &file_backed) != 3)
        return 0;
    // Pages of files (the libraries' code) are not copied into a forked child.
    return (long)((resident - file_backed) * (unsigned long)sysconf(_SC_PAGESIZE) / 1024);
}

volatile sig_atomic_t alarm_rang = 0;
void on_alarm(int) { alarm_rang = 1; }

struct outcome {
    double seconds = 0;
    int status = -1;        // exit status, -1 after a signal or a timeout
    long max_rss_kib = 0;   // ru_maxrss of the child
    bool timed_out = false;
};

using benchkit::median;
using benchkit::now;

// Runs argv in dir with the given extra environment; standard input from
// in_file (or /dev/null), standard output to out (or /dev/null), standard
// error to err.
outcome run(const std::string &dir, const std::vector<std::string> &argv,
            const std::vector<std::string> &extra_env, const std::string &out,
            const std::string &err, int timeout_s, const std::string &in_file = "")
{
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string v = *e;
        bool replaced = false;
        for (const std::string &x : extra_env)
            if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0)
                replaced = true;
        if (!replaced && v.rfind("LD_PRELOAD=", 0) != 0)
            env_text.push_back(v);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp, args;
    for (std::string &s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = argv;
    for (std::string &s : arg_text)
        args.push_back(s.data());
    args.push_back(nullptr);

    outcome r;
    fflush(nullptr);
    launcher_rss_kib = std::max(launcher_rss_kib, resident_kib());
    double t0 = now();
    pid_t pid = fork();
    if (pid < 0)
        fail("fork: " + errtext());
    if (pid == 0) {
        int in = open(in_file.empty() ? "/dev/null" : in_file.c_str(), O_RDONLY);
        int o = out.empty() ? open("/dev/null", O_WRONLY)
                            : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        dprintf(2, "drivebench: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    alarm_rang = 0;
    alarm((unsigned)timeout_s);
    int wstatus = 0;
    rusage ru{};
    for (;;) {
        pid_t w = wait4(pid, &wstatus, 0, &ru);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            fail("wait4: " + errtext());
        if (alarm_rang && !r.timed_out) {
            r.timed_out = true;
            kill(pid, SIGKILL);
        }
    }
    alarm(0);
    r.seconds = now() - t0;
    r.max_rss_kib = ru.ru_maxrss;
    if (WIFEXITED(wstatus) && !r.timed_out)
        r.status = WEXITSTATUS(wstatus);
    return r;
}

// One timed command of a pair.
struct command {
    std::string name;                 // as shown in the table
    std::vector<std::string> argv;
    bool drive_program = false;       // runs under the simulated drive
    std::vector<int> ok_status;       // exit statuses that count as a good run
    std::string log;                  // run log to check, for drive programs
    std::vector<std::string> log_lines;  // lines the run log must hold
    std::vector<double> seconds;
    long max_rss_kib = 0;
    counts src, dst;                  // transfers of the last run
};

std::string lines_missing(const std::string &log, const std::vector<std::string> &want)
{
    std::string missing;
    for (const std::string &line : want)
        if (log.find("\n" + line + "\n") == std::string::npos)
            missing += "  " + line + "\n";
    return missing;
}

// A run went wrong: the images and logs stay for a look.
[[noreturn]] void give_up(const std::string &dir)
{
    fprintf(stderr, "drivebench: kept the images and run logs in %s (remove it when done)\n",
            dir.c_str());
    exit(1);
}

void time_one(const std::string &dir, const options &o, command &c, int src_i, int dst_i,
              bool counted)
{
    std::vector<std::string> env;
    if (c.drive_program) {
        env = {"LD_PRELOAD=" + o.simdrive, "SIMDRIVE_CONFIG=" + dir + "/.simdrive/config",
               "ASAN_OPTIONS=verify_asan_link_order=0", "TZ=UTC", "LC_ALL=C"};
        for (int i = 0; i < DRIVE_COUNT; i++)
            write_text(stats_file(dir, i), std::string(24, '\0'));
    }
    // Only cat writes to /dev/null: GNU cmp takes /dev/null output as -s and
    // stops at once on files of unequal size.
    std::string out = c.name == "cat" ? "" : dir + "/" + c.name + ".out";
    std::string err = dir + "/" + c.name + ".err";
    outcome r = run(dir, c.argv, env, out, err, o.timeout_s);

    bool good = !r.timed_out &&
                std::find(c.ok_status.begin(), c.ok_status.end(), r.status) != c.ok_status.end();
    if (!good) {
        fprintf(stderr, "drivebench: %s %s (status %d)\nstderr:\n%s", c.name.c_str(),
                r.timed_out ? "did not end in time" : "failed", r.status, read_text(err).c_str());
        if (!out.empty()) {
            std::string text = read_text(out);
            size_t from = text.size() > 4000 ? text.size() - 4000 : 0;
            fprintf(stderr, "stdout (last part):\n%s\n", text.substr(from).c_str());
        }
        give_up(dir);
    }
    if (!c.log.empty()) {
        std::string log = "\n" + read_text(dir + "/" + c.log);
        std::string missing = lines_missing(log, c.log_lines);
        if (!missing.empty()) {
            fprintf(stderr, "drivebench: the run log %s of %s lacks these lines:\n%s",
                    c.log.c_str(), c.name.c_str(), missing.c_str());
            give_up(dir);
        }
    }
    if (c.drive_program) {
        c.src = read_stats(dir, src_i);
        c.dst = read_stats(dir, dst_i);
    }
    if (counted) {
        c.seconds.push_back(r.seconds);
        c.max_rss_kib = std::max(c.max_rss_kib, r.max_rss_kib);
    }
}

struct goal_result {
    int met = 0, missed = 0;
};

void goal(goal_result &g, const std::string &what, double value, double limit, const char *unit)
{
    bool ok = value <= limit;
    (ok ? g.met : g.missed)++;
    printf("  %-40s %8.3f%s (limit %.3g%s)  %s\n", what.c_str(), value, unit, limit, unit,
           ok ? "met" : "NOT MET");
}

// The first executable of that name on PATH.
std::string in_path(const char *name)
{
    std::string file = benchkit::find_in_path(name);
    if (file.empty())
        fail(std::string("no ") + name + " on PATH");
    return file;
}

std::vector<command> commands_for(const options &o, const expectation &x, const char *dst,
                                  bool identical)
{
    auto tool = [&](const std::string &prog, std::vector<std::string> extra) {
        command c;
        c.name = prog;
        c.drive_program = true;
        c.ok_status = {0};
        c.log = prog + ".log";
        c.argv = {o.bin_dir + "/" + prog, "bench", "host", "operator", "disk/sda", "00", dst,
                  "E5"};
        c.argv.insert(c.argv.end(), extra.begin(), extra.end());
        for (const char *a : {"-comment", "drivebench", "-new_log", "-log_name"})
            c.argv.push_back(a);
        c.argv.push_back(c.log);
        c.log_lines = {"Normal exit"};
        return c;
    };
    // label, then v right-aligned in width columns
    auto num = [](const char *label, int width, uint64_t v) {
        char b[96];
        snprintf(b, sizeof b, "%s%*" PRIu64, label, width, v);
        return std::string(b);
    };

    std::vector<command> cs;
    command cmp;
    cmp.name = identical ? "cmp" : "cmp -l";
    cmp.argv = {in_path("cmp")};
    if (!identical)
        cmp.argv.push_back("-l");  // on to the end, as the compare programs go
    cmp.argv.insert(cmp.argv.end(), {"disk/sda", dst});
    cmp.ok_status = identical ? std::vector<int>{0} : std::vector<int>{1};
    cs.push_back(cmp);

    command cat;
    cat.name = "cat";
    cat.argv = {in_path("cat"), "disk/sda", dst};
    cat.ok_status = {0};
    cs.push_back(cat);

    command dd = tool("drivediff", {});
    uint64_t n = x.src_sectors;
    uint64_t differ = identical ? 0 : x.differ;
    dd.log_lines.push_back(num("Sectors compared: ", 8, n));
    dd.log_lines.push_back(num("Sectors match:    ", 8, n - differ));
    dd.log_lines.push_back(num("Sectors differ:   ", 8, differ));
    dd.log_lines.push_back(num("Bytes differ:     ", 8, identical ? 0 : x.bytes_differ));
    if (!identical) {
        dd.log_lines.push_back(num("Zero fill:          ", 8, x.zero_excess));
        dd.log_lines.push_back(num("Dst Byte fill (E5): ", 8, x.fill_excess));
    }
    dd.log_lines.push_back("0 source read errors, 0 destination read errors");
    cs.push_back(dd);

    // Partition 1 from its first sector; regiondiff compares it as region 1
    // and the unallocated tail as region 2.
    auto region = [&](std::vector<std::string> &to, uint64_t length, uint64_t differ,
                      uint64_t bytes) {
        to.push_back(num("Sectors compared: ", 12, length));
        to.push_back(num("Sectors match:    ", 12, length - differ));
        to.push_back(num("Sectors differ:   ", 12, differ));
        to.push_back(num("Bytes differ:     ", 12, bytes));
    };
    command sd = tool("slicediff", {"-select", "1", "1"});
    region(sd.log_lines, x.partition_length, identical ? 0 : x.part_differ,
           identical ? 0 : x.part_bytes);
    cs.push_back(sd);
    command rd = tool("regiondiff", {});
    region(rd.log_lines, x.partition_length, identical ? 0 : x.part_differ,
           identical ? 0 : x.part_bytes);
    region(rd.log_lines, SRC_TAIL, identical ? 0 : x.tail_differ, identical ? 0 : x.tail_bytes);
    cs.push_back(rd);
    return cs;
}


// ---------------------------------------------------------------- the reader threads' goals

struct measured {
    double median = 0;
    long rss_kib = 0;
};

// One command timed on its own: a warm-up run (unless runs is 0: one run,
// timed), then runs timed runs. A wrong status or a run log without the
// lines it must hold stops the benchmark.
measured measure(const std::string &dir, const options &o, const std::string &name,
                 const std::vector<std::string> &argv, const std::string &sim_config, int runs,
                 const std::vector<int> &ok, const std::string &out = "",
                 const std::string &log = "", const std::vector<std::string> &log_lines = {},
                 const std::string &in = "")
{
    std::vector<std::string> env;
    if (!sim_config.empty())
        env = {"LD_PRELOAD=" + o.simdrive, "SIMDRIVE_CONFIG=" + dir + "/.simdrive/" + sim_config,
               "ASAN_OPTIONS=verify_asan_link_order=0", "TZ=UTC", "LC_ALL=C"};
    std::vector<double> times;
    measured m;
    const int first = runs == 0 ? 1 : 0;
    for (int round = first; round <= (runs == 0 ? 1 : runs); round++) {
        std::string err = dir + "/extra.err";
        outcome r = run(dir, argv, env, out, err, o.timeout_s, in);
        bool good = !r.timed_out && std::find(ok.begin(), ok.end(), r.status) != ok.end();
        if (!good) {
            fprintf(stderr, "drivebench: %s %s (status %d)\nstderr:\n%s", name.c_str(),
                    r.timed_out ? "did not end in time" : "failed", r.status, read_text(err).c_str());
            give_up(dir);
        }
        if (!log.empty()) {
            // Built in steps: gcc 12 warns falsely about "\n" + a temporary here.
            std::string text = "\n";
            text += read_text(dir + "/" + log);
            std::string missing = lines_missing(text, log_lines);
            if (!missing.empty()) {
                fprintf(stderr, "drivebench: the run log %s of %s lacks these lines:\n%s",
                        log.c_str(), name.c_str(), missing.c_str());
                give_up(dir);
            }
        }
        if (round > 0) {
            times.push_back(r.seconds);
            m.rss_kib = std::max(m.rss_kib, r.max_rss_kib);
        }
    }
    m.median = median(times);
    printf("  %-52s %9.3f s %8.1f MiB\n", name.c_str(), m.median, (double)m.rss_kib / 1024);
    return m;
}

// The digest openssl dgst gives for a file.
std::string openssl_digest(const std::string &dir, const options &o, const std::string &alg,
                           const std::string &file)
{
    std::string out = dir + "/digest.out";
    outcome r = run(dir, {in_path("openssl"), "dgst", "-" + alg, file}, {}, out, dir + "/digest.err",
                    o.timeout_s);
    std::string text = read_text(out);
    size_t at = text.find("= ");
    if (r.status != 0 || at == std::string::npos)
        fail("openssl dgst -" + alg + " " + file + " failed");
    return text.substr(at + 2, text.find('\n', at) - at - 2);
}

std::vector<std::string> drive_program(const options &o, const std::string &prog,
                                       const std::string &src, const std::string &dst,
                                       std::vector<std::string> extra)
{
    std::vector<std::string> a = {o.bin_dir + "/" + prog, "bench", "host", "operator", src, "00",
                                  dst, "E5"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"-comment", "drivebench", "-new_log", "-log_name", prog + ".log"});
    return a;
}

std::string counted(const char *label, int width, uint64_t v)
{
    char b[96];
    snprintf(b, sizeof b, "%s%*" PRIu64, label, width, v);
    return b;
}

void thread_goals(const std::string &dir, const options &o, const expectation &x,
                  double drivediff_cached, goal_result &goals)
{
    const uint64_t n = x.src_sectors;
    const std::vector<std::string> equal = {counted("Sectors compared: ", 8, n),
                                            counted("Sectors differ:   ", 8, 0),
                                            "0 source read errors, 0 destination read errors"};
    const double per_sector = drivediff_cached / (double)n;

    printf("partition at LBA %" PRIu64 " (disk/sde and disk/sdf), excess scan, hashes:\n",
           x.late_start);
    std::vector<std::string> late = {counted("Sectors compared: ", 12, x.late_length),
                                     counted("Sectors differ:   ", 12, 0)};
    measured sd = measure(dir, o, "slicediff -select 1 1", 
                          drive_program(o, "slicediff", "disk/sde", "disk/sdf", {"-select", "1", "1"}),
                          "config", o.runs, {0}, "", "slicediff.log", late);
    measured rd = measure(dir, o, "regiondiff",
                          drive_program(o, "regiondiff", "disk/sde", "disk/sdf", {}), "config",
                          o.runs, {0}, "", "regiondiff.log", late);
    // The excess scan: a one-track source against the whole of sdb.
    measured scan = measure(dir, o, "drivediff, one track against sdb (all excess)",
                            drive_program(o, "drivediff", "disk/sdd", "disk/sdb", {}), "config",
                            o.runs, {0}, "", "drivediff.log",
                            {counted("Sectors compared: ", 8, TRACK)});

    std::string sha256 = openssl_digest(dir, o, "sha256", "disk/sda");
    std::string md5 = openssl_digest(dir, o, "md5", "disk/sda");
    std::string sha1 = openssl_digest(dir, o, "sha1", "disk/sda");
    const std::string span = " (sectors 0-" + std::to_string(n - 1) + "): ";
    auto hash_lines = [&](const std::string &alg, const std::string &hex) {
        return std::vector<std::string>{"Source " + alg + span + hex, "Destination " + alg + span + hex,
                                        "Source and destination " + alg + " match"};
    };
    std::vector<std::string> one = equal, three = equal;
    for (const std::string &l : hash_lines("sha256", sha256))
        one.push_back(l), three.push_back(l);
    for (const std::string &l : hash_lines("md5", md5))
        three.push_back(l);
    for (const std::string &l : hash_lines("sha1", sha1))
        three.push_back(l);
    measured h1 = measure(dir, o, "drivediff -hash sha256",
                          drive_program(o, "drivediff", "disk/sda", "disk/sdb", {"-hash", "sha256"}),
                          "config", o.runs, {0}, "", "drivediff.log", one);
    measured h3 = measure(dir, o, "drivediff -hash md5,sha1,sha256",
                          drive_program(o, "drivediff", "disk/sda", "disk/sdb",
                                        {"-hash", "md5,sha1,sha256"}),
                          "config", o.runs, {0}, "", "drivediff.log", three);
    measured d256 = measure(dir, o, "openssl dgst -sha256 disk/sda",
                            {in_path("openssl"), "dgst", "-sha256", "disk/sda"}, "", o.runs, {0},
                            dir + "/digest.out");
    measured dmd5 = measure(dir, o, "openssl dgst -md5 disk/sda",
                            {in_path("openssl"), "dgst", "-md5", "disk/sda"}, "", o.runs, {0},
                            dir + "/digest.out");

    printf("\nthrottled drives, %" PRIu64 " MB/s each:\n", o.throttle_mbps);
    // One drive read alone, by the same reader: a one-track source against
    // the whole of sda is all excess scan of sda.
    measured alone = measure(dir, o, "drivediff, one track against sda (sda alone)",
                             drive_program(o, "drivediff", "disk/sdd", "disk/sda", {}),
                             "config-throttled", o.throttle_runs, {0}, "", "drivediff.log",
                             {counted("Sectors compared: ", 8, TRACK)});
    measured both = measure(dir, o, "drivediff disk/sda disk/sdb",
                            drive_program(o, "drivediff", "disk/sda", "disk/sdb", {}),
                            "config-throttled", o.throttle_runs, {0}, "", "drivediff.log", equal);

    printf("\nblockdiff, %" PRIu64 " differing pairs from standard input:\n", o.blockdiff_pairs);
    std::string pairs;
    for (uint64_t i = 0; i < o.blockdiff_pairs; i++)
        pairs += std::to_string(i % (n - 1)) + " 0 " + std::to_string(i % (n - 1) + 1) + " 0\n";
    write_text(dir + "/pairs.txt", pairs);
    auto blockdiff = [&](const std::string &bin) {
        return std::vector<std::string>{bin + "/blockdiff", "bench", "host", "operator", "disk/sda",
                                        "S", "disk/sdb", "D", "-comment", "drivebench", "-new_log",
                                        "-log_name", "blockdiff.log"};
    };
    measured bd = measure(dir, o, "blockdiff", blockdiff(o.bin_dir), "config", 0, {0}, "", "", {},
                          dir + "/pairs.txt");
    measured bd_before;
    if (!o.baseline_bin.empty())
        bd_before = measure(dir, o, "blockdiff of " + o.baseline_bin, blockdiff(o.baseline_bin),
                            "config", 0, {0}, "", "", {}, dir + "/pairs.txt");

    printf("\ngoals of the reader threads:\n");
    goal(goals, "slicediff at 441, per sector / drivediff", sd.median / (double)x.late_length / per_sector,
         1.1, "x");
    goal(goals, "regiondiff at 441, per sector / drivediff", rd.median / (double)n / per_sector, 1.1,
         "x");
    goal(goals, "excess scan per sector / compare per sector",
         scan.median / (double)(n - TRACK) / per_sector, 1.0, "x");
    goal(goals, "-hash sha256 / openssl dgst -sha256", h1.median / d256.median, 1.15, "x");
    goal(goals, "-hash md5,sha1,sha256 / openssl dgst -md5", h3.median / dmd5.median, 1.15, "x");
    goal(goals, "throttled drivediff / one drive alone", both.median / alone.median, 1.15, "x");
    if (!o.baseline_bin.empty())
        goal(goals, "blockdiff / the earlier blockdiff", bd.median / bd_before.median, 0.25, "x");
    for (const measured *m : {&sd, &rd, &scan, &h1, &h3, &both})
        goal(goals, "peak RSS", (double)m->rss_kib / 1024, 32, " MiB");
    printf("\n");
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void usage(const char *me)
{
    printf("Usage: %s [--size-mib N] [--extra-mib N] [--diffs N] [--runs N] [--pairs "
           "identical|differing|both]\n"
           "       [--dir PARENT] [--keep] [--bin DIR] [--simdrive LIB] [--timeout SECONDS]\n"
           "       [--throttle-mbps N] [--throttle-runs N] [--blockdiff-pairs N] [--baseline-bin DIR]\n"
           "       [--no-extras]\n",
           me);
}

options parse(int argc, char **argv)
{
    options o;
    const char *tmp = getenv("TMPDIR");
    o.parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(argv[0]);
                fail(a + " needs a value");
            }
            return argv[++i];
        };
        auto number = [&](uint64_t lo, uint64_t hi) {
            std::string v = value();
            char *end = nullptr;
            errno = 0;
            unsigned long long n = strtoull(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi)
                fail(a + " takes a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi));
            return (uint64_t)n;
        };
        if (a == "--size-mib")
            o.size_mib = number(2, 1 << 20);  // the drive's 32-bit size reply ends at 2 TiB
        else if (a == "--extra-mib")
            o.extra_mib = number(1, 1 << 16);
        else if (a == "--diffs")
            o.diff_sectors = number(0, 100000);
        else if (a == "--runs")
            o.runs = (int)number(1, 99);
        else if (a == "--timeout")
            o.timeout_s = (int)number(1, 86400);
        else if (a == "--pairs")
            o.pairs = value();
        else if (a == "--dir")
            o.parent = value();
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--bin")
            o.bin_dir = value();
        else if (a == "--simdrive")
            o.simdrive = value();
        else if (a == "--throttle-mbps")
            o.throttle_mbps = number(1, 100000);
        else if (a == "--throttle-runs")
            o.throttle_runs = (int)number(1, 99);
        else if (a == "--blockdiff-pairs")
            o.blockdiff_pairs = number(1, 10000000);
        else if (a == "--baseline-bin")
            o.baseline_bin = value();
        else if (a == "--no-extras")
            o.extras = false;
        else if (a == "-h" || a == "--help") {
            usage(argv[0]);
            exit(0);
        } else {
            usage(argv[0]);
            fail("unknown argument " + a);
        }
    }
    if (o.pairs != "identical" && o.pairs != "differing" && o.pairs != "both")
        fail("--pairs takes identical, differing or both");
    if (o.diff_sectors > o.size_mib * MIB_SECTORS / 4)
        fail("--diffs is too large for the image size");
    return o;
}

}  // namespace

int main(int argc, char **argv)
{
    options o = parse(argc, argv);
    for (const char *p : {"drivediff", "slicediff", "regiondiff"})
        if (access((o.bin_dir + "/" + p).c_str(), X_OK) != 0)
            fail("no program " + o.bin_dir + "/" + p + " (build it first)");
    if (access(o.simdrive.c_str(), R_OK) != 0)
        fail("no simulated drive library " + o.simdrive + " (build it first)");

    struct sigaction sa {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: wait4 returns on the alarm
    sigaction(SIGALRM, &sa, nullptr);

    std::string tmpl = o.parent + "/drivebench-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        fail("cannot create a scratch folder in " + o.parent + ": " + errtext());
    const std::string dir = name.data();
    if (mkdir((dir + "/disk").c_str(), 0755) != 0)
        fail("cannot create " + dir + "/disk: " + errtext());

    printf("drivebench: %" PRIu64 " MiB images in %s, %d timed runs each after a warm-up, "
           "median shown\n",
           o.size_mib, dir.c_str(), o.runs);
    printf("machine: %ld cores online; programs from %s (%s build%s)\n",
           sysconf(_SC_NPROCESSORS_ONLN), o.bin_dir.c_str(), DRIVEBENCH_BUILD_TYPE,
           DRIVEBENCH_SANITIZED ? ", sanitized: figures not comparable" : "");
    double t0 = now();
    expectation x = build_images(dir, o);
    write_config(dir, o.throttle_mbps * 1000000);
    printf("images: sda %" PRIu64 " sectors (partition 1 at 63, %" PRIu64
           " sectors), sdb its copy, sdc %" PRIu64 " sectors with %" PRIu64
           " differing sectors; built in %.1f s\n\n",
           x.src_sectors, x.partition_length, x.dst_sectors, x.differ, now() - t0);

    goal_result goals;
    std::string goal_text;
    double drivediff_cached = 0;  // median of drivediff on the identical pair
    for (int pass = 0; pass < 2; pass++) {
        bool identical = pass == 0;
        if (o.pairs != "both" && o.pairs != (identical ? "identical" : "differing"))
            continue;
        const char *dst = identical ? "disk/sdb" : "disk/sdc";
        int dst_i = identical ? 1 : 2;
        std::vector<command> cs = commands_for(o, x, dst, identical);
        // A warm-up round puts the images in the page cache; the timed rounds
        // take turns, so that a slow spell of the machine hits all alike.
        for (int round = 0; round <= o.runs; round++)
            for (command &c : cs)
                time_one(dir, o, c, 0, dst_i, round > 0);

        printf("%s pair: disk/sda and %s\n", identical ? "identical" : "differing", dst);
        printf("  %-11s %9s %9s %9s %7s %7s %10s %18s\n", "program", "median s", "min s", "max s",
               "x cmp", "x cat", "peak RSS", "reads src/dst");
        const double cmp_s = median(cs[0].seconds), cat_s = median(cs[1].seconds);
        for (const command &c : cs) {
            double m = median(c.seconds);
            std::string reads = c.drive_program ? std::to_string(c.src.reads) + "/" +
                                                      std::to_string(c.dst.reads)
                                                : "-";
            printf("  %-11s %9.3f %9.3f %9.3f %7.2f %7.2f %7.1f MiB %18s\n", c.name.c_str(), m,
                   *std::min_element(c.seconds.begin(), c.seconds.end()),
                   *std::max_element(c.seconds.begin(), c.seconds.end()), m / cmp_s, m / cat_s,
                   (double)c.max_rss_kib / 1024, reads.c_str());
        }
        printf("\n");
        if (identical) {
            double dd = median(cs[2].seconds);
            printf("goals (identical pair):\n");
            goal(goals, "drivediff / cmp", dd / cmp_s, 0.5, "x");
            goal(goals, "drivediff / cat", dd / cat_s, 0.8, "x");
            // Per sector: slicediff compares the partition, regiondiff all of it.
            const double dd_sector = dd / (double)x.src_sectors;
            goal(goals, "slicediff per sector / drivediff",
                 median(cs[3].seconds) / (double)x.partition_length / dd_sector, 1.1, "x");
            goal(goals, "regiondiff per sector / drivediff",
                 median(cs[4].seconds) / (double)x.src_sectors / dd_sector, 1.1, "x");
            drivediff_cached = dd;
        } else {
            printf("goals (differing pair):\n");
        }
        for (size_t i = 2; i < cs.size(); i++)
            goal(goals, "peak RSS of " + cs[i].name, (double)cs[i].max_rss_kib / 1024, 16,
                 " MiB");
        printf("\n");
    }
    if (o.extras && drivediff_cached > 0)
        thread_goals(dir, o, x, drivediff_cached, goals);

    if (o.keep) {
        printf("kept the images and run logs in %s\n", dir.c_str());
    } else if (nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
        fprintf(stderr, "drivebench: could not remove all of %s\n", dir.c_str());
    }
    // A forked child starts with a copy of the launcher's resident pages, and
    // its peak keeps them after exec: no figure above is below this one.
    printf("drivebench's own memory when it started a program, counted into each peak: "
           "about %.1f MiB\n",
           (double)launcher_rss_kib / 1024);
    printf("%d goals met, %d not met\n", goals.met, goals.missed);
    return 0;
}
