// Small pieces both benchmarks use: a monotonic clock and the generator of
// their image contents.
#ifndef BENCHKIT_H
#define BENCHKIT_H

#include <cstdint>
#include <ctime>

namespace benchkit {

// Seconds on the monotonic clock.
inline double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// splitmix64: fast, and the same images on every run.
struct prng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

}  // namespace benchkit

#endif
