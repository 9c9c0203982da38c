// Equal runs: a compare takes the pairs of sectors that both readers hold
// ready, readable and equal, as one step instead of one at a time.
#pragma once

#include <cstdint>

#include "read/census.h"

// How many pairs, from the sectors at src_lba and dst_lba on and at most
// most of them, lie in both readers' windows, were read without a fault and
// are equal, byte for byte. Their census classes are noted as
// census_compare notes those of equal sectors. 0 when the first pair is not
// such a pair: the caller then takes it the one-sector way.
uint64_t equal_run(sector_reader *src, uint64_t src_lba, sector_reader *dst, uint64_t dst_lba, uint64_t most);
