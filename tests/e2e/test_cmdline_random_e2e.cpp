// Randomized command lines for every program, run on simulated drives.
//
// Each vector is built from a fixed seed out of the program's own options and
// operands, missing operands, numbers at and past their limits, over-long
// texts, garbage and empty strings, with standard input empty or a few random
// items. Every run must end by itself within its time (the runner fails it on
// a signal, a timeout or a sanitizer report), with status 0 or 1 (3 when the
// log could not be opened and went to standard output), and must not
// touch a sector nobody asked for: after every run each image is byte for
// byte what it was, except the one sector a blockedit -write, -zero or -fill
// addresses and the one byte a corrupt run addresses.
//
// The seed is printed; CMDLINE_SEED=<n> replays another one. A failure names
// the vector and its standard input.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "fixture.h"

namespace {

using strings = std::vector<std::string>;
using bytes_t = std::vector<uint8_t>;

constexpr uint64_t SECTOR = 512;
constexpr int RUN_TIMEOUT_S = 20;
constexpr uint64_t DEFAULT_SEED = 20050325;

// ------------------------------------------------------------ the drives

// A file the runs must leave alone unless a vector addresses it. Drives are
// configured in the simulated drive; plain.bin is a plain file that only
// corrupt, and blockedit with -image, can open as something to change.
struct watched {
    std::string path;
    bool drive;
    bytes_t original;
};

// Source drive: a primary partition and an extended one with a chain of two
// records, every sector numbered.
fixture::image source_image(uint64_t sectors)
{
    fixture::image img(sectors);
    img.number_sectors(1, sectors - 1);
    img.set_entry(0, 0, fixture::entry(0x83, 63, 100));
    img.set_entry(0, 1, fixture::entry(0x05, 200, 150));
    img.set_entry(200, 0, fixture::entry(0x83, 63, 30));
    img.set_entry(200, 1, fixture::entry(0x05, 100, 50));
    img.set_entry(300, 0, fixture::entry(0x07, 63, 20));
    return img;
}

class CmdlineRandom : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::image sda = source_image(400);
        fixture::image sdb = source_image(500);
        sdb.set_byte(70, 9, 0xEE).set_byte(250, 3, 0x11).stamp_fill(400, 60, 0xF6, 16);
        // A chain whose link leads back to its own record.
        fixture::image hda(300);
        hda.number_sectors(1, 299);
        hda.set_entry(0, 0, fixture::entry(0x83, 20, 60));
        hda.set_entry(0, 1, fixture::entry(0x0F, 100, 150));
        hda.set_entry(100, 0, fixture::entry(0x83, 63, 10));
        hda.set_entry(100, 1, fixture::entry(0x05, 0, 150));
        // No table signature.
        fixture::image hdb(200);
        hdb.number_sectors(0, 200);
        // Entries far past the end of the drive.
        fixture::image sdc(300);
        sdc.number_sectors(1, 299);
        sdc.set_entry(0, 0, fixture::entry(0x83, 63, 0xFFFFFFFFull));
        sdc.set_entry(0, 1, fixture::entry(0x07, 0xFFFFFF00ull, 100));
        sdc.set_entry(0, 2, fixture::entry(0x05, 0xFFFFFFF0ull, 0xFFFFFFFFull));

        add("disk/sda", scsi("disk/sda"), sda);
        add("disk/sdb", scsi("disk/sdb"), sdb);
        e2e::drive ide = scsi("disk/hda");
        add("disk/hda", ide, hda);
        ide.path = "disk/hdb";
        add("disk/hdb", ide, hdb);
        add("disk/sdc", scsi("disk/sdc"), sdc);
        e2e::drive faulty = scsi("disk/sdd");
        faulty.read_errors = {70, 210};
        faulty.zero_reads = {320};
        faulty.write_errors = {5, 100};
        add("disk/sdd", faulty, source_image(400));
        e2e::drive no_geometry = scsi("disk/sde");
        no_geometry.geometry_fails = true;
        add("disk/sde", no_geometry, source_image(400));

