/*
 * Checks parse_version through two tables. One gives texts with the normal form each must be
 * written back in, or none where the text must be refused with its own message. The other is a
 * single ascending list that the parsed versions must follow, so there the place of a row matters.
 */
#include "app/core/version.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  // 18446744073709551615 is 2^64 - 1, the largest std::uint64_t, so the row one higher must be
  // refused and not wrap to 0. A leading zero is refused in 01.7.4 and in the numeric pre-release
  // 01, but kept in build metadata such as build.007.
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
      // Fatal, because error() may only be called on an expected without a value.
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
    // Each version meets all later ones, not just its neighbour, so an order that is not
    // transitive fails too.
    for (std::size_t j = i + 1; j < ascending.size(); ++j) {
      const SemanticVersion b = *parse_version(ascending[j]);
      EXPECT_LT(a, b) << ascending[i] << " < " << ascending[j];
      // operator== is defaulted apart from operator<=>, so the two must agree: 1.0.0+01 and
      // 1.0.0+1 differ under both.
      EXPECT_NE(a, b);
    }
  }
}

}  // namespace core_version_test
}  // namespace
}  // namespace app::updates
