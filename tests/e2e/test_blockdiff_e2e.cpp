// blockdiff end to end on simulated drives: the drive probe, the run log
// entry, the sector compare, the dialog, read errors and the usage paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using e2e::workdir;
using fixture::image;
typedef std::vector<std::string> args;

std::string pad(const std::string &s, size_t n)
{
    return s + std::string(n - s.size(), ' ');
}

// The model and serial as the identity request delivers them: blank padded.
const std::string IDE_MODEL = pad("SIM DISK MODEL", 40);
const std::string IDE_SERIAL = pad("SIM0001", 20);

e2e::drive drive_at(const std::string &path)
{
    e2e::drive d;
    d.path = path;
    d.heads = 16;
    d.cylinders = 3;
    return d;
}

const std::string BANNER = "\nblockdiff compiled at <TIME> on <DATE>\n";

std::string log_header(const args &a, const std::string &comment)
{
    return e2e::text_of(e2e::log_header("blockdiff", a, comment));
}

std::string ide_block(const std::string &label, const std::string &path, int sectors = 200)
{
    return label + " Drive " + path + "\n"
           "00002/015/63 (max cyl/hd values)\n"
           "00003/016/63 (number of cyl/hd)\n" +
           std::to_string(sectors) + " total number of sectors\n"
           "IDE disk: Model (" + IDE_MODEL + ") serial # (" + IDE_SERIAL + ")\n" +
           e2e::unanswered_hidden_text(sectors, false);
}

const std::string TRAILER = e2e::text_of(e2e::log_trailer());

const std::string USAGE =
    "Usage: blockdiff test-case host operator src-drv src-label dst-drv dst-label [-options]\n"
    "-comment \"...\"\tDescriptive comment\n"
    "-sector src_lba dst_lba\tSpecify the sectors to compare\n"
    "-new_log\tStart a new log file (default is append to old log file)\n"
    "-log_name <name>\tUse different log file (default is seclog.txt)\n"
    "-h\tPrint this option list\n" + e2e::text_of(e2e::suite_usage_lines());

// Two IDE drives of 200 sectors, source and destination.
struct pair_fixture {
    workdir w;
    image src{200}, dst{200};
    e2e::drive sd = drive_at("disk/hda"), dd = drive_at("disk/hdb");

    void install()
    {
        w.add_drive(sd, src);
        w.add_drive(dd, dst);
    }
    e2e::result sector(const std::string &s, const std::string &d, const std::string &input = "")
    {
        return w.run("blockdiff", {"t", "h", "o", sd.path, "SRC", dd.path, "DST", "-sector", s, d,
                                   "-comment", "pair"},
                     input);
    }
    std::string log() const { return e2e::mask(w.read("seclog.txt")); }
};

const std::string OPENS =
    "Open " + IDE_MODEL + " " + IDE_SERIAL + " 200 on drive disk/hda\n"
    "Open disk disk/hda status code 0\n"
    "Open " + IDE_MODEL + " " + IDE_SERIAL + " 200 on drive disk/hdb\n"
    "Open disk disk/hdb status code 0\n"
    "Source disk Drive disk/hda \n"
    "Destination disk Drive disk/hdb \n";

std::string pair_log_head(const std::string &s, const std::string &d)
{
    return log_header({"t", "h", "o", "disk/hda", "SRC", "disk/hdb", "DST", "-sector", s, d,
                       "-comment", "pair"},
                      "pair") +
           ide_block("Source disk", "disk/hda") + ide_block("Destination disk", "disk/hdb");
}

TEST(BlockdiffCompare, IdenticalPlainSectorsHaveNoRows)
{
    pair_fixture f;
    f.src.number_sectors(0, 200);
    f.dst.number_sectors(0, 200);
    f.install();
    e2e::result r = f.sector("7", "7");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::mask(r.out), BANNER + OPENS + "Src 7 Dst 7\n0 bytes different\n"
                                                 "elapsed time <ELAPSED>\nNormal exit\n");
    EXPECT_EQ(f.log(), pair_log_head("7", "7") +
                           "\nCompare sectors at: Src 7 (7+0) Dst 7 (7+0)\n0 bytes different\n\n" +
                           TRAILER);
}

