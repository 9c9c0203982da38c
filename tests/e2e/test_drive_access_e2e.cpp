// How the programs reach their drives: a write-protected drive is read by
// every program that only reads and refused, with the reason, to one that
// writes; one unreadable sector costs no neighbour of its track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;

e2e::drive sim(const std::string &path, bool read_only = false)
{
    e2e::drive d;
    d.path = path;
    d.read_only = read_only;
    return d;
}

bool has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : e2e::lines(e2e::mask(text)))
        if (l == line)
            return true;
    return false;
}

TEST(WriteProtectedDrive, ReadByEveryReaderRefusedToAWriterWithTheReason)
{
    struct access_case {
        const char *name;
        const char *program;
        std::vector<std::string> args;
        const char *log;
        bool opens;  // the protected drive opens
    };
    const access_case cases[] = {
        {"drivediff", "drivediff", {"c", "h", "o", "disk/hda", "00", "disk/hdb", "00"}, "cmplog.txt",
         true},
        {"blockdiff", "blockdiff", {"c", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-sector", "5", "5"},
         "seclog.txt", true},
        {"blockedit -read", "blockedit", {"c", "h", "o", "disk/hda", "-read", "0", "0", "6"},
         "cg-hda-rlog.txt", true},
        {"blockedit -zero", "blockedit", {"c", "h", "o", "disk/hda", "-zero", "5"}, "cg-hda-zlog.txt",
         false},
    };
    fixture::image img(200);
    img.number_sectors(0, 200);
    for (const access_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.add_drive(sim("disk/hda", true), img);
        w.add_drive(sim("disk/hdb"), img);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-comment", "protected"});
        e2e::result r = w.run(c.program, args);
        // A writer opens the drive read-only, logs the change, and is refused
        // when it opens the drive for writing.
        EXPECT_EQ(has_line(r.out, "Unable to open disk/hda (Read-only file system)"), !c.opens)
            << r.out;
        if (c.opens) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(e2e::mask(w.read(c.log)).find("Normal exit"), std::string::npos);
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(has_line(w.read(c.log), "Unable to open disk/hda: Read-only file system"));
        }
        EXPECT_EQ(w.bytes("disk/hda"), img.bytes());
        EXPECT_EQ(w.transfers("disk/hda").writes, 0u);
    }
}

// A drive of 200 sectors whose sector 80 cannot be read; sectors 70 and 100,
// in the same track, differ between the drives.
struct bad_sector_fixture {
    e2e::workdir w;
    fixture::image src{200};
    fixture::image dst{200};

    bad_sector_fixture(bool source_bad)
    {
        src.number_sectors(0, 200);
        dst = src;
        dst.set_byte(70, 10, 0xEE).set_byte(100, 20, 0xEE);
        e2e::drive s = sim("disk/sda"), d = sim("disk/sdb");
        (source_bad ? s : d).read_errors = {80};
        w.add_drive(s, src);
        w.add_drive(d, dst);
    }
};

const std::string EIO_SRC = "Error: 5 (Input/output error) has occurred attempting to read from disk/sda";

TEST(OneBadSector, DrivediffCountsOneErrorAndComparesTheRestOfItsTrack)
{
    for (bool source_bad : {true, false}) {
        SCOPED_TRACE(source_bad ? "source" : "destination");
        bad_sector_fixture f(source_bad);
        e2e::result r = f.w.run("drivediff", {"c", "h", "o", "disk/sda", "00", "disk/sdb", "00",
                                              "-comment", "bad"});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string tag = source_bad ? "src" : "dst";
        std::string log = e2e::mask(f.w.read("cmplog.txt"));
        EXPECT_NE(log.find(tag + " read error 0xFFFFFFFF on track starting at lba 80\n"
                                 "Sectors compared:      200\n"
                                 "Sectors match:         197\n"
                                 "Sectors differ:          2\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Diffs range 70, 100\n"), std::string::npos) << log;
        EXPECT_NE(log.find(source_bad ? "1 source read errors, 0 destination read errors\n"
                                      : "0 source read errors, 1 destination read errors\n"),
                  std::string::npos)
            << log;
        const std::string verdict = std::string("Verdict: differs (2 sectors in 2 ranges; 1 ") +
                                    (source_bad ? "source" : "destination") + " read error)";
        EXPECT_NE(log.find("\n" + verdict + "\n"), std::string::npos) << log;
        size_t error_lines = 0;
        for (const std::string &line : e2e::lines(r.out))
            error_lines += line.find("read error") != std::string::npos && line != verdict;
        EXPECT_EQ(error_lines, 1u) << r.out;
    }
}

TEST(OneBadSector, BlockdiffComparesANeighbourAndReportsTheBadSectorAlone)
{
    const struct {
        const char *sector;
        bool fails;
    } cases[] = {{"79", false}, {"80", true}, {"81", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sector);
        bad_sector_fixture f(true);
        e2e::result r = f.w.run("blockdiff", {"c", "h", "o", "disk/sda", "S", "disk/sdb", "D",
                                              "-sector", c.sector, c.sector, "-comment", "bad"});
        std::string log = e2e::mask(f.w.read("seclog.txt"));
        const std::string error = std::string("Src Read error 0xFFFFFFFF at LBA ") + c.sector;
        EXPECT_EQ(has_line(r.out, EIO_SRC), c.fails) << r.out;
        EXPECT_EQ(has_line(log, error), c.fails) << log;
        EXPECT_EQ(log.find("Compare sectors at: Src " + std::string(c.sector)) != std::string::npos,
                  !c.fails)
            << log;
    }
}

}  // namespace
