// What a run writes never lands on a file behind one of its drives, never
// goes through a symbolic link at its own name, and is never anything but a
// regular file:
// - every file behind a drive counts as that drive for the run log, the
//   report and the map: a loop device's backing file (by its sysfs name, and
//   by device and inode, which also finds it renamed or removed under another
//   link), its hard links, and every file of an image set without -image too;
// - a log, report, map or record name that is itself a symbolic link is
//   refused, whatever it points to; links in the folders above are followed;
// - a report, map or record name that is a FIFO, socket, device or folder is
//   refused before any drive is opened, and a temporary file of a report that
//   could not be written never stays behind.
// Every case checks the message, the status and the SHA-256 of every image
// and planted file before and after the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"
#include "image_sets.h"

namespace {

using args_t = std::vector<std::string>;
using e2e::drive_image;
using e2e::sha256_of;

args_t plus(args_t args, const args_t &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The files of a run whose hashes must not change.
struct evidence {
    e2e::workdir w;
    std::map<std::string, std::string> before;

    void write(const std::string &name, const fixture::image &img)
    {
        img.write(w.file(name));
        keep(name);
    }
    void keep(const std::string &name) { before[name] = sha256_of(w.file(name)); }
    void take(const std::vector<std::string> &paths)  // absolute, written elsewhere
    {
        for (const std::string &p : paths)
            keep(p.substr(w.path().size() + 1));
    }
    void expect_unchanged() const
    {
        for (const auto &[name, hash] : before) {
            EXPECT_TRUE(w.exists(name)) << name;
            EXPECT_EQ(sha256_of(w.file(name)), hash) << name;
        }
    }
    // Files of the workdir whose names begin with prefix + "." (temporary files).
    std::vector<std::string> beside(const std::string &prefix) const
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(w.path())) {
            const std::string n = entry.path().filename().string();
            if (n.rfind(prefix + ".", 0) == 0)
                found.push_back(n);
        }
        return found;
    }
};

void expect_line(const e2e::result &r, const std::string &line)
{
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out << r.err;
}

// ---------------------------------------------------------------- files behind a drive

// A simulated loop device at dev/loopN (block device 7:N) whose sysfs entry
// names backing (a file of the workdir) as its backing file; sysfs_text
// replaces that text when given.
void loop_sysfs(e2e::workdir &w, int n, const std::string &sysfs_text)
{
    const std::string name = "loop" + std::to_string(n), number = "7:" + std::to_string(n);
    const std::string dir = "/sys/devices/virtual/block/" + name;
    w.sysfs_link("/sys/dev/block/" + number, "../../devices/virtual/block/" + name);
    w.sysfs_file(dir + "/dev", number + "\n");
    w.sysfs_file(dir + "/loop/backing_file", sysfs_text + "\n");
    w.sysfs_file(dir + "/loop/offset", "0\n");
}

enum behind_setup {
    LOOPS,           // dev/loop0 reads src.img (hard link hard.img), dev/loop1 dst.img; sysfs and inode
    LOOPS_SYSFS,     // the same, LOOP_GET_STATUS64 refused: sysfs alone names the files
    LOOPS_REMOVED,   // src.img removed, still read through its other link keep.img: inode alone
    SETS,            // an EWF set cp.E01-E03 and a split set spl/p.001-003, read without -image
};

