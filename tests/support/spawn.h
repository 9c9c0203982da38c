// A program started on the simulated drives of a workdir without waiting for
// its end: the test feeds its standard input piece by piece, watches its
// standard output as it comes, signals it, and then waits for it.
//
// The environment is the one e2e::workdir::run gives (the simdrive preload,
// its configuration, the sanitizer options, TZ=UTC, LC_ALL=C), the current
// directory is the workdir and argv[0] the bare program name.
#ifndef TEST_SPAWN_H
#define TEST_SPAWN_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "e2e.h"

namespace e2e {

class process {
public:
    // Starts build/bin/<program> with args; standard input stays open until
    // close_input(). The drive counters of the workdir start from 0.
    process(const workdir &w, const std::string &program, const std::vector<std::string> &args);
    // Kills (SIGKILL) and reaps a program still running.
    ~process();
    process(const process &) = delete;
    process &operator=(const process &) = delete;

    bool started() const { return pid_ > 0; }
    // The command as text, for failure messages.
    const std::string &command() const { return command_; }

    // Writes text to the program's standard input; false when it cannot.
    bool write_input(const std::string &text);
    void close_input();

    // Collects output until standard output holds text; false when it has
    // not come within timeout_s seconds or the output ended first.
    bool wait_for_output(const std::string &text, double timeout_s);
    // True while the program has not ended (reaps it when it has).
    bool running();
    // Sends sig; false when the program has ended already.
    bool send(int sig);

    // Waits for the end, collecting output, for at most timeout_s seconds,
    // then kills it. Adds a test failure on a timeout or a sanitizer report;
    // an end by a signal is only recorded in the result (a test that sends
    // one expects it).
    result wait(double timeout_s);

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    // Moves what the pipes hold into out_ and err_, waiting up to ms for it.
    void collect(int ms);
    void note_end(int wstatus);

    std::string command_;
    pid_t pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    bool ended_ = false;
    int wstatus_ = 0;
};

}  // namespace e2e

#endif
