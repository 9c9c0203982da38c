// The screen text of the layers below the run: one path, which a thread may
// turn into a buffer of its own (the reader threads do), so that text reaches
// standard output in the order the run shows it.
#include "base/base.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
thread_local message_sink *t_sink = nullptr;
}

void set_message_sink(message_sink *sink)
{
    t_sink = sink;
}

void say_text(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsay_text(format, args);
    va_end(args);
}

void vsay_text(const char *format, va_list args)
{
    message_sink *sink = t_sink;
    if (sink == nullptr) {
        vprintf(format, args);
        return;
    }
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    if (n > 0) {
        size_t need = sink->length + (size_t)n + 1;
        if (need > sink->capacity) {
            size_t capacity = need < 2 * sink->capacity ? 2 * sink->capacity : need;
            char *grown = static_cast<char *>(realloc(sink->text, capacity));
            if (grown == nullptr) {
                va_end(again);
                return;  // no memory for the text: the statuses still tell what failed
            }
            sink->text = grown;
            sink->capacity = capacity;
        }
        vsnprintf(sink->text + sink->length, (size_t)n + 1, format, again);
        sink->length += (size_t)n;
    }
    va_end(again);
}
