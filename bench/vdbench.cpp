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
// Beside them, drivediff of the raw image against itself (raw-raw): the
// floor the raw side alone sets, so a ratio above the goal can be told to
// come from the image's library or from the raw side.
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

constexpr const char *ME = "vdbench";

using benchkit::median;
using benchkit::now;
using benchkit::read_text;
using options = benchkit::image_bench_options;

[[noreturn]] void fail(const std::string &what)
{
    benchkit::fail(ME, what);
}

double run(const std::string &dir, const std::vector<std::string> &argv, const std::string &out)
{
    return benchkit::run_timed(ME, dir, argv, out);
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
    const options o = benchkit::parse_image_bench_options(ME, argc, argv, {.size_mib = 1024, .bin_dir = VDBENCH_BIN_DIR});
    const std::string drivediff = o.bin_dir + "/drivediff";
    const std::string vdread = o.bin_dir + "/vdread";
    if (access(drivediff.c_str(), X_OK) != 0 || access(vdread.c_str(), X_OK) != 0)
        fail(drivediff + " or " + vdread + " not built");
    const std::string qemu_img = benchkit::tool_or_skip(ME, "qemu-img", "qemu-utils");

    std::string dir = o.parent + "/vdbench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        fail("mkdtemp: " + std::string(strerror(errno)));
    const uint64_t sectors = o.size_mib * 2048;
    printf("vdbench: %llu MiB per image, %d runs each, median wall seconds, in %s\n",
           (unsigned long long)o.size_mib, o.runs, dir.c_str());
    printf("%-14s %-14s %10s %10s %10s %10s %8s %8s\n", "data", "format", "drivediff", "qemu-cmp", "vdread",
           "raw-raw", "vs-qemu", "vs-lib");

    bool all_met = true;
    for (bool mostly_empty : {false, true}) {
        const std::string kind = mostly_empty ? "mostly-empty" : "random";
        benchkit::write_raw_image(ME, dir + "/src.raw", o.size_mib, mostly_empty);
        for (const format &f : FORMATS) {
            std::vector<std::string> convert = {qemu_img, "convert", "-f", "raw", "-O", f.qemu};
            if (f.options[0] != '\0')
                convert.insert(convert.end(), {"-o", f.options});
            convert.insert(convert.end(), {"src.raw", f.file});
            run(dir, convert, dir + "/convert.out");
            std::vector<double> t_dd, t_qemu, t_lib, t_raw;
            for (int i = 0; i < o.runs; i++) {
                t_raw.push_back(run(dir,
                                    {drivediff, "bench", "host", "op", "src.raw", "00", "./src.raw", "00",
                                     "-image", "-new_log", "-log_name", "dd.log", "-comment", "b"},
                                    dir + "/dd.out"));
                benchkit::check_clean_log(ME, dir + "/dd.log", sectors);
                t_dd.push_back(run(dir,
                                   {drivediff, "bench", "host", "op", "src.raw", "00", f.file, "00",
                                    "-image", "-new_log", "-log_name", "dd.log", "-comment", "b"},
                                   dir + "/dd.out"));
                benchkit::check_clean_log(ME, dir + "/dd.log", sectors);
                t_qemu.push_back(run(dir, {qemu_img, "compare", "-f", "raw", "-F", f.qemu, "src.raw", f.file},
                                     dir + "/qemu.out"));
                t_lib.push_back(run(dir, {vdread, f.library, "src.raw", f.file}, dir + "/vdread.out"));
                char want[96];
                snprintf(want, sizeof want, "%llu sectors, 0 differ\n", (unsigned long long)sectors);
                if (read_text(dir + "/vdread.out") != want)
                    fail("vdread did not report a clean compare in " + dir + "/vdread.out");
            }
            const double dd = median(t_dd), qemu = median(t_qemu), lib = median(t_lib), raw = median(t_raw);
            const bool met = dd <= 1.2 * qemu && dd <= 1.1 * lib;
            all_met = all_met && met;
            printf("%-14s %-14s %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %s\n", kind.c_str(), f.name, dd, qemu,
                   lib, raw, dd / qemu, dd / lib, met ? "met" : "NOT MET");
            fflush(stdout);
            unlink((dir + "/" + f.file).c_str());
        }
        unlink((dir + "/src.raw").c_str());
    }
    printf("vs-qemu: drivediff / qemu-img compare (goal <= 1.20); vs-lib: drivediff / vdread (goal <= 1.10); "
           "raw-raw: drivediff of the raw image against itself\n");
    if (!o.keep)
        run(o.parent, {"/bin/rm", "-rf", dir}, "/dev/null");
    printf("%s\n", all_met ? "vdbench: every goal met" : "vdbench: a goal was not met");
    // The exit status tells whether every run compared cleanly, not the goals:
    // small smoke runs are too short to time.
    return 0;
}
