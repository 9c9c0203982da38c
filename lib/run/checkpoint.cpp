// Checkpoint files: written whole and atomically, read whole and checked.
#include "run/checkpoint.h"
#include "base/hex.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "output/record.h"
#include "run/run.h"

namespace {

const char *const MAGIC = "drivekit-checkpoint";
constexpr size_t MAX_TEXT = 64u << 20;

// A field of bytes as hexadecimal, "-" when empty.
std::string hex_of(const std::string &bytes)
{
    return bytes.empty() ? "-" : hex_text(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

bool unhex(const std::string &text, std::string *out)
{
    out->clear();
    if (text == "-")
        return true;
    std::string bytes(text.size() / 2, '\0');
    size_t n = 0;
    if (!parse_hex(text, reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), &n))
        return false;
    *out = bytes;
    return true;
}

std::string u(uint64_t v)
{
    return std::to_string(v);
}

void ranges_text(std::string &out, const char *name, const std::vector<lba_range> &ranges)
{
    out += std::string(name) + " " + u(ranges.size()) + "\n";
    for (const lba_range &r : ranges)
        out += "r " + u(r.low) + " " + u(r.high) + "\n";
}

// The reader: one line at a time, each split into words.
struct lines_in {
    explicit lines_in(const std::string &t) : text(t) {}
    const std::string &text;
    size_t at = 0;
    std::vector<std::string> words;
    std::string why;

    bool next(const char *key, size_t count)
    {
        if (!why.empty())
            return false;
        if (at >= text.size()) {
            why = std::string("it ends before its ") + key + " line";
            return false;
        }
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            why = "its last line is cut short";
            return false;
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        words.clear();
        size_t p = 0;
        while (p <= line.size()) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos)
                q = line.size();
            words.push_back(line.substr(p, q - p));
            p = q + 1;
        }
        if (words.size() != count + 1 || words[0] != key) {
            why = std::string("its ") + key + " line is not as written";
            return false;
        }
        return true;
    }
    bool number(size_t i, uint64_t *v, uint64_t max = UINT64_MAX)
    {
        const std::string &w = words[i];
        if (w.empty() || w.size() > 20 || w.find_first_not_of("0123456789") != std::string::npos ||
            (w.size() > 1 && w[0] == '0')) {
            why = "a number in its " + words[0] + " line is not a number";
            return false;
        }
        errno = 0;
        unsigned long long n = strtoull(w.c_str(), nullptr, 10);
        if (errno != 0 || n > max) {
            why = "a number in its " + words[0] + " line is out of range";
            return false;
        }
        *v = n;
        return true;
    }
    bool string(size_t i, std::string *s, size_t max = 4096)
    {
        if (!unhex(words[i], s) || s->size() > max) {
            why = "a text in its " + words[0] + " line is not as written";
            return false;
        }
        return true;
    }
    bool digest(size_t i, std::string *s)
    {
        const std::string &w = words[i];
        if (w != "-" && (w.size() != 64 || w.find_first_not_of("0123456789abcdef") != std::string::npos)) {
            why = "a digest in its " + words[0] + " line is not as written";
            return false;
        }
        *s = w == "-" ? "" : w;
        return true;
    }
    bool ranges(const char *key, std::vector<lba_range> *out, uint64_t limit)
    {
        uint64_t n;
        if (!next(key, 1) || !number(1, &n, (text.size() - at) / 6 + 1))
            return false;
        out->clear();
        for (uint64_t k = 0; k < n; k++) {
            lba_range r;
            if (!next("r", 2) || !number(1, &r.low) || !number(2, &r.high))
                return false;
            // Ascending and apart, inside what was examined: as the run made them.
            if (r.low > r.high || r.high >= limit ||
                (!out->empty() && r.low <= out->back().high + 1)) {
                why = std::string("its ") + key + " ranges are not in order";
                return false;
            }
            out->push_back(r);
        }
        return true;
    }
};

std::string choice_text(const hash_choice &c)
{
    std::string out;
    for (int i = 0; i < c.count; i++)
        out += std::string(i == 0 ? "" : ",") + hash_alg_name(c.algs[i]);
    return out;
}

std::string or_dash(const std::string &s)
{
    return s.empty() ? "-" : s;
}

