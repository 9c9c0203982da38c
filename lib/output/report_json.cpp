// The run report: a record the compare programs fill as they go, written as
// JSON when the run ends, and the verdict that -verdict_status turns into the
// exit status.
#include "output/record.h"
#include "base/hex.h"
#include "drive/hidden_area.h"
#include "base/ull.h"
#include "read/hash_window.h"
#include "read/hash_list.h"
#include "output/mapfile.h"
#include "output/dfxml.h"
#include "output/report_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <fcntl.h>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

run_record *record;  // allocated at the first use, kept until exit

const char *const side_names[2] = {"source", "destination"};
// JSON names of the fill classes, in fill_class order.
const char *const class_names[FILL_CLASS_COUNT] = {"zero_fill", "source_fill", "destination_fill",
                                                   "other_fill", "other_no_fill"};

uint64_t sectors_in(const full_ranges &full)
{
    uint64_t n = 0;
    for (const lba_range &r : full.ranges)
        n += r.high - r.low + 1;
    return n;
}

// "... Linux Version 1.2 Created ..." gives 1.2.
std::string version_of(const std::string &stamp)
{
    const char *key = " Version ";
    size_t at = stamp.find(key);
    if (at == std::string::npos)
        return "";
    at += strlen(key);
    size_t end = stamp.find(' ', at);
    return stamp.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The arrays that grow with the drives (the ranges, the read errors) are
// written straight from the record, not built as JSON values: a drive with
// millions of scattered differences gives millions of entries, and a JSON
// value of each would take many times the record's bytes. The document holds
// a placeholder string for each array, which the writer replaces by the
// array's text, the same text the JSON value would have dumped as.
struct streamed_array {
    const full_ranges *full;                         // or null: the read errors
    const std::vector<read_error_record> *errors;
    uint64_t base, other_base;  // LBA = base + position (other_base: the destination's)
    bool paired;                // {"source": [..], "destination": [..]} per range
};
std::vector<streamed_array> pending_arrays;
const char PLACEHOLDER_MARK = '\x01';
// Set while the document is made whole, each array as a JSON value: the
// report as it was made before the arrays were streamed, which a test holds
// the streamed text against.
bool arrays_as_values = false;

ordered_json array_value(const streamed_array &a)
{
    ordered_json list = ordered_json::array();
    if (a.full == nullptr) {
        for (const read_error_record &e : *a.errors)
            list.push_back({{"drive", side_names[e.side]}, {"lba", e.lba}, {"status", e.status}});
        return list;
    }
    for (const lba_range &r : a.full->ranges) {
        if (a.paired)
            list.push_back({{"source", {a.base + r.low, a.base + r.high}},
                            {"destination", {a.other_base + r.low, a.other_base + r.high}}});
        else
            list.push_back({a.base + r.low, a.base + r.high});
    }
    return list;
}

ordered_json placeholder(const streamed_array &a)
{
    if (arrays_as_values)
        return array_value(a);
    pending_arrays.push_back(a);
    return std::string(1, PLACEHOLDER_MARK) + std::to_string(pending_arrays.size() - 1);
}

// Copies a literal's characters, without its terminating null.
template <size_t N>
inline char *put(char *p, const char (&literal)[N])
{
    memcpy(p, literal, N - 1);
    return p + N - 1;
}

// A number as JSON writes it: its decimal digits.
template <typename T>
    requires std::is_integral_v<T>
inline char *put(char *p, T v)
{
    return std::to_chars(p, p + 24, v).ptr;
}

// A number's digits made once, for a text that holds it more than once (a
// one-sector range, the same positions on both drives). Copied whole, in one
// move of a fixed size, which takes room past the digits.
struct digits {
    static constexpr size_t COPIED = 24;
    char text[COPIED];
    size_t n;
    explicit digits(uint64_t v) : n((size_t)(std::to_chars(text, text + COPIED, v).ptr - text)) {}
};

inline char *put(char *p, const digits &d)
{
    memcpy(p, d.text, digits::COPIED);
    return p + d.n;
}

// "low,high".
inline char *put_pair(char *p, const digits &low, const digits &high)
{
    p = put(p, low);
    *p++ = ',';
    return put(p, high);
}

// The longest entry (a paired range of four 20-digit numbers, or a read
// error) and the room a copy of digits takes past them.
constexpr size_t MOST_ENTRY = 160 + digits::COPIED;

// One range of an array, as its entry: [low,high], or for a compare the
// positions on both drives.
inline char *put_range(char *p, const streamed_array &a, const lba_range &r)
{
    const digits low(a.base + r.low);
    const digits high = r.high == r.low ? low : digits(a.base + r.high);
    if (a.paired) {
        p = put(p, "{\"source\":[");
        p = put_pair(p, low, high);
        p = put(p, "],\"destination\":[");
        if (a.other_base == a.base) {
            p = put_pair(p, low, high);
        } else {
            const digits other_low(a.other_base + r.low);
            p = put_pair(p, other_low, r.high == r.low ? other_low : digits(a.other_base + r.high));
        }
        return put(p, "]}");
    }
    *p++ = '[';
    p = put_pair(p, low, high);
    *p++ = ']';
    return p;
}

// The chunks of one array: each starts where the ranges before it end, which
// the store can only tell by going through them, in chunk order.
struct range_chunks {
    const streamed_array *a;
    range_store::iterator next;  // the first range of the next chunk claimed
};
static_assert(sizeof(range_store::iterator) <= chunk_text::STATE &&
              std::is_trivially_copyable_v<range_store::iterator>);

void range_chunk_start(void *context, size_t chunk, void *state)
{
    range_chunks &rc = *(range_chunks *)context;
    memcpy(state, &rc.next, sizeof rc.next);
    const size_t n = std::min(REPORT_CHUNK_RANGES, rc.a->full->ranges.size() - chunk * REPORT_CHUNK_RANGES);
    for (size_t i = 0; i < n; i++)
        ++rc.next;
}

char *range_chunk_text(const void *context, size_t chunk, const void *state, char *out)
{
    const range_chunks &rc = *(const range_chunks *)context;
    range_store::iterator it;
    memcpy(&it, state, sizeof it);
    const size_t n = std::min(REPORT_CHUNK_RANGES, rc.a->full->ranges.size() - chunk * REPORT_CHUNK_RANGES);
    char *p = out;
    for (size_t i = 0; i < n; i++, ++it) {
        if (chunk != 0 || i != 0)
            *p++ = ',';
        p = put_range(p, *rc.a, *it);
    }
    return p;
}

// drive_names: "source" and "destination" as the JSON serializer writes them.
void write_streamed_array(piece_writer &w, const streamed_array &a, const std::string drive_names[2])
{
    constexpr size_t MOST = MOST_ENTRY;
    char *p = w.room(MOST);
    *p++ = '[';
    bool first = true;
    if (a.full == nullptr) {
        for (const read_error_record &e : *a.errors) {
            w.advance(p);
            p = w.room(MOST);
            if (!first)
                *p++ = ',';
            first = false;
            p = put(p, "{\"drive\":");
            const std::string &name = drive_names[e.side];
            memcpy(p, name.data(), name.size());
            p += name.size();
            p = put(p, ",\"lba\":");
            p = put(p, e.lba);
            p = put(p, ",\"status\":");
            p = put(p, e.status);
            *p++ = '}';
        }
    } else {
        // A long array's chunks put together on several threads; a short
        // one, or one that cannot be (a stream in memory, no memory for the
        // chunks), here as a piece of the text.
        bool chunked = false;
        if (a.full->ranges.size() > REPORT_CHUNK_RANGES) {
            w.advance(p);
            range_chunks rc{&a, a.full->ranges.begin()};
            chunk_text c;
            c.chunks = (a.full->ranges.size() + REPORT_CHUNK_RANGES - 1) / REPORT_CHUNK_RANGES;
            c.most = REPORT_CHUNK_RANGES * (MOST_ENTRY + 1);  // each entry after its comma
            c.context = &rc;
            c.start = range_chunk_start;
            c.text = range_chunk_text;
            chunked = write_chunks(w, c, chunk_threads());
            p = w.room(MOST);
        }
        if (!chunked) {
            for (const lba_range &r : a.full->ranges) {
                w.advance(p);
                p = w.room(MOST);
                if (!first)
                    *p++ = ',';
                first = false;
                p = put_range(p, a, r);
            }
        }
    }
    *p++ = ']';
    w.advance(p);
}

// Text from outside (command line, comment, what a drive or an image set says
// of itself) with every control character as a blank, as the run log writes
// it, so that no such text can pass for a range array's placeholder; and as
// valid UTF-8, which JSON must be: a Latin-1 file name is still reported,
// each byte that is no UTF-8 as U+FFFD (the log keeps the bytes).
std::string clean(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = ' ';
    return valid_utf8(out);
}

ordered_json drive_json(size_t index, const run_record &run)
{
    const disk_control_block *d = run.drives[index];
    ordered_json j;
    j["role"] = index < 2 ? side_names[index] : "other";
    j["label"] = clean(run.labels[index]);
    j["path"] = clean(d->identity.device_path);
    j["kind"] = disk_backend_of(d)->name;
    j["scsi"] = d->identity.is_scsi != 0;
    // What the block device probe learned; empty or false for images.
    static const char *const kinds[] = {"", "scsi", "ide", "nvme", "virtio", "md", "dm", "loop",
                                        "other"};
    j["device_kind"] = d->identity.kind >= 0 && d->identity.kind < (int)(sizeof kinds / sizeof kinds[0]) ? kinds[d->identity.kind]
                                                                                    : "other";
    j["resolved_device"] = clean(d->identity.node_path);
    j["write_protected"] = d->identity.write_protected != 0;
    j["geometry_assumed"] = d->geometry.geometry_assumed != 0;
    j["kind_line"] = clean(d->identity.kind_line);
    j["model"] = clean(d->identity.model);
    j["serial"] = clean(d->identity.serial);
    j["sectors"] = d->geometry.total_sectors;
    j["bytes"] = d->geometry.total_sectors * SECTOR_SIZE;
    j["geometry"] = {{"reported", d->geometry.geometry_valid != 0},
                     {"cylinders", d->geometry.cylinders},
                     {"heads", d->geometry.heads},
                     {"sectors_per_track", d->geometry.sectors_per_track},
                     {"made_up_by_driver", d->geometry.geometry_made_up != 0}};
    j["bytes_after_last_sector"] = d->io.partial_bytes;
    j["logical_sector_size"] = d->geometry.logical_sector_size ? d->geometry.logical_sector_size : SECTOR_SIZE;
    j["physical_sector_size"] = d->geometry.physical_sector_size ? d->geometry.physical_sector_size : SECTOR_SIZE;
    // The lines the drive's backend adds to its drive block (image sets, for
    // one), as the log shows them.
    ordered_json lines = ordered_json::array();
    const disk_backend *backend = disk_backend_of(d);
    if (backend->describe != nullptr) {
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        if (out != nullptr) {
            backend->describe(d, out);
            fclose(out);
            std::string all(text, size);
            for (size_t at = 0; at < all.size();) {
                size_t end = all.find('\n', at);
                if (end == std::string::npos)
                    end = all.size();
                lines.push_back(clean(all.substr(at, end - at)));
                at = end + 1;
            }
        }
        free(text);
    }
    j["drive_block_lines"] = lines;
    j["hidden_areas"] = hidden_area_json(d);
    // What the drive's image format tells of it (an EWF set: its acquisition
    // header and the hashes it stores), in the format's own object.
    const image_format *format = disk_image_format(d);
    if (format != nullptr && format->report_key != nullptr && format->report_facts != nullptr) {
        image_fact facts[IMAGE_FACTS_MAX];
        const int count = format->report_facts(d, facts, IMAGE_FACTS_MAX);
        if (count > 0) {
            ordered_json o;
            for (int i = 0; i < count; i++) {
                if (facts[i].text != nullptr)
                    o[facts[i].key] = clean(facts[i].text);
                else
                    o[facts[i].key] = facts[i].number;
            }
            j[format->report_key] = o;
        }
    }
    return j;
}

ordered_json digest_json(const span_digest_record &r, const std::vector<std::string> &algorithms)
{
    ordered_json j;
    j["first"] = r.first;
    j["sectors"] = r.sectors;
    j["unreadable_sectors"] = r.unreadable;
    ordered_json d;
    for (size_t i = 0; i < algorithms.size() && i < r.hex.size(); i++)
        d[algorithms[i]] = r.hex[i];
    j["digests"] = d;
    return j;
}

ordered_json blocks_json(const std::vector<block_record> &blocks, bool partitions)
{
    ordered_json list = ordered_json::array();
    for (const block_record &b : blocks) {
        ordered_json j;
        j[partitions ? "number" : "region"] = b.number;
        if (!partitions)
            j["class"] = std::string(1, b.region_class);
        j["start"] = b.start;
        j["length"] = b.length;
        list.push_back(j);
    }
    return list;
}

void add_regions(ordered_json &j, int src_region, int dst_region)
{
    if (src_region >= 0)
        j["source_region"] = src_region;
    if (dst_region >= 0)
        j["destination_region"] = dst_region;
}

ordered_json record_json(const run_record &run)
{
    ordered_json j;
    j["report_format"] = 1;
    j["program"] = clean(run.program);
    j["version"] = version_of(run.stamp);
    j["stamp"] = clean(run.stamp);
    j["build"] = run.build_date + " " + run.build_time;
    ordered_json args = ordered_json::array();
    for (const std::string &a : run.argv)
        args.push_back(clean(a));
    j["command_line"] = args;
    j["test_case"] = run.argv.size() > 1 ? clean(run.argv[1]) : "";
    j["host"] = run.argv.size() > 2 ? clean(run.argv[2]) : "";
    j["operator"] = run.argv.size() > 3 ? clean(run.argv[3]) : "";
    j["comment"] = clean(run.comment);
    const time_t start = run.closed ? run.start : run.opened;
    const time_t finish = run.closed ? run.finish : time(nullptr);
    j["start"] = iso_time(start);
    j["finish"] = iso_time(finish);
    j["elapsed_seconds"] = finish >= start ? (uint64_t)(finish - start) : 0;
    const bool complete = run_complete(run);
    j["complete"] = complete;
    j["why"] = complete ? ordered_json(nullptr) : ordered_json(clean(run.why));
    uint64_t stopped_at = 0;
    j["stopped_at_lba"] = run_stopped_at(run, &stopped_at) ? ordered_json(stopped_at)
                                                          : ordered_json(nullptr);
    std::string reason;
    j["verdict"] = run_verdict(run, &reason);
    j["verdict_reason"] = reason;
    if (run.have_fills) {
        char text[2][3];
        snprintf(text[0], sizeof text[0], "%02X", run.src_fill);
        snprintf(text[1], sizeof text[1], "%02X", run.dst_fill);
        j["fill_bytes"] = {{"source", text[0]}, {"destination", text[1]}};
    }
    j["sampling_step"] = run.step;

    ordered_json drives = ordered_json::array();
    for (size_t i = 0; i < run.drives.size(); i++)
        drives.push_back(drive_json(i, run));
    j["drives"] = drives;

    // The counts the log shows, added up over every compare and scan.
    uint64_t compared = 0, match = 0, differ = 0, skipped = 0, bytes = 0, excess = 0;
    uint64_t fills[FILL_CLASS_COUNT] = {};
    for (const compare_record &c : run.compares) {
        compared += compared_sectors(c);
        match += c.tally.match;
        differ += c.tally.differ;
        skipped += c.tally.skipped;
        bytes += c.tally.bytes_differ;
    }
    for (const scan_record &s : run.scans) {
        excess += scanned_end(s) - s.first;
        for (int c = 0; c < FILL_CLASS_COUNT; c++)
            fills[c] += sectors_in(s.classes[c]);
    }
    uint64_t errors[2] = {};
    for (const read_error_record &e : run.errors)
        errors[e.side]++;
    ordered_json counts;
    counts["sectors_compared"] = compared;
    counts["sectors_match"] = match;
    counts["sectors_differ"] = differ;
    counts["sectors_skipped"] = skipped;
    counts["bytes_differ"] = bytes;
    counts["source_read_errors"] = errors[REPORT_SOURCE];
    counts["destination_read_errors"] = errors[REPORT_DESTINATION];
    counts["source_sectors_not_compared"] = run.source_excess;
    counts["excess_sectors"] = excess;
    for (int c = 0; c < FILL_CLASS_COUNT; c++)
        counts[class_names[c]] = fills[c];
    j["counts"] = counts;

    ordered_json compares = ordered_json::array();
    for (const compare_record &c : run.compares) {
        ordered_json cj;
        add_regions(cj, c.src_region, c.dst_region);
        cj["source_first"] = c.src_first;
        cj["destination_first"] = c.dst_first;
        cj["sectors"] = compared_sectors(c);
        cj["complete"] = c.finished;
        cj["sectors_match"] = c.tally.match;
        cj["sectors_differ"] = c.tally.differ;
        cj["sectors_skipped"] = c.tally.skipped;
        cj["bytes_differ"] = c.tally.bytes_differ;
        cj["differing_ranges"] = placeholder({&c.diffs, nullptr, c.src_first, c.dst_first, true});
        compares.push_back(cj);
    }
    j["compares"] = compares;

    ordered_json scans = ordered_json::array();
    for (const scan_record &s : run.scans) {
        ordered_json sj;
        add_regions(sj, s.src_region, s.dst_region);
        sj["first"] = s.first;
        sj["end"] = scanned_end(s);
        ordered_json sc, sr;
        for (int c = 0; c < FILL_CLASS_COUNT; c++) {
            sc[class_names[c]] = sectors_in(s.classes[c]);
            sr[class_names[c]] = placeholder({&s.classes[c], nullptr, s.base, 0, false});
        }
        sj["counts"] = sc;
        ordered_json other = ordered_json::array();
        for (unsigned char b : s.other_bytes) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02X", b);
            other.push_back(hex);
        }
        sj["other_fill_bytes"] = other;
        sj["ranges"] = sr;
        scans.push_back(sj);
    }
    j["excess_scans"] = scans;

    ordered_json hashes = ordered_json::array();
    for (const hash_record &h : run.hashes) {
        ordered_json hj;
        hj["source"] = digest_json(h.source, h.algorithms);
        hj["destination"] = digest_json(h.destination, h.algorithms);
        if (h.has_extent)
            hj["destination_over_source_extent"] = digest_json(h.extent, h.algorithms);
        ordered_json m;
        for (size_t i = 0; i < h.algorithms.size(); i++)
            m[h.algorithms[i]] = (bool)h.match[i];
        hj["match"] = m;
        if (h.has_windows) {
            ordered_json wj;
            wj["window_bytes"] = h.window_bytes;
            const std::vector<span_digest_record> *lists[2] = {&h.source_windows, &h.destination_windows};
            const char *names[2] = {"source", "destination"};
            for (int side = 0; side < 2; side++) {
                ordered_json list = ordered_json::array();
                for (const span_digest_record &r : *lists[side]) {
                    ordered_json one;
                    one["first"] = r.first;
                    one["last"] = r.first + r.sectors - 1;
                    one["unreadable_sectors"] = r.unreadable;
                    ordered_json d;
                    for (size_t i = 0; i < h.algorithms.size(); i++)
                        d[h.algorithms[i]] = r.hex[i];
                    one["digests"] = d;
                    list.push_back(one);
                }
                wj[names[side]] = list;
            }
            ordered_json diff = ordered_json::array();
            for (const lba_range &r : h.differing_windows)
                diff.push_back({r.low, r.high});
            wj["differing"] = diff;
            hj["windows"] = wj;
        }
        hashes.push_back(hj);
    }
    j["hashes"] = hashes;
    ordered_json stored = ordered_json::array();
    for (const stored_hash_record &s : run.stored_hashes)
        stored.push_back({{"drive", s.label == "Source" ? "source" : "destination"},
                          {"algorithm", s.algorithm},
                          {"stored", clean(s.stored)},
                          {"matches", s.matches}});
    j["stored_hash_checks"] = stored;
    if (run.has_domain)
        j["not_rescued_by_the_copy"] = run.not_rescued;
    if (!run.census.empty()) {
        ordered_json list = ordered_json::array();
        for (const census_record &c : run.census) {
            ordered_json cj;
            cj["drive"] = side_names[c.side];
            cj["sectors"] = c.counts.sectors;
            cj["zero_sectors"] = c.counts.zero;
            cj["one_byte_fill_sectors"] = c.counts.fill;
            cj["other_sectors"] = c.counts.other;
            cj["unreadable_sectors"] = c.counts.unreadable;
            const census_run *runs[2] = {&c.counts.largest_zero, &c.counts.largest_fill};
            const char *names[2] = {"largest_zero_run", "largest_fill_run"};
            for (int i = 0; i < 2; i++) {
                if (runs[i]->count == 0)
                    cj[names[i]] = nullptr;
                else
                    cj[names[i]] = {runs[i]->first, runs[i]->first + runs[i]->count - 1};
            }
            list.push_back(cj);
        }
        j["content_census"] = list;
    }
    if (run.check.present) {
        ordered_json cj;
        cj["list"] = clean(run.check.list);
        cj["format"] = run.check.format;
        ordered_json mism = ordered_json::array(), lack = ordered_json::array();
        for (const lba_range &r : run.check.mismatched)
            mism.push_back({r.low, r.high});
        for (const lba_range &r : run.check.lacking)
            lack.push_back({r.low, r.high});
        cj["windows_not_matching"] = mism;
        cj["windows_the_drive_lacks"] = lack;
        j["hash_check"] = cj;
    }

    j["read_errors"] = placeholder({nullptr, &run.errors, 0, 0, false});

    if (run.blocks_are_partitions) {
        ordered_json parts;
        for (int side = 0; side < 2; side++)
            if (!run.blocks[side].empty())
                parts[side_names[side]] = blocks_json(run.blocks[side], true)[0];
        j["partitions"] = parts;
    } else if (!run.blocks[0].empty() || !run.blocks[1].empty()) {
        j["layouts"] = {{"source", blocks_json(run.blocks[0], false)},
                        {"destination", blocks_json(run.blocks[1], false)}};
    }
    return j;
}

