// hashbench: times the piecewise hashes, drivehash and the content census
// against their yardsticks on page-cached image files, and reports median
// wall times and their ratios:
//   drivediff -hash sha256 -hash_window 1M     / drivediff -hash sha256
//   drivehash (sha256) of one drive             / openssl dgst -sha256
//   drivehash -check of a 1 MiB dcfldd sha256 log / openssl dgst -sha256
//   drivediff (with its census)                 / the same without the census
//   drivediff -checkpoint                       / drivediff
//   drivediff -hash sha256 -checkpoint          / drivediff -hash sha256
//   drivediff -hash sha256                      / openssl dgst -sha256
// (the census's yardstick by default the drivediff in bench-nocensus/, the
// same build with the census left out; --baseline-bin DIR times another in
// its place).
// Each run's log is checked for the result the images were built with.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchkit.h"

namespace {

struct options {
    uint64_t size_mib = 1024;
    int runs = 5;
    std::string parent;
    std::string bin_dir = HASHBENCH_BIN_DIR;
    std::string baseline_bin = HASHBENCH_NOCENSUS_DIR;
    bool keep = false;
};

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "hashbench: %s\n", what.c_str());
    exit(2);
}

// The processor time (user and system) of the children waited for so far.
double children_cpu()
{
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
           (double)u.ru_stime.tv_usec / 1e6;
}

// Runs a shell command in folder with its output to /dev/null; its wall
// time, and its processor time in cpu.
double timed(const std::string &folder, const std::string &command, double *cpu)
{
    const std::string full = "cd '" + folder + "' && " + command + " >/dev/null 2>&1";
    const double c0 = children_cpu();
    const double t0 = benchkit::now();
    const int status = system(full.c_str());
    const double t = benchkit::now() - t0;
    *cpu = children_cpu() - c0;
    if (status == -1 || !WIFEXITED(status))
        fail("could not run: " + command);
    return t;
}

void write_image(const std::string &path, uint64_t mib, uint64_t seed)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        fail("cannot write " + path);
    benchkit::prng r{seed};
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t m = 0; m < mib; m++) {
        for (uint64_t &w : block)
            w = r.next();
        // A quarter of the drive is zeros, as drives often are: the census meets them.
        if (m % 4 == 3)
            std::fill(block.begin(), block.end(), 0);
        if (fwrite(block.data(), 8, block.size(), f) != block.size())
            fail("cannot write " + path);
    }
    fclose(f);
}

struct measured {
    const char *what;
    std::vector<double> times, cpu;
};

}  // namespace