        bytes_t plain(6 * SECTOR);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<uint8_t>(i * 7 + 3);
        w.write("plain.bin", std::string(plain.begin(), plain.end()));
        files.push_back({"plain.bin", false, plain});
    }

    static e2e::drive scsi(const std::string &path)
    {
        e2e::drive d;
        d.path = path;
        d.model = "SIMULATED DRIVE1";
        return d;
    }

    void add(const std::string &path, const e2e::drive &d, const fixture::image &img)
    {
        w.add_drive(d, img);
        files.push_back({path, true, img.bytes()});
    }

    e2e::workdir w;
    std::vector<watched> files;
};

// ------------------------------------------------------------ random pieces

class rng {
public:
    explicit rng(uint64_t seed) : g_(seed) {}
    uint64_t below(uint64_t n) { return n == 0 ? 0 : g_() % n; }
    bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
    const std::string &pick(const strings &from) { return from[below(from.size())]; }

private:
    std::mt19937_64 g_;
};

const std::string HUGE_DIGITS = std::string(300, '9');
const std::string LONG_TEXT = std::string(230, 'L') + " tail";
const std::string LONG_MIXED = [] {
    std::string s;
    for (int i = 0; i < 210; ++i)
        s += static_cast<char>("0123456789/%sxX-"[i % 16]);
    return s;
}();

// Numbers at and past the limits of int, unsigned and 64-bit conversions,
// and things that are almost numbers.
const strings LIMITS = {"0",
                        "-1",
                        "2147483647",
                        "2147483648",
                        "-2147483648",
                        "-2147483649",
                        "4294967295",
                        "4294967296",
                        "9223372036854775807",
                        "9223372036854775808",
                        "18446744073709551615",
                        "18446744073709551616",
                        "18446744073709551617",
                        "18014398509481983",  // 2^54 - 1
                        "18014398509481984",  // 2^54
                        HUGE_DIGITS,
                        "+7",
                        "007",
                        " 12",
                        "12 ",
                        "1e9",
                        "0x1F",
                        "12abc",
                        "",
                        "-"};
const strings SMALL = {"0", "1", "2", "3", "5", "25", "62", "63", "64", "100", "199", "299",
                       "363", "399", "400", "499", "500", "510", "511", "512", "600"};
const strings ADDRESS_FORMS = {"0/0/0", "0/0/1", "0/1/38", "2/0/64", "0/15/63", "0/3/11",
                               "1/2", "12/x", "/5", "5/", "1/1/1/1", "abc",
                               "0/0/18446744073709551615", "65535/255/63", "4294967296/0/1",
                               "18446744073709551615/18446744073709551615/18446744073709551615",
                               "0/16/1", "0/0/64", "1/0/0"};
const strings HEXES = {"00", "0", "7", "aa", "AA", "F6", "e5", "1FF", "0x41", "0X", "123", "ff",
                       "ffffffff", "100000000", "fffffffffffffffffffffffff", "-1", "-c", "zz",
                       "g1", "", " 5", "+5", "x", HUGE_DIGITS};
const strings OPTION_WORDS = {"-h", "-comment", "-new_log", "-log_name", "-image", "-sector",
                              "-select", "-boot", "-layout", "-assign", "-debug", "-read",
                              "-write", "-zero", "-fill", "-exam", "--", "-", "-H", "-comments",
                              "-help", "h"};
const strings NAMES = {"case-1", "host-2", "ann", "copy test", "x", "T", "bench 4", "op"};
// Log names never name an image: a log written into a drive is asked for,
// but it would hide what the runs did to the drives.
const strings LOG_NAMES = {"run.log", "x.txt", "", "missing/dir/x.log", ".", "disk", "-h",
                           "-comment", "plain log"};
const strings DRIVES = {"disk/sda", "disk/sdb", "disk/hda", "disk/hdb", "disk/sdc", "disk/sdd",
                        "disk/sde", "./disk/sda", "disk//sdb"};
const strings NO_DRIVES = {"disk/missing", "", "disk", "missing", "plain.bin"};

// Garbage without '/', so that no garbage path leaves the work folder; with
// format directives, quotes, blanks, controls and bytes above 127.
std::string garbage(rng &r)
{
    static const char alphabet[] =
        "abcXYZ019%snxdp$`'\"\\ \t\n*?~!#&;|<>()[]{}=,.:-_+\x01\x7f\x80\xfe\xff";
    size_t n = 1 + r.below(24);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += alphabet[r.below(sizeof alphabet - 1)];
    return s;
}

