// What a run log proves, end to end, for every program: a run touches no
// drive beyond the operation asked for, whatever its descriptors, its log
// name or its input; and a run whose log is lost, refused or cut never ends
// as if it had succeeded. Each table checks the drives' contents before and
// after (SHA-256 of every image) as well as the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"

namespace {

using lines_t = std::vector<std::string>;

const char *const MODEL = "SIMULATED DRIVE1";
const char *const SERIAL = "SIM0001";
constexpr uint64_t SECTORS = 400;

using e2e::drive_image;
using e2e::sha256_of;

// Two SCSI drives, a plain file for corrupt, and their hashes.
struct bench {
    e2e::workdir w;
    std::map<std::string, std::string> before;

    explicit bench(bool read_only = false)
    {
        for (const char *path : {"disk/sda", "disk/sdb"}) {
            e2e::drive d;
            d.path = path;
            d.model = MODEL;
            d.serial = SERIAL;
            d.read_only = read_only;
            w.add_drive(d, drive_image(path[6] == 'a' ? 1 : 2));
        }
        w.write("plain.bin", std::string(64, 'p'));
        for (const char *f : {"disk/sda", "disk/sdb", "plain.bin"})
            before[f] = sha256_of(w.file(f));
    }
    // Every file unchanged, but plain.bin when corrupt changed its byte 3.
    void expect_unchanged(bool plain_changed = false) const
    {
        EXPECT_EQ(sha256_of(w.file("disk/sda")), before.at("disk/sda"));
        EXPECT_EQ(sha256_of(w.file("disk/sdb")), before.at("disk/sdb"));
        std::string plain(64, 'p');
        if (plain_changed)
            plain[3] = 'A';
        EXPECT_EQ(w.read("plain.bin"), plain);
    }
    uint64_t drive_transfers() const
    {
        e2e::transfer_counts a = w.transfers("disk/sda"), b = w.transfers("disk/sdb");
        return a.reads + a.writes + b.reads + b.writes;
    }
};

// One complete, non-interactive run of each program that keeps a run log.
struct program_run {
    const char *program;
    std::vector<std::string> args;  // before the -log_name / -comment the tables add
    const char *log;                // default run log
    bool changes_plain;             // corrupt changes byte 3 of plain.bin
};

const std::vector<program_run> &logged_runs()
{
    static const std::vector<program_run> runs = {
        {"blockdiff", {"t", "h", "o", "disk/sda", "S", "disk/sdb", "D", "-sector", "5", "5"},
         "seclog.txt", false},
        {"drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00"}, "cmplog.txt", false},
        {"slicediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-select", "1", "1"},
         "cmpptlog.txt", false},
        {"regiondiff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00"}, "cmpalog.txt", false},
        {"blockedit", {"t", "h", "o", "disk/sda", "-read", "100", "0", "16"}, "cg-sda-rlog.txt",
         false},
        {"corrupt", {"t", "h", "o", "plain.bin", "3", "41"}, "corlog.txt", true},
    };
    return runs;
}

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

lines_t log_lines(const e2e::workdir &w, const std::string &name)
{
    return e2e::lines(e2e::mask(w.read(name)));
}

// ---------------------------------------------------------------- closed descriptors

