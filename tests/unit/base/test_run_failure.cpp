// A layer below the run never ends the program: what cannot go on reaches
// fail_run, which hands the reason to the ending the run installed, or
// throws it to a caller that installed none (a test, a fuzz target). The
// library's own failures (a range list or a digest that cannot be had, a
// reader thread that does not start) come through the same door.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "drivekit.h"

namespace {

struct ended {
    std::string why;
};

[[noreturn]] void end_by_throwing(const char *why)
{
    throw ended{why};
}

// Installs an ending for one test and puts the run's own back after it.
struct failure_scope {
    run_failure_handler before;
    std::new_handler new_before;
    explicit failure_scope(run_failure_handler h)
    {
        before = set_run_failure(h);
        new_before = std::set_new_handler(nullptr);
    }
    ~failure_scope()
    {
        set_run_failure(before);
        std::set_new_handler(new_before);
    }
};

}  // namespace

TEST(RunFailure, WithoutAnEndingTheReasonIsThrown)
{
    failure_scope scope(nullptr);
    try {
        fail_run("Unable to start a reader thread for /dev/sda: Resource temporarily unavailable");
        FAIL() << "fail_run returned";
    } catch (const run_failure &e) {
        EXPECT_STREQ(e.what(),
                     "Unable to start a reader thread for /dev/sda: Resource temporarily unavailable");
    }
    EXPECT_THROW(fail_run_no_memory(), run_failure);
}

TEST(RunFailure, TheInstalledEndingGetsTheReason)
{
    failure_scope scope(end_by_throwing);
    try {
        fail_run("why");
        FAIL() << "fail_run returned";
    } catch (const ended &e) {
        EXPECT_EQ(e.why, "why");
    }
    try {
        fail_run_no_memory();
        FAIL() << "fail_run_no_memory returned";
    } catch (const ended &e) {
        EXPECT_EQ(e.why, "Unable to allocate memory!");
    }
}
