// Programs started without waiting: pipes for all three standard streams,
// output collected on demand, signals, and a bounded wait for the end.
#include "spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace e2e {

namespace {

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Every drive counter file the simdrive configuration names starts at 0,
// as workdir::run starts them.
void reset_counters(const workdir &w)
{
    FILE *config = fopen(w.file(".simdrive/config").c_str(), "r");
    if (!config)
        return;
    char line[8192];
    while (fgets(line, sizeof line, config)) {  // one line per pass: ends with the file
        if (strncmp(line, "stats ", 6) != 0)
            continue;
        std::string path = line + 6;
        if (!path.empty() && path.back() == '\n')
            path.pop_back();
        FILE *f = fopen(path.c_str(), "wb");
        if (!f)
            continue;
        const char zeros[3 * sizeof(uint64_t)] = {};
        fwrite(zeros, 1, sizeof zeros, f);
        fclose(f);
    }
    fclose(config);
}

// A program whose input end was closed must not end the test process.
struct ignore_sigpipe {
    ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }
} const ignoring_sigpipe;

}  // namespace

process::process(const workdir &w, const std::string &program,
                 const std::vector<std::string> &args)
{
    command_ = program;
    for (const std::string &a : args)
        command_ += " '" + a + "'";
    reset_counters(w);

    // The environment of workdir::run.
    const std::string exe = std::string(DRIVEKIT_BIN_DIR) + "/" + program;
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
        std::string v = *e;
        static const char *const replaced[] = {"LD_PRELOAD=", "SIMDRIVE_CONFIG=", "ASAN_OPTIONS=",
                                               "UBSAN_OPTIONS=", "TSAN_OPTIONS=", "TZ=", "LC_ALL=",
                                               "LANG="};
        bool skip = false;
        for (const char *r : replaced)
            if (v.rfind(r, 0) == 0)
                skip = true;
        if (!skip)
            env_text.push_back(v);
    }
    env_text.push_back(std::string("LD_PRELOAD=") + SIMDRIVE_PATH);
    env_text.push_back("SIMDRIVE_CONFIG=" + w.file(".simdrive/config"));
    env_text.push_back("ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=0");
    env_text.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    env_text.push_back("TSAN_OPTIONS=halt_on_error=1");
    env_text.push_back("TZ=UTC");
    env_text.push_back("LC_ALL=C");
    std::vector<char *> envp;
    for (std::string &s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_text;
    arg_text.push_back(program);
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : arg_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int in_p[2], out_p[2], err_p[2], exec_p[2];
    if (pipe2(in_p, O_CLOEXEC) || pipe2(out_p, O_CLOEXEC) || pipe2(err_p, O_CLOEXEC) ||
        pipe2(exec_p, O_CLOEXEC))
        throw std::runtime_error(std::string("spawn: pipe: ") + strerror(errno));

    const std::string dir = w.path();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("spawn: fork: ") + strerror(errno));
    if (pid == 0) {
        // A shell may start tests with SIGINT ignored, and that would pass
        // through exec: the program gets the dispositions an operator's has.
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM})
            signal(sig, SIG_DFL);
        dup2(in_p[0], 0);
        dup2(out_p[1], 1);
        dup2(err_p[1], 2);
        if (chdir(dir.c_str()) == 0)
            execve(exe.c_str(), argv.data(), envp.data());
        int e = errno;
        ssize_t n = ::write(exec_p[1], &e, sizeof e);
        (void)n;
        _exit(127);
    }
    close(in_p[0]);
    close(out_p[1]);
    close(err_p[1]);
    close(exec_p[1]);
    int exec_errno = 0;
    ssize_t got = ::read(exec_p[0], &exec_errno, sizeof exec_errno);
    close(exec_p[0]);
    pid_ = pid;
    in_fd_ = in_p[1];
    out_fd_ = out_p[0];
    err_fd_ = err_p[0];
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
    if (got == static_cast<ssize_t>(sizeof exec_errno))
        ADD_FAILURE() << "spawn: cannot run " << exe << ": " << strerror(exec_errno);
}

