// regiondiff: pairing of source regions with destination regions, by index,
// by the partitions' identity (-pair auto) or through the operator's
// assignment dialog.
#ifndef REGIONDIFF_MATCH_H
#define REGIONDIFF_MATCH_H

#include <cstdio>

#include "regiondiff_layout.h"

// Room in each match table: one entry per region of either drive.
constexpr int MATCH_TABLE = REGION_ROOM;
// Entries that are not a destination region number (-1, the list request,
// included) accepted for one source region before the dialog pass ends.
constexpr int MAX_MATCH_ATTEMPTS = 10;
// Dialog passes before the pairing then shown is taken without asking again.
constexpr int MAX_ASSIGN_PASSES = 10;
// Longest confirmation word kept; the rest of a longer word is skipped.
constexpr int ANSWER_CHARS = 31;

// How the regions are paired before the dialog (if any) is shown.
enum pairing_mode {
    PAIR_INDEX,  // source region r with destination region r
    PAIR_AUTO,   // partitions by identity, the regions between them by class
};

// The accepted pairing.
struct region_matching {
    int ml[MATCH_TABLE];    // ml[r]: destination region of source region r, r < source count;
                            // for r < compare_count a valid destination region number, or
                            // -1 (only from the auto pairing): r has no partner, is not compared
    int uml[MATCH_TABLE];   // uml[d]: source region of destination region d or -1, d < destination count
    int compare_count;      // source regions 0 .. compare_count - 1 are compared, <= source count
    int unmatched_count;    // destination regions d with uml[d] == -1
};

// Source region r goes with destination region r; with more source than
// destination regions the surplus rows show region 0 and are not compared.
void default_pairing(int src_count, int dst_count, region_matching *m);

// The auto pairing. Partitions (class P) pair by identity: first the same GPT
// unique partition GUID, then, among those left, the same type and length, the
// first free destination partition in order. Between two paired partitions
// that follow each other on both drives (and before the first, behind the
// last), the other regions pair in order where their classes agree (the
// longest such run); a boot track or GPT area left over on both drives, one
// of its class on each, pairs too. Every other region stays unpaired: ml -1,
// uml -1.
// compare_count is the source count.
void auto_pairing(const region_entry *src, int src_count, const region_entry *dst, int dst_count,
                  region_matching *m);

// The word for a region class in messages ("partition", "gap", ...).
const char *region_class_word(char chunk_class);

// For every compared pair of an index pairing that joins regions of two
// classes, or two partitions of different lengths, a WARNING line on out and
// in log. Returns the number of such pairs.
int warn_index_pairs(FILE *out, FILE *log, const region_entry *src, const region_entry *dst,
                     const region_matching *m);

// The whole matching: the pairing of mode, display on out, with assign the
// confirmation and dialog read from in (starting from that pairing), and the
// accepted tables in log. Returns 0, or 1 when a region count is outside
// 0 .. region_limit of its table (MAX_REGIONS for a PC table's layout); its
// message then goes to out and log.
int match_regions(FILE *in, FILE *out, FILE *log, const region_entry *src, int src_count,
                  const region_entry *dst, int dst_count, int assign, region_matching *m,
                  pairing_mode mode = PAIR_INDEX);

#endif
