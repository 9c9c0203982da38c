// Every program asks one image-format table: the same raw image, split raw
// set and EWF set, opened by a compare, named as its run log, edited by
// blockedit and corrupt. Each case checks the output, the run log, the
// report, the exit status and the hash of every image file before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using e2e::workdir;
using fixture::image;

// 2.5 MiB of numbered sectors: three split pieces and three EWF segments of 1 MiB.
constexpr uint64_t SECTORS = 5120;
constexpr uint64_t MIB = 1024 * 1024;

image numbered()
{
    image img(SECTORS);
    img.number_sectors(0, SECTORS);
    return img;
}

// The SHA-256 of every file of the workdir (its own folder .simdrive left out).
std::map<std::string, std::string> hashes_of(const workdir &w)
{
    std::map<std::string, std::string> sums;
    for (const auto &entry : std::filesystem::directory_iterator(w.path())) {
        const std::string name = entry.path().filename().string();
        if (name != ".simdrive")
            sums[name] = e2e::sha256_of(w.file(name));
    }
    return sums;
}

// The first line of want not found in text's lines in want's order, or "".
std::string missing_in_order(const std::string &text, const std::vector<std::string> &want)
{
    const std::vector<std::string> got = e2e::lines(text);
    size_t at = 0;
    for (const std::string &line : want) {
        while (at < got.size() && got[at] != line)
            at++;
        if (at == got.size())
            return line;
        at++;
    }
    return "";
}

