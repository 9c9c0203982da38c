// blockedit end to end on simulated drives: every operation with its checks
// and corrections, injected read and write failures, the examine loop fed as
// a stream, the per-operation log names and the usage paths. After every run
// the image is read back byte for byte against what the run should have left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using text_lines = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

// The runner hands the program its bare name as argv[0].
const std::string PROG = "blockedit";
const uint64_t SECTORS = 2016;  // two cylinders of 16 heads
const std::string COMMENT = "editor test";
const std::string PROMPT = "Enter disk_addr (LBA or C/H/S) offset length (CTRL-D for EOF): ";

// Byte i of sector lba before any change: every sector differs.
uint8_t pattern(uint64_t lba, unsigned i) { return (uint8_t)((lba * 7 + i) & 0xFF); }

fixture::image start_image()
{
    fixture::image img(SECTORS);
    for (uint64_t s = 0; s < SECTORS; s++)
        for (unsigned i = 0; i < 512; i++)
            img.sector(s)[i] = pattern(s, i);
    return img;
}

e2e::drive drive_at(const std::string &path, unsigned heads = 16)
{
    e2e::drive d;
    d.path = path;
    d.heads = heads;
    if (heads != 16)
        d.cylinders = 1;
    return d;
}

std::string pad(const std::string &text, size_t width)
{
    std::string out = text;
    out.resize(width, ' ');
    return out;
}

std::string format_ull(const char *format, unsigned long long a, unsigned long long b,
                       unsigned long long c)
{
    char line[128];
    snprintf(line, sizeof line, format, a, b, c);
    return line;
}

// The drive block log_disk writes for a drive that opened.
text_lines drive_block(const e2e::drive &d)
{
    unsigned long long cyl = d.cylinders ? d.cylinders : SECTORS / (d.heads * 63ull);
    text_lines block = {
        "Target disk Drive " + d.path,
        format_ull("%05llu/%03llu/%02llu (max cyl/hd values)", cyl - 1, d.heads - 1ull, 63),
        format_ull("%05llu/%03llu/%02llu (number of cyl/hd)", cyl, d.heads, 63),
        std::to_string(SECTORS) + " total number of sectors"};
    if (d.path.size() > 5 && d.path[5] == 's') {
        block.push_back("Non-IDE disk");
        block.push_back("Model (" + pad(d.model, 16) + ") serial # (" + d.serial + ")");
    } else {
        block.push_back("IDE disk: Model (" + pad(d.model, 40) + ") serial # (" +
                        pad(d.serial, 20) + ")");
    }
    for (const std::string &line : e2e::unanswered_hidden_lines(SECTORS, d.path.size() > 5 && d.path[5] == 's'))
        block.push_back(line);
    return block;
}

std::string open_line(const e2e::drive &d)
{
    bool scsi = d.path.size() > 5 && d.path[5] == 's';
    return "Open " + (scsi ? pad(d.model, 16) : pad(d.model, 40)) + " " +
           (scsi ? d.serial : pad(d.serial, 20)) + " " + std::to_string(SECTORS) +
           " on drive " + d.path;
}

