// What randomized tests share: numbers from the environment, the dice of one seeded case, and
// the seed of the case under way printed when the process aborts (a CHECK inside the code under
// test ends the process before the test can say which case it was).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace testing_support {

// The whole number in the environment variable `name`; none when unset or not a number.
std::optional<std::uint64_t> number_from_env(const char* name);

// The random choices of one case, all from its seed. A plain value.
struct Dice {
  std::mt19937_64 rng;

  std::size_t pick(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  }
  bool chance(unsigned percent) { return pick(100) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& values) {
    return values[pick(values.size())];
  }
};

// Installs the abort handler that prints "aborted in the case of seed N" for the case that is
// under way, if any; then the process ends as it would have.
void print_seed_on_abort();
// Marks `seed` as the case under way while it lives. One at a time, on the test's thread.
class CaseUnderWay {
 public:
  explicit CaseUnderWay(std::uint64_t seed);
  ~CaseUnderWay();
  CaseUnderWay(const CaseUnderWay&) = delete;
  CaseUnderWay& operator=(const CaseUnderWay&) = delete;
};

}  // namespace testing_support
