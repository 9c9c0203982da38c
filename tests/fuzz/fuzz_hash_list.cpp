// Fuzz target: a hash list as drivehash -check reads it (the drivekit hash
// log, dcfldd's log, hashdeep's output, a checksum line), the whole input
// being the list's text.
//
// Checked beyond the sanitizers: a refused list says why, naming a line that
// the input has; a list taken has an algorithm, and its windows run on from
// the list's first sector without a gap or overlap, all of the list's window
// size but the last, which is not longer, each with a digest of every
// algorithm of that algorithm's length; a total, when there is one, has a
// digest of every algorithm; and reading the same text again gives the same.
#include <cstring>
#include <string>

#include "fuzz_drive.h"
#include "read/hash_list.h"

namespace {

const unsigned HEX_LENGTH[HASH_ALG_COUNT] = {32, 40, 64, 128};

size_t line_count(const std::string &text)
{
    size_t n = 1;
    for (char c : text)
        n += c == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    hash_list list;
    std::string why;
    const bool taken = read_hash_list_text(text, &list, &why);
    if (!taken) {
        FUZZ_CHECK(!why.empty());
        if (why.rfind("line ", 0) == 0) {
            const unsigned long line = strtoul(why.c_str() + 5, nullptr, 10);
            FUZZ_CHECK(line >= 1 && line <= line_count(text));
        }
        return 0;
    }
    FUZZ_CHECK(list.algs.count >= 1 && list.algs.count <= HASH_ALG_COUNT);
    FUZZ_CHECK(!list.windows.empty() || list.has_total);
    uint64_t next = 0;
    for (size_t i = 0; i < list.windows.size(); i++) {
        const listed_window &w = list.windows[i];
        FUZZ_CHECK(w.first == next);
        FUZZ_CHECK(w.sectors >= 1 && w.sectors <= list.window_sectors);
        FUZZ_CHECK(w.sectors == list.window_sectors || i + 1 == list.windows.size());
        for (int a = 0; a < list.algs.count; a++)
            FUZZ_CHECK(w.hex[a].size() == HEX_LENGTH[list.algs.algs[a]]);
        next += w.sectors;
    }
    if (!list.windows.empty())
        FUZZ_CHECK(list.extent_known && list.extent_sectors == next);
    if (list.has_total)
        for (int a = 0; a < list.algs.count; a++)
            FUZZ_CHECK(list.total[a].size() == HEX_LENGTH[list.algs.algs[a]]);
    hash_list again;
    std::string why_again;
    FUZZ_CHECK(read_hash_list_text(text, &again, &why_again));
    FUZZ_CHECK(again.windows.size() == list.windows.size() && again.algs.count == list.algs.count);
    return 0;
}
