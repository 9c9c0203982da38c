// The image-format table: every format a regular file can hold as a drive
// (raw, split raw, EWF, ...), one entry each. Opening, the run log's check
// of the files behind a drive, the write refusals and the facts of the drive
// block and the run record all read this table, so a format is told from
// another in one place (image_format_of), once per file.
//
// A new format is a new file that defines its backend and its entry
// (filled with designated initializers), one row in the table in
// formats.cpp (with the entry's declaration beside it) and, when it needs
// an outside library, its CMake line: the layer builds every lib/image/*.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct disk_control_block;

// One fact a format tells about an opened drive for the run record: a text
// when text is not null, else number.
struct image_fact {
    const char *key;   // the record's key, never null
    const char *text;  // valid as long as the drive is open; null for a number
    uint64_t number;
};
// Facts one format gives at most.
constexpr int IMAGE_FACTS_MAX = 16;

// Every member a format leaves out is null (or 0): it has no such thing.
struct image_format {
    // The drive block's word for it ("Image file: raw, ..."): "raw", "split raw", "EWF".
    const char *name = nullptr;
    // True when the regular file at path is one of this format's files. Reads
    // no more than the file's signature and its folder's names; prints
    // nothing. Null: every file matches (raw, which the table tries last).
    bool (*probe)(const char *path) = nullptr;
    // Opens the drive whose device_path is set (never a block device): sets
    // dcb->io.backend to the format's backend and dcb->io.format to its entry, fills size, geometry and identity,
    // returns STATUS_OK or STATUS_FAILED after printing why.
    int (*open)(disk_control_block *dcb) = nullptr;
    // Every file the set that path belongs to may hold, found by names alone
    // (nothing is read, whatever the signature): path first. Null: path alone.
    std::vector<std::string> (*set_files)(const char *path) = nullptr;
    // 0 when no byte of a file of the format may be changed in place (the
    // backend has no write either); 1 when it may.
    int writable = 0;
    // For the refusals of a format that is not writable: the set as a drive
    // ("an EWF image set") and one file of it ("a segment of an EWF image set").
    const char *set_words = nullptr;
    const char *member_words = nullptr;
    // The run record's object of the drive's format facts ("ewf"), and the
    // facts: how many were put in facts (at most capacity), 0 for none. Null:
    // the format adds nothing to the record.
    const char *report_key = nullptr;
    int (*report_facts)(const disk_control_block *dcb, image_fact facts[], int capacity) = nullptr;
    // A digest the set stores of the whole drive, in hexadecimal, for
    // algorithm "MD5" or "SHA-1"; null or "" when it stores none. Null: the
    // format stores no digests. stored_in names the store in the run log
    // ("the EWF set").
    const char *(*stored_digest)(const disk_control_block *dcb, const char *algorithm) = nullptr;
    const char *stored_in = nullptr;
};

// The table, tried in order: the formats told by a signature first, then by
// their names, raw last; the first match wins (an EWF segment named like a
// split piece is EWF). Ends with a null entry.
extern const image_format *const image_formats[];

// The format of the regular file at path; null when path is missing or no
// regular file (a block device). Prints nothing.
const image_format *image_format_of(const char *path);
// The format an opened drive was read as (kept on its record); null for a
// block device.
const image_format *disk_image_format(const disk_control_block *dcb);
// Every file a drive path may stand for, found by names only (nothing is
// read): the path itself first, and for a regular file every file each
// format's set_files finds for it, whatever its signature and with or without
// -image. What the run log, the report and the map must never be.
std::vector<std::string> drive_files(const char *path);