TEST(BlockdiffCompare, FilledSectorsShowTheirStamps)
{
    struct fill_case {
        const char *name;
        uint8_t dst_fill;  // 0: the destination sector is all zero
        const char *lines;
        const char *stamp = nullptr;  // written in place of each sector's own stamp
    } cases[] = {
        {"same fill", 0xE5,
         "Src filled by E5 from 00000/000/02 000000000001\n"
         "Dst filled by E5 from 00000/000/02 000000000001\n0 bytes different\n"},
        {"zero destination", 0,
         "Src filled by E5 from 00000/000/02 000000000001\nDst zero filled\n511 bytes different\n"},
        {"other fill", 0xF6,
         "Src filled by E5 from 00000/000/02 000000000001\n"
         "Dst filled by F6 from 00000/000/02 000000000001\n486 bytes different\n"},
        // A six-digit cylinder makes a stamp of 26 characters: 25 are shown.
        {"long stamp", 0xF6,
         "Src filled by E5 from 123456/000/01 00012444364\n"
         "Dst filled by F6 from 123456/000/01 00012444364\n485 bytes different\n",
         "123456/000/01 000124443648"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pair_fixture f;
        auto fill = [&c](image &img, uint8_t value) {
            if (c.stamp == nullptr) {
                img.stamp_fill(1, 1, value);
                return;
            }
            std::string text = c.stamp;
            img.fill(1, 1, value).set_bytes(1, 0, std::vector<uint8_t>(text.begin(), text.end()));
            img.set_byte(1, (unsigned)text.size(), 0x00);
        };
        fill(f.src, 0xE5);
        if (c.dst_fill != 0)
            fill(f.dst, c.dst_fill);
        f.install();
        e2e::result r = f.sector("1", "1");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::mask(r.out), BANNER + OPENS + "Src 1 Dst 1\n" + c.lines +
                                        "elapsed time <ELAPSED>\nNormal exit\n");
        std::string lines = c.lines;
        EXPECT_EQ(f.log(), pair_log_head("1", "1") +
                               "\nCompare sectors at: Src 1 (1+0) Dst 1 (1+0)\n" + lines + "\n" +
                               TRAILER);
    }
}

TEST(BlockdiffCompare, StampAreaOfTwoBytesIsNotAFillAndIsDumped)
{
    pair_fixture f;
    f.src.fill(3, 1, 0xE5).set_byte(3, 0, 0x41).set_byte(3, 1, 0x42);  // two stamp bytes only
    f.dst.fill(3, 1, 0xE5);
    f.install();
    e2e::result r = f.sector("3", "3");
    EXPECT_EQ(e2e::mask(r.out),
              BANNER + OPENS + "Src 3 Dst 3\n"
                               "src   0: 41 42 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5\n"
                               "diff   : ** **                                          \n"
                               "Dst   0: E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5\n"
                               "2 bytes different\nelapsed time <ELAPSED>\nNormal exit\n");
}

TEST(BlockdiffCompare, DifferingRowsAreDumpedWithSeparatorInLogOnly)
{
    pair_fixture f;
    f.dst.set_byte(4, 19, 0xAB).set_byte(4, 485, 0x01).set_byte(4, 495, 0x02);
    f.install();
    e2e::result r = f.sector("4", "4");
    const std::string zeros = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    const std::string row16 = "diff   :          **                                    \n"
                              "Dst  16: 00 00 00 AB 00 00 00 00 00 00 00 00 00 00 00 00\n";
    const std::string row480 = "diff   :                **                            **\n"
                               "Dst 480: 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 02\n";
    EXPECT_EQ(e2e::mask(r.out), BANNER + OPENS + "Src 4 Dst 4\n" + "src  16:" + zeros + "\n" +
                                    row16 + "src 480:" + zeros + "\n" + row480 +
                                    "3 bytes different\nelapsed time <ELAPSED>\nNormal exit\n");
    EXPECT_EQ(f.log(), pair_log_head("4", "4") +
                           "\nCompare sectors at: Src 4 (4+0) Dst 4 (4+0)\n" + "Src  16:" + zeros +
                           "\n" + row16 +
                           "--------------------------------------------------------\n" +
                           "Src 480:" + zeros + "\n" + row480 + "3 bytes different\n\n" + TRAILER);
}

