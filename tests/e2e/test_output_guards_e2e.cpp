// The run's own files never land on its evidence: the report and the map are
// written through a temporary file of their own (a name planted beside them is
// never followed), and a report, map or run log that names a drive of the run,
// the run log or each other is refused before anything is opened. Under
// -image every file of a split raw or EWF set counts as its drive. Every case
// checks the SHA-256 of every image before and after, the status and the
// message, for each of the four compare programs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using args_t = std::vector<std::string>;

using e2e::drive_image;
using e2e::sha256_of;

// Image files of a run and their hashes, checked again after the run.
struct evidence {
    e2e::workdir w;
    std::map<std::string, std::string> before;

    void add(const std::string &name, const fixture::image &img)
    {
        img.write(w.file(name));
        before[name] = sha256_of(w.file(name));
    }
    void take(const std::vector<std::string> &paths)  // files written elsewhere
    {
        for (const std::string &p : paths)
            before[p.substr(w.path().size() + 1)] = sha256_of(p);
    }
    void expect_unchanged() const
    {
        for (const auto &[name, hash] : before)
            EXPECT_EQ(sha256_of(w.file(name)), hash) << name;
    }
};

// Each compare program on two image files, a.img as the source, b.img the destination.
struct compare_run {
    const char *program;
    args_t args;
};

const std::vector<compare_run> &compare_runs()
{
    static const std::vector<compare_run> runs = {
        {"blockdiff", {"t", "h", "o", "a.img", "S", "b.img", "D", "-sector", "5", "5"}},
        {"drivediff", {"t", "h", "o", "a.img", "00", "b.img", "00"}},
        {"slicediff", {"t", "h", "o", "a.img", "00", "b.img", "00", "-select", "1", "1"}},
        {"regiondiff", {"t", "h", "o", "a.img", "00", "b.img", "00"}},
    };
    return runs;
}

