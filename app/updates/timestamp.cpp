/*
 * Checks length and separators first, then reads each field at its fixed place, checks the ranges
 * and adds up the seconds.
 */
#include "app/updates/timestamp.h"

#include <cstddef>

namespace app::updates {
namespace {

// The decimal number of `count` digits at `at`; none when any of them is not a digit.
std::optional<std::int64_t> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  // The length test must stay first: the indexing here and in `digits_at` has no bounds check of
  // its own.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2);
  const auto minute = digits_at(text, 14, 2);
  const auto second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour >= 24 || *minute >= 60 ||
      *second > 60) {
    return std::nullopt;
  }
  // For 2016-12-31T23:59:60Z this is 17166 days plus 82800 + 3540 + 60 = 86400 seconds, exactly
  // 17167 days: midnight of 1 January 2017.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace app::updates
