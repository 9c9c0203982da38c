// The options the programs share, read from one table: each program keeps its
// own wording (the -comment message, the usage text), its own -h (read on or
// stop), its own set (-hash, -image and the report options only where taken)
// and its own ending for a refused -log_name. Every case ends before a drive
// or a run log is opened: the drives are unchanged and no log is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using e2e::workdir;
typedef std::vector<std::string> args;

// The usage constants below are exact expected text, built at start-up from these shared pieces.
// Strings in one source file are initialised in the order they are written, so SUITE, HASH,
// COMPARE_POSITIONALS, NEW_LOG and HELP must stay above the usage texts; moved below, they would
// be read before they are constructed.
const std::string SUITE = e2e::text_of(e2e::suite_usage_lines());
// -hash's lines and -progress close the compare programs' lists.
const std::string HASH = e2e::text_of(e2e::hash_usage_lines()) + e2e::PROGRESS_USAGE_LINE + "\n";
// Starts with a space and ends the usage line, because it is appended straight to the program's
// name. COMPARE_ARGS has to supply these seven values in this order.
const std::string COMPARE_POSITIONALS =
    " test-case host operator src-drive src-fill dst-drive dst-fill [-options]\n";
// Shared by all six usage texts, so one changed tab or space here fails the cases of every program
// that prints it.
const std::string NEW_LOG = "-new_log\tStart a new log file (default is append to old log file)\n";
// Kept apart from NEW_LOG because its place differs: regiondiff prints it only after -assign and
// -pair.
const std::string HELP = "-h\tPrint this option list\n";

// Adjacent literals are joined by the compiler before any + is applied, so each + needs a
// std::string on one side. Putting a + between two bare literals would not compile.
const std::string DRIVEDIFF_USAGE =
    "Usage: drivediff" + COMPARE_POSITIONALS + "-comment \" ... \"\tDescriptive comment\n" +
    NEW_LOG + "-log_name <name>\tUse different log file (default is cmplog.txt)\n" + HELP +
    "-debug\tVisit only one sector in 100 (a sample, never a verdict)\n"
    "-domain <mapfile>\tCompare only the areas a ddrescue copy's mapfile marks finished\n"
    "-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops\n"
    "-resume <file>\tGo on with the run of a checkpoint, from where it stopped\n" + SUITE + HASH;
const std::string SLICEDIFF_USAGE =
    "Usage: slicediff" + COMPARE_POSITIONALS +
    "-select src dst\tSelect partitions to compare\n"
    "-boot\tInclude Boot track in compare\n"
    "-comment \" ... \"\tDescriptive comment\n" +
    NEW_LOG + "-log_name <name>\tUse different log file (default is cmpptlog.txt)\n" + HELP +
    "-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops\n"
    "-resume <file>\tGo on with the run of a checkpoint, from where it stopped\n" + SUITE + HASH;
const std::string REGIONDIFF_USAGE =
    "Usage: regiondiff" + COMPARE_POSITIONALS +
    "-comment \" ... \"\tDescriptive comment\n"
    "-layout\tPrint disk layout only (no compare)\n" +
    NEW_LOG + "-log_name <name>\tUse different log file (default is cmpalog.txt)\n" +
    "-assign \tAssign corresponding regions between src and dst via dialog\n"
    "-pair auto\tPair partitions by identity and the regions between them by class "
    "(default: by index)\n" +
    HELP +
    "-checkpoint <file>\tKeep the run's state in file every 10 seconds and when it stops\n"
    "-resume <file>\tGo on with the run of a checkpoint, from where it stopped\n" + SUITE + HASH;
// Takes SUITE but not HASH, which agrees with the case where blockdiff calls both -hash and its
// value invalid.
const std::string BLOCKDIFF_USAGE =
    "Usage: blockdiff test-case host operator src-drv src-label dst-drv dst-label [-options]\n"
    "-comment \"...\"\tDescriptive comment\n"
    "-sector src_lba dst_lba\tSpecify the sectors to compare\n" +
    NEW_LOG + "-log_name <name>\tUse different log file (default is seclog.txt)\n" + HELP + SUITE;
