/*
 * Turns an environment variable into a number of runs, falling back whenever the text is not
 * entirely a number that fits.
 */
#include "testing/run_counts.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace testing_support {

std::size_t runs_from_env(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view value(text);
  std::size_t runs = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), runs);
  // "12x", "-3", an empty value and an overflow all give the fallback; "0" passes and becomes 1
  // below.
  if (error != std::errc() || end != value.data() + value.size()) return fallback;
  return std::max<std::size_t>(1, runs);
}

}  // namespace testing_support
