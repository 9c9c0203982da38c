// Readers of the hash lists drivehash checks a drive against. Every line is
// taken as the format found on the first line has it, or the list is refused:
// a check against a list half understood would be a verdict on a guess.
#include "read/hash_list.h"
#include "base/ull.h"

#include <cstring>

#include <strings.h>

namespace {

const char *const ALG_NAMES[HASH_ALG_COUNT] = {"md5", "sha1", "sha256", "sha512"};
const unsigned HEX_LENGTH[HASH_ALG_COUNT] = {32, 40, 64, 128};

struct text_line {
    std::string text;
    int number;
};

std::string at_line(int number, const std::string &what)
{
    return "line " + std::to_string(number) + ": " + what;
}

// The lines of text without their ends (a CR before the LF too).
bool split_lines(const std::string &text, std::vector<text_line> *out, std::string *why)
{
    size_t at = 0;
    int number = 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos) {
            *why = at_line(number, "not text (a NUL byte)");
            return false;
        }
        out->push_back({line, number});
        at = end + 1;
        number++;
    }
    return true;
}

bool all_blank(const std::string &s)
{
    for (char c : s)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

int alg_named(const std::string &name)
{
    for (int i = 0; i < HASH_ALG_COUNT; i++)
        if (strcasecmp(name.c_str(), ALG_NAMES[i]) == 0)
            return i;
    return -1;
}

// A decimal number of at most 19 digits at s[*at]; moves *at past it.
bool number_at(const std::string &s, size_t *at, uint64_t *value)
{
    size_t i = *at;
    uint64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - *at < 19)
        v = v * 10 + (uint64_t)(s[i++] - '0');
    if (i == *at || (i < s.size() && s[i] >= '0' && s[i] <= '9'))
        return false;
    *at = i;
    *value = v;
    return true;
}

bool skip(const std::string &s, size_t *at, const char *word)
{
    size_t n = strlen(word);
    if (s.compare(*at, n, word) != 0)
        return false;
    *at += n;
    return true;
}

bool is_hex(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'F')
            c = (char)(c - 'A' + 'a');
    return s;
}

// A digest of algorithm alg as the list has it.
bool check_digest(const std::string &hex, int alg, int line, std::string *why)
{
    if (!is_hex(hex)) {
        *why = at_line(line, "the digest is not hexadecimal");
        return false;
    }
    if (hex.size() != HEX_LENGTH[alg]) {
        *why = at_line(line, std::string("a ") + ALG_NAMES[alg] + " digest has " +
                                 std::to_string(HEX_LENGTH[alg]) + " hex digits, this one " +
                                 std::to_string(hex.size()));
        return false;
    }
    return true;
}

// One window as a list gives it, in bytes: from .. end - 1.
struct byte_window {
    uint64_t from, end;
    std::string hex;
    int line;
};