TEST(ImageFormats, EveryProgramReadsOneTable)
{
    const image img = numbered();
    const std::string md5 = fixture::md5_hex(img.bytes());
    const std::string bytes = std::to_string(SECTORS * 512);
    const std::string read_only = ", which is read-only; nothing written";
    const std::string never = ": the run log is never a drive of the run";
    const std::string absent = "(absent)";
    struct {
        const char *name;
        std::vector<std::string> args;  // the program, then its arguments after test case, host, operator
        int status;
        std::vector<std::string> out;   // lines of standard output, in this order
        const char *log;                // the run log; "" when the run must write none
        std::vector<std::string> log_lines;
        // JSON pointer into the report (report.json) and the value's dump, or absent.
        std::vector<std::pair<std::string, std::string>> report;
        const char *changed;            // the one file the run changes; "" for none
    } cases[] = {
        {"raw image compared",
         {"drivediff", "plain.img", "00", "copy.img", "00", "-image", "-report", "report.json"},
         0, {"Normal exit"}, "cmplog.txt",
         {"Image file: raw, " + bytes + " bytes", "Model (raw disk image) serial # ()"},
         {{"/drives/0/kind", "\"raw image\""}, {"/drives/0/ewf", absent}}, ""},
        {"split set compared",
         {"drivediff", "split.001", "00", "copy.img", "00", "-image", "-report", "report.json"},
         0, {"Normal exit"}, "cmplog.txt",
         {"Image file: split raw, " + bytes + " bytes", "Model (raw disk image) serial # ()",
          "Split raw image: 3 pieces, first split.001, last split.003"},
         {{"/drives/0/kind", "\"split raw image\""}, {"/drives/0/ewf", absent},
          {"/drives/0/drive_block_lines/0", "\"Split raw image: 3 pieces, first split.001, last split.003\""}},
         ""},
        {"EWF set compared, its stored hash matched",
         {"drivediff", "ewf.E01", "00", "copy.img", "00", "-image", "-hash", "md5", "-report",
          "report.json"},
         0, {"Normal exit"}, "cmplog.txt",
         {"Image file: EWF, " + bytes + " bytes", "Model (SIM MODEL) serial # (SIM-7)",
          "EWF image: 3 segments, stored MD5 " + md5 + ", stored SHA-1 none",
          "Case number: case 7", "Source md5 matches the MD5 stored in the EWF set"},
         {{"/drives/0/kind", "\"EWF image\""}, {"/drives/0/ewf/segments", "3"},
          {"/drives/0/ewf/media_bytes", bytes}, {"/drives/0/ewf/bytes_per_sector", "512"},
          {"/drives/0/ewf/case_number", "\"case 7\""}, {"/drives/0/ewf/stored_md5", "\"" + md5 + "\""},
          {"/drives/0/ewf/stored_sha1", "\"\""}, {"/drives/1/ewf", absent}},
         ""},
        {"a piece of the set as run log",
         {"drivediff", "split.001", "00", "copy.img", "00", "-image", "-log_name", "split.003"},
         1, {"Run log split.003 is part of the drive split.001" + never}, "", {}, {}, ""},
        {"a segment of the set as run log, without -image",
         {"drivediff", "ewf.E01", "00", "copy.img", "00", "-log_name", "ewf.E02"},
         1, {"Run log ewf.E02 is part of the drive ewf.E01" + never}, "", {}, {}, ""},
        {"blockedit zeroes a sector of a raw image",
         {"blockedit", "plain.img", "-zero", "1", "-image", "-log_name", "edit.txt"}, 0,
         {"Normal exit"}, "edit.txt",
         {"Image file: raw, " + bytes + " bytes"}, {}, "plain.img"},
        {"blockedit refuses a split set",
         {"blockedit", "split.001", "-zero", "1", "-image"}, 1,
         {"blockedit: split.001 is a split raw image set" + read_only}, "", {}, {}, ""},
        {"blockedit refuses an EWF set",
         {"blockedit", "ewf.E01", "-zero", "1", "-image"}, 1,
         {"blockedit: ewf.E01 is an EWF image set" + read_only}, "", {}, {}, ""},
        {"corrupt changes a byte of a raw image",
         {"corrupt", "plain.img", "600", "41"}, 0, {"Normal exit"}, "corlog.txt", {}, {}, "plain.img"},
        {"corrupt refuses a piece",
         {"corrupt", "split.002", "600", "41"}, 1,
         {"corrupt: split.002 is a piece of a split raw image set" + read_only}, "", {}, {}, ""},
        {"corrupt refuses a segment",
         {"corrupt", "ewf.E03", "600", "41"}, 1,
         {"corrupt: ewf.E03 is a segment of an EWF image set" + read_only}, "", {}, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        img.write(w.file("plain.img"));
        img.write(w.file("copy.img"));
        fixture::write_split(img, w.file("split"), "001", MIB);
        fixture::ewf_options o;
        o.segment_bytes = MIB;
        o.model = "SIM MODEL";
        o.serial = "SIM-7";
        o.case_number = "case 7";
        ASSERT_EQ(fixture::write_ewf(img, w.file("ewf"), o).size(), 3u);
        const std::map<std::string, std::string> before = hashes_of(w);

        std::vector<std::string> args = {"t", "h", "o"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.insert(args.end(), {"-comment", "x"});
        const e2e::result r = w.run(c.args[0], args);
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::string out = e2e::mask(r.out);
        EXPECT_EQ(missing_in_order(out, c.out), "") << out;

        if (c.log[0] != '\0') {
            const std::string log = e2e::mask(w.read(c.log));
            ASSERT_FALSE(log.empty()) << c.log;
            EXPECT_EQ(missing_in_order(log, c.log_lines), "") << log;
        }
        if (!c.report.empty()) {
            const nlohmann::json report = nlohmann::json::parse(w.read("report.json"));
            for (const auto &[pointer, value] : c.report) {
                const nlohmann::json::json_pointer at(pointer);
                if (value == absent)
                    EXPECT_FALSE(report.contains(at)) << pointer;
                else
                    EXPECT_EQ(report.contains(at) ? report[at].dump() : absent, value) << pointer;
            }
        }

        // Every image file as it was, but the one the run is to change; a
        // refused run leaves no run log behind either.
        std::map<std::string, std::string> after = hashes_of(w);
        for (const auto &[file, sum] : before) {
            ASSERT_TRUE(after.count(file)) << file;
            if (file == c.changed)
                EXPECT_NE(after[file], sum) << file;
            else
                EXPECT_EQ(after[file], sum) << file;
        }
        for (const std::string &made : {std::string(c.log), std::string("report.json")})
            after.erase(made);
        EXPECT_EQ(after.size(), before.size()) << "no file but the run log and report";
    }
}

}  // namespace
