// -dfxml end to end: every program's document is valid against the DFXML
// schema (xmllint --schema), also for runs that were interrupted, and names
// the digests hashdeep -d and ewfinfo -f dfxml give for the same image.
#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"
#include "spawn.h"

namespace {

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";
const std::string SCHEMA = std::string(TESTS_DIR) + "/xmlschema/dfxml.xsd";

bool has_tool(const char *tool)
{
    int status = 0;
    e2e::shell(".", std::string("command -v ") + tool, &status);
    return status == 0;
}

// xmllint's verdict on a document against the schema; "" when it is valid.
std::string schema_problems(const e2e::workdir &dir, const std::string &doc)
{
    int status = 0;
    const std::string out =
        e2e::shell(dir.path(), "xmllint --noout --schema " + SCHEMA + " " + doc, &status, true);
    return status == 0 ? "" : out;
}

// The digests of a DFXML text's hashdigest elements: type (lower case) to the
// digests of that type, in order.
std::map<std::string, std::vector<std::string>> digests_in(const std::string &xml,
                                                           const std::string &within = "")
{
    std::map<std::string, std::vector<std::string>> out;
    // ewfinfo adds a coding attribute after the type.
    static const std::regex d("<hashdigest type=['\"]([A-Za-z0-9]+)['\"][^>]*>([0-9a-fA-F]+)</hashdigest>");
    std::string text = xml;
    if (!within.empty()) {
        // Only the digests of the byte runs of this type.
        std::string kept;
        static const std::regex run("<byte_run [^>]*type=\"([a-z_]+)\"[^/]*?>([\\s\\S]*?)</byte_run>");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), run); it != std::sregex_iterator(); ++it)
            if ((*it)[1] == within)
                kept += (*it)[2].str();
        text = kept;
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), d); it != std::sregex_iterator(); ++it) {
        std::string type = (*it)[1];
        for (char &c : type)
            c = (char)tolower((unsigned char)c);
        std::string hex = (*it)[2];
        for (char &c : hex)
            c = (char)tolower((unsigned char)c);
        out[type].push_back(hex);
    }
    return out;
}

class Dfxml : public testing::Test {
protected:
    e2e::workdir dir;
    void add(const char *path, const fixture::image &img, std::vector<uint64_t> bad = {},
             uint64_t throughput = 0)
    {
        e2e::drive d;
        d.path = path;
        d.read_errors = bad;
        d.throughput = throughput;
        dir.add_drive(d, img);
    }
};

TEST_F(Dfxml, EveryProgramsDocumentIsSchemaValid)
{
    if (!has_tool("xmllint"))
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    fixture::image src = e2e::drive_image(1);
    fixture::image dst = e2e::drive_image(2);
    add(SRC, src, {370, 371});  // in the unallocated tail, outside the partition
    add(DST, dst);
    struct doc_case {
        const char *program;
        std::vector<std::string> args;
        std::vector<std::string> run_types;  // byte run types the document must hold
        int status = 0;
    };
    const std::vector<std::string> compare = {"case", "host", "op", SRC, "00", DST, "00", "-comment", "x",
                                              "-new_log"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = compare;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const doc_case cases[] = {
        {"drivediff", with({"-hash", "md5,sha256", "-hash_window", "64K"}),
         {"drive", "hashed", "window", "compared", "differing", "unreadable"}},
        {"slicediff", with({"-select", "1", "1", "-hash", "sha1"}), {"drive", "hashed", "compared", "differing"}},
        // A read error ends regiondiff's run: the document holds what it did.
        {"regiondiff", with({"-hash", "sha512"}), {"drive", "compared", "differing", "unreadable"}, 1},
        {"drivehash", {"case", "host", "op", SRC, "-comment", "x", "-new_log", "-hash_window", "32K"},
         {"drive", "hashed", "window", "unreadable"}},
    };
    for (const doc_case &c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-dfxml", "run.dfxml"});
        e2e::result r = dir.run(c.program, args);
        ASSERT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(schema_problems(dir, "run.dfxml"), "");
        const std::string doc = dir.read("run.dfxml");
        for (const std::string &t : c.run_types)
            EXPECT_NE(doc.find("type=\"" + t + "\""), std::string::npos) << t;
        EXPECT_NE(doc.find(std::string("<program>") + c.program + "</program>"), std::string::npos);
        EXPECT_NE(doc.find("<library name=\"libewf\""), std::string::npos);
        EXPECT_NE(doc.find("<image_filename>disk/sda</image_filename>"), std::string::npos);
        EXPECT_NE(doc.find("<sector_size>512</sector_size>"), std::string::npos);
    }
    // The unreadable sectors as one run of two: bytes 189440-190463.
    dir.run("drivediff", with({"-dfxml", "run.dfxml"}));
    EXPECT_NE(dir.read("run.dfxml").find("<byte_run img_offset=\"189440\" len=\"1024\" type=\"unreadable\"/>"),
              std::string::npos);
}

// A run stopped at a prompt and one stopped in its compare still leave a
// valid document of what they did.
TEST_F(Dfxml, InterruptedRunsLeaveValidDocuments)
{
    if (!has_tool("xmllint"))
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    fixture::image img(20000);
    img.number_sectors(0, 20000);
    img.set_entry(0, 0, fixture::entry(0x83, 63, 19000)).sign(0);
    add(SRC, img, {}, 2'000'000);
    add(DST, img);
    struct stop_case {
        const char *program;
        std::vector<std::string> args;
        std::string wait_for;
    };
    const stop_case cases[] = {
        {"slicediff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "c", "-dfxml", "stop.dfxml"},
         "Select partition: "},
        {"drivediff", {"t", "h", "o", SRC, "00", DST, "00", "-comment", "c", "-dfxml", "stop.dfxml",
                       "-hash", "md5"}, "at "},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.program);
        e2e::process p(dir, c.program, c.args);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(c.wait_for, 30)) << p.out();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(p.send(SIGTERM));
        e2e::result r = p.wait(30);
        EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
        ASSERT_TRUE(dir.exists("stop.dfxml"));
        EXPECT_EQ(schema_problems(dir, "stop.dfxml"), "");
    }
}

