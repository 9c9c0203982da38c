// regiondiff: pairing of source regions with destination regions, by index
// or through the operator's assignment dialog.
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

// The accepted pairing.
struct region_matching {
    int ml[MATCH_TABLE];    // ml[r]: destination region of source region r, r < source count;
                            // a valid destination region number for r < compare_count
    int uml[MATCH_TABLE];   // uml[d]: source region of destination region d or -1, d < destination count
    int compare_count;      // source regions 0 .. compare_count - 1 are compared, <= source count
    int unmatched_count;    // destination regions d with uml[d] == -1
};

// Source region r goes with destination region r; with more source than
// destination regions the surplus rows show region 0 and are not compared.
void default_pairing(int src_count, int dst_count, region_matching *m);

// The whole matching: default pairing, display on out, with assign the
// confirmation and dialog read from in, and the accepted tables in log.
// Returns 0, or 1 when a region count is outside 0 .. region_limit of its
// table (MAX_REGIONS for a PC table's layout).
int match_regions(FILE *in, FILE *out, FILE *log, const region_entry *src, int src_count,
                  const region_entry *dst, int dst_count, int assign, region_matching *m);

#endif
