// The type printf's %llu and %llx take: a uint64_t is cast to ull where it is
// printed, since uint64_t is unsigned long, not unsigned long long, here.
#pragma once

typedef unsigned long long ull;
