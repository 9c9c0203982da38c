// Test images built from a short description: size, partition tables,
// extended chains, fills, address stamps and single changed bytes.
#ifndef TEST_FIXTURE_H
#define TEST_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// One 16-byte partition entry as it is written to a record. C/H/S values are
// taken as given (chs_of computes them from an LBA under 255 heads if wanted).
struct raw_entry {
    uint8_t boot = 0;
    uint8_t type = 0;
    uint64_t start_lba = 0;  // written as 32 bits
    uint64_t length = 0;     // written as 32 bits
    unsigned start_cyl = 0, start_head = 0, start_sector = 0;
    unsigned end_cyl = 0, end_head = 0, end_sector = 0;
};

// An entry with its C/H/S fields derived from start and length under
// 255 heads and 63 sectors (cylinders above 1023 are written as 1023).
raw_entry entry(uint8_t type, uint64_t start_lba, uint64_t length, uint8_t boot = 0);

class image {
public:
    explicit image(uint64_t sectors);

    uint64_t sectors() const { return sectors_; }
    std::vector<uint8_t> &bytes() { return bytes_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    uint8_t *sector(uint64_t lba);

    // Writes entry slot (0..3) of the record at lba, and the 55 AA signature.
    image &set_entry(uint64_t record_lba, int slot, const raw_entry &e);
    image &sign(uint64_t record_lba);          // 55 AA at bytes 510, 511
    image &unsign(uint64_t record_lba);        // 00 00 at bytes 510, 511
    // Fills count sectors from lba with one byte.
    image &fill(uint64_t lba, uint64_t count, uint8_t value);
    // Writes the address stamp "%05llu/%03llu/%02llu %012llu" of the sector's
    // own address under the given head count, its terminator, and the fill byte
    // behind it, into count sectors from lba.
    image &stamp_fill(uint64_t lba, uint64_t count, uint8_t value, unsigned heads = 255);
    // Writes each sector's LBA as text at its start (distinct content per sector).
    image &number_sectors(uint64_t lba, uint64_t count);
    image &set_byte(uint64_t lba, unsigned offset, uint8_t value);
    image &set_bytes(uint64_t lba, unsigned offset, const std::vector<uint8_t> &values);
    // Copies count sectors of another image from its from_lba to this image's to_lba.
    image &copy_from(const image &other, uint64_t from_lba, uint64_t to_lba, uint64_t count);

    void write(const std::string &path) const;

private:
    uint64_t sectors_;
    std::vector<uint8_t> bytes_;
};

// Reads a whole file (for checking an image after a program changed it).
std::vector<uint8_t> read_file_bytes(const std::string &path);

// ---------------------------------------------------------------- GUID partition tables

// Partition type GUIDs the tests use, as text.
extern const char *const GUID_EFI_SYSTEM;
extern const char *const GUID_BASIC_DATA;
extern const char *const GUID_LINUX_FS;
extern const char *const GUID_LINUX_SWAP;
extern const char *const GUID_BIOS_BOOT;

// A GUID given as text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", in its stored
// byte order: the first three fields little-endian, the rest as written.
std::vector<uint8_t> guid_bytes(const std::string &text);

// One partition entry, positions in logical sectors.
struct gpt_part {
    std::string type;         // type GUID as text
    uint64_t first_lba = 0;
    uint64_t last_lba = 0;
    std::u16string name;
    uint64_t attributes = 0;
    int slot = -1;            // entry index in the array; -1: the one after the previous part
};

// A whole GPT. Defaults: 512-byte sectors, 128 entries of 128 bytes, the
// primary header at LBA 1 with its array at 2, the backup array just in front
// of the backup header at the last logical sector, usable LBAs between the two
// arrays, a protective MBR entry over the drive.
struct gpt_layout {
    uint32_t sector_size = 512;
    uint32_t entry_count = 128;
    uint32_t entry_size = 128;
    std::string disk_guid = "5A6B7C8D-1234-4321-ABCD-0123456789AB";
    std::vector<gpt_part> parts;
    bool write_primary = true;
    bool write_backup = true;
    int64_t backup_lba = -1;           // logical sector of the backup header; -1: the last
    std::vector<raw_entry> hybrid;     // PC entries written into slots 1, 2, 3 beside the 0xEE one
};

// Logical sectors of an image under a sector size.
uint64_t logical_sectors(const image &img, uint32_t sector_size);
// Writes the protective MBR, the headers and the arrays with both CRC32s.
void write_gpt(image &img, const gpt_layout &layout);
// Byte offset of a logical sector, for damaging a header or an array by hand.
uint64_t logical_offset(uint64_t lba, uint32_t sector_size);

}  // namespace fixture

#endif
