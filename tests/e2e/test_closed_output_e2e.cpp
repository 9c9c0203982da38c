// A compare whose standard output loses its reader (drivediff ... | head):
// only the screen text stops. The run goes on to its end, its log holds the
// same results as with the screen read to the end plus one line that says
// when the screen text stopped, its report is written, its exit status is
// the same, and no SIGPIPE ends it. The drives keep their hashes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;
using nlohmann::json;
using e2e::sha256_of;

// Two drives that differ in one byte of sector 200, inside the partition.
// throughput: bytes a second each drive moves, 0 for no limit.
void add_drives(e2e::workdir &w, uint64_t throughput)
{
    for (const char *path : {"disk/sda", "disk/sdb"}) {
        e2e::drive d;
        d.path = path;
        d.throughput = throughput;
        w.add_drive(d, e2e::drive_image(path[6] == 'a' ? 1 : 2));
    }
}

// The log's lines as mask() leaves them, split into the note line(s) and the rest.
struct split_log {
    lines_t rest;
    std::vector<size_t> notes_at;  // where each note stood
};

split_log split(const std::string &text)
{
    static const std::regex NOTE(
        "Standard output closed; screen text stopped at "
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    split_log out;
    lines_t all = e2e::lines(e2e::mask(text));
    for (size_t i = 0; i < all.size(); i++) {
        if (std::regex_match(all[i], NOTE))
            out.notes_at.push_back(i);
        else
            out.rest.push_back(all[i]);
    }
    return out;
}

// What a report says of the run, without its clock times.
json results(const json &report)
{
    json r;
    for (const char *key : {"complete", "why", "verdict", "verdict_reason", "counts", "compares",
                            "excess_scans", "read_errors"})
        if (report.contains(key))
            r[key] = report[key];
    return r;
}

TEST(ClosedStandardOutput, OnlyTheScreenTextStops)
{
    struct compare_case {
        const char *program;
        std::vector<std::string> args;  // after the drives and before -comment
        const char *log;
    };
    const compare_case cases[] = {
        {"drivediff", {}, "cmplog.txt"},
        {"drivediff", {"-verdict_status"}, "cmplog.txt"},
        {"slicediff", {"-select", "1", "1"}, "cmpptlog.txt"},
        {"regiondiff", {}, "cmpalog.txt"},
    };
    const struct {
        const char *shell;
        int64_t kept;         // bytes of standard output read before its reader goes
        uint64_t throughput;  // slow drives: the run is still going when the reader goes
    } readers[] = {
        {"| head -c 0", 0, 0},
        {"| head -c 1", 1, 400 * 512},
    };
    for (const compare_case &c : cases) {
        std::vector<std::string> args = {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-comment", "screen", "-report", "r.json"});

        // The same run with its standard output read to the end.
        e2e::workdir base;
        add_drives(base, 0);
        e2e::result want = base.run(c.program, args);
        ASSERT_NE(want.out.find("Normal exit"), std::string::npos) << want.out;
        const split_log want_log = split(base.read(c.log));
        ASSERT_TRUE(want_log.notes_at.empty());
        const json want_report = results(json::parse(base.read("r.json")));

        for (const auto &reader : readers) {
            SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.args.size()) + " " + reader.shell);
            e2e::workdir w;
            add_drives(w, reader.throughput);
            const std::string src = sha256_of(w.file("disk/sda"));
            const std::string dst = sha256_of(w.file("disk/sdb"));
            e2e::run_options options;
            options.out_kept = reader.kept;
            e2e::result r = w.run(c.program, args, options);

            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, want.status) << r.err;
            EXPECT_LE(r.out.size(), static_cast<size_t>(reader.kept));
            EXPECT_EQ(r.err, want.err);
            const split_log log = split(w.read(c.log));
            EXPECT_EQ(log.rest, want_log.rest);
            ASSERT_EQ(log.notes_at.size(), 1u) << w.read(c.log);
            // Noted before the trailer; a reader gone from the start right after the header.
            const lines_t &rest = log.rest;
            const size_t trailer_at =
                (size_t)(std::find(rest.begin(), rest.end(), "run start <CLOCK>") - rest.begin());
            EXPECT_LE(log.notes_at[0], trailer_at);
            if (reader.kept == 0) {
                EXPECT_EQ(log.notes_at[0], e2e::log_header(c.program, args, "screen").size());
            }
            ASSERT_TRUE(w.exists("r.json"));
            EXPECT_EQ(results(json::parse(w.read("r.json"))), want_report);
            EXPECT_EQ(sha256_of(w.file("disk/sda")), src);
            EXPECT_EQ(sha256_of(w.file("disk/sdb")), dst);
        }
    }
}

}  // namespace
