// Fuzz target: a typed sector address and a head count, and the one-sector
// transfer at the address they give, against a small drive in memory.
//
// The input: [0..3] the head count the text is read under (32-bit
// little-endian); [4] bit 0: write instead of read, bit 1: the drive's own
// head count is [5] instead of the same count, bit 2: and that times 2^40 (a
// count no drive reports, whose addresses overflow), bit 3: the drive is an
// image file; [5] that count; then the address text (up to its first NUL
// byte, at most 255 characters).
//
// Checked: a decoded address maps back to its LBA under the head count it was
// read under and has a byte offset; an address a write takes
// (decode_written_addr) is a decoded one whose C/H/S is its LBA's own; the transfer reads exactly the sector its
// address names on the drive's geometry, or writes exactly that sector and no
// other byte of the drive; an address past the drive or past any file offset
// fails without touching the drive, and never grows an image file.
#include <cstring>
#include <string>
#include <vector>

#include "blockedit_ops.h"
#include "fuzz_drive.h"

namespace {

constexpr uint64_t DRIVE_SECTORS = 64;
constexpr size_t TEXT_LIMIT = 255;

std::vector<uint8_t> drive_image()
{
    std::vector<uint8_t> image(DRIVE_SECTORS * SECTOR_SIZE);
    for (uint64_t lba = 0; lba < DRIVE_SECTORS; lba++)
        fuzz::stamp_sector(image.data() + lba * SECTOR_SIZE, lba, 16, (uint8_t)(0x80 + lba));
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::mem_drive drive("/dev/hdq");
    static const std::vector<uint8_t> image = drive_image();
    if (size < 6)
        return 0;
    uint32_t heads = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                     (uint32_t)data[3] << 24;
    bool write = data[4] & 1;
    uint64_t drive_heads = (data[4] & 2) ? data[5] : heads;
    if (data[4] & 4)
        drive_heads <<= 40;
    size_t text_size = strnlen(reinterpret_cast<const char *>(data + 6), size - 6);
    if (text_size > TEXT_LIMIT)
        text_size = TEXT_LIMIT;
    std::string text(reinterpret_cast<const char *>(data + 6), text_size);

    uint64_t lba = 12345;
    disk_addr addr = {1, 2, 3};
    int decoded = decode_disk_addr(text.c_str(), heads, &lba, &addr);
    FUZZ_CHECK(decoded == 0 || decoded == 1);

    // An address a write takes is one decode_disk_addr takes too, and names
    // its sector as typed: the C/H/S is the one its LBA has under heads.
    uint64_t written_lba = 54321;
    disk_addr written = {4, 5, 6};
    int written_decoded = decode_written_addr(text.c_str(), heads, &written_lba, &written);
    FUZZ_CHECK(written_decoded == 0 || written_decoded == 1);
    if (written_decoded == 0) {
        FUZZ_CHECK(decoded == 0 && written_lba == lba);
        FUZZ_CHECK(written.cylinder == addr.cylinder && written.head == addr.head &&
                   written.sector == addr.sector);
        disk_addr canonical;
        lba_to_addr(written_lba, heads, &canonical);
        FUZZ_CHECK(canonical.cylinder == written.cylinder && canonical.head == written.head &&
                   canonical.sector == written.sector);
    }
    if (decoded != 0)
        return 0;
    FUZZ_CHECK(heads != 0);
    FUZZ_CHECK(addr_to_lba(&addr, heads) == lba);
    // The one LBA kept past the limit is that of sector 0 in track 0, which the seek refuses.
    FUZZ_CHECK(lba < BLOCKEDIT_LBA_LIMIT || (lba == UINT64_MAX && addr.sector == 0));

    // A write of the input before may have changed the drive: start afresh.
    static bool changed = true;
    bool image_file = data[4] & 8;
    drive.reset(drive_heads, DRIVE_SECTORS);
    drive.dcb()->io.is_image = image_file ? 1 : 0;
    if (changed)
        drive.load(image.data(), image.size(), image.size());
    changed = write;

    unsigned char buffer[SECTOR_SIZE];
    unsigned char sent[SECTOR_SIZE];
    for (int i = 0; i < SECTOR_SIZE; i++)
        sent[i] = (unsigned char)(0x5A ^ i);
    if (write)
        memcpy(buffer, sent, sizeof buffer);
    else
        memset(buffer, 0xEE, sizeof buffer);

    uint64_t target = 0;
    int64_t offset = 0;
    bool reachable = addr_to_lba_checked(&addr, drive_heads, &target) && lba_to_offset(target, &offset);

    int r = disk_io(drive.dcb(), &addr, write ? 1 : 0, buffer);
    FUZZ_CHECK(r == XFER_OK || r == XFER_EMPTY || r == XFER_FAILED);
    if (!reachable)
        FUZZ_CHECK(r == XFER_FAILED);

    if (!write) {
        if (reachable && target < DRIVE_SECTORS) {
            FUZZ_CHECK(r == XFER_OK);
            FUZZ_CHECK(memcmp(buffer, image.data() + target * SECTOR_SIZE, SECTOR_SIZE) == 0);
        } else {
            // Past the drive: no byte, or a transfer the system refuses
            // (a sector whose end passes the largest file offset).
            FUZZ_CHECK(r == XFER_EMPTY || r == XFER_FAILED);
        }
        FUZZ_CHECK(drive.bytes(0, image.size()) == image);
        return 0;
    }

    // A write touches the addressed sector and no other of the drive.
    std::vector<uint8_t> expected = image;
    if (r == XFER_OK && reachable && target < DRIVE_SECTORS)
        memcpy(expected.data() + target * SECTOR_SIZE, sent, SECTOR_SIZE);
    else if (reachable && target < DRIVE_SECTORS)
        FUZZ_CHECK(!"a write inside the drive failed");
    FUZZ_CHECK(drive.bytes(0, image.size()) == expected);
    if (image_file) {
        FUZZ_CHECK(drive.bytes(image.size(), 1).empty());  // the file did not grow
        if (reachable && target >= DRIVE_SECTORS)
            FUZZ_CHECK(r == XFER_EMPTY);
    }
    if (r == XFER_OK && target >= DRIVE_SECTORS) {
        std::vector<uint8_t> at = drive.bytes((uint64_t)offset, SECTOR_SIZE);
        FUZZ_CHECK(at.size() == SECTOR_SIZE && memcmp(at.data(), sent, SECTOR_SIZE) == 0);
    }
    return 0;
}
