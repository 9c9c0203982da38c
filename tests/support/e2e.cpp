// End-to-end runner: temporary work folders, the simulated drive
// configuration, program runs with captured output, and output masking.
#include "e2e.h"
#include "drive/hidden_commands.h"
#include "image_sets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <regex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


extern char **environ;

namespace e2e {

namespace {

const char *const SIM_DIR = ".simdrive";

void make_dirs_for(const std::string &file) {
    for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
        std::string dir = file.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("e2e: cannot create " + dir + ": " + strerror(errno));
    }
}

void write_file(const std::string &path, const std::string &text) {
    make_dirs_for(path);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("e2e: cannot write " + path + ": " + strerror(errno));
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return ::remove(path);
}

std::string join_list(const std::vector<uint64_t> &v) {
    std::string s;
    for (uint64_t x : v) {
        if (!s.empty()) s += ' ';
        s += std::to_string(x);
    }
    return s;
}

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The commands the drive configured index-th saw, one a line.
std::string commands_name(size_t index) {
    return std::string(SIM_DIR) + "/commands-" + std::to_string(index);
}

// Counter file of the drive configured index-th: reads, writes, bytes read.
std::string stats_name(size_t index) {
    return std::string(SIM_DIR) + "/stats-" + std::to_string(index);
}

}  // namespace

workdir::workdir() {
    char tmpl[] = "/tmp/e2e-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("e2e: mkdtemp: ") + strerror(errno));
    path_ = tmpl;
    if (mkdir(file(SIM_DIR).c_str(), 0755) != 0)
        throw std::runtime_error("e2e: cannot create " + file(SIM_DIR));
    write_config();
}

