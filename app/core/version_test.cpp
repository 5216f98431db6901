#include "app/core/version.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/updates/timestamp.h"
#include "testing/expected_matchers.h"

namespace app::updates {
namespace {
namespace core_version_test {

using testing_support::IsOk;

TEST(ParseVersion, ReadsSemanticVersionsAndWritesTheirNormalForm) {
  struct Case {
    std::string text;
    std::string normal;  // empty: refused
  };
  const Case cases[] = {
      {"1.7.4", "1.7.4"},
      {" \tv1.7.4\n", "1.7.4"},
      {"vvv0.0.0", "0.0.0"},
      {"1.8.0-beta.1", "1.8.0-beta.1"},
      {"1.0.0-alpha-1.0.x-y", "1.0.0-alpha-1.0.x-y"},
      {"1.7.3+1", "1.7.3+1"},
      {"1.7.3+build.007", "1.7.3+build.007"},
      {"1.0.0-rc.1+sha.5114f85", "1.0.0-rc.1+sha.5114f85"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"V1.7.4", ""},
      {"v 1.7.4", ""},
      {"1.7", ""},
      {"1.7.4.1", ""},
      {"01.7.4", ""},
      {"1.7.4-01", ""},
      {"1.7.4-", ""},
      {"1.7.4-rc..1", ""},
      {"1.7.4+", ""},
      {"1.7.4+a+b", ""},
      {"1.7.4-rc_1", ""},
      {"1.7.x", ""},
      {"+1.7.4", ""},
      {"18446744073709551616.0.0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto version = parse_version(c.text);
    if (c.normal.empty()) {
      ASSERT_FALSE(version.has_value()) << c.text;
      EXPECT_EQ(version.error().text(), "versione non valida: " + c.text);
    } else {
      ASSERT_THAT(version, IsOk()) << c.text;
      EXPECT_EQ(version->text(), c.normal);
    }
  }
}

TEST(ParseVersion, OrdersByPrecedenceThenBuildMetadata) {
  // Strictly ascending. Build numbers of one value written apart still differ, by their texts.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0-rc.1+b",     "1.0.0",      "1.0.0+01",
      "1.0.0+1",       "1.0.0+2",       "1.0.0+10",         "1.0.0+a",    "1.0.0+a.1",
      "1.0.1",         "1.1.0",         "1.10.0",           "2.0.0",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    const SemanticVersion a = *parse_version(ascending[i]);
    EXPECT_EQ(a, *parse_version("v" + ascending[i]));
    for (std::size_t j = i + 1; j < ascending.size(); ++j) {
      const SemanticVersion b = *parse_version(ascending[j]);
      EXPECT_LT(a, b) << ascending[i] << " < " << ascending[j];
      EXPECT_NE(a, b);
    }
  }
}

TEST(UtcTimestamp, ReadsTheFormWithItsLeniencies) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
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
  for (const Case& c : cases) EXPECT_EQ(parse_utc_timestamp(c.text), c.seconds) << c.text;
}

TEST(UtcTimestamp, DaysFromCivilCountsTheProlepticCalendar) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1600, 2, 29), -135081);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
  // Consecutive days are one apart across every month end of a leap cycle.
  std::int64_t previous = days_from_civil(1999, 12, 31);
  for (std::int64_t year = 2000; year < 2400; ++year) {
    for (std::int64_t month = 1; month <= 12; ++month) {
      const std::int64_t first = days_from_civil(year, month, 1);
      EXPECT_EQ(first, previous + 1) << year << "-" << month;
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      const std::int64_t lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      previous = first + lengths[month - 1] - 1;
      ASSERT_EQ(days_from_civil(year, month, lengths[month - 1] + 1), previous + 1);
    }
  }
}

}  // namespace core_version_test
}  // namespace
}  // namespace app::updates