// The report's text as dumped, its arrays still placeholders, the arrays
// that go in their place and what writing them takes. Made before any file
// is opened, so that nothing that can fail while it is made (memory) leaves
// a file behind.
struct report_text {
    std::string text;
    std::vector<streamed_array> arrays;
    std::string drive_names[2];
    // piece_writer::SIZE bytes; none when that much memory could not be had
    // (taken with malloc, which never ends the run as the new-handler does,
    // so that a run out of memory still has its report).
    std::unique_ptr<char, void (*)(void *)> buffer{nullptr, free};
};

// The writer's buffer when no larger one could be had.
char small_buffer[piece_writer::SMALLEST];

report_text make_report()
{
    pending_arrays.clear();
    report_text r;
    // Every text went through clean(); the replacement is only a last guard,
    // so that no byte from outside can make the whole report impossible.
    r.text = record_json(the_run()).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    r.arrays.swap(pending_arrays);
    for (int side = 0; side < 2; side++)
        r.drive_names[side] = ordered_json(side_names[side]).dump();
    r.buffer.reset((char *)malloc(piece_writer::SIZE));
    return r;
}

// The report's text, the arrays written in place of their placeholders.
void write_report(FILE *out, const report_text &r)
{
    const std::string &text = r.text;
    piece_writer w(out, r.buffer ? r.buffer.get() : small_buffer,
                   r.buffer ? piece_writer::SIZE : piece_writer::SMALLEST);
    // A placeholder is dumped as "\u0001<n>"; no other text of the document
    // holds that character, which the log's texts never carry either.
    const std::string mark = "\"\\u0001";
    size_t at = 0;
    for (size_t hit; (hit = text.find(mark, at)) != std::string::npos;) {
        w.text(text.data() + at, hit - at);
        size_t digits = hit + mark.size();
        size_t end = text.find('"', digits);
        write_streamed_array(w, r.arrays[strtoull(text.c_str() + digits, nullptr, 10)], r.drive_names);
        at = end + 1;
    }
    w.text(text.data() + at, text.size() - at);
    w.text("\n", 1);
    w.finish();
}

