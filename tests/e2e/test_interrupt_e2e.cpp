// Runs that do not end on their own terms: a long compare stopped with SIGINT
// keeps in its run log every line written before, and a program waiting for
// standard input has shown its prompt on a pipe before it waits.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <chrono>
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

TEST(InterruptedRun, DrivediffStoppedWithSigintKeepsHeaderAndDriveBlocks)
{
    e2e::workdir w;
    for (const char *path : {"disk/sda", "disk/sdb"}) {
        w.add_drive(scsi_drive(path), fixture::image(1));
        // Holes read as zeros: a long run of matching sectors.
        ASSERT_EQ(truncate(w.file(path).c_str(), (off_t)(BIG_SECTORS * 512)), 0) << path;
    }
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
    ASSERT_TRUE(p.send(SIGINT)) << "drivediff ended before it could be interrupted: "
                                   "the drives are too small for this build";

    e2e::result r = p.wait(20);
    EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << "\n" << r.out;

    lines_t expected = {"earlier entry"};
    for (const lines_t &part : {e2e::log_header("drivediff", args, "stopped by hand"),
                                big_drive_block("Source", "disk/sda"),
                                big_drive_block("Destination", "disk/sdb")})
        expected.insert(expected.end(), part.begin(), part.end());
    // Nothing more: the compare had not ended, so no count and no trailer.
    EXPECT_EQ(e2e::mask(w.read("cmplog.txt")), e2e::text_of(expected));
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