workdir::~workdir() {
    if (getenv("KEEP_E2E")) {
        fprintf(stderr, "e2e: kept %s\n", path_.c_str());
        return;
    }
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string workdir::file(const std::string &name) const {
    if (!name.empty() && name[0] == '/') return name;
    return path_ + "/" + name;
}

void workdir::add_drive(const drive &d, const fixture::image &img) {
    std::string p = file(d.path);
    make_dirs_for(p);
    img.write(p);
    add_drive(d);
}

void workdir::add_drive(const drive &d) {
    bool replaced = false;
    for (drive &known : drives_)
        if (known.path == d.path) {
            known = d;
            replaced = true;
        }
    if (!replaced) drives_.push_back(d);
    write_config();
}

const char *const SYSFS_DIR = ".sysroot";

void workdir::sysfs_file(const std::string &path, const std::string &text) {
    write_file(file(SYSFS_DIR + path), text);
    sysfs_ = true;
    write_config();
}

void workdir::sysfs_link(const std::string &path, const std::string &target) {
    link(SYSFS_DIR + path, target);
    sysfs_ = true;
    write_config();
}

void workdir::link(const std::string &name, const std::string &target) const {
    std::string p = file(name);
    make_dirs_for(p);
    ::unlink(p.c_str());
    if (symlink(target.c_str(), p.c_str()) != 0)
        throw std::runtime_error("e2e: cannot link " + p + ": " + strerror(errno));
}

void workdir::write_config() const {
    std::string c;
    if (sysfs_) c += "sysfs_root " + file(SYSFS_DIR) + "\n";
    for (size_t i = 0; i < drives_.size(); ++i) {
        const drive &d = drives_[i];
        c += "drive " + file(d.path) + "\n";
        c += "stats " + file(stats_name(i)) + "\n";
        c += "heads " + std::to_string(d.heads) + "\n";
        c += "sectors " + std::to_string(d.sectors) + "\n";
        c += "cylinders " + std::to_string(d.cylinders) + "\n";
        c += "size_sectors " + std::to_string(d.size_sectors) + "\n";
        c += "geometry_fails " + std::to_string(d.geometry_fails) + "\n";
        c += "size_fails " + std::to_string(d.size_fails) + "\n";
        c += "identity_fails " + std::to_string(d.identity_fails) + "\n";
        c += "serial_page_fails " + std::to_string(d.serial_page_fails) + "\n";
        c += "inquiry_fails " + std::to_string(d.inquiry_fails) + "\n";
        c += "model " + d.model + "\n";
        c += "serial " + d.serial + "\n";
        c += "read_errors " + join_list(d.read_errors) + "\n";
        c += "zero_reads " + join_list(d.zero_reads) + "\n";
        c += "write_errors " + join_list(d.write_errors) + "\n";
        c += "read_only " + std::to_string(d.read_only) + "\n";
        c += "mappable " + std::to_string(d.mappable) + "\n";
        if (d.throughput != 0)
            c += "throughput " + std::to_string(d.throughput) + "\n";
        c += "logical_sector_size " + std::to_string(d.logical_sector_size) + "\n";
        c += "physical_sector_size " + std::to_string(d.physical_sector_size) + "\n";
        if (!d.block_device.empty()) c += "block_device " + d.block_device + "\n";
        c += "vendor " + d.vendor + "\n";
        c += "ata_model " + d.ata_model + "\n";
        c += "ata_firmware " + d.ata_firmware + "\n";
        c += "firmware " + d.firmware + "\n";
        c += "namespace " + std::to_string(d.nvme_namespace) + "\n";
        c += "nvme_identify_fails " + std::to_string(d.nvme_identify_fails) + "\n";
        if (!d.loop_backing.empty()) c += "loop_backing " + file(d.loop_backing) + "\n";
        c += "command_log " + file(commands_name(i)) + "\n";
        c += "ata " + std::to_string(d.ata) + "\n";
        c += "ata_refuses " + std::to_string(d.ata_refuses) + "\n";
        c += "ata_user " + std::to_string(d.ata_user) + "\n";
        c += "ata_native " + std::to_string(d.ata_native) + "\n";
        c += "ata_dco_max " + std::to_string(d.ata_dco_max) + "\n";
        c += "ata_ama_native " + std::to_string(d.ata_ama_native) + "\n";
        c += "ata_lba48 " + std::to_string(d.ata_lba48) + "\n";
        c += "ata_hpa " + std::to_string(d.ata_hpa) + "\n";
        c += "ata_dco " + std::to_string(d.ata_dco) + "\n";
        c += "ata_ama " + std::to_string(d.ata_ama) + "\n";
        c += "nvme_tnvmcap " + std::to_string(d.nvme_tnvmcap) + "\n";
        c += "nvme_unvmcap " + std::to_string(d.nvme_unvmcap) + "\n";
        c += "nvme_ns_management " + std::to_string(d.nvme_ns_management) + "\n";
        for (const drive::nvme_ns &n : d.nvme_namespaces)
            c += "nvme_ns " + std::to_string(n.nsid) + " " + std::to_string(n.blocks) + " " +
                 std::to_string(n.lba_shift) + " " + std::to_string(n.active) + "\n";
    }
    write_file(file(std::string(SIM_DIR) + "/config"), c);
}

transfer_counts workdir::transfers(const std::string &drive_path) const {
    transfer_counts t;
    for (size_t i = 0; i < drives_.size(); ++i) {
        if (drives_[i].path != drive_path) continue;
        FILE *f = fopen(file(stats_name(i)).c_str(), "rb");
        if (!f) return t;
        uint64_t v[3] = {0, 0, 0};
        if (fread(v, sizeof v, 1, f) == 1) {
            t.reads = v[0];
            t.writes = v[1];
            t.bytes_read = v[2];
        }
        fclose(f);
        return t;
    }
    ADD_FAILURE() << "e2e: no drive configured at " << drive_path;
    return t;
}

result workdir::run(const std::string &program, const std::vector<std::string> &args,
                    const std::string &input, int timeout_s) const {
    return run(program, args, run_options{}, input, timeout_s);
}

result workdir::run(const std::string &program, const std::vector<std::string> &args,
                    const run_options &options, const std::string &input, int timeout_s) const {
    // Fresh counters and command logs for this run.
    for (size_t i = 0; i < drives_.size(); ++i) {
        write_file(file(stats_name(i)), std::string(3 * sizeof(uint64_t), '\0'));
        write_file(file(commands_name(i)), "");
    }

    const std::string exe =
        std::string(options.address_space_limit >= 0 ? DRIVEKIT_PLAIN_BIN_DIR : DRIVEKIT_BIN_DIR) +
        "/" + program;
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
        std::string v = *e;
        static const char *const replaced[] = {"LD_PRELOAD=", "SIMDRIVE_CONFIG=", "ASAN_OPTIONS=",
                                               "UBSAN_OPTIONS=", "TSAN_OPTIONS=", "TZ=", "LC_ALL=",
                                               "LANG="};
        bool skip = false;
        for (const char *r : replaced)
            if (v.rfind(r, 0) == 0) skip = true;
        if (!skip) env_text.push_back(v);
    }
    env_text.push_back(std::string("LD_PRELOAD=") + SIMDRIVE_PATH);
    env_text.push_back("SIMDRIVE_CONFIG=" + file(std::string(SIM_DIR) + "/config"));
    env_text.push_back("ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=0");
    env_text.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    env_text.push_back("TSAN_OPTIONS=halt_on_error=1");
    env_text.push_back("TZ=UTC");
    env_text.push_back("LC_ALL=C");
    std::vector<char *> envp;
    for (std::string &s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_text;
    arg_text.push_back(program);
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : arg_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in_p[2], out_p[2], err_p[2], exec_p[2];
    if (pipe2(in_p, O_CLOEXEC) || pipe2(out_p, O_CLOEXEC) || pipe2(err_p, O_CLOEXEC) ||
        pipe2(exec_p, O_CLOEXEC))
        throw std::runtime_error(std::string("e2e: pipe: ") + strerror(errno));
    int term_master = -1, term_slave = -1;
    if (options.err_on_terminal) {
        struct winsize ws {};
        ws.ws_row = 40;
        ws.ws_col = (unsigned short)options.terminal_columns;
        if (openpty(&term_master, &term_slave, nullptr, nullptr, &ws) != 0)
            throw std::runtime_error(std::string("e2e: openpty: ") + strerror(errno));
        // Line ends as the program writes them: no carriage returns added.
        struct termios tio;
        if (tcgetattr(term_slave, &tio) == 0) {
            tio.c_oflag &= ~(tcflag_t)OPOST;
            tcsetattr(term_slave, TCSANOW, &tio);
        }
        fcntl(term_master, F_SETFD, FD_CLOEXEC);
        fcntl(term_slave, F_SETFD, FD_CLOEXEC);
    }

    // A program that stops reading its input must not end the test process.
    struct sigaction ignore {}, old_pipe {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);

    // No reader from the start means none even for the program's first write:
    // closed before the program exists, not after, where a slow test process
    // could let a fast program write its whole output into the pipe first.
    if (options.out_kept == 0) {
        close(out_p[0]);
        out_p[0] = -1;
    }

    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("e2e: fork: ") + strerror(errno));
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_p[0], 0);
        dup2(out_p[1], 1);
        dup2(err_p[1], 2);
        if (term_slave >= 0) {
            dup2(term_slave, 2);
            if (options.out_on_terminal)
                dup2(term_slave, 1);
        }
        if (!options.in_path.empty()) {
            int in = open(file(options.in_path).c_str(), O_RDONLY);
            if (in >= 0) {
                dup2(in, 0);
                close(in);
            }
        }
        if (!options.out_path.empty()) {
            int out = open(file(options.out_path).c_str(), O_WRONLY);
            if (out >= 0) {
                dup2(out, 1);
                close(out);
            }
        }
        if (options.close_in) close(0);
        if (options.close_out) close(1);
        if (options.close_err) close(2);
        if (options.file_size_limit >= 0) {
            // Ignored, the signal stays ignored across exec: the write fails instead.
            signal(SIGXFSZ, options.file_size_signal ? SIG_DFL : SIG_IGN);
            rlimit limit{(rlim_t)options.file_size_limit, (rlim_t)options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.address_space_limit >= 0) {
            rlimit limit{(rlim_t)options.address_space_limit, (rlim_t)options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        int e = 0;
        if (chdir(path_.c_str()) == 0) {
            execve(exe.c_str(), argv.data(), envp.data());
        }
        e = errno;
        ssize_t w = ::write(exec_p[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(in_p[0]);
    close(out_p[1]);
    close(err_p[1]);
    close(exec_p[1]);
    if (term_slave >= 0) {
        // The terminal's text is read in place of the standard error pipe.
        close(term_slave);
        close(err_p[0]);
        err_p[0] = term_master;
    }

    int exec_errno = 0;
    ssize_t got = ::read(exec_p[0], &exec_errno, sizeof exec_errno);
    close(exec_p[0]);
    bool exec_failed = got == static_cast<ssize_t>(sizeof exec_errno);

    result r;
    int in_fd = in_p[1];
    size_t in_done = 0;
    if (input.empty() || exec_failed) {
        close(in_fd);
        in_fd = -1;
    } else {
        set_nonblock(in_fd);
    }
    int out_fd = out_p[0], err_fd = err_p[0];  // out_fd -1: no reader from the start
    const double deadline = now_s() + timeout_s;
    char buf[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        double left = deadline - now_s();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        int in_at = -1, out_at = -1, err_at = -1;
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_at = n++; }
        if (out_fd >= 0) { fds[n] = {out_fd, POLLIN, 0}; out_at = n++; }
        if (err_fd >= 0) { fds[n] = {err_fd, POLLIN, 0}; err_at = n++; }
        int ms = static_cast<int>(left * 1000) + 1;
        if (ms > 1000) ms = 1000;
        int rc = poll(fds, n, ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_at >= 0 && fds[in_at].revents) {
            ssize_t w = ::write(in_fd, input.data() + in_done, input.size() - in_done);
            if (w > 0) in_done += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_done == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        auto drain = [&](int at, int &fd, std::string &to) {
            if (at < 0 || !fds[at].revents) return;
            ssize_t k = ::read(fd, buf, sizeof buf);
            if (k > 0) {
                to.append(buf, static_cast<size_t>(k));
            } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(fd);
                fd = -1;
            }
        };
        drain(out_at, out_fd, r.out);
        drain(err_at, err_fd, r.err);
        if (out_fd >= 0 && options.out_kept > 0 &&
            r.out.size() >= static_cast<size_t>(options.out_kept)) {
            r.out.resize(static_cast<size_t>(options.out_kept));
            close(out_fd);  // the reader goes away, as head does
            out_fd = -1;
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);

    // The output is closed; the program may still be running.
    int wstatus = 0;
    for (;;) {
        pid_t w = waitpid(pid, &wstatus, r.timed_out ? 0 : WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
        if (w == 0) {
            if (now_s() >= deadline) {
                r.timed_out = true;
                kill(pid, SIGKILL);
            } else {
                usleep(2000);
            }
        }
    }
    sigaction(SIGPIPE, &old_pipe, nullptr);

    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.status = -1;
        r.signal = WTERMSIG(wstatus);
    }

    std::string cmd = program;
    for (const std::string &a : args) cmd += " '" + a + "'";
    if (exec_failed) {
        ADD_FAILURE() << "e2e: cannot run " << exe << ": " << strerror(exec_errno);
    } else if (r.timed_out) {
        ADD_FAILURE() << "e2e: " << cmd << " did not end within " << timeout_s << " s\nstdout:\n"
                      << r.out << "\nstderr:\n" << r.err;
    } else if (r.signal != 0) {
        ADD_FAILURE() << "e2e: " << cmd << " ended by signal " << r.signal << " ("
                      << strsignal(r.signal) << ")\nstderr:\n" << r.err;
    }
    for (const char *marker : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
        if (r.err.find(marker) != std::string::npos) {
            ADD_FAILURE() << "e2e: " << cmd << " reported a sanitizer error:\n" << r.err;
            break;
        }
    // No run may send a drive anything but the read-only commands.
    for (const drive &d : drives_)
        for (const std::string &c : commands(d.path))
            if (!command_allowed(c))
                ADD_FAILURE() << "e2e: " << cmd << " sent " << d.path << " a command outside the allowed list: " << c;
    return r;
}

std::vector<std::string> workdir::commands(const std::string &drive_path) const {
    for (size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i].path == drive_path) return lines(read(commands_name(i)));
    ADD_FAILURE() << "e2e: no drive configured at " << drive_path;
    return {};
}

bool command_allowed(const std::string &recorded) {
    unsigned a = 0, b = 0, nsid = 0;
    char path[32];
    if (sscanf(recorded.c_str(), "ata %x %x %31s", &a, &b, path) == 3)
        return allowed_ata(static_cast<uint8_t>(a), static_cast<uint16_t>(b)) != nullptr;
    if (sscanf(recorded.c_str(), "nvme %x %x %u", &a, &b, &nsid) == 3)
        return allowed_nvme(static_cast<uint8_t>(a), static_cast<uint8_t>(b)) != nullptr;
    return false;
}

std::string workdir::read(const std::string &name) const {
    std::vector<uint8_t> b = fixture::read_file_bytes(file(name));
    return std::string(b.begin(), b.end());
}

bool workdir::exists(const std::string &name) const {
    struct stat st;
    return ::stat(file(name).c_str(), &st) == 0;
}

void workdir::write(const std::string &name, const std::string &text) const {
    write_file(file(name), text);
}

std::vector<uint8_t> workdir::bytes(const std::string &name) const {
    return fixture::read_file_bytes(file(name));
}

std::string mask(const std::string &text) {
    // __DATE__ "Mar  5 2005", __TIME__ "09:09:12", ctime "Fri Mar 25 19:16:46 2005".
    static const std::string DATE = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}";
    static const std::string TIME = "[0-9]{2}:[0-9]{2}:[0-9]{2}";
    static const std::string CLOCK = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] " + TIME + " [0-9]{4}";
    struct rule {
        const char *key;
        std::regex re;
        const char *with;
    };
    static const rule rules[] = {
        {"compiled at ", std::regex("compiled at " + TIME + " on " + DATE), "compiled at <TIME> on <DATE>"},
        {"compiled on ", std::regex("compiled on " + DATE + " at " + TIME + " using gcc Version .*"),
         "compiled on <DATE> at <TIME> using gcc Version <VERSION>"},
        {"support lib compiled ", std::regex("support lib compiled " + DATE + " at " + TIME),
         "support lib compiled <DATE> at <TIME>"},
        {"run start ", std::regex("run start " + CLOCK), "run start <CLOCK>"},
        {"run finish ", std::regex("run finish " + CLOCK), "run finish <CLOCK>"},
        {"elapsed time ", std::regex("elapsed time [0-9]+:[0-9]+:[0-9]+"), "elapsed time <ELAPSED>"},
        {" remains on ", std::regex("[0-9]+:[0-9]{2}:[0-9]{2} remains on " + CLOCK),
         "<REMAINS> remains on <CLOCK>"},
        {"Date: ", std::regex("Date: " + CLOCK), "Date: <CLOCK>"},
    };
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(pos, stop - pos);
        for (const rule &r : rules)
            if (line.find(r.key) != std::string::npos) line = std::regex_replace(line, r.re, r.with);
        out += line;
        if (end == std::string::npos) break;
        out += '\n';
        pos = end + 1;
    }
    return out;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            v.push_back(text.substr(pos));
            break;
        }
        v.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return v;
}