void write_report_through(FILE *out, const void *context)
{
    write_report(out, *(const report_text *)context);
}

// The run log's stream, once the run has one (report_set_log).
FILE *g_report_log = nullptr;

// "<What> <name> could not be written: <reason>" on standard error and in the
// run log, where the run has one.
void say_not_written(const char *what, const std::string &path, const char *reason)
{
    fflush(stdout);
    fprintf(stderr, "%s %s could not be written: %s\n", what, path.c_str(), reason);
    fflush(stderr);
    if (FILE *log = g_report_log) {
        fprintf(log, "%s ", what);
        log_text(log, path.c_str());
        fprintf(log, " could not be written: %s\n", reason);
    }
}

// Writes the report and the map, each through a temporary file of its own
// beside its name (replace_file_by), so that a failed write never leaves half
// a document under the name, nor the temporary file: each text is made
// before its file is opened. False when one could not be written.
bool write_outputs()
{
    run_record &run = the_run();
    // Nothing is written for a run that never opened its log (a usage text).
    if (!run.wanted || !run.have_header)
        return true;
    if (run.written)
        return run.outputs_ok;
    run.written = true;
    bool ok = true;
    for (const run_output *const *o = run_outputs; *o != nullptr; o++) {
        const std::string &path = run.*((*o)->path);
        const char *what = (*o)->what;
        if (path.empty())
            continue;
        int err = 0;
        try {
            bool open_failed = false;
            err = (*o)->write(path.c_str(), &open_failed);
        } catch (const std::exception &e) {
            pending_arrays.clear();
            say_not_written(what, path, e.what());
            ok = false;
            continue;
        }
        if (err != 0) {
            say_not_written(what, path, strerror(err));
            ok = false;
        }
    }
    std::string why;
    if (!write_run_mapfile(&why)) {
        say_not_written("Mapfile", mapfile_path(), why.c_str());
        ok = false;
    }
    if (!write_run_dfxml(&why)) {
        say_not_written("DFXML", dfxml_path(), why.c_str());
        ok = false;
    }
    run.outputs_ok = ok;
    return ok;
}

}  // namespace

