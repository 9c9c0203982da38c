// Split raw and EWF image sets as drives, end to end: compares against the
// raw image they hold, damaged and incomplete sets, and writes refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using e2e::between;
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

// The drive block of an image file of 255 heads in one cylinder or more.
std::string image_block(const std::string &label, const std::string &path, uint64_t sectors,
                        const std::string &format, uint64_t bytes, const std::string &model,
                        const std::string &serial, const std::vector<std::string> &extra = {},
                        bool hidden_line = true)
{
    const uint64_t cylinders = (sectors + 255 * 63 - 1) / (255 * 63);
    char geometry[128];
    snprintf(geometry, sizeof geometry, "%05llu/254/63 (max cyl/hd values)\n%05llu/255/63 (number of cyl/hd)\n",
             (unsigned long long)cylinders - 1, (unsigned long long)cylinders);
    std::string block = label + " Drive " + path + "\n" + geometry + std::to_string(sectors) +
                        " total number of sectors\nNon-IDE disk\nImage file: " + format + ", " +
                        std::to_string(bytes) + " bytes\nModel (" + model + ") serial # (" + serial +
                        ")\n";
    for (const std::string &line : extra)
        block += line + "\n";
    // The hidden-area line ends every image's block.
    return hidden_line ? block + "Hidden area: not applicable (image file)\n" : block;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The path of a program of ewf-tools, or "" when it is not installed.
std::string ewf_tool(const char *name)
{
    for (const char *dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// 2.5 MiB of numbered sectors: three EWF segments of at most 1 MiB.
constexpr uint64_t EWF_SECTORS = 5120;

fixture::ewf_options acquisition()
{
    fixture::ewf_options o;
    o.segment_bytes = 1024 * 1024;
    o.model = "WDC WD800JB-00JJC0";
    o.serial = "WD-WCAM9C123456";
    o.case_number = "case 7";
    o.evidence_number = "ev 3";
    o.examiner = "ann";
    return o;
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

// drivediff of a raw image against the EWF set made from it: the set's drive
// block, then a clean compare, a changed sector, and a damaged chunk whose
// sectors are read errors of the set, never compared as good data.
TEST(EwfDrives, DrivediffOfARawImageAgainstItsEwfSet)
{
    const image source = numbered(EWF_SECTORS);
    struct {
        const char *name;
        uint64_t changed;     // a sector changed in the raw image after the set was made, or 0
        uint64_t damaged;     // a sector whose stored chunk is damaged in the set, or 0
        std::vector<std::string> results;
    } cases[] = {
        {"identical", 0, 0,
         {"Sectors compared:     5120", "Sectors match:        5120", "Sectors differ:          0",
          "Bytes differ:            0", "Diffs range ", "0 source read errors, 0 destination read errors"}},
        {"one changed sector", 3000, 0,
         {"Sectors compared:     5120", "Sectors match:        5119", "Sectors differ:          1",
          "Bytes differ:            1", "Diffs range 3000", "0 source read errors, 0 destination read errors"}},
        {"damaged chunk", 0, 1000,
         {"EWF checksum error: sectors 960-1023",
          "dst read error 0xFFFFFFFF on track starting at lba 960",
          "dst read error 0xFFFFFFFF on track starting at lba 969", "... more dst read errors",
          "Sectors compared:     5120", "Sectors match:        5056", "Sectors differ:          0",
          "Sectors skipped:        64 (due to 0 src & 64 dst I/O errors)",
          "0 source read errors, 64 destination read errors"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        std::vector<std::string> segments = fixture::write_ewf(source, w.file("case"), acquisition());
        ASSERT_EQ(segments.size(), 3u);
        image raw = source;
        if (c.changed != 0)
            raw.set_byte(c.changed, 300, 0xEE);
        raw.write(w.file("source.img"));
        if (c.damaged != 0) {
            ASSERT_TRUE(fixture::damage_stored_sector(segments, source, c.damaged));
        }

        e2e::result r = w.run("drivediff", {"t", "h", "o", "source.img", "00", "case.E01", "00",
                                            "-image", "-comment", "ewf"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "Open WDC WD800JB-00JJC0 WD-WCAM9C123456 5120 on drive case.E01\n"))
            << r.out;
        const std::string log = e2e::mask(w.read("cmplog.txt"));
        const std::string date = between(log, "Acquisition date: ", "\n");
        EXPECT_EQ(date.size(), strlen("Acquisition date: ") + 24) << "a ctime text: " << date;
        EXPECT_EQ(between(log, "Source Drive", "Acquisition date"),
                  image_block("Source", "source.img", EWF_SECTORS, "raw", EWF_SECTORS * 512,
                              "raw disk image", "") +
                      image_block("Destination", "case.E01", EWF_SECTORS, "EWF", EWF_SECTORS * 512,
                                  "WDC WD800JB-00JJC0", "WD-WCAM9C123456",
                                  {"EWF image: 3 segments, stored MD5 " + fixture::md5_hex(source.bytes()) +
                                       ", stored SHA-1 none",
                                   "Case number: case 7", "Evidence number: ev 3", "Examiner: ann"},
                                  false));
        std::vector<std::string> tail = e2e::lines(log.substr(log.find(date) + date.size() + 1));
        tail.resize(tail.size() - e2e::log_trailer().size());
        for (const std::string &line : c.results)
            EXPECT_NE(std::find(tail.begin(), tail.end(), line), tail.end()) << line << "\n" << log;
        if (c.damaged != 0) {
            EXPECT_TRUE(has(r.out, "EWF checksum error: sectors 960-1023\n")) << r.out;
            // Reported once, ahead of the read errors it causes.
            EXPECT_EQ(log.find("EWF checksum error"), log.rfind("EWF checksum error"));
            EXPECT_LT(log.find("EWF checksum error"), log.find("dst read error"));
        }
    }
}

// Sets written by ewfacquire (deflate, MD5 and SHA-1 asked for), as EnCase 6
// (.E01) and as SMART (.s01, which has no place for a SHA-1), compare clean
// against the raw image they were acquired from.
TEST(EwfDrives, DrivediffOfEwfacquireSets)
{
    const std::string ewfacquire = ewf_tool("ewfacquire");
    if (ewfacquire.empty())
        GTEST_SKIP() << "ewfacquire is not installed (apt-get install ewf-tools)";
    const image source = numbered(EWF_SECTORS);
    const struct {
        const char *format;
        const char *first;
        std::string sha1;
    } cases[] = {
        {"encase6", "made.E01", fixture::sha1_hex(source.bytes())},
        {"smart", "made.s01", "none"},
    };
    for (const auto &[format, first, sha1] : cases) {
        SCOPED_TRACE(format);
        workdir w;
        source.write(w.file("source.img"));
        const std::string cmd = "cd " + w.path() + " && " + ewfacquire + " -u -q -f " + format +
                                " -c deflate:best -d sha1 -t made source.img >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
        e2e::result r = w.run("drivediff", {"t", "h", "o", "source.img", "00", first, "00", "-image",
                                            "-comment", "ewfacquire"});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = e2e::mask(w.read("cmplog.txt"));
        EXPECT_TRUE(has(log, "Image file: EWF, 2621440 bytes\nModel () serial # ()\nEWF image: 1 segments, stored MD5 " +
                                 fixture::md5_hex(source.bytes()) + ", stored SHA-1 " + sha1 + "\n"))
            << log;
        EXPECT_TRUE(has(log, "Sectors match:        5120\nSectors differ:          0\n")) << log;
    }
}

// slicediff and regiondiff read the partition table through the set.
TEST(EwfDrives, PartitionAndRegionCompareOfAnEwfSet)
{
    workdir w;
    image source(6000);
    source.number_sectors(1, 5999);
    source.set_entry(0, 0, fixture::entry(0x83, 63, 2000));
    source.set_entry(0, 1, fixture::entry(0x07, 2079, 3000));
    source.write(w.file("source.img"));
    fixture::ewf_options o;
    o.compress = true;
    fixture::write_ewf(source, w.file("case"), o);

    e2e::result s = w.run("slicediff", {"t", "h", "o", "source.img", "00", "case.E01", "00", "-image",
                                        "-select", "2", "2", "-comment", "c"});
    EXPECT_EQ(s.status, 0) << s.out;
    const std::string slog = e2e::mask(w.read("cmpptlog.txt"));
    EXPECT_TRUE(has(slog, "Source base sector 2079 Destination base sector 2079\n"
                          "Sectors compared:         3000\n"
                          "Sectors match:            3000\n"
                          "Sectors differ:              0\n"))
        << slog;

    e2e::result g = w.run("regiondiff", {"t", "h", "o", "source.img", "00", "case.E01", "00", "-image",
                                         "-comment", "c"});
    EXPECT_EQ(g.status, 0) << g.out;
    const std::string glog = e2e::mask(w.read("cmpalog.txt"));
    EXPECT_TRUE(has(glog, "Destination disk layout:  00001/255/63 6000 total sectors on disk\n")) << glog;
    EXPECT_TRUE(has(glog, "Summary\n"
                          "Boot tracks  1            63 diffs          0\n"
                          "Partitions   2          5000 diffs          0\n"
                          "Unallocated  2           937 diffs          0\n"
                          "Total src sectors       6000\n"))
        << glog;
}

// The signature decides, not the name; without -image a file is refused with a hint.
TEST(EwfDrives, TheSignatureChoosesTheBackend)
{
    workdir w;
    const image source = numbered(EWF_SECTORS);
    source.write(w.file("source.img"));
    fixture::write_ewf(source, w.file("renamed"), fixture::ewf_options{});
    ASSERT_EQ(rename(w.file("renamed.E01").c_str(), w.file("evidence.img").c_str()), 0);
    e2e::result r = w.run("blockdiff", {"t", "h", "o", "source.img", "A", "evidence.img", "B", "-image",
                                        "-sector", "4000", "4000", "-comment", "c"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = e2e::mask(w.read("seclog.txt"));
    EXPECT_TRUE(has(log, "Image file: EWF, 2621440 bytes\n")) << log;
    EXPECT_TRUE(has(log, "Compare sectors at: Src 4000 (4000+0) Dst 4000 (4000+0)\n0 bytes different\n"))
        << log;

    e2e::result n = w.run("drivediff", {"t", "h", "o", "source.img", "00", "evidence.img", "00",
                                        "-comment", "c", "-log_name", "plain.txt"});
    EXPECT_EQ(n.status, 1);
    const std::string hint =
        "source.img is a regular file, not a drive (give -image to read it as a disk image)\n";
    EXPECT_TRUE(has(n.out, hint)) << n.out;
    EXPECT_TRUE(has(w.read("plain.txt"), hint));
}

// A split set reads as the raw image it was cut from, in every numbering.
TEST(SplitDrives, DrivediffOfASplitSetAgainstItsJoinedImage)
{
    const image joined = numbered(990);  // four pieces of 100 KiB and a shorter last one
    struct {
        const char *first;
        const char *last;
        uint64_t changed;  // a sector of the joined image changed after cutting, or 0
        std::vector<std::string> results;
    } cases[] = {
        {"001", "005", 0, {"Sectors match:         990", "Sectors differ:          0"}},
        {"000", "004", 0, {"Sectors match:         990", "Sectors differ:          0"}},
        {"aa", "ae", 0, {"Sectors match:         990", "Sectors differ:          0"}},
        // Sector 650 lies in the fourth piece: a piece read at the wrong place would show more.
        {"001", "005", 650, {"Sectors match:         989", "Sectors differ:          1", "Diffs range 650"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + std::to_string(c.changed));
        workdir w;
        fixture::write_split(joined, w.file("copy"), c.first, 100 * 1024);
        image reference = joined;
        if (c.changed != 0)
            reference.set_byte(c.changed, 100, 0x5A);
        reference.write(w.file("joined.img"));
        const std::string first = std::string("copy.") + c.first;
        e2e::result r = w.run("drivediff", {"t", "h", "o", "joined.img", "00", first, "00", "-image",
                                            "-comment", "split"});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = e2e::mask(w.read("cmplog.txt"));
        EXPECT_EQ(between(log, "Destination Drive", "Sectors compared"),
                  image_block("Destination", first, 990, "split raw", 990 * 512, "raw disk image", "",
                              {"Split raw image: 5 pieces, first " + first + ", last copy." + c.last}));
        for (const std::string &line : c.results)
            EXPECT_TRUE(has(log, "\n" + line + "\n")) << line << "\n" << log;
        EXPECT_TRUE(has(log, "0 source read errors, 0 destination read errors\n")) << log;
    }
}

// A set with a missing or short piece is refused, never read as a shorter drive.
TEST(SplitDrives, IncompleteSetsAreRefused)
{
    struct {
        const char *name;
        const char *piece;   // the piece damaged
        bool remove;         // removed, else cut by 1000 bytes
        const char *reason;
    } cases[] = {
        {"missing piece", "copy.004", true, "Split image piece copy.004 is missing"},
        {"short piece", "copy.003", false,
         "Split image piece copy.003 is 1000 bytes shorter than the pieces before it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        numbered(990).write(w.file("joined.img"));
        fixture::write_split(numbered(990), w.file("copy"), "001", 100 * 1024);
        if (c.remove)
            ASSERT_EQ(unlink(w.file(c.piece).c_str()), 0);
        else
            ASSERT_EQ(truncate(w.file(c.piece).c_str(), 100 * 1024 - 1000), 0);
        e2e::result r = w.run("drivediff", {"t", "h", "o", "joined.img", "00", "copy.001", "00",
                                            "-image", "-comment", "split"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, std::string(c.reason) + "\n")) << r.out;
        const std::string log = w.read("cmplog.txt");
        EXPECT_TRUE(has(log, "drivediff could not access dst drive copy.001 status code 1\n" +
                                 std::string(c.reason) + "\n"))
            << log;
        EXPECT_FALSE(has(log, "Sectors compared")) << log;
    }
}

// Reading a sector of a set goes through its backend like any other read.
TEST(ImageSetReads, BlockeditPrintsASectorOfEachKindOfSet)
{
    const image img = numbered(990);
    workdir w;
    fixture::write_split(img, w.file("split"), "001", 100 * 1024);
    fixture::write_ewf(img, w.file("ewf"), fixture::ewf_options{});
    // Sector 650 begins with its number as text: "650" is 36 35 30.
    for (const char *path : {"split.001", "ewf.E01"}) {
        SCOPED_TRACE(path);
        e2e::result r = w.run("blockedit", {"t", "h", "o", path, "-read", "650", "0", "3", "-image",
                                            "-comment", "x", "-log_name", "read.txt", "-new_log"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "000:  36 35 30\n")) << r.out;
        EXPECT_TRUE(has(w.read("read.txt"), "000:  36 35 30\n")) << w.read("read.txt");
    }
}

}  // namespace
