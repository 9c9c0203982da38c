// ddrescue mapfiles: the writer of a compare's result and the reader of a
// rescue copy's domain.
#include "output/mapfile.h"
#include "output/record.h"
#include "base/ull.h"
#include "base/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Turns the outcome of a run's compares into a ddrescue mapfile, and reads such a mapfile back to
// pick the sectors a compare should visit. For writing, the path is set first, unrescued sectors
// are noted as they turn up, and the finished run is then swept into block lines. That sweep goes
// straight through when the compares lie in order on the destination; otherwise every status is
// first painted into a map of runs. For reading, the text is parsed and checked, reduced to whole
// finished sectors, and then queried through a cursor that moves forward. The path and the noted
// sectors are shared state of the process.
std::string g_mapfile;
// Destination ranges with both ends included, in the order they were noted. Sorting is not
// enforced here; in_order() checks it before the sweep relies on it.
std::vector<lba_range> g_not_rescued;

std::string at_line(int n, const std::string &what)
{
    return "line " + std::to_string(n) + ": " + what;
}

// An integer as C++ writes one: decimal, 0x hexadecimal, 0 octal.
bool integer(const std::string &t, uint64_t *value)
{
    // On failure *value is left untouched, since it is assigned after the last digit has been
    // accepted.
    if (t.empty())
        return false;
    int base = 10;
    size_t i = 0;
    // A bare "0x" is too short for this branch, so it is taken as octal and refused at the 'x'. A
    // lone "0" stays decimal, while "010" gives 8.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (t.size() > 1 && t[0] == '0') {
        base = 8;
        i = 1;
    }
    uint64_t v = 0;
    for (; i < t.size(); i++) {
        int d;
        char c = t[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // The first test refuses digits foreign to the base, such as 8 in octal or 'a' in decimal.
        // The second is the overflow test turned round: v * base + d fits exactly when v <=
        // (UINT64_MAX - d) / base, so nothing wraps before it is caught.
        if (d >= base || v > (UINT64_MAX - (uint64_t)d) / (uint64_t)base)
            return false;
        v = v * (uint64_t)base + (uint64_t)d;
    }
    *value = v;
    return true;
}

// The words of a line up to its comment.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        // A '#' opens a comment at the start of a word; inside a word it is kept as an ordinary
        // character. A blank or comment line thus gives an empty list, which the parser skips.
        if (i >= line.size() || line[i] == '#')
            break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            j++;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

// Takes the first line with words as the status line and each later one as a block. On failure
// *why is set and *map may already hold the blocks accepted before the bad line, so it must not be
// used.
bool read_mapfile_text(const std::string &text, rescue_map *map, std::string *why)
{
    *map = rescue_map{};
    // Besides telling binary files apart, this guards the strchr() tests below: strchr() also
    // finds the terminating NUL, so a NUL as status character would otherwise pass.
    if (text.find('\0') != std::string::npos) {
        *why = "the mapfile is not text (a NUL byte)";
        return false;
    }
    bool status_seen = false;
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // Blank and comment lines are counted too, so the number in a message matches the one an
        // editor shows.
        n++;
        const std::vector<std::string> w = words(line);
        if (w.empty())
            continue;
        if (!status_seen) {
            uint64_t pos, pass = 1;
            if (w.size() < 2 || w.size() > 3 || !integer(w[0], &pos) || w[1].size() != 1 ||
                strchr("?*/-FG+", w[1][0]) == nullptr) {
                *why = at_line(n, "not the status line of a mapfile (position, status, pass)");
                return false;
            }
            // The pass may be left out. When given it has to be valid, but its value is not stored
            // in the map.
            if (w.size() == 3) {
                for (char c : w[2])
                    if (c < '0' || c > '9') {
                        *why = at_line(n, "the pass is not a decimal number");
                        return false;
                    }
                if (!integer(w[2][0] == '0' && w[2].size() > 1 ? w[2].substr(1) : w[2], &pass) || pass == 0) {
                    *why = at_line(n, "the pass is not a positive decimal number");
                    return false;
                }
            }
            map->current_pos = pos;
            map->current_status = w[1][0];
            status_seen = true;
            continue;
        }
        uint64_t pos, size;
        // The statuses F and G are accepted on the status line but not for a block.
        if (w.size() != 3 || !integer(w[0], &pos) || !integer(w[1], &size) || w[2].size() != 1 ||
            strchr("?*/-+", w[2][0]) == nullptr) {
            *why = at_line(n, "not a block of a mapfile (position, size, status)");
            return false;
        }
        // Once this passes, pos + size fits in 64 bits, so last_end below cannot wrap.
        if (size == 0 || pos > UINT64_MAX - size) {
            *why = at_line(n, size == 0 ? "the block is empty" : "the block runs past the last position");
            return false;
        }
        // Each block must start exactly where the one before ended: after 0 + 0x1000 the next has
        // to be at 0x1000. The first block may start anywhere.
        if (!map->blocks.empty()) {
            const map_block &last = map->blocks.back();
            const uint64_t last_end = last.pos + last.size;
            if (pos < last_end) {
                *why = at_line(n, "the block overlaps the one before");
                return false;
            }
            if (pos > last_end) {
                *why = at_line(n, "the blocks are not contiguous (bytes " + std::to_string(last_end) + "-" +
                                      std::to_string(pos - 1) + " are missing)");
                return false;
            }
        }
        map->blocks.push_back({pos, size, w[2][0]});
    }
    if (!status_seen) {
        *why = "the mapfile has no status line";
        return false;
    }
    if (map->blocks.empty()) {
        *why = "the mapfile lists no blocks";
        return false;
    }
    return true;
}