// The windows of one algorithm, in the order listed: from the list's first
// byte on, each where the one before ended, on sector boundaries, all of one
// size but the last, which may be shorter. Adds them to list (algorithm
// index alg_index of the list) or says what is wrong.
bool take_windows(const std::vector<byte_window> &w, uint64_t start, int alg_index, hash_list *list,
                  std::string *why)
{
    const uint64_t size = w[0].end - w[0].from;
    for (size_t i = 0; i < w.size(); i++) {
        const byte_window &b = w[i];
        const uint64_t expect = i == 0 ? start : w[i - 1].end;
        if (b.end <= b.from) {
            *why = at_line(b.line, "the window ends before it begins");
            return false;
        }
        if (b.from % SECTOR_SIZE != 0 || b.end % SECTOR_SIZE != 0) {
            *why = at_line(b.line, "the window is not on 512-byte sector boundaries");
            return false;
        }
        if (b.from < expect) {
            *why = at_line(b.line, "the window overlaps the one before");
            return false;
        }
        if (b.from > expect) {
            *why = at_line(b.line, "a window is missing before this one (bytes " + std::to_string(expect) +
                                       "-" + std::to_string(b.from - 1) + ")");
            return false;
        }
        const uint64_t length = b.end - b.from;
        if (length > size || (length < size && i + 1 != w.size())) {
            *why = at_line(b.line, "the window is " + std::to_string(length) +
                                       " bytes, the list's windows are " + std::to_string(size));
            return false;
        }
    }
    if (alg_index == 0) {
        list->window_sectors = size / SECTOR_SIZE;
        for (const byte_window &b : w) {
            listed_window lw;
            lw.first = (b.from - start) / SECTOR_SIZE;
            lw.sectors = (b.end - b.from) / SECTOR_SIZE;
            lw.hex[0] = lower(b.hex);
            lw.line = b.line;
            list->windows.push_back(lw);
        }
        list->extent_known = true;
        list->extent_sectors = (w.back().end - start) / SECTOR_SIZE;
        return true;
    }
    // A later algorithm covers the same windows as the first.
    if (w.size() != list->windows.size()) {
        *why = at_line(w.back().line, std::string("the ") + ALG_NAMES[list->algs.algs[alg_index]] +
                                          " windows are not those of " + ALG_NAMES[list->algs.algs[0]]);
        return false;
    }
    for (size_t i = 0; i < w.size(); i++) {
        listed_window &lw = list->windows[i];
        if ((w[i].from - start) / SECTOR_SIZE != lw.first || (w[i].end - w[i].from) / SECTOR_SIZE != lw.sectors) {
            *why = at_line(w[i].line, std::string("the ") + ALG_NAMES[list->algs.algs[alg_index]] +
                                          " windows are not those of " + ALG_NAMES[list->algs.algs[0]]);
            return false;
        }
        lw.hex[alg_index] = lower(w[i].hex);
    }
    return true;
}

int add_alg(hash_list *list, int alg)
{
    for (int i = 0; i < list->algs.count; i++)
        if (list->algs.algs[i] == (hash_alg)alg)
            return i;
    list->algs.algs[list->algs.count] = (hash_alg)alg;
    return list->algs.count++;
}

// ---------------------------------------------------------------- drivekit hash log

constexpr const char *OWN_HEAD = "# drivekit hash log: windows of ";

bool read_own(const std::vector<text_line> &lines, hash_list *list, std::string *why)
{
    list->format = LIST_DRIVEKIT;
    std::vector<byte_window> per_alg[HASH_ALG_COUNT];
    std::string drive;  // the drive whose lines are taken: the first named
    uint64_t start = 0;
    bool started = false;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string &s = lines[i].text;
        const int n = lines[i].number;
        if (all_blank(s) || s[0] == '#' || s.rfind("Windows that differ: ", 0) == 0)
            continue;
        const size_t sp1 = s.find(' '), sp2 = sp1 == std::string::npos ? sp1 : s.find(' ', sp1 + 1);
        const size_t sp3 = sp2 == std::string::npos ? sp2 : s.find(' ', sp2 + 1);
        if (sp3 == std::string::npos) {
            *why = at_line(n, "not a line of a drivekit hash log");
            return false;
        }
        const std::string who = s.substr(0, sp1), alg_name = s.substr(sp1 + 1, sp2 - sp1 - 1);
        if (who != "source" && who != "destination" && who != "drive") {
            *why = at_line(n, "not a line of a drivekit hash log");
            return false;
        }
        if (drive.empty())
            drive = who == "destination" ? "source" : who;
        // A compare's log: the source's windows are the list.
        if (who != drive)
            continue;
        const int alg = alg_named(alg_name);
        if (alg < 0) {
            *why = at_line(n, "unknown hash algorithm " + alg_name.substr(0, 40));
            return false;
        }
        size_t at = sp2 + 1;
        uint64_t first = 0, last = 0;
        if (!number_at(s, &at, &first) || !skip(s, &at, "-") || !number_at(s, &at, &last) || at != sp3) {
            *why = at_line(n, "the window is not given as first-last LBA");
            return false;
        }
        if (last < first || last >= UINT64_MAX / SECTOR_SIZE - 1) {
            *why = at_line(n, "the window ends before it begins");
            return false;
        }
        size_t sp4 = s.find(' ', sp3 + 1);
        const std::string hex = s.substr(sp3 + 1, sp4 == std::string::npos ? std::string::npos : sp4 - sp3 - 1);
        if (!check_digest(hex, alg, n, why))
            return false;
        if (sp4 != std::string::npos) {
            size_t a = sp4;
            uint64_t count = 0;
            if (!skip(s, &a, " unreadable ") || !number_at(s, &a, &count) || a != s.size()) {
                *why = at_line(n, "not a line of a drivekit hash log");
                return false;
            }
        }
        if (!started) {
            start = first;
            started = true;
        }
        if (first < start) {
            *why = at_line(n, "the window overlaps the one before");
            return false;
        }
        add_alg(list, alg);
        per_alg[alg].push_back({first * SECTOR_SIZE, (last + 1) * SECTOR_SIZE, hex, n});
    }
    if (list->algs.count == 0) {
        *why = "the list holds no window";
        return false;
    }
    for (int i = 0; i < list->algs.count; i++)
        if (!take_windows(per_alg[list->algs.algs[i]], start * SECTOR_SIZE, i, list, why))
            return false;
    return true;
}

