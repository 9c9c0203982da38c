// vdbench: times drivediff of a raw image against its VMDK, VHDX and QCOW2
// forms (made by qemu-img) side by side with `qemu-img compare` of the same
// pair, and with vdread, which reads the raw file and the disk's media
// through its library alone and compares them: what drivediff costs beyond
// the library's own reading.
//
// Goals (checked and printed, never asserted by a test):
//   drivediff raw vs image  <=  1.2 x qemu-img compare
//   drivediff raw vs image  <=  1.1 x vdread
// Each drivediff run log must report 0 differing sectors and no read errors,
// and vdread 0 differing sectors, or the benchmark ends with status 2.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchkit.h"

namespace {

// The exit status when qemu-img is missing: ctest counts it as skipped.
constexpr int SKIPPED = 77;

struct options {
    uint64_t size_mib = 1024;
    int runs = 3;
    bool keep = false;
    std::string parent = "/tmp";
    std::string bin_dir = VDBENCH_BIN_DIR;
};

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "vdbench: %s\n", what.c_str());
    exit(2);
}

using benchkit::median;
using benchkit::now;

using benchkit::prng;
using benchkit::read_text;

// Writes size_mib MiB: random throughout, or zeros with one random MiB in 32.
void build_raw(const std::string &path, uint64_t size_mib, bool mostly_empty)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("cannot create " + path + ": " + strerror(errno));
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
                fail("cannot write " + path + ": " + strerror(errno));
            p += n;
            left -= (size_t)n;
        }
    }
    close(fd);
}

std::string in_path(const char *name)
{
    std::string file = benchkit::find_in_path(name);
    if (!file.empty())
        return file;
    fprintf(stderr, "vdbench: %s not found (apt-get install qemu-utils)\n", name);
    exit(SKIPPED);
}

// Runs argv in dir with standard input from /dev/null and both outputs to
// out; returns the wall time, fails on a nonzero exit status.
double run(const std::string &dir, const std::vector<std::string> &argv, const std::string &out)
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
        fail(std::string("fork: ") + strerror(errno));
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
            fail(std::string("waitpid: ") + strerror(errno));
    double seconds = now() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(argv[0] + " failed; see " + out);
    return seconds;
}

// The drivediff run log must show a clean compare of every sector.
void check_log(const std::string &log_path, uint64_t sectors)
{
    std::string log = read_text(log_path);
    char compared[64];
    snprintf(compared, sizeof compared, "Sectors compared: %8llu\n", (unsigned long long)sectors);
    if (log.find(compared) == std::string::npos ||
        log.find("Sectors differ:          0\n") == std::string::npos ||
        log.find("0 source read errors, 0 destination read errors\n") == std::string::npos)
        fail("drivediff did not report a clean compare in " + log_path);
}

void usage(const char *me)
{
    printf("Usage: %s [--size-mib N] [--runs N] [--dir PARENT] [--bin-dir DIR] [--keep]\n", me);
}

options parse(int argc, char **argv)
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
        else if (a == "--dir")
            o.parent = value();
        else if (a == "--bin-dir")
            o.bin_dir = value();
        else if (a == "--keep")
            o.keep = true;
        else {
            usage(argv[0]);
            exit(a == "-h" || a == "--help" ? 0 : 2);
        }
    }
    if (o.size_mib == 0 || o.runs < 1)
        fail("--size-mib and --runs must be at least 1");
    return o;
}

struct format {
    const char *name;       // as printed
    const char *file;
    const char *qemu;       // qemu-img's format name
    const char *options;    // qemu-img convert's -o, "" for none
    const char *library;    // vdread's
};

const format FORMATS[] = {
    {"vmdk-sparse", "img.vmdk", "vmdk", "subformat=monolithicSparse", "vmdk"},
    {"vhdx-dynamic", "img.vhdx", "vhdx", "subformat=dynamic", "vhdi"},
    {"qcow2", "img.qcow2", "qcow2", "", "qcow"},
};

}  // namespace

int main(int argc, char **argv)
{
    const options o = parse(argc, argv);
    const std::string drivediff = o.bin_dir + "/drivediff";
    const std::string vdread = o.bin_dir + "/vdread";
    if (access(drivediff.c_str(), X_OK) != 0 || access(vdread.c_str(), X_OK) != 0)
        fail(drivediff + " or " + vdread + " not built");
    const std::string qemu_img = in_path("qemu-img");

    std::string dir = o.parent + "/vdbench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        fail("mkdtemp: " + std::string(strerror(errno)));
    const uint64_t sectors = o.size_mib * 2048;
    printf("vdbench: %llu MiB per image, %d runs each, median wall seconds, in %s\n",
           (unsigned long long)o.size_mib, o.runs, dir.c_str());
    printf("%-14s %-14s %10s %10s %10s %8s %8s\n", "data", "format", "drivediff", "qemu-cmp", "vdread",
           "vs-qemu", "vs-lib");

    bool all_met = true;
    for (bool mostly_empty : {false, true}) {
        const std::string kind = mostly_empty ? "mostly-empty" : "random";
        build_raw(dir + "/src.raw", o.size_mib, mostly_empty);
        for (const format &f : FORMATS) {
            std::vector<std::string> convert = {qemu_img, "convert", "-f", "raw", "-O", f.qemu};
            if (f.options[0] != '\0')
                convert.insert(convert.end(), {"-o", f.options});
            convert.insert(convert.end(), {"src.raw", f.file});
            run(dir, convert, dir + "/convert.out");
            std::vector<double> t_dd, t_qemu, t_lib;
            for (int i = 0; i < o.runs; i++) {
                t_dd.push_back(run(dir,
                                   {drivediff, "bench", "host", "op", "src.raw", "00", f.file, "00",
                                    "-image", "-new_log", "-log_name", "dd.log", "-comment", "b"},
                                   dir + "/dd.out"));
                check_log(dir + "/dd.log", sectors);
                t_qemu.push_back(run(dir, {qemu_img, "compare", "-f", "raw", "-F", f.qemu, "src.raw", f.file},
                                     dir + "/qemu.out"));
                t_lib.push_back(run(dir, {vdread, f.library, "src.raw", f.file}, dir + "/vdread.out"));
                char want[96];
                snprintf(want, sizeof want, "%llu sectors, 0 differ\n", (unsigned long long)sectors);
                if (read_text(dir + "/vdread.out") != want)
                    fail("vdread did not report a clean compare in " + dir + "/vdread.out");
            }
            const double dd = median(t_dd), qemu = median(t_qemu), lib = median(t_lib);
            const bool met = dd <= 1.2 * qemu && dd <= 1.1 * lib;
            all_met = all_met && met;
            printf("%-14s %-14s %10.2f %10.2f %10.2f %8.2f %8.2f %s\n", kind.c_str(), f.name, dd, qemu, lib,
                   dd / qemu, dd / lib, met ? "met" : "NOT MET");
            fflush(stdout);
            unlink((dir + "/" + f.file).c_str());
        }
        unlink((dir + "/src.raw").c_str());
    }
    printf("vs-qemu: drivediff / qemu-img compare (goal <= 1.20); vs-lib: drivediff / vdread (goal <= 1.10)\n");
    if (!o.keep)
        run(o.parent, {"/bin/rm", "-rf", dir}, "/dev/null");
    printf("%s\n", all_met ? "vdbench: every goal met" : "vdbench: a goal was not met");
    // The exit status tells whether every run compared cleanly, not the goals:
    // small smoke runs are too short to time.
    return 0;
}
