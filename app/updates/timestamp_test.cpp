/*
 * Pins the timestamp reader with a table of texts and their seconds, and the day count beneath it
 * with known dates and a walk through 400 years.
 */
#include "app/updates/timestamp.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace app::updates {
namespace {
namespace updates_timestamp_test {

TEST(UtcTimestamp, ReadsTheFormWithItsLeniencies) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  // The two equal values for 2030 both lie 61 days after 1 January (31 + 30, and 31 + 28 + 2):
  // 1893456000 + 61 * 86400 = 1898726400.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-01-01T00:00:00Z", 1798761600},
      {"2030-01-01T00:00:00Z", 1893456000},
      {"2000-02-29T12:34:56Z", 951827696},
      // A day past the month's end counts on: the 31st of February 2030 is the 3rd of March.
      {"2030-02-31T00:00:00Z", 1898726400},
      {"2030-03-03T00:00:00Z", 1898726400},
      {"2016-12-31T23:59:60Z", 1483228800},
      {"1969-12-31T23:59:59Z", -1},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2030-01-01T00:00:00+00:00", std::nullopt},
      {"2030-01-01T00:00:00.5Z", std::nullopt},
      {"2030-01-01 00:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00z", std::nullopt},
      {"2030-13-01T00:00:00Z", std::nullopt},
      {"2030-00-01T00:00:00Z", std::nullopt},
      {"2030-01-00T00:00:00Z", std::nullopt},
      {"2030-01-32T00:00:00Z", std::nullopt},
      {"2030-01-01T24:00:00Z", std::nullopt},
      {"2030-01-01T00:60:00Z", std::nullopt},
      {"2030-01-01T00:00:61Z", std::nullopt},
      {"2030-01-01T+1:00:00Z", std::nullopt},
      {"-030-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  // The text is printed on failure, as the rows have no other name.
  for (const Case& c : cases) EXPECT_EQ(parse_utc_timestamp(c.text), c.seconds) << c.text;
}

TEST(UtcTimestamp, DaysFromCivilCountsTheProlepticCalendar) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1600, 2, 29), -135081);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
  // Year 0 is a leap year, so this lies 1 + 31 + 29 = 61 days before 1 March of year 0: -719468 -
  // 61 = -719529.
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
  // Consecutive days are one apart across every month end of a leap cycle.
  std::int64_t previous = days_from_civil(1999, 12, 31);
  // The Gregorian leap rule repeats after 400 years, so this range meets each of its cases,
  // including 2000 (leap) and 2100 (not).
  for (std::int64_t year = 2000; year < 2400; ++year) {
    for (std::int64_t month = 1; month <= 12; ++month) {
      const std::int64_t first = days_from_civil(year, month, 1);
      EXPECT_EQ(first, previous + 1) << year << "-" << month;
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      const std::int64_t lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      previous = first + lengths[month - 1] - 1;
      // The day after a month's last, written as a day of that same month, must equal the next
      // month's first; this is what the timestamp's day leniency rests on.
      ASSERT_EQ(days_from_civil(year, month, lengths[month - 1] + 1), previous + 1);
    }
  }
}

}  // namespace updates_timestamp_test
}  // namespace
}  // namespace app::updates