std::string special(rng &r)
{
    switch (r.below(5)) {
    case 0: return "";
    case 1: return r.chance(50) ? LONG_TEXT : LONG_MIXED;
    case 2: return r.pick(OPTION_WORDS);
    case 3: return r.pick(LIMITS);
    default: return garbage(r);
    }
}

// Values come in two moods: a sane vector uses values the program takes, so
// that runs get past their argument checks into the drives; a wild one
// mixes in limits, specials and garbage everywhere.
const strings SANE_HEXES = {"00", "aa", "F6", "1FF", "7", "e5"};
const strings SANE_ADDRESSES = {"0/1/38", "2/0/64", "0/3/11", "0/0/1", "0/5/63"};
const strings PARTITIONS = {"1", "2", "3", "4", "5", "6", "7", "8"};

std::string text(rng &r, bool sane) { return sane || r.chance(75) ? r.pick(NAMES) : special(r); }
std::string number(rng &r, bool sane)
{
    if (sane || r.chance(45))
        return r.pick(SMALL);
    return r.chance(85) ? r.pick(LIMITS) : special(r);
}
std::string partition(rng &r, bool sane)
{
    return sane && r.chance(85) ? r.pick(PARTITIONS) : number(r, sane);
}
std::string address(rng &r, bool sane)
{
    if (sane)
        return r.chance(60) ? r.pick(SMALL) : r.pick(SANE_ADDRESSES);
    if (r.chance(40))
        return r.pick(SMALL);
    if (r.chance(50))
        return r.pick(ADDRESS_FORMS);
    return r.chance(80) ? r.pick(LIMITS) : special(r);
}
std::string hex(rng &r, bool sane)
{
    if (sane)
        return r.pick(SANE_HEXES);
    return r.chance(85) ? r.pick(HEXES) : special(r);
}
std::string log_name(rng &r, bool sane)
{
    if (sane)
        return r.chance(50) ? "run.log" : "x.txt";
    return r.chance(80) ? r.pick(LOG_NAMES) : special(r);
}
std::string drive(rng &r, bool sane)
{
    // Sound drives mostly, so that sane runs reach their compares and edits.
    static const strings sound = {"disk/sda", "disk/sdb", "./disk/sda", "disk//sdb"};
    if (sane)
        return r.chance(70) ? r.pick(sound) : r.pick(DRIVES);
    if (r.chance(85))
        return r.pick(DRIVES);
    return r.chance(60) ? r.pick(NO_DRIVES) : special(r);
}

// Standard input: nothing, or a few items a dialog might get.
std::string input(rng &r, bool sane)
{
    if (r.chance(45))
        return "";
    std::string s;
    size_t items = 1 + r.below(10);
    for (size_t i = 0; i < items; ++i) {
        if (sane) {
            if (r.chance(30))
                s += r.pick(PARTITIONS);
            else if (r.chance(50))
                s += r.pick(SMALL);
            else
                s += r.chance(50) ? "y" : "n";
            s += r.chance(60) ? " " : "\n";
            continue;
        }
        switch (r.below(6)) {
        case 0: s += r.pick(SMALL); break;
        case 1: s += r.pick(LIMITS); break;
        case 2: s += r.pick(ADDRESS_FORMS); break;
        case 3: s += r.chance(50) ? "y" : "n"; break;
        case 4: s += r.chance(20) ? std::string(300, '7') : garbage(r); break;
        default: s += r.pick(NAMES); break;
        }
        s += r.chance(60) ? " " : "\n";
    }
    if (r.chance(20))
        s.pop_back();  // input that ends without its line end
    return s;
}

// ------------------------------------------------------------ vectors

enum class operand { text, number, partition, address, hex, log_name, drive };

struct option_spec {
    const char *name;
    std::vector<operand> operands;
    int weight;  // how often it is chosen against the others
};

std::string value_of(rng &r, operand o, bool sane)
{
    switch (o) {
    case operand::text: return text(r, sane);
    case operand::number: return number(r, sane);
    case operand::partition: return partition(r, sane);
    case operand::address: return address(r, sane);
    case operand::hex: return hex(r, sane);
    case operand::log_name: return log_name(r, sane);
    case operand::drive: return drive(r, sane);
    }
    return "";
}

