// Text kept from the command line and written into logs.
#include "base/base.h"

#include <cstdio>
#include <cstring>

void copy_field(char field[TEXT_FIELD], const char *src)
{
    size_t n = strnlen(src, TEXT_FIELD - 1);
    memcpy(field, src, n);
    field[n] = '\0';
}

bool copy_path(char field[PATH_FIELD], const char *src)
{
    size_t n = strlen(src);
    if (n >= (size_t)PATH_FIELD) {
        say_text("A name of %zu characters is longer than the system allows (%d): %.60s...\n", n,
               PATH_FIELD - 1, src);
        return false;
    }
    memcpy(field, src, n + 1);
    return true;
}

void clean_text(char *out, size_t size, const char *text)
{
    if (size == 0)
        return;
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < size; i++) {
        unsigned char c = (unsigned char)text[i];
        out[i] = (c < 0x20 || c == 0x7F) ? ' ' : (char)c;
    }
    out[i] = '\0';
}

void log_text(FILE *log, const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        unsigned char c = (unsigned char)*p;
        fputc((c < 0x20 || c == 0x7F) ? ' ' : c, log);
    }
}

void trim(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        n--;
    text[n] = '\0';
    size_t lead = 0;
    while (text[lead] == ' ')
        lead++;
    if (lead > 0)
        memmove(text, text + lead, n - lead + 1);
}