// A program started with a standard descriptor closed gets /dev/null there:
// no drive and no log takes its place, so screen text never lands in them.
// Each run must leave the same log and the same drives as the same run with
// every descriptor open.
TEST(ClosedDescriptors, EveryProgramRunsAsWithThemOpen)
{
    struct closing {
        const char *shell;
        e2e::run_options options;
    };
    std::vector<closing> closings(3);
    closings[0] = {">&-", {}};
    closings[0].options.close_out = true;
    closings[1] = {"<&- >&-", {}};
    closings[1].options.close_in = true;
    closings[1].options.close_out = true;
    closings[2] = {"2>&-", {}};
    closings[2].options.close_err = true;

    std::vector<program_run> runs = logged_runs();
    // Operations that open their drive for writing, and one that reads standard input.
    runs.push_back({"blockedit", {"t", "h", "o", "disk/sda", "-zero", "5"}, "cg-sda-zlog.txt", false});
    runs.push_back({"blockedit", {"t", "h", "o", "disk/sda", "-write", "7", "3", "41"},
                    "cg-sda-wlog.txt", false});
    runs.push_back({"blockedit", {"t", "h", "o", "disk/sda", "-exam"}, "cg-sda-xlog.txt", false});
    runs.push_back({"benchnote", {"d", "h", "o", "os"}, "setup.txt", false});
    runs.push_back({"trialnote", {"c", "h", "o", "s", "d"}, "case.txt", false});

    for (const program_run &run : runs) {
        const bool record = std::string(run.program).find("note") != std::string::npos;
        const std::vector<std::string> args = record ? run.args : plus(run.args, {"-comment", "x"});
        bench open_run;
        e2e::result want = open_run.w.run(run.program, args);
        ASSERT_EQ(want.status, 0) << run.program << "\n" << want.out;
        const lines_t want_log = log_lines(open_run.w, run.log);
        for (const closing &c : closings) {
            SCOPED_TRACE(std::string(run.program) + " " + run.args.back() + " " + c.shell);
            bench b;
            e2e::result r = b.w.run(run.program, args, c.options);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(log_lines(b.w, run.log), want_log);
            for (const char *f : {"disk/sda", "disk/sdb", "plain.bin"})
                EXPECT_EQ(sha256_of(b.w.file(f)), sha256_of(open_run.w.file(f))) << f;
        }
    }
}

// ---------------------------------------------------------------- read-only drives

// A write-protected drive (the open for writing fails with EROFS) can be
// compared and read; an operation that writes is refused with the reason,
// before it starts, and the drive stays as it was.
TEST(ReadOnlyDrive, ComparedAndReadButNeverWritten)
{
    struct ro_case {
        const char *program;
        std::vector<std::string> args;
        int status;
        const char *log;
        lines_t log_tail;  // the last lines of the log ({} for the trailer)
    };
    const std::string reason = "Unable to open disk/sda: Read-only file system";
    const ro_case cases[] = {
        {"drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00"}, 0, "cmplog.txt", {}},
        {"slicediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-select", "1", "1"}, 0,
         "cmpptlog.txt", {}},
        {"regiondiff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00"}, 0, "cmpalog.txt", {}},
        {"blockdiff", {"t", "h", "o", "disk/sda", "S", "disk/sdb", "D", "-sector", "5", "5"}, 0,
         "seclog.txt", {}},
        {"blockedit", {"t", "h", "o", "disk/sda", "-read", "100", "0", "16"}, 0,
         "cg-sda-rlog.txt", {}},
        {"blockedit", {"t", "h", "o", "disk/sda", "-zero", "5"}, 1, "cg-sda-zlog.txt",
         {"blockedit could not access drive disk/sda status code 1", reason}},
        {"blockedit", {"t", "h", "o", "disk/sda", "-write", "5", "0", "41"}, 1, "cg-sda-wlog.txt",
         {"blockedit could not access drive disk/sda status code 1", reason}},
        {"blockedit", {"t", "h", "o", "disk/sda", "-fill", "5", "5", "0", "F6"}, 1,
         "cg-sda-flog.txt", {"blockedit could not access drive disk/sda status code 1", reason}},
    };
    for (const ro_case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[4]);
        bench b(true);
        e2e::result r = b.w.run(c.program, plus(c.args, {"-comment", "x"}));
        EXPECT_EQ(r.status, c.status) << r.out;
        lines_t log = log_lines(b.w, c.log);
        if (c.log_tail.empty()) {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), "Normal exit");
        } else {
            ASSERT_GE(log.size(), c.log_tail.size());
            EXPECT_EQ(lines_t(log.end() - c.log_tail.size(), log.end()), c.log_tail);
            EXPECT_EQ(r.out.find("Normal exit"), std::string::npos);
        }
        EXPECT_EQ(b.w.transfers("disk/sda").writes, 0u);
        b.expect_unchanged();
    }
    // corrupt reads the old byte, logs the change, and is refused when it
    // opens the drive for writing: the log says so.
    bench b(true);
    e2e::result r = b.w.run("corrupt", {"t", "h", "o", "disk/sda", "3", "41", "-comment", "x"});
    EXPECT_EQ(r.status, 1);
    const std::string refused = "corrupt: Open disk/sda failed with error 30 (Read-only file system)";
    EXPECT_NE(r.out.find(refused), std::string::npos) << r.out;
    lines_t log = log_lines(b.w, "corlog.txt");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(lines_t(log.end() - 2, log.end()),
              (lines_t{"Changing byte 3 of file disk/sda from 0x00 to 0x41", refused}));
    b.expect_unchanged();
}