// Each drive's digests: the span, then per algorithm its state and its windows.
void spans_text(std::string &out, const std::vector<span_state> &spans)
{
    out += "hashes " + u(spans.size()) + "\n";
    for (const span_state &sp : spans) {
        out += "span " + u(sp.first) + " " + u(sp.count) + " " + u(sp.at) + " " + choice_text(sp.choice) + " " +
               u(sp.window_sectors) + "\n";
        for (int i = 0; i < sp.choice.count; i++) {
            const span_alg_state &a = sp.algs[i];
            out += "alg " + u(a.unreadable) + " " + u(a.mark_taken) + " " + u(a.mark_unreadable) + " " +
                   or_dash(a.mark_digest) + " " + or_dash(a.fields) + " " + a.digest + "\n";
            if (sp.window_sectors == 0)
                continue;
            out += "lane " + u(a.window_unreadable) + " " + or_dash(a.window_fields) + " " +
                   or_dash(a.window_check) + " " + u(a.windows.size()) + "\n";
            for (const window_digest &w : a.windows) {
                out += "w " + u(w.first) + " " + u(w.sectors) + " " + u(w.unreadable) + " " +
                       or_dash(hex_text(w.bytes, w.length)) + "\n";
            }
        }
    }
}

uint64_t sectors_in(const std::vector<lba_range> &ranges)
{
    uint64_t n = 0;
    for (const lba_range &r : ranges)
        n += r.high - r.low + 1;
    return n;
}

bool word(const std::string &w, const char *what, std::string *out, std::string *why)
{
    if (w == "-") {
        out->clear();
        return true;
    }
    if (w.empty() || w.size() > 4096 || w.find_first_not_of(what) != std::string::npos) {
        *why = "a digest's field is not as written";
        return false;
    }
    *out = w;
    return true;
}

bool parse_spans(lines_in &in, std::vector<span_state> *spans)
{
    uint64_t n = 0;
    if (!in.next("hashes", 1) || !in.number(1, &n, 2))
        return false;
    const char *const HEX = "0123456789abcdef", *const FIELDS = "0123456789abcdef,";
    for (uint64_t k = 0; k < n; k++) {
        span_state sp;
        if (!in.next("span", 5) || !in.number(1, &sp.first) || !in.number(2, &sp.count) ||
            !in.number(3, &sp.at, sp.count) || !in.number(5, &sp.window_sectors))
            return false;
        if (parse_hash_list_quiet(in.words[4].c_str(), &sp.choice) != 0) {
            in.why = "its span line names no hash algorithms";
            return false;
        }
        for (int i = 0; i < sp.choice.count; i++) {
            span_alg_state &a = sp.algs[i];
            uint64_t mark = 0, count = 0;
            if (!in.next("alg", 6) || !in.number(1, &a.unreadable) || !in.number(2, &mark, 1) ||
                !in.number(3, &a.mark_unreadable) || !word(in.words[4], HEX, &a.mark_digest, &in.why) ||
                !word(in.words[5], FIELDS, &a.fields, &in.why) || !word(in.words[6], HEX, &a.digest, &in.why))
                return false;
            a.mark_taken = mark != 0;
            if (sp.window_sectors == 0)
                continue;
            if (!in.next("lane", 4) || !in.number(1, &a.window_unreadable) ||
                !word(in.words[2], FIELDS, &a.window_fields, &in.why) ||
                !word(in.words[3], HEX, &a.window_check, &in.why) ||
                !in.number(4, &count, (in.text.size() - in.at) / 8))
                return false;
            for (uint64_t w = 0; w < count; w++) {
                window_digest d = {};
                std::string hex;
                if (!in.next("w", 4) || !in.number(1, &d.first) || !in.number(2, &d.sectors) ||
                    !in.number(3, &d.unreadable) || !word(in.words[4], HEX, &hex, &in.why))
                    return false;
                if (hex.size() > 2 * HASH_MAX_DIGEST || hex.size() % 2 != 0) {
                    in.why = "a window's digest is not as written";
                    return false;
                }
                std::string bytes;
                unhex(hex, &bytes);
                memcpy(d.bytes, bytes.data(), bytes.size());
                d.length = (unsigned)bytes.size();
                a.windows.push_back(d);
            }
        }
        const std::string why = span_state_check(sp);
        if (!why.empty()) {
            in.why = why;
            return false;
        }
        spans->push_back(sp);
    }
    return true;
}

}  // namespace

std::string checkpoint_hash_options(const hash_choice &hashes, uint64_t window_sectors)
{
    if (hashes.count == 0)
        return "";
    std::string out = ", -hash " + choice_text(hashes);
    if (window_sectors != 0)
        out += " -hash_window " + u(window_sectors * SECTOR_SIZE);
    return out;
}

