// The one way our benchmarks compare an operation with its bare baseline: both are timed once
// per iteration in the same run, alternating which goes first so that neither always finds the
// caches warm, and the run reports "ours_ms", "bare_ms" and "ratio" = ours / bare, and the same
// in the calling thread's CPU time ("ours_cpu_ms", "bare_cpu_ms", "cpu_ratio"), which on a
// loaded machine leaves out the waits for a core (and whatever other threads do). Beside the
// means, the medians of the iterations' times ("ours_median_ms", "bare_median_ms" and their
// "median_ratio"), which one iteration slowed by a neighbour's burst leaves alone: a growth
// exponent is computed from them.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>
#include <time.h>

namespace bench {

// The calling thread's CPU time so far, user and system, in milliseconds.
inline double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The whole process's CPU time so far, user and system, in milliseconds: where an operation
// hands work to threads of its own, the calling thread's time alone would leave that work out.
inline double process_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The middle of `values` (the mean of the middle two for an even count); 0 for none.
inline double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// `prepare` runs untimed before each of the two.
inline void ratio(
    benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& bare,
    const std::function<void()>& prepare = [] {}) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_time{};
  Clock::duration bare_time{};
  double ours_cpu = 0;
  double bare_cpu = 0;
  std::vector<double> ours_each;
  std::vector<double> bare_each;
  bool ours_first = true;
  auto timed = [&](const std::function<void()>& run, Clock::duration& total, double& cpu,
                   std::vector<double>& each) {
    prepare();
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    run();
    cpu += thread_cpu_ms() - cpu_start;
    const Clock::duration took = Clock::now() - start;
    total += took;
    each.push_back(std::chrono::duration<double, std::milli>(took).count());
  };
  for (auto _ : state) {
    if (ours_first) {
      timed(ours, ours_time, ours_cpu, ours_each);
      timed(bare, bare_time, bare_cpu, bare_each);
    } else {
      timed(bare, bare_time, bare_cpu, bare_each);
      timed(ours, ours_time, ours_cpu, ours_each);
    }
    ours_first = !ours_first;
  }
  const auto per = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["ours_ms"] = per(ours_time);
  state.counters["bare_ms"] = per(bare_time);
  state.counters["ratio"] = bare_time.count() > 0 ? static_cast<double>(ours_time.count()) /
                                                        static_cast<double>(bare_time.count())
                                                  : 0;
  state.counters["ours_cpu_ms"] = ours_cpu / static_cast<double>(state.iterations());
  state.counters["bare_cpu_ms"] = bare_cpu / static_cast<double>(state.iterations());
  state.counters["cpu_ratio"] = bare_cpu > 0 ? ours_cpu / bare_cpu : 0;
  const double ours_median = median_of(ours_each);
  const double bare_median = median_of(bare_each);
  state.counters["ours_median_ms"] = ours_median;
  state.counters["bare_median_ms"] = bare_median;
  state.counters["median_ratio"] = bare_median > 0 ? ours_median / bare_median : 0;
}

}  // namespace bench