run_record &the_run()
{
    if (record == nullptr)
        record = new run_record;
    return *record;
}

std::string iso_time(time_t t)
{
    struct tm tm_local;
    localtime_r(&t, &tm_local);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm_local);
    long offset = tm_local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char zone[40];
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
    return std::string(text) + zone;
}

bool run_complete(const run_record &run)
{
    if (!run.closed || run.stopped)
        return false;
    for (const compare_record &c : run.compares)
        if (!c.finished)
            return false;
    return true;
}

bool run_stopped_at(const run_record &run, uint64_t *lba)
{
    if (run_complete(run))
        return false;
    if (run.last_begun == run_record::BEGUN_COMPARE && !run.compares.back().finished) {
        const compare_record &c = run.compares.back();
        *lba = c.dst_first + compared_sectors(c);
        return true;
    }
    if (run.last_begun == run_record::BEGUN_SCAN && !run.scans.back().finished) {
        *lba = scanned_end(run.scans.back());
        return true;
    }
    return false;
}

std::string valid_utf8(const std::string &text)
{
    const unsigned char *s = (const unsigned char *)text.data();
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        // The length a lead byte announces; 0 for a byte no sequence starts with
        // (continuation bytes, C0 and C1 of overlong pairs, F5 and above).
        const size_t len = c < 0x80                ? 1
                           : c >= 0xC2 && c <= 0xDF ? 2
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xF0 && c <= 0xF4 ? 4
                                                    : 0;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++)
            ok = (s[i + k] & 0xC0) == 0x80;
        // Overlong three- and four-byte forms, surrogates, past U+10FFFF.
        if (ok && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0) ||
                   (c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90)))
            ok = false;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for this one byte; the next starts afresh
            i++;
        }
    }
    return out;
}

