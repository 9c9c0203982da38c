// Fuzz target: the sector pair dialog of blockdiff, its input being the
// fuzzer's bytes as typed lines, against two small drives in memory.
//
// The source drive holds 4 whole tracks, the destination 200 sectors (its
// last track is short); their sectors mix zeros, stamped fills, zero bodies
// behind a stamp, and patterns that differ in single bytes, so that every
// kind of compare result is one typed line away. Checked: the dialog ends by
// itself at the end of its input and leaves both drives as they were.
#include <cstring>
#include <vector>

#include "blockdiff_cmp.h"
#include "fuzz_drive.h"

namespace {

constexpr uint64_t HEADS = 16;
constexpr uint64_t SRC_SECTORS = 4 * TRACK_SECTORS;
constexpr uint64_t DST_SECTORS = 200;

std::vector<uint8_t> image(uint64_t sectors, bool destination)
{
    std::vector<uint8_t> bytes(sectors * SECTOR_SIZE);
    for (uint64_t lba = 0; lba < sectors; lba++) {
        uint8_t *s = bytes.data() + lba * SECTOR_SIZE;
        switch (lba % 5) {
        case 0:  // zeros on both
            break;
        case 1:  // a fill of E5, or of F6 on the destination
            fuzz::stamp_sector(s, lba, HEADS, destination ? 0xF6 : 0xE5);
            break;
        case 2:  // a stamp in front of a zero body: no fill
            fuzz::stamp_sector(s, lba, HEADS, 0x00);
            break;
        case 3:  // a pattern, changed in rows 1 and 30 on the destination
            for (int i = 0; i < SECTOR_SIZE; i++)
                s[i] = (uint8_t)(lba * 7 + i);
            if (destination) {
                s[19] ^= 0xFF;
                s[480] ^= 0x01;
            }
            break;
        case 4:  // the same fill on both
            fuzz::stamp_sector(s, lba, HEADS, 0x3C);
            break;
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::mem_drive src("/dev/hdr");
    static fuzz::mem_drive dst("/dev/sds");
    static const std::vector<uint8_t> src_image = image(SRC_SECTORS, false);
    static const std::vector<uint8_t> dst_image = image(DST_SECTORS, true);
    static bool loaded = false;
    if (!loaded) {
        src.load(src_image.data(), src_image.size(), src_image.size());
        dst.load(dst_image.data(), dst_image.size(), dst_image.size());
        loaded = true;
    }
    // Each input starts with no track kept from the one before.
    src.reset(HEADS, SRC_SECTORS);
    dst.reset(HEADS, DST_SECTORS);

    FILE *in = fuzz::open_input(data, size);
    sector_dialog(in, src.dcb(), dst.dcb(), fuzz::null_stream());
    FUZZ_CHECK(feof(in) || ferror(in));
    fclose(in);

    FUZZ_CHECK(src.bytes(0, src_image.size()) == src_image);
    FUZZ_CHECK(dst.bytes(0, dst_image.size()) == dst_image);
    return 0;
}