// Keeps the sectors that lie wholly inside a '+' block. The result is ascending and free of
// overlaps because the blocks are, which is what in_domain() relies on.
std::vector<lba_range> finished_sectors(const rescue_map &map)
{
    std::vector<lba_range> out;
    for (const map_block &b : map.blocks) {
        if (b.status != '+')
            continue;
        // The start is rounded up and the end down, so a partly covered sector is dropped. With
        // 512-byte sectors, a block at 100 of size 1500 ends at 1600: first is 611 / 512 = 1 and
        // end is 1600 / 512 = 3, giving sectors 1 and 2.
        const uint64_t first = (b.pos + SECTOR_SIZE - 1) / SECTOR_SIZE;
        const uint64_t end = (b.pos + b.size) / SECTOR_SIZE;
        // The block is too short or too badly aligned to hold one whole sector; end - 1 would then
        // give a backward range.
        if (end <= first)
            continue;
        if (!out.empty() && out.back().high + 1 == first)
            out.back().high = end - 1;
        else
            out.push_back({first, end - 1});
    }
    return out;
}

void set_mapfile_path(const char *path)
{
    // A null path is stored as an empty one, which turns off both the noting of sectors and the
    // writing of the mapfile.
    g_mapfile = path != nullptr ? path : "";
    g_not_rescued.clear();  // a new mapfile: nothing noted for it yet
}

// Gives an empty string when no path is set. The pointer is into the shared string, so it holds
// until the next set_mapfile_path().
const char *mapfile_path()
{
    return g_mapfile.c_str();
}