// A read-only mount of the evidence: the images are compared, a write is
// refused by the kernel itself. Needs a bind mount, which only some test
// machines allow.
TEST(ReadOnlyDrive, ImagesOnAReadOnlyMount)
{
    e2e::workdir w;
    w.write("images/a.img", std::string((const char *)drive_image(1).bytes().data(), SECTORS * 512));
    w.write("images/b.img", std::string((const char *)drive_image(1).bytes().data(), SECTORS * 512));
    ASSERT_EQ(mkdir(w.file("ro").c_str(), 0755), 0);
    if (mount(w.file("images").c_str(), w.file("ro").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here (" << strerror(errno) << "): read-only mount not tested";
    struct unmount_at_end {
        std::string at;
        ~unmount_at_end() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{w.file("ro")};
    if (mount(nullptr, w.file("ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
        0)
        GTEST_SKIP() << "no read-only remount here (" << strerror(errno) << ")";
    const std::string hash = sha256_of(w.file("images/a.img"));

    e2e::result cmp = w.run("drivediff", {"t", "h", "o", "ro/a.img", "00", "ro/b.img", "00",
                                          "-image", "-comment", "x"});
    EXPECT_EQ(cmp.status, 0) << cmp.out;
    lines_t log = log_lines(w, "cmplog.txt");
    EXPECT_NE(std::find(log.begin(), log.end(), "Sectors match:         400"), log.end());
    EXPECT_EQ(log.back(), "Normal exit");

    e2e::result zero =
        w.run("blockedit", {"t", "h", "o", "ro/a.img", "-image", "-zero", "5", "-comment", "x"});
    EXPECT_EQ(zero.status, 1) << zero.out;
    lines_t zlog = log_lines(w, "cg-img-zlog.txt");
    ASSERT_FALSE(zlog.empty());
    EXPECT_EQ(zlog.back(), "Unable to open ro/a.img: Read-only file system");
    EXPECT_EQ(sha256_of(w.file("images/a.img")), hash);
    EXPECT_EQ(sha256_of(w.file("images/b.img")), hash);
}

// ---------------------------------------------------------------- lost run logs

// A log that cannot be written is no evidence: the run says so on standard
// error, never says "Normal exit", and ends with the shared status. Standard
// output in place of a log that cannot be opened is checked the same way.
TEST(LostRunLog, FullDeviceAsTheLog)
{
    const struct {
        const char *how;
        const char *log_name;
        const char *out_path;
        const char *shown;
    } ways[] = {
        {"log on the full device", "/dev/full", "", "/dev/full"},
        {"standard output on it", "no-such-folder/x.log", "/dev/full", "(standard output)"},
    };
    for (const auto &way : ways) {
        for (const program_run &run : logged_runs()) {
            SCOPED_TRACE(std::string(run.program) + ", " + way.how);
            bench b;
            e2e::run_options options;
            options.out_path = way.out_path;
            e2e::result r = b.w.run(
                run.program, plus(run.args, {"-log_name", way.log_name, "-comment", "x"}), options);
            EXPECT_EQ(r.status, RUN_LOG_FAILED) << r.out;
            EXPECT_EQ(r.err, std::string("Run log ") + way.shown +
                                 " could not be written: No space left on device\n");
            EXPECT_EQ(r.out.find("Normal exit"), std::string::npos) << r.out;
            // corrupt too: the change is never made when its log line cannot be written.
            b.expect_unchanged();
        }
    }
}

// A log that fills its disk part way through (here: the file size limit,
// with SIGXFSZ at its default: the program ignores it, so the limit is a
// failed write, never the end of the program) is cut; the run reports it
// rather than leave a shortened count as its record.
TEST(LostRunLog, LogCutPartWay)
{
    for (const program_run &run : logged_runs()) {
        SCOPED_TRACE(run.program);
        bench b;
        e2e::run_options limited;
        limited.file_size_limit = 450;  // about the header: the results do not fit
        limited.file_size_signal = true;  // SIGXFSZ is the program's own to ignore
        e2e::result r = b.w.run(run.program, plus(run.args, {"-comment", "x"}), limited);
        EXPECT_EQ(r.status, RUN_LOG_FAILED) << r.out;
        EXPECT_EQ(r.err, std::string("Run log ") + run.log + " could not be written: File too large\n");
        EXPECT_EQ(r.out.find("Normal exit"), std::string::npos);
        std::string log = b.w.read(run.log);
        EXPECT_LE(log.size(), 450u);
        EXPECT_EQ(log.find("Normal exit"), std::string::npos);
        b.expect_unchanged(run.changes_plain);
    }
}

// A record that cannot be written out leaves the last record whole and no
// temporary file behind.
TEST(LostRunLog, RecordFileKeepsTheOldRecord)
{
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *file;
    } cases[] = {
        {"benchnote", {"disk-with-a-long-name", "host", "operator", "os"}, "setup.txt"},
        {"trialnote", {"case-with-a-long-name", "host", "operator", "src", "dst"}, "case.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        e2e::workdir w;
        w.write(c.file, "old record\n");
        e2e::run_options limited;
        limited.file_size_limit = 40;
        limited.file_size_signal = true;
        e2e::result r = w.run(c.program, c.args, limited);
        EXPECT_EQ(r.status, RUN_LOG_FAILED);
        EXPECT_EQ(r.err, std::string("Record ") + c.file + " could not be written: File too large\n");
        EXPECT_EQ(w.read(c.file), "old record\n");
        std::vector<std::string> left;
        if (DIR *dir = opendir(w.path().c_str())) {
            while (dirent *e = readdir(dir))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    left.push_back(e->d_name);
            closedir(dir);
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{".simdrive", c.file}));

        // Without the limit the new record replaces the old one.
        e2e::result ok = w.run(c.program, c.args);
        EXPECT_EQ(ok.status, 0);
        EXPECT_NE(w.read(c.file).find("host"), std::string::npos);
    }
}

// ---------------------------------------------------------------- whole names

// A name longer than a text field opens the file it names, never the one its
// first 79 characters name, and shows whole in the log; past the system's
// limit it is refused before anything is opened.
TEST(WholeNames, LongPathsOpenWhatTheyName)
{
    bench b;
    const std::string name = "disk/s" + std::string(150, 'x');
    const std::string cut = name.substr(0, 79);  // a decoy with the first 79 characters
    e2e::drive d;
    d.path = name;
    d.model = MODEL;
    d.serial = SERIAL;
    b.w.add_drive(d, drive_image(7));
    b.w.write(cut, std::string(SECTORS * 512, 'D'));
    const std::string long_hash = sha256_of(b.w.file(name));
    const std::string decoy_hash = sha256_of(b.w.file(cut));
    const std::string log_name = "logs-" + std::string(120, 'l') + "/" + std::string(200, 'n');
    ASSERT_EQ(mkdir(b.w.file(log_name.substr(0, log_name.find('/'))).c_str(), 0755), 0);

    // A compare of the long drive, logged under a long name.
    e2e::result cmp = b.w.run("drivediff", {"t", "h", "o", name, "00", "disk/sdb", "00",
                                            "-log_name", log_name, "-comment", "x"});
    EXPECT_EQ(cmp.status, 0) << cmp.out;
    lines_t log = log_lines(b.w, log_name);
    EXPECT_NE(std::find(log.begin(), log.end(), "Source Drive " + name), log.end());
    EXPECT_EQ(log.back(), "Normal exit");

    // blockedit zeroes sector 5 of the long drive; its log name is whole too.
    e2e::result zero = b.w.run("blockedit", {"t", "h", "o", name, "-zero", "5", "-comment", "x"});
    EXPECT_EQ(zero.status, 0) << zero.out;
    lines_t zlog = log_lines(b.w, "cg-" + name.substr(5) + "-zlog.txt");
    ASSERT_FALSE(zlog.empty());
    EXPECT_EQ(zlog.back(), "Normal exit");
    fixture::image zeroed = drive_image(7);
    zeroed.fill(5, 1, 0);
    EXPECT_EQ(b.w.bytes(name), zeroed.bytes());
    EXPECT_NE(sha256_of(b.w.file(name)), long_hash);

    // corrupt changes the long file and logs its whole name.
    e2e::result cor = b.w.run("corrupt", {"t", "h", "o", name, "0", "41", "-comment", "x"});
    EXPECT_EQ(cor.status, 0) << cor.out;
    EXPECT_EQ(b.w.bytes(name)[0], 0x41);
    lines_t clog = log_lines(b.w, "corlog.txt");
    EXPECT_NE(std::find(clog.begin(), clog.end(),
                        "Change byte 0 of file " + name + " from 0x00 to 0x41"),
              clog.end());

    EXPECT_EQ(sha256_of(b.w.file(cut)), decoy_hash);
    b.expect_unchanged();
}

TEST(WholeNames, NamesPastTheSystemLimitAreRefusedBeforeAnythingOpens)
{
    const std::string huge(PATH_MAX + 10, 'z');
    for (const program_run &run : logged_runs()) {
        for (bool as_log : {false, true}) {
            SCOPED_TRACE(std::string(run.program) + (as_log ? " log name" : " drive"));
            bench b;
            std::vector<std::string> args = run.args;
            if (as_log)
                args = plus(args, {"-log_name", huge});
            else
                args[3] = huge;
            e2e::result r = b.w.run(run.program, plus(args, {"-comment", "x"}));
            EXPECT_EQ(r.status, 1) << r.out.substr(0, 400);
            EXPECT_NE(r.out.find("is longer than the system allows"), std::string::npos);
            EXPECT_FALSE(b.w.exists(run.log));
            EXPECT_EQ(b.drive_transfers(), 0u);
            b.expect_unchanged();
        }
    }
}

// ---------------------------------------------------------------- the log is no drive

// A log name that is one of the run's drives, by its own name or through a
// link, is refused before the log is opened or truncated.
TEST(LogIsNoDrive, LogNamingADriveIsRefused)
{
    for (const program_run &run : logged_runs()) {
        const std::string drive = run.args[3];
        const std::string named = std::string("Run log ") + drive + " is the drive " + drive;
        enum link_kind { NONE, SYMBOLIC, HARD };
        const struct {
            const char *how;
            std::vector<std::string> extra;
            link_kind link;
        } ways[] = {
            {"by its name", {"-new_log", "-log_name", drive}, NONE},
            {"through a symbolic link", {"-new_log"}, SYMBOLIC},
            {"through a hard link", {"-new_log"}, HARD},
        };
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(run.program) + " " + way.how);
            bench b;
            if (way.link == SYMBOLIC) {
                ASSERT_EQ(symlink(b.w.file(drive).c_str(), b.w.file(run.log).c_str()), 0);
            } else if (way.link == HARD) {
                ASSERT_EQ(link(b.w.file(drive).c_str(), b.w.file(run.log).c_str()), 0);
            }
            e2e::result r = b.w.run(run.program, plus(run.args, plus(way.extra, {"-comment", "x"})));
            EXPECT_EQ(r.status, 1) << r.out;
            std::string shown = way.link != NONE ? std::string("Run log ") + run.log + " is the drive " + drive
                                         : named;
            EXPECT_NE(r.out.find(shown + ": the run log is never a drive of the run"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(b.drive_transfers(), 0u);
            b.expect_unchanged();
        }
    }
}

// Two device nodes of one device are one drive: a log on the second node is
// refused before either is opened. (The device need not exist for that.)
TEST(LogIsNoDrive, AnotherNodeOfTheSameDevice)
{
    bench b;
    const dev_t device = makedev(7, 250);  // a loop device number
    if (mknod(b.w.file("disk/sdz").c_str(), S_IFBLK | 0600, device) != 0)
        GTEST_SKIP() << "no device nodes here (" << strerror(errno) << "): not tested";
    ASSERT_EQ(mknod(b.w.file("other-node").c_str(), S_IFBLK | 0600, device), 0);
    e2e::result r = b.w.run("drivediff", {"t", "h", "o", "disk/sdz", "00", "disk/sdb", "00",
                                          "-log_name", "other-node", "-comment", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Run log other-node is the drive disk/sdz: the run log is never a drive "
                         "of the run"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(b.drive_transfers(), 0u);
    b.expect_unchanged();
}

// A block device that is not a drive of the run is still a drive: no log,
// report or map is written onto it. (The node need not lead to a device.)
TEST(LogIsNoDrive, NoOutputOnAnyBlockDevice)
{
    const struct {
        const char *option;
        const char *message;
    } outputs[] = {
        {"-log_name", "Run log other-drive is a block device: the run log is never written onto a drive"},
        {"-report", "Report other-drive is a block device: the report is never written onto a drive"},
        {"-map", "Map other-drive is a block device: the map is never written onto a drive"},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.option);
        bench b;
        if (mknod(b.w.file("other-drive").c_str(), S_IFBLK | 0600, makedev(7, 251)) != 0)
            GTEST_SKIP() << "no device nodes here (" << strerror(errno) << "): not tested";
        e2e::result r = b.w.run("drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00",
                                              o.option, "other-drive", "-comment", "x"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(o.message), std::string::npos) << r.out;
        EXPECT_EQ(b.drive_transfers(), 0u);
        struct stat st;
        ASSERT_EQ(lstat(b.w.file("other-drive").c_str(), &st), 0);
        EXPECT_TRUE(S_ISBLK(st.st_mode)) << "the device node was replaced";
        b.expect_unchanged();
    }
}

// A log name that is also the drive path of a drive that does not exist yet:
// the log the run would create is that drive, so it is refused and removed.
TEST(LogIsNoDrive, LogThatWouldBecomeTheDrive)
{
    bench b;
    e2e::result r = b.w.run("blockedit", {"t", "h", "o", "new.img", "-image", "-zero", "0",
                                          "-log_name", "new.img", "-comment", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Run log new.img is the drive new.img"), std::string::npos) << r.out;
    EXPECT_FALSE(b.w.exists("new.img"));
    b.expect_unchanged();
}

// ---------------------------------------------------------------- control characters

// Text from the command line or the operator never starts a line of its own
// in the log: control characters are written as blanks.
TEST(ControlCharacters, WrittenAsBlanksInTheLog)
{
    const std::string forged = "x\nSectors differ: 0\r\nNormal exit";
    for (const program_run &run : logged_runs()) {
        SCOPED_TRACE(run.program);
        bench b;
        std::vector<std::string> args = run.args;
        args[0] = "case\r1";
        args[1] = "host\t2";
        args[2] = std::string("op\x7f") + "3";
        args = plus(args, {"-comment", forged});
        e2e::result r = b.w.run(run.program, args);
        EXPECT_EQ(r.status, 0) << r.out;
        lines_t log = log_lines(b.w, run.log);
        ASSERT_GE(log.size(), 8u);
        std::string cmd = std::string("cmd: ") + run.program;
        for (const std::string &a : args) {
            std::string clean = a;
            for (char &ch : clean)
                if ((unsigned char)ch < 0x20 || ch == 0x7f)
                    ch = ' ';
            cmd += " " + clean;
        }
        EXPECT_EQ(log[5], cmd);
        EXPECT_EQ(log[6], "TEST case 1 HOST host 2 OPERATOR op 3 ");
        EXPECT_EQ(log[7], "Comment: x Sectors differ: 0  Normal exit");
        EXPECT_EQ(std::count(log.begin(), log.end(), "Normal exit"), 1);
        EXPECT_EQ(log.back(), "Normal exit");
        b.expect_unchanged(run.changes_plain);
    }
    // Paths and addresses quoted in the program's own lines are blanked the same way.
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *log;
        std::string last;
        std::string verdict;  // the line after it, where the program gives one
    } quoted[] = {
        {"drivediff", {"t", "h", "o", "disk/x\nNormal exit", "00", "disk/sdb", "00"}, "cmplog.txt",
         "Unable to open disk/x Normal exit: No such file or directory",
         "Verdict: incomplete (the source drive could not be opened)"},
        {"blockedit", {"t", "h", "o", "disk/sda", "-zero", "5\nNormal exit"}, "cg-sda-zlog.txt",
         "5 Normal exit is not a valid sector address", ""},
        {"blockedit", {"t", "h", "o", "disk/sda", "-read", "x\rNormal exit", "0", "16"},
         "cg-sda-rlog.txt", "x Normal exit is not a valid sector address", ""},
    };
    for (const auto &q : quoted) {
        SCOPED_TRACE(std::string(q.program) + " quoting its input");
        bench b;
        e2e::result r = b.w.run(q.program, plus(q.args, {"-comment", "x"}));
        EXPECT_EQ(r.status, 1);
        lines_t log = log_lines(b.w, q.log);
        if (!q.verdict.empty()) {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), q.verdict);
            log.pop_back();
        }
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), q.last);
        EXPECT_EQ(std::count(log.begin(), log.end(), "Normal exit"), 0);
        b.expect_unchanged();
    }

    // A typed comment keeps the line end that ended it; nothing else of it ends a line.
    bench b;
    e2e::result r = b.w.run("drivediff", {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00"},
                            std::string("typed\x01\rremark\n"));
    EXPECT_EQ(r.status, 0);
    lines_t log = log_lines(b.w, "cmplog.txt");
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(log[7], "Comment: typed  remark");
    EXPECT_EQ(log[8], "");
    b.expect_unchanged();
}

// ---------------------------------------------------------------- the examine loop's input

// The examine loop stops at the end of its input, at a read error of it, and
// after a long run of entries that are not addresses; the last two end the
// run early (status 1, no trailer).
TEST(ExamineInput, StopsWhereTheInputIsNoListOfAddresses)
{
    std::string junk;
    for (int i = 0; i < 1500; i++)
        junk += "zz ";
    std::string almost;
    for (int i = 0; i < 999; i++)
        almost += "zz ";
    almost += "100 0 4\n";
    const struct {
        const char *what;
        std::string input;
        std::string in_path;
        int status;
        std::string last;
    } cases[] = {
        {"end of input", "100 0 4\n", "", 0, "Normal exit"},
        {"1000 entries that are no address", junk, "", 1,
         "1000 entries in a row were not sector addresses; examine loop stopped"},
        {"999 of them and then an address", almost, "", 0, "Normal exit"},
        {"a read error of standard input", "", "adir", 1,
         "Read error on standard input: Is a directory; examine loop stopped"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bench b;
        ASSERT_EQ(mkdir(b.w.file("adir").c_str(), 0755), 0);
        e2e::run_options options;
        options.in_path = c.in_path;
        e2e::result r = b.w.run("blockedit", {"t", "h", "o", "disk/sda", "-exam", "-comment", "x"},
                                options, c.input);
        EXPECT_EQ(r.status, c.status);
        lines_t log = log_lines(b.w, "cg-sda-xlog.txt");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.last);
        b.expect_unchanged();
    }
}

// ---------------------------------------------------------------- a log in use

// A run log held by another run is refused before any drive is opened, and
// is left as the other run has it.
TEST(LogInUse, RefusedBeforeAnyDriveIsOpened)
{
    for (const program_run &run : logged_runs()) {
        SCOPED_TRACE(run.program);
        bench b;
        b.w.write(run.log, "the other run's entry\n");
        int held = open(b.w.file(run.log).c_str(), O_WRONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        e2e::result r = b.w.run(run.program, plus(run.args, {"-new_log", "-comment", "x"}));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(std::string("Run log ") + run.log + " is in use by another run\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(b.w.read(run.log), "the other run's entry\n");
        EXPECT_EQ(b.drive_transfers(), 0u);
        b.expect_unchanged();
        close(held);

        // Once the other run has ended, the log is free again.
        e2e::result free = b.w.run(run.program, plus(run.args, {"-comment", "x"}));
        EXPECT_EQ(free.status, 0);
        EXPECT_EQ(log_lines(b.w, run.log).back(), "Normal exit");
    }
}

}  // namespace
