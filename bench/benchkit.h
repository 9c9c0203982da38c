// Small pieces the benchmarks share: a monotonic clock, the generator of
// their image contents, a file's text, a median, a PATH lookup, and what the
// image-format benchmarks have in common.
#ifndef BENCHKIT_H
#define BENCHKIT_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchkit {

// Seconds on the monotonic clock.
inline double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// splitmix64: fast, and the same images on every run.
struct prng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// The whole of a file; "" when it cannot be opened.
inline std::string read_text(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The executable name in the first PATH folder that has one (an empty
// folder is the current one); "" when none has.
inline std::string find_in_path(const char *name)
{
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string file = (end > at ? dirs.substr(at, end - at) : ".") + "/" + name;
        if (access(file.c_str(), X_OK) == 0)
            return file;
        at = end + 1;
    }
    return "";
}

// ---------------------------------------------------------------- the image benchmarks
//
// What the benchmarks of image formats (ewfbench, vdbench) share: each names
// itself (me) in its messages.

// The exit status when a tool a benchmark compares with is missing: ctest
// counts it as skipped.
constexpr int SKIPPED = 77;

[[noreturn]] inline void fail(const char *me, const std::string &what)
{
    fprintf(stderr, "%s: %s\n", me, what.c_str());
    exit(2);
}

// Writes size_mib MiB: random throughout, or zeros with one random MiB in 32.
inline void write_raw_image(const char *me, const std::string &path, uint64_t size_mib, bool mostly_empty)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail(me, "cannot create " + path + ": " + strerror(errno));
    std::vector<uint64_t> mib(1024 * 1024 / 8);
    prng r{mostly_empty ? 7u : 11u};
    for (uint64_t m = 0; m < size_mib; m++) {
        const bool random = !mostly_empty || m % 32 == 5;
        for (uint64_t &v : mib)
            v = random ? r.next() : 0;
        const char *p = reinterpret_cast<const char *>(mib.data());
        size_t left = mib.size() * 8;
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n <= 0)
                fail(me, "cannot write " + path + ": " + strerror(errno));
            p += n;
            left -= (size_t)n;
        }
    }
    close(fd);
}

// The tool's path; without it the benchmark ends as skipped, naming the
// package that has it.
inline std::string tool_or_skip(const char *me, const char *name, const char *package)
{
    std::string file = find_in_path(name);
    if (!file.empty())
        return file;
    fprintf(stderr, "%s: %s not found (apt-get install %s)\n", me, name, package);
    exit(SKIPPED);
}

// Runs argv in dir with standard input from /dev/null and both outputs to
// out; returns the wall time, fails on a nonzero exit status.
inline double run_timed(const char *me, const std::string &dir, const std::vector<std::string> &argv,
                        const std::string &out)
{
    std::vector<std::string> text = argv;
    std::vector<char *> args;
    for (std::string &s : text)
        args.push_back(s.data());
    args.push_back(nullptr);
    fflush(nullptr);
    double t0 = now();
    pid_t pid = fork();
    if (pid < 0)
        fail(me, std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fail(me, std::string("waitpid: ") + strerror(errno));
    double seconds = now() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(me, argv[0] + " failed; see " + out);
    return seconds;
}

// The drivediff run log must show a clean compare of every sector.
inline void check_clean_log(const char *me, const std::string &log_path, uint64_t sectors)
{
    std::string log = read_text(log_path);
    char compared[64];
    snprintf(compared, sizeof compared, "Sectors compared: %8llu\n", (unsigned long long)sectors);
    if (log.find(compared) == std::string::npos ||
        log.find("Sectors differ:          0\n") == std::string::npos ||
        log.find("0 source read errors, 0 destination read errors\n") == std::string::npos)
        fail(me, "drivediff did not report a clean compare in " + log_path);
}

// The options of an image benchmark, with its own defaults.
struct image_bench_options {
    uint64_t size_mib;
    int runs = 3;
    bool keep = false;
    std::string parent = "/tmp";
    std::string bin_dir;
};

inline image_bench_options parse_image_bench_options(const char *me, int argc, char **argv,
                                                     image_bench_options o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(me, a + " needs a value");
            return argv[++i];
        };
        if (a == "--size-mib")
            o.size_mib = strtoull(value().c_str(), nullptr, 10);
        else if (a == "--runs")
            o.runs = atoi(value().c_str());
        else if (a == "--dir")
            o.parent = value();
        else if (a == "--bin-dir")
            o.bin_dir = value();
        else if (a == "--keep")
            o.keep = true;
        else {
            printf("Usage: %s [--size-mib N] [--runs N] [--dir PARENT] [--bin-dir DIR] [--keep]\n", argv[0]);
            exit(a == "-h" || a == "--help" ? 0 : 2);
        }
    }
    if (o.size_mib == 0 || o.runs < 1)
        fail(me, "--size-mib and --runs must be at least 1");
    return o;
}

}  // namespace benchkit

#endif