// Has neither SUITE nor HASH, only its own -image line. That is why -report and -verdict_status
// are expected as invalid parameters for blockedit while -image passes without a message.
const std::string BLOCKEDIT_USAGE =
    "Usage: blockedit test-case host operator drive [-options]\n"
    "-comment \" ... \"\tGive comment on command line\n"
    "-exam \tPrompt for sectors to print\n"
    "-read addr offset length\n\tPrint <length> bytes starting at\n"
    "\t<offset> from sector at <addr>\n"
    "-write addr offset new_value\n\tReplace byte at\n"
    "\t<offset> in sector at <addr> with <new_value> (in hex)\n"
    "-fill addr fill_addr heads new_value\n\tFill sector at <addr>\n"
    "\tin MARKFILL style for address <fill_addr> using a disk geometry\n"
    "\tof <heads> heads with fill byte of <new_value> (in hex)\n"
    "\tif <heads> is zero, then number of heads on disk is used\n"
    "-zero addr\n\tSet all bytes of sector at <addr> to zero\n"
    "\t<addr> can be specified as either an LBA address (an integer)\n"
    "\tor as cylinder/head/sector (three slash separated integers)\n" +
    NEW_LOG + "-log_name <name>\tUse different log file (default is chglog.txt)\n" + HELP +
    "-image\tRead a regular file as a raw disk image\n";
// No -image line here: corrupt is expected to answer that option with "Invalid parameter: -image".
const std::string CORRUPT_USAGE =
    "Usage: corrupt test-case host operator file_name offset hex_value [-options]\n"
    "-comment \" ... \"\tGive comment on command line\n" +
    NEW_LOG + "-log_name <name>\tUse different log file (default is corlog.txt)\n" + HELP;

// What each program prints before its options are read.
const std::string SRC = "disk/hda", DST = "disk/hdb";
// The drives and fills echoed here are those of COMPARE_ARGS: its two "00" arguments show up as
// 0x00. Change the arguments and this text together.
const std::string COMPARE_HEAD =
    "Src drive " + SRC + " dst drive " + DST + "\nSrc fill 0x00 dst fill 0x00\n";
// <TIME> and <DATE> stand where the masked output has the build's time and date. The version
// number is compared as it is, so a new one must be entered here. slicediff has no such constant,
// since its expected output starts directly with the message.
const std::string REGIONDIFF_HEAD =
    "\nregiondiff Version 3.1 compiled at <TIME> on <DATE>\n" + COMPARE_HEAD;
const std::string BLOCKDIFF_HEAD = "\nblockdiff compiled at <TIME> on <DATE>\n";
const std::string BLOCKEDIT_HEAD = "\nblockedit compiled at <TIME> on <DATE>\n";
const std::string CORRUPT_HEAD = "\ncorrupt compiled at <TIME> on <DATE>\n";

const args COMPARE_ARGS = {"t", "h", "o", SRC, "00", DST, "00"};
const args BLOCKDIFF_ARGS = {"t", "h", "o", SRC, "S", DST, "D"};
// The read request (address 0, offset 0, length 16) is part of the fixed arguments, so the options
// under test come after it. No sector print is expected in any blockedit case, which shows that a
// refused option ends the run before the read.
const args BLOCKEDIT_ARGS = {"t", "h", "o", SRC, "-read", "0", "0", "16"};
// Asks for ff at offset 10 of the source drive. If a refused option did not end the run first, the
// byte could be written, and the hash check on that drive is there to notice it.
const args CORRUPT_ARGS = {"t", "h", "o", SRC, "10", "ff"};

// Parentheses are needed: with braces the two values would be taken as a list of characters, not
// as a count and a character. The count must stay above the 4095 named in the message.
const std::string LONG_NAME(5000, 'L');
// The message gives the full length, 5000, but repeats only the first 60 characters of the name,
// followed by three dots.
const std::string TOO_LONG = "A name of 5000 characters is longer than the system allows (4095): " +
                             std::string(60, 'L') + "...\n";