uint64_t run_scale_sectors(const run_record &run)
{
    uint64_t scale = 1;
    // A hidden area is drawn past its drive's visible end, to the same scale.
    for (const disk_control_block *d : run.drives)
        if (hidden_area_end(d) > scale)
            scale = hidden_area_end(d);
    return scale;
}

const char *run_verdict(const run_record &run, std::string *reason)
{
    char text[200];
    if (!run_complete(run)) {
        *reason = "the run did not reach its end: " + (run.why.empty() ? "" : run.why);
        if (run.why.empty())
            *reason += "it ended early";
        return "incomplete";
    }
    // A drive checked against a hash list has the check's verdict.
    if (run.check.present) {
        *reason = run.check.reason;
        return run.check.verdict.c_str();
    }
    uint64_t compared = 0, differ = 0;
    for (const compare_record &c : run.compares) {
        compared += compared_sectors(c);
        differ += c.tally.differ;
    }
    // A difference found is a difference, whatever else could not be examined.
    if (differ != 0 || run.source_excess != 0) {
        snprintf(text, sizeof text, "%llu %s", (unsigned long long)differ,
                 differ == 1 ? "sector differs" : "sectors differ");
        *reason = text;
        if (run.source_excess != 0) {
            snprintf(text, sizeof text, ", %llu source sectors have no destination counterpart",
                     (unsigned long long)run.source_excess);
            *reason += text;
        }
        return "differs";
    }
    // What the source hides was never read: the copy is not shown to hold it.
    if (run.drives.size() >= 2 && has_hidden_area(run.drives[0])) {
        *reason = "source hidden area not compared";
        return "incomplete";
    }
    if (run.not_rescued != 0) {
        snprintf(text, sizeof text, "no difference found, but %llu sectors were not rescued by the copy",
                 (unsigned long long)run.not_rescued);
        *reason = text;
        return "incomplete";
    }
    if (run.error_count[0] + run.error_count[1] != 0) {
        snprintf(text, sizeof text, "no difference found, but %llu sectors could not be read",
                 (unsigned long long)(run.error_count[0] + run.error_count[1]));
        *reason = text;
        return "incomplete";
    }
    if (run.step > 1) {
        snprintf(text, sizeof text, "no difference found, but only one sector in %llu was compared",
                 (unsigned long long)run.step);
        *reason = text;
        return "incomplete";
    }
    if (compared == 0) {
        *reason = "no sector was compared";
        return "incomplete";
    }
    snprintf(text, sizeof text, "all %llu compared sectors match", (unsigned long long)compared);
    *reason = text;
    return "identical";
}