const char *checkpoint_too_large(const checkpoint_state &st)
{
    // A window's line: "w", three numbers of up to 20 digits and the digest in hexadecimal.
    uint64_t bytes = 0;
    for (const span_state &sp : st.spans) {
        if (sp.window_sectors == 0)
            continue;
        const uint64_t windows = sp.count / sp.window_sectors + 1;
        for (int i = 0; i < sp.choice.count; i++) {
            const uint64_t line = 2 + 3 * 21 + 2 * (sp.choice.algs[i] == HASH_SHA512 ? 64 : 32) + 1;
            bytes += windows * line;
        }
    }
    return bytes > MAX_TEXT / 2 ? "are not taken with this many hash windows: give -hash_window a larger size"
                                : nullptr;
}

std::string checkpoint_text(const checkpoint_state &st)
{
    std::string out = std::string(MAGIC) + " " + u(CHECKPOINT_VERSION) + "\n";
    out += "program " + hex_of(st.program) + "\n";
    out += "options " + hex_of(st.options) + "\n";
    out += "times " + u((uint64_t)st.started) + " " + u((uint64_t)st.written) + "\n";
    for (const checkpoint_drive &d : st.drives)
        out += "drive " + hex_of(d.path) + " " + u(d.sectors) + " " + hex_of(d.model) + " " +
               hex_of(d.serial) + " " + (d.first_digest.empty() ? "-" : d.first_digest) + " " +
               (d.window_digest.empty() ? "-" : d.window_digest) + "\n";
    out += "digested " + u(st.first_count) + " " + u(st.window_first) + " " + u(st.window_count) + "\n";
    out += "position " + std::string(st.scanning ? "scan" : "compare") + " " + u(st.lba) + "\n";
    out += "tally " + u(st.tally.done) + " " + u(st.tally.match) + " " + u(st.tally.differ) + " " +
           u(st.tally.skipped) + " " + u(st.tally.bytes_differ) + "\n";
    ranges_text(out, "diffs", st.diffs);
    out += "errors " + u(st.error_count[0]) + " " + u(st.error_count[1]) + " " + u(st.compare_errors[0]) +
           " " + u(st.compare_errors[1]) + " " + u(st.errors.size()) + "\n";
    for (const checkpoint_error &e : st.errors)
        out += "e " + u((uint64_t)e.side) + " " + u(e.lba) + " " + u((uint64_t)(uint32_t)e.status) + "\n";
    out += "fills";
    for (uint64_t c : st.fill_count)
        out += " " + u(c);
    out += "\n";
    for (int c = 0; c < FILL_CLASS_COUNT; c++)
        ranges_text(out, "class", st.fill_ranges[c]);
    std::string bytes(st.other_bytes.begin(), st.other_bytes.end());
    out += "other " + u(st.other_seen) + " " + u(st.other_byte) + " " + hex_of(bytes) + "\n";
    if (!st.spans.empty())
        spans_text(out, st.spans);
    if (!st.part.empty())
        out += "part " + hex_of(st.part) + "\n";
    const uLong crc = crc32(0L, (const Bytef *)out.data(), (uInt)out.size());
    char line[32];
    snprintf(line, sizeof line, "crc %08lx\n", (unsigned long)crc);
    return out + line;
}

