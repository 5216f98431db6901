// The one way our benchmarks compare an operation with its bare baseline: both are timed once
// per iteration in the same run, alternating which goes first so that neither always finds the
// caches warm, and the run reports "ours_ms", "bare_ms" and "ratio" = ours / bare.
#pragma once

#include <chrono>
#include <functional>

#include <benchmark/benchmark.h>

namespace bench {

// `prepare` runs untimed before each of the two.
inline void ratio(
    benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& bare,
    const std::function<void()>& prepare = [] {}) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_time{};
  Clock::duration bare_time{};
  bool ours_first = true;
  auto timed = [&](const std::function<void()>& run, Clock::duration& total) {
    prepare();
    const auto start = Clock::now();
    run();
    total += Clock::now() - start;
  };
  for (auto _ : state) {
    if (ours_first) {
      timed(ours, ours_time);
      timed(bare, bare_time);
    } else {
      timed(bare, bare_time);
      timed(ours, ours_time);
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
}

}  // namespace bench