// Rows in cases() fill these fields by position, so a field added or moved here means changing
// every row.
struct option_case {
    const char *name;
    std::string program;
    args fixed;               // the program's own leading arguments
    args options;             // what follows them
    std::string out;          // standard output, masked
    int status;
    // The test looks for this one name only. A misspelt name would make the check pass without
    // testing anything.
    std::string default_log;  // the program's run log, which must not be left
};

std::vector<option_case> cases()
{
    // Messages are expected in the order the options are read. With -h -bogus -log_name, drivediff
    // reports -bogus, then the missing log name, and prints its usage once at the end; blockdiff
    // given the same three prints only its usage. Status 0 goes with the usage text except for
    // regiondiff's missing comment.
    return {
        // -comment without its text: two wordings, and regiondiff ends at once (status 1).
        {"drivediff_comment_missing", "drivediff", COMPARE_ARGS, {"-comment"},
         COMPARE_HEAD + "drivediff: comment required with -comment\n" + DRIVEDIFF_USAGE, 0,
         "cmplog.txt"},
        {"slicediff_comment_missing", "slicediff", COMPARE_ARGS, {"-new_log", "-comment"},
         "slicediff: comment required with -comment\n" + SLICEDIFF_USAGE, 0, "cmpptlog.txt"},
        {"regiondiff_comment_missing_ends", "regiondiff", COMPARE_ARGS, {"-bogus", "-comment"},
         REGIONDIFF_HEAD + "Invalid parameter: -bogus\n"
                           "regiondiff: comment required with -comment\n" + REGIONDIFF_USAGE,
         1, "cmpalog.txt"},
        {"blockdiff_comment_missing", "blockdiff", BLOCKDIFF_ARGS, {"-comment"},
         BLOCKDIFF_HEAD + "blockdiff: -comment option requires a comment\n" + BLOCKDIFF_USAGE, 0,
         "seclog.txt"},
        {"blockedit_comment_missing", "blockedit", BLOCKEDIT_ARGS, {"-comment"},
         BLOCKEDIT_HEAD + "blockedit: -comment option requires a comment\n" + BLOCKEDIT_USAGE, 0,
         "cg-hda-rlog.txt"},
        {"corrupt_comment_missing", "corrupt", CORRUPT_ARGS, {"-image", "-comment"},
         CORRUPT_HEAD + "Invalid parameter: -image\n"
                        "corrupt: -comment option requires a comment\n" + CORRUPT_USAGE,
         0, "corlog.txt"},
        // -h: the compares read on to the last option; blockdiff, blockedit and corrupt stop.
        {"drivediff_help_reads_on", "drivediff", COMPARE_ARGS, {"-h", "-bogus", "-log_name"},
         COMPARE_HEAD + "Invalid parameter: -bogus\n"
                        "drivediff: -log_name option requires a logfile name\n" +
             DRIVEDIFF_USAGE,
         0, "cmplog.txt"},
        {"blockdiff_help_stops", "blockdiff", BLOCKDIFF_ARGS, {"-h", "-bogus", "-log_name"},
         BLOCKDIFF_HEAD + BLOCKDIFF_USAGE, 0, "seclog.txt"},
        {"corrupt_help_stops", "corrupt", CORRUPT_ARGS, {"-new_log", "-h", "-bogus"},
         CORRUPT_HEAD + CORRUPT_USAGE, 0, "corlog.txt"},
        // Options a program does not take are invalid there, value and all.
        {"blockdiff_takes_no_hash", "blockdiff", BLOCKDIFF_ARGS, {"-hash", "md5"},
         BLOCKDIFF_HEAD + "Invalid parameter: -hash\nInvalid parameter: md5\n" + BLOCKDIFF_USAGE,
         0, "seclog.txt"},
        {"blockedit_takes_no_report", "blockedit", BLOCKEDIT_ARGS, {"-image", "-report", "r.json"},
         BLOCKEDIT_HEAD + "Invalid parameter: -report\nInvalid parameter: r.json\n" +
             BLOCKEDIT_USAGE,
         0, "cg-hda-rlog.txt"},
        {"slicediff_hash_missing", "slicediff", COMPARE_ARGS, {"-image", "-hash"},
         "slicediff: -hash requires a list of algorithms\n" + SLICEDIFF_USAGE, 0,
         "cmpptlog.txt"},
        {"regiondiff_report_missing", "regiondiff", COMPARE_ARGS, {"-map"},
         REGIONDIFF_HEAD + "regiondiff: -map option requires a file name\n" + REGIONDIFF_USAGE, 0,
         "cmpalog.txt"},
        // A program's own option that stops the reading: its lone value is not an option.
        {"slicediff_select_short_stops", "slicediff", COMPARE_ARGS, {"-select", "1"},
         "slicediff -select requires two parameters: src partition index\n"
         "and dst partition index\n" + SLICEDIFF_USAGE,
         0, "cmpptlog.txt"},
        // A -log_name too long for the field ends the run without the usage;
        // with -verdict_status that is the refused status 2, where taken.
        {"drivediff_log_name_too_long", "drivediff", COMPARE_ARGS,
         {"-verdict_status", "-log_name", LONG_NAME}, COMPARE_HEAD + TOO_LONG, 2, "cmplog.txt"},
        {"blockdiff_log_name_too_long", "blockdiff", BLOCKDIFF_ARGS, {"-log_name", LONG_NAME},
         BLOCKDIFF_HEAD + TOO_LONG, 1, "seclog.txt"},
        {"blockedit_log_name_too_long", "blockedit", BLOCKEDIT_ARGS,
         {"-verdict_status", "-log_name", LONG_NAME},
         BLOCKEDIT_HEAD + "Invalid parameter: -verdict_status\n" + TOO_LONG, 1,
         "cg-hda-rlog.txt"},
        // An unknown algorithm ends the run with status 1 once every option is read.
        {"drivediff_hash_refused", "drivediff", COMPARE_ARGS, {"-hash", "md4", "-bogus"},
         COMPARE_HEAD + "Unknown hash algorithm: md4\n"
                        "Known hash algorithms: md5, sha1, sha256, sha512\n"
                        "Invalid parameter: -bogus\n", 1,
         "cmplog.txt"},
    };
}