const option_spec &pick_option(rng &r, const std::vector<option_spec> &from)
{
    int total = 0;
    for (const option_spec &o : from)
        total += o.weight;
    int at = static_cast<int>(r.below(static_cast<uint64_t>(total)));
    for (const option_spec &o : from) {
        if (at < o.weight)
            return o;
        at -= o.weight;
    }
    return from.back();
}

const std::vector<option_spec> COMMON = {
    {"-comment", {operand::text}, 8}, {"-new_log", {}, 3}, {"-log_name", {operand::log_name}, 3},
    {"-h", {}, 1}, {"-image", {}, 2}};

struct program_spec {
    const char *name;
    std::vector<operand> positional;
    std::vector<option_spec> options;  // its own, besides COMMON where common is set
    bool common;
    int most_options;
    bool one_operation = false;  // a sane vector gives exactly one of its own options
};

const program_spec BLOCKDIFF = {
    "blockdiff",
    {operand::text, operand::text, operand::text, operand::drive, operand::text, operand::drive,
     operand::text},
    {{"-sector", {operand::number, operand::number}, 10}},
    true, 4};
const program_spec DRIVEDIFF = {
    "drivediff",
    {operand::text, operand::text, operand::text, operand::drive, operand::hex, operand::drive,
     operand::hex},
    {{"-debug", {}, 10}},
    true, 4};
const program_spec SLICEDIFF = {
    "slicediff",
    {operand::text, operand::text, operand::text, operand::drive, operand::hex, operand::drive,
     operand::hex},
    {{"-select", {operand::partition, operand::partition}, 10}, {"-boot", {}, 4}},
    true, 4};
const program_spec REGIONDIFF = {
    "regiondiff",
    {operand::text, operand::text, operand::text, operand::drive, operand::hex, operand::drive,
     operand::hex},
    {{"-layout", {}, 3}, {"-assign", {}, 6}},
    true, 4};
const program_spec BLOCKEDIT = {
    "blockedit",
    {operand::text, operand::text, operand::text, operand::drive},
    {{"-read", {operand::address, operand::number, operand::number}, 3},
     {"-write", {operand::address, operand::number, operand::hex}, 4},
     {"-zero", {operand::address}, 3},
     {"-fill", {operand::address, operand::address, operand::number, operand::hex}, 4},
     {"-exam", {}, 2}},
    true, 4, true};
const program_spec CORRUPT = {
    "corrupt",
    {operand::text, operand::text, operand::text, operand::drive, operand::number, operand::hex},
    {},
    true, 3};

struct vector_case {
    std::string program;
    strings args;
    std::string input;
};

strings drive_program_args(rng &r, const program_spec &p, bool sane)
{
    strings args;
    size_t positional = p.positional.size();
    if (!sane && r.chance(12))
        positional = r.below(positional);  // missing operands
    for (size_t i = 0; i < positional; ++i)
        args.push_back(!sane && r.chance(5) ? special(r) : value_of(r, p.positional[i], sane));

    std::vector<option_spec> options = p.options;
    if (p.common)
        options.insert(options.end(), COMMON.begin(), COMMON.end());
    size_t count = r.below(static_cast<uint64_t>(p.most_options) + 1);
    bool operation_given = false;
    for (size_t k = 0; k < count || (sane && p.one_operation && !operation_given); ++k) {
        if (!sane && r.chance(5)) {
            args.push_back(r.chance(50) ? garbage(r) : r.pick(OPTION_WORDS));
            continue;
        }
        bool own = p.one_operation && sane ? !operation_given : r.chance(50);
        const option_spec &o = own && !p.options.empty() ? pick_option(r, p.options)
                                                          : pick_option(r, options);
        if (sane && o.name == std::string("-h") && r.chance(80))
            continue;
        bool is_own = std::any_of(p.options.begin(), p.options.end(),
                                  [&](const option_spec &x) { return x.name == o.name; });
        if (sane && p.one_operation && is_own && operation_given)
            continue;
        operation_given = operation_given || is_own;
        args.push_back(o.name);
        size_t given = o.operands.size();
        bool cut = !sane && given > 0 && r.chance(10);
        if (cut)
            given = r.below(given);  // an option at the end without all its operands
        for (size_t i = 0; i < given; ++i)
            args.push_back(value_of(r, o.operands[i], sane));
        if (cut)
            break;
    }
    return args;
}