process::~process()
{
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        int ws = 0;
        while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {in_fd_, out_fd_, err_fd_})
        if (fd >= 0)
            close(fd);
}

bool process::write_input(const std::string &text)
{
    size_t done = 0;
    while (in_fd_ >= 0 && done < text.size()) {  // each pass writes or gives up
        ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return done == text.size();
}

void process::close_input()
{
    if (in_fd_ >= 0)
        close(in_fd_);
    in_fd_ = -1;
}

void process::collect(int ms)
{
    pollfd fds[2];
    int n = 0;
    int out_at = -1, err_at = -1;
    if (out_fd_ >= 0) {
        fds[n] = {out_fd_, POLLIN, 0};
        out_at = n++;
    }
    if (err_fd_ >= 0) {
        fds[n] = {err_fd_, POLLIN, 0};
        err_at = n++;
    }
    if (n == 0) {
        if (ms > 0)
            usleep(static_cast<useconds_t>(ms) * 1000);
        return;
    }
    if (poll(fds, n, ms) <= 0)
        return;
    char buf[65536];
    auto drain = [&](int at, int &fd, std::string &to) {
        if (at < 0 || !fds[at].revents)
            return;
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k > 0) {
            to.append(buf, static_cast<size_t>(k));
        } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fd);
            fd = -1;
        }
    };
    drain(out_at, out_fd_, out_);
    drain(err_at, err_fd_, err_);
}

bool process::wait_for_output(const std::string &text, double timeout_s)
{
    const double deadline = now_s() + timeout_s;
    while (out_.find(text) == std::string::npos) {  // bounded by the deadline
        if (out_fd_ < 0)
            return false;
        double left = deadline - now_s();
        if (left <= 0)
            return false;
        collect(left > 0.1 ? 100 : static_cast<int>(left * 1000) + 1);
    }
    return true;
}

void process::note_end(int wstatus)
{
    ended_ = true;
    wstatus_ = wstatus;
}

bool process::running()
{
    if (pid_ <= 0 || ended_)
        return false;
    int ws = 0;
    pid_t w = waitpid(pid_, &ws, WNOHANG);
    if (w == pid_) {
        note_end(ws);
        return false;
    }
    return w == 0;
}

bool process::send(int sig)
{
    if (!running())
        return false;
    return kill(pid_, sig) == 0;
}

result process::wait(double timeout_s)
{
    result r;
    const double deadline = now_s() + timeout_s;
    // Output first: a program blocked on a full pipe would never end.
    while (out_fd_ >= 0 || err_fd_ >= 0) {  // bounded by the deadline
        if (now_s() >= deadline) {
            r.timed_out = true;
            break;
        }
        collect(100);
    }
    while (!r.timed_out && running()) {  // bounded by the deadline
        if (now_s() >= deadline)
            r.timed_out = true;
        else
            usleep(2000);
    }
    if (r.timed_out && !ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int ws = 0;
        while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
        }
        note_end(ws);
    }
    if (ended_) {
        if (WIFEXITED(wstatus_)) {
            r.status = WEXITSTATUS(wstatus_);
        } else if (WIFSIGNALED(wstatus_)) {
            r.status = -1;
            r.signal = WTERMSIG(wstatus_);
        }
    }
    r.out = out_;
    r.err = err_;
    if (r.timed_out)
        ADD_FAILURE() << "spawn: " << command_ << " did not end within " << timeout_s
                      << " s\nstdout:\n" << out_ << "\nstderr:\n" << err_;
    for (const char *marker : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
        if (err_.find(marker) != std::string::npos) {
            ADD_FAILURE() << "spawn: " << command_ << " reported a sanitizer error:\n" << err_;
            break;
        }
    return r;
}

}  // namespace e2e
