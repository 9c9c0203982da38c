// Split raw and EWF image sets as drives, end to end: compares against the
// raw image they hold, damaged and incomplete sets, and writes refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using e2e::workdir;
using fixture::image;

image numbered(uint64_t sectors)
{
    image img(sectors);
    img.number_sectors(0, sectors);
    return img;
}

// A byte changed in a segment or a piece would damage the set, so corrupt
// refuses both and leaves every file as it was.
TEST(ImageSetWrites, CorruptRefusesSegmentsAndPieces)
{
    workdir w;
    const image img = numbered(990);
    fixture::ewf_options o;
    o.segment_bytes = 1024 * 1024;
    std::vector<std::string> segments = fixture::write_ewf(numbered(5120), w.file("ewf"), o);
    std::vector<std::string> pieces = fixture::write_split(img, w.file("split"), "001", 100 * 1024);
    img.write(w.file("plain.001"));  // a numbered file on its own stays a plain file

    struct {
        std::string file;
        std::string refusal;  // "" when the change is made
    } cases[] = {
        {"ewf.E01", "corrupt: ewf.E01 is a segment of an EWF image set, which is read-only; nothing written"},
        {"ewf.E02", "corrupt: ewf.E02 is a segment of an EWF image set, which is read-only; nothing written"},
        {"split.001", "corrupt: split.001 is a piece of a split raw image set, which is read-only; nothing written"},
        {"split.003", "corrupt: split.003 is a piece of a split raw image set, which is read-only; nothing written"},
        {"plain.001", ""},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> before = w.bytes(c.file);
        e2e::result r = w.run("corrupt", {"t", "h", "o", c.file, "600", "41", "-comment", "x"});
        std::vector<std::string> out = e2e::lines(e2e::mask(r.out));
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << c.file;
            EXPECT_NE(w.bytes(c.file), before) << c.file;
        } else {
            EXPECT_EQ(r.status, 1) << c.file;
            ASSERT_EQ(out.size(), 3u) << r.out;
            EXPECT_EQ(out[2], c.refusal);
            EXPECT_EQ(w.bytes(c.file), before) << c.file;
        }
    }
    // Only the change that was made is in the run log.
    const std::string log = w.read("corlog.txt");
    EXPECT_NE(log.find("Change byte 600 of file plain.001 from "), std::string::npos) << log;
    EXPECT_EQ(log.find("ewf.E0"), std::string::npos) << log;
    EXPECT_EQ(log.find("split.00"), std::string::npos) << log;
}

}  // namespace