bool checkpoint_parse(const std::string &text, checkpoint_state *st, std::string *why)
{
    *st = checkpoint_state();
    // Foreign first, then damage, then the version: the reasons as they matter.
    const std::string magic = std::string(MAGIC) + " ";
    if (text.compare(0, magic.size(), magic) != 0) {
        *why = "it is no checkpoint of this suite";
        return false;
    }
    const size_t crc_at = text.rfind("crc ");
    if (crc_at == std::string::npos || crc_at == 0 || text[crc_at - 1] != '\n' ||
        text.size() != crc_at + 13 || text.back() != '\n') {
        *why = "it is damaged: its check line is missing or cut short";
        return false;
    }
    char want[32];
    snprintf(want, sizeof want, "%08lx", (unsigned long)crc32(0L, (const Bytef *)text.data(), (uInt)crc_at));
    if (text.compare(crc_at + 4, 8, want) != 0) {
        *why = "it is damaged: its CRC-32 does not match its text";
        return false;
    }
    const std::string body = text.substr(0, crc_at);
    lines_in in(body);
    uint64_t v = 0;
    if (!in.next(MAGIC, 1) || !in.number(1, &v, INT_MAX)) {
        *why = in.why;
        return false;
    }
    if (v != (uint64_t)CHECKPOINT_VERSION) {
        *why = "it is of version " + std::to_string(v) + ", this program reads version " +
               std::to_string(CHECKPOINT_VERSION);
        return false;
    }
    uint64_t started = 0, written = 0;
    bool ok = in.next("program", 1) && in.string(1, &st->program) && in.next("options", 1) &&
              in.string(1, &st->options) && in.next("times", 2) && in.number(1, &started, INT64_MAX) &&
              in.number(2, &written, INT64_MAX);
    st->started = (time_t)started;
    st->written = (time_t)written;
    for (checkpoint_drive &d : st->drives)
        ok = ok && in.next("drive", 6) && in.string(1, &d.path, PATH_FIELD) && in.number(2, &d.sectors) &&
             in.string(3, &d.model) && in.string(4, &d.serial) && in.digest(5, &d.first_digest) &&
             in.digest(6, &d.window_digest);
    ok = ok && in.next("digested", 3) && in.number(1, &st->first_count, CHECKPOINT_WINDOW) &&
         in.number(2, &st->window_first) && in.number(3, &st->window_count, CHECKPOINT_WINDOW);
    ok = ok && in.next("position", 2) && in.number(2, &st->lba);
    if (ok && in.words[1] != "compare" && in.words[1] != "scan") {
        in.why = "its position line names no phase";
        ok = false;
    }
    st->scanning = ok && in.words[1] == "scan";
    ok = ok && in.next("tally", 5) && in.number(1, &st->tally.done) && in.number(2, &st->tally.match) &&
         in.number(3, &st->tally.differ) && in.number(4, &st->tally.skipped) &&
         in.number(5, &st->tally.bytes_differ);
    ok = ok && in.ranges("diffs", &st->diffs, st->tally.done);
    uint64_t listed = 0;
    ok = ok && in.next("errors", 5) && in.number(1, &st->error_count[0]) && in.number(2, &st->error_count[1]) &&
         in.number(3, &st->compare_errors[0], st->error_count[0]) &&
         in.number(4, &st->compare_errors[1], st->error_count[1]) &&
         in.number(5, &listed, (body.size() - in.at) / 8);
    for (uint64_t k = 0; ok && k < listed; k++) {
        uint64_t side, lba, status;
        ok = in.next("e", 3) && in.number(1, &side, 1) && in.number(2, &lba) && in.number(3, &status, UINT32_MAX);
        st->errors.push_back({(int)side, lba, (int)(uint32_t)status});
    }
    ok = ok && in.next("fills", FILL_CLASS_COUNT);
    for (int c = 0; ok && c < FILL_CLASS_COUNT; c++)
        ok = in.number((size_t)c + 1, &st->fill_count[c]);
    for (int c = 0; ok && c < FILL_CLASS_COUNT; c++)
        ok = in.ranges("class", &st->fill_ranges[c], UINT64_MAX);
    std::string bytes;
    uint64_t seen = 0, byte = 0;
    ok = ok && in.next("other", 3) && in.number(1, &seen, 1) && in.number(2, &byte, 255) &&
         in.string(3, &bytes, 255);
    st->other_seen = seen != 0;
    st->other_byte = (unsigned char)byte;
    st->other_bytes.assign(bytes.begin(), bytes.end());
    // The digests' lines, when the run hashed.
    if (ok && in.text.compare(in.at, 7, "hashes ") == 0)
        ok = parse_spans(in, &st->spans);
    if (ok && in.text.compare(in.at, 5, "part ") == 0)
        ok = in.next("part", 1) && in.string(1, &st->part, MAX_TEXT);
    if (ok && in.at != in.text.size()) {
        in.why = "it has lines after its last field";
        ok = false;
    }
    if (!ok) {
        *why = "it is damaged: " + in.why;
        return false;
    }
    // The counts must agree with each other, as a run leaves them.
    const compare_tally &t = st->tally;
    if (t.match > t.done || t.differ > t.done - t.match || t.skipped > t.done - t.match - t.differ ||
        sectors_in(st->diffs) != t.differ || st->error_count[0] + st->error_count[1] < t.skipped ||
        (!st->scanning && st->lba != t.done) || st->first_count > t.done) {
        *why = "it is damaged: its counts do not agree with each other";
        return false;
    }
    for (int c = 0; c < FILL_CLASS_COUNT; c++)
        if (sectors_in(st->fill_ranges[c]) != st->fill_count[c]) {
            *why = "it is damaged: its fill counts do not agree with their ranges";
            return false;
        }
    return true;
}