std::string text_of(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

std::string between(const std::string &text, const std::string &from, const std::string &to) {
    size_t a = text.find(from);
    if (a == std::string::npos)
        return "";
    size_t b = text.find(to, a);
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::string sha256_of(const std::string &path) {
    return fixture::sha256_hex(fixture::read_file_bytes(path));
}

fixture::image drive_image(uint8_t salt) {
    fixture::image img(400);
    img.number_sectors(1, 399).set_entry(0, 0, fixture::entry(0x83, 63, 300));
    img.set_byte(200, 7, salt);
    return img;
}

std::vector<std::string> log_header(const std::string &program,
                                    const std::vector<std::string> &args,
                                    const std::string &comment) {
    // Each program's own stamp, fixed in its source.
    static const std::map<std::string, std::string> stamps = {
        {"blockdiff", "@(#) blockdiff Linux Version 1.3 Created 03/18/05 at 14:39:56"},
        {"blockedit", "@(#) blockedit Linux Version 1.5 Created 03/15/05 at 17:24:32"},
        {"corrupt", "@(#) corrupt Linux Version 1.2 Created 02/18/05 at 08:49:40"},
        {"drivediff", "@(#) drivediff Linux Version 1.2 Created 02/18/05 at 08:49:40"},
        {"regiondiff", "@(#) regiondiff Linux Version 1.4 Created 03/25/05 at 19:16:24"},
        {"slicediff", "@(#) slicediff Linux Version 1.3 Created 03/15/05 at 17:25:33"},
    };
    std::string cmd = "cmd: " + program;
    for (const std::string &a : args)
        cmd += " " + a;
    return {
        program + " " + stamps.at(program),
        "compiled on <DATE> at <TIME> using gcc Version <VERSION>",
        "@(#) drivekit Linux Version 1.5 Created 03/21/05 at 09:09:12 ",
        "support lib compiled <DATE> at <TIME>",
        "@(#) drivekit Linux Version 1.1 Created 02/10/05 at 10:53:24",
        cmd,
        "TEST " + args.at(0) + " HOST " + args.at(1) + " OPERATOR " + args.at(2) + " ",
        "Comment: " + comment,
    };
}

std::vector<std::string> scsi_drive_block(const std::string &label, const std::string &path,
                                          uint64_t cylinders, uint64_t total_sectors,
                                          const std::string &model, const std::string &serial) {
    char max_line[64], count_line[64];
    snprintf(max_line, sizeof max_line, "%05llu/015/63 (max cyl/hd values)",
             (unsigned long long)(cylinders - 1));
    snprintf(count_line, sizeof count_line, "%05llu/016/63 (number of cyl/hd)",
             (unsigned long long)cylinders);
    return {label + " Drive " + path,
            max_line,
            count_line,
            std::to_string(total_sectors) + " total number of sectors",
            "Non-IDE disk",
            "Model (" + model + ") serial # (" + serial + ")",
            "Visible sectors: " + std::to_string(total_sectors) + " (the size the kernel reports)",
            UNANSWERED_SCSI_HIDDEN_LINE};
}

std::vector<std::string> unanswered_hidden_lines(uint64_t total_sectors, bool scsi) {
    return {"Visible sectors: " + std::to_string(total_sectors) + " (the size the kernel reports)",
            scsi ? UNANSWERED_SCSI_HIDDEN_LINE : UNANSWERED_IDE_HIDDEN_LINE};
}

std::string census_line(const std::string &label, const census_expect &c) {
    auto pct = [&](uint64_t n) {
        char t[32];
        snprintf(t, sizeof t, "%.1f", c.sectors == 0 ? 0.0 : 100.0 * (double)n / (double)c.sectors);
        return std::string(t);
    };
    auto run = [](uint64_t first, uint64_t count) {
        return count == 0 ? std::string()
                          : " (largest run LBA " + std::to_string(first) + "-" +
                                std::to_string(first + count - 1) + ")";
    };
    std::string line = label + ": " + pct(c.zero) + " % zero sectors" + run(c.zero_first, c.zero_count) +
                       ", " + pct(c.fill) + " % one-byte fill" + run(c.fill_first, c.fill_count) + ", " +
                       pct(c.sectors - c.zero - c.fill - c.unreadable) + " % other";
    if (c.unreadable != 0)
        line += ", " + pct(c.unreadable) + " % unreadable";
    return line;
}

const std::vector<std::string> &hash_usage_lines() {
    static const std::vector<std::string> lines = {
        HASH_USAGE_LINE,
        "-hash_window <size>\tAlso hash each drive in windows of size bytes (K, M, G; with -hash)",
        "-hash_log <file>\tWrite the window digests to file, one line per window and algorithm",
    };
    return lines;
}

const std::vector<std::string> &suite_usage_lines() {
    static const std::vector<std::string> lines = {
        "-image\tRead a regular file as a raw disk image",
        "-report <file>\tWrite a JSON report of the run",
        "-map <file.svg>\tDraw an SVG map of the run",
        "-verdict_status\tExit status 0 identical, 1 differs, 2 incomplete or trouble",
        "-mapfile <file>\tWrite the result as a GNU ddrescue mapfile of the destination",
        "-dfxml <file>\tWrite a DFXML document of the run",
    };
    return lines;
}

const std::vector<std::string> &log_trailer() {
    static const std::vector<std::string> lines = {"run start <CLOCK>", "run finish <CLOCK>",
                                                   "elapsed time <ELAPSED>", "Normal exit"};
    return lines;
}

std::string shell(const std::string &folder, const std::string &command, int *status,
                  bool with_stderr) {
    const std::string full =
        "cd '" + folder + "' && " + (with_stderr ? "(" + command + ") 2>&1" : command);
    std::string out;
    FILE *p = popen(full.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string shell_ok(const std::string &folder, const std::string &command, bool with_stderr) {
    int status = 0;
    std::string out = shell(folder, command, &status, with_stderr);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

loop_device::loop_device(const std::string &file, bool writable) {
    if (geteuid() != 0) {
        reason = "not root: losetup cannot attach a loop device";
        return;
    }
    int status = 0;
    std::string out = shell("/", std::string("losetup ") + (writable ? "" : "-r ") + "-f --show '" + file + "'",
                            &status, true);
    if (status == 0 && out.rfind("/dev/loop", 0) == 0) {
        device = out.substr(0, out.find('\n'));
        return;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    reason = "losetup cannot attach a loop device here" + (out.empty() ? std::string() : ": " + out);
}

loop_device::~loop_device() {
    if (!device.empty()) {
        EXPECT_EQ(system(("losetup -d " + device).c_str()), 0) << "could not detach " << device;
    }
}

void expect_in_order(const std::vector<std::string> &lines, const std::vector<std::string> &wanted) {
    size_t at = 0;
    for (const std::string &line : wanted) {
        size_t i = at;
        while (i < lines.size() && lines[i] != line)
            i++;
        EXPECT_LT(i, lines.size()) << "missing or out of order: " << line;
        if (i < lines.size())
            at = i + 1;
    }
}

}  // namespace e2e