int report_option(const char *program, int argc, char **argv, int *i)
{
    const char *arg = argv[*i];
    run_record &run = the_run();
    if (strcmp(arg, "-verdict_status") == 0) {
        // The verdict needs the record too, even with nothing to write.
        run.verdict_status = true;
        run.wanted = true;
        return 1;
    }
    if (strcmp(arg, "-mapfile") == 0 || strcmp(arg, "-dfxml") == 0) {
        if (*i + 1 >= argc) {
            printf("%s: %s option requires a file name\n", program, arg);
            return -1;
        }
        if (arg[1] == 'm')
            set_mapfile_path(argv[++*i]);
        else
            set_dfxml_path(argv[++*i]);
        run.wanted = true;
        run.keep_ranges = true;  // both name every differing and unreadable range
        return 1;
    }
    std::string *path = strcmp(arg, "-report") == 0 ? &run.report_path
                        : strcmp(arg, "-map") == 0  ? &run.map_path
                                                    : nullptr;
    if (path == nullptr)
        return 0;
    if (*i + 1 >= argc) {
        printf("%s: %s option requires a file name\n", program, arg);
        return -1;
    }
    *path = argv[++*i];
    run.wanted = true;
    run.keep_ranges = true;
    return 1;
}

int report_refused_status(int argc, char **argv, int status)
{
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "-verdict_status") == 0)
            return VERDICT_INCOMPLETE;
    return status;
}

void report_note_header(const char *const sccs_id[3], int argc, char **argv, const char *comment)
{
    run_record &run = the_run();
    if (!run.wanted)
        return;
    run.have_header = true;
    run.opened = time(nullptr);
    run.stamp = sccs_id[0];
    run.build_date = sccs_id[1];
    run.build_time = sccs_id[2];
    run.argv.assign(argv, argv + argc);
    const char *slash = strrchr(argv[0], '/');
    run.program = slash ? slash + 1 : argv[0];
    run.comment = comment;
    // A typed comment keeps its line end in the log; the report holds the text.
    if (!run.comment.empty() && run.comment.back() == '\n')
        run.comment.pop_back();
}