TEST(BlockdiffCompare, ReadErrorsOnEitherDriveSkipThePair)
{
    const std::string src_eio =
        "Error: 5 (Input/output error) has occurred attempting to read from disk/hda\n";
    const std::string dst_eio =
        "Error: 5 (Input/output error) has occurred attempting to read from disk/hdb\n";
    const struct {
        const char *name;
        std::vector<uint64_t> src_errors, dst_errors, dst_zero_reads;
        const char *s, *d;
        std::string out;  // standard output between the drive lines and the trailer
        std::string log;  // run log between the drive blocks and the trailer
    } cases[] = {
        {"source fails", {5}, {}, {}, "5", "6",
         src_eio + "Src Read error 0xFFFFFFFF at LBA 5\n", "Src Read error 0xFFFFFFFF at LBA 5\n"},
        // Both reads happen before either result is looked at.
        {"both fail", {5}, {6}, {}, "5", "6",
         src_eio + dst_eio +
             "Src Read error 0xFFFFFFFF at LBA 5\nRead error on destination\n"
             "Dst Read error 0xFFFFFFFF at LBA 6\n",
         "Src Read error 0xFFFFFFFF at LBA 5\nDst Read error 0xFFFFFFFF at LBA 6\n"},
        // The track holding LBA 70 starts at 63 and moves no byte.
        {"destination moves nothing", {}, {}, {63}, "100", "70",
         "an attempt was made to access an invalid address(LBA): 63 on disk/hdb\n"
         "Read error on destination\nDst Read error 0x01 at LBA 70\n",
         "Dst Read error 0x01 at LBA 70\n"},
        // LBA 2^64 - 1 has no byte offset: the seek of its track fails, it never
        // wraps round to the start of the drive.
        {"no byte offset", {}, {}, {}, "18446744073709551615", "0",
         "Error: 22 (Invalid argument) has occurred attempting to seek on disk/hda "
         "(lba: 18446744073709551600)\n"
         "   Cylinder 18300341342965825, Head 0, Sector 1\n"
         "Src Read error 0xFFFFFFFF at LBA 18446744073709551615\n",
         "Src Read error 0xFFFFFFFF at LBA 18446744073709551615\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pair_fixture f;
        f.src.number_sectors(0, 200);
        f.dst.number_sectors(0, 200);
        f.sd.read_errors = c.src_errors;
        f.dd.read_errors = c.dst_errors;
        f.dd.zero_reads = c.dst_zero_reads;
        f.install();
        e2e::result r = f.sector(c.s, c.d);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::mask(r.out),
                  BANNER + OPENS + c.out + "elapsed time <ELAPSED>\nNormal exit\n");
        EXPECT_EQ(f.log(), pair_log_head(c.s, c.d) + c.log + TRAILER);
    }
}

TEST(BlockdiffDialog, ComparesPairAfterPairUntilEndOfInput)
{
    pair_fixture f;
    f.src.number_sectors(0, 200);
    f.dst.number_sectors(0, 200);
    f.install();
    e2e::result r = f.w.run("blockdiff", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D",
                                          "-comment", "dialog"},
                            "10 5 20 7\n"
                            "1 0\n 1 0\n"   // an answer may span lines
                            "x 1 2 3\n"     // not a number: reported, line dropped
                            "-1 0 0 0\n" +
                            // An item longer than its 79-character field is no
                            // number, not two: 80 characters "0...07" then 1 2.
                            std::string(79, '0') + "7 1 2\n" +
                            "3 0 3\n");     // cut short by the end of input
    EXPECT_EQ(r.status, 0);
    const std::string prompt = "Enter src (base offset) dst (base offset) (CTRL-D to quit): ";
    std::string out = e2e::mask(r.out);
    std::string expected_tail =
        prompt + "Src 15 Dst 27\n";
    EXPECT_NE(out.find(expected_tail), std::string::npos) << out;
    EXPECT_NE(out.find(prompt + "Src 1 Dst 1\n0 bytes different\n"), std::string::npos) << out;
    EXPECT_NE(out.find(prompt + "Not an unsigned decimal number: x (entry ignored)\n" + prompt +
                       "Not an unsigned decimal number: -1 (entry ignored)\n" + prompt +
                       "Not an unsigned decimal number: " + std::string(79, '0') +
                       " (entry ignored)\n" + prompt +
                       "\nIncomplete entry ignored: four numbers are needed\n"
                       "elapsed time <ELAPSED>\nNormal exit\n"),
              std::string::npos)
        << out;
    std::string log = f.log();
    EXPECT_NE(log.find("\nCompare sectors at: Src 15 (10+5) Dst 27 (20+7)\n"), std::string::npos);
    EXPECT_NE(log.find("\nCompare sectors at: Src 1 (1+0) Dst 1 (1+0)\n0 bytes different\n\n" +
                       TRAILER),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Src 3 "), std::string::npos) << "an incomplete answer is never compared";
    EXPECT_EQ(log.find("(0+7)"), std::string::npos) << "a cut item is never a number";
}

