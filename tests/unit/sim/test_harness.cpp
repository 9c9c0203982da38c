// Self-test of the test harness: the simulated drive (through the simprobe
// program run under the preload), the runner, the masking and the fixture.
#include <gtest/gtest-spi.h>
#include <chrono>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string real_dir(const std::string &path) {
    char *p = realpath(path.c_str(), nullptr);
    std::string s = p ? p : path;
    free(p);
    return s;
}

// ---------------------------------------------------------------- drive requests

struct probe_case {
    const char *name;
    e2e::drive drive;
    uint64_t image_sectors;
    std::vector<std::string> steps;
    std::vector<std::string> expected;  // simprobe's lines after "open ok"
};

e2e::drive sda() {
    e2e::drive d;
    d.path = "disk/sda";
    return d;
}

std::vector<probe_case> probe_cases() {
    std::vector<probe_case> v;
    {
        probe_case c{"default geometry from the image size", sda(), 2016, {"geo", "size"},
                     {"geo rc=0 errno=0 heads=16 sectors=63 cylinders=2", "size rc=0 errno=0 sectors=2016"}};
        v.push_back(c);
    }
    {
        probe_case c{"configured geometry", sda(), 100, {"geo"},
                     {"geo rc=0 errno=0 heads=255 sectors=32 cylinders=1023"}};
        c.drive.heads = 255;
        c.drive.sectors = 32;
        c.drive.cylinders = 1023;
        v.push_back(c);
    }
    {
        probe_case c{"size of 2^33 sectors, cylinders capped to 16 bits", sda(), 10, {"size", "geo"},
                     {"size rc=0 errno=0 sectors=8589934592",
                      "geo rc=0 errno=0 heads=16 sectors=63 cylinders=65535"}};
        c.drive.size_sectors = int64_t(1) << 33;
        v.push_back(c);
    }
    {
        probe_case c{"zero heads answer zero cylinders", sda(), 2016, {"geo"},
                     {"geo rc=0 errno=0 heads=0 sectors=63 cylinders=0"}};
        c.drive.heads = 0;
        v.push_back(c);
    }
    {
        probe_case c{"geometry and size failures", sda(), 100, {"geo", "size"},
                     {"geo rc=-1 errno=25", "size rc=-1 errno=25"}};
        c.drive.geometry_fails = true;
        c.drive.size_fails = true;
        v.push_back(c);
    }
    {
        probe_case c{"identity blank padded, zero elsewhere", sda(), 100, {"ident"},
                     {"ident rc=0 errno=0 serial=[SIM0001             ] "
                      "model=[SIM DISK MODEL                          ] nonzero_elsewhere=0"}};
        v.push_back(c);
    }
    {
        probe_case c{"identity cuts long texts to their fields", sda(), 100, {"ident"},
                     {"ident rc=0 errno=0 serial=[ABCDEFGHIJKLMNOPQRST] "
                      "model=[0123456789012345678901234567890123456789] nonzero_elsewhere=0"}};
        c.drive.serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        c.drive.model = "0123456789012345678901234567890123456789XYZ";
        v.push_back(c);
    }
    {
        probe_case c{"identity failure", sda(), 100, {"ident"}, {"ident rc=-1 errno=22"}};
        c.drive.identity_fails = true;
        v.push_back(c);
    }
    {
        probe_case c{"both inquiries", sda(), 100, {"vpd", "inquiry"},
                     {"vpd rc=0 page=80 len=7 serial=[SIM0001]",
                      "inquiry rc=0 vendor=[SIMVENDR] product=[SIM DISK MODEL  ]"}};
        v.push_back(c);
    }
    {
        probe_case c{"serial page longer than the serial field, model cut to 16", sda(), 100,
                     {"vpd", "inquiry"},
                     {"vpd rc=0 page=80 len=30 serial=[ABCDEFGHIJKLMNOPQRSTUVWXYZ0123]",
                      "inquiry rc=0 vendor=[SIMVENDR] product=[A MODEL NAME LON]"}};
        c.drive.serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
        c.drive.model = "A MODEL NAME LONGER THAN 16";
        v.push_back(c);
    }
    {
        probe_case c{"inquiry failures", sda(), 100, {"vpd", "inquiry"}, {"vpd rc=2", "inquiry rc=2"}};
        c.drive.serial_page_fails = true;
        c.drive.inquiry_fails = true;
        v.push_back(c);
    }
    {
        probe_case c{"serial page fails alone", sda(), 100, {"vpd", "inquiry"},
                     {"vpd rc=2", "inquiry rc=0 vendor=[SIMVENDR] product=[SIM DISK MODEL  ]"}};
        c.drive.serial_page_fails = true;
        v.push_back(c);
    }
    {
        probe_case c{"other requests are refused", sda(), 100, {"other"}, {"other rc=-1 errno=25"}};
        v.push_back(c);
    }
    {
        // Sector 8 fails: a read is refused when its byte range reaches it.
        probe_case c{"read errors by sector range", sda(), 200,
                     {"read:1:3584", "read:1:3585", "read:8:1", "read:9:512", "read:0:32256",
                      "read:63:32256"},
                     {"read lba=1 seek=512 rc=3584 errno=0 first=31000000",
                      "read lba=1 seek=512 rc=-1 errno=5", "read lba=8 seek=4096 rc=-1 errno=5",
                      "read lba=9 seek=4608 rc=512 errno=0 first=39000000",
                      "read lba=0 seek=0 rc=-1 errno=5",
                      "read lba=63 seek=32256 rc=32256 errno=0 first=36330000"}};
        c.drive.read_errors = {8};
        v.push_back(c);
    }
    {
        probe_case c{"zero reads only where a read starts", sda(), 200,
                     {"read:126:32256", "read:125:32256", "read:127:512"},
                     {"read lba=126 seek=64512 rc=0 errno=0",
                      "read lba=125 seek=64000 rc=32256 errno=0 first=31323500",
                      "read lba=127 seek=65024 rc=512 errno=0 first=31323700"}};
        c.drive.zero_reads = {126};
        v.push_back(c);
    }
    {
        probe_case c{"reads at and past the end", sda(), 100, {"read:99:1024", "read:100:512"},
                     {"read lba=99 seek=50688 rc=512 errno=0 first=39390000",
                      "read lba=100 seek=51200 rc=0 errno=0"}};
        v.push_back(c);
    }
    {
        probe_case c{"write errors by sector range", sda(), 100,
                     {"write:4:512:ab", "write:4:513:ab", "write:6:512:ab", "write:5:1:ab", "fsync"},
                     {"write lba=4 rc=512 errno=0", "write lba=4 rc=-1 errno=5",
                      "write lba=6 rc=512 errno=0", "write lba=5 rc=-1 errno=5", "fsync rc=0"}};
        c.drive.write_errors = {5};
        v.push_back(c);
    }
    return v;
}

