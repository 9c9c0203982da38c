// Fuzz target: the reply to slicediff's "Select partition: " prompt, read
// from a stream and parsed from a text.
//
// Checked against a plain reading of the "%d" rule (blanks, a sign, digits;
// no number or one outside the int range gives NO_PARTITION): the text parse
// gives that number; the stream reader gives it too while the reply stays
// within REPLY_LIMIT characters, and NO_PARTITION once it runs on past them;
// and the character after the number is left in the stream.
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "fuzz_drive.h"
#include "slicediff_select.h"

namespace {

struct reading {
    int value;      // the number, or NO_PARTITION
    size_t taken;   // characters looked at, the one after the number included
    int after;      // the character after the number, EOF at the end
};

reading read_reference(const std::string &s)
{
    size_t i = 0;
    auto at = [&](size_t k) { return k < s.size() ? (unsigned char)s[k] : EOF; };
    while (at(i) != EOF && isspace(at(i)))
        i++;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') {
        negative = at(i) == '-';
        i++;
    }
    size_t digits_from = i;
    long long value = 0;
    bool too_big = false;
    while (at(i) != EOF && isdigit(at(i))) {
        if (!too_big) {
            value = value * 10 + (at(i) - '0');
            too_big = value > (long long)INT_MAX + 1;
        }
        i++;
    }
    reading r{NO_PARTITION, i + 1, at(i)};
    if (i == digits_from || too_big)
        return r;
    if (negative)
        value = -value;
    if (value >= INT_MIN && value <= INT_MAX)
        r.value = (int)value;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string all(reinterpret_cast<const char *>(data), size);
    // The text parse sees the reply up to its first NUL, as a C string does.
    std::string text(all.c_str());
    FUZZ_CHECK(parse_partition_number(text.c_str()) == read_reference(text).value);

    reading want = read_reference(all);
    FILE *in = fuzz::open_input(data, size);
    int got = read_partition_number(in);
    if (want.taken <= (size_t)REPLY_LIMIT) {
        FUZZ_CHECK(got == want.value);
        FUZZ_CHECK(getc(in) == want.after);
    } else if (want.taken > (size_t)REPLY_LIMIT + 1) {
        FUZZ_CHECK(got == NO_PARTITION);
    }
    fclose(in);
    return 0;
}
