// The outputs a run writes at its end, in order. Each row lives in its file.
#include "output/record.h"

extern const run_output report_output;  // report_json.cpp
extern const run_output map_output;     // map_svg.cpp

const run_output *const run_outputs[] = {
    &report_output,
    &map_output,
    nullptr,
};
