// End-to-end runs of the built programs on simulated drives.
//
// A workdir is a fresh temporary folder; programs run with it as their current
// directory, under the simdrive preload library, which answers the drive
// requests for the image files configured with add_drive. Image paths are
// relative to the workdir and are the drive paths handed to the programs, so
// "disk/sda" (index 5 is 's') is a SCSI drive and "disk/hda" an IDE drive.
#ifndef TEST_E2E_H
#define TEST_E2E_H

#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"

namespace e2e {

// What the simulated drive answers for one image file.
struct drive {
    std::string path;              // relative to the workdir, e.g. "disk/hda"
    unsigned heads = 16;           // HDIO_GETGEO (8 bits)
    unsigned sectors = 63;         //   "        (8 bits)
    unsigned cylinders = 0;        //   "        (16 bits); 0: total sectors / (heads * 63)
    bool geometry_fails = false;   // HDIO_GETGEO returns -1 (errno ENOTTY)
    int64_t size_sectors = -1;     // BLKGETSIZE reply; -1: the image's size / 512
    bool size_fails = false;       // BLKGETSIZE returns -1
    std::string model = "SIM DISK MODEL";  // identity bytes 54-93 / inquiry 16-31
    std::string serial = "SIM0001";        // identity bytes 20-39 / page 0x80
    bool identity_fails = false;   // HDIO_GET_IDENTITY returns -1
    bool serial_page_fails = false;  // INQUIRY page 0x80 returns 2 (CHECK CONDITION)
    bool inquiry_fails = false;      // standard INQUIRY returns 2 (CHECK CONDITION)
    // The serial page carries the whole serial (up to 255 characters), the
    // identity only its first 20; the inquiry's product field the first 16
    // characters of model, vendor "SIMVENDR". Other requests: -1, ENOTTY.
    std::vector<uint64_t> read_errors;   // a read touching one of these sectors fails, EIO
    std::vector<uint64_t> zero_reads;    // a read starting at one of these sectors moves 0 bytes
    std::vector<uint64_t> write_errors;  // a write touching one of these sectors fails, EIO
    bool read_only = false;  // write-protected: an open for writing fails, EROFS; BLKROGET 1
    // Bytes per second the drive moves, 0 for no limit: a transfer keeps its
    // caller waiting as long as it takes at that rate, and the drive serves
    // one transfer at a time, whatever the number of threads calling it.
    uint64_t throughput = 0;
    // mmap of the image is let through (never for a drive with read_errors,
    // zero_reads or a throughput); refused with ENODEV otherwise.
    bool mappable = false;
    unsigned logical_sector_size = 512;   // BLKSSZGET
    unsigned physical_sector_size = 512;  // BLKPBSZGET
    // "MAJ:MIN": stat and fstat show a block device with that rdev, whose
    // sysfs entries the workdir's tree holds (workdir::sysfs_file); "" a file.
    std::string block_device;
    std::string vendor = "SIMVENDR";  // inquiry bytes 8-15
    std::string ata_model, ata_firmware;  // page 0x89, answered for vendor "ATA"
    std::string firmware;                 // NVMe Identify Controller, bytes 64-71
    unsigned nvme_namespace = 1;          // NVME_IOCTL_ID, for a block device
    bool nvme_identify_fails = false;     // both NVMe requests fail (ENOTTY)
    // A file of the workdir: LOOP_GET_STATUS64 answers with its device and
    // inode, as a loop device that reads it does; "" refuses it (ENOTTY).
    std::string loop_backing;
    // ATA commands (SG_IO ATA PASS-THROUGH, the IDE driver's requests) are
    // answered when ata is set, with IDENTIFY's user addressable sectors
    // (ata_user), the native max of an HPA, the DCO maximum and the native
    // max of accessible max address as counts (-1: the one before, the
    // first the drive's size), and the feature bits; otherwise they fail
    // (ENOTTY). ata_refuses: a bridge that refuses pass-through.
    bool ata = false, ata_refuses = false;
    int64_t ata_user = -1, ata_native = -1, ata_dco_max = -1, ata_ama_native = -1;
    bool ata_lba48 = true, ata_hpa = false, ata_dco = false, ata_ama = false;
    // NVMe capacities (-1: the namespaces' sum) and namespaces; none: the
    // drive's own namespace alone, as large as the drive.
    int64_t nvme_tnvmcap = -1, nvme_unvmcap = 0;
    bool nvme_ns_management = false;
    struct nvme_ns {
        unsigned nsid;
        uint64_t blocks;
        unsigned lba_shift;
        bool active;
    };
    std::vector<nvme_ns> nvme_namespaces;
};

struct result {
    int status = -1;       // exit status, or -1 when ended by a signal
    int signal = 0;        // the signal that ended it, else 0
    bool timed_out = false;
    std::string out;       // standard output
    std::string err;       // standard error (sanitizer reports land here)
};

// Transfer counts the simulated drive recorded for one image during a run.
// Every read and write call on the image counts, failed and empty ones too.
struct transfer_counts {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t bytes_read = 0;   // bytes the reads delivered
};

// How a run's standard streams and limits differ from the usual pipes.
struct run_options {
    // The program starts with this descriptor closed (as a shell's <&-, >&-, 2>&-).
    bool close_in = false, close_out = false, close_err = false;
    std::string in_path;            // standard input opened on this file of the workdir
    std::string out_path;           // standard output opened (for writing) on this file
    int64_t file_size_limit = -1;   // RLIMIT_FSIZE in bytes; a write past it fails (EFBIG)
    // Under file_size_limit, SIGXFSZ keeps its default action (ending the
    // program) instead of being ignored from the start: the program must
    // ignore it itself for a write past the limit to fail.
    bool file_size_signal = false;
    // Standard output is read up to this many bytes, then its reading end is
    // closed, as "| head -c N" does; 0 closes it before the program starts.
    // result.out holds what was read. -1: read to the end.
    int64_t out_kept = -1;
    // RLIMIT_AS in bytes. The program then runs from DRIVEKIT_PLAIN_BIN_DIR: a
    // build without sanitizers, which cannot start under a small limit.
    int64_t address_space_limit = -1;
    // Standard error (and with out_on_terminal standard output too) on a
    // pseudo-terminal of terminal_columns columns that the test opens, as a
    // shell in a terminal window gives them; result.err then holds what the
    // terminal was sent, through both.
    bool err_on_terminal = false;
    bool out_on_terminal = false;
    unsigned terminal_columns = 120;
};

class workdir {
public:
    workdir();
    ~workdir();
    workdir(const workdir &) = delete;
    workdir &operator=(const workdir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const;  // absolute path inside

    // Writes the image at d.path and configures the drive for later runs.
    void add_drive(const drive &d, const fixture::image &img);
    // Configures a drive without writing an image (path may be missing).
    void add_drive(const drive &d);

    // Runs build/bin/<program> with args (argv[1]...) and standard input text;
    // killed after timeout_s seconds. Adds a test failure when the program
    // ends by a signal, times out, or reports a sanitizer error on stderr.
    // argv[0] is the bare program name ("drivediff", no folder), so usage
    // texts and run logs print a stable name. Environment: TZ=UTC, LC_ALL=C.
    // The workdir keeps the drive configuration and counters in .simdrive/.
    result run(const std::string &program, const std::vector<std::string> &args,
               const std::string &input = "", int timeout_s = 120) const;
    // The same with the streams and limits of options.
    result run(const std::string &program, const std::vector<std::string> &args,
               const run_options &options, const std::string &input = "",
               int timeout_s = 120) const;
    // The same with standard input closed at once (end of input).
    result run_eof(const std::string &program, const std::vector<std::string> &args) const {
        return run(program, args, "");
    }

    std::string read(const std::string &name) const;   // a file of the workdir, "" if missing
    bool exists(const std::string &name) const;
    void write(const std::string &name, const std::string &text) const;
    std::vector<uint8_t> bytes(const std::string &name) const;

    // A file or link of the simulated /sys (path begins "/sys/"): opens and
    // readlinks of /sys paths by the programs reach this tree once it has any.
    void sysfs_file(const std::string &path, const std::string &text);
    void sysfs_link(const std::string &path, const std::string &target);
    // A link in the workdir (e.g. "disk/by-id/x" to "../nvme0n1").
    void link(const std::string &name, const std::string &target) const;

    // Transfers recorded for the drive at path during the last run().
    transfer_counts transfers(const std::string &drive_path) const;
    // The ATA and NVMe commands the drive at path saw during the last run(),
    // as the simulated drive records them ("ata ec 0000 sat16", "nvme 06 01 0").
    // Every run() fails the test on a command outside the allowed list.
    std::vector<std::string> commands(const std::string &drive_path) const;

private:
    void write_config() const;
    std::string path_;
    std::vector<drive> drives_;
    bool sysfs_ = false;
};

// Masks what varies between runs: build dates and times, the compiler version,
// "run start"/"run finish" calendar texts, elapsed times, progress-line
// estimates and clock texts. Each masked field becomes a fixed token:
//   "compiled at <TIME> on <DATE>" (banners, also "... Version 3.1 compiled at"),
//   "compiled on <DATE> at <TIME> using gcc Version <VERSION>" (to line end),
//   "support lib compiled <DATE> at <TIME>",
//   "run start <CLOCK>", "run finish <CLOCK>", "elapsed time <ELAPSED>",
//   progress lines " 45.0%    <REMAINS> remains on <CLOCK>" (percentage kept),
//   "Date: <CLOCK>".
// DATE is "Mmm dd yyyy" (day blank padded), TIME "hh:mm:ss", CLOCK the
// ctime text "Www Mmm dd hh:mm:ss yyyy" (its line end stays), REMAINS h:mm:ss,
// ELAPSED h:m:s. "@(#) ... Created mm/dd/yy at hh:mm:ss" stamps stay: fixed.
std::string mask(const std::string &text);

// Splits text into lines (without their line ends); a last line without a
// line end is kept.
std::vector<std::string> lines(const std::string &text);

// Joins lines, each with its line end.
std::string text_of(const std::vector<std::string> &lines);

// Whether a command the simulated drive recorded is on the allowed list of
// hidden_commands.h.
bool command_allowed(const std::string &recorded);

// The part of text from the first from up to (not including) the next to
// after it, or to the end when no to follows; "" when from is missing.
std::string between(const std::string &text, const std::string &from, const std::string &to);

// The SHA-256 of a whole file as lower-case hex (of no bytes when it is missing).
std::string sha256_of(const std::string &path);

// A drive of 400 sectors numbered from sector 1, one Linux partition at 63 of
// 300 sectors, and byte 7 of sector 200 set to salt: drives that differ in
// salt alone differ in that one byte.
fixture::image drive_image(uint8_t salt);

// The first lines of a run log entry as mask() leaves them: the program's
// stamp, build and library stamp lines, "cmd:" with the program name and
// args (argv[1] on), the TEST line of args 0 to 2, and "Comment: " comment.
std::vector<std::string> log_header(const std::string &program,
                                    const std::vector<std::string> &args,
                                    const std::string &comment);

// The drive block of a SCSI drive of 16 heads and 63 sectors per track in the
// run log, as the drive's probe answered it.
std::vector<std::string> scsi_drive_block(const std::string &label, const std::string &path,
                                          uint64_t cylinders, uint64_t total_sectors,
                                          const std::string &model, const std::string &serial);

// The hidden-area lines of a simulated drive that answers no ATA command (the
// default): the visible size and why the hidden area is unknown.
inline const std::string UNANSWERED_SCSI_HIDDEN_LINE =
    "Hidden area: unknown (IDENTIFY DEVICE through ATA PASS-THROUGH failed: Inappropriate ioctl for device)";
inline const std::string UNANSWERED_IDE_HIDDEN_LINE =
    "Hidden area: unknown (IDENTIFY DEVICE failed: Inappropriate ioctl for device)";
std::vector<std::string> unanswered_hidden_lines(uint64_t total_sectors, bool scsi = true);
// The text of those lines, each with its line end.
inline std::string unanswered_hidden_text(uint64_t total_sectors, bool scsi = true) {
    return "Visible sectors: " + std::to_string(total_sectors) + " (the size the kernel reports)\n" +
           (scsi ? UNANSWERED_SCSI_HIDDEN_LINE : UNANSWERED_IDE_HIDDEN_LINE) + "\n";
}

// The usage lines of the options every compare program adds after its own.
const std::vector<std::string> &suite_usage_lines();
// The usage line of -hash, last in the programs that take it but for the
// window lines after it (hash_usage_lines holds all three).
constexpr const char *HASH_USAGE_LINE =
    "-hash <alg>[,<alg>...]\tHash what is read in the same pass (md5, sha1, sha256, sha512)";
const std::vector<std::string> &hash_usage_lines();

// The content census line of a drive as the run log shows it: label, then
// the shares of zero, one-byte fill and other sectors of sectors, each with
// its largest run (count 0: none), and the unreadable share when there are any.
struct census_expect {
    uint64_t sectors = 0, zero = 0, fill = 0, unreadable = 0;
    uint64_t zero_first = 0, zero_count = 0, fill_first = 0, fill_count = 0;
};
std::string census_line(const std::string &label, const census_expect &c);

// The usage line of -progress, after -hash's.
constexpr const char *PROGRESS_USAGE_LINE =
    "-progress <file>\tAppend the progress to file as JSON Lines, one a second";

// The closing lines of a run log entry as mask() leaves them. A function, so
// that constants of other files may be built from it at start-up.
const std::vector<std::string> &log_trailer();

// Runs command (through the shell) in folder and gives its standard output,
// with its standard error as well when with_stderr; *status is pclose's, -1
// when it could not be started.
std::string shell(const std::string &folder, const std::string &command, int *status,
                  bool with_stderr = false);
// The same, with an expectation that it ended with status 0.
std::string shell_ok(const std::string &folder, const std::string &command, bool with_stderr = false);

// A real loop device over a file (losetup -f --show, with -r unless
// writable), detached whatever way the test ends. device is "" when none
// could be attached, and reason then says why, for the test's skip line.
struct loop_device {
    std::string device, reason;
    explicit loop_device(const std::string &file, bool writable = false);
    ~loop_device();
    loop_device(const loop_device &) = delete;
    loop_device &operator=(const loop_device &) = delete;
};

// Expects every line of wanted among lines, in that order; one failure for
// each that is missing or out of order.
void expect_in_order(const std::vector<std::string> &lines, const std::vector<std::string> &wanted);

}  // namespace e2e

#endif
