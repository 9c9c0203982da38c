// Bytes as lowercase hexadecimal and back: digests in logs, lists and
// checkpoints.
#pragma once

#include <cstddef>
#include <string>

inline std::string hex_text(const unsigned char *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

// Lowercase hexadecimal into at most capacity bytes; false for an odd
// length, a text too long or a character that is not a lowercase digit.
inline bool parse_hex(const std::string &text, unsigned char *out, size_t capacity, size_t *n)
{
    if (text.size() % 2 != 0 || text.size() / 2 > capacity)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (size_t k = 0; k < 2; k++) {
            const char c = text[i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out[i / 2] = (unsigned char)v;
    }
    *n = text.size() / 2;
    return true;
}