TEST(BlockdiffDialog, WholeDialogOutputAndWhatReachesTheDrives)
{
    const std::string prompt = "Enter src (base offset) dst (base offset) (CTRL-D to quit): ";
    const std::string open_lines =
        "Open " + IDE_MODEL + " " + IDE_SERIAL + " 200 on drive disk/hda\n"
        "Open disk disk/hda status code 0\n"
        "Open " + IDE_MODEL + " " + IDE_SERIAL + " 200 on drive disk/hdb\n"
        "Open disk disk/hdb status code 0\n"
        "Source disk Drive disk/hda \n"
        "Destination disk Drive disk/hdb \n";
    const std::string past = "Sector plus base is past the last possible LBA (entry ignored)\n";
    const struct {
        const char *name;
        std::string input;
        std::string dialog;    // standard output from the first prompt to the trailer
        std::string compares;  // run log between the drive blocks and the trailer
        bool reads_source;
    } cases[] = {
        // The end of input at the prompt adds nothing: the trailer follows it.
        {"end of input at once", "", prompt, "", false},
        {"one pair", "10 5 10 5\n", prompt + "Src 15 Dst 15\n0 bytes different\n" + prompt,
         "\nCompare sectors at: Src 15 (10+5) Dst 15 (10+5)\n0 bytes different\n\n", true},
        // A sum that does not fit 64 bits would wrap to LBA 0: never compared.
        {"sum past 64 bits", "18446744073709551615 1 0 0\n0 0 18446744073709551615 1\n",
         prompt + past + prompt + past + prompt, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pair_fixture f;
        f.src.number_sectors(0, 200);
        f.dst.number_sectors(0, 200);
        f.install();
        e2e::result r = f.w.run(
            "blockdiff", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-comment", "dialog"},
            c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::mask(r.out), BANNER + open_lines + c.dialog +
                                        "elapsed time <ELAPSED>\nNormal exit\n");
        EXPECT_EQ(f.log(), log_header({"t", "h", "o", "disk/hda", "S", "disk/hdb", "D",
                                       "-comment", "dialog"},
                                      "dialog") +
                               ide_block("Source disk", "disk/hda") +
                               ide_block("Destination disk", "disk/hdb") + c.compares + TRAILER);
        EXPECT_EQ(f.w.transfers("disk/hda").reads > 0, c.reads_source);
    }
}

TEST(BlockdiffUsage, ArgumentErrorsShowTheUsageAndOpenNothing)
{
    const struct {
        const char *name;
        args a;
        std::string messages;
    } cases[] = {
        {"too few", {"t", "h", "o", "disk/hda", "S", "disk/hdb"}, ""},
        {"same drive", {"t", "h", "o", "disk/hda", "S", "disk/hda", "D"},
         "Source and destination drives must be different\n"},
        {"help", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-h"}, ""},
        // -h stops the reading: what follows it is not looked at.
        {"help stops", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-h", "-bogus", "-comment"},
         ""},
        {"error before help",
         {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-bogus", "-h", "-sector", "1"},
         "Invalid parameter: -bogus\n"},
        {"one sector value", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-sector", "5"},
         "blockdiff: -sector option requires src and dst sector LBA addresses\n"},
        {"sector not a number", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-sector", "5", "abc"},
         "blockdiff: -sector values must be unsigned decimal numbers: 5 abc\n"},
        {"several errors",
         {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-bogus", "-new_log", "-log_name"},
         "Invalid parameter: -bogus\nblockdiff: -log_name option requires a logfile name\n"},
        {"comment without text", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-comment"},
         "blockdiff: -comment option requires a comment\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        w.add_drive(drive_at("disk/hda"), image(200));
        w.add_drive(drive_at("disk/hdb"), image(200));
        e2e::result r = w.run("blockdiff", c.a);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::mask(r.out), BANNER + c.messages + USAGE);
        EXPECT_FALSE(w.exists("seclog.txt"));
        EXPECT_EQ(w.transfers("disk/hda").reads, 0u);
    }
}

// The probe through blockdiff's source drive: what each failure prints and
// the status the program ends with.
TEST(DriveProbe, AnswersAndFailuresOfTheDriveRequests)
{
    struct probe_case {
        const char *name;
        e2e::drive d;
        std::string open_lines;  // between the banner and "Open disk ..."
        int status;
    };
    auto scsi = drive_at("disk/sda");
    auto no_serial = scsi;
    no_serial.serial_page_fails = true;
    auto long_serial = scsi;
    long_serial.serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    auto no_model = scsi;
    no_model.inquiry_fails = true;
    auto missing = drive_at("disk/hdx");
    auto no_geometry = drive_at("disk/hda");
    no_geometry.geometry_fails = true;
    auto no_size = drive_at("disk/hda");
    no_size.size_fails = true;
    auto no_identity = drive_at("disk/hda");
    no_identity.identity_fails = true;
    auto zero_heads = drive_at("disk/hda");
    zero_heads.heads = 0;
    // A size past 32 bits must arrive whole (an unsigned long reply).
    auto huge = drive_at("disk/hda");
    huge.size_sectors = (int64_t(1) << 32) + 200;
    const std::string model16 = "SIM DISK MODEL  ";
    const probe_case cases[] = {
        {"ide", drive_at("disk/hda"),
         "Open " + IDE_MODEL + " " + IDE_SERIAL + " 200 on drive disk/hda\n", 0},
        {"scsi", scsi, "Open " + model16 + " SIM0001 200 on drive disk/sda\n", 0},
        {"scsi without serial page", no_serial,
         "Could not get serial number (EVPD not supported) (ioctl status 2)\n"
         "Open " + model16 + "  200 on drive disk/sda\n",
         0},
        {"scsi serial cut to 20", long_serial,
         "Open " + model16 + " ABCDEFGHIJKLMNOPQRST 200 on drive disk/sda\n", 0},
        {"scsi without model", no_model,
         "Could not get drive model (ioctl status 2)\n"
         "Open  SIM0001 200 on drive disk/sda\n",
         1},
        {"cannot open", missing,
         "Unable to open disk/hdx (No such file or directory) Open non-IDE (SCSI?) disk on drive disk/hdx\n", 1},
        // The simulated drive is a regular file to stat, so the hint follows.
        {"geometry fails", no_geometry,
         "ioctl(HDIO_GETGEO) status\t= -1\n"
         "disk/hda is a regular file, not a drive (give -image to read it as a disk image)\n"
         "Open   0 on drive disk/hda\n",
         1},
        {"size fails", no_size, "ioctl(BLKGETSIZE) status\t= -1\nOpen   0 on drive disk/hda\n", 1},
        {"identity fails", no_identity,
         "ioctl(HDIO_GET_IDENTITY) status\t= -1\nOpen   200 on drive disk/hda\n", 1},
        {"size past 32 bits", huge,
         "Open " + IDE_MODEL + " " + IDE_SERIAL + " 4294967496 on drive disk/hda\n", 0},
        {"zero heads refused", zero_heads,
         "ioctl(HDIO_GETGEO) reports 0 heads on disk/hda: drive not supported\n"
         "Open   0 on drive disk/hda\n",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workdir w;
        if (std::string(c.name) == "cannot open")
            w.add_drive(c.d);
        else
            w.add_drive(c.d, image(200));
        w.add_drive(drive_at("disk/hdb"), image(200));
        e2e::result r = w.run("blockdiff", {"t", "h", "o", c.d.path, "S", "disk/hdb", "D",
                                            "-sector", "0", "0", "-comment", "probe"});
        EXPECT_EQ(r.status, c.status);
        std::string out = e2e::mask(r.out);
        std::string expected = BANNER + c.open_lines + "Open disk " + c.d.path + " status code " +
                               std::to_string(c.status) + "\n";
        EXPECT_EQ(out.substr(0, expected.size()), expected);
        if (c.status != 0) {
            EXPECT_EQ(out, expected);
            // The entry keeps its header, the line that ended the run and,
            // for a drive that did not open, the reason; no drive block and
            // no trailer.
            std::string reason =
                "Open disk " + c.d.path + " status code " + std::to_string(c.status) + "\n";
            reason +=
                std::string(c.name) == "cannot open"
                    ? "Unable to open " + c.d.path + ": No such file or directory\n"
                : std::string(c.name) == "geometry fails"
                    ? c.d.path + " is a regular file, not a drive (give -image to read it as a disk image)\n"
                    : "";
            EXPECT_EQ(e2e::mask(w.read("seclog.txt")),
                      log_header({"t", "h", "o", c.d.path, "S", "disk/hdb", "D", "-sector", "0",
                                  "0", "-comment", "probe"},
                                 "probe") +
                          reason);
        }
    }
}

TEST(RunLogEntry, ScsiDriveBlockAndTheSectorWarning)
{
    workdir w;
    auto s = drive_at("disk/sda");
    auto d = drive_at("disk/hdb");
    d.sectors = 32;
    w.add_drive(s, image(200));
    w.add_drive(d, image(200));
    e2e::result r = w.run("blockdiff", {"t", "h", "o", "disk/sda", "S", "disk/hdb", "D", "-sector",
                                        "0", "0", "-comment", "c"});
    EXPECT_EQ(r.status, 0);
    std::string log = e2e::mask(w.read("seclog.txt"));
    EXPECT_NE(log.find("Source disk Drive disk/sda\n"
                       "00002/015/63 (max cyl/hd values)\n"
                       "00003/016/63 (number of cyl/hd)\n"
                       "200 total number of sectors\n"
                       "Non-IDE disk\n"
                       "Model (SIM DISK MODEL  ) serial # (SIM0001)\n" +
                       e2e::unanswered_hidden_text(200) +
                       "Destination disk Drive disk/hdb\n"
                       "00002/015/32 (max cyl/hd values)\n"
                       "00003/016/32 (number of cyl/hd)\n"
                       "200 total number of sectors\n"
                       "WARNING: disk is not supported; it has other than 63 sectors per track.\n"
                       "IDE disk: Model ("),
              std::string::npos)
        << log;
}

TEST(RunLogEntry, CommentTypedAtThePromptOrMissing)
{
    const struct {
        const char *name;
        std::string input;
        std::string comment_line;  // what follows "Comment: "
    } cases[] = {
        {"typed", "disk 2 copy\n", "disk 2 copy\n"},
        {"empty line", "\n", "\n"},
        {"end of input", "", ""},
        // 79 characters fit the field; the rest stays in standard input.
        {"longer than the field", std::string(85, 'c') + "\n", std::string(79, 'c')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pair_fixture f;
        f.install();
        e2e::result r = f.w.run(
            "blockdiff", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-sector", "0", "0"},
            c.input);
        EXPECT_EQ(r.status, 0);
        const std::string prompt = BANNER + "Type a descriptive comment and press ENTER\n";
        EXPECT_EQ(e2e::mask(r.out).substr(0, prompt.size()), prompt);
        std::string log = e2e::mask(f.w.read("seclog.txt"));
        EXPECT_EQ(log.substr(0, log.find("Source disk")),
                  log_header({"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-sector", "0", "0"},
                             c.comment_line));
    }
}

TEST(RunLogEntry, AppendsByDefaultAndStartsAnewWithNewLog)
{
    pair_fixture f;
    f.install();
    f.w.write("seclog.txt", "earlier entry\n");
    f.sector("0", "0");
    f.sector("1", "1");
    std::string log = f.log();
    EXPECT_EQ(log.rfind("earlier entry\nblockdiff @(#)", 0), 0u);
    EXPECT_NE(log.find("Normal exit\nblockdiff @(#)"), std::string::npos);

    f.w.run("blockdiff", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-sector", "2", "2",
                          "-comment", "pair", "-new_log"});
    EXPECT_EQ(f.log(), log_header({"t", "h", "o", "disk/hda", "S", "disk/hdb", "D", "-sector", "2",
                                   "2", "-comment", "pair", "-new_log"},
                                  "pair") +
                           ide_block("Source disk", "disk/hda") +
                           ide_block("Destination disk", "disk/hdb") +
                           "\nCompare sectors at: Src 2 (2+0) Dst 2 (2+0)\n0 bytes different\n\n" +
                           TRAILER);
}

TEST(RunLogEntry, UnopenableLogFallsBackToStandardOutput)
{
    pair_fixture f;
    f.install();
    e2e::result r = f.w.run("blockdiff", {"t", "h", "o", "disk/hda", "S", "disk/hdb", "D",
                                          "-sector", "0", "0", "-comment", "c", "-log_name",
                                          "no/such/dir/log.txt"});
    // Printed whole, but no log: the run ends as one that lost its log.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Run log no/such/dir/log.txt could not be opened: No such file or "
                     "directory; its entry went to standard output\n");
    std::string out = e2e::mask(r.out);
    EXPECT_EQ(out.rfind(BANNER + "open of log file unsuccessful...using stdout instead\n"
                                 "blockdiff @(#) blockdiff Linux Version 1.3",
                        0),
              0u)
        << out;
    // The trailer's two lines reach standard output twice.
    EXPECT_NE(out.find("\nCompare sectors at: Src 0 (0+0) Dst 0 (0+0)\n"), std::string::npos);
    const std::string tail = TRAILER + "elapsed time <ELAPSED>\nNormal exit\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

}  // namespace