e2e::drive drive_at(const std::string &path)
{
    e2e::drive d;
    d.path = path;
    return d;
}

TEST(CommonOptions, EachProgramKeepsItsWordingAndEnding)
{
    // The vector returned by cases() lives until the loop ends, so the reference c stays valid.
    // SCOPED_TRACE adds the row's name to any failure.
    for (const option_case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, so a log or changed drive from one row cannot affect the
        // next.
        workdir w;
        w.add_drive(drive_at(SRC), fixture::image(200));
        fixture::image other(200);
        // Fills the second image with 0x5A over the range 0 to 200, its full size.
        other.fill(0, 200, 0x5A);
        w.add_drive(drive_at(DST), other);
        // Both hashes must be taken after the drives are added and before the run, or there is no
        // baseline to compare with.
        const std::string src_before = e2e::sha256_of(w.file(SRC));
        const std::string dst_before = e2e::sha256_of(w.file(DST));

        // A copy, because the row is const. For blockdiff_help_stops it becomes t h o disk/hda S
        // disk/hdb D -h -bogus -log_name.
        args argv = c.fixed;
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const e2e::result r = w.run(c.program, argv);

        // EXPECT rather than ASSERT, so a mismatch in the text still lets the status, drive and
        // log checks run, and the remaining rows too.
        EXPECT_EQ(e2e::mask(r.out), c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(e2e::sha256_of(w.file(SRC)), src_before);
        EXPECT_EQ(e2e::sha256_of(w.file(DST)), dst_before);
        EXPECT_FALSE(w.exists(c.default_log)) << c.default_log;
    }
}

}  // namespace