TEST(SimDrive, AnswersRequestsAsConfigured) {
    for (const probe_case &c : probe_cases()) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        fixture::image img(c.image_sectors);
        img.number_sectors(0, c.image_sectors);
        w.add_drive(c.drive, img);
        std::vector<std::string> args = {c.drive.path};
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        e2e::result r = w.run("simprobe", args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> expected = {"open ok"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(e2e::lines(r.out), expected);
    }
}

TEST(SimDrive, FailedWritesLeaveTheImageAlone) {
    e2e::workdir w;
    e2e::drive d = sda();
    d.write_errors = {5};
    w.add_drive(d, fixture::image(10));
    w.run("simprobe", {"disk/sda", "write:4:512:ab", "write:4:1024:cd", "write:5:512:ef"});
    bytes img = w.bytes("disk/sda");
    ASSERT_EQ(img.size(), 10u * 512);
    EXPECT_EQ(img[4 * 512], 0xab);
    EXPECT_EQ(img[4 * 512 + 511], 0xab);
    EXPECT_EQ(img[5 * 512], 0x00);
    EXPECT_EQ(img[6 * 512 - 1], 0x00);
}

TEST(SimDrive, UnconfiguredFilesGetTheKernelAnswer) {
    e2e::workdir w;
    w.add_drive(sda(), fixture::image(100));
    fixture::image other(100);
    other.number_sectors(0, 100);
    w.write("disk/plain", std::string(other.bytes().begin(), other.bytes().end()));
    e2e::result r = w.run("simprobe", {"disk/plain", "geo", "size", "read:2:512"});
    std::vector<std::string> expected = {"open ok", "geo rc=-1 errno=25", "size rc=-1 errno=25",
                                         "read lba=2 seek=1024 rc=512 errno=0 first=32000000"};
    EXPECT_EQ(e2e::lines(r.out), expected);
    EXPECT_EQ(w.transfers("disk/sda").reads, 0u);
}

TEST(SimDrive, TracksTheImageWhateverPathOpensIt) {
    e2e::workdir w;
    w.add_drive(sda(), fixture::image(2016));
    for (const char *path : {"./disk/sda", "disk/../disk/sda"}) {
        SCOPED_TRACE(path);
        e2e::result r = w.run("simprobe", {path, "geo"});
        EXPECT_EQ(e2e::lines(r.out), (std::vector<std::string>{
                                         "open ok", "geo rc=0 errno=0 heads=16 sectors=63 cylinders=2"}));
    }
    e2e::result r = w.run("simprobe", {w.file("disk/sda"), "geo", "close"});
    EXPECT_EQ(e2e::lines(r.out),
              (std::vector<std::string>{"open ok", "geo rc=0 errno=0 heads=16 sectors=63 cylinders=2",
                                        "close rc=0"}));
}

TEST(SimDrive, CountsTransfersPerDriveAndRun) {
    e2e::workdir w;
    e2e::drive a = sda();
    a.read_errors = {70};
    e2e::drive b;
    b.path = "disk/sdb";
    w.add_drive(a, fixture::image(200));
    w.add_drive(b, fixture::image(200));
    struct count_case {
        const char *name;
        std::vector<std::string> args;
        e2e::transfer_counts sda, sdb;
    };
    const count_case cases[] = {
        {"return from main",
         {"disk/sda", "read:0:32256", "read:63:32256", "read:199:1024", "write:1:512:01"},
         {3, 1, 32256 + 512}, {0, 0, 0}},
        {"leaving through exit()", {"disk/sdb", "read:0:512", "read:1:512", "exit:3", "read:2:512"},
         {0, 0, 0}, {2, 0, 1024}},
        {"zero-byte reads count as reads", {"disk/sdb", "read:200:512", "write:0:512:ff", "write:1:512:ff"},
         {0, 0, 0}, {1, 2, 0}},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.name);
        w.run("simprobe", c.args);
        e2e::transfer_counts ta = w.transfers("disk/sda"), tb = w.transfers("disk/sdb");
        EXPECT_EQ(ta.reads, c.sda.reads);
        EXPECT_EQ(ta.writes, c.sda.writes);
        EXPECT_EQ(ta.bytes_read, c.sda.bytes_read);
        EXPECT_EQ(tb.reads, c.sdb.reads);
        EXPECT_EQ(tb.writes, c.sdb.writes);
        EXPECT_EQ(tb.bytes_read, c.sdb.bytes_read);
    }
}

