// Split raw and EWF image sets as drives, end to end: compares against the
// raw image they hold, damaged and incomplete sets, and writes refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using e2e::workdir;
using fixture::image;

// The names of the files in the workdir (its own folder .simdrive left out).
std::set<std::string> files_of(const workdir &w)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(w.path()))
        if (entry.path().filename() != ".simdrive")
            names.insert(entry.path().filename().string());
    return names;
}

image numbered(uint64_t sectors)
{
    image img(sectors);
    img.number_sectors(0, sectors);
    return img;
}

// A byte or a sector written into a segment or a piece would damage the set,
// so corrupt and blockedit's writing operations refuse both, write no run
// log and leave every file as it was. A numbered file on its own is no set.
TEST(ImageSetWrites, SegmentsAndPiecesAreNeverWritten)
{
    const image img = numbered(990);
    const std::string ewf_refusal = " is a segment of an EWF image set, which is read-only; nothing written";
    const std::string split_refusal = " is a piece of a split raw image set, which is read-only; nothing written";
    struct {
        std::vector<std::string> args;  // after the test case, host and operator
        std::string file;               // the file the run must not change
        std::string refusal;            // the last line of standard output; "" for a change
        const char *log;                // the run log of a change
    } cases[] = {
        {{"corrupt", "ewf.E01", "600", "41"}, "ewf.E01", "corrupt: ewf.E01" + ewf_refusal, ""},
        {{"corrupt", "ewf.E02", "600", "41"}, "ewf.E02", "corrupt: ewf.E02" + ewf_refusal, ""},
        {{"corrupt", "split.001", "600", "41"}, "split.001", "corrupt: split.001" + split_refusal, ""},
        {{"corrupt", "split.003", "600", "41"}, "split.003", "corrupt: split.003" + split_refusal, ""},
        {{"corrupt", "plain.001", "600", "41"}, "plain.001", "", "corlog.txt"},
        {{"blockedit", "ewf.E01", "-zero", "1", "-image"}, "ewf.E01",
         "blockedit: ewf.E01 is an EWF image set, which is read-only; nothing written", ""},
        {{"blockedit", "ewf.E01", "-write", "1", "0", "41", "-image"}, "ewf.E01",
         "blockedit: ewf.E01 is an EWF image set, which is read-only; nothing written", ""},
        {{"blockedit", "split.001", "-fill", "1", "1", "0", "F6", "-image"}, "split.001",
         "blockedit: split.001 is a split raw image set, which is read-only; nothing written", ""},
        {{"blockedit", "split.002", "-zero", "250", "-image"}, "split.002",
         "blockedit: split.002 is a split raw image set, which is read-only; nothing written", ""},
        {{"blockedit", "plain.001", "-zero", "1", "-image", "-log_name", "edit.txt"}, "plain.001", "",
         "edit.txt"},
    };
    for (const auto &c : cases) {
        workdir w;
        fixture::ewf_options o;
        o.segment_bytes = 1024 * 1024;
        fixture::write_ewf(numbered(5120), w.file("ewf"), o);
        fixture::write_split(img, w.file("split"), "001", 100 * 1024);
        img.write(w.file("plain.001"));
        const std::vector<uint8_t> before = w.bytes(c.file);
        const std::set<std::string> files_before = files_of(w);

        std::vector<std::string> args = {"t", "h", "o"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.insert(args.end(), {"-comment", "x"});
        e2e::result r = w.run(c.args[0], args);
        std::vector<std::string> out = e2e::lines(r.out);
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(w.bytes(c.file), before);
            EXPECT_TRUE(w.exists(c.log));
        } else {
            EXPECT_EQ(r.status, 1);
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), c.refusal) << r.out;
            EXPECT_EQ(w.bytes(c.file), before);
            EXPECT_EQ(files_of(w), files_before) << "no run log, no other file";
        }
    }
}

}  // namespace
