/*
 * Pins the conversion from seconds to calendar fields where it can slip: leap days, century years,
 * times before 1970, year 0 and both ends of the 64-bit range. One test reads the result as text,
 * the other compares the fields directly.
 */
#include "engine/naming/utc_time.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace engine::naming {
namespace {
namespace naming_utc_time_test {

TEST(FormatUtc, GivesTheProlepticGregorianDateAndTime) {
  struct Case {
    std::int64_t secs;
    std::string text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1709647650, "2024-03-05T14:07:30Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a 400-year
      {951868799, "2000-02-29T23:59:59Z"},
      {4102444800, "2100-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      // Before 1970 the days are counted rounding down.
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {-86401, "1969-12-30T23:59:59Z"},
      {-2203891200, "1900-03-01T00:00:00Z"},  // 1900 has no leap day
      {-2208988800, "1900-01-01T00:00:00Z"},
      {-5364662401, "1799-12-31T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62135596801, "0000-12-31T23:59:59Z"},
      // The whole signed range converts without overflow.
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_utc(c.secs), c.text) << "secs: " << c.secs;
  }
}

// Compares fields, so padding or sign formatting cannot hide a wrong number. Year 0 is a leap year
// of 366 days, or 31622400 seconds, so its first second is -62135596800 - 31622400 = -62167219200.
TEST(UtcFromSeconds, SplitsIntoCalendarFields) {
  EXPECT_EQ(utc_from_seconds(1709647650), (UtcDateTime{2024, 3, 5, 14, 7, 30}));
  EXPECT_EQ(utc_from_seconds(-1), (UtcDateTime{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(utc_from_seconds(-62167219200), (UtcDateTime{0, 1, 1, 0, 0, 0}));
}

}  // namespace naming_utc_time_test
}  // namespace
}  // namespace engine::naming
