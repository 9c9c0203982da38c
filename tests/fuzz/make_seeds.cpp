// Writes the hand-made seed inputs of the fuzz targets into
// <folder>/<target>/seed-<name>. The committed corpora started from these;
// run it again only to start a corpus afresh.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
typedef std::vector<uint8_t> bytes;

static fs::path root;

static void put(const char *target, const std::string &name, const bytes &b)
{
    fs::path dir = root / target;
    fs::create_directories(dir);
    fs::path file = dir / ("seed-" + name);
    FILE *f = fopen(file.c_str(), "wb");
    if (f == nullptr || (b.size() && fwrite(b.data(), 1, b.size(), f) != b.size())) {
        perror(file.c_str());
        exit(1);
    }
    fclose(f);
}

static void put_text(const char *target, const std::string &name, const std::string &text)
{
    put(target, name, bytes(text.begin(), text.end()));
}

static void le32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// ---------------------------------------------------------------- partition

struct entry {
    uint8_t type;
    uint32_t start;
    uint32_t length;
    uint8_t boot;
};

// The 66 bytes that end a boot record: four entries and the signature.
static bytes record_tail(const std::vector<entry> &entries, bool signed_record = true)
{
    bytes t(66, 0);
    for (size_t k = 0; k < entries.size() && k < 4; k++) {
        uint8_t *e = t.data() + 16 * k;
        const entry &x = entries[k];
        e[0] = x.boot;
        e[1] = 1;      // start head
        e[2] = 1;      // start sector
        e[3] = 0;      // start cylinder
        e[4] = x.type;
        e[5] = 254;    // end head
        e[6] = 0xFF;   // end sector 63, cylinder bits 8-9 set
        e[7] = 0xFF;
        for (int i = 0; i < 4; i++) {
            e[8 + i] = (uint8_t)(x.start >> (8 * i));
            e[12 + i] = (uint8_t)(x.length >> (8 * i));
        }
    }
    if (signed_record) {
        t[64] = 0x55;
        t[65] = 0xAA;
    }
    return t;
}

struct drive {
    uint8_t flags = 0;  // bit 1: an image whose sector size is told by its table
    uint8_t heads = 255;
    uint32_t total = 1000000;
    int8_t n1 = 1, n2 = 9;
    std::vector<std::pair<uint16_t, bytes>> records;

    bytes input() const
    {
        bytes b;
        b.push_back(flags);  // records, not a raw image
        b.push_back(heads);
        le32(b, total);
        b.push_back((uint8_t)n1);
        b.push_back((uint8_t)n2);
        for (const auto &r : records) {
            b.push_back((uint8_t)r.first);
            b.push_back((uint8_t)(r.first >> 8));
            b.insert(b.end(), r.second.begin(), r.second.end());
        }
        return b;
    }
};

// Images whose sector size their PC table tells: entries that fill the image
// in 4096-byte sectors, one 1 MiB-aligned in 512-byte sectors (stays 512),
// volumes and an extended chain at 4096-byte offsets, and a GPT header there.
static void image_sector_seeds()
{
    const char *t = "partition";
    drive d;
    d.flags = 2;
    d.total = 8192;
    d.records = {{0, record_tail({{0x83, 256, 512, 0}, {0x0C, 768, 256, 0}})}};
    put(t, "image-4k-filled", d.input());
    d.total = 32768;
    d.records = {{0, record_tail({{0x83, 2048, 2048, 0}})}};
    put(t, "image-aligned-in-512", d.input());
    d.total = 1000000;
    d.records = {{0, record_tail({{0x83, 63, 1000000 - 63, 0}})}};
    put(t, "image-ordinary", d.input());

    // 64 sectors: ext at 4096-byte sector 1, an extended entry at 4 whose
    // record holds a logical partition 1 further on.
    bytes raw = {3, 255};
    le32(raw, 64);
    raw.push_back(1);
    raw.push_back(3);
    bytes image(64 * 512, 0);
    bytes tail = record_tail({{0x83, 1, 3, 0}, {0x05, 4, 4, 0}});
    memcpy(image.data() + 446, tail.data(), tail.size());
    image[4096 + 1080] = 0x53;
    image[4096 + 1081] = 0xEF;
    tail = record_tail({{0x83, 1, 2, 0}});
    memcpy(image.data() + 4 * 4096 + 446, tail.data(), tail.size());
    bytes with = raw;
    with.insert(with.end(), image.begin(), image.end());
    put(t, "image-4k-volumes", with);
    memcpy(image.data() + 4096, "EFI PART", 8);
    with = raw;
    with.insert(with.end(), image.begin(), image.end());
    put(t, "image-4k-gpt-header", with);
}