args_t plus(args_t args, const args_t &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The drives of compare_runs, with a third image to plant links to.
void add_drives(evidence &e)
{
    e.add("a.img", drive_image(1));
    e.add("b.img", drive_image(2));
    e.add("ev4.img", drive_image(4));
}

bool is_link_to(const e2e::workdir &w, const std::string &name, const std::string &target)
{
    char buf[4096];
    ssize_t n = readlink(w.file(name).c_str(), buf, sizeof buf - 1);
    return n >= 0 && std::string(buf, (size_t)n) == target;
}

// ---------------------------------------------------------------- planted names

// A link planted under the name a report or map used to be written through
// first is never followed: the image it points to stays as it was, the link
// stays a link, and the report and map are whole files under their own names.
TEST(PlantedNames, ReportAndMapNeverFollowALinkBesideThem)
{
    for (const compare_run &run : compare_runs()) {
        for (const char *target : {"ev4.img", "a.img"}) {
            SCOPED_TRACE(std::string(run.program) + ", links to " + target);
            evidence e;
            add_drives(e);
            ASSERT_EQ(symlink(target, e.w.file("out.json.tmp").c_str()), 0);
            ASSERT_EQ(symlink(target, e.w.file("out.svg.tmp").c_str()), 0);
            e2e::result r = e.w.run(run.program,
                                    plus(run.args, {"-image", "-comment", "x", "-log_name", "l.log",
                                                    "-report", "out.json", "-map", "out.svg"}));
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            e.expect_unchanged();
            EXPECT_TRUE(is_link_to(e.w, "out.json.tmp", target));
            EXPECT_TRUE(is_link_to(e.w, "out.svg.tmp", target));
            const nlohmann::json j = nlohmann::json::parse(e.w.read("out.json"));
            EXPECT_EQ(j["program"], run.program);
            EXPECT_EQ(e.w.read("out.svg").rfind("<?xml", 0), 0u) << e.w.read("out.svg");
        }
    }
}

// ---------------------------------------------------------------- outputs on the evidence

// A report or map that would replace a drive of the run, its log or each
// other is refused before the log or any drive is opened: status 1, or 2
// under -verdict_status, and every file as it was.
TEST(OutputsAreNoEvidence, RefusedBeforeAnythingOpens)
{
    enum setup { NONE, SYMBOLIC, HARD, OLD_LOG };
    const struct {
        const char *name;
        args_t extra;
        setup how;  // SYMBOLIC / HARD: link.out names b.img; OLD_LOG: rp.log holds an old entry
        const char *message;
    } cases[] = {
        {"report on the source", {"-report", "a.img"}, NONE,
         "Report a.img is the drive a.img: the report is never a drive of the run"},
        {"report and map on the drives", {"-report", "a.img", "-map", "b.img"}, NONE,
         "Report a.img is the drive a.img: the report is never a drive of the run"},
        {"map on the destination", {"-report", "r.json", "-map", "b.img"}, NONE,
         "Map b.img is the drive b.img: the map is never a drive of the run"},
        {"report through a symbolic link", {"-report", "link.out"}, SYMBOLIC,
         "Report link.out is the drive b.img: the report is never a drive of the run"},
        {"map through a hard link", {"-map", "link.out"}, HARD,
         "Map link.out is the drive b.img: the map is never a drive of the run"},
        {"report on the log to come", {"-report", "rp.log"}, NONE,
         "Report rp.log is the run log rp.log: the report is never the run log"},
        {"map on an old log", {"-map", "./rp.log", "-new_log"}, OLD_LOG,
         "Map ./rp.log is the run log rp.log: the map is never the run log"},
        {"map on the report", {"-report", "./same.json", "-map", "same.json"}, NONE,
         "Map same.json is the report ./same.json: the report and the map are two files"},
    };
    for (const compare_run &run : compare_runs()) {
        for (const auto &c : cases) {
            for (bool verdict : {false, true}) {
                SCOPED_TRACE(std::string(run.program) + ", " + c.name +
                             (verdict ? " with -verdict_status" : ""));
                evidence e;
                add_drives(e);
                if (c.how == SYMBOLIC) {
                    ASSERT_EQ(symlink("b.img", e.w.file("link.out").c_str()), 0);
                } else if (c.how == HARD) {
                    ASSERT_EQ(link(e.w.file("b.img").c_str(), e.w.file("link.out").c_str()), 0);
                }
                if (c.how == OLD_LOG) {
                    e.w.write("rp.log", "an earlier run's entry\n");
                    e.before["rp.log"] = sha256_of(e.w.file("rp.log"));
                }
                args_t args = plus(run.args, {"-image", "-comment", "x", "-log_name", "rp.log"});
                args = plus(args, c.extra);
                if (verdict)
                    args.push_back("-verdict_status");
                e2e::result r = e.w.run(run.program, args);
                EXPECT_EQ(r.status, verdict ? 2 : 1) << r.out;
                EXPECT_NE(r.out.find(std::string(c.message) + "\n"), std::string::npos) << r.out;
                e.expect_unchanged();
                if (c.how != OLD_LOG) {
                    EXPECT_FALSE(e.w.exists("rp.log"));
                }
                for (const char *output : {"r.json", "same.json"})
                    EXPECT_FALSE(e.w.exists(output)) << output;
            }
        }
    }
}

// ---------------------------------------------------------------- image sets

// Under -image a split raw set or an EWF set is its every file: none of them
// may become the run log, the report or the map, however the name reaches it.
TEST(ImageSetFiles, NoFileOfASetBecomesTheLogOrAnOutput)
{
    const struct {
        const char *name;
        args_t extra;  // after the drives, -image and -comment
        const char *message;
    } cases[] = {
        {"log on EWF segment 2", {"-new_log", "-log_name", "cp.E02"},
         "Run log cp.E02 is part of the drive cp.E01: the run log is never a drive of the run"},
        {"log on split piece 3", {"-log_name", "spl/p.003"},
         "Run log spl/p.003 is part of the drive spl/p.001: the run log is never a drive of the run"},
        {"log through a link to split piece 2", {"-new_log", "-log_name", "piece.log"},
         "Run log piece.log is part of the drive spl/p.001: the run log is never a drive of the "
         "run"},
        {"report on EWF segment 3", {"-log_name", "l.log", "-report", "cp.E03"},
         "Report cp.E03 is part of the drive cp.E01: the report is never a drive of the run"},
        {"map on split piece 2", {"-log_name", "l.log", "-map", "spl/p.002"},
         "Map spl/p.002 is part of the drive spl/p.001: the map is never a drive of the run"},
        {"report on the set's first file", {"-log_name", "l.log", "-report", "spl/p.001"},
         "Report spl/p.001 is the drive spl/p.001: the report is never a drive of the run"},
    };
    for (const compare_run &run : compare_runs()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(run.program) + ", " + c.name);
            evidence e;
            const fixture::image img = drive_image(1);
            fixture::image big(5120);  // 2.5 MiB: three segments of at most 1 MiB
            big.copy_from(img, 0, 0, 400).number_sectors(400, 4720);
            fixture::ewf_options o;
            o.segment_bytes = 1024 * 1024;
            ASSERT_EQ(mkdir(e.w.file("spl").c_str(), 0755), 0);
            const std::vector<std::string> segments = fixture::write_ewf(big, e.w.file("cp"), o);
            ASSERT_EQ(segments.size(), 3u);
            e.take(segments);
            e.take(fixture::write_split(img, e.w.file("spl/p"), "001", 80 * 1024));
            ASSERT_EQ(e.before.count("spl/p.003"), 1u);
            ASSERT_EQ(symlink("spl/p.002", e.w.file("piece.log").c_str()), 0);
            // The EWF set against the split set, the one with the file named first.
            args_t args = run.args;
            const bool ewf = std::string(c.message).find("cp.E01") != std::string::npos;
            args[3] = ewf ? "cp.E01" : "spl/p.001";
            args[5] = ewf ? "spl/p.001" : "cp.E01";
            e2e::result r = e.w.run(run.program, plus(args, plus({"-image", "-comment", "x"}, c.extra)));
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find(std::string(c.message) + "\n"), std::string::npos) << r.out;
            e.expect_unchanged();
            EXPECT_FALSE(e.w.exists("l.log"));
        }
    }
}

// The sets themselves still compare, with the log and the report beside
// their files in the same folders: only the set's own files are refused.
TEST(ImageSetFiles, NamesBesideASetAreFree)
{
    for (const compare_run &run : compare_runs()) {
        SCOPED_TRACE(run.program);
        evidence e;
        const fixture::image img = drive_image(1);
        ASSERT_EQ(mkdir(e.w.file("spl").c_str(), 0755), 0);
        e.take(fixture::write_split(img, e.w.file("spl/p"), "001", 80 * 1024));
        e.take(fixture::write_ewf(img, e.w.file("cp"), fixture::ewf_options{}));
        args_t args = run.args;
        args[3] = "spl/p.001";
        args[5] = "cp.E01";
        e2e::result r = e.w.run(run.program, plus(args, {"-image", "-comment", "x", "-log_name",
                                                         "spl/p.log", "-report", "cp.json"}));
        EXPECT_EQ(r.status, 0) << r.out;
        e.expect_unchanged();
        EXPECT_NE(e.w.read("spl/p.log").find("Normal exit"), std::string::npos);
        EXPECT_TRUE(e.w.exists("cp.json"));
    }
}

}  // namespace
