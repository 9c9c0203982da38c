// Shared pieces of the fuzz targets: a drive held in a memory file, input
// streams over the fuzzer's bytes, a stream that discards, and the check that
// turns a broken promise into a crash the fuzzer reports.
#ifndef FUZZ_DRIVE_H
#define FUZZ_DRIVE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "drivekit.h"

// A failed check aborts, so that the fuzzer keeps the input that broke it.
#define FUZZ_CHECK(cond)                                                                \
    do {                                                                                \
        if (!(cond))                                                                    \
            fuzz::check_failed(#cond, __FILE__, __LINE__);                              \
    } while (0)

namespace fuzz {

[[noreturn]] void check_failed(const char *cond, const char *file, int line);

// A drive whose contents live in a memory file (memfd). The control block is
// filled by hand as a successful probe leaves it, with no drive request.
// It is allocated once per target and reused for every input: its read-ahead
// buffer stays allocated and reachable, the rest is cleared by reset().
class mem_drive {
public:
    explicit mem_drive(const char *path);
    mem_drive(const mem_drive &) = delete;
    mem_drive &operator=(const mem_drive &) = delete;

    disk_control_block *dcb() { return dcb_; }
    int fd() const { return dcb_->io.fd; }

    // Clears every field but the descriptor and the read-ahead buffer, then
    // sets the geometry: heads as given, 63 sectors per track, total_sectors.
    void reset(uint64_t heads, uint64_t total_sectors);
    // Makes the file file_size bytes of zeros, then writes data from byte 0
    // (at most file_size bytes of it).
    void load(const uint8_t *data, size_t size, uint64_t file_size);
    void write_at(uint64_t offset, const uint8_t *data, size_t size);
    // The file's bytes from offset, n of them; bytes past its end read as none.
    std::vector<uint8_t> bytes(uint64_t offset, size_t n) const;

private:
    disk_control_block *dcb_;
};

// A stream that throws away what is written to it.
FILE *null_stream();

// A read stream over size bytes of data (an empty one for size 0); the
// caller closes it.
FILE *open_input(const uint8_t *data, size_t size);

// Writes the address stamp "%05llu/%03llu/%02llu %012llu" of lba under heads
// heads, its terminator, and value behind it into a 512-byte sector.
void stamp_sector(uint8_t *sector, uint64_t lba, uint64_t heads, uint8_t value);

}  // namespace fuzz

#endif
