// How large and how long a benchmark runs. A smoke run (VELUCARTA_BENCH_SHORT set) works on a
// tenth of each size and stops after the first iterations, which keeps CI cheap; a measuring
// run repeats its timed body until a minimum time has passed, since one iteration over a large
// tree says little on a loaded machine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace bench {

inline bool short_run() { return std::getenv("VELUCARTA_BENCH_SHORT") != nullptr; }

// `size` in a measuring run, a tenth of it (at least 1) in a smoke run.
inline std::size_t scaled(std::size_t size) {
  return short_run() ? std::max<std::size_t>(size / 10, 1) : size;
}

// The seconds a case repeats its timed body at least (Google Benchmark's MinTime).
inline double min_seconds(double measuring) { return short_run() ? 0.01 : measuring; }

}  // namespace bench