namespace {

// Destination sectors painted with a status; later paints win.
class painter {
public:
    // Runs in the map never overlap. Painting 3 to 5 with '?' over a '+' run 0 to 10 leaves 0-3
    // '+', 3-5 '?' and 5-10 '+', all ends exclusive.
    void paint(uint64_t lo, uint64_t hi, char status)  // sectors lo .. hi - 1
    {
        if (lo >= hi)
            return;
        // The part of a run that starts before lo and runs on past hi keeps its status after hi.
        auto it = runs_.upper_bound(lo);
        if (it != runs_.begin()) {
            auto before = std::prev(it);
            // A run starting exactly at lo is found here as well: it shrinks to nothing and the
            // loop below erases it, after its part past hi has been saved.
            if (before->second.first > lo) {
                const auto tail = before->second;
                before->second.first = lo;
                if (tail.first > hi)
                    runs_[hi] = tail;
            }
        }
        it = runs_.lower_bound(lo);
        while (it != runs_.end() && it->first < hi) {
            // A run that starts inside the painted span but ends beyond it keeps its remainder
            // under the key hi. No other run can start there, since the two would overlap.
            if (it->second.first > hi)
                runs_[hi] = it->second;
            it = runs_.erase(it);
        }
        runs_[lo] = {hi, status};
    }
    const std::map<uint64_t, std::pair<uint64_t, char>> &runs() const { return runs_; }

private:
    std::map<uint64_t, std::pair<uint64_t, char>> runs_;  // first -> (end, status)
};

// The block lines, written as the statuses come in ascending order: a status
// that goes on from the block before extends it.
class block_writer {
public:
    explicit block_writer(FILE *out) : out_(out) {}
    // Calls must follow on without gaps, because a run's end is taken from the start of the next
    // status. After put(0, 4, '+') and put(4, 6, '+'), put(6, 7, '?') writes one line for sectors
    // 0 to 5.
    void put(uint64_t lo, uint64_t hi, char status)  // sectors lo .. hi - 1
    {
        if (lo >= hi)
            return;
        if (status != last_) {
            flush(lo);
            last_ = status;
            start_ = lo;
        }
    }
    // Writes the pending run up to stop. The last run has no successor to push it out, so the
    // caller has to flush once more at the end.
    void flush(uint64_t stop)
    {
        if (last_ != 0 && stop > start_)
            fprintf(out_, "0x%08llX  0x%08llX  %c\n", (ull)(start_ * SECTOR_SIZE),
                    (ull)((stop - start_) * SECTOR_SIZE), last_);
    }

private:
    FILE *out_;
    char last_ = 0;
    uint64_t start_ = 0;
};

struct placed_error {
    uint64_t lba;  // on the destination
    size_t order;  // in the run's list: a later one wins on the same sector
    char status;
};

// The run's read errors, sorted by side and LBA once, so that each compare
// finds its own by search instead of a pass over them all.
struct error_index {
    std::vector<std::pair<uint64_t, size_t>> side[2];  // (lba, order), by report_side

    explicit error_index(const std::vector<read_error_record> &errors)
    {
        for (size_t i = 0; i < errors.size(); i++)
            side[errors[i].side == REPORT_SOURCE ? 0 : 1].push_back({errors[i].lba, i});
        for (auto &v : side)
            std::sort(v.begin(), v.end());
    }