void set_up(evidence &e, behind_setup how)
{
    if (how == SETS) {
        fixture::image big(5120);  // three EWF segments of at most 1 MiB
        big.copy_from(drive_image(1), 0, 0, 400).number_sectors(400, 4720);
        fixture::ewf_options o;
        o.segment_bytes = 1024 * 1024;
        ASSERT_EQ(mkdir(e.w.file("spl").c_str(), 0755), 0);
        const std::vector<std::string> segments = fixture::write_ewf(big, e.w.file("cp"), o);
        ASSERT_EQ(segments.size(), 3u);
        e.take(segments);
        e.take(fixture::write_split(drive_image(2), e.w.file("spl/p"), "001", 80 * 1024));
        ASSERT_EQ(e.before.count("spl/p.003"), 1u);
        return;
    }
    for (int n : {0, 1}) {
        const std::string file = n == 0 ? "src.img" : "dst.img";
        e2e::drive d;
        d.path = "dev/loop" + std::to_string(n);
        d.block_device = "7:" + std::to_string(n);
        const fixture::image img = drive_image((uint8_t)(n + 1));
        e.write(file, img);
        if (n == 0) {
            ASSERT_EQ(link(e.w.file("src.img").c_str(), e.w.file("hard.img").c_str()), 0);
            e.keep("hard.img");
        }
        std::string sysfs = e.w.file(file);
        if (how != LOOPS_SYSFS)
            d.loop_backing = file;
        if (how == LOOPS_REMOVED && n == 0) {
            ASSERT_EQ(rename(e.w.file("hard.img").c_str(), e.w.file("keep.img").c_str()), 0);
            ASSERT_EQ(unlink(e.w.file("src.img").c_str()), 0);
            e.before.erase("src.img");
            e.before.erase("hard.img");
            e.keep("keep.img");
            d.loop_backing = "keep.img";
            sysfs += " (deleted)";
        }
        e.w.add_drive(d, img);
        e.keep(d.path);
        loop_sysfs(e.w, n, sysfs);
    }
}

const args_t LOOP_PAIR = {"t", "h", "o", "dev/loop0", "00", "dev/loop1", "00", "-comment", "x"};
const args_t SET_PAIR = {"t", "h", "o", "cp.E01", "00", "spl/p.001", "00", "-comment", "x"};

