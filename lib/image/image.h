// Drives that are files: the image-format table and its formats (raw, split
// raw, EWF), and the opener that reads a path as a block device or through
// the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "image/format.h"

// The backends of the image sets, read-only.
extern const disk_backend split_image_backend;  // read-only
extern const disk_backend ewf_image_backend;    // read-only

// The openers of the image formats' rows; each fills dcb (device_path set)
// and returns 0 or 1, as open_block_device does.
int open_raw_image(disk_control_block *dcb);
// Image sets, read-only: refused (status 1) when the drive is to be written.
int open_split_image(disk_control_block *dcb);
int open_ewf_image(disk_control_block *dcb);

// Opens and probes a drive. status: 0, the probe's 1, or 3000 with a null result.
// A path of PATH_MAX characters or more is refused as "File name too long"
// with status 1 before anything is opened.
disk_control_block *open_disk(const char *path, int *status);
// With as_image set, a path that names a regular file is opened as a raw disk
// image without any drive request: 255 heads, 63 sectors per track, the size
// of the file in whole sectors, the model "raw disk image" and no serial. Any
// other path, and every path without as_image, is opened as open_disk does.
disk_control_block *open_disk_as(const char *path, int *status, int as_image);

// ---------------------------------------------------------------- split raw image sets

// A file name that ends in a piece number: ".000", ".001", ... (any number of
// digits), or ".aa" / ".aaa" on (letters of one case).
enum split_kind { SPLIT_DIGITS, SPLIT_LOWER, SPLIT_UPPER };
constexpr int SPLIT_SUFFIX_MAX = 12;  // characters of a piece number at most
struct split_name {
    split_kind kind;
    int width;           // characters of the piece number, 1 .. SPLIT_SUFFIX_MAX
    uint64_t index;      // the piece number's value (.aa is 0, .ab is 1)
    size_t stem_length;  // characters of the path before the dot
};
// False when the path's name does not end in a piece number.
bool split_piece_name(const char *path, split_name *name);

// Pieces of one set at most.
constexpr int SPLIT_PIECE_LIMIT = 100000;

// split_set_open gives STATUS_OK, STATUS_FAILED (a piece is missing, short,
// longer or unreadable; the reason said) or STATUS_NOT_A_SET (no piece
// number, or no other piece beside it: a raw image).

// An open split set: its pieces in order, read as one drive. Read-only.
struct split_set;
// Opens the set whose first piece path names, checking that every piece is
// there, that every piece but the last has the first one's size and the last
// no more. Prints the reason of a refusal.
int split_set_open(const char *path, split_set **set);
// True when path is a piece (any piece) of a set that has more pieces, or of
// a numbered set whose first piece is missing: a file not to be treated as a
// raw image. Prints nothing.
bool split_set_member(const char *path);
// Reads count bytes at offset across the pieces: the bytes read (fewer only at
// the end of the set), or -1 with errno when a piece fails.
ssize_t split_set_read(split_set *set, void *buffer, size_t count, uint64_t offset);
void split_set_close(split_set *set);
int split_set_pieces(const split_set *set);
uint64_t split_set_size(const split_set *set);                // bytes of all pieces
const char *split_set_piece(const split_set *set, int index);  // its path, 0 .. pieces - 1

// ---------------------------------------------------------------- EWF image sets

// What an EWF set says about itself; empty texts where its header has nothing.
struct ewf_facts {
    uint64_t media_size;        // bytes of the imaged drive
    uint32_t bytes_per_sector;  // of the imaged drive
    int segments;               // segment files of the set
    char model[41];
    char serial[21];
    char case_number[TEXT_FIELD];
    char evidence_number[TEXT_FIELD];
    char examiner[TEXT_FIELD];
    char acquisition_date[TEXT_FIELD];
    char md5[33];               // stored hashes in hexadecimal, "" when not stored
    char sha1[41];
};

// A run of 512-byte sectors that a failed chunk checksum covers.
// A damaged chunk of an EWF set, whole: every sector of it is unreadable.
struct ewf_bad_range {
    uint64_t first;
    uint64_t last;  // first <= last
    // libewf failed the chunk or gave back less of it than the set holds,
    // rather than flagging a wrong checksum.
    bool unreadable = false;
};

// True when the file begins with an EWF segment signature (EVF, LVF or EVF2).
bool is_ewf_file(const char *path);

// An open EWF set, read through libewf. Read-only.
struct ewf_image;
// Opens the set that the segment at path belongs to (its other segments found
// by their names); 0, or 1 after printing why.
int ewf_image_open(const char *path, ewf_image **image);
// Reads count bytes at offset: the bytes read, 0 at the end of the media, or
// -1 with errno EIO when libewf fails or when the bytes touch a chunk whose
// checksum failed (now or in an earlier read): damaged data is never returned.
ssize_t ewf_image_read(ewf_image *image, void *buffer, size_t count, uint64_t offset);
void ewf_image_close(ewf_image *image);
const ewf_facts *ewf_image_info(const ewf_image *image);
// What the EWF set behind a drive says about itself; null for any other drive.
const ewf_facts *disk_ewf_facts(const disk_control_block *dcb);
// The damaged chunks found so far, in the order found; *count gets how many.
// Valid until the set is read again: for the thread that reads it.
const ewf_bad_range *ewf_image_bad_ranges(const ewf_image *image, int *count);

// ---------------------------------------------------------------- image files

// Which format a file holds, and every file of its set: image_format.h.
// The refusal messages of the image set openers: printed on standard output
// and kept, the last one, for the caller's run log.
void image_refusal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void image_refusal_clear();
// Copies the last refusal into the record's refusal field.
void keep_refusal(disk_control_block *dcb);
// The pieces of the split set path is a piece of, the first to the last
// found (path alone when it is none); the segments libewf finds for path.
std::vector<std::string> split_set_files(const char *path);
std::vector<std::string> ewf_segment_files(const char *path);
