#include "engine/naming/utc_time.h"

#include <fmt/format.h>

namespace engine::naming {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Division rounding towards negative infinity, which the days before 1970 need.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (month <= 2) year -= 1;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

UtcDateTime utc_from_seconds(std::int64_t secs) {
  // Rounded down before 1970; taken from the remainder, since days * 86400 itself overflows at
  // the bottom of the range.
  std::int64_t days = secs / kSecondsPerDay;
  std::int64_t in_day = secs % kSecondsPerDay;
  if (in_day < 0) {
    in_day += kSecondsPerDay;
    --days;
  }

  // Days to a civil date by counting 400-year eras from 0000-03-01, so that the leap day is
  // the last day of each computed year. Every intermediate fits in 64 bits for any input:
  // |days| stays below 1.1e14.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // 0..146096
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0..365
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // 0..11
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;                           // 1..31
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;                            // 1..12

  UtcDateTime out;
  out.year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.month = static_cast<unsigned>(month);
  out.day = static_cast<unsigned>(day);
  out.hour = static_cast<unsigned>(in_day / 3600);
  out.minute = static_cast<unsigned>(in_day / 60 % 60);
  out.second = static_cast<unsigned>(in_day % 60);
  return out;
}

std::string format_utc(std::int64_t secs) {
  const UtcDateTime t = utc_from_seconds(secs);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

}  // namespace engine::naming