static void partition_seeds()
{
    const char *t = "partition";
    drive d;

    d.records = {{0, record_tail({})}};
    put(t, "empty-table", d.input());

    d.records = {{0, record_tail({{0x83, 63, 1000000 - 63, 0}})}};
    put(t, "one-linux", d.input());

    d.records = {{0, record_tail({}, false)}};
    put(t, "no-signature", d.input());

    d.records = {{0, record_tail({{0x07, 2048, 1000, 0x80}, {0x0B, 4096, 1000, 0},
                                  {0x82, 8192, 500, 0}, {0x0C, 9000, 200000, 0}})}};
    put(t, "four-primaries", d.input());

    // An extended partition in slot 2 with two logical partitions.
    d.records = {{0, record_tail({{0x83, 63, 1985, 0}, {0x0F, 2048, 20000, 0}})},
                 {2048, record_tail({{0x83, 63, 1000, 0}, {0x05, 4096, 8000, 0}})},
                 {6144, record_tail({{0x06, 63, 2000, 0}})}};
    d.n1 = 5;
    d.n2 = 6;
    put(t, "extended-chain", d.input());
    d.heads = 0;
    put(t, "extended-chain-no-heads", d.input());
    d.heads = 16;
    d.total = 5000;  // the chain reaches past the drive's end
    put(t, "extended-past-end", d.input());
    d.heads = 255;
    d.total = 1000000;

    // A link leading back to its own record, and one to an unsigned record.
    d.records = {{0, record_tail({{0x05, 100, 5000, 0}})},
                 {100, record_tail({{0x83, 63, 100, 0}, {0x05, 0, 100, 0}})}};
    put(t, "chain-loop", d.input());
    d.records = {{0, record_tail({{0x05, 100, 5000, 0}})},
                 {100, record_tail({{0x83, 63, 100, 0}, {0x0F, 300, 100, 0}})},
                 {400, record_tail({{0x83, 63, 100, 0}}, false)}};
    put(t, "chain-unsigned-end", d.input());

    // A long chain: more regions than a layout holds.
    d.records = {{0, record_tail({{0x0F, 64, 60000, 0}})}};
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t next = (i + 1) * 256;
        d.records.push_back({(uint16_t)(64 + i * 256),
                             record_tail({{0x83, 63, 100, 0}, {0x05, next, 256, 0}})});
    }
    d.n1 = 33;
    d.n2 = 34;
    put(t, "long-chain", d.input());

    // More records in one chain than are followed.
    d.records = {{0, record_tail({{0x05, 1, 60000, 0}})}};
    for (uint32_t i = 0; i < 130; i++)
        d.records.push_back({(uint16_t)(1 + i), record_tail({{0x83, 200, 1, 0}, {0x05, i + 1, 1, 0}})});
    d.n1 = 127;
    d.n2 = -128;
    put(t, "chain-limit", d.input());

    // A partition of length 0, two with the same start, one inside another.
    d.records = {{0, record_tail({{0x83, 63, 0, 0}})}};
    put(t, "zero-length", d.input());
    d.records = {{0, record_tail({{0x83, 63, 500, 0}, {0x06, 63, 800, 0}, {0x07, 100, 50, 0}})}};
    put(t, "same-start", d.input());
    d.records = {{0, record_tail({{0x83, 0, 500, 0}, {0x05, 10, 800, 0}})},
                 {10, record_tail({{0x83, 20, 100, 0}})}};
    put(t, "at-lba-0", d.input());
    d.total = 0;
    d.records = {{0, record_tail({})}};
    put(t, "empty-drive", d.input());

    // Raw images: a whole first sector, and one cut short inside it.
    bytes raw = {1, 255};
    le32(raw, 2000);
    raw.push_back(1);
    raw.push_back(2);
    bytes sector(512, 0);
    bytes tail = record_tail({{0x83, 63, 1900, 0x80}, {0x0F, 1963, 37, 0}});
    memcpy(sector.data() + 446, tail.data(), tail.size());
    raw.insert(raw.end(), sector.begin(), sector.end());
    put(t, "raw-sector", raw);
    raw.resize(8 + 300);
    put(t, "raw-short", raw);

    image_sector_seeds();
}