// The digests of the whole drive are those hashdeep -d gives for the image,
// and those ewfinfo -f dfxml gives of an EWF set of it.
TEST_F(Dfxml, DigestsAreThoseOfHashdeepAndEwfinfo)
{
    if (!has_tool("hashdeep") || !has_tool("ewfinfo"))
        GTEST_SKIP() << "hashdeep or ewfinfo is not installed";
    fixture::image img(3000);
    img.number_sectors(0, 3000);
    add(SRC, img);
    e2e::result r = dir.run("drivehash", {"c", "h", "o", SRC, "-comment", "x", "-new_log", "-hash",
                                          "md5,sha1,sha256", "-dfxml", "ours.dfxml"});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto ours = digests_in(dir.read("ours.dfxml"), "hashed");
    const auto deep = digests_in(e2e::shell_ok(dir.path(), "hashdeep -d -c md5,sha1,sha256 " + dir.file(SRC)));
    for (const char *alg : {"md5", "sha1", "sha256"}) {
        SCOPED_TRACE(alg);
        ASSERT_EQ(ours.count(alg), 1u);
        ASSERT_EQ(deep.count(alg), 1u);
        EXPECT_EQ(ours.at(alg), deep.at(alg));
    }
    fixture::ewf_options options;
    options.store_sha1 = true;
    fixture::write_ewf(img, dir.file("set"), options);
    const auto ewf = digests_in(e2e::shell_ok(dir.path(), "ewfinfo -f dfxml set.E01"));
    for (const char *alg : {"md5", "sha1"}) {
        SCOPED_TRACE(alg);
        ASSERT_EQ(ewf.count(alg), 1u) << e2e::shell_ok(dir.path(), "ewfinfo -f dfxml set.E01");
        EXPECT_EQ(ewf.at(alg), ours.at(alg));
    }
    // And drivediff of the set against the image names the same.
    r = dir.run("drivediff", {"c", "h", "o", "set.E01", "00", SRC, "00", "-image", "-comment", "x", "-new_log",
                              "-hash", "md5,sha1", "-dfxml", "cmp.dfxml"});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto cmp = digests_in(dir.read("cmp.dfxml"), "hashed");
    EXPECT_EQ(cmp.at("md5"), (std::vector<std::string>{ours.at("md5")[0], ours.at("md5")[0]}));
    EXPECT_EQ(cmp.at("sha1"), (std::vector<std::string>{ewf.at("sha1")[0], ewf.at("sha1")[0]}));
}

}  // namespace
