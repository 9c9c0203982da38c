// Fuzz target: the entries of blockedit's examine loop, read from the
// fuzzer's bytes as typed input, and the dump of each entry's sector.
//
// Checked: every entry consumes input, so the entries end with it; the
// address token is always terminated and at most 79 characters; an address
// that decodes is dumped with the offset and length exactly as typed, which
// the dump must keep inside its sector. Then the whole examine loop runs on
// the same input and must end with it, leaving the drive unchanged.
#include <cstring>
#include <vector>

#include "blockedit_ops.h"
#include "fuzz_drive.h"

namespace {

constexpr uint64_t HEADS = 16;
constexpr uint64_t DRIVE_SECTORS = 128;

std::vector<uint8_t> drive_image()
{
    std::vector<uint8_t> image(DRIVE_SECTORS * SECTOR_SIZE);
    for (uint64_t lba = 0; lba < DRIVE_SECTORS; lba++)
        fuzz::stamp_sector(image.data() + lba * SECTOR_SIZE, lba, HEADS, (uint8_t)lba);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::mem_drive drive("/dev/hdt");
    static const std::vector<uint8_t> image = drive_image();
    static bool loaded = false;
    if (!loaded) {
        drive.load(image.data(), image.size(), image.size());
        loaded = true;
    }
    drive.reset(HEADS, DRIVE_SECTORS);

    FILE *in = fuzz::open_input(data, size);
    FILE *log = fuzz::null_stream();
    int offset = 0;
    int length = 0;
    long last = ftell(in);
    // No entry reads nothing, so there are never more entries than bytes.
    for (size_t entries = 0;; entries++) {
        FUZZ_CHECK(entries <= size);
        char token[TEXT_FIELD + 8];
        memset(token, 'Z', sizeof token);
        int got = read_exam_entry(in, token, &offset, &length);
        FUZZ_CHECK(got == EXAM_END || got == EXAM_ENTRY || got == EXAM_TOO_LONG);
        if (got == EXAM_END)
            break;
        long now = ftell(in);
        FUZZ_CHECK(now > last);
        last = now;
        FUZZ_CHECK(memchr(token, '\0', TEXT_FIELD) != nullptr);
        FUZZ_CHECK(token[TEXT_FIELD] == 'Z');  // nothing written past the field
        if (got == EXAM_TOO_LONG)
            continue;

        uint64_t lba;
        disk_addr addr;
        if (decode_disk_addr(token, HEADS, &lba, &addr) != 0)
            continue;
        print_sector(log, drive.dcb(), &addr, offset, length);
    }
    fclose(in);
    FUZZ_CHECK(drive.bytes(0, image.size()) == image);

    // The whole loop on the same input, with its corrections and warnings:
    // it must end with the input and leave the drive as it was.
    in = fuzz::open_input(data, size);
    examine(in, log, drive.dcb());
    FUZZ_CHECK(feof(in) || ferror(in));
    fclose(in);
    FUZZ_CHECK(drive.bytes(0, image.size()) == image);
    return 0;
}
