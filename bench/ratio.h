// The one way our benchmarks compare an operation with its bare baseline: both are timed once
// per iteration in the same run, alternating which goes first so that neither always finds the
// caches warm, and the run reports "ours_ms", "bare_ms" and "ratio" = ours / bare, and the same
// in the calling thread's CPU time ("ours_cpu_ms", "bare_cpu_ms", "cpu_ratio"), which on a
// loaded machine leaves out the waits for a core (and whatever other threads do).
#pragma once

#include <chrono>
#include <functional>

#include <benchmark/benchmark.h>
#include <time.h>

namespace bench {

// The calling thread's CPU time so far, user and system, in milliseconds.
inline double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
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
  bool ours_first = true;
  auto timed = [&](const std::function<void()>& run, Clock::duration& total, double& cpu) {
    prepare();
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    run();
    cpu += thread_cpu_ms() - cpu_start;
    total += Clock::now() - start;
  };
  for (auto _ : state) {
    if (ours_first) {
      timed(ours, ours_time, ours_cpu);
      timed(bare, bare_time, bare_cpu);
    } else {
      timed(bare, bare_time, bare_cpu);
      timed(ours, ours_time, ours_cpu);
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
}

}  // namespace bench