TEST(FilesBehindADrive, CountAsTheDrive)
{
    const std::string never = ": the run log is never a drive of the run";
    const struct {
        const char *name;
        behind_setup how;
        const char *program;
        args_t args;
        std::string message;  // "" for a run that goes through
    } cases[] = {
        {"log on a loop device's backing file", LOOPS, "drivediff",
         plus(LOOP_PAIR, {"-new_log", "-log_name", "src.img"}),
         "Run log src.img is the backing file of the drive dev/loop0" + never},
        {"log on a hard link of the backing file", LOOPS, "drivediff",
         plus(LOOP_PAIR, {"-log_name", "hard.img"}),
         "Run log hard.img is the backing file of the drive dev/loop0" + never},
        {"report on the backing file", LOOPS, "drivediff",
         plus(LOOP_PAIR, {"-log_name", "l.log", "-report", "src.img"}),
         "Report src.img is the backing file of the drive dev/loop0: the report is never a drive of "
         "the run"},
        {"map on the destination's backing file", LOOPS, "slicediff",
         plus(LOOP_PAIR, {"-select", "1", "1", "-log_name", "l.log", "-map", "dst.img"}),
         "Map dst.img is the backing file of the drive dev/loop1: the map is never a drive of the run"},
        {"report on a hard link of it", LOOPS, "regiondiff",
         plus(LOOP_PAIR, {"-log_name", "l.log", "-report", "hard.img"}),
         "Report hard.img is the backing file of the drive dev/loop0: the report is never a drive of "
         "the run"},
        {"blockdiff's report on it", LOOPS, "blockdiff",
         {"t", "h", "o", "dev/loop0", "S", "dev/loop1", "D", "-sector", "5", "5", "-comment", "x",
          "-log_name", "l.log", "-report", "src.img"},
         "Report src.img is the backing file of the drive dev/loop0: the report is never a drive of "
         "the run"},
        {"blockedit -read with the log on it", LOOPS, "blockedit",
         {"t", "h", "o", "dev/loop0", "-read", "0/0/1", "0", "16", "-comment", "x", "-new_log",
          "-log_name", "src.img"},
         "Run log src.img is the backing file of the drive dev/loop0" + never},
        {"sysfs alone names it", LOOPS_SYSFS, "drivediff",
         plus(LOOP_PAIR, {"-new_log", "-log_name", "src.img"}),
         "Run log src.img is the backing file of the drive dev/loop0" + never},
        {"removed, held by another link", LOOPS_REMOVED, "drivediff",
         plus(LOOP_PAIR, {"-new_log", "-log_name", "keep.img"}),
         "Run log keep.img is the backing file of the drive dev/loop0" + never},
        {"removed, blockedit -read", LOOPS_REMOVED, "blockedit",
         {"t", "h", "o", "dev/loop0", "-read", "0/0/1", "0", "16", "-comment", "x", "-log_name",
          "keep.img"},
         "Run log keep.img is the backing file of the drive dev/loop0" + never},
        {"EWF segment without -image", SETS, "drivediff",
         plus(SET_PAIR, {"-new_log", "-log_name", "cp.E02"}),
         "Run log cp.E02 is part of the drive cp.E01" + never},
        {"split piece without -image", SETS, "regiondiff",
         plus(SET_PAIR, {"-log_name", "l.log", "-report", "spl/p.002"}),
         "Report spl/p.002 is part of the drive spl/p.001: the report is never a drive of the run"},
        {"blockedit -read on a segment without -image", SETS, "blockedit",
         {"t", "h", "o", "cp.E01", "-read", "0/0/1", "0", "16", "-comment", "x", "-log_name",
          "cp.E03"},
         "Run log cp.E03 is part of the drive cp.E01" + never},
        {"names beside the files are free", LOOPS, "drivediff",
         plus(LOOP_PAIR, {"-log_name", "ok.log", "-report", "ok.json", "-map", "ok.svg"}), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        evidence e;
        set_up(e, c.how);
        if (HasFatalFailure())
            return;
        e2e::result r = e.w.run(c.program, c.args);
        e.expect_unchanged();
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(e.w.read("ok.log").find("Diffs range 200\n"), std::string::npos)
                << e.w.read("ok.log");
            EXPECT_NE(e.w.read("ok.log").find("Normal exit\n"), std::string::npos);
            EXPECT_TRUE(e.w.exists("ok.json"));
            EXPECT_TRUE(e.w.exists("ok.svg"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_line(r, c.message);
        EXPECT_EQ(r.out.find("Normal exit"), std::string::npos) << r.out;
        EXPECT_FALSE(e.w.exists("l.log"));
        if (c.how != SETS) {  // refused before either drive was read
            EXPECT_EQ(e.w.transfers("dev/loop0").reads, 0u);
            EXPECT_EQ(e.w.transfers("dev/loop1").reads, 0u);
        }
    }
}

// The same on a real loop device: the kernel's sysfs entry and its answer
// to LOOP_GET_STATUS64 name the backing file, under a new name after it was
// renamed, and by inode alone after it was removed under its first name.
TEST(FilesBehindADrive, RealLoopDevice)
{
    enum change { NONE, RENAMED, REMOVED };
    const struct {
        const char *name;
        change after;     // done to src.img once the device reads it
        args_t extra;     // the run's names
        const char *shown_as;  // "Run log X" or "Report X"
        const char *ending;
    } cases[] = {
        {"log on the backing file", NONE, {"-new_log", "-log_name", "src.img"}, "Run log src.img",
         "the run log is never a drive of the run"},
        {"report on a hard link of it", NONE, {"-log_name", "l.log", "-report", "hard.img"},
         "Report hard.img", "the report is never a drive of the run"},
        {"log on it renamed", RENAMED, {"-new_log", "-log_name", "moved.img"}, "Run log moved.img",
         "the run log is never a drive of the run"},
        {"map on its other link, the first removed", REMOVED,
         {"-log_name", "l.log", "-map", "hard.img"}, "Map hard.img",
         "the map is never a drive of the run"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        evidence e;
        e.write("src.img", drive_image(1));
        e.write("dst.img", drive_image(2));
        ASSERT_EQ(link(e.w.file("src.img").c_str(), e.w.file("hard.img").c_str()), 0);
        e.keep("hard.img");
        e2e::loop_device loop(e.w.file("src.img"));
        if (loop.device.empty())
            GTEST_SKIP() << loop.reason;
        if (c.after == RENAMED) {
            ASSERT_EQ(rename(e.w.file("src.img").c_str(), e.w.file("moved.img").c_str()), 0);
            e.before["moved.img"] = e.before["src.img"];
            e.before.erase("src.img");
        } else if (c.after == REMOVED) {
            ASSERT_EQ(unlink(e.w.file("src.img").c_str()), 0);
            e.before.erase("src.img");
        }
        e2e::result r = e.w.run("drivediff", plus({"t", "h", "o", loop.device, "00", "dst.img", "00",
                                                   "-image", "-comment", "x"},
                                                  c.extra));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_line(r, std::string(c.shown_as) + " is the backing file of the drive " + loop.device +
                           ": " + c.ending);
        e.expect_unchanged();
        EXPECT_FALSE(e.w.exists("l.log"));
    }
}

// ---------------------------------------------------------------- links at the name

const args_t IMAGES = {"t", "h", "o", "a.img", "00", "b.img", "00", "-image", "-comment", "x"};

TEST(LinkedOutputNames, NeverFollowed)
{
    const struct {
        const char *name;
        const char *program;
        args_t args;
        const char *link, *target;  // the link planted, and what it points to
        std::string message;        // "" for a run that goes through
    } cases[] = {
        {"default log", "drivediff", IMAGES, "cmplog.txt", "target.txt",
         "Run log cmplog.txt is a symbolic link: the run log is never written through a link"},
        {"new log to a name not there", "slicediff",
         plus(IMAGES, {"-select", "1", "1", "-new_log", "-log_name", "l.log"}), "l.log", "nowhere.txt",
         "Run log l.log is a symbolic link: the run log is never written through a link"},
        {"report", "regiondiff", plus(IMAGES, {"-log_name", "l.log", "-report", "r.json"}), "r.json",
         "target.txt", "Report r.json is a symbolic link: the report is never written through a link"},
        {"map to a name not there", "blockdiff",
         {"t", "h", "o", "a.img", "S", "b.img", "D", "-sector", "5", "5", "-image", "-comment", "x",
          "-log_name", "l.log", "-map", "m.svg"},
         "m.svg", "nowhere.txt", "Map m.svg is a symbolic link: the map is never written through a link"},
        {"blockedit's log", "blockedit",
         {"t", "h", "o", "a.img", "-read", "0/0/1", "0", "16", "-image", "-comment", "x",
          "-log_name", "l.log"},
         "l.log", "target.txt",
         "Run log l.log is a symbolic link: the run log is never written through a link"},
        {"corrupt's log", "corrupt", {"t", "h", "o", "a.img", "446", "80", "-comment", "x"},
         "corlog.txt", "target.txt",
         "Run log corlog.txt is a symbolic link: the run log is never written through a link"},
        {"benchnote's record", "benchnote", {"d", "h", "o", "os"}, "setup.txt", "target.txt",
         "Record setup.txt is a symbolic link: the record is never written through a link"},
        {"trialnote's record to a name not there", "trialnote", {"c", "h", "o", "s", "d"}, "case.txt",
         "nowhere.txt", "Record case.txt is a symbolic link: the record is never written through a link"},
        {"a link in the folder above", "drivediff",
         plus(IMAGES, {"-log_name", "lnk/l.log", "-report", "lnk/r.json", "-map", "lnk/m.svg"}), "lnk",
         "real", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.name);
        evidence e;
        e.write("a.img", drive_image(1));
        e.write("b.img", drive_image(2));
        e.w.write("target.txt", "planted\n");
        e.keep("target.txt");
        ASSERT_EQ(mkdir(e.w.file("real").c_str(), 0755), 0);
        ASSERT_EQ(symlink(c.target, e.w.file(c.link).c_str()), 0);
        e2e::result r = e.w.run(c.program, c.args);
        e.expect_unchanged();
        // The link itself stays as it was.
        char buf[256];
        ssize_t n = readlink(e.w.file(c.link).c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), c.target);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(e.w.read("real/l.log").find("Normal exit\n"), std::string::npos);
            EXPECT_TRUE(e.w.exists("real/r.json"));
            EXPECT_TRUE(e.w.exists("real/m.svg"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_line(r, c.message);
        EXPECT_FALSE(e.w.exists("nowhere.txt"));
        if (c.link != std::string("l.log")) {
            EXPECT_FALSE(e.w.exists("l.log"));
        }
        EXPECT_TRUE(e.beside(c.link).empty());
    }
}

// ---------------------------------------------------------------- names that are no regular file

void make_socket(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path);
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
    close(fd);  // the socket file stays
}

TEST(OutputKinds, OnlyRegularFilesAreWritten)
{
    enum node { FIFO, SOCKET, FOLDER, NOTHING };
    const struct {
        const char *name;
        const char *program;
        args_t args;
        node kind;
        const char *at;  // where the node is made
        std::string message;
        int64_t file_size_limit;
    } cases[] = {
        {"report on a FIFO", "drivediff", plus(IMAGES, {"-log_name", "l.log", "-report", "r.json"}),
         FIFO, "r.json", "Report r.json is a FIFO: the report is only written as a regular file", -1},
        {"map on a FIFO", "slicediff",
         plus(IMAGES, {"-select", "1", "1", "-log_name", "l.log", "-map", "m.svg"}), FIFO, "m.svg",
         "Map m.svg is a FIFO: the map is only written as a regular file", -1},
        {"report on a socket", "regiondiff", plus(IMAGES, {"-log_name", "l.log", "-report", "r.json"}),
         SOCKET, "r.json", "Report r.json is a socket: the report is only written as a regular file",
         -1},
        {"map on a folder", "blockdiff",
         {"t", "h", "o", "a.img", "S", "b.img", "D", "-sector", "5", "5", "-image", "-comment", "x",
          "-log_name", "l.log", "-map", "out"},
         FOLDER, "out", "Map out is a folder: the map is only written as a regular file", -1},
        {"report on a character device", "drivediff",
         plus(IMAGES, {"-log_name", "l.log", "-report", "/dev/null"}), NOTHING, "",
         "Report /dev/null is a character device: the report is only written as a regular file", -1},
        {"benchnote's record on a FIFO", "benchnote", {"d", "h", "o", "os"}, FIFO, "setup.txt",
         "Record setup.txt is a FIFO: the record is only written as a regular file", -1},
        {"trialnote's record on a socket", "trialnote", {"c", "h", "o", "s", "d"}, SOCKET, "case.txt",
         "Record case.txt is a socket: the record is only written as a regular file", -1},
        {"report past the file size limit", "drivediff",
         plus(IMAGES, {"-log_name", "l.log", "-report", "r.json"}), NOTHING, "", "", 1500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.name);
        evidence e;
        e.write("a.img", drive_image(1));
        e.write("b.img", drive_image(2));
        const std::string at = e.w.file(c.at);
        if (c.kind == FIFO) {
            ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        } else if (c.kind == SOCKET) {
            make_socket(at);
        } else if (c.kind == FOLDER) {
            ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        }
        e2e::run_options options;
        options.file_size_limit = c.file_size_limit;
        // A FIFO that was opened would keep the run waiting: a short timeout.
        e2e::result r = e.w.run(c.program, c.args, options, "", 30);
        e.expect_unchanged();
        EXPECT_TRUE(e.beside("r.json").empty());
        EXPECT_TRUE(e.beside("m.svg").empty());
        if (c.message.empty()) {
            // The log took all it could; the report could not be written and
            // left nothing under its name or beside it.
            EXPECT_EQ(r.status, RUN_LOG_FAILED) << r.out << r.err;
            EXPECT_NE(r.err.find("Report r.json could not be written: File too large\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(e.w.exists("r.json"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_line(r, c.message);
        EXPECT_FALSE(e.w.exists("l.log"));  // refused before the log, let alone a drive
        if (c.kind != NOTHING) {
            struct stat st;
            ASSERT_EQ(lstat(at.c_str(), &st), 0);
            EXPECT_EQ(S_ISFIFO(st.st_mode), c.kind == FIFO);
            EXPECT_EQ(S_ISSOCK(st.st_mode), c.kind == SOCKET);
            EXPECT_EQ(S_ISDIR(st.st_mode), c.kind == FOLDER);
        }
    }
}

}  // namespace
