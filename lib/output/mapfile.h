// GNU ddrescue mapfiles: the record of what a rescue copy holds. A compare's
// result is written as the mapfile of its destination (-mapfile), so that
// ddrescue copies again what differs; a copy's own mapfile (-domain) limits
// a compare to the areas the rescue finished. The layout is the one the
// ddrescue manual's "Mapfile structure" gives: comment lines ('#'), a status
// line (position, status character, pass), then contiguous blocks of
// position, size and status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/output.h"

struct map_block {
    uint64_t pos, size;  // bytes
    char status;         // '?', '*', '/', '-', '+'
};

struct rescue_map {
    uint64_t current_pos = 0;
    char current_status = '+';
    std::vector<map_block> blocks;
};

// Reads a mapfile's text. False with why as "line N: <what is wrong>" (or
// what is wrong with it as a whole) for a text that is not one.
bool read_mapfile_text(const std::string &text, rescue_map *map, std::string *why);

// The sectors a map's finished ('+') blocks hold whole, as ascending
// disjoint ranges.
std::vector<lba_range> finished_sectors(const rescue_map &map);

// The -mapfile output: its name (set by the options, checked with the
// report's), and the mapfile text of the run's compares on the destination:
// '+' compared and identical, '?' differing, unreadable on the destination,
// not compared, '-' unreadable on the source.
void set_mapfile_path(const char *path);
const char *mapfile_path();
// Writes the mapfile of the run when one was asked for; false after saying
// why it could not be written (report.cpp's writer calls it).
bool write_run_mapfile(std::string *why);

// The -domain input of a compare: the finished sectors of a ddrescue copy.
// Read and refused (with a message, status 1) before any drive is opened.
struct compare_domain {
    bool active = false;
    std::vector<lba_range> sectors;
    size_t at = 0;  // the range the last lookup ended in (lookups ascend)
};
bool load_domain(const char *path, compare_domain *domain);
// Whether lba lies in the domain; lba ascends from call to call.
bool in_domain(compare_domain *domain, uint64_t lba);
// A destination sector the compare left out for the domain: the mapfile
// marks it '?', as the copy does not hold it. Ascending.
void mapfile_note_not_rescued(uint64_t dst_lba);

// The report's count of the sectors a -domain left out.
void report_note_not_rescued(uint64_t sectors);
