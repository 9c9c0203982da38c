// Reading a "%d" number from any source of characters (a string, a stream)
// without scanf's overflow behaviour.
#ifndef SCAN_NUMBER_H
#define SCAN_NUMBER_H

#include <cctype>
#include <climits>
#include <cstdio>

// A "%d" number from a source of characters: blanks, an optional sign, then
// digits. next() gives the next character or EOF; back(c) puts back the first
// character not taken (never EOF). False, with *value untouched, when no digit
// comes. The magnitude is exact up to INT_MAX + 1 and only grows past it, so a
// number outside the int range stays outside it and never wraps into it.
template <typename Next, typename Back>
bool scan_decimal_int(Next next, Back back, long long *value)
{
    int c = next();
    while (c != EOF && isspace(c))
        c = next();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = next();
    }
    if (c == EOF || !isdigit(c)) {
        if (c != EOF)
            back(c);
        return false;
    }
    const long long limit = (long long)INT_MAX + 1;
    long long magnitude = 0;
    for (; c != EOF && isdigit(c); c = next())
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (c - '0');
    if (c != EOF)
        back(c);
    *value = negative ? -magnitude : magnitude;
    return true;
}

#endif
