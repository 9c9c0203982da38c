// read_run_options: what the common options leave in run_options, where the
// reading stops, and what the program's own handler is handed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run/options.h"

namespace {

struct read_case {
    const char *name;
    unsigned groups;
    bool help_stops;
    std::vector<std::string> args;  // argv[1]...; options from argv[1]
    int ended;                      // read_run_options' return
    std::string log_name;
    bool log_named;
    std::string mode;
    std::string comment;
    int as_image;
    int hashes;  // algorithms chosen
    bool hash_refused;
    bool usage;
    std::vector<std::string> own_seen;  // the arguments handed to the own handler
};

constexpr unsigned ALL = OPTIONS_LOG | OPTIONS_IMAGE | OPTIONS_HASH | OPTIONS_REPORT;

TEST(RunOptions, TableReadsTheCommonOptions)
{
    const std::vector<read_case> cases = {
        {"defaults", ALL, false, {}, -1, "def.txt", false, "a", "", 0, 0, false, false, {}},
        {"every_common_option", ALL, false,
         {"-new_log", "-log_name", "x.txt", "-comment", "c c", "-image", "-hash", "md5,sha1"},
         -1, "x.txt", true, "w", "c c", 1, 2, false, false, {}},
        {"own_options_between", ALL, false, {"-own", "-image", "-own"}, -1, "def.txt", false,
         "a", "", 1, 0, false, false, {"-own", "-own"}},
        {"unknown_goes_to_own_then_invalid", ALL, false, {"-bogus"}, -1, "def.txt", false, "a",
         "", 0, 0, false, true, {"-bogus"}},
        {"help_reads_on", ALL, false, {"-h", "-new_log"}, -1, "def.txt", false, "w", "", 0, 0,
         false, true, {}},
        {"help_stops", ALL, true, {"-h", "-new_log"}, -1, "def.txt", false, "a", "", 0, 0, false,
         true, {}},
        {"own_stop_ends_reading", ALL, false, {"-stop", "-new_log"}, -1, "def.txt", false, "a",
         "", 0, 0, false, false, {"-stop"}},
        {"hash_unknown_reads_on", ALL, false, {"-hash", "md4", "-new_log"}, -1, "def.txt", false,
         "w", "", 0, 0, true, false, {}},
        {"values_missing", ALL, false, {"-log_name"}, -1, "def.txt", false, "a", "", 0, 0, false,
         true, {}},
        {"group_not_taken_is_own_then_invalid", OPTIONS_LOG, false, {"-image", "-report", "r"},
         -1, "def.txt", false, "a", "", 0, 0, false, true, {"-image", "-report", "r"}},
        {"report_option_takes_its_value", ALL, false, {"-map", "m.svg"}, -1, "def.txt", false,
         "a", "", 0, 0, false, false, {"-map"}},
        {"log_name_too_long_ends", OPTIONS_LOG, false, {"-log_name", std::string(5000, 'n')}, 1,
         "def.txt", false, "a", "", 0, 0, false, false, {}},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        const program_options spec = {
            .default_log = "def.txt", .groups = c.groups, .first = 1, .help_stops = c.help_stops};
        run_options opts;
        std::vector<std::string> seen;
        const int ended = read_run_options(
            spec, (int)words.size(), argv.data(), opts, [&](int, char **av, int &i, run_options &) {
                seen.push_back(av[i]);
                if (strcmp(av[i], "-own") == 0)
                    return OWN_TAKEN;
                return strcmp(av[i], "-stop") == 0 ? OWN_STOP : OWN_NOT_MINE;
            });
        EXPECT_EQ(ended, c.ended);
        if (ended >= 0)
            continue;  // the run ends: what is left in opts is not used
        EXPECT_EQ(opts.log_name, c.log_name);
        EXPECT_EQ(opts.log_named, c.log_named);
        EXPECT_EQ(opts.mode, c.mode);
        EXPECT_EQ(opts.comment, c.comment);
        EXPECT_EQ(opts.as_image, c.as_image);
        EXPECT_EQ(opts.hashes.count, c.hashes);
        EXPECT_EQ(opts.hash_refused, c.hash_refused);
        EXPECT_EQ(opts.usage, c.usage);
        EXPECT_EQ(seen, c.own_seen);
    }
}

}  // namespace
