// limitbench: how far the cached compare is from the machine itself.
//
// Side by side in one run, on image files in a fresh scratch folder:
//   - drivediff of an identical page-cached pair against a two-stream memcmp
//     of the same bytes already in this process's memory and against
//     `cat src dst > /dev/null`, with the kernel's share of the compare's CPU
//     time (system over user plus system, from wait4's rusage);
//   - two and four compares of different identical pairs at once against one;
//   - regiondiff and slicediff against drivediff, per sector compared, in turn on GPT
//     drives with many partitions (made by sgdisk, skipped without it);
//   - drivediff with -report and -map on a pair with 1,048,576 differing
//     ranges against the plain compare, with peak resident memory.
// Every run's log is checked for its counts, so a fast wrong run is no figure.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchkit.h"

namespace {

constexpr uint64_t SECTOR = 512;

struct options {
    uint64_t size_mib = 1024;
    int runs = 5;
    int partitions[2] = {128, 1024};
    uint64_t ranges = 1048576;  // differing ranges of the report pair
    bool keep = false;
    bool pair_only = false;  // the identical pair alone (a size whose four pairs the cache cannot hold)
    bool regions_only = false;  // the GPT drives with many partitions alone
    std::string parent = "/tmp";
    std::string bin_dir = LIMITBENCH_BIN_DIR;
    std::string baseline_bin;  // earlier programs timed beside these, in the same run
};

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "limitbench: %s\n", what.c_str());
    exit(2);
}

std::string dir;  // the scratch folder

void write_file(const std::string &path, const std::vector<unsigned char> &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("cannot create " + path + ": " + strerror(errno));
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n <= 0)
            fail("cannot write " + path + ": " + strerror(errno));
        at += (size_t)n;
    }
    // Written back now, so that no writeback runs under the timed compares.
    if (fsync(fd) != 0)
        fail("cannot write " + path + ": " + strerror(errno));
    close(fd);
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::vector<unsigned char> v;
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        fail("cannot read " + path);
    v.resize((size_t)st.st_size);
    size_t at = 0;
    while (at < v.size()) {
        ssize_t n = read(fd, v.data() + at, v.size() - at);
        if (n <= 0)
            fail("cannot read " + path);
        at += (size_t)n;
    }
    close(fd);
    return v;
}

std::vector<unsigned char> random_bytes(uint64_t bytes, uint64_t seed)
{
    std::vector<unsigned char> v(bytes);
    benchkit::prng p{seed};
    for (uint64_t i = 0; i + 8 <= bytes; i += 8) {
        uint64_t x = p.next();
        memcpy(&v[i], &x, 8);
    }
    return v;
}

struct outcome {
    double seconds = 0, user = 0, sys = 0;
    long rss_kib = 0;
    int status = -1;
};

