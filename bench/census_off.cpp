// The content census left out, for hashbench's yardstick: linked into a
// drivediff ahead of the library, these take the place of census.cpp's
// calls, so that the program begins no census and logs no census lines and
// is otherwise the very same build.
#include "read/census.h"

void census_begin(const disk_control_block *) {}

drive_census *census_of(const disk_control_block *)
{
    return nullptr;
}

void census_count(drive_census *, uint64_t, const unsigned char *, const signed char *, uint64_t, uint64_t,
                  const unsigned char *)
{
}

census_counts census_counts_of(const drive_census *)
{
    return {};
}
