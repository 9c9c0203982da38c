// A file read whole into memory: the lists and maps a run is given to read.
#pragma once

#include <cstddef>
#include <string>

// Reads path whole. False with why as "it cannot be opened (<error>)", "it
// cannot be read (<error>)" or "it is larger than N MiB" (more than limit
// bytes): a list cut short by a read error or a bound would read as a
// shorter list. On a failure after the open, text holds what was read.
bool read_whole_file(const char *path, size_t limit, std::string *text, std::string *why);