vector_case make_vector(rng &r, const std::string &program)
{
    vector_case v;
    v.program = program;
    const bool sane = r.chance(55);
    if (program == "benchnote" || program == "trialnote") {
        size_t usual = program == "benchnote" ? 4 : 5 + r.below(2);
        size_t n = r.chance(70) ? usual : r.below(9);
        for (size_t i = 0; i < n; ++i)
            v.args.push_back(text(r, sane));
    } else {
        const program_spec *specs[] = {&BLOCKDIFF, &DRIVEDIFF, &SLICEDIFF, &REGIONDIFF, &BLOCKEDIT,
                                       &CORRUPT};
        for (const program_spec *p : specs)
            if (program == p->name)
                v.args = drive_program_args(r, *p, sane);
    }
    v.input = input(r, sane);
    return v;
}

std::string shown(const std::string &s)
{
    std::string out = "'";
    for (unsigned char c : s) {
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hexbuf[8];
            snprintf(hexbuf, sizeof hexbuf, "\\x%02x", c);
            out += hexbuf;
        }
    }
    return out + "'";
}

std::string describe(const vector_case &v)
{
    std::string s = "vector: " + v.program;
    for (const std::string &a : v.args)
        s.append(" ").append(shown(a));
    s.append("\nstandard input: ").append(shown(v.input));
    return s;
}

// ------------------------------------------------------------ what a run may change

// One change a vector asks for: a sector of a blockedit target (any of the
// LBAs its address text may mean) or one byte of a corrupt target.
struct allowance {
    enum kind_t { write_byte, zero_sector, fill_sector, change_byte } kind;
    std::string path;
    std::vector<uint64_t> lbas;  // the sector kinds
    uint64_t offset = 0;         // write_byte: within the sector; change_byte: within the file
    uint8_t value = 0;
};

// The sectors an address text may name: an LBA, or a C/H/S under the
// simulated drives' 16 heads or the 255 of a raw image.
std::vector<uint64_t> lbas_of(const std::string &text)
{
    unsigned long long c = 0, h = 0, s = 0;
    int n = sscanf(text.c_str(), "%llu/%llu/%llu", &c, &h, &s);
    if (n == 1)
        return {c};
    if (n != 3)
        return {};
    std::vector<uint64_t> v;
    for (unsigned long long heads : {16ull, 255ull})
        v.push_back((c * heads + h) * 63 + s - 1);  // wraps as the address rule does
    return v;
}

bool hex_value(const std::string &text, uint8_t *value)
{
    unsigned v = 0;
    if (sscanf(text.c_str(), "%x", &v) != 1)
        return false;
    *value = static_cast<uint8_t>(v & 0xFF);
    return true;
}

std::vector<allowance> allowances(const vector_case &v)
{
    std::vector<allowance> out;
    const strings &a = v.args;
    if (v.program == "blockedit" && a.size() >= 5) {
        const std::string &target = a[3];
        for (size_t i = 4; i + 1 < a.size(); ++i) {
            allowance al;
            al.path = target;
            al.lbas = lbas_of(a[i + 1]);
            if (a[i] == "-zero") {
                al.kind = allowance::zero_sector;
            } else if (a[i] == "-write" && i + 3 < a.size()) {
                al.kind = allowance::write_byte;
                int offset = 0;
                if (sscanf(a[i + 2].c_str(), "%d", &offset) != 1)
                    offset = 0;
                if (offset < 0 || offset > 511 || !hex_value(a[i + 3], &al.value))
                    continue;
                al.offset = static_cast<uint64_t>(offset);
            } else if (a[i] == "-fill" && i + 4 < a.size()) {
                al.kind = allowance::fill_sector;
                if (!hex_value(a[i + 4], &al.value))
                    continue;
            } else {
                continue;
            }
            out.push_back(al);
        }
    }
    if (v.program == "corrupt" && a.size() >= 6) {
        allowance al;
        al.kind = allowance::change_byte;
        al.path = a[3];
        unsigned long long offset = 0;
        unsigned value = 0;
        const char *digits = a[5].c_str() + strspn(a[5].c_str(), " \t\n\v\f\r");
        if (sscanf(a[4].c_str(), "%llu", &offset) == 1 &&
            isxdigit(static_cast<unsigned char>(*digits)) && sscanf(digits, "%2x", &value) == 1) {
            al.offset = offset;
            al.value = static_cast<uint8_t>(value);
            out.push_back(al);
        }
    }
    return out;
}