// The throughput option only ever slows a drive down, so a lower bound on the
// time a run takes is safe to check; how fast a run is belongs in bench/.
TEST(SimDrive, ThrottledDriveKeepsTheReaderWaiting) {
    e2e::workdir w;
    e2e::drive d = sda();
    d.throughput = 1000000;  // bytes per second
    fixture::image img(600);
    img.number_sectors(0, 600);
    w.add_drive(d, img);
    const auto start = std::chrono::steady_clock::now();
    e2e::result r = w.run("simprobe", {"disk/sda", "read:0:64512", "read:126:64512", "read:252:64512",
                                       "read:378:64512"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e::lines(r.out),
              (std::vector<std::string>{"open ok",
                                        "read lba=0 seek=0 rc=64512 errno=0 first=30000000",
                                        "read lba=126 seek=64512 rc=64512 errno=0 first=31323600",
                                        "read lba=252 seek=129024 rc=64512 errno=0 first=32353200",
                                        "read lba=378 seek=193536 rc=64512 errno=0 first=33373800"}));
    EXPECT_GE(seconds, 4 * 64512 / 1e6) << "four transfers at 1 MB/s";
}

// A mapping would read past the drive's injected errors and its throttle, so
// only a drive configured as mappable, with neither, can be mapped.
TEST(SimDrive, MapsOnlyADriveWithoutInjectedFaults) {
    struct map_case {
        const char *name;
        bool mappable;
        std::vector<uint64_t> read_errors, zero_reads;
        uint64_t throughput;
        const char *answer;
    };
    const map_case cases[] = {
        {"mappable", true, {}, {}, 0, "map lba=8 errno=0 first=38000000"},
        {"not configured as mappable", false, {}, {}, 0, "map lba=8 errno=19"},
        {"read errors", true, {500}, {}, 0, "map lba=8 errno=19"},
        {"zero reads", true, {}, {500}, 0, "map lba=8 errno=19"},
        {"throttled", true, {}, {}, 1000000000, "map lba=8 errno=19"},
    };
    fixture::image img(600);
    img.number_sectors(0, 600);
    for (const map_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        e2e::drive d = sda();
        d.mappable = c.mappable;
        d.read_errors = c.read_errors;
        d.zero_reads = c.zero_reads;
        d.throughput = c.throughput;
        w.add_drive(d, img);
        e2e::result r = w.run("simprobe", {"disk/sda", "map:8:4096"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(e2e::lines(r.out), (std::vector<std::string>{"open ok", c.answer}));
    }
}

TEST(SimDrive, LaterConfigurationReplacesADrive) {
    e2e::workdir w;
    w.add_drive(sda(), fixture::image(100));
    e2e::drive d = sda();
    d.heads = 4;
    d.model = "SECOND";
    w.add_drive(d);
    e2e::result r = w.run("simprobe", {"disk/sda", "geo", "inquiry"});
    EXPECT_EQ(e2e::lines(r.out),
              (std::vector<std::string>{"open ok", "geo rc=0 errno=0 heads=4 sectors=63 cylinders=0",
                                        "inquiry rc=0 vendor=[SIMVENDR] product=[SECOND          ]"}));
}

// ---------------------------------------------------------------- runner

TEST(Runner, RunsInTheWorkdirWithAStableName) {
    e2e::workdir w;
    e2e::result r = w.run("simprobe", {"-", "argv0", "cwd", "env:TZ", "env:LC_ALL", "err:to stderr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::lines(r.out), (std::vector<std::string>{"argv0 simprobe", "cwd " + real_dir(w.path()),
                                                           "env TZ=UTC", "env LC_ALL=C"}));
    EXPECT_EQ(r.err, "to stderr\n");
}

TEST(Runner, FeedsInputAndDrainsBothStreams) {
    e2e::workdir w;
    std::string input;
    for (int i = 0; input.size() < 300000; ++i) input += "line " + std::to_string(i) + "\n";
    e2e::result r = w.run("simprobe", {"-", "cat"}, input, 30);
    EXPECT_EQ(r.out, input);
    EXPECT_FALSE(r.timed_out);

    r = w.run("simprobe", {"-", "big:500000"}, input, 30);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(500000, 'o'));
    EXPECT_EQ(r.err, std::string(500000, 'e'));

    r = w.run_eof("simprobe", {"-", "cat", "argv0"});
    EXPECT_EQ(r.out, "argv0 simprobe\n");
}

TEST(Runner, ReportsExitStatus) {
    e2e::workdir w;
    e2e::result r = w.run("simprobe", {"-", "exit:7"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.signal, 0);
}

TEST(Runner, FailsTheTestOnBadEnds) {
    e2e::workdir w;
    e2e::result r;
    EXPECT_NONFATAL_FAILURE(r = w.run("simprobe", {"-", "abort"}), "ended by signal");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NONFATAL_FAILURE(r = w.run("simprobe", {"-", "sleep:30"}, "", 1), "did not end within");
    EXPECT_TRUE(r.timed_out);
    for (const char *report : {"err:==1==ERROR: AddressSanitizer: heap-buffer-overflow",
                               "err:==1==ERROR: LeakSanitizer: detected memory leaks",
                               "err:x.cpp:3:5: runtime error: signed integer overflow"}) {
        SCOPED_TRACE(report);
        EXPECT_NONFATAL_FAILURE(w.run("simprobe", {"-", report}), "sanitizer error");
    }
    EXPECT_NONFATAL_FAILURE(w.run("no-such-program", {}), "cannot run");
}

// ---------------------------------------------------------------- masking

TEST(Mask, ReplacesOnlyTheVaryingFields) {
    struct mask_case {
        const char *text, *masked;
    };
    const mask_case cases[] = {
        {"\ndrivediff compiled at 09:07:33 on Mar  5 2005\n",
         "\ndrivediff compiled at <TIME> on <DATE>\n"},
        {"\nblockedit Version 3.1 compiled at 23:59:01 on Dec 31 2026\n",
         "\nblockedit Version 3.1 compiled at <TIME> on <DATE>\n"},
        {"compiled at 10:00:00 on Jan 10 2026", "compiled at <TIME> on <DATE>"},
        {"compiled on Mar 25 2005 at 19:16:46 using gcc Version 12.2.0\n",
         "compiled on <DATE> at <TIME> using gcc Version <VERSION>\n"},
        {"support lib compiled Apr  1 2026 at 01:02:03\n", "support lib compiled <DATE> at <TIME>\n"},
        {"@(#) drivekit Linux Version 1.5 Created 03/21/05 at 09:09:12 \n",
         "@(#) drivekit Linux Version 1.5 Created 03/21/05 at 09:09:12 \n"},
        {"run start Fri Mar 25 19:16:46 2005\nrun finish Sat Mar  5 01:02:03 2005\n",
         "run start <CLOCK>\nrun finish <CLOCK>\n"},
        {"elapsed time 1:2:5\nNormal exit\n", "elapsed time <ELAPSED>\nNormal exit\n"},
        {"at 50 of 1000   5.0%    0:03:48 remains on Fri Mar 25 19:16:46 2005\n",
         "at 50 of 1000   5.0%    <REMAINS> remains on <CLOCK>\n"},
        {"at 1000 of 1000 100.0%    123:00:00 remains on Wed Dec 30 05:18:34 2026\n",
         "at 1000 of 1000 100.0%    <REMAINS> remains on <CLOCK>\n"},
        {"Date: Wed Dec 30 05:18:34 2026\n\n", "Date: <CLOCK>\n\n"},
        // Look-alikes in other places stay as they are.
        {"Comment: run start tomorrow 10:00:00\n", "Comment: run start tomorrow 10:00:00\n"},
        {"00001/001/01 000000001071\n", "00001/001/01 000000001071\n"},
        {"elapsed time\n", "elapsed time\n"},
        {"no line end", "no line end"},
        {"", ""},
    };
    for (const mask_case &c : cases) EXPECT_EQ(e2e::mask(c.text), c.masked) << c.text;
}

TEST(Lines, SplitsAtLineEnds) {
    struct lines_case {
        const char *text;
        std::vector<std::string> lines;
    };
    const lines_case cases[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"\n\nx\n", {"", "", "x"}},
    };
    for (const lines_case &c : cases) EXPECT_EQ(e2e::lines(c.text), c.lines) << c.text;
}

// ---------------------------------------------------------------- fixture

TEST(Fixture, PartitionEntryBytes) {
    struct entry_case {
        const char *name;
        fixture::raw_entry entry;
        bytes expected;  // 16 bytes of the entry
    };
    const entry_case cases[] = {
        {"first track skipped, end on head 16",
         fixture::entry(0x07, 63, 1000, 0x80),
         {0x80, 0x01, 0x01, 0x00, 0x07, 0x10, 0x37, 0x00, 0x3f, 0, 0, 0, 0xe8, 0x03, 0, 0}},
        {"cylinder 300 puts its high bits into the sector byte",
         fixture::entry(0x83, 4819630, 1),
         {0x00, 0x02, 0x45, 0x2c, 0x83, 0x02, 0x45, 0x2c, 0xae, 0x8a, 0x49, 0x00, 1, 0, 0, 0}},
        {"cylinders above 1023 written as 1023",
         fixture::entry(0x0c, 16450560, 1),
         {0x00, 0x00, 0xc1, 0xff, 0x0c, 0x00, 0xc1, 0xff, 0x00, 0x04, 0xfb, 0x00, 1, 0, 0, 0}},
    };
    for (const entry_case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::image img(2);
        img.set_entry(1, 2, c.entry);
        const uint8_t *rec = img.sector(1);
        EXPECT_EQ(bytes(rec + 446 + 32, rec + 446 + 48), c.expected);
        EXPECT_EQ(rec[510], 0x55);
        EXPECT_EQ(rec[511], 0xaa);
        EXPECT_EQ(bytes(rec, rec + 478), bytes(478, 0)) << "bytes before the slot";
        EXPECT_EQ(bytes(rec + 494, rec + 510), bytes(16, 0)) << "slot 3";
        EXPECT_EQ(bytes(img.sector(0), img.sector(0) + 512), bytes(512, 0)) << "other record";
    }
    fixture::image img(1);
    img.sign(0).unsign(0);
    EXPECT_EQ(img.bytes(), bytes(512, 0));
}

TEST(Fixture, StampBytes) {
    struct stamp_case {
        uint64_t lba;
        unsigned heads;
        const char *stamp;
    };
    const stamp_case cases[] = {
        {1071, 16, "00001/001/01 000000001071"},
        {62, 255, "00000/000/63 000000000062"},
        {16065 * 2 + 64, 255, "00002/001/02 000000032194"},
    };
    for (const stamp_case &c : cases) {
        SCOPED_TRACE(c.stamp);
        fixture::image img(c.lba + 2);
        img.stamp_fill(c.lba, 1, 0xab, c.heads);
        bytes expected(c.stamp, c.stamp + 25);
        expected.push_back(0x00);
        expected.resize(512, 0xab);
        const uint8_t *p = img.sector(c.lba);
        EXPECT_EQ(bytes(p, p + 512), expected);
        EXPECT_EQ(img.sector(c.lba + 1)[0], 0x00) << "the next sector stays";
        EXPECT_EQ(img.sector(c.lba - 1)[511], 0x00) << "the sector before stays";
    }
}

TEST(Fixture, FillsCopiesAndBounds) {
    fixture::image a(4), b(4);
    a.fill(1, 2, 0x5a).set_byte(3, 511, 0x11).set_bytes(0, 10, {1, 2, 3});
    EXPECT_EQ(a.sector(0)[9], 0);
    EXPECT_EQ(bytes(a.sector(0) + 10, a.sector(0) + 14), (bytes{1, 2, 3, 0}));
    EXPECT_EQ(bytes(a.sector(1), a.sector(1) + 1024), bytes(1024, 0x5a));
    EXPECT_EQ(a.sector(3)[510], 0);
    EXPECT_EQ(a.sector(3)[511], 0x11);
    b.copy_from(a, 1, 2, 2);
    EXPECT_EQ(bytes(b.sector(2), b.sector(2) + 512), bytes(512, 0x5a));
    EXPECT_EQ(b.sector(3)[511], 0x5a);
    EXPECT_EQ(b.sector(1)[0], 0);
    EXPECT_THROW(a.sector(4), std::out_of_range);
    EXPECT_THROW(a.fill(3, 2, 0), std::out_of_range);
    EXPECT_THROW(a.set_byte(0, 512, 0), std::out_of_range);
    EXPECT_THROW(b.copy_from(a, 3, 0, 2), std::out_of_range);
    EXPECT_THROW(b.copy_from(a, 0, 3, 2), std::out_of_range);

    fixture::image n(3);
    n.number_sectors(1, 2);
    EXPECT_EQ(bytes(n.sector(2), n.sector(2) + 3), (bytes{'2', 0, 0}));
    EXPECT_EQ(n.sector(0)[0], 0);

    e2e::workdir w;
    a.write(w.file("a.img"));
    EXPECT_EQ(fixture::read_file_bytes(w.file("a.img")), a.bytes());
    EXPECT_TRUE(fixture::read_file_bytes(w.file("missing")).empty());
}

}  // namespace
