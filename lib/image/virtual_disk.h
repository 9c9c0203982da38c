// What the virtual disk formats (VMDK, VHD, VHDX, QCOW) share: a disk read
// through its library, whole media at byte offsets, read-only. Each format's
// file opens its library's handle (and its parents), fills a virtual_disk and
// hands it to open_virtual_disk; the backend functions below serve every one.
#ifndef DRIVEKIT_VIRTUAL_DISK_H
#define DRIVEKIT_VIRTUAL_DISK_H

#include "image/image.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct virtual_disk {
    virtual ~virtual_disk() = default;
    // Reads n bytes at offset (inside the media) through the library; the
    // count read, or -1 when the library fails.
    virtual ssize_t read_at(void *buffer, size_t n, uint64_t offset) = 0;

    uint64_t media_size = 0;
    // A read is cut at multiples of this many bytes, 0 for never: the
    // libraries read a span that starts in a unit a child leaves to its
    // parent wholly from the parent, units the child holds included, so a
    // chain is read one unit (the smallest of the chain) at a time.
    uint32_t piece_bytes = 0;
    uint32_t bytes_per_sector = SECTOR_SIZE;  // of the imaged drive, when the format records it
    std::string facts_line;                   // the drive block's line, without its line end
    // The record's facts, in the record's order.
    struct fact {
        std::string key, text;
        bool is_text;
        uint64_t number;
    };
    std::vector<fact> facts;
    void add_text(const char *key, std::string text) { facts.push_back({key, std::move(text), true, 0}); }
    void add_number(const char *key, uint64_t n) { facts.push_back({key, "", false, n}); }
};

// Opens dcb's path as format, read through backend: make opens the library's handle or
// prints why not (through image_refusal) and gives null.
int open_virtual_disk(disk_control_block *dcb, const disk_backend *backend, const image_format *format,
                      std::unique_ptr<virtual_disk> (*make)(const char *path));

// The backend functions every virtual disk format uses.
ssize_t virtual_disk_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset);
void virtual_disk_close(disk_control_block *dcb);
void virtual_disk_describe(const disk_control_block *dcb, FILE *log);
int virtual_disk_facts(const disk_control_block *dcb, image_fact facts[], int capacity);
// A format's backend: read through its library, never written (an image is
// evidence or a test medium, never changed in place), never mapped (the
// file's bytes are not the drive's).
constexpr disk_backend virtual_disk_backend(const char *name)
{
    return {
        .name = name,
        .read = virtual_disk_read,
        .write = nullptr,
        .sync = nullptr,
        .close = virtual_disk_close,
        .describe = virtual_disk_describe,
        .notes = nullptr,
        .mappable = 0,
    };
}
// The opened disk of dcb, null when none.
const virtual_disk *disk_virtual_disk(const disk_control_block *dcb);

// The folder part of path with its slash ("" for a bare name), and the last
// part of a name a disk records for its parent or extent, whichever slash
// (either kind) it uses.
std::string folder_of(const char *path);
std::string last_name_part(const std::string &name);
// True when path names a regular file.
bool regular_file_exists(const std::string &path);
// The first count bytes of path into to; false when it holds fewer.
bool read_file_start(const char *path, void *to, size_t count);

// The libyal libraries' error text on one line ("" when none), freeing the
// error and clearing *slot for the next call.
template <typename Error>
std::string libyal_error_text(Error **slot, int (*sprint)(Error *, char *, size_t),
                              void (*release)(Error **))
{
    Error *error = *slot;
    *slot = nullptr;
    if (error == nullptr)
        return "";
    char text[512] = "";
    if (sprint(error, text, sizeof text) <= 0)
        text[0] = '\0';
    release(&error);
    for (char *c = text; *c; c++)
        if (*c == '\n' || *c == '\r')
            *c = ' ';
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

// The fields of a QCOW header the drive block names. The header's first
// QCOW_HEADER_BYTES bytes; false when they are no QCOW header of version 1,
// 2 or 3 with a cluster size qemu writes (512 bytes to 2 MiB).
constexpr size_t QCOW_HEADER_BYTES = 48;
struct qcow_header {
    uint32_t version;
    uint32_t cluster_bytes;
    uint32_t encryption;  // the header's method: 0 none, 1 AES-CBC, 2 LUKS
};
bool qcow_header_read(const unsigned char *bytes, size_t size, qcow_header *header);

// Parent chains longer than this are refused: a loop of names, most likely.
constexpr int VIRTUAL_DISK_CHAIN_MAX = 16;

// One step down a chain of parents: *at, the file at depth, names name; the
// file is looked for beside *at, whatever folder name gives, and *at becomes
// it. False after image_refusal says why: the chain is longer than
// VIRTUAL_DISK_CHAIN_MAX, or the file is missing ("<what> <path>: its <link>
// <name> is missing (looked for <file>)").
bool next_in_chain(const char *what, const char *link, const char *path, int depth,
                   const std::string &name, std::string *at);

#endif