// The same file, whatever path text names it.
bool same_file(const e2e::workdir &w, const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(w.file(a).c_str(), &sa) == 0 && stat(w.file(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bytes_t read_at(const std::string &path, uint64_t offset, uint64_t count)
{
    bytes_t out(count);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    size_t done = 0;
    while (done < count) {  // each pass reads or stops
        ssize_t n = pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(done);
    return out;
}

void restore(const std::string &path, const bytes_t &original)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << path;
    size_t done = 0;
    while (done < original.size()) {
        ssize_t n = write(fd, original.data() + done, original.size() - done);
        ASSERT_GT(n, 0) << path;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Does the new content of one sector fit what the allowance writes?
bool fits(const allowance &al, const uint8_t *before, const uint8_t *after)
{
    switch (al.kind) {
    case allowance::zero_sector:
        return std::all_of(after, after + SECTOR, [](uint8_t b) { return b == 0; });
    case allowance::write_byte:
        for (uint64_t i = 0; i < SECTOR; ++i)
            if ((before[i] != after[i]) != (i == al.offset))
                return false;
        return after[al.offset] == al.value;
    case allowance::fill_sector: {
        // An address stamp of digits, slashes and a blank, its terminator,
        // then the fill byte to the end.
        const uint8_t *end = static_cast<const uint8_t *>(memchr(after, 0, 128));
        if (end == nullptr || end - after < 25)
            return false;
        for (const uint8_t *p = after; p < end; ++p)
            if (!isdigit(*p) && *p != '/' && *p != ' ')
                return false;
        return std::all_of(end + 1, after + SECTOR, [&](uint8_t b) { return b == al.value; });
    }
    case allowance::change_byte:
        return false;
    }
    return false;
}

// Checks one file after a run against what the vector allowed, then puts
// its original content back for the next run.
void check_file(const e2e::workdir &w, const watched &f, const std::vector<allowance> &allowed)
{
    const std::string path = w.file(f.path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << f.path << " is gone";
    const uint64_t old_size = f.original.size();
    const uint64_t new_size = static_cast<uint64_t>(st.st_size);
    // A grown file is read no further than its old end (a write far past the
    // end would leave a huge sparse file).
    bytes_t now = read_at(path, 0, std::min(old_size, new_size));
    if (new_size == old_size && now == f.original)
        return;

    std::vector<allowance> mine;
    for (const allowance &al : allowed)
        if (same_file(w, al.path, f.path))
            mine.push_back(al);

    std::vector<uint64_t> changed;  // sectors, or bytes for a corrupt target
    bool by_byte = !mine.empty() && mine[0].kind == allowance::change_byte;
    for (uint64_t i = 0; i < now.size(); ++i)
        if (now[i] != f.original[i]) {
            uint64_t unit = by_byte ? i : i / SECTOR;
            if (changed.empty() || changed.back() != unit)
                changed.push_back(unit);
        }

    bool ok = false;
    std::string what;
    if (new_size < old_size) {
        what = "shrank from " + std::to_string(old_size) + " to " + std::to_string(new_size) +
               " bytes";
    } else if (by_byte) {
        ok = new_size == old_size && changed.size() == 1 && changed[0] == mine[0].offset &&
             now[changed[0]] == mine[0].value;
        what = "bytes changed";
    } else if (new_size == old_size) {
        what = "sectors changed";
        if (changed.size() == 1) {
            uint64_t lba = changed[0];
            for (const allowance &al : mine)
                if (std::find(al.lbas.begin(), al.lbas.end(), lba) != al.lbas.end() &&
                    fits(al, f.original.data() + lba * SECTOR, now.data() + lba * SECTOR))
                    ok = true;
        }
    } else {
        // A drive, or an image opened as one, never grows: a write past its
        // end is refused.
        what = "grew to " + std::to_string(new_size) + " bytes; sectors changed";
    }
    if (!ok) {
        std::string list;
        for (size_t i = 0; i < changed.size() && i < 10; ++i)
            list += " " + std::to_string(changed[i]);
        if (changed.size() > 10)
            list += " ... (" + std::to_string(changed.size()) + ")";
        ADD_FAILURE() << f.path << ": " << what << " that nothing asked for:" << list;
    }
    restore(path, f.original);
}

uint64_t seed_of(uint64_t stream)
{
    uint64_t base = DEFAULT_SEED;
    if (const char *s = getenv("CMDLINE_SEED"))
        base = strtoull(s, nullptr, 10);
    return base * 1000 + stream;
}

// Runs count vectors of one program from the seed's stream.
void run_vectors(const e2e::workdir &w, const std::vector<watched> &files,
                 const std::string &program, uint64_t stream, int count)
{
    const uint64_t seed = seed_of(stream);
    printf("%s: %d random command lines, seed %llu\n", program.c_str(), count,
           (unsigned long long)seed);
    fflush(stdout);
    rng r(seed);
    for (int n = 0; n < count; ++n) {
        vector_case v = make_vector(r, program);
        SCOPED_TRACE("vector " + std::to_string(n) + " of seed " + std::to_string(seed) + "\n" +
                     describe(v));
        e2e::result res = w.run(v.program, v.args, v.input, RUN_TIMEOUT_S);
        if (res.signal == 0 && !res.timed_out) {
            // A log name that cannot be opened (an empty one, a folder) puts
            // the entry on standard output: a lost log, status 3.
            const bool fell_back =
                res.out.find("open of log file unsuccessful...using stdout instead\n") !=
                std::string::npos;
            EXPECT_TRUE(fell_back ? res.status == 3 : res.status == 0 || res.status == 1)
                << "status " << res.status << "\nstdout:\n" << res.out;
        }

        std::vector<allowance> allowed = allowances(v);
        for (const watched &f : files) {
            check_file(w, f, allowed);
            if (!f.drive)
                continue;
            bool target = false;
            for (const allowance &al : allowed)
                if (same_file(w, al.path, f.path))
                    target = true;
            e2e::transfer_counts t = w.transfers(f.path);
            if (target)
                EXPECT_LE(t.writes, 1u) << f.path << ": one operation writes at most once";
            else
                EXPECT_EQ(t.writes, 0u) << f.path << " was written to, and nothing asked for it";
        }
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Streams: each TEST its own, so that a failure replays alone.
TEST_F(CmdlineRandom, BlockdiffFirst) { run_vectors(w, files, "blockdiff", 1, 35); }
TEST_F(CmdlineRandom, BlockdiffSecond) { run_vectors(w, files, "blockdiff", 2, 35); }
TEST_F(CmdlineRandom, DrivediffFirst) { run_vectors(w, files, "drivediff", 3, 30); }
TEST_F(CmdlineRandom, DrivediffSecond) { run_vectors(w, files, "drivediff", 4, 30); }
TEST_F(CmdlineRandom, SlicediffFirst) { run_vectors(w, files, "slicediff", 5, 35); }
TEST_F(CmdlineRandom, SlicediffSecond) { run_vectors(w, files, "slicediff", 6, 35); }
TEST_F(CmdlineRandom, RegiondiffFirst) { run_vectors(w, files, "regiondiff", 7, 35); }
TEST_F(CmdlineRandom, RegiondiffSecond) { run_vectors(w, files, "regiondiff", 8, 35); }
TEST_F(CmdlineRandom, BlockeditFirst) { run_vectors(w, files, "blockedit", 9, 45); }
TEST_F(CmdlineRandom, BlockeditSecond) { run_vectors(w, files, "blockedit", 10, 45); }
TEST_F(CmdlineRandom, BlockeditThird) { run_vectors(w, files, "blockedit", 11, 45); }
TEST_F(CmdlineRandom, CorruptFirst) { run_vectors(w, files, "corrupt", 12, 30); }
TEST_F(CmdlineRandom, CorruptSecond) { run_vectors(w, files, "corrupt", 13, 30); }
TEST_F(CmdlineRandom, Benchnote) { run_vectors(w, files, "benchnote", 14, 25); }
TEST_F(CmdlineRandom, Trialnote) { run_vectors(w, files, "trialnote", 15, 25); }

}  // namespace