void report_note_drive(const char *label, const disk_control_block *dcb)
{
    run_record &run = the_run();
    if (!run.wanted)
        return;
    run.drives.push_back(dcb);
    run.labels.push_back(label);
}

void report_note_close(time_t start_time, time_t finish_time)
{
    run_record &run = the_run();
    run.closed = true;
    run.start = start_time;
    run.finish = finish_time;
    // A run that reached its trailer is out of every scan loop.
    for (scan_record &s : run.scans)
        s.finished = true;
}

void report_fill_bytes(unsigned char src_fill, unsigned char dst_fill)
{
    run_record &run = the_run();
    run.have_fills = true;
    run.src_fill = src_fill;
    run.dst_fill = dst_fill;
}

void report_sampled(uint64_t step)
{
    the_run().step = step;
}

compare_tally *report_compare(range_list *diffs, uint64_t src_first, uint64_t dst_first,
                              uint64_t sectors)
{
    run_record &run = the_run();
    if (!run.wanted) {
        static compare_tally scratch;  // counted into, never read
        scratch = compare_tally();
        return &scratch;
    }
    run.last_begun = run_record::BEGUN_COMPARE;
    compare_record &c = run.compares.emplace_back();
    c.src_region = run.pair_src;
    c.dst_region = run.pair_dst;
    c.src_first = src_first;
    c.dst_first = dst_first;
    c.sectors = sectors;
    c.diffs.keep = run.keep_ranges;
    if (diffs != nullptr)
        diffs->full = &c.diffs;
    return &c.tally;
}

void report_compare_counts(uint64_t match, uint64_t differ, uint64_t skipped, uint64_t bytes_differ)
{
    run_record &run = the_run();
    if (!run.wanted || run.compares.empty())
        return;
    compare_record &c = run.compares.back();
    c.finished = true;
    c.tally.done = c.sectors;
    c.tally.match = match;
    c.tally.differ = differ;
    c.tally.skipped = skipped;
    c.tally.bytes_differ = bytes_differ;
}

void report_compare_sector(uint64_t src_lba, uint64_t dst_lba, uint64_t bytes_differ)
{
    if (!the_run().wanted)
        return;
    report_compare(nullptr, src_lba, dst_lba, 1);
    compare_record &c = the_run().compares.back();
    if (bytes_differ != 0)
        add_to_full_ranges(&c.diffs, 0);
    report_compare_counts(bytes_differ == 0, bytes_differ != 0, 0, bytes_differ);
}

uint64_t *report_scan(fill_tally *fills, uint64_t first, uint64_t end, uint64_t base)
{
    run_record &run = the_run();
    if (!run.wanted) {
        static uint64_t scratch;  // stored into, never read
        return &scratch;
    }
    run.last_begun = run_record::BEGUN_SCAN;
    scan_record &s = run.scans.emplace_back();
    s.src_region = run.pair_src;
    s.dst_region = run.pair_dst;
    s.first = first;
    s.end = end;
    s.base = base;
    s.next = first - base;
    for (int c = 0; c < FILL_CLASS_COUNT; c++) {
        s.classes[c].keep = run.keep_ranges;
        fills->ranges[c]->full = &s.classes[c];
    }
    return &s.next;
}

void report_scan_done()
{
    run_record &run = the_run();
    if (run.wanted && !run.scans.empty())
        run.scans.back().finished = true;
}

void report_other_fill(unsigned char fill_byte)
{
    run_record &run = the_run();
    if (!run.wanted || run.scans.empty())
        return;
    std::vector<unsigned char> &bytes = run.scans.back().other_bytes;
    // Few distinct bytes in practice; at most 255 (00 is never a fill).
    if (std::find(bytes.begin(), bytes.end(), fill_byte) == bytes.end())
        bytes.push_back(fill_byte);
}

void report_read_error(report_side side, uint64_t lba, int status)
{
    run_record &run = the_run();
    if (!run.wanted)
        return;
    run.error_count[side]++;
    if (run.keep_ranges)
        run.errors.push_back({side, lba, status});
}

namespace {
span_digest_record digests_of(const span_hash *span, const hash_digests &d)
{
    span_digest_record r;
    r.first = span->first;
    r.sectors = d.sectors;
    r.unreadable = d.unreadable;
    char hex[2 * HASH_MAX_DIGEST + 1];
    for (int i = 0; i < span->choice.count; i++) {
        digest_hex(&d, i, hex);
        r.hex.push_back(hex);
    }
    return r;
}
}  // namespace

void report_note_hashes(const span_hash *src, const span_hash *dst)
{
    run_record &run = the_run();
    if (!run.wanted)
        return;
    hash_record &h = run.hashes.emplace_back();
    for (int i = 0; i < src->choice.count; i++)
        h.algorithms.push_back(hash_alg_name(src->choice.algs[i]));
    h.source = digests_of(src, src->whole);
    h.destination = digests_of(dst, dst->whole);
    h.has_extent = dst->has_mark && dst->count > src->count;
    if (h.has_extent)
        h.extent = digests_of(dst, dst->at_mark);
    const span_digest_record &other = h.has_extent ? h.extent : h.destination;
    for (size_t i = 0; i < h.algorithms.size(); i++)
        h.match.push_back(h.source.sectors == other.sectors && h.source.hex[i] == other.hex[i]);
}