int checkpoint_write(const char *path, const checkpoint_state &st)
{
    const std::string text = checkpoint_text(st);
    std::string tmpl = std::string(path) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return errno;
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        ssize_t k = write(fd, text.data() + done, text.size() - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            err = k < 0 ? errno : ENOSPC;
            break;
        }
        done += (size_t)k;
    }
    // On the disk before it takes the name: a power cut leaves the old one or this one whole.
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(name.data(), path) != 0)
        err = errno;
    if (err != 0) {
        unlink(name.data());
        return err;
    }
    // The rename itself on the disk: the folder committed.
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

bool checkpoint_read(const char *path, checkpoint_state *st, std::string *why)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : strerror(errno);
        return false;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || (uint64_t)sb.st_size > MAX_TEXT) {
        close(fd);
        *why = !S_ISREG(sb.st_mode) ? "it is not a regular file" : "it is too large to be a checkpoint";
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t k = read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
            *why = strerror(errno);
            close(fd);
            return false;
        }
        if (k == 0)
            break;
        text.append(buf, (size_t)k);
        if (text.size() > MAX_TEXT)
            break;
    }
    close(fd);
    return checkpoint_parse(text, st, why);
}

void checkpoint_restore_list(range_list *list, const std::vector<lba_range> &ranges)
{
    list->count = 0;
    list->more = 0;
    for (const lba_range &r : ranges) {
        if (list->count < RANGE_CAPACITY) {
            list->ranges[list->count++] = r;
        } else {
            const uint64_t n = r.high - r.low + 1;
            list->more = n >= (uint64_t)(INT_MAX - list->more) ? INT_MAX : list->more + (int)n;
        }
    }
    if (list->full != nullptr) {
        list->full->ranges = ranges;
        list->full->count = ranges.size();
        list->full->last = ranges.empty() ? 0 : ranges.back().high;
    }
}

void checkpoint_take_record(checkpoint_state *st)
{
    const run_record &run = the_run();
    if (!run.compares.empty())
        st->diffs = run.compares.front().diffs.ranges;
    st->errors.clear();
    for (const read_error_record &e : run.errors)
        st->errors.push_back({(int)e.side, e.lba, e.status});
    if (!run.scans.empty()) {
        const scan_record &s = run.scans.front();
        for (int c = 0; c < FILL_CLASS_COUNT; c++)
            st->fill_ranges[c] = s.classes[c].ranges;
        st->other_bytes = s.other_bytes;
    }
}

void checkpoint_restore_errors(const checkpoint_state &st)
{
    run_record &run = the_run();
    for (const checkpoint_error &e : st.errors) {
        run.errors.push_back({(report_side)e.side, e.lba, e.status});
        run.error_count[e.side == 0 ? 0 : 1]++;
    }
}

void checkpoint_restore_scan_bytes(const checkpoint_state &st)
{
    run_record &run = the_run();
    if (!run.scans.empty())
        run.scans.back().other_bytes = st.other_bytes;
}

struct sector_digest {
    EVP_MD_CTX *ctx;
};

sector_digest *sector_digest_new()
{
    sector_digest *d = new sector_digest{EVP_MD_CTX_new()};
    if (d->ctx == nullptr || EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr) != 1)
        end_run_failed("Unable to set up the sha256 digest");
    return d;
}

void sector_digest_add(sector_digest *d, const unsigned char *sector)
{
    EVP_DigestUpdate(d->ctx, sector, SECTOR_SIZE);
}

std::string sector_digest_end(sector_digest *d)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(d->ctx, md, &n);
    EVP_MD_CTX_free(d->ctx);
    delete d;
    return hex_of(std::string((const char *)md, n));
}

namespace {
void (*g_stop_hook)() = nullptr;
std::string g_checkpoint_path;
}  // namespace

const char *g_stop_hint = nullptr;

void set_stop_hint(const char *hint)
{
    g_stop_hint = hint;
}

const char *stop_hint()
{
    return g_stop_hint;
}

void set_checkpoint_path(const char *path)
{
    g_checkpoint_path = path;
}

const char *checkpoint_path()
{
    return g_checkpoint_path.c_str();
}

void set_stop_hook(void (*hook)())
{
    g_stop_hook = hook;
}

void run_stop_hook()
{
    if (void (*hook)() = g_stop_hook) {
        g_stop_hook = nullptr;  // once, also if the hook itself ends the run
        hook();
    }
}