// ---------------------------------------------------------------- address

static bytes address_input(uint32_t heads, bool write, int drive_heads, const std::string &text,
                           bool huge = false, bool image_file = false)
{
    bytes b;
    le32(b, heads);
    b.push_back((uint8_t)((write ? 1 : 0) | (drive_heads >= 0 ? 2 : 0) | (huge ? 4 : 0) |
                          (image_file ? 8 : 0)));
    b.push_back((uint8_t)(drive_heads >= 0 ? drive_heads : 0));
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

static void address_seeds()
{
    const char *t = "address";
    struct {
        const char *name;
        uint32_t heads;
        bool write;
        int drive_heads;
        const char *text;
    } cases[] = {
        {"lba", 16, false, -1, "38"},
        {"chs", 16, false, -1, "0/0/38"},
        {"chs-past-drive", 16, false, -1, "0/1/38"},
        {"two-numbers", 16, false, -1, "12/5"},
        {"not-a-number", 16, false, -1, "abc"},
        {"empty", 16, false, -1, ""},
        {"lba-then-junk", 16, false, -1, "12/x"},
        {"sector-zero", 16, false, -1, "0/0/0"},
        {"sector-64", 1, false, -1, "0/0/64"},
        {"lba-limit", 16, false, -1, "18014398509481984"},
        {"lba-below-limit", 16, false, -1, "18014398509481983"},
        {"lba-overflow", 16, false, -1, "99999999999999999999"},
        {"chs-overflow", 4294967295u, false, -1, "4294967295/4294967295/63"},
        {"negative", 16, false, -1, "-5"},
        {"no-heads", 0, false, -1, "5"},
        {"drive-heads-differ", 16, false, 1, "0/1/5"},
        {"drive-no-heads", 16, false, 0, "0/0/5"},
        {"write-lba", 16, true, -1, "63"},
        {"write-last", 16, true, -1, "0/1/1"},
        {"write-past-end", 16, true, -1, "64"},
        {"write-far", 16, true, -1, "18014398509481983"},
        {"write-sector-zero", 16, true, -1, "0/0/0"},
        {"blanks", 16, false, -1, "   7 / 1"},
        {"write-sector-64", 16, true, -1, "0/0/64"},
        {"write-head-past-drive", 16, true, -1, "0/16/1"},
        {"write-head-255", 255, true, -1, "0/300/1"},
        {"write-last-of-track", 16, true, -1, "0/0/63"},
    };
    for (const auto &c : cases)
        put(t, c.name, address_input(c.heads, c.write, c.drive_heads, c.text));
    put(t, "drive-heads-overflow", address_input(1, false, 255, "281474976710655/0/1", true));
    put(t, "image-write-past-end", address_input(16, true, -1, "64", false, true));
    put(t, "image-write-inside", address_input(16, true, -1, "0/0/9", false, true));
    put(t, "image-read-past-end", address_input(16, false, -1, "1000", false, true));
}

// ---------------------------------------------------------------- dialogs

static void sector_dialog_seeds()
{
    const char *t = "sector_dialog";
    put_text(t, "zeros", "0 0 0 0\n");
    put_text(t, "fills", "1 0 1 0\n4 0 4 0\n");
    put_text(t, "stamp-zero-body", "2 0 2 0\n");
    put_text(t, "pattern-rows", "3 0 3 0\n");
    put_text(t, "bases", "10 5 20 7\n");
    put_text(t, "short-track", "199 0 199 0\n251 0 199 0\n");
    put_text(t, "read-errors", "300 0 0 0\n0 0 300 0\n");
    put_text(t, "incomplete", "1 2\n");
    put_text(t, "bad-then-good", "x 1 2 3\n5 0 5 0\n");
    put_text(t, "wrap", "18446744073709551615 1 0 0\n");
    put_text(t, "too-big", "99999999999999999999999 0 0 0\n");
    put_text(t, "negative", "-1 0 0 0\n");
    put_text(t, "long-item", std::string(200, '7') + " 0 0 0\n");
    put_text(t, "no-newline", "1 0 6 0");
}

static void exam_entry_seeds()
{
    const char *t = "exam_entry";
    put_text(t, "plain", "100 0 16\n");
    put_text(t, "past-end", "100 510 16\n");
    put_text(t, "long-length", "100 0 600\n");
    put_text(t, "bad-address", "x 0 16\n");
    put_text(t, "chs-whole", "0/1/38 0 512\n");
    put_text(t, "negative-offset", "5 -3 4\n");
    put_text(t, "bad-number", "5 abc 4\n");
    put_text(t, "long-token", std::string(100, '9') + " 0 16\n");
    put_text(t, "past-drive", "127 0 16 128 0 16\n");
    put_text(t, "sector-zero", "0/0/0 0 16\n");
    put_text(t, "address-only", "7\n");
    put_text(t, "several-lines", "1 0 16\n2\n8 3\n0/0/1 500 12\n");
}

static bytes assign_input(int a, int b, bool assign, uint8_t seed, const std::string &text)
{
    bytes x = {(uint8_t)a, (uint8_t)b, (uint8_t)(assign ? 1 : 0), seed};
    x.insert(x.end(), text.begin(), text.end());
    return x;
}

static void assign_dialog_seeds()
{
    const char *t = "assign_dialog";
    std::string all25 = "n\n";
    for (int i = 0; i < 25; i++)
        all25 += std::to_string(24 - i) + "\n";
    std::string stubborn;
    for (int i = 0; i < 12; i++)
        stubborn += "n\n0\n0\n";
    std::string lists = "n\n";
    for (int i = 0; i < 10; i++)
        lists += "-1\n";
    struct {
        const char *name;
        int a, b;
        bool assign;
        uint8_t seed;
        std::string text;
    } cases[] = {
        {"equal-counts", 3, 3, false, 1, ""},
        {"more-dst", 3, 5, false, 2, ""},
        {"more-src", 5, 3, false, 3, ""},
        {"accept", 3, 5, true, 4, "y\n"},
        {"assign-then-accept", 3, 5, true, 5, "n\n0\n1\n2\ny\n"},
        {"list-and-reassign", 5, 3, true, 6, "n\n-1\n2\n2\n7\nx\n0\n1\ny\n"},
        {"no-destination", 2, 0, true, 7, "n\n"},
        {"no-source", 0, 2, true, 8, "n\ny\n"},
        {"all-regions", 25, 25, true, 9, all25 + "y\n"},
        {"past-limit", 26, 3, true, 10, "y\n"},
        {"long-word", 3, 3, true, 11, std::string(40, 'n') + "\n1\n1\n1\nyes\n"},
        {"never-yes", 1, 1, true, 12, stubborn},
        {"input-ends", 4, 4, true, 13, "n\n1\n"},
        {"too-many-entries", 2, 2, true, 14, lists},
        {"number-too-big", 2, 2, true, 0xFF, "n\n99999999999\n1\n0\nY\n"},
    };
    for (const auto &c : cases)
        put(t, c.name, assign_input(c.a, c.b, c.assign, c.seed, c.text));
    // A GPT destination of 25 + 26 regions: its last number, one past it, and the list.
    bytes gpt = assign_input(3, 25, true, 15, "n\n0\n51\n50\n49\ny\n");
    gpt[2] |= 2;
    put(t, "gpt-destination", gpt);
    // The auto pairing: PC types, GPT entries, and the dialog started from it.
    bytes automatic = assign_input(7, 9, false, 4, "");
    automatic[2] |= 4;
    put(t, "auto-pc-types", automatic);
    automatic[2] |= 8;
    put(t, "auto-gpt-entries", automatic);
    bytes auto_assign = assign_input(5, 4, true, 6, "y\n");
    auto_assign[2] |= 4;
    put(t, "auto-then-accept", auto_assign);
}

static void partition_reply_seeds()
{
    const char *t = "partition_reply";
    put_text(t, "plain", "3\n");
    put_text(t, "blanks-sign", "  \n\t -12 rest\n");
    put_text(t, "plus", "+7x");
    put_text(t, "not-a-number", "abc\n");
    put_text(t, "sign-only", "-\n");
    put_text(t, "int-max", "2147483647\n");
    put_text(t, "past-int-max", "2147483648\n");
    put_text(t, "int-min", "-2147483648\n");
    put_text(t, "past-int-min", "-2147483649\n");
    put_text(t, "many-digits", "000000000000000000000000000000005\n");
    put_text(t, "two-numbers", "4 5\n");
    put_text(t, "empty", "");
    put_text(t, "long-blanks", std::string(4100, ' ') + "2\n");
}

// ---------------------------------------------------------------- gpt

static void le64(bytes &b, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// Flags, the drive's logical sectors (64 .. 65599), two partition numbers,
// a header of 92 bytes and the first entries of its array.
static bytes gpt_input(uint8_t flags, uint32_t logical, int8_t n1, int8_t n2, uint32_t entry_count,
                       const std::vector<std::vector<uint64_t>> &parts)
{
    bytes b = {flags, (uint8_t)(logical - 64), (uint8_t)((logical - 64) >> 8), (uint8_t)n1,
               (uint8_t)n2};
    const uint32_t sector = flags & 1 ? 4096 : 512;
    const uint64_t array_sectors = (entry_count * 128ull + sector - 1) / sector;
    const char sig[] = "EFI PART";
    b.insert(b.end(), sig, sig + 8);
    le32(b, 0x00010000);
    le32(b, 92);
    le32(b, 0);  // header CRC32, made right by the target (flag 4)
    le32(b, 0);
    le64(b, 1);
    le64(b, logical - 1);
    le64(b, 2 + array_sectors);
    le64(b, logical - 2 - array_sectors);
    for (int i = 0; i < 16; i++)
        b.push_back((uint8_t)(0x10 + i));  // disk GUID
    le64(b, 2);
    le32(b, entry_count);
    le32(b, 128);
    le32(b, 0);  // array CRC32, made right by the target
    b.resize(5 + 512, 0);
    // Entries: type GUID (its first byte from the part), unique GUID, first, last, attributes, name.
    for (const std::vector<uint64_t> &p : parts) {
        bytes e(128, 0);
        e[0] = (uint8_t)p[0];
        e[15] = 0xE4;
        e[16] = 0x77;
        for (int i = 0; i < 8; i++) {
            e[32 + i] = (uint8_t)(p[1] >> (8 * i));
            e[40 + i] = (uint8_t)(p[2] >> (8 * i));
        }
        const char16_t name[] = u"part \u00e9";
        for (int i = 0; name[i] != 0; i++) {
            e[56 + 2 * i] = (uint8_t)name[i];
            e[57 + 2 * i] = (uint8_t)(name[i] >> 8);
        }
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

static void gpt_seeds()
{
    const char *t = "gpt";
    const std::vector<std::vector<uint64_t>> four = {
        {0x28, 100, 399}, {0xAF, 400, 799}, {0x6D, 800, 1199}, {0xA2, 1200, 1999}};
    put(t, "both-headers", gpt_input(4 | 8, 2048, 2, 4, 128, four));
    put(t, "primary-only", gpt_input(4, 2048, 1, 3, 128, four));
    put(t, "backup-only", gpt_input(8, 2048, 1, 5, 128, four));
    put(t, "no-crc", gpt_input(0, 2048, 1, 2, 128, four));
    put(t, "hybrid", gpt_input(4 | 8 | 32, 2048, 1, 2, 128, four));
    put(t, "no-protective", gpt_input(4 | 8 | 16, 2048, 1, 2, 128, four));
    put(t, "four-k", gpt_input(1 | 4 | 8, 512, 1, 2, 128, {{0x28, 6, 99}, {0xAF, 100, 499}}));
    put(t, "four-k-image", gpt_input(1 | 2 | 4 | 8, 512, 1, 2, 128, {{0x28, 6, 99}, {0xAF, 100, 499}}));
    put(t, "image-512", gpt_input(2 | 4 | 8, 2048, 1, 2, 128, four));
    put(t, "misplaced", gpt_input(4 | 8 | 64, 2048, 1, 2, 128, four));
    put(t, "few-entries", gpt_input(4 | 8, 300, 1, 2, 4, {{0x28, 10, 99}, {0x00, 5, 6}, {0x6D, 200, 100}}));
    put(t, "overlaps", gpt_input(4 | 8, 2048, 1, 2, 128, {{0x28, 0, 500}, {0xAF, 400, 900}, {0x6D, 400, 450}}));
}

// ---------------------------------------------------------------- hidden_area

static void put_word(bytes &b, size_t at, unsigned w, unsigned v)
{
    b[at + 2 * w] = (uint8_t)v;
    b[at + 2 * w + 1] = (uint8_t)(v >> 8);
}

static void put_le(bytes &b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

// An ATA drive of user sectors with the HPA, DCO and AMA bits given and the
// native, DCO and AMA maxima answered.
static bytes ata_seed(uint64_t visible, uint64_t user, bool lba48, bool hpa, bool dco, bool ama, uint64_t native,
                      uint64_t dco_max, uint64_t ama_native)
{
    bytes b(10 + 512 + 512 + 16, 0);
    b[0] = (uint8_t)((1 | (dco ? 2 : 0)) << 1);
    put_le(b, 1, visible, 8);
    b[9] = 1;
    const size_t id = 10;
    const uint64_t user28 = user > 0x0FFFFFFF ? 0x0FFFFFFF : user;
    put_word(b, id, 60, (unsigned)(user28 & 0xffff));
    put_word(b, id, 61, (unsigned)(user28 >> 16));
    put_word(b, id, 82, hpa ? 1u << 10 : 0);
    put_word(b, id, 83, 0x4000 | (lba48 ? 1u << 10 : 0) | (dco ? 1u << 11 : 0));
    put_word(b, id, 85, hpa ? 1u << 10 : 0);
    put_word(b, id, 86, lba48 ? 1u << 10 : 0);
    put_word(b, id, 87, 0x4000);
    if (lba48)
        for (unsigned i = 0; i < 4; i++)
            put_word(b, id, 100 + i, (unsigned)((user >> (16 * i)) & 0xffff));
    put_word(b, id, 119, 0x4000 | (ama ? 1u << 8 : 0));
    put_word(b, id, 120, 0x4000 | (ama ? 1u << 8 : 0));
    const size_t d = id + 512;
    put_word(b, d, 0, 2);
    for (unsigned i = 0; i < 4; i++)
        put_word(b, d, 3 + i, (unsigned)(((dco_max - 1) >> (16 * i)) & 0xffff));
    put_le(b, d + 512, native - 1, 8);
    put_le(b, d + 520, ama_native - 1, 8);
    return b;
}

static bytes nvme_seed(uint64_t tnvmcap, uint64_t unvmcap, bool management, const std::vector<uint32_t> &active,
                       const std::vector<uint32_t> &allocated, uint64_t nsze, unsigned shift)
{
    bytes b(10 + 4 * 4096, 0);
    b[0] = (uint8_t)(1 | (1 | (management ? 2 : 0)) << 1);
    put_le(b, 1, nsze << (shift - 9), 8);
    b[9] = 1;
    const size_t c = 10;
    put_le(b, c + 256, management ? 1u << 3 : 0, 2);
    put_le(b, c + 280, tnvmcap, 8);
    put_le(b, c + 296, unvmcap, 8);
    put_le(b, c + 516, 8, 4);
    for (size_t i = 0; i < active.size(); i++)
        put_le(b, c + 4096 + 4 * i, active[i], 4);
    for (size_t i = 0; i < allocated.size(); i++)
        put_le(b, c + 8192 + 4 * i, allocated[i], 4);
    const size_t n = c + 3 * 4096;
    put_le(b, n, nsze, 8);
    put_le(b, n + 8, nsze, 8);
    put_le(b, n + 16, nsze / 2, 8);
    b[n + 130] = (uint8_t)shift;
    return b;
}

static void hidden_area_seeds()
{
    put("hidden_area", "ata-none", ata_seed(976773168, 976773168, true, true, false, false, 976773168, 0, 0));
    put("hidden_area", "ata-hpa", ata_seed(974676016, 974676016, true, true, false, false, 976773168, 0, 0));
    put("hidden_area", "ata-hpa-dco",
        ata_seed(1000, 1000, true, true, true, false, 2000, 3000, 0));
    put("hidden_area", "ata-ama", ata_seed(1000, 1000, true, false, false, true, 0, 0, 1500));
    put("hidden_area", "ata-unlocked", ata_seed(2000, 1000, true, true, false, false, 2000, 0, 0));
    put("hidden_area", "ata-28bit", ata_seed(1000, 1000, false, true, false, false, 5000, 0, 0));
    put("hidden_area", "ata-empty", bytes(10, 0));
    put("hidden_area", "nvme-one", nvme_seed(204800, 0, true, {1}, {1}, 400, 9));
    put("hidden_area", "nvme-two", nvme_seed(2252800, 0, true, {1}, {1, 2}, 500, 12));
    put("hidden_area", "nvme-unallocated", nvme_seed(4000787030016ull, 2000398934016ull, false, {1}, {}, 3907029168ull, 9));
    put("hidden_area", "nvme-unordered", nvme_seed(1 << 20, 0, true, {3, 1}, {2, 2}, 100, 9));
}

// ---------------------------------------------------------------- hash_list

static void hash_list_seeds()
{
    const char *t = "hash_list";
    const std::string md5a(32, 'a'), md5b(32, 'b'), sha1(40, 'c'), sha256(64, 'd');
    put_text(t, "dcfldd", "0 - 1048576: " + md5a + "\n1048576 - 1536000: " + md5b + "\n\nTotal (md5): " + md5a + "\n");
    put_text(t, "dcfldd-total-only", "Total (sha256): " + sha256 + "\n");
    put_text(t, "dcfldd-gap", "0 - 512: " + md5a + "\n1024 - 1536: " + md5b + "\n");
    put_text(t, "dcfldd-overlap", "0 - 1024: " + md5a + "\n512 - 1536: " + md5b + "\n");
    put_text(t, "dcfldd-sizes", "0 - 512: " + md5a + "\n512 - 1536: " + md5b + "\n1536 - 2048: " + md5b + "\n");
    put_text(t, "dcfldd-odd-offset", "0 - 1000: " + md5a + "\n");
    put_text(t, "dcfldd-mixed", "0 - 512: " + md5a + "\n512 - 1024: " + sha1 + "\n");
    put_text(t, "dcfldd-total-alg", "0 - 512: " + md5a + "\nTotal (sha1): " + sha1 + "\n");
    put_text(t, "dcfldd-unknown", "Total (tiger): " + std::string(48, 'e') + "\n");
    put_text(t, "hashdeep", "%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n## Invoked from: /x\n## \n"
                            "1048576," + md5a + "," + sha256 + ",/x/d.img offset 0-1048575\n"
                            "512," + md5b + "," + sha256 + ",/x/d.img offset 1048576-1049087\n");
    put_text(t, "hashdeep-whole", "%%%% HASHDEEP-1.0\n%%%% size,sha1,filename\n2048," + sha1 + ",a.img\n");
    put_text(t, "hashdeep-unknown", "%%%% HASHDEEP-1.0\n%%%% size,whirlpool,filename\n");
    put_text(t, "hashdeep-two-files", "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n512," + md5a + ",a offset 0-511\n512," + md5a + ",b offset 512-1023\n");
    put_text(t, "hashdeep-size", "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n1024," + md5a + ",a offset 0-511\n");
    put_text(t, "drivekit", "# drivekit hash log: windows of 1024 bytes\nsource md5 0-1 " + md5a + "\nsource md5 2-2 " + md5b +
                            " unreadable 1\ndestination md5 0-1 " + md5a + "\nWindows that differ: none\n");
    put_text(t, "drivekit-two-algs", "# drivekit hash log: windows of 512 bytes\ndrive md5 63-63 " + md5a + "\ndrive sha1 63-63 " + sha1 + "\n");
    put_text(t, "drivekit-bad-alg", "# drivekit hash log: windows of 512 bytes\ndrive crc32 0-0 12345678\n");
    put_text(t, "drivekit-bad-range", "# drivekit hash log: windows of 512 bytes\ndrive md5 5-2 " + md5a + "\n");
    put_text(t, "sum", sha256 + "  disk.img\n");
    put_text(t, "sum-binary", md5a + " *disk.img\n");
    put_text(t, "sum-two", md5a + "  a\n" + md5b + "  b\n");
    put_text(t, "sum-length", std::string(30, 'a') + "  a\n");
    put_text(t, "foreign", "this is not a hash list\n");
    put_text(t, "empty", "");
    put_text(t, "blank", "\n  \n");
    put(t, "nul", bytes{'0', ' ', '-', ' ', '5', 0, '\n'});
    put_text(t, "crlf", "0 - 512: " + md5a + "\r\n\r\nTotal (md5): " + md5a + "\r\n");
}

// ---------------------------------------------------------------- mapfile

static void mapfile_seeds()
{
    const char *t = "mapfile";
    put_text(t, "ddrescue", "# Mapfile. Created by GNU ddrescue version 1.27\n# current_pos  current_status  current_pass\n"
                            "0x00120000     ?               1\n#      pos        size  status\n0x00000000  0x00117000  +\n"
                            "0x00117000  0x00000200  -\n0x00117200  0x00001000  /\n0x00118200  0x00007E00  *\n"
                            "0x00120000  0x00048000  ?\n");
    put_text(t, "decimal-octal", "0 + 1\n0 1024 +\n02000 512 - # a comment\n1536 0x200 +\n");
    put_text(t, "unaligned", "0 + 1\n0 700 +\n700 100 -\n800 1248 +\n");
    put_text(t, "no-pass", "0x0 +\n0x0 0x400 +\n");
    put_text(t, "gap", "0 + 1\n0 512 +\n1024 512 +\n");
    put_text(t, "overlap", "0 + 1\n0 1024 +\n512 512 +\n");
    put_text(t, "empty-block", "0 + 1\n0 0 +\n");
    put_text(t, "bad-status", "0 Q 1\n");
    put_text(t, "bad-block-status", "0 + 1\n0 512 G\n");
    put_text(t, "huge", "0 + 1\n0xFFFFFFFFFFFFFE00 0x200 +\n");
    put_text(t, "overflow", "0 + 1\n0xFFFFFFFFFFFFFE00 0x400 +\n");
    put_text(t, "empty", "");
    put_text(t, "comments-only", "# nothing\n\n");
    put_text(t, "status-only", "0 + 1\n");
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 1;
    }
    root = argv[1];
    partition_seeds();
    address_seeds();
    sector_dialog_seeds();
    exam_entry_seeds();
    assign_dialog_seeds();
    partition_reply_seeds();
    gpt_seeds();
    hidden_area_seeds();
    hash_list_seeds();
    mapfile_seeds();
    return 0;
}
