// The GUID partition table: the logical sector size of a drive's tables, the
// primary and backup headers with both CRC32s, the entry array, the printed
// table, the generic list and the scheme's row.
#include "partition/partition.h"
#include "base/le_bytes.h"
#include "base/ull.h"

#include <cstdarg>
#include <cstring>

#include <new>

#include <zlib.h>

namespace {

const unsigned char GPT_SIGNATURE[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

uint32_t crc_of(const unsigned char *data, size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at once; the sizes here are far below it.
    return (uint32_t)crc32(crc, data, (uInt)size);
}

// Reads size bytes from the 512-byte sector lba on into out, a track at a
// time. The track buffer is cleared before each read, so that the part a
// short read leaves is zeros, not the bytes of an earlier track. False when
// the bytes do not lie within the drive or a read fails.
bool read_bytes(disk_control_block *dcb, uint64_t lba, unsigned char *out, size_t size)
{
    uint64_t sectors = (size + SECTOR_SIZE - 1) / SECTOR_SIZE;
    if (lba >= dcb->geometry.total_sectors || sectors > dcb->geometry.total_sectors - lba)
        return false;
    size_t done = 0;
    while (done < size) {
        memset(track_buffer_of(dcb), 0, TRACK_SIZE);
        if (disk_read_lba(dcb, lba + done / SECTOR_SIZE) != XFER_OK)
            return false;
        size_t n = size - done < (size_t)TRACK_SIZE ? size - done : (size_t)TRACK_SIZE;
        memcpy(out + done, track_buffer_of(dcb), n);
        done += n;
    }
    return true;
}

// Whether the 512-byte sector at lba begins with the GPT signature.
bool signature_at(disk_control_block *dcb, uint64_t lba)
{
    unsigned char head[8];
    return read_bytes(dcb, lba, head, sizeof head) && memcmp(head, GPT_SIGNATURE, 8) == 0;
}

// The header fields this reader uses, in logical sectors as stored.
struct header_fields {
    uint64_t my_lba, alternate_lba, first_usable, last_usable, entries_lba;
    uint32_t entry_count, entry_size;
    unsigned char disk_guid[GPT_GUID_SIZE];
};

__attribute__((format(printf, 2, 3))) void set_problem(gpt_header_check *check, const char *format,
                                                       ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(check->problem, sizeof check->problem, format, ap);
    va_end(ap);
}

// Checks the header at logical sector lba: signature, size, header CRC32, its
// own LBA, then the entry array's place, size and CRC32. A valid header leaves
// its fields in *fields and its entry array in *array (new[]; the caller frees it).
void check_header(disk_control_block *dcb, uint64_t lba, uint32_t sector_size,
                  gpt_header_check *check, header_fields *fields, unsigned char **array)
{
    const uint64_t factor = sector_size / SECTOR_SIZE;
    const uint64_t logical_sectors = dcb->geometry.total_sectors / factor;
    check->lba = lba;
    check->state = GPT_HEADER_MISSING;
    check->problem[0] = '\0';
    *array = nullptr;

    unsigned char sector[4096];
    if (lba >= logical_sectors) {
        set_problem(check, "past the end of the drive");
        return;
    }
    if (!read_bytes(dcb, lba * factor, sector, sector_size)) {
        set_problem(check, "unreadable");
        return;
    }
    if (memcmp(sector, GPT_SIGNATURE, 8) != 0) {
        set_problem(check, "no signature");
        return;
    }
    check->state = GPT_HEADER_DAMAGED;
    uint32_t header_size = le32(sector + 12);
    if (header_size < GPT_HEADER_MIN || header_size > sector_size) {
        set_problem(check, "header size %u", header_size);
        return;
    }
    uint32_t stored_crc = le32(sector + 16);
    memset(sector + 16, 0, 4);
    if (crc_of(sector, header_size) != stored_crc) {
        set_problem(check, "header CRC32 mismatch");
        return;
    }
    fields->my_lba = le64(sector + 24);
    fields->alternate_lba = le64(sector + 32);
    fields->first_usable = le64(sector + 40);
    fields->last_usable = le64(sector + 48);
    memcpy(fields->disk_guid, sector + 56, GPT_GUID_SIZE);
    fields->entries_lba = le64(sector + 72);
    fields->entry_count = le32(sector + 80);
    fields->entry_size = le32(sector + 84);
    uint32_t array_crc = le32(sector + 88);
    if (fields->my_lba != lba) {
        set_problem(check, "it names LBA %llu as its own", (ull)fields->my_lba);
        return;
    }
    if (fields->entry_size < GPT_ENTRY_MIN || fields->entry_size % 8 != 0) {
        set_problem(check, "entry size %u", fields->entry_size);
        return;
    }
    uint64_t array_bytes = (uint64_t)fields->entry_count * fields->entry_size;
    if (array_bytes > GPT_ARRAY_LIMIT) {
        set_problem(check, "entry array of %u entries of %u bytes is too large", fields->entry_count,
                    fields->entry_size);
        return;
    }
    uint64_t array_sectors = (array_bytes + sector_size - 1) / sector_size;
    if (fields->entries_lba >= logical_sectors ||
        array_sectors > logical_sectors - fields->entries_lba) {
        set_problem(check, "entry array at LBA %llu lies past the end of the drive",
                    (ull)fields->entries_lba);
        return;
    }
    unsigned char *bytes = new (std::nothrow) unsigned char[array_bytes ? array_bytes : 1];
    if (bytes == nullptr) {
        set_problem(check, "no memory for the entry array");
        return;
    }
    if (!read_bytes(dcb, fields->entries_lba * factor, bytes, (size_t)array_bytes)) {
        delete[] bytes;
        set_problem(check, "entry array unreadable");
        return;
    }
    if (crc_of(bytes, (size_t)array_bytes) != array_crc) {
        delete[] bytes;
        set_problem(check, "entry array CRC32 mismatch");
        return;
    }
    check->state = GPT_HEADER_VALID;
    *array = bytes;
}

// Appends code point cp to the UTF-8 text at *at (room up to end, one byte
// kept for the terminator).
void put_utf8(char *text, size_t *at, size_t room, uint32_t cp)
{
    unsigned char out[4];
    size_t n;
    if (cp < 0x80) {
        out[0] = (unsigned char)cp;
        n = 1;
    } else if (cp < 0x800) {
        out[0] = (unsigned char)(0xC0 | cp >> 6);
        out[1] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        out[0] = (unsigned char)(0xE0 | cp >> 12);
        out[1] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        out[0] = (unsigned char)(0xF0 | cp >> 18);
        out[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
        out[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        out[3] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (*at + n >= room)
        return;
    memcpy(text + *at, out, n);
    *at += n;
}

constexpr uint32_t REPLACEMENT = 0xFFFD;

// The UTF-16LE name of an entry as UTF-8, up to its first 0 unit. A lone
// surrogate and a control character (a line end would break the log's lines)
// become U+FFFD. 36 units give at most 108 bytes: a pair gives 4 for 2 units.
void decode_name(const unsigned char *units, char text[GPT_NAME_TEXT])
{
    size_t at = 0;
    for (int i = 0; i < GPT_NAME_UNITS; i++) {
        uint32_t u = (uint32_t)units[2 * i] | (uint32_t)units[2 * i + 1] << 8;
        if (u == 0)
            break;
        uint32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < GPT_NAME_UNITS) {
            uint32_t low = (uint32_t)units[2 * i + 2] | (uint32_t)units[2 * i + 3] << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i++;
            } else {
                cp = REPLACEMENT;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            cp = REPLACEMENT;
        } else if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            cp = REPLACEMENT;
        }
        put_utf8(text, &at, GPT_NAME_TEXT, cp);
    }
    text[at] = '\0';
}

// A logical sector's first 512-byte sector, saturating where it passes 2^64.
uint64_t scaled(uint64_t logical, uint64_t factor)
{
    return logical > UINT64_MAX / factor ? UINT64_MAX : logical * factor;
}

// The 512-byte sector just past the logical sector last, saturating.
uint64_t scaled_end(uint64_t last, uint64_t factor)
{
    return last >= UINT64_MAX / factor ? UINT64_MAX : (last + 1) * factor;
}

bool guid_is_zero(const unsigned char *guid)
{
    for (int i = 0; i < GPT_GUID_SIZE; i++)
        if (guid[i] != 0)
            return false;
    return true;
}

// Takes the used entries out of a valid header's array. False on no memory.
bool take_entries(gpt_table *gpt, const header_fields &f, const unsigned char *array)
{
    const uint64_t factor = gpt->sector_size / SECTOR_SIZE;
    int used = 0;
    for (uint32_t i = 0; i < f.entry_count; i++)
        if (!guid_is_zero(array + (size_t)i * f.entry_size))
            used++;
    gpt->used = 0;
    gpt->entries = nullptr;
    if (used == 0)
        return true;
    gpt_entry *entries = new (std::nothrow) gpt_entry[used];
    if (entries == nullptr)
        return false;
    int n = 0;
    for (uint32_t i = 0; i < f.entry_count; i++) {
        const unsigned char *raw = array + (size_t)i * f.entry_size;
        if (guid_is_zero(raw))
            continue;
        gpt_entry &e = entries[n++];
        e.number = (int)i + 1;
        memcpy(e.type_guid, raw, GPT_GUID_SIZE);
        memcpy(e.unique_guid, raw + 16, GPT_GUID_SIZE);
        e.first_lba = le64(raw + 32);
        e.last_lba = le64(raw + 40);
        e.attributes = le64(raw + 48);
        decode_name(raw + 56, e.name);
        e.start = scaled(e.first_lba, factor);
        uint64_t end = scaled_end(e.last_lba, factor);
        // No drive reaches 2^63 sectors; such an end is damage, and keeping every
        // selectable extent below it keeps the programs' sums from wrapping.
        e.length = e.last_lba >= e.first_lba && end <= (uint64_t)INT64_MAX ? end - e.start : 0;
    }
    gpt->used = n;
    gpt->entries = entries;
    return true;
}

// The header lines' state word.
const char *state_word(gpt_header_state state)
{
    switch (state) {
    case GPT_HEADER_VALID: return "valid";
    case GPT_HEADER_DAMAGED: return "damaged";
    default: return "missing";
    }
}

struct type_name {
    const char *guid;  // as text
    const char *name;
};

const type_name TYPE_NAMES[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
    {"21686148-6E6F-744E-6565-6449726F6D65", "BIOS boot"},
};

}  // namespace

uint32_t partition_sector_size(disk_control_block *dcb)
{
    uint32_t size = dcb->geometry.logical_sector_size;
    if (size == 0)
        size = SECTOR_SIZE;
    if (size % SECTOR_SIZE != 0 || size > 4096)
        size = SECTOR_SIZE;  // no table layout this reader knows
    if (!dcb->io.is_image || size != SECTOR_SIZE)
        return size;
    // An image carries no sector size of its own: the GPT header's place shows it.
    const uint64_t total = dcb->geometry.total_sectors;
    if (signature_at(dcb, 1))
        return SECTOR_SIZE;
    if (signature_at(dcb, 8))
        return 4096;
    if (total >= 1 && signature_at(dcb, total - 1))
        return SECTOR_SIZE;
    if (total >= 8 && signature_at(dcb, total / 8 * 8 - 8))
        return 4096;
    return SECTOR_SIZE;
}

void gpt_guid_text(const unsigned char g[GPT_GUID_SIZE], char text[GPT_GUID_TEXT])
{
    snprintf(text, GPT_GUID_TEXT, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le32(g),
             (unsigned)(g[4] | g[5] << 8), (unsigned)(g[6] | g[7] << 8), g[8], g[9], g[10], g[11],
             g[12], g[13], g[14], g[15]);
}

const char *gpt_type_name(const unsigned char guid[GPT_GUID_SIZE])
{
    char text[GPT_GUID_TEXT];
    gpt_guid_text(guid, text);
    for (const type_name &t : TYPE_NAMES)
        if (strcmp(t.guid, text) == 0)
            return t.name;
    return nullptr;
}

int get_gpt(disk_control_block *dcb, const partition_entry table[4], gpt_table *gpt)
{
    memset(gpt, 0, sizeof *gpt);
    for (int k = 0; k < 4; k++) {
        if (table[k].type == GPT_PROTECTIVE_TYPE)
            gpt->protective = 1;
        else if (table[k].type != 0)
            gpt->hybrid_entries++;
    }
    if (!gpt->protective)
        return 0;

    const uint32_t sector_size = partition_sector_size(dcb);
    const uint64_t factor = sector_size / SECTOR_SIZE;
    const uint64_t logical_sectors = dcb->geometry.total_sectors / factor;
    const uint64_t last_sector = logical_sectors > 0 ? logical_sectors - 1 : 0;
    gpt->sector_size = sector_size;

    header_fields primary{}, backup{};
    unsigned char *primary_array = nullptr, *backup_array = nullptr;
    check_header(dcb, 1, sector_size, &gpt->primary, &primary, &primary_array);
    // The primary names its backup; without a valid primary, the backup's place is the last sector.
    uint64_t backup_lba =
        gpt->primary.state == GPT_HEADER_VALID ? primary.alternate_lba : last_sector;
    check_header(dcb, backup_lba, sector_size, &gpt->backup, &backup, &backup_array);

    const header_fields *used = nullptr;
    const unsigned char *array = nullptr;
    if (gpt->primary.state == GPT_HEADER_VALID) {
        used = &primary;
        array = primary_array;
    } else if (gpt->backup.state == GPT_HEADER_VALID) {
        used = &backup;
        array = backup_array;
        gpt->from_backup = 1;
    }

    int status = 0;
    if (used != nullptr) {
        gpt->backup_not_last = gpt->backup.state == GPT_HEADER_VALID && backup_lba != last_sector;
        memcpy(gpt->disk_guid, used->disk_guid, GPT_GUID_SIZE);
        gpt->entry_count = used->entry_count;
        gpt->entry_size = used->entry_size;
        gpt->first_usable = scaled(used->first_usable, factor);
        uint64_t usable_end = scaled_end(used->last_usable, factor);
        gpt->last_usable = usable_end > 0 ? usable_end - 1 : 0;
        uint64_t array_sectors =
            ((uint64_t)used->entry_count * used->entry_size + sector_size - 1) / sector_size;
        // The primary array follows its header at LBA 2 when only the backup says how long it is.
        uint64_t primary_entries = gpt->from_backup ? 2 : primary.entries_lba;
        gpt->primary_area_end = scaled(primary_entries + array_sectors, factor);
        if (primary_entries < 2)
            gpt->primary_area_end = scaled(2 + array_sectors, factor);  // header and MBR at least
        // The backup area: its array (where a valid backup names it, else just
        // in front of the header's place) up to and including the header.
        uint64_t backup_entries = gpt->backup.state == GPT_HEADER_VALID
                                      ? backup.entries_lba
                                      : (backup_lba >= array_sectors ? backup_lba - array_sectors : 0);
        if (backup_lba < logical_sectors && backup_entries <= backup_lba) {
            gpt->backup_area_start = scaled(backup_entries, factor);
            gpt->backup_area_end = scaled_end(backup_lba, factor);
        }
        if (take_entries(gpt, *used, array))
            gpt->present = 1;
        else
            status = STATUS_NO_MEMORY;
    }
    delete[] primary_array;
    delete[] backup_array;
    return status;
}

const gpt_entry *gpt_find_entry(const gpt_table *gpt, int number)
{
    for (int i = 0; i < gpt->used; i++)
        if (gpt->entries[i].number == number)
            return &gpt->entries[i];
    return nullptr;
}

void print_gpt_status(FILE *log, const gpt_table *gpt)
{
    const uint64_t factor = gpt->sector_size / SECTOR_SIZE;
    fprintf(log, "GPT: primary header at LBA %llu %s", (ull)scaled(gpt->primary.lba, factor),
            gpt->primary.state == GPT_HEADER_VALID ? "valid" : "damaged");
    if (gpt->primary.state != GPT_HEADER_VALID)
        fprintf(log, " (%s)", gpt->primary.problem);
    fprintf(log, "\n");
    fprintf(log, "GPT: backup header at LBA %llu %s", (ull)scaled(gpt->backup.lba, factor),
            state_word(gpt->backup.state));
    // A backup that is simply not there needs no reason; one past the end or
    // unreadable does (a copy onto a smaller drive, a bad sector).
    if (gpt->backup.state == GPT_HEADER_DAMAGED ||
        (gpt->backup.state == GPT_HEADER_MISSING && strcmp(gpt->backup.problem, "no signature") != 0))
        fprintf(log, " (%s)", gpt->backup.problem);
    fprintf(log, "\n");
    if (!gpt->present) {
        fprintf(log, "GPT: no valid header; the PC table follows\n");
        return;
    }
    char guid[GPT_GUID_TEXT];
    gpt_guid_text(gpt->disk_guid, guid);
    fprintf(log, "GPT: disk GUID %s, %u entries of %u bytes, usable LBAs %llu-%llu\n", guid,
            gpt->entry_count, gpt->entry_size, (ull)gpt->first_usable, (ull)gpt->last_usable);
    if (gpt->from_backup)
        fprintf(log, "GPT: the entries are read from the backup header\n");
    if (gpt->backup_not_last)
        fprintf(log, "GPT: the backup header does not lie at the drive's last sector\n");
    if (gpt->sector_size != SECTOR_SIZE)
        fprintf(log, "GPT: logical sectors of %u bytes; every LBA here counts 512-byte sectors\n",
                gpt->sector_size);
    if (gpt->hybrid_entries > 0)
        fprintf(log, "GPT: hybrid PC table: %d other %s beside the protective one\n",
                gpt->hybrid_entries, gpt->hybrid_entries == 1 ? "entry" : "entries");
}

void print_gpt_table(FILE *log, const gpt_table *gpt, int numbered)
{
    print_gpt_status(log, gpt);
    if (numbered)
        fprintf(log, "  N ");
    fprintf(log, "%-12s %-12s %-16s %-36s %s\n", "Start LBA", "Length", "Attributes",
            "Partition type", "Name");
    for (int i = 0; i < gpt->used; i++) {
        const gpt_entry &e = gpt->entries[i];
        if (numbered)
            fprintf(log, "%3d ", e.number);
        char guid[GPT_GUID_TEXT];
        const char *type = gpt_type_name(e.type_guid);
        if (type == nullptr) {
            gpt_guid_text(e.type_guid, guid);
            type = guid;
        }
        fprintf(log, "%012llu %012llu %016llX %-36s %s\n", (ull)e.start, (ull)e.length,
                (ull)e.attributes, type, e.name);
    }
}

int list_gpt_partitions(const gpt_table *gpt, partition_list *list)
{
    list->scheme = &GPT_SCHEME;
    list->missing_is_empty = true;  // only used entries are listed
    // More than any readable header names: the entries cannot be trusted to be there.
    if (gpt->used < 0 || gpt->used > GPT_ENTRY_LIMIT) {
        partition_list_room(list, 0);
        return 1;
    }
    if (!partition_list_room(list, gpt->used))
        return STATUS_NO_MEMORY;
    const uint64_t factor = gpt->sector_size / SECTOR_SIZE;
    const uint64_t header = gpt->from_backup ? gpt->backup.lba : gpt->primary.lba;
    for (int i = 0; i < gpt->used; i++) {
        const gpt_entry &e = gpt->entries[i];
        partition_item &item = list->items[i];
        item.number = e.number;
        item.start = e.start;
        item.length = e.length;
        item.in_use = true;
        item.has_guids = true;
        memcpy(item.type_guid, e.type_guid, GPT_GUID_SIZE);
        memcpy(item.unique_guid, e.unique_guid, GPT_GUID_SIZE);
        memcpy(item.name, e.name, GPT_NAME_TEXT);
        item.table_lba = factor != 0 ? scaled(header, factor) : 0;
        item.gpt_record = &e;
    }
    list->count = gpt->used;
    // The protective MBR, primary header and array are laid out in front of
    // every entry, the backup array and header behind them.
    list->front[list->front_count++] = partition_area{0, gpt->primary_area_end};
    if (gpt->backup_area_end > gpt->backup_area_start)
        list->back[list->back_count++] =
            partition_area{gpt->backup_area_start, gpt->backup_area_end - gpt->backup_area_start};
    return 0;
}

namespace {

int gpt_read(disk_control_block *dcb, drive_partitions *parts)
{
    return get_gpt(dcb, parts->pc, &parts->gpt);
}

bool gpt_claims(const drive_partitions *parts)
{
    return parts->gpt.present;
}

int gpt_count(const drive_partitions *parts)
{
    return parts->gpt.used;
}

int gpt_fill(const drive_partitions *parts, partition_list *list)
{
    return list_gpt_partitions(&parts->gpt, list);
}

void gpt_print(FILE *log, const drive_partitions *parts, int numbered, int)
{
    print_gpt_table(log, &parts->gpt, numbered);
}

// A protective entry without a valid header: the header lines say why the PC table follows.
void gpt_note(FILE *log, const drive_partitions *parts)
{
    if (parts->gpt.protective)
        print_gpt_status(log, &parts->gpt);
}

void gpt_release(drive_partitions *parts)
{
    delete[] parts->gpt.entries;
    parts->gpt.entries = nullptr;
    parts->gpt.used = 0;
}

}  // namespace

// Read behind the PC table, whose protective entry it needs; claims the drive
// when that entry and a valid header are there.
extern const partition_scheme GPT_SCHEME = {
    .name = "GPT",
    .read = gpt_read,
    .claims = gpt_claims,
    .count = gpt_count,
    .fill = gpt_fill,
    .print = gpt_print,
    .note = gpt_note,
    .release = gpt_release,
    .table_areas = true,
};
