// DFXML (Digital Forensics XML, version 2.0.0-beta.0) of a run: the creator
// (program, version, build and execution environment), the source (the
// drives' names) and per drive a disk image object whose byte runs carry the
// digests of the whole span, of each window, the extents compared, and every
// differing and every unreadable range. Written through libxml2's writer.
#pragma once

#include <string>

#include "output/output.h"

// The -dfxml output: its name (set by the options, checked with the report's).
void set_dfxml_path(const char *path);
const char *dfxml_path();
// Writes the document of the run when one was asked for; false with why
// when it could not be written (report.cpp's writer calls it, for a run that
// ended early too).
bool write_run_dfxml(std::string *why);

// A lone drive's hashed span (drivehash), which no compare pairs.
void report_note_lone_hash(const span_hash *span);
