// ewfbench: times drivediff of a raw image against its EWF set (deflate)
// side by side with ewfverify of that set, and with the user's way without
// EWF support: ewfexport of the set to raw, then drivediff of the two raw
// files. Two kinds of data: pseudo-random sectors throughout, and a mostly
// empty drive (zero sectors with a few runs of random ones).
//
// Goals (checked and printed, never asserted by a test):
//   drivediff raw vs EWF  <=  ewfverify of the set
//   drivediff raw vs EWF  <=  1.2 x (ewfexport to raw + drivediff raw vs raw)
// Each drivediff run log must report 0 differing sectors and no read errors,
// so that a fast but wrong run does not pass for a good figure; such a run
// ends the benchmark with status 2.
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

constexpr const char *ME = "ewfbench";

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

}  // namespace

int main(int argc, char **argv)
{
    const options o = benchkit::parse_image_bench_options(ME, argc, argv, {.size_mib = 2048, .bin_dir = EWFBENCH_BIN_DIR});
    const std::string drivediff = o.bin_dir + "/drivediff";
    if (access(drivediff.c_str(), X_OK) != 0)
        fail(drivediff + " not built");
    const std::string ewfacquire = benchkit::tool_or_skip(ME, "ewfacquire", "ewf-tools");
    const std::string ewfverify = benchkit::tool_or_skip(ME, "ewfverify", "ewf-tools");
    const std::string ewfexport = benchkit::tool_or_skip(ME, "ewfexport", "ewf-tools");

    std::string dir = o.parent + "/ewfbench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        fail("mkdtemp: " + std::string(strerror(errno)));
    const uint64_t sectors = o.size_mib * 2048;
    printf("ewfbench: %llu MiB per image, %d runs each, median wall seconds, in %s\n",
           (unsigned long long)o.size_mib, o.runs, dir.c_str());
    printf("%-14s %10s %10s %10s %10s %10s %8s %8s\n", "data", "dd-ewf", "ewfverify", "export",
           "dd-raw", "exp+raw", "vs-vrfy", "vs-user");

    bool all_met = true;
    for (bool mostly_empty : {false, true}) {
        const std::string kind = mostly_empty ? "mostly-empty" : "random";
        benchkit::write_raw_image(ME, dir + "/src.raw", o.size_mib, mostly_empty);
        run(dir, {ewfacquire, "-u", "-q", "-c", "deflate:fast", "-t", "set", "src.raw"},
            dir + "/acquire.out");

        std::vector<double> t_ewf, t_verify, t_export, t_raw;
        for (int i = 0; i < o.runs; i++) {
            t_verify.push_back(run(dir, {ewfverify, "-q", "set.E01"}, dir + "/verify.out"));
            t_ewf.push_back(run(dir,
                                {drivediff, "bench", "host", "op", "src.raw", "00", "set.E01", "00",
                                 "-image", "-new_log", "-log_name", "ewf.log", "-comment", "b"},
                                dir + "/dd-ewf.out"));
            benchkit::check_clean_log(ME, dir + "/ewf.log", sectors);
            t_export.push_back(run(dir, {ewfexport, "-u", "-q", "-f", "raw", "-t", "exported",
                                         "set.E01"},
                                   dir + "/export.out"));
            t_raw.push_back(run(dir,
                                {drivediff, "bench", "host", "op", "src.raw", "00", "exported.raw",
                                 "00", "-image", "-new_log", "-log_name", "raw.log", "-comment", "b"},
                                dir + "/dd-raw.out"));
            benchkit::check_clean_log(ME, dir + "/raw.log", sectors);
            unlink((dir + "/exported.raw").c_str());
        }
        const double ewf = median(t_ewf), verify = median(t_verify), exp = median(t_export),
                     raw = median(t_raw);
        const bool met = ewf <= verify && ewf <= 1.2 * (exp + raw);
        all_met = all_met && met;
        printf("%-14s %10.2f %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %s\n", kind.c_str(), ewf,
               verify, exp, raw, exp + raw, ewf / verify, ewf / (exp + raw),
               met ? "met" : "NOT MET");
        unlink((dir + "/src.raw").c_str());
        run(dir, {"/bin/sh", "-c", "rm -f set.E*"}, dir + "/rm.out");
    }
    printf("vs-vrfy: dd-ewf / ewfverify (goal <= 1.00); vs-user: dd-ewf / (export + dd-raw) "
           "(goal <= 1.20)\n");
    if (!o.keep)
        run(o.parent, {"/bin/rm", "-rf", dir}, "/dev/null");
    printf("%s\n", all_met ? "ewfbench: every goal met" : "ewfbench: a goal was not met");
    // The exit status tells whether every run compared cleanly, not the goals:
    // small smoke runs are too short to time.
    return 0;
}