int main(int argc, char **argv)
{
    options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--size-mib")
            o.size_mib = std::stoull(value());
        else if (a == "--runs")
            o.runs = std::stoi(value());
        else if (a == "--dir")
            o.parent = value();
        else if (a == "--bin")
            o.bin_dir = value();
        else if (a == "--baseline-bin")
            o.baseline_bin = value();
        else if (a == "--keep")
            o.keep = true;
        else
            fail("unknown option " + a);
    }
    if (benchkit::find_in_path("openssl").empty() || benchkit::find_in_path("dcfldd").empty()) {
        fprintf(stderr, "hashbench: needs openssl and dcfldd\n");
        return 77;
    }
    std::string parent = o.parent;
    if (parent.empty())
        parent = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string dir = parent + "/hashbench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        fail("cannot make a scratch folder in " + parent);
    write_image(dir + "/a.img", o.size_mib, 1);
    if (system(("cp '" + dir + "/a.img' '" + dir + "/b.img'").c_str()) != 0)
        fail("cannot copy the image");
    const std::string bin = o.bin_dir;
    const std::string common = " case host op a.img 00 b.img 00 -image -comment bench -new_log";
    if (system(("cd '" + dir + "' && dcfldd if=a.img of=/dev/null hash=sha256 hashwindow=1048576 "
                "sha256log=a.sha256log 2>/dev/null").c_str()) != 0)
        fail("dcfldd failed");

    std::vector<measured> m = {
        {"drivediff -hash sha256 -hash_window 1M", {}, {}},
        {"drivediff -hash sha256", {}, {}},
        {"drivehash (sha256)", {}, {}},
        {"drivehash -check dcfldd log", {}, {}},
        {"openssl dgst -sha256", {}, {}},
        {"drivediff", {}, {}},
        {"drivediff without census", {}, {}},
        {"drivediff -checkpoint", {}, {}},
        {"drivediff -hash sha256 -checkpoint", {}, {}},
    };
    const std::vector<std::string> commands = {
        bin + "/drivediff" + common + " -hash sha256 -hash_window 1M",
        bin + "/drivediff" + common + " -hash sha256",
        bin + "/drivehash case host op a.img -image -comment bench -new_log -log_name h.txt",
        bin + "/drivehash case host op a.img -image -comment bench -new_log -log_name c.txt -check a.sha256log",
        "openssl dgst -sha256 a.img",
        bin + "/drivediff" + common,
        o.baseline_bin.empty() ? "" : o.baseline_bin + "/drivediff" + common + " -log_name base.txt",
        // A checkpoint's hooks on every sector, its first digests and the
        // file written on the way (and the state of the digests with -hash).
        bin + "/drivediff" + common + " -log_name ck.txt -checkpoint ck",
        bin + "/drivediff" + common + " -log_name ckh.txt -hash sha256 -checkpoint ckh",
    };
    // A warm-up round fills the page cache, then the commands take turns.
    for (int round = -1; round < o.runs; round++)
        for (size_t c = 0; c < commands.size(); c++) {
            if (commands[c].empty())
                continue;
            double cpu = 0;
            const double t = timed(dir, commands[c], &cpu);
            if (round >= 0) {
                m[c].times.push_back(t);
                m[c].cpu.push_back(cpu);
            }
        }
    // The results are what the images were built with.
    const std::string check = benchkit::read_text(dir + "/c.txt");
    if (check.find("Check against the list: identical") == std::string::npos)
        fail("drivehash -check did not find the drive identical to its dcfldd log");
    const std::string cmp = benchkit::read_text(dir + "/cmplog.txt");
    if (cmp.find("Sectors differ:          0") == std::string::npos || cmp.find("Source content: 25.0 % zero") == std::string::npos)
        fail("drivediff did not find the copy identical, with a quarter of zeros");
    for (const char *log : {"/ck.txt", "/ckh.txt"})
        if (benchkit::read_text(dir + log).find("Sectors differ:          0") == std::string::npos)
            fail(std::string("drivediff -checkpoint did not find the copy identical in ") + (log + 1));
    if (!o.baseline_bin.empty()) {
        const std::string base = benchkit::read_text(dir + "/base.txt");
        if (base.find("Sectors differ:          0") == std::string::npos)
            fail("the drivediff without census did not find the copy identical");
        if (base.find("Source content:") != std::string::npos)
            fail("the drivediff without census took a census");
    }

    printf("hashbench: %llu MiB images, %d rounds, %s\n", (unsigned long long)o.size_mib, o.runs,
           HASHBENCH_BUILD_TYPE);
    for (const measured &x : m)
        if (!x.times.empty())
            printf("  %-40s %8.3f s  (processor %.3f s)\n", x.what, benchkit::median(x.times),
                   benchkit::median(x.cpu));
    struct goal {
        const char *what;
        size_t a, b;
        double limit;
    };
    const goal goals[] = {
        {"-hash_window 1M / -hash sha256 alone", 0, 1, 1.10},
        {"drivehash / openssl dgst -sha256", 2, 4, 1.10},
        {"drivehash -check / openssl dgst -sha256", 3, 4, 1.15},
        {"drivediff with census / without", 5, 6, 1.05},
        {"drivediff -checkpoint / drivediff", 7, 5, 1.03},
        {"-hash sha256 -checkpoint / -hash sha256", 8, 1, 1.03},
        {"drivediff -hash sha256 / openssl dgst -sha256", 1, 4, 1.10},
    };
    int met = 0, missed = 0;
    for (const goal &g : goals) {
        if (m[g.a].times.empty() || m[g.b].times.empty()) {
            printf("  %-44s  not measured (give --baseline-bin)\n", g.what);
            continue;
        }
        const double r = benchkit::median(m[g.a].times) / benchkit::median(m[g.b].times);
        const bool ok = r <= g.limit;
        (ok ? met : missed)++;
        printf("  %-44s %6.3fx (limit %.2fx)  %s\n", g.what, r, g.limit, ok ? "met" : "NOT MET");
    }
    // The census's own work, which a busy machine's wall times can hide.
    if (!m[5].cpu.empty() && !m[6].cpu.empty())
        printf("  %-44s %6.3fx (no goal)\n", "processor time with census / without",
               benchkit::median(m[5].cpu) / benchkit::median(m[6].cpu));
    printf("  %d goals met, %d not met\n", met, missed);
    if (!o.keep)
        if (system(("rm -rf '" + dir + "'").c_str()) != 0)
            fprintf(stderr, "hashbench: could not remove %s\n", dir.c_str());
    return 0;
}