text_lines join(std::initializer_list<text_lines> parts)
{
    text_lines all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

text_lines masked_lines(const std::string &text) { return e2e::lines(e2e::mask(text)); }

// The dump of bytes offset .. offset + length - 1 of an unchanged sector.
text_lines dump(uint64_t lba, unsigned offset, unsigned length)
{
    text_lines out;
    for (unsigned start = offset; start < offset + length; start += 16) {
        char piece[16];
        snprintf(piece, sizeof piece, "%03u: ", start);
        std::string line = piece;
        for (unsigned i = start; i < offset + length && i < start + 16; i++) {
            snprintf(piece, sizeof piece, " %02X", pattern(lba, i));
            line += piece;
        }
        out.push_back(line);
    }
    return out;
}

// A whole sector as the fill writes it: stamp, terminator, fill byte.
bytes filled(const std::string &stamp, uint8_t value)
{
    bytes s(512, value);
    memcpy(s.data(), stamp.data(), stamp.size());
    s[stamp.size()] = 0x00;
    return s;
}

bytes original(uint64_t lba)
{
    bytes s(512);
    for (unsigned i = 0; i < 512; i++)
        s[i] = pattern(lba, i);
    return s;
}

bytes with_byte(uint64_t lba, unsigned offset, uint8_t value)
{
    bytes s = original(lba);
    s[offset] = value;
    return s;
}

struct sector_change {
    uint64_t lba;
    bytes content;
};

// The image after the given changes to the start image.
bytes image_after(const std::vector<sector_change> &changes)
{
    fixture::image img = start_image();
    for (const auto &c : changes)
        memcpy(img.sector(c.lba), c.content.data(), 512);
    return img.bytes();
}

const std::string IO_ERROR_READ = "Error: 5 (Input/output error) has occurred attempting to read from disk/hda";
const std::string IO_ERROR_WRITE = "Error: 5 (Input/output error) has occurred attempting to write from disk/hda";

// ---------------------------------------------------------------- one operation per run

struct op_case {
    const char *name;
    std::vector<std::string> ops;  // the arguments after the drive (-comment is added)
    unsigned heads = 16;
    std::vector<uint64_t> read_errors, zero_reads, write_errors;
    std::string input;  // standard input (the examine entries)
    int status = 0;
    text_lines out;   // standard output between the "Target disk" line and the trailer
    text_lines body;  // run log lines after the drive block and its empty line
    std::vector<sector_change> changes;
    bool writes = true;  // whether any write may reach the drive
};

op_case make(const char *name, std::vector<std::string> ops, text_lines out, text_lines body,
             std::vector<sector_change> changes = {})
{
    op_case c;
    c.name = name;
    c.ops = std::move(ops);
    c.out = std::move(out);
    c.body = std::move(body);
    c.changes = std::move(changes);
    c.writes = !c.changes.empty();
    return c;
}

op_case failing(op_case c, int status)
{
    c.status = status;
    return c;
}

void PrintTo(const op_case &c, std::ostream *os) { *os << c.name; }

class BlockeditOperation : public ::testing::TestWithParam<op_case> {};

TEST_P(BlockeditOperation, LogsAndLeavesTheImageAsExpected)
{
    const op_case &c = GetParam();
    e2e::workdir wd;
    e2e::drive d = drive_at("disk/hda", c.heads);
    d.read_errors = c.read_errors;
    d.zero_reads = c.zero_reads;
    d.write_errors = c.write_errors;
    wd.add_drive(d, start_image());

    std::vector<std::string> args = {"case-6", "host-1", "tester", "disk/hda"};
    args.insert(args.end(), c.ops.begin(), c.ops.end());
    args.push_back("-comment");
    args.push_back(COMMENT);
    e2e::result r = wd.run(PROG, args, c.input);

    EXPECT_EQ(r.status, c.status);
    bool closed = c.status == 0;
    text_lines out = join({{"", PROG + " compiled at <TIME> on <DATE>", open_line(d),
                            "Target disk Drive disk/hda "},
                           c.out});
    if (closed) {
        // The examine prompt has no line end: the trailer's first line joins it.
        if (out.back() == PROMPT)
            out.back() += "elapsed time <ELAPSED>";
        else
            out.push_back("elapsed time <ELAPSED>");
        out.push_back("Normal exit");
    }
    EXPECT_EQ(masked_lines(r.out), out);

    const char op_letter = c.ops[0][1] == 'e' ? 'x' : c.ops[0][1];  // -exam logs as x
    std::string log_name = std::string("cg-hda-") + op_letter + "log.txt";
    text_lines log = join({e2e::log_header(PROG, args, COMMENT), drive_block(d), {""}, c.body});
    if (closed)
        log = join({log, e2e::log_trailer()});
    EXPECT_EQ(masked_lines(wd.read(log_name)), log);

    EXPECT_EQ(wd.bytes("disk/hda"), image_after(c.changes));
    if (!c.writes) {
        EXPECT_EQ(wd.transfers("disk/hda").writes, 0u);
    }
}

std::string addr_line(const char *chs_lba_offset) { return std::string("Disk addr lba ") + chs_lba_offset; }

std::vector<op_case> read_cases()
{
    std::vector<op_case> cases = {
        make("ReadSixteen", {"-read", "100", "0", "16"}, dump(100, 0, 16),
             join({{addr_line("100  C/H/S 0/1/38 offset 0")}, dump(100, 0, 16)})),
        make("ReadByChs", {"-read", "0/1/38", "20", "17"}, dump(100, 20, 17),
             join({{addr_line("100  C/H/S 0/1/38 offset 20")}, dump(100, 20, 17)})),
        make("ReadWholeSector", {"-read", "2015", "0", "512"}, dump(2015, 0, 512),
             join({{addr_line("2015  C/H/S 1/15/63 offset 0")}, dump(2015, 0, 512)})),
        make("ReadPastEndOfSector", {"-read", "100", "510", "16"}, dump(100, 510, 2),
             join({{"Length (16) goes past end of sector (526); resetting to end of sector",
                    addr_line("100  C/H/S 0/1/38 offset 510")},
                   dump(100, 510, 2)})),
        // The offset is corrected before the length.
        make("ReadOffsetThenLength", {"-read", "100", "600", "0"}, dump(100, 0, 16),
             join({{"Offset 600 not valid ([0..511]), reset to 0",
                    "Length (0) not valid ([1..512]); resetting to 16",
                    addr_line("100  C/H/S 0/1/38 offset 0")},
                   dump(100, 0, 16)})),
        make("ReadLengthPastTheIntRange", {"-read", "100", "0", "4294967297"}, dump(100, 0, 16),
             join({{"Length (2147483647) not valid ([1..512]); resetting to 16",
                    addr_line("100  C/H/S 0/1/38 offset 0")},
                   dump(100, 0, 16)})),
        make("ReadNegativeOffset", {"-read", "100", "-1", "4"}, dump(100, 0, 4),
             join({{"Offset -1 not valid ([0..511]), reset to 0",
                    addr_line("100  C/H/S 0/1/38 offset 0")},
                   dump(100, 0, 4)})),
        make("ReadLengthTooLong", {"-read", "100", "8", "513"}, dump(100, 8, 16),
             join({{"Length (513) not valid ([1..512]); resetting to 16",
                    addr_line("100  C/H/S 0/1/38 offset 8")},
                   dump(100, 8, 16)})),
        // A length that does not convert is 0, reset like any invalid length.
        make("ReadLengthNotANumber", {"-read", "100", "0", "abc"}, dump(100, 0, 16),
             join({{"Length (0) not valid ([1..512]); resetting to 16",
                    addr_line("100  C/H/S 0/1/38 offset 0")},
                   dump(100, 0, 16)})),
        make("ReadHeadWarning", {"-read", "0/20/1", "0", "4"}, dump(1260, 0, 4),
             join({{"WARNING: specified heads 20 larger than number of heads 16",
                    addr_line("1260  C/H/S 0/20/1 offset 0")},
                   dump(1260, 0, 4)})),
        // The last occurrence of an operation option gives the operands.
        make("ReadLastOccurrence", {"-read", "5", "0", "16", "-read", "100", "1", "2"},
             dump(100, 1, 2),
             join({{addr_line("100  C/H/S 0/1/38 offset 1")}, dump(100, 1, 2)})),
        // A read takes the number an address text begins with.
        make("ReadPartialNumber", {"-read", "5abc", "0", "16"}, dump(5, 0, 16),
             join({{addr_line("5  C/H/S 0/0/6 offset 0")}, dump(5, 0, 16)})),
        failing(make("ReadNotAnAddress", {"-read", "12/5", "0", "16"}, {},
                     {"12/5 is not a valid sector address"}),
                1),
        failing(make("ReadLbaWithoutByteOffset", {"-read", "18014398509481984", "0", "16"}, {},
                     {"18014398509481984 is not a valid sector address"}),
                1),
        // A read takes the address as typed; it fails at the drive, which
        // ends the run with status 1.
        failing(make("ReadSectorZeroFailsOnTheSeek", {"-read", "0/0/0", "0", "16"},
                     {"Error: 22 (Invalid argument) has occurred attempting to seek on disk/hda "
                      "(byte offset: 18446744073709551104)",
                      "   Cylinder 0, Head 0, Sector 0", "Disk read error 0xFFFFFFFF at sector 0/0/0"},
                     {addr_line("18446744073709551615  C/H/S 0/0/0 offset 0"),
                      "Disk read error 0xFFFFFFFF at sector 0/0/0"}),
                1),
    };
    op_case err = make("ReadErrorAtTheSector", {"-read", "100", "0", "16"},
                       {IO_ERROR_READ, "Disk read error 0xFFFFFFFF at sector 0/1/38"},
                       {addr_line("100  C/H/S 0/1/38 offset 0"),
                        "Disk read error 0xFFFFFFFF at sector 0/1/38"});
    err.read_errors = {100};
    err.status = 1;
    cases.push_back(err);
    op_case empty = make("ReadMovesNoByte", {"-read", "100", "0", "16"},
                         {"An attempt was made to access an invalid address (LBA): 100 on disk/hda",
                          "Disk read error 0x01 at sector 0/1/38"},
                         {addr_line("100  C/H/S 0/1/38 offset 0"),
                          "Disk read error 0x01 at sector 0/1/38"});
    empty.zero_reads = {100};
    empty.status = 1;
    cases.push_back(empty);
    return cases;
}

std::vector<op_case> write_cases()
{
    char update[80];
    auto updated = [&](uint64_t lba, unsigned offset, uint8_t value) {
        snprintf(update, sizeof update, "Update sector, old value 0x%02X, new value 0x%02X",
                 pattern(lba, offset), value);
        return std::string(update);
    };
    // The change is logged before the drive is opened for writing.
    const std::string writing_100 = "Writing 0x%02X at offset %u of sector %s: lba 100  C/H/S 0/1/38";
    auto writing = [](const char *format, unsigned value, unsigned offset, const char *text) {
        char line[160];
        snprintf(line, sizeof line, format, value, offset, text);
        return std::string(line);
    };
    std::vector<op_case> cases = {
        // Only the low 8 bits of the hexadecimal value count.
        make("WriteLowEightBits", {"-write", "100", "3", "1FF"}, {},
             {addr_line("100  C/H/S 0/1/38 offset 3"), writing(writing_100.c_str(), 0xFF, 3, "100"),
              updated(100, 3, 0xFF)},
             {{100, with_byte(100, 3, 0xFF)}}),
        make("WriteByChsWithPrefix", {"-write", "0/1/38", "511", "0x41"}, {},
             {addr_line("100  C/H/S 0/1/38 offset 511"),
              writing(writing_100.c_str(), 0x41, 511, "0/1/38"), updated(100, 511, 0x41)},
             {{100, with_byte(100, 511, 0x41)}}),
        // A head the drive does not have is no sector to write (a read only warns).
        failing(make("WriteHeadPastTheDrive", {"-write", "0/20/1", "0", "7e"}, {},
                     {"0/20/1 is not a valid sector address"}),
                1),
        // The byte already in place is written all the same.
        make("WriteSameValue", {"-write", "7", "0", "31"}, {},
             {addr_line("7  C/H/S 0/0/8 offset 0"),
              "Writing 0x31 at offset 0 of sector 7: lba 7  C/H/S 0/0/8", updated(7, 0, 0x31)},
             {{7, original(7)}}),
        // An offset that does not convert is 0, as an offset not given.
        make("WriteOffsetNotANumber", {"-write", "100", "x", "41"}, {},
             {addr_line("100  C/H/S 0/1/38 offset 0"), writing(writing_100.c_str(), 0x41, 0, "100"),
              updated(100, 0, 0x41)},
             {{100, with_byte(100, 0, 0x41)}}),
        failing(make("WriteOffsetPastSector", {"-write", "100", "512", "41"},
                     {"Offset 512 not valid ([0..511])"}, {"Offset 512 not valid ([0..511])"}),
                1),
        // Past the int range an offset stays out of range: 4294967299 would
        // wrap to 3 under a plain "%d" and change byte 3.
        failing(make("WriteOffsetPastTheIntRange", {"-write", "100", "4294967299", "41"},
                     {"Offset 2147483647 not valid ([0..511])"},
                     {"Offset 2147483647 not valid ([0..511])"}),
                1),
        failing(make("WriteNegativeOffset", {"-write", "100", "-1", "41"},
                     {"Offset -1 not valid ([0..511])"}, {"Offset -1 not valid ([0..511])"}),
                1),
        failing(make("WriteNotAnAddress", {"-write", "abc", "3", "41"}, {},
                     {"abc is not a valid sector address"}),
                1),
        failing(make("WriteTrailingSlash", {"-write", "12/x", "3", "41"}, {},
                     {"12/x is not a valid sector address"}),
                1),
        failing(make("WriteHexAddress", {"-write", "0x10", "3", "41"}, {},
                     {"0x10 is not a valid sector address"}),
                1),
        failing(make("WriteChsOverflow", {"-write", "18446744073709551615/1/1", "3", "41"}, {},
                     {"18446744073709551615/1/1 is not a valid sector address"}),
                1),
    };
    // A failure at the drive ends the run with status 1, without "Normal exit".
    op_case rerr = make("WriteReadFails", {"-write", "100", "3", "41"},
                        {IO_ERROR_READ, "read for update failed"},
                        {addr_line("100  C/H/S 0/1/38 offset 3"),
                         writing(writing_100.c_str(), 0x41, 3, "100"), "read for update failed"});
    rerr.read_errors = {100};
    rerr.status = 1;
    cases.push_back(rerr);
    op_case werr = make("WriteWriteFails", {"-write", "100", "3", "41"},
                        {IO_ERROR_WRITE, "write for update failed"},
                        {addr_line("100  C/H/S 0/1/38 offset 3"),
                         writing(writing_100.c_str(), 0x41, 3, "100"), "write for update failed"});
    werr.write_errors = {100};
    werr.status = 1;
    werr.writes = true;
    cases.push_back(werr);
    return cases;
}

std::vector<op_case> zero_fill_cases()
{
    std::vector<op_case> cases = {
        make("ZeroByLba", {"-zero", "100"}, {},
             {"Zeroing sector 100: lba 100  C/H/S 0/1/38", "", addr_line("100  C/H/S 0/1/38"),
              "Zero sector 100 OK"},
             {{100, bytes(512, 0)}}),
        make("ZeroByChs", {"-zero", "1/0/1"}, {},
             {"Zeroing sector 1/0/1: lba 1008  C/H/S 1/0/1", "", addr_line("1008  C/H/S 1/0/1"),
              "Zero sector 1/0/1 OK"},
             {{1008, bytes(512, 0)}}),
        // Not an address: logged, nothing written, and the run ends with status 1.
        failing(make("ZeroNotAnAddress", {"-zero", "x"}, {}, {"x is not a valid sector address"}),
                1),
        // A sector to be written is named whole: no partial number is taken.
        failing(make("ZeroHexAddress", {"-zero", "0x10"}, {}, {"0x10 is not a valid sector address"}),
                1),
        failing(make("ZeroTrailingLetters", {"-zero", "5abc"}, {},
                     {"5abc is not a valid sector address"}),
                1),
        failing(make("FillTrailingLetters", {"-fill", "5abc", "100", "0", "F6"}, {},
                     {"5abc is not a valid sector address"}),
                1),
        failing(make("FillAddressHex", {"-fill", "100", "0x10", "0", "F6"}, {},
                     {"0x10 (fill address) is not a valid sector address"}),
                1),
        // Sectors count from 1: 0/0/0 is no sector to write.
        failing(make("ZeroSectorZeroIsRefused", {"-zero", "0/0/0"}, {},
                     {"0/0/0 is not a valid sector address"}),
                1),
        make("FillDriveHeads", {"-fill", "100", "100", "0", "F6"}, {},
             {"Filling sector 100: lba 100  C/H/S 0/1/38, stamp of fill address 100 under 16 "
              "heads, fill byte 0xF6",
              "", addr_line("100  C/H/S 0/1/38"), "", "Using 16 heads",
              "Fill addr lba 100  C/H/S 0/1/38", "Fill sector 100 OK"},
             {{100, filled("00000/001/38 000000000100", 0xF6)}}),
        // The stamp tells the fill address under the given heads, not the sector written.
        make("FillOneHeadZeroByte", {"-fill", "200", "100", "1", "00"}, {},
             {"Filling sector 200: lba 200  C/H/S 0/3/12, stamp of fill address 100 under 1 "
              "heads, fill byte 0x00",
              "", addr_line("200  C/H/S 0/3/12"), "", "Using 1 heads",
              "Fill addr lba 100  C/H/S 1/0/38", "Fill sector 200 OK"},
             {{200, filled("00001/000/38 000000000100", 0x00)}}),
        make("FillSixDigitCylinder", {"-fill", "5", "123456/0/1", "16", "1AB"}, {},
             {"Filling sector 5: lba 5  C/H/S 0/0/6, stamp of fill address 123456/0/1 under 16 "
              "heads, fill byte 0xAB",
              "", addr_line("5  C/H/S 0/0/6"), "", "Using 16 heads",
              "Fill addr lba 124443648  C/H/S 123456/0/1", "Fill sector 5 OK"},
             {{5, filled("123456/000/01 000124443648", 0xAB)}}),
        failing(make("FillNotAnAddress", {"-fill", "1/2", "100", "0", "F6"}, {},
                     {"1/2 is not a valid sector address"}),
                1),
        failing(make("FillAddressNotAnAddress", {"-fill", "100", "abc", "0", "F6"}, {},
                     {"abc (fill address) is not a valid sector address"}),
                1),
    };
    op_case heads255 = make("FillZeroHeadsTakesTheDrives", {"-fill", "100", "2000", "0", "F6"}, {},
                            {"Filling sector 100: lba 100  C/H/S 0/1/38, stamp of fill address "
                             "2000 under 255 heads, fill byte 0xF6",
                             "", addr_line("100  C/H/S 0/1/38"), "", "Using 255 heads",
                             "Fill addr lba 2000  C/H/S 0/31/48", "Fill sector 100 OK"},
                            {{100, filled("00000/031/48 000000002000", 0xF6)}});
    heads255.heads = 255;
    cases.push_back(heads255);
    op_case zerr = make("ZeroWriteFails", {"-zero", "100"}, {IO_ERROR_WRITE},
                        {"Zeroing sector 100: lba 100  C/H/S 0/1/38", "Zero 100 failed"});
    zerr.write_errors = {100};
    zerr.status = 1;
    zerr.writes = true;
    cases.push_back(zerr);
    op_case ferr = make("FillWriteFails", {"-fill", "100", "100", "16", "F6"}, {IO_ERROR_WRITE},
                        {"Filling sector 100: lba 100  C/H/S 0/1/38, stamp of fill address 100 "
                         "under 16 heads, fill byte 0xF6",
                         "Fill 100 failed"});
    ferr.write_errors = {100};
    ferr.status = 1;
    ferr.writes = true;
    cases.push_back(ferr);
    return cases;
}

std::vector<op_case> exam_cases()
{
    std::vector<op_case> cases;
    {
        // The length check comes first; a bad token shows no new prompt;
        // the last entry runs past the end of the sector.
        op_case c = make("ExamCorrectionsAndBadToken", {"-exam"},
                         join({{PROMPT + "Offset 0 length 600",
                                "Length (600) is not valid ([1..512]), resetting to 16",
                                addr_line("100  C/H/S 0/1/38 offset 0")},
                               dump(100, 0, 16),
                               {"", PROMPT + "Offset 0 length 16", "Offset 510 length 16",
                                "Length goes past end of sector; resetting to end of sector",
                                addr_line("100  C/H/S 0/1/38 offset 510")},
                               dump(100, 510, 2),
                               {"", PROMPT}}),
                         join({{"", "Offset 0 length 600",
                                "Length (600) is not valid ([1..512]), resetting to 16",
                                addr_line("100  C/H/S 0/1/38 offset 0")},
                               dump(100, 0, 16),
                               {"", "Offset 0 length 16", "x is not a valid sector address",
                                "", "Offset 510 length 16",
                                "Length goes past end of sector; resetting to end of sector",
                                addr_line("100  C/H/S 0/1/38 offset 510")},
                               dump(100, 510, 2)}));
        c.input = "100 0 600\nx 0 16\n100 510 16\n";
        cases.push_back(c);
    }
    {
        // Items are a stream: an entry may span lines and share one; the offset
        // is checked and the head warned about; C/H/S works as in -read.
        op_case c = make("ExamStreamOffsetAndHeads", {"-exam"},
                         join({{PROMPT + "Offset 700 length 4",
                                "Offset 700 not valid ([0..511]), reset to 0",
                                addr_line("7  C/H/S 0/0/8 offset 0")},
                               dump(7, 0, 4),
                               {"", PROMPT + "Offset 2 length 3",
                                "WARNING: specified heads 20 larger than number of heads 16",
                                addr_line("1260  C/H/S 0/20/1 offset 2")},
                               dump(1260, 2, 3),
                               {"", PROMPT}}),
                         join({{"", "Offset 700 length 4",
                                "Offset 700 not valid ([0..511]), reset to 0",
                                addr_line("7  C/H/S 0/0/8 offset 0")},
                               dump(7, 0, 4),
                               {"", "Offset 2 length 3",
                                "WARNING: specified heads 20 larger than number of heads 16",
                                addr_line("1260  C/H/S 0/20/1 offset 2")},
                               dump(1260, 2, 3)}));
        c.input = "7\n700\n4 0/20/1 2 3";
        cases.push_back(c);
    }
    {
        // A token longer than its 80-character field is refused whole; the
        // entry after it is read as usual.
        std::string long_token(100, '1');
        op_case c = make("ExamLongTokenRefused", {"-exam"},
                         join({{PROMPT + "Offset 0 length 8", "Offset 1 length 2",
                                addr_line("9  C/H/S 0/0/10 offset 1")},
                               dump(9, 1, 2),
                               {"", PROMPT}}),
                         join({{"", "Offset 0 length 8",
                                std::string(79, '1') + " is not a valid sector address", "",
                                "Offset 1 length 2", addr_line("9  C/H/S 0/0/10 offset 1")},
                               dump(9, 1, 2)}));
        c.input = long_token + " 0 8\n9 1 2\n";
        cases.push_back(c);
    }
    {
        // A number that does not convert keeps the earlier value (the length
        // before any entry is 0, reset to 16) and is the next entry's token;
        // input that ends inside an entry leaves the length of the one before.
        op_case c = make("ExamNumberNotConverting", {"-exam"},
                         join({{PROMPT + "Offset 5 length 0",
                                "Length (0) is not valid ([1..512]), resetting to 16",
                                addr_line("100  C/H/S 0/1/38 offset 5")},
                               dump(100, 5, 16),
                               {"", PROMPT + "Offset 3 length 4", "Offset 1 length 4",
                                addr_line("7  C/H/S 0/0/8 offset 1")},
                               dump(7, 1, 4),
                               {"", PROMPT}}),
                         join({{"", "Offset 5 length 0",
                                "Length (0) is not valid ([1..512]), resetting to 16",
                                addr_line("100  C/H/S 0/1/38 offset 5")},
                               dump(100, 5, 16),
                               {"", "Offset 3 length 4", "x is not a valid sector address", "",
                                "Offset 1 length 4", addr_line("7  C/H/S 0/0/8 offset 1")},
                               dump(7, 1, 4)}));
        c.input = "100 5 x 3 4\n7 1";
        cases.push_back(c);
    }
    {
        op_case c = make("ExamReadError", {"-exam"},
                         {PROMPT + "Offset 0 length 16", addr_line("100  C/H/S 0/1/38 offset 0"),
                          IO_ERROR_READ, "Disk read error 0xFFFFFFFF at sector 0/1/38", "",
                          PROMPT},
                         {"", "Offset 0 length 16", addr_line("100  C/H/S 0/1/38 offset 0"),
                          "Disk read error 0xFFFFFFFF at sector 0/1/38"});
        c.input = "100 0 16\n";
        c.read_errors = {100};
        cases.push_back(c);
    }
    {
        // End of input at the first prompt ends the run normally.
        op_case c = make("ExamNoEntries", {"-exam"}, {PROMPT}, {});
        cases.push_back(c);
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<op_case> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Read, BlockeditOperation, ::testing::ValuesIn(read_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Write, BlockeditOperation, ::testing::ValuesIn(write_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(ZeroFill, BlockeditOperation, ::testing::ValuesIn(zero_fill_cases()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Exam, BlockeditOperation, ::testing::ValuesIn(exam_cases()), case_name);

// ---------------------------------------------------------------- the examine loop without -comment

TEST(BlockeditExam, FirstLineIsTheCommentThenEntriesFollow)
{
    e2e::workdir wd;
    e2e::drive d = drive_at("disk/hda");
    wd.add_drive(d, start_image());
    std::vector<std::string> args = {"case-6", "host-1", "tester", "disk/hda", "-exam"};
    e2e::result r = wd.run(PROG, args, "typed remark\n100 0 2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(masked_lines(r.out),
              join({{"", PROG + " compiled at <TIME> on <DATE>", open_line(d),
                     "Type a descriptive comment and press ENTER", "Target disk Drive disk/hda ",
                     PROMPT + "Offset 0 length 2", addr_line("100  C/H/S 0/1/38 offset 0")},
                    dump(100, 0, 2),
                    {"", PROMPT + "elapsed time <ELAPSED>", "Normal exit"}}));
    EXPECT_EQ(masked_lines(wd.read("cg-hda-xlog.txt")),
              join({e2e::log_header(PROG, args, "typed remark"), {""}, drive_block(d),
                    {"", "", "Offset 0 length 2", addr_line("100  C/H/S 0/1/38 offset 0")},
                    dump(100, 0, 2), e2e::log_trailer()}));
    EXPECT_EQ(wd.bytes("disk/hda"), start_image().bytes());
}

// ---------------------------------------------------------------- drives that do not open fully

TEST(BlockeditDrive, ZeroHeadsAfterAFailedProbeReadNoAddress)
{
    struct {
        const char *name;
        std::vector<std::string> ops;
        int status;
        const char *line;
    } cases[] = {
        {"read", {"-read", "100", "0", "16"}, 1, "100 is not a valid sector address"},
        {"write", {"-write", "100", "0", "41"}, 1, "100 is not a valid sector address"},
        {"zero", {"-zero", "100"}, 1, "100 is not a valid sector address"},
        {"fill", {"-fill", "100", "100", "0", "F6"}, 1, "100 is not a valid sector address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir wd;
        e2e::drive d = drive_at("disk/hda");
        d.geometry_fails = true;
        wd.add_drive(d, start_image());
        std::vector<std::string> args = {"c", "h", "o", "disk/hda"};
        args.insert(args.end(), c.ops.begin(), c.ops.end());
        args.insert(args.end(), {"-comment", "x"});
        e2e::result r = wd.run(PROG, args);
        EXPECT_EQ(r.status, c.status);
        text_lines out = masked_lines(r.out);
        ASSERT_GE(out.size(), 5u);
        EXPECT_EQ(out[2], "ioctl(HDIO_GETGEO) status\t= -1");
        // The simulated drive is a regular file to stat: the hint follows.
        EXPECT_EQ(out[3], "disk/hda is a regular file, not a drive (give -image to read it as a disk image)");
        EXPECT_EQ(out[5], PROG + " could not access drive disk/hda status code 1");
        text_lines log = masked_lines(wd.read(std::string("cg-hda-") + c.ops[0][1] + "log.txt"));
        ASSERT_GE(log.size(), 2u);
        size_t at = log.size() - (c.status == 0 ? 5 : 1);
        EXPECT_EQ(log[at], c.line);
        EXPECT_EQ(log.back(), c.status == 0 ? "Normal exit" : c.line);
        EXPECT_EQ(wd.bytes("disk/hda"), start_image().bytes());
        EXPECT_EQ(wd.transfers("disk/hda").writes, 0u);
        EXPECT_EQ(wd.transfers("disk/hda").reads, 0u);
    }
}

TEST(BlockeditDrive, MissingDeviceIsReportedAndNothingIsCreated)
{
    e2e::workdir wd;
    e2e::drive d = drive_at("disk/hda");
    wd.add_drive(d);  // no image
    e2e::result r = wd.run(PROG, {"c", "h", "o", "disk/hda", "-zero", "100", "-comment", "x"});
    // No operation on a drive that did not open: the run ends with status 1
    // and its log tells why, without a trailer.
    EXPECT_EQ(r.status, 1);
    text_lines out = masked_lines(r.out);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[2], "Unable to open disk/hda (No such file or directory) Open non-IDE (SCSI?) disk on drive disk/hda");
    EXPECT_EQ(out[3], PROG + " could not access drive disk/hda status code 1");
    text_lines log = masked_lines(wd.read("cg-hda-zlog.txt"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], PROG + " could not access drive disk/hda status code 1");
    EXPECT_EQ(log.back(), "Unable to open disk/hda: No such file or directory");
    EXPECT_FALSE(wd.exists("disk/hda"));
}

// ---------------------------------------------------------------- log names

TEST(BlockeditLogName, PerOperationNameFromTheDevicePath)
{
    const std::string long_name(74, 'd');  // "disk/" and 74 characters: the field's 79
    struct {
        std::string path;
        std::vector<std::string> ops;
        std::string log;
    } cases[] = {
        {"disk/hda", {"-read", "1", "0", "1"}, "cg-hda-rlog.txt"},
        {"disk/hda", {"-write", "1", "0", "1"}, "cg-hda-wlog.txt"},
        {"disk/hda", {"-zero", "1"}, "cg-hda-zlog.txt"},
        {"disk/hda", {"-fill", "1", "1", "0", "1"}, "cg-hda-flog.txt"},
        {"disk/hda", {"-exam"}, "cg-hda-xlog.txt"},
        {"disk/sdb", {"-read", "1", "0", "1"}, "cg-sdb-rlog.txt"},
        // Five characters or fewer leave the middle empty.
        {"hda", {"-read", "1", "0", "1"}, "cg--rlog.txt"},
        {"dsk/a", {"-zero", "1"}, "cg--zlog.txt"},
        {"dsk/ab", {"-zero", "1"}, "cg-b-zlog.txt"},
        // A name past 79 characters is kept whole: a cut one would be another file's.
        {"disk/" + long_name, {"-zero", "1"}, "cg-" + long_name + "-zlog.txt"},
        {"disk/hda", {"-read", "1", "0", "1", "-log_name", "mine.txt"}, "mine.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " " + c.ops[0] + " -> " + c.log);
        e2e::workdir wd;
        e2e::drive d = drive_at(c.path);
        wd.add_drive(d, start_image());
        std::vector<std::string> args = {"c", "h", "o", c.path};
        args.insert(args.end(), c.ops.begin(), c.ops.end());
        args.insert(args.end(), {"-comment", "x"});
        e2e::result r = wd.run(PROG, args);
        EXPECT_EQ(r.status, 0);
        text_lines log = masked_lines(wd.read(c.log));
        ASSERT_FALSE(log.empty()) << r.out;
        EXPECT_EQ(log[0], PROG + " @(#) blockedit Linux Version 1.5 Created 03/15/05 at 17:24:32");
        EXPECT_EQ(log.back(), "Normal exit");
    }
}

TEST(BlockeditLogName, AppendsByDefaultNewLogStartsAfresh)
{
    struct {
        const char *name;
        std::vector<std::string> second_extra;
        size_t entries;
    } cases[] = {{"append", {}, 2}, {"new log", {"-new_log"}, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir wd;
        wd.add_drive(drive_at("disk/sdb"), start_image());
        std::vector<std::string> first = {"c", "h", "o", "disk/sdb", "-read", "1", "0", "1",
                                          "-comment", "first"};
        std::vector<std::string> second = {"c", "h", "o", "disk/sdb", "-read", "2", "0", "1",
                                           "-comment", "second"};
        second.insert(second.end(), c.second_extra.begin(), c.second_extra.end());
        EXPECT_EQ(wd.run(PROG, first).status, 0);
        EXPECT_EQ(wd.run(PROG, second).status, 0);
        text_lines log = masked_lines(wd.read("cg-sdb-rlog.txt"));
        size_t normal = 0, first_seen = 0, second_seen = 0;
        for (const auto &line : log) {
            normal += line == "Normal exit";
            first_seen += line == "Comment: first";
            second_seen += line == "Comment: second";
        }
        EXPECT_EQ(normal, c.entries);
        EXPECT_EQ(first_seen, c.entries - 1);
        EXPECT_EQ(second_seen, 1u);
    }
}

// ---------------------------------------------------------------- usage

text_lines usage()
{
    return {"Usage: " + PROG + " test-case host operator drive [-options]",
            "-comment \" ... \"\tGive comment on command line",
            "-exam \tPrompt for sectors to print",
            "-read addr offset length",
            "\tPrint <length> bytes starting at",
            "\t<offset> from sector at <addr>",
            "-write addr offset new_value",
            "\tReplace byte at",
            "\t<offset> in sector at <addr> with <new_value> (in hex)",
            "-fill addr fill_addr heads new_value",
            "\tFill sector at <addr>",
            "\tin MARKFILL style for address <fill_addr> using a disk geometry",
            "\tof <heads> heads with fill byte of <new_value> (in hex)",
            "\tif <heads> is zero, then number of heads on disk is used",
            "-zero addr",
            "\tSet all bytes of sector at <addr> to zero",
            "\t<addr> can be specified as either an LBA address (an integer)",
            "\tor as cylinder/head/sector (three slash separated integers)",
            "-new_log\tStart a new log file (default is append to old log file)",
            "-log_name <name>\tUse different log file (default is chglog.txt)",
            "-h\tPrint this option list",
            "-image\tRead a regular file as a raw disk image"};
}

const std::string SELECT = PROG + ": select exactly one of: -read, -write, -zero, -fill or -exam";
const std::string USAGE = "<usage>";  // stands for the usage text in the expected lines

struct usage_case {
    const char *name;
    std::vector<std::string> args;  // after the program name
    text_lines out;                 // after the banner; USAGE expands to the usage text,
                                    // which comes once, after every message
};

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

class BlockeditUsage : public ::testing::TestWithParam<usage_case> {};

// The usage ends the run with status 0: no drive is opened, no log written.
TEST_P(BlockeditUsage, ShowsTheUsageOnceAndTouchesNothing)
{
    const usage_case &c = GetParam();
    e2e::workdir wd;
    wd.add_drive(drive_at("disk/hda"), start_image());
    e2e::result r = wd.run(PROG, c.args);
    EXPECT_EQ(r.status, 0);
    text_lines expected = {"", PROG + " compiled at <TIME> on <DATE>"};
    for (const auto &line : c.out) {
        if (line == USAGE)
            expected = join({expected, usage()});
        else
            expected.push_back(line);
    }
    EXPECT_EQ(masked_lines(r.out), expected);
    EXPECT_EQ(wd.bytes("disk/hda"), start_image().bytes());
    EXPECT_EQ(wd.transfers("disk/hda").reads, 0u);
    for (const char *name : {"cg-hda-rlog.txt", "cg-hda-wlog.txt", "cg-hda-zlog.txt",
                             "cg-hda-flog.txt", "cg-hda-xlog.txt", "chglog.txt", "mine.txt"})
        EXPECT_FALSE(wd.exists(name)) << name;
}

std::vector<std::string> on_drive(std::vector<std::string> ops)
{
    std::vector<std::string> args = {"t", "h", "o", "disk/hda"};
    args.insert(args.end(), ops.begin(), ops.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BlockeditUsage,
    ::testing::Values(
        usage_case{"NoOption", on_drive({}), {SELECT, USAGE}},
        usage_case{"TooFewPositional", {"t", "h", "o"}, {SELECT, USAGE}},
        usage_case{"HelpAlone", on_drive({"-h"}), {SELECT, USAGE}},
        // Options after -h are not examined: the -read there counts for nothing.
        usage_case{"HelpStopsTheExamination", on_drive({"-h", "-read", "1", "0", "1"}),
                   {SELECT, USAGE}},
        usage_case{"HelpAfterAnOperation", on_drive({"-zero", "1", "-h"}), {USAGE}},
        usage_case{"TwoOperations", on_drive({"-read", "5", "0", "16", "-zero", "5"}),
                   {SELECT, USAGE}},
        usage_case{"ReadMissingOperands", on_drive({"-read", "5", "0"}),
                   {PROG + ": -read must be followed by disk_addr offset length", SELECT, USAGE}},
        usage_case{"WriteMissingOperands", on_drive({"-write", "5", "0"}),
                   {PROG + ": -write must be followed by disk_addr offset value", SELECT, USAGE}},
        usage_case{"FillMissingOperands", on_drive({"-fill", "5", "5", "0"}),
                   {PROG + ": -fill must be followed by disk_addr fill_addr heads value", SELECT,
                    USAGE}},
        usage_case{"ZeroMissingOperand", on_drive({"-zero"}),
                   {PROG + ": -zero must be followed by disk_addr", SELECT, USAGE}},
        usage_case{"ZeroMissingOperandAfterAnOperation", on_drive({"-exam", "-zero"}),
                   {PROG + ": -zero must be followed by disk_addr", USAGE}},
        // A missing operand stops the examination: neither the 5 nor the -bogus
        // after it is reported as an invalid parameter.
        usage_case{"MissingOperandStops", on_drive({"-exam", "-read", "5", "-bogus"}),
                   {PROG + ": -read must be followed by disk_addr offset length", USAGE}},
        usage_case{"LogNameAtTheEnd", on_drive({"-exam", "-log_name"}),
                   {PROG + ": -log_name option requires a logfile name", USAGE}},
        usage_case{"CommentAtTheEnd", on_drive({"-exam", "-comment"}),
                   {PROG + ": -comment option requires a comment", USAGE}},
        // Invalid parameters are each reported; the examination goes on.
        usage_case{"InvalidParameters", on_drive({"-x", "-exam", "-log_name", "mine.txt", "y"}),
                   {"Invalid parameter: -x", "Invalid parameter: y", USAGE}},
        usage_case{"InvalidParameterNoOperation", on_drive({"-read5"}),
                   {"Invalid parameter: -read5", SELECT, USAGE}},
        // Operands that do not convert where a guess would change the drive.
        usage_case{"WriteValueNotHex", on_drive({"-write", "100", "3", "zz"}),
                   {PROG + ": -write new_value is not a hexadecimal number: zz", USAGE}},
        usage_case{"FillValueNotHex", on_drive({"-fill", "100", "100", "0", "g"}),
                   {PROG + ": -fill new_value is not a hexadecimal number: g", USAGE}},
        usage_case{"FillHeadsNotANumber", on_drive({"-fill", "100", "100", "x", "F6"}),
                   {PROG + ": -fill heads is not a decimal number of 0 or more: x", USAGE}},
        usage_case{"FillHeadsPastTheIntRange", on_drive({"-fill", "100", "100", "4294967297", "F6"}),
                   {PROG + ": -fill heads is too large: 4294967297", USAGE}},
        usage_case{"FillHeadsNegative", on_drive({"-fill", "100", "100", "-2", "F6"}),
                   {PROG + ": -fill heads is not a decimal number of 0 or more: -2", USAGE}}),
    [](const ::testing::TestParamInfo<usage_case> &info) { return std::string(info.param.name); });

}  // namespace
