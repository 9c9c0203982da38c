// The sector pair compare of blockdiff: fill recognition, the row dump and
// the dialog that compares pair after pair.
#ifndef BLOCKDIFF_CMP_H
#define BLOCKDIFF_CMP_H

#include <cstdint>
#include <cstdio>

#include "drivekit.h"

// Bytes 0..29 of a sector are its stamp area, 30..511 its body.
constexpr int STAMP_AREA = 30;
constexpr int ROW_BYTES = 16;

// A source sector is filled when its body repeats byte 30 and at least 3
// bytes of its stamp area differ from that byte.
bool src_sector_filled(const unsigned char *sector);
bool dst_sector_zero(const unsigned char *sector);
// Zero filled, or filled like a source sector with a nonzero fill byte.
bool dst_sector_filled(const unsigned char *sector);

// Compares source LBA src_sector + src_base with destination LBA
// dst_sector + dst_base. Returns the source read status when a read failed
// (0 when only the destination failed), else 0.
int cmp_sec(disk_control_block *src, disk_control_block *dst, uint64_t src_sector,
            uint64_t src_base, uint64_t dst_sector, uint64_t dst_base, FILE *log);

// An unsigned decimal number that fits 64 bits, digits only; false otherwise.
bool parse_lba_text(const char *text, uint64_t *value);

// Prompts for and compares pairs read from in until its end. An answer that
// is not four unsigned decimal numbers (an item longer than 79 characters
// included) is reported and the rest of its line discarded; an answer cut short by the end of input is reported and dropped;
// an answer whose sector plus base does not fit 64 bits is reported and dropped.
void sector_dialog(FILE *in, disk_control_block *src, disk_control_block *dst, FILE *log);

#endif
