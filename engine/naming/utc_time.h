// The UTC calendar reading of a wall-clock time in whole seconds since 1970, as conflict-copy
// names and the upload guard's reports show it. The calendar is the proleptic Gregorian one
// over the whole signed 64-bit range, so a clock set before 1970 still gives the right date.
#pragma once

#include <cstdint>
#include <string>

namespace engine::naming {

struct UtcDateTime {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;

  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// Seconds since 1970-01-01T00:00:00Z to the calendar date and time; a negative time rounds
// down, so -1 is the last second of 1969.
UtcDateTime utc_from_seconds(std::int64_t secs);

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar (negative before);
// fields out of their range count on (a day past its month's end is in the next month).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// "YYYY-MM-DDTHH:MM:SSZ", e.g. 1709647650 gives "2024-03-05T14:07:30Z".
std::string format_utc(std::int64_t secs);

}  // namespace engine::naming
