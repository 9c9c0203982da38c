// The logical sector size of an image whose format records none: a disk
// image of a drive of 4096-byte logical sectors read as a plain file carries
// its PC table in 4096-byte units, which nothing in the file says. The rule
// that tells such a table from an ordinary one (README "4096-byte sectors in
// an image without a GPT") is here; the opener applies it once, and the
// partition readers then read in the size it chose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/drive.h"

enum sector_guess_reason {
    SECTOR_GUESS_NONE = 0,  // 512-byte sectors, as every table was read before
    // Every entry begins with a volume at its 4096-byte offset, none at its
    // 512-byte offset.
    SECTOR_GUESS_VOLUMES,
    // No volume anywhere: the entries reach the image's last MiB in
    // 4096-byte sectors, aligned to 1 MiB there and not in 512-byte sectors.
    SECTOR_GUESS_COVERAGE,
};

struct sector_guess {
    uint32_t size = SECTOR_SIZE;
    sector_guess_reason reason = SECTOR_GUESS_NONE;
};

// Bytes of a partition's start that volume_start_kind looks at.
constexpr size_t VOLUME_PROBE_BYTES = 4096;

// The kind of volume whose start these bytes (a partition's first
// VOLUME_PROBE_BYTES bytes) hold: "FAT", "NTFS", "exFAT", "ext", "XFS",
// "LVM", "LUKS", "swap"; null when none is recognised.
const char *volume_start_kind(const unsigned char bytes[VOLUME_PROBE_BYTES]);

// Applies the rule to the drive's bytes as they are (any drive; the opener
// asks it of images only). Reads through the backend without a message and
// changes nothing: a read that fails counts as no evidence (512).
sector_guess guess_pc_sector_size(disk_control_block *dcb);

// The drive block's line for a guess of 4096 (reason not NONE), no line end.
const char *sector_guess_line(sector_guess_reason reason);

// For an image just opened whose format records no sector size (every one but
// EWF and VHDX): when the rule says 4096, sets the logical and physical sector
// sizes to it and adds the line to the drive block (the backend's own lines
// first). Any other drive is left as it is.
void apply_sector_guess(disk_control_block *dcb);