void report_note_windows(const span_hash *src, const span_hash *dst,
                         const std::vector<lba_range> &differing)
{
    run_record &run = the_run();
    if (!run.wanted || run.hashes.empty())
        return;
    hash_record &h = run.hashes.back();
    h.has_windows = true;
    h.window_bytes = span_window_sectors(src) * SECTOR_SIZE;
    const span_hash *spans[2] = {src, dst};
    std::vector<span_digest_record> *lists[2] = {&h.source_windows, &h.destination_windows};
    for (int side = 0; side < 2; side++) {
        const span_hash *span = spans[side];
        const size_t n = span->choice.count > 0 ? span_windows_of(span, 0).size() : 0;
        for (size_t w = 0; w < n; w++) {
            span_digest_record r;
            const window_digest &first = span_windows_of(span, 0)[w];
            r.first = first.first;
            r.sectors = first.sectors;
            r.unreadable = first.unreadable;
            for (int i = 0; i < span->choice.count; i++) {
                const window_digest &d = span_windows_of(span, i)[w];
                r.hex.push_back(hex_text(d.bytes, d.length));
            }
            lists[side]->push_back(r);
        }
    }
    h.differing_windows = differing;
}

void report_note_not_rescued(uint64_t sectors)
{
    run_record &run = the_run();
    run.has_domain = true;
    run.not_rescued = sectors;
}

void report_note_census(report_side side, const census_counts &counts)
{
    run_record &run = the_run();
    if (run.wanted)
        run.census.push_back({side, counts});
}

void report_note_check(const char *list, const char *format, const char *verdict,
                       const std::string &reason, const std::vector<lba_range> &mismatched,
                       const std::vector<lba_range> &lacking)
{
    run_record &run = the_run();
    if (!run.wanted)
        return;
    run.check = {true, list, format, verdict, reason, mismatched, lacking};
}

void report_note_stored_hash(const char *label, const char *alg, const char *stored, bool matches)
{
    run_record &run = the_run();
    if (run.wanted)
        run.stored_hashes.push_back({label, alg, stored, matches});
}

void report_source_excess(uint64_t sectors)
{
    the_run().source_excess += sectors;
}

void report_partition(int number, uint64_t start, uint64_t length)
{
    run_record &run = the_run();
    if (!run.wanted || run.drives.empty() || run.drives.size() > 2)
        return;
    run.blocks_are_partitions = true;
    run.blocks[run.drives.size() - 1].assign(1, block_record{number, 'P', start, length});
}

void report_region(report_side side, int number, char region_class, uint64_t start,
                   uint64_t length)
{
    the_run().blocks[side].push_back(block_record{number, region_class, start, length});
}

void report_pair(int src_region, int dst_region)
{
    run_record &run = the_run();
    run.pair_src = src_region;
    run.pair_dst = dst_region;
}

void report_stop(const char *why)
{
    run_record &run = the_run();
    if (run.stopped)
        return;  // the first reason is the one that ended the run
    run.stopped = true;
    run.why = why;
}

bool report_write_outputs()
{
    fflush(stdout);
    return write_outputs();
}

int report_trouble_status(int status)
{
    return the_run().verdict_status ? VERDICT_INCOMPLETE : status;
}

int report_end(int status)
{
    run_record &run = the_run();
    say_verdict();
    fflush(stdout);
    const bool ok = write_outputs();
    if (run.verdict_status)
        return ok ? (strcmp(report_verdict(), "identical") == 0 ? VERDICT_IDENTICAL
                     : strcmp(report_verdict(), "differs") == 0 ? VERDICT_DIFFERS
                                                                : VERDICT_INCOMPLETE)
                  : VERDICT_INCOMPLETE;
    return ok ? status : RUN_LOG_FAILED;
}

int report_abort(const char *why, int status)
{
    run_record &run = the_run();
    if (!run.wanted)
        return status;
    // Written already as a run that reached its end, whose trailer then could
    // not be put on file: written again, to say the run did not end.
    const bool rewrite = run.written && !run.stopped;
    report_stop(why);
    if (rewrite)
        run.written = false;
    const bool ok = write_outputs();
    if (run.verdict_status)
        return VERDICT_INCOMPLETE;
    return ok ? status : RUN_LOG_FAILED;
}

const char *report_path()
{
    return the_run().report_path.c_str();
}

const char *map_path()
{
    return the_run().map_path.c_str();
}

void report_reset()
{
    delete record;
    record = nullptr;
}

ordered_json report_json_document()
{
    struct as_values {
        as_values() { arrays_as_values = true; }
        ~as_values() { arrays_as_values = false; }
    } scope;
    return record_json(the_run());
}

std::string report_json_text()
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    if (out == nullptr)
        return "";
    write_report(out, make_report());
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

const char *report_verdict()
{
    std::string reason;
    return run_verdict(the_run(), &reason);
}

void report_set_log(FILE *log)
{
    g_report_log = log;
}

void report_write_at_end()
{
    if (record != nullptr && record->wanted && !record->written) {
        say_verdict();
        fflush(stdout);
        write_outputs();
    }
}

namespace {

int write_report_file(const char *path, bool *open_failed)
{
    const report_text text = make_report();
    const old_pages_release old(path);
    return replace_file_by(path, write_report_through, &text, open_failed);
}

}  // namespace

extern const run_output report_output = {
    .what = "Report",
    .path = &run_record::report_path,
    .write = write_report_file,
};

FILE *report_log()
{
    return g_report_log;
}
