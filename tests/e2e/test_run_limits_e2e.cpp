// The compare programs under a small address-space limit (RLIMIT_AS): a
// reader or hasher thread that cannot be started, or memory that cannot be
// had, ends the run with its reason in the log and the report (complete
// false) and status 1; never an uncaught exception or an abort, never a run
// log cut short. The runs use the programs built without sanitizers.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e.h"
#include "fixture.h"

namespace {

using nlohmann::json;

struct limits_case {
    const char *program;
    const char *log;
    std::vector<std::string> extra_args;
};

// The reasons a run may end with under the limit.
bool is_failure_reason(const std::string &line)
{
    return line == "Unable to allocate memory!" || line.rfind("Unable to set up the ", 0) == 0 ||
           line.rfind("Unable to start a reader thread for disk/sd", 0) == 0 ||
           line.rfind("Unable to start a hasher thread for disk/sd", 0) == 0 ||
           (line.rfind("Unable to set up the ", 0) == 0 && line.size() > 28 &&
            line.compare(line.size() - 7, 7, " digest") == 0);
}

TEST(RunLimits, EveryCompareProgramEndsItsRunCleanlyWithoutMemoryOrThreads)
{
    const std::vector<limits_case> cases = {
        {"drivediff", "cmplog.txt", {}},
        {"drivediff", "cmplog.txt", {"-hash", "md5,sha1"}},
        {"slicediff", "cmpptlog.txt", {"-select", "1", "1"}},
        {"slicediff", "cmpptlog.txt", {"-select", "1", "1", "-hash", "sha256"}},
        {"regiondiff", "cmpalog.txt", {}},
        {"regiondiff", "cmpalog.txt", {"-hash", "sha256"}},
    };
    // From where the dynamic loader can map the libraries at all up to where
    // every run has its threads: each program meets both ends.
    // (libxml2, for the DFXML documents, brings ICU's 30 MB of data along:
    // the libraries alone take some 48 MB.)
    const std::vector<int64_t> limits_kib = {16000, 20000, 24000, 28000, 32000, 40000, 52000,
                                             56000, 64000, 72000, 80000, 96000, 1 << 20};
    for (const limits_case &c : cases) {
        std::set<std::string> reasons;
        std::set<int> statuses;
        for (int64_t kib : limits_kib) {
            std::string name = std::string(c.program);
            for (const std::string &a : c.extra_args)
                name += " " + a;
            SCOPED_TRACE(name + " under " + std::to_string(kib) + " KiB");
            e2e::workdir w;
            e2e::drive src, dst;
            src.path = "disk/sda";
            dst.path = "disk/sdb";
            w.add_drive(src, e2e::drive_image(1));
            w.add_drive(dst, e2e::drive_image(2));
            const std::string src_sha = e2e::sha256_of(w.file("disk/sda"));
            const std::string dst_sha = e2e::sha256_of(w.file("disk/sdb"));

            std::vector<std::string> args = {"case-5", "host", "op",       "disk/sda", "00",
                                             "disk/sdb", "00", "-comment", "limits", "-report",
                                             "r.json"};
            args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
            e2e::run_options options;
            options.address_space_limit = kib * 1024;
            e2e::result r = w.run(c.program, args, options);
            ASSERT_EQ(r.signal, 0) << r.err;
            // Below some limit the dynamic loader cannot map the libraries:
            // the program never ran, and where that limit lies is the
            // machine's (the C library's size), not the program's.
            if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) {
                EXPECT_TRUE(r.out.empty()) << r.out;
                EXPECT_FALSE(w.exists(c.log));
                continue;
            }
            statuses.insert(r.status);

            const std::vector<std::string> log = e2e::lines(e2e::mask(w.read(c.log)));
            ASSERT_GE(log.size(), 4u) << "status " << r.status << "\n" << r.out << r.err;
            const json report = json::parse(w.read("r.json"), nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << r.out;
            if (r.status == 0) {
                EXPECT_EQ(log.back(), "Normal exit");
                EXPECT_EQ(report["complete"], true);
            } else {
                // The reason, its verdict, then the trailer's times; no "Normal exit".
                ASSERT_EQ(r.status, 1) << r.out;
                ASSERT_GE(log.size(), 5u);
                const std::string &why = log[log.size() - 5];
                EXPECT_TRUE(is_failure_reason(why)) << why;
                EXPECT_EQ(log[log.size() - 4], "Verdict: incomplete (" + why + ")");
                EXPECT_EQ(log[log.size() - 3], "run start <CLOCK>");
                EXPECT_EQ(log[log.size() - 2], "run finish <CLOCK>");
                EXPECT_EQ(log[log.size() - 1], "elapsed time <ELAPSED>");
                EXPECT_NE(r.out.find(why + "\n"), std::string::npos) << r.out;
                EXPECT_EQ(report["complete"], false);
                EXPECT_EQ(report["why"], why);
                reasons.insert(why.substr(0, why.find(" for ")));
            }
            EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
            EXPECT_EQ(e2e::sha256_of(w.file("disk/sda")), src_sha);
            EXPECT_EQ(e2e::sha256_of(w.file("disk/sdb")), dst_sha);
        }
        // Each program both ended for want of memory or a thread and, given
        // enough, compared; with hashes a hasher thread was the one missing.
        EXPECT_EQ(statuses, (std::set<int>{0, 1})) << c.program;
        EXPECT_TRUE(reasons.count("Unable to start a reader thread")) << c.program;
        if (c.extra_args.size() >= 2 && c.extra_args[c.extra_args.size() - 2] == "-hash") {
            EXPECT_TRUE(reasons.count("Unable to start a hasher thread")) << c.program;
        }
    }
}

}  // namespace