// ---------------------------------------------------------------- dcfldd

bool read_dcfldd(const std::vector<text_line> &lines, hash_list *list, std::string *why)
{
    list->format = LIST_DCFLDD;
    std::vector<byte_window> windows;
    int alg = -1;
    bool total_seen = false;
    for (const text_line &l : lines) {
        const std::string &s = l.text;
        if (all_blank(s))
            continue;
        if (total_seen) {
            *why = at_line(l.number, "a line after the total");
            return false;
        }
        if (s.rfind("Total (", 0) == 0) {
            const size_t close = s.find("): ");
            if (close == std::string::npos) {
                *why = at_line(l.number, "not a line of a dcfldd hash log");
                return false;
            }
            const std::string name = s.substr(7, close - 7), hex = s.substr(close + 3);
            const int named = alg_named(name);
            if (named < 0) {
                *why = at_line(l.number, "unknown hash algorithm " + name.substr(0, 40));
                return false;
            }
            if (alg >= 0 && named != alg) {
                *why = at_line(l.number, std::string("the total is ") + ALG_NAMES[named] +
                                             ", the windows are " + ALG_NAMES[alg]);
                return false;
            }
            if (!check_digest(hex, named, l.number, why))
                return false;
            alg = named;
            list->total[0] = lower(hex);
            list->has_total = true;
            total_seen = true;
            continue;
        }
        size_t at = 0;
        uint64_t from = 0, end = 0;
        if (!number_at(s, &at, &from) || !skip(s, &at, " - ") || !number_at(s, &at, &end) ||
            !skip(s, &at, ": ")) {
            *why = at_line(l.number, "not a line of a dcfldd hash log");
            return false;
        }
        const std::string hex = s.substr(at);
        hash_alg by_length;
        if (!alg_of_hex(hex, &by_length)) {
            *why = at_line(l.number, is_hex(hex) ? "a digest of " + std::to_string(hex.size()) +
                                                       " hex digits is of no known algorithm"
                                                 : "the digest is not hexadecimal");
            return false;
        }
        if (alg >= 0 && (int)by_length != alg) {
            *why = at_line(l.number, "the digest is not of the list's algorithm");
            return false;
        }
        alg = (int)by_length;
        windows.push_back({from, end, hex, l.number});
    }
    if (alg < 0) {
        *why = "the list is empty";
        return false;
    }
    add_alg(list, alg);
    if (!windows.empty() && !take_windows(windows, 0, 0, list, why))
        return false;
    if (windows.empty() && !list->has_total) {
        *why = "the list holds no digest";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- hashdeep

bool read_hashdeep(const std::vector<text_line> &lines, hash_list *list, std::string *why)
{
    list->format = LIST_HASHDEEP;
    if (lines.size() < 2 || lines[1].text.rfind("%%%% size,", 0) != 0) {
        *why = at_line(2, "a hashdeep list names its columns here (%%%% size,...,filename)");
        return false;
    }
    // The columns: size, the algorithms, filename.
    std::vector<std::string> columns;
    const std::string &head = lines[1].text;
    for (size_t at = 5; at <= head.size();) {
        size_t comma = head.find(',', at);
        if (comma == std::string::npos)
            comma = head.size();
        columns.push_back(head.substr(at, comma - at));
        at = comma + 1;
    }
    if (columns.size() < 3 || columns.front() != "size" || columns.back() != "filename") {
        *why = at_line(2, "a hashdeep list names its columns here (%%%% size,...,filename)");
        return false;
    }
    std::vector<int> algs;
    for (size_t c = 1; c + 1 < columns.size(); c++) {
        const int alg = alg_named(columns[c]);
        if (alg < 0) {
            *why = at_line(2, "unknown hash algorithm " + columns[c].substr(0, 40));
            return false;
        }
        for (int a : algs)
            if (a == alg) {
                *why = at_line(2, "the algorithm " + columns[c] + " is named twice");
                return false;
            }
        algs.push_back(alg);
        add_alg(list, alg);
    }
    std::vector<byte_window> per_alg[HASH_ALG_COUNT];
    std::string name;
    bool whole = false;
    for (size_t i = 2; i < lines.size(); i++) {
        const std::string &s = lines[i].text;
        const int n = lines[i].number;
        if (all_blank(s) || s.rfind("##", 0) == 0)
            continue;
        if (whole) {
            *why = at_line(n, "the list holds more than one file");
            return false;
        }
        size_t at = 0;
        uint64_t size = 0;
        if (!number_at(s, &at, &size) || !skip(s, &at, ",")) {
            *why = at_line(n, "not a line of a hashdeep list");
            return false;
        }
        std::string hexes[HASH_ALG_COUNT];
        for (size_t a = 0; a < algs.size(); a++) {
            const size_t comma = s.find(',', at);
            if (comma == std::string::npos) {
                *why = at_line(n, "not a line of a hashdeep list");
                return false;
            }
            hexes[a] = s.substr(at, comma - at);
            if (!check_digest(hexes[a], algs[a], n, why))
                return false;
            at = comma + 1;
        }
        std::string file = s.substr(at);
        const size_t off = file.rfind(" offset ");
        if (off == std::string::npos) {
            // A file hashed whole: the total, and nothing else may follow.
            if (!per_alg[algs[0]].empty()) {
                *why = at_line(n, "a whole file among pieces");
                return false;
            }
            if (size % SECTOR_SIZE != 0) {
                *why = at_line(n, "the file is not a whole number of 512-byte sectors");
                return false;
            }
            for (size_t a = 0; a < algs.size(); a++)
                list->total[a] = lower(hexes[a]);
            list->has_total = true;
            list->extent_known = true;
            list->extent_sectors = size / SECTOR_SIZE;
            whole = true;
            continue;
        }
        size_t p = off + 8;
        uint64_t from = 0, last = 0;
        if (!number_at(file, &p, &from) || !skip(file, &p, "-") || !number_at(file, &p, &last) ||
            p != file.size() || last == UINT64_MAX) {
            *why = at_line(n, "the piece's offset is not given as first-last byte");
            return false;
        }
        if (last + 1 - from != size || last < from) {
            *why = at_line(n, "the piece's size is not that of its offsets");
            return false;
        }
        file = file.substr(0, off);
        if (name.empty())
            name = file;
        else if (file != name) {
            *why = at_line(n, "the list holds more than one file");
            return false;
        }
        for (size_t a = 0; a < algs.size(); a++)
            per_alg[algs[a]].push_back({from, last + 1, hexes[a], n});
    }
    if (!whole && per_alg[algs[0]].empty()) {
        *why = "the list holds no file";
        return false;
    }
    if (!whole)
        for (size_t a = 0; a < algs.size(); a++)
            if (!take_windows(per_alg[algs[a]], 0, (int)a, list, why))
                return false;
    return true;
}

// ---------------------------------------------------------------- md5sum and the like

bool sum_line(const std::string &s, std::string *hex)
{
    const size_t sp = s.find(' ');
    if (sp == std::string::npos || sp + 2 > s.size() || (s[sp + 1] != ' ' && s[sp + 1] != '*') ||
        sp + 2 == s.size())
        return false;
    *hex = s.substr(0, sp);
    return is_hex(*hex);
}

bool read_sum(const std::vector<text_line> &lines, hash_list *list, std::string *why)
{
    list->format = LIST_SUM;
    bool seen = false;
    for (const text_line &l : lines) {
        if (all_blank(l.text))
            continue;
        if (seen) {
            *why = at_line(l.number, "a checksum list for a drive holds one line");
            return false;
        }
        std::string hex;
        if (!sum_line(l.text, &hex)) {
            *why = at_line(l.number, "not a line of md5sum, sha1sum, sha256sum or sha512sum");
            return false;
        }
        hash_alg alg;
        if (!alg_of_hex(hex, &alg)) {
            *why = at_line(l.number, "a digest of " + std::to_string(hex.size()) +
                                         " hex digits is of no known algorithm");
            return false;
        }
        add_alg(list, alg);
        list->total[0] = lower(hex);
        list->has_total = true;
        seen = true;
    }
    return true;
}

}  // namespace

const char *hash_list_format_name(hash_list_format format)
{
    switch (format) {
    case LIST_DRIVEKIT:
        return "drivekit hash log";
    case LIST_DCFLDD:
        return "dcfldd hash log";
    case LIST_HASHDEEP:
        return "hashdeep list";
    case LIST_SUM:
        return "checksum line";
    case LIST_EWF:
        return "EWF set";
    }
    return "";
}

bool alg_of_hex(const std::string &hex, hash_alg *alg)
{
    if (!is_hex(hex))
        return false;
    for (int i = 0; i < HASH_ALG_COUNT; i++)
        if (hex.size() == HEX_LENGTH[i]) {
            *alg = (hash_alg)i;
            return true;
        }
    return false;
}

bool read_hash_list_text(const std::string &text, hash_list *list, std::string *why)
{
    *list = hash_list{};
    std::vector<text_line> lines;
    if (!split_lines(text, &lines, why))
        return false;
    size_t first = 0;
    while (first < lines.size() && all_blank(lines[first].text))
        first++;
    if (first == lines.size()) {
        *why = "the list is empty";
        return false;
    }
    const std::string &head = lines[first].text;
    if (first == 0 && head.rfind(OWN_HEAD, 0) == 0) {
        size_t at = strlen(OWN_HEAD);
        uint64_t bytes = 0;
        if (!number_at(head, &at, &bytes) || head.compare(at, std::string::npos, " bytes") != 0) {
            *why = at_line(1, "the window size is not given");
            return false;
        }
        return read_own(lines, list, why);
    }
    if (first == 0 && head == "%%%% HASHDEEP-1.0")
        return read_hashdeep(lines, list, why);
    size_t at = 0;
    uint64_t v;
    if (head.rfind("Total (", 0) == 0 || (number_at(head, &at, &v) && skip(head, &at, " - ")))
        return read_dcfldd(lines, list, why);
    std::string hex;
    if (sum_line(head, &hex))
        return read_sum(lines, list, why);
    *why = at_line(lines[first].number,
                   "not a hash list drivehash reads (a drivekit hash log, a dcfldd hash log, hashdeep "
                   "output, an md5sum, sha1sum, sha256sum or sha512sum line)");
    return false;
}
