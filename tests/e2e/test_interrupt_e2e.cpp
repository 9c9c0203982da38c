// Runs that do not end on their own terms: a long compare or a prompt stopped
// by a signal keeps in its run log every line written before and says that it
// was interrupted, and a program waiting for standard input has shown its
// prompt on a pipe before it waits.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "fixture.h"
#include "spawn.h"

namespace {

using lines_t = std::vector<std::string>;

const char *const MODEL = "SIMULATED DRIVE1";  // 16 characters: the whole inquiry field
const char *const SERIAL = "SIM0001";

e2e::drive scsi_drive(const std::string &path)
{
    e2e::drive d;
    d.path = path;
    d.model = MODEL;
    d.serial = SERIAL;
    return d;
}

// Sparse drives this large take many seconds to compare even without
// sanitizers; their cylinder count still fits the geometry reply's 16 bits.
constexpr uint64_t BIG_SECTORS = 32ull * 1024 * 1024;  // 16 GiB
constexpr uint64_t BIG_CYLINDERS = BIG_SECTORS / (16 * 63);

lines_t big_drive_block(const std::string &label, const std::string &path)
{
    return e2e::scsi_drive_block(label, path, BIG_CYLINDERS, BIG_SECTORS, MODEL, SERIAL);
}

std::string file_size_and_head(const e2e::workdir &w, const std::string &path)
{
    struct stat st;
    if (stat(w.file(path).c_str(), &st) != 0)
        return "missing";
    FILE *f = fopen(w.file(path).c_str(), "rb");
    std::string head(64 * 512, '\0');
    size_t got = f ? fread(head.data(), 1, head.size(), f) : 0;
    if (f)
        fclose(f);
    return std::to_string(st.st_size) + ":" + head.substr(0, got);
}

// A stop signal ends a long compare after the sector at hand: the log keeps
// every line written before and says why the run ended, with its times, and
// the status tells the signal. Nothing is written to either drive.
TEST(InterruptedRun, DrivediffStoppedBySignalSaysSoInItsLog)
{
    const struct {
        int sig;
        const char *name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        for (const char *path : {"disk/sda", "disk/sdb"}) {
            w.add_drive(scsi_drive(path), fixture::image(1));
            // Holes read as zeros: a long run of matching sectors.
            ASSERT_EQ(truncate(w.file(path).c_str(), (off_t)(BIG_SECTORS * 512)), 0) << path;
        }
        const std::string src_before = file_size_and_head(w, "disk/sda");
        const std::string dst_before = file_size_and_head(w, "disk/sdb");
        // An earlier entry of the run log stays in front of the interrupted one.
        w.write("cmplog.txt", "earlier entry\n");

        const std::vector<std::string> args = {"case-9", "host-1", "op", "disk/sda", "00",
                                               "disk/sdb", "00", "-comment", "stopped by hand"};
        e2e::process p(w, "drivediff", args);
        ASSERT_TRUE(p.started());

        // The compare loop has begun once the source is being read; both drive
        // blocks are written before it.
        bool reading = false;
        for (int i = 0; i < 600 && !reading && p.running(); ++i) {  // at most 30 s
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reading = w.transfers("disk/sda").reads > 0;
        }
        ASSERT_TRUE(reading) << "drivediff never started its compare\n" << p.wait(5).out;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(p.send(c.sig)) << "drivediff ended before it could be interrupted: "
                                      "the drives are too small for this build";

        e2e::result r = p.wait(20);
        EXPECT_EQ(r.signal, 0) << "ended by the signal itself instead of by the program";
        EXPECT_EQ(r.status, 128 + c.sig) << r.out;
        const std::string stopped =
            "Run interrupted by signal " + std::to_string(c.sig) + " (" + c.name + ")";
        const std::string verdict = "Verdict: incomplete (interrupted by signal " +
                                    std::to_string(c.sig) + " (" + c.name + "))";

        lines_t expected = {"earlier entry"};
        for (const lines_t &part : {e2e::log_header("drivediff", args, "stopped by hand"),
                                    big_drive_block("Source", "disk/sda"),
                                    big_drive_block("Destination", "disk/sdb"),
                                    lines_t{stopped, verdict, "run start <CLOCK>", "run finish <CLOCK>",
                                            "elapsed time <ELAPSED>"}})
            expected.insert(expected.end(), part.begin(), part.end());
        // No count: the compare had not ended; and no "Normal exit".
        EXPECT_EQ(e2e::mask(w.read("cmplog.txt")), e2e::text_of(expected));
        const lines_t out = e2e::lines(e2e::mask(r.out));
        // The screen's last line says how the run could have been kept resumable.
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(lines_t(out.end() - 4, out.end()),
                  (lines_t{stopped, verdict, "elapsed time <ELAPSED>",
                           "give -checkpoint FILE to make a long run resumable"}));
        EXPECT_EQ(r.out.find("Normal exit"), std::string::npos);
        EXPECT_EQ(w.transfers("disk/sda").writes + w.transfers("disk/sdb").writes, 0u);
        EXPECT_EQ(file_size_and_head(w, "disk/sda"), src_before);
        EXPECT_EQ(file_size_and_head(w, "disk/sdb"), dst_before);
    }
}

// A run waiting at a prompt ends the same way at once: the read it waits in
// returns, and nothing the operator did not ask for happens after it.
TEST(InterruptedRun, RunWaitingAtAPromptEndsWithTheSignal)
{
    e2e::workdir w;
    fixture::image img(400);
    img.number_sectors(1, 399).set_entry(0, 0, fixture::entry(0x83, 63, 100));
    w.add_drive(scsi_drive("disk/sda"), img);
    w.add_drive(scsi_drive("disk/sdb"), img);
    const struct {
        const char *what;
        const char *program;
        std::vector<std::string> args;
        std::string prompt;
        const char *log;
        bool verdict = false;  // the compare programs say theirs before the times
    } cases[] = {
        {"examine loop", "blockedit", {"t", "h", "o", "disk/sda", "-exam", "-comment", "c"},
         "Enter disk_addr (LBA or C/H/S) offset length (CTRL-D for EOF): ", "cg-sda-xlog.txt"},
        // Stopped at the comment: the sector is not zeroed.
        {"comment prompt before a write", "blockedit", {"t", "h", "o", "disk/sda", "-zero", "5"},
         "Type a descriptive comment and press ENTER\n", "cg-sda-zlog.txt"},
        {"sector pair dialog", "blockdiff",
         {"t", "h", "o", "disk/sda", "S", "disk/sdb", "D", "-comment", "c"},
         "Enter src (base offset) dst (base offset) (CTRL-D to quit): ", "seclog.txt"},
        {"partition prompt", "slicediff",
         {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-comment", "c"}, "Select partition: ",
         "cmpptlog.txt", true},
        {"region assignment question", "regiondiff",
         {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00", "-assign", "-comment", "c"},
         "Assignment correct? [y/n] (default: n)\n", "cmpalog.txt", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        e2e::process p(w, c.program, c.args);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_output(c.prompt, 20)) << p.out();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(p.send(SIGTERM));
        e2e::result r = p.wait(20);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
        const lines_t log = e2e::lines(e2e::mask(w.read(c.log)));
        lines_t tail = {"Run interrupted by signal 15 (SIGTERM)", "run start <CLOCK>",
                        "run finish <CLOCK>", "elapsed time <ELAPSED>"};
        if (c.verdict)
            tail.insert(tail.begin() + 1, "Verdict: incomplete (interrupted by signal 15 (SIGTERM))");
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(lines_t(log.end() - tail.size(), log.end()), tail);
        EXPECT_EQ(w.bytes("disk/sda"), img.bytes());
        EXPECT_EQ(w.bytes("disk/sdb"), img.bytes());
        EXPECT_EQ(w.transfers("disk/sda").writes, 0u);
    }
}

// Each program's first question, asked with standard input open and empty:
// the question must reach the pipe while the program waits for the answer,
// and the end of input then ends the run by itself.
struct prompt_case {
    const char *what;
    const char *program;
    std::vector<std::string> args;
    std::string prompt;
    int status_at_end_of_input;
};

TEST(PromptOnPipe, EachQuestionArrivesBeforeTheProgramReads)
{
    e2e::workdir w;
    fixture::image src(400), dst(400);
    src.number_sectors(1, 399).set_entry(0, 0, fixture::entry(0x83, 63, 100));
    dst.number_sectors(1, 399).set_entry(0, 0, fixture::entry(0x83, 63, 100));
    w.add_drive(scsi_drive("disk/sda"), src);
    w.add_drive(scsi_drive("disk/sdb"), dst);
    w.write("plain.bin", std::string(64, 'p'));

    const std::vector<std::string> two = {"t", "h", "o", "disk/sda", "00", "disk/sdb", "00"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = two;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const prompt_case cases[] = {
        {"sector pair dialog", "blockdiff", with({"-comment", "c"}),
         "Enter src (base offset) dst (base offset) (CTRL-D to quit): ", 0},
        {"comment prompt of the run log", "drivediff", two,
         "Type a descriptive comment and press ENTER\n", 0},
        {"partition prompt", "slicediff", with({"-comment", "c"}),
         "Select partition: ", 1},
        {"region assignment question", "regiondiff", with({"-assign", "-comment", "c"}),
         "Assignment correct? [y/n] (default: n)\n", 0},
        {"examine loop", "blockedit", {"t", "h", "o", "disk/sda", "-exam", "-comment", "c"},
         "Enter disk_addr (LBA or C/H/S) offset length (CTRL-D for EOF): ", 0},
        {"comment prompt after a verified change", "corrupt",
         {"t", "h", "o", "plain.bin", "3", "41"}, "Type a descriptive comment and press ENTER\n",
         0},
    };
    for (const prompt_case &c : cases) {
        SCOPED_TRACE(c.what);
        e2e::process p(w, c.program, c.args);
        ASSERT_TRUE(p.started());
        EXPECT_TRUE(p.wait_for_output(c.prompt, 20))
            << p.command() << ": no prompt on the pipe while input is open\nstdout so far:\n"
            << p.out();
        // Still waiting: the prompt came before the read, not at the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(p.running()) << p.command() << " did not wait for its input\n" << p.out();
        p.close_input();
        e2e::result r = p.wait(20);
        EXPECT_EQ(r.signal, 0) << p.command();
        EXPECT_EQ(r.status, c.status_at_end_of_input) << p.command() << "\n" << r.out;
    }
}

}  // namespace