    // The errors of one compare placed on its destination positions, sorted, one per sector.
    std::vector<placed_error> of(const compare_record &c, uint64_t done) const
    {
        std::vector<placed_error> out;
        auto take = [&](const std::vector<std::pair<uint64_t, size_t>> &v, uint64_t first, char status) {
            // Index 0 is the smallest there is, so the search lands on the first error at that
            // LBA, however many share it.
            auto it = std::lower_bound(v.begin(), v.end(), std::make_pair(first, (size_t)0));
            // Offsets carry over from one side to the other: with a source start of 100 and a
            // destination start of 1000, a source error at 120 is placed at 1020.
            for (; it != v.end() && it->first < first + done; ++it)
                out.push_back({c.dst_first + (it->first - first), it->second, status});
        };
        take(side[1], c.dst_first, '?');
        take(side[0], c.src_first, '-');
        std::sort(out.begin(), out.end(), [](const placed_error &a, const placed_error &b) {
            return a.lba != b.lba ? a.lba < b.lba : a.order < b.order;
        });
        size_t kept = 0;
        // Equal sectors are neighbours now with the later error last, so overwriting the kept
        // entry lets the later one win, as it does when painting.
        for (size_t i = 0; i < out.size(); i++) {
            if (kept != 0 && out[kept - 1].lba == out[i].lba)
                out[kept - 1] = out[i];
            else
                out[kept++] = out[i];
        }
        out.resize(kept);
        return out;
    }
};

// Whether each compare's differences come in ascending order and the compares
// lie one after another on the destination: then every sector's status is
// known as the sweep reaches it, and nothing need be held.
bool in_order(const run_record &run)
{
    uint64_t after = 0;
    for (const compare_record &c : run.compares) {
        const uint64_t done = compared_sectors(c);
        if (done == 0)
            continue;
        // Compares that covered nothing are skipped above and cannot break the order. Gaps between
        // compares are allowed; a start below the previous end is not.
        if (c.dst_first < after)
            return false;
        after = c.dst_first + done;
        uint64_t next = 0;
        bool first = true;
        // Ranges are offsets within the compare. Ranges 5-6 then 2-3 fail because 2 is below next
        // = 7, and one reaching past done fails after the loop.
        for (const lba_range &r : c.diffs.ranges) {
            if (r.low > r.high || (!first && r.low < next))
                return false;
            next = r.high + 1;
            first = false;
        }
        if (!first && next > done)
            return false;
    }
    // Noting the same sector twice in a row already makes the ranges overlap here, and the run is
    // then painted instead.
    for (size_t i = 1; i < g_not_rescued.size(); i++)
        if (g_not_rescued[i].low <= g_not_rescued[i - 1].high)
            return false;
    return true;
}

// One compare's destination sectors from its first to first + done, each with
// the status the painting rules give it: not rescued, else its read error,
// else differing, else '+'.
void sweep_compare(block_writer &w, const compare_record &c, uint64_t done,
                   const std::vector<placed_error> &errors)
{
    const uint64_t end = c.dst_first + done;
    auto diff = c.diffs.ranges.begin();
    const auto diff_end = c.diffs.ranges.end();
    size_t e = 0;
    // Binary search for the first unrescued range that does not end before this compare, so
    // earlier ranges are not walked again for every compare.
    size_t nr = std::lower_bound(g_not_rescued.begin(), g_not_rescued.end(), c.dst_first,
                                 [](const lba_range &r, uint64_t lba) { return r.high < lba; }) -
                g_not_rescued.begin();
    uint64_t pos = c.dst_first;
    while (pos < end) {
        // The three cursors drop whatever ends before pos. They never move back, which is why the
        // lists must be sorted.
        while (diff != diff_end && c.dst_first + (*diff).high < pos)
            ++diff;
        while (e < errors.size() && errors[e].lba < pos)
            e++;
        while (nr < g_not_rescued.size() && g_not_rescued[nr].high < pos)
            nr++;
        uint64_t stop = end;
        if (nr < g_not_rescued.size() && g_not_rescued[nr].low <= pos) {
            stop = std::min(stop, g_not_rescued[nr].high + 1);
            w.put(pos, stop, '?');
            pos = stop;
            continue;
        }
        // The next unrescued range starts beyond pos, so the current status may run at most up to
        // it.
        if (nr < g_not_rescued.size())
            stop = std::min(stop, g_not_rescued[nr].low);
        if (e < errors.size() && errors[e].lba == pos) {
            w.put(pos, pos + 1, errors[e].status);
            pos++;
            continue;
        }
        if (e < errors.size())
            stop = std::min(stop, errors[e].lba);
        char status = '+';
        if (diff != diff_end) {
            const uint64_t lo = c.dst_first + (*diff).low, hi = c.dst_first + (*diff).high + 1;
            if (lo <= pos) {
                status = '?';
                stop = std::min(stop, hi);
            } else {
                stop = std::min(stop, lo);
            }
        }
        w.put(pos, stop, status);
        pos = stop;
    }
}

// What write_blocks() needs, bundled because it receives a single untyped pointer. The end is an
// exclusive destination sector.
struct mapfile_run {
    const run_record *run;
    uint64_t end;
};

// The blocks cover sector 0 to m.end without a gap, as read_mapfile_text() demands. The context
// must point to a mapfile_run.
void write_blocks(FILE *out, const void *context)
{
    const mapfile_run &m = *static_cast<const mapfile_run *>(context);
    const run_record &run = *m.run;
    fprintf(out, "# Mapfile. Created by drivekit %s (a compare of the destination)\n", run.program.c_str());
    fputs("# Command line:", out);
    // One comment line: the arguments' own line ends become blanks.
    for (const std::string &a : run.argv) {
        std::string arg = valid_utf8(a);
        for (char &c : arg)
            if (c == '\n' || c == '\r')
                c = ' ';
        fprintf(out, " %s", arg.c_str());
    }
    fputs("\n# current_pos  current_status  current_pass\n", out);
    fprintf(out, "0x%08llX     +               1\n", (ull)(m.end * SECTOR_SIZE));
    fputs("#      pos        size  status\n", out);
    block_writer w(out);
    // What no compare reached is not known to be copied.
    if (in_order(run)) {
        const error_index errors(run.errors);
        uint64_t at = 0;
        for (const compare_record &c : run.compares) {
            const uint64_t done = compared_sectors(c);
            if (done == 0)
                continue;
            // Fills the gap before this compare; when there is none, the empty span is ignored.
            w.put(at, c.dst_first, '?');
            sweep_compare(w, c, done, errors.of(c, done));
            at = c.dst_first + done;
        }
        w.put(at, m.end, '?');
        w.flush(m.end);
        return;
    }
    // Compares that overlap on the destination: later paints win.
    painter p;
    for (const compare_record &c : run.compares) {
        const uint64_t done = compared_sectors(c);
        // The order of painting sets the rank: '+' first, then differences, then read errors in
        // list order.
        p.paint(c.dst_first, c.dst_first + done, '+');
        for (const lba_range &r : c.diffs.ranges)
            p.paint(c.dst_first + r.low, c.dst_first + r.high + 1, '?');
        for (const read_error_record &e : run.errors) {
            if (e.side == REPORT_DESTINATION && e.lba >= c.dst_first && e.lba < c.dst_first + done)
                p.paint(e.lba, e.lba + 1, '?');
            if (e.side == REPORT_SOURCE && e.lba >= c.src_first && e.lba < c.src_first + done) {
                const uint64_t lba = c.dst_first + (e.lba - c.src_first);
                p.paint(lba, lba + 1, '-');
            }
        }
    }
    // Painted after all compares, so that the '+' of a later compare cannot cover a sector noted
    // as not rescued.
    for (const lba_range &r : g_not_rescued)
        p.paint(r.low, r.high + 1, '?');
    uint64_t at = 0;
    for (const auto &[first, rest] : p.runs()) {
        // Noted sectors may lie beyond the last compare; they are left out, and a run crossing the
        // end is cut there.
        if (first >= m.end)
            break;
        if (first > at)
            w.put(at, first, '?');
        const uint64_t hi = std::min(rest.first, m.end);
        w.put(first, hi, rest.second);
        at = hi;
    }
    w.put(at, m.end, '?');
    w.flush(m.end);
}

}  // namespace

