// The compare programs end to end on drives that can be mapped: what the
// page cache holds is taken from a mapping instead of a transfer, and the
// output, run log and digests are those of reading every batch with
// transfers; a drive the cache does not hold is still read with transfers.
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drivekit.h"
#include "e2e.h"
#include "fixture.h"

namespace {

const char *const SRC = "disk/sda";
const char *const DST = "disk/sdb";
const uint64_t BATCH_BYTES = (uint64_t)READER_BATCH_TRACKS * TRACK_SECTORS * SECTOR_SIZE;

// How the page cache and the drive stand when a run starts.
enum class reading { transfers, mapped, mapped_after_eviction };

// Drops the clean cached pages of a file; false when some stay resident (a
// file system that keeps its files in memory).
bool evict(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    off_t size = lseek(fd, 0, SEEK_END);
    bool evicted = false;
    void *m = size > 0 ? mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (m != MAP_FAILED) {
        std::vector<unsigned char> in_core(((size_t)size + 4095) / 4096);
        evicted = mincore(m, (size_t)size, in_core.data()) == 0;
        for (unsigned char page : in_core)
            evicted = evicted && (page & 1) == 0;
        munmap(m, (size_t)size);
    }
    close(fd);
    return evicted;
}

struct run_output {
    int status = 0;
    std::string out, log;
    e2e::transfer_counts src, dst;
};

// Source: numbered sectors behind one partition from 63; destination: a
// copy onto a longer drive with a few sectors changed, a longer partition
// and a fill behind the source's end, so that every compare, the excess
// scans and the hashes span many batches.
class MappedDrives : public testing::Test {
protected:
    // Five whole batches in the source, its partition and the destination's.
    fixture::image src{12000}, dst{13000};

    void SetUp() override
    {
        src.number_sectors(1, 11999);
        src.set_entry(0, 0, fixture::entry(0x83, 63, 10937));
        dst.copy_from(src, 0, 0, 12000).stamp_fill(12000, 1000, 0xE5);
        dst.set_entry(0, 0, fixture::entry(0x83, 63, 12000));
        for (uint64_t lba : {100, 2015, 2016, 6500, 10999})
            dst.set_byte(lba, 40, 0x5A);
    }

    run_output run(const std::vector<std::string> &args, const char *log, reading how)
    {
        e2e::workdir w;
        for (auto [path, img] : {std::pair{SRC, &src}, std::pair{DST, &dst}}) {
            e2e::drive d;
            d.path = path;
            d.mappable = how != reading::transfers;
            w.add_drive(d, *img);
        }
        if (how == reading::mapped_after_eviction && !(evict(w.file(SRC)) && evict(w.file(DST))))
            return {-1, "", "", {}, {}};
        e2e::result r = w.run(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        return {r.status, e2e::mask(r.out), e2e::mask(w.read(log)), w.transfers(SRC), w.transfers(DST)};
    }
};

TEST_F(MappedDrives, OutputIsThatOfTransfers)
{
    struct program_case {
        const char *name;
        std::vector<std::string> args;
        const char *log;
    };
    auto args = [](std::vector<std::string> front, std::vector<std::string> options = {}) {
        front.insert(front.end(), {"case-4", "host-4", "op", SRC, "00", DST, "E5", "-comment",
                                   "mapped", "-new_log", "-hash", "sha256"});
        front.insert(front.end(), options.begin(), options.end());
        return front;
    };
    const program_case cases[] = {
        {"drivediff", args({"drivediff"}), "cmplog.txt"},
        {"slicediff", args({"slicediff"}, {"-select", "1", "1"}), "cmpptlog.txt"},
        {"regiondiff", args({"regiondiff"}), "cmpalog.txt"},
    };
    for (const program_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_output copied = run(c.args, c.log, reading::transfers);
        run_output mapped = run(c.args, c.log, reading::mapped);
        EXPECT_EQ(copied.status, 0) << copied.out;
        EXPECT_NE(copied.log.find("Source and destination sha256 differ"), std::string::npos)
            << copied.log;
        EXPECT_EQ(mapped.status, copied.status);
        EXPECT_EQ(mapped.out, copied.out);
        EXPECT_EQ(mapped.log, copied.log);
        // Whole batches came from the mapping, not from transfers.
        EXPECT_LE(mapped.src.bytes_read + 3 * BATCH_BYTES, copied.src.bytes_read);
        EXPECT_LE(mapped.dst.bytes_read + 3 * BATCH_BYTES, copied.dst.bytes_read);

        run_output evicted = run(c.args, c.log, reading::mapped_after_eviction);
        if (evicted.status == -1) {
            printf("skipped the evicted run of %s: the page cache keeps these images\n", c.name);
            continue;
        }
        EXPECT_EQ(evicted.out, copied.out);
        EXPECT_EQ(evicted.log, copied.log);
        // What the cache did not hold was read from the drive.
        EXPECT_GE(evicted.src.bytes_read, mapped.src.bytes_read + BATCH_BYTES);
        EXPECT_GE(evicted.dst.bytes_read, mapped.dst.bytes_read + BATCH_BYTES);
    }
}

}  // namespace