double tv(const timeval &t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

pid_t start(const std::vector<std::string> &argv, const std::string &out)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        fail(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open((dir + "/last.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> args;
        std::vector<std::string> copy = argv;
        for (std::string &s : copy)
            args.push_back(s.data());
        args.push_back(nullptr);
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

outcome finish(pid_t pid, double t0)
{
    outcome r;
    int ws = 0;
    rusage ru{};
    while (wait4(pid, &ws, 0, &ru) < 0)
        if (errno != EINTR)
            fail(std::string("wait4: ") + strerror(errno));
    r.seconds = benchkit::now() - t0;
    r.user = tv(ru.ru_utime);
    r.sys = tv(ru.ru_stime);
    r.rss_kib = ru.ru_maxrss;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

// A drive program's command line over two image files, logging to log.
std::vector<std::string> program(const options &o, const std::string &prog, const std::string &src,
                                 const std::string &dst, const std::string &log,
                                 std::vector<std::string> extra = {})
{
    std::vector<std::string> a = {o.bin_dir + "/" + prog, "bench", "host", "operator", src, "00",
                                  dst, "00", "-image"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"-comment", "limitbench", "-new_log", "-log_name", log});
    return a;
}

void check_log(const std::string &log, const std::vector<std::string> &lines)
{
    std::string text = "\n" + benchkit::read_text(dir + "/" + log);
    for (const std::string &l : lines)
        if (text.find("\n" + l + "\n") == std::string::npos && text.find("\n" + l) == std::string::npos)
            fail("the run log " + log + " lacks the line \"" + l + "\" (kept " + dir + ")");
}

std::string counted(const char *label, int width, uint64_t v)
{
    char b[96];
    snprintf(b, sizeof b, "%s%*" PRIu64, label, width, v);
    return b;
}

// The map's hover titles count every differing range, on each of its two
// bars: a map that lost ranges on the way is no figure.
void check_map(const std::string &svg, uint64_t ranges)
{
    const std::string text = benchkit::read_text(dir + "/" + svg), key = "<title>differing: ";
    uint64_t counted = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        counted += strtoull(text.c_str() + at + key.size(), nullptr, 10);
    if (counted != 2 * ranges)
        fail("the map " + svg + " counts " + std::to_string(counted) + " differing ranges, not 2 x " +
             std::to_string(ranges) + " (kept " + dir + ")");
}

struct figure {
    double seconds = 0, sys_share = 0;
    long rss_kib = 0;
};

// Commands timed taking turns, round after round after one warm-up round, so
// that a change in the machine's load falls on all of them alike; each
// run's status must be among ok and its log must hold the lines.
struct turn {
    std::string name;
    std::vector<std::string> argv;
    std::vector<int> ok;
    std::string log;
    std::vector<std::string> lines;
};

std::vector<figure> measure_turns(const options &o, const std::vector<turn> &turns)
{
    std::vector<std::vector<double>> secs(turns.size()), shares(turns.size());
    std::vector<figure> f(turns.size());
    for (int round = 0; round <= o.runs; round++) {
        for (size_t i = 0; i < turns.size(); i++) {
            const turn &t = turns[i];
            double t0 = benchkit::now();
            outcome r = finish(start(t.argv, ""), t0);
            if (std::find(t.ok.begin(), t.ok.end(), r.status) == t.ok.end())
                fail(t.name + " ended with status " + std::to_string(r.status) + ": " +
                     benchkit::read_text(dir + "/last.err"));
            if (!t.log.empty())
                check_log(t.log, t.lines);
            if (round == 0)
                continue;
            secs[i].push_back(r.seconds);
            shares[i].push_back(r.user + r.sys > 0 ? r.sys / (r.user + r.sys) : 0);
            f[i].rss_kib = std::max(f[i].rss_kib, r.rss_kib);
        }
    }
    for (size_t i = 0; i < turns.size(); i++) {
        f[i].seconds = benchkit::median(secs[i]);
        f[i].sys_share = benchkit::median(shares[i]);
        printf("  %-56s %8.3f s  kernel %5.1f %%  %7.1f MiB\n", turns[i].name.c_str(), f[i].seconds,
               100 * f[i].sys_share, (double)f[i].rss_kib / 1024);
    }
    return f;
}

// k compares of the pairs 0 .. k-1 started together; the median wall time
// until the last ends.
double at_once(const options &o, int k, uint64_t sectors)
{
    std::vector<double> secs;
    for (int round = 0; round <= o.runs; round++) {
        std::vector<pid_t> pids;
        double t0 = benchkit::now();
        for (int i = 0; i < k; i++)
            pids.push_back(start(program(o, "drivediff", "src" + std::to_string(i), "dst" + std::to_string(i),
                                         "at_once" + std::to_string(i) + ".log"),
                                 ""));
        for (pid_t p : pids)
            if (finish(p, t0).status != 0)
                fail("a compare of " + std::to_string(k) + " at once failed");
        double t = benchkit::now() - t0;
        for (int i = 0; i < k; i++)
            check_log("at_once" + std::to_string(i) + ".log",
                      {counted("Sectors compared: ", 8, sectors), counted("Sectors differ:   ", 8, 0)});
        if (round > 0)
            secs.push_back(t);
    }
    double m = benchkit::median(secs);
    printf("  %d drivediff at once (different pairs)%*s %8.3f s\n", k, 21, "", m);
    return m;
}

// A page-cached file mapped read-only with every page in place before the
// clock starts (a copy would take as much memory again and push the files
// out of the page cache); null when it cannot be.
const unsigned char *map_in_place(const std::string &path, size_t *size)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    *size = (size_t)st.st_size;
    void *m = mmap(nullptr, *size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    close(fd);
    return m == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(m);
}

// Two streams compared in the compare's own steps (a sector pair at a time
// would be slower still): one call per MiB, as a compare goes through a batch.
int two_stream_memcmp(const unsigned char *a, const unsigned char *b, size_t size)
{
    int r = 0;
    for (size_t at = 0; at < size; at += 1 << 20)
        r |= memcmp(a + at, b + at, std::min<size_t>(1 << 20, size - at));
    return r;
}

// The same bytes, already in memory, compared as two streams.
double memcmp_median(const options &o, const std::string &a_path, const std::string &b_path)
{
    size_t size = 0, b_size = 0;
    const unsigned char *a = map_in_place(a_path, &size), *b = map_in_place(b_path, &b_size);
    if (a == nullptr || b == nullptr || b_size != size)
        fail("cannot map " + a_path + " and " + b_path + " whole");
    std::vector<double> secs;
    volatile int sink = 0;
    for (int round = 0; round <= o.runs; round++) {
        double t0 = benchkit::now();
        sink = sink + two_stream_memcmp(a, b, size);
        if (round > 0)
            secs.push_back(benchkit::now() - t0);
    }
    munmap(const_cast<unsigned char *>(a), size);
    munmap(const_cast<unsigned char *>(b), size);
    double m = benchkit::median(secs);
    printf("  %-56s %8.3f s\n", "two-stream memcmp in memory", m);
    return m;
}

// The machine's own ceiling for compares side by side: k processes, each
// with the two-stream memcmp of its own page-cached pair (mapped and in
// place before the clock starts), let go together; the median wall time
// until the last ends. Compares that run at memory speed can scale no
// better than this.
double memcmp_at_once(const options &o, int k)
{
    std::vector<double> secs;
    for (int round = 0; round <= o.runs; round++) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            fail(std::string("pipe: ") + strerror(errno));
        fflush(nullptr);
        std::vector<pid_t> pids;
        for (int i = 0; i < k; i++) {
            pid_t pid = fork();
            if (pid < 0)
                fail(std::string("fork: ") + strerror(errno));
            if (pid == 0) {
                size_t size = 0, b_size = 0;
                const unsigned char *a = map_in_place(dir + "/src" + std::to_string(i), &size);
                const unsigned char *b = map_in_place(dir + "/dst" + std::to_string(i), &b_size);
                if (a == nullptr || b == nullptr || b_size != size)
                    _exit(3);
                char c = 0;
                if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                    _exit(3);
                _exit(two_stream_memcmp(a, b, size) == 0 ? 0 : 4);
            }
            pids.push_back(pid);
        }
        close(ready[1]);
        close(go[0]);
        char c;
        for (int i = 0; i < k; i++)
            if (read(ready[0], &c, 1) != 1)
                fail("a memcmp at once did not start");
        const double t0 = benchkit::now();
        const std::string all((size_t)k, 'g');
        if (write(go[1], all.data(), all.size()) != (ssize_t)all.size())
            fail("cannot start the memcmps at once");
        for (pid_t p : pids) {
            int ws = 0;
            while (waitpid(p, &ws, 0) < 0 && errno == EINTR) {
            }
            if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0)
                fail("a memcmp at once failed (its pair differs or could not be mapped)");
        }
        const double t = benchkit::now() - t0;
        close(ready[0]);
        close(go[1]);
        if (round > 0)
            secs.push_back(t);
    }
    const double m = benchkit::median(secs);
    printf("  %d memcmp at once (different pairs, in memory)%*s %8.3f s\n", k, 13, "", m);
    return m;
}

void warm(const std::string &path)
{
    int fd = open((dir + "/" + path).c_str(), O_RDONLY);
    if (fd < 0)
        fail("cannot open " + path);
    static char buf[1 << 20];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
}

int rm_entry(const char *p, const struct stat *, int, struct FTW *) { return remove(p); }

struct goals {
    int met = 0, missed = 0;
    void check(const char *what, double value, double limit, bool at_least)
    {
        bool ok = at_least ? value >= limit : value <= limit;
        (ok ? met : missed)++;
        printf("  %-52s %7.3f (%s %.3g)  %s\n", what, value, at_least ? "at least" : "at most", limit,
               ok ? "met" : "NOT MET");
    }
};

bool run_quiet(const std::vector<std::string> &argv)
{
    double t0 = benchkit::now();
    return finish(start(argv, ""), t0).status == 0;
}

struct gpt_figure {
    int parts = 0;
    double dd = 0, rd = 0, sd = 0;  // seconds per sector compared
    bool ran = false;
};

// GPT drives with many partitions: regiondiff and slicediff against
// drivediff on the same drive, per sector compared, in turn (with those of
// the baseline when given).
std::vector<gpt_figure> many_regions(const options &o, const options &base, uint64_t bytes, uint64_t sectors)
{
    std::vector<gpt_figure> gpt(2);
    std::string sgdisk = benchkit::find_in_path("sgdisk");
    if (sgdisk.empty())
        sgdisk = access("/usr/sbin/sgdisk", X_OK) == 0 ? "/usr/sbin/sgdisk" : "";
    if (sgdisk.empty())
        printf("\n(no sgdisk: the GPT drives with many partitions are left out)\n");
    for (int t = 0; t < 2 && !sgdisk.empty(); t++) {
        const int parts = o.partitions[t];
        const std::string src = "gpt" + std::to_string(parts), dst = src + "b";
        // Partitions of equal length over the first half of the drive, the
        // last over the second half: slicediff compares that one.
        // (No image stays in this process's memory: a forked program would
        // start with a copy of its page tables and count its pages as its own.)
        write_file(dir + "/" + src, random_bytes(bytes, 7));
        const uint64_t table = (uint64_t)parts * 128 / SECTOR + 2, first = 2048;
        const uint64_t half = sectors / 2;
        const uint64_t each = (half - first) / (uint64_t)(parts - 1) / 8 * 8;
        const uint64_t last_start = half, last_length = (sectors - table - 1 - half) / 8 * 8;
        std::vector<std::string> args = {sgdisk, "--set-alignment=8",
                                         "--resize-table=" + std::to_string(parts)};
        for (int p = 1; p < parts; p++) {
            uint64_t s = first + (uint64_t)(p - 1) * each;
            args.push_back("--new=" + std::to_string(p) + ":" + std::to_string(s) + ":" +
                           std::to_string(s + each - 1));
        }
        args.push_back("--new=" + std::to_string(parts) + ":" + std::to_string(last_start) + ":" +
                       std::to_string(last_start + last_length - 1));
        args.push_back(dir + "/" + src);
        if (!run_quiet(args)) {
            printf("\n(sgdisk could not write a table of %d partitions: %s)\n", parts,
                   benchkit::read_text(dir + "/last.err").c_str());
            continue;
        }
        write_file(dir + "/" + dst, read_file(dir + "/" + src));
        warm(src), warm(dst);
        printf("\nGPT drive, %d partitions (%d of %" PRIu64 " sectors, the last of %" PRIu64 "):\n", parts,
               parts - 1, each, last_length);
        const std::string last = std::to_string(parts);
        std::vector<turn> runs;
        for (const options *of : {&o, &base}) {
            if (of->bin_dir.empty())
                continue;
            const std::string tag = of == &o ? "" : " of the baseline";
            runs.push_back({"drivediff" + tag, program(*of, "drivediff", src, dst, "gdd.log"), {0}, "gdd.log",
                            {counted("Sectors compared: ", 8, sectors)}});
            runs.push_back({"regiondiff" + tag, program(*of, "regiondiff", src, dst, "grd.log"), {0}, "grd.log",
                            {"Normal exit"}});
            runs.push_back({"slicediff -select " + last + " " + last + tag,
                            program(*of, "slicediff", src, dst, "gsd.log", {"-select", last, last}), {0}, "gsd.log",
                            {counted("Sectors compared: ", 12, last_length)}});
        }
        std::vector<double> m;
        for (const figure &f : measure_turns(o, runs))
            m.push_back(f.seconds);
        // regiondiff compares every sector (partitions and the space between);
        // slicediff the partitions' sectors.
        gpt[t] = {parts, m[0] / (double)sectors, m[1] / (double)sectors, m[2] / (double)last_length, true};
        if (m.size() == 6)
            printf("  baseline per sector / drivediff's: regiondiff %.3f, slicediff %.3f\n", m[4] / m[3],
                   m[5] / (double)last_length / (m[3] / (double)sectors));
        remove((dir + "/" + src).c_str());
        remove((dir + "/" + dst).c_str());
    }
    return gpt;
}

void check_regions(goals &g, const std::vector<gpt_figure> &gpt)
{
    for (const gpt_figure &t : gpt) {
        if (!t.ran)
            continue;
        char what[96];
        snprintf(what, sizeof what, "regiondiff / drivediff per sector, %d partitions", t.parts);
        g.check(what, t.rd / t.dd, 1.1, false);
        snprintf(what, sizeof what, "slicediff / drivediff per sector, %d partitions", t.parts);
        g.check(what, t.sd / t.dd, 1.1, false);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--size-mib")
            o.size_mib = strtoull(value().c_str(), nullptr, 10);
        else if (a == "--runs")
            o.runs = atoi(value().c_str());
        else if (a == "--partitions") {
            std::string v = value();
            sscanf(v.c_str(), "%d,%d", &o.partitions[0], &o.partitions[1]);
        } else if (a == "--ranges")
            o.ranges = strtoull(value().c_str(), nullptr, 10);
        else if (a == "--dir")
            o.parent = value();
        else if (a == "--bin-dir")
            o.bin_dir = value();
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--baseline-bin")
            o.baseline_bin = value();
        else if (a == "--pair-only")
            o.pair_only = true;
        else if (a == "--regions-only")
            o.regions_only = true;
        else {
            printf("usage: limitbench [--size-mib N] [--runs N] [--partitions A,B] [--ranges N]\n"
                   "                  [--dir PARENT] [--bin-dir DIR] [--keep]\n"
                   "                  [--pair-only | --regions-only] [--baseline-bin DIR]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    if (o.size_mib < 2 || o.runs < 1)
        fail("--size-mib must be at least 2 and --runs at least 1");
    std::string tmpl = o.parent + "/limitbench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        fail("cannot make a scratch folder in " + o.parent);
    dir = tmpl;
    const uint64_t bytes = o.size_mib << 20, sectors = bytes / SECTOR;
    printf("limitbench: %" PRIu64 " MiB pairs, %d runs (medians), %ld processors online, in %s\n",
           o.size_mib, o.runs, sysconf(_SC_NPROCESSORS_ONLN), dir.c_str());

    options base = o;
    base.bin_dir = o.baseline_bin;
    if (o.regions_only) {
        goals g;
        const std::vector<gpt_figure> gpt = many_regions(o, base, bytes, sectors);
        printf("\ngoals (%ld processors):\n", sysconf(_SC_NPROCESSORS_ONLN));
        check_regions(g, gpt);
        if (!o.keep)
            nftw(dir.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
        return 0;
    }
    // Four different identical pairs.
    {
        std::vector<unsigned char> img = random_bytes(bytes, 1);
        for (int i = 0; i < (o.pair_only ? 1 : 4); i++) {
            img[0] = (unsigned char)i;  // pairs differ from each other
            write_file(dir + "/src" + std::to_string(i), img);
            write_file(dir + "/dst" + std::to_string(i), img);
        }
    }
    goals g;
    const std::vector<std::string> equal = {counted("Sectors compared: ", 8, sectors),
                                            counted("Sectors differ:   ", 8, 0),
                                            "0 source read errors, 0 destination read errors"};
    printf("\nthe identical page-cached pair:\n");
    for (int i = 0; i < (o.pair_only ? 1 : 4); i++)
        warm("src" + std::to_string(i)), warm("dst" + std::to_string(i));
    const double mem = memcmp_median(o, dir + "/src0", dir + "/dst0");
    std::string cat = benchkit::find_in_path("cat");
    std::vector<turn> pair_turns = {
        {"cat src dst > /dev/null", {cat, "src0", "dst0"}, {0}, "", {}},
        {"drivediff src dst", program(o, "drivediff", "src0", "dst0", "dd.log"), {0}, "dd.log", equal},
    };
    if (!o.baseline_bin.empty())
        pair_turns.push_back({"drivediff src dst of the baseline",
                              program(base, "drivediff", "src0", "dst0", "dd.log"), {0}, "dd.log", equal});
    const std::vector<figure> pair = measure_turns(o, pair_turns);
    const figure c = pair[0], d = pair[1];
    if (o.pair_only) {
        printf("\ngoals (%ld processors):\n", sysconf(_SC_NPROCESSORS_ONLN));
        g.check("cached compare speed / two-stream memcmp", mem / d.seconds, 0.95, true);
        g.check("cached compare time / cat src dst", d.seconds / c.seconds, 0.7, false);
        g.check("kernel share of the compare's CPU time", d.sys_share, 0.20, false);
        if (!o.keep)
            nftw(dir.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
        return 0;
    }
    printf("\nat once:\n");
    double one = at_once(o, 1, sectors), two = at_once(o, 2, sectors), four = at_once(o, 4, sectors);
    const double m1 = memcmp_at_once(o, 1), m2 = memcmp_at_once(o, 2), m4 = memcmp_at_once(o, 4);
    printf("  memcmp throughput / one (the machine's ceiling): two %.3f, four %.3f\n", 2 * m1 / m2, 4 * m1 / m4);
    if (!o.baseline_bin.empty()) {
        printf("  of the baseline:\n");
        double b1 = at_once(base, 1, sectors), b2 = at_once(base, 2, sectors), b4 = at_once(base, 4, sectors);
        printf("  baseline throughput / one: two %.3f, four %.3f\n", 2 * b1 / b2, 4 * b1 / b4);
    }
    // The other pairs' pages need not crowd the page cache from here on.
    for (int i = 1; i < 4; i++)
        remove((dir + "/src" + std::to_string(i)).c_str()), remove((dir + "/dst" + std::to_string(i)).c_str());

    const std::vector<gpt_figure> gpt = many_regions(o, base, bytes, sectors);

    // A pair with o.ranges differing ranges of one sector each, a sector apart.
    printf("\n%" PRIu64 " differing ranges:\n", o.ranges);
    uint64_t rsectors = std::max<uint64_t>(sectors, o.ranges * 2);
    figure plain{}, rep{}, map{}, both{};
    {
        std::vector<unsigned char> a = random_bytes(rsectors * SECTOR, 3), b = a;
        for (uint64_t i = 0; i < o.ranges; i++)
            b[(2 * i + 1) * SECTOR] ^= 1;
        write_file(dir + "/rsrc", a);
        write_file(dir + "/rdst", b);
    }
    warm("rsrc"), warm("rdst");
    const std::vector<std::string> differ = {counted("Sectors differ:   ", 8, o.ranges)};
    std::vector<turn> turns = {
        {"drivediff", program(o, "drivediff", "rsrc", "rdst", "r.log"), {0, 1}, "r.log", differ},
        {"drivediff -report", program(o, "drivediff", "rsrc", "rdst", "r.log", {"-report", "r.json"}), {0, 1},
         "r.log", differ},
        {"drivediff -map", program(o, "drivediff", "rsrc", "rdst", "r.log", {"-map", "r.svg"}), {0, 1}, "r.log",
         differ},
        {"drivediff -report -map",
         program(o, "drivediff", "rsrc", "rdst", "r.log", {"-report", "r.json", "-map", "r.svg"}), {0, 1}, "r.log",
         differ},
    };
    if (!o.baseline_bin.empty()) {
        turns.push_back({"drivediff of the baseline", program(base, "drivediff", "rsrc", "rdst", "r.log"), {0, 1},
                         "r.log", differ});
        turns.push_back({"drivediff -map of the baseline",
                         program(base, "drivediff", "rsrc", "rdst", "r.log", {"-map", "r.svg"}), {0, 1}, "r.log",
                         differ});
    }
    const std::vector<figure> ranges = measure_turns(o, turns);
    plain = ranges[0], rep = ranges[1], map = ranges[2], both = ranges[3];
    if (!o.baseline_bin.empty())
        printf("  baseline -map / plain compare: %.3f\n", ranges[5].seconds / ranges[4].seconds);
    {
        // A report or map without every range is no figure.
        const std::string text = benchkit::read_text(dir + "/r.json");
        uint64_t n = 0;
        for (size_t at = 0; (at = text.find("{\"source\":[", at)) != std::string::npos; at++)
            n++;
        if (n != o.ranges)
            fail("the report r.json holds " + std::to_string(n) + " differing ranges, not " +
                 std::to_string(o.ranges) + " (kept " + dir + ")");
    }
    check_map("r.svg", o.ranges);

    printf("\ngoals (%ld processors):\n", sysconf(_SC_NPROCESSORS_ONLN));
    printf("  drivediff %.2f GiB/s, memcmp %.2f GiB/s, cat %.2f GiB/s (bytes of both drives)\n",
           2.0 * (double)bytes / d.seconds / (1 << 30), 2.0 * (double)bytes / mem / (1 << 30),
           2.0 * (double)bytes / c.seconds / (1 << 30));
    g.check("cached compare speed / two-stream memcmp", mem / d.seconds, 0.95, true);
    g.check("cached compare time / cat src dst", d.seconds / c.seconds, 0.7, false);
    g.check("kernel share of the compare's CPU time", d.sys_share, 0.20, false);
    g.check("two at once: throughput / one", 2 * one / two, 1.9, true);
    g.check("four at once: throughput / one", 4 * one / four, 3.6, true);
    check_regions(g, gpt);
    g.check("-report / plain compare", rep.seconds / plain.seconds, 1.3, false);
    g.check("-map / plain compare", map.seconds / plain.seconds, 1.3, false);
    g.check("peak RSS with -report and -map, MiB", (double)both.rss_kib / 1024, 32, false);
    printf("%d goals met, %d not met\n", g.met, g.missed);

    if (!o.keep)
        nftw(dir.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