// Having no path set counts as success, so callers need not ask first.
bool write_run_mapfile(std::string *why)
{
    if (g_mapfile.empty())
        return true;
    const run_record &run = the_run();
    uint64_t end = 0;
    // The end uses the full length of each compare, while the blocks use compared_sectors(). Where
    // a compare covered less than its length, the tail is written as '?' unless another compare
    // covers it.
    for (const compare_record &c : run.compares)
        end = std::max(end, c.dst_first + c.sectors);
    if (end == 0) {
        *why = "the run compared nothing";
        return false;
    }
    const mapfile_run m = {&run, end};
    bool open_failed = false;
    int err = replace_file_by(g_mapfile.c_str(), write_blocks, &m, &open_failed);
    if (err != 0) {
        *why = strerror(err);
        return false;
    }
    return true;
}

// Consecutive sectors grow one range: 7, 8 and 9 become 7-9. Anything else opens a new range, even
// a sector already noted. Notes made before a path is set are dropped.
void mapfile_note_not_rescued(uint64_t dst_lba)
{
    if (g_mapfile.empty())
        return;
    if (!g_not_rescued.empty() && g_not_rescued.back().high + 1 == dst_lba)
        g_not_rescued.back().high = dst_lba;
    else
        g_not_rescued.push_back({dst_lba, dst_lba});
}

bool load_domain(const char *path, compare_domain *domain)
{
    char shown[PATH_FIELD];
    clean_text(shown, sizeof shown, path);
    std::string text, why;
    rescue_map map;
    // The parser runs only if the read succeeded, so why holds the reason of whichever step
    // failed. On refusal *domain is left unchanged.
    if (!read_whole_file(path, (size_t)1 << 30, &text, &why) || !read_mapfile_text(text, &map, &why)) {
        printf("Domain mapfile %s refused: %s\n", shown, why.c_str());
        return false;
    }
    domain->active = true;
    domain->sectors = finished_sectors(map);
    domain->at = 0;
    return true;
}

// Must be asked in ascending order of lba. The cursor passes ranges for good, so going back to a
// sector in an earlier range would give false. Over a whole pass the cost is one walk along the
// list.
bool in_domain(compare_domain *domain, uint64_t lba)
{
    // Without a loaded domain every sector counts as inside.
    if (!domain->active)
        return true;
    while (domain->at < domain->sectors.size() && domain->sectors[domain->at].high < lba)
        domain->at++;
    return domain->at < domain->sectors.size() && domain->sectors[domain->at].low <= lba;
}
