// What the report and map options leave behind, checked as their readers
// would: the JSON against the report schema, the SVG as XML, and the SVG
// rendered to PNG by rsvg-convert so that its pixels can be looked at.
#ifndef TEST_ARTIFACTS_H
#define TEST_ARTIFACTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace artifacts {

// The schema's violations in the report file, one per line; "" when it is valid.
// A checker that cannot run gives its own message, never "".
std::string schema_violations(const std::string &report_path);
// The same for a progress file: every line against lib/output/progress.schema.json.
std::string progress_violations(const std::string &progress_path);

// "" when the file is well-formed XML with an svg root, else the parser's message.
std::string svg_problems(const std::string &svg_path);

struct picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
    // 0xRRGGBB of the pixel at (x, y); alpha is ignored (the map has a white ground).
    uint32_t rgb(int x, int y) const;
};

// Renders svg_path with rsvg-convert and reads the PNG; false with a message in *error.
bool render(const std::string &svg_path, picture *out, std::string *error);

}  // namespace artifacts

#endif
