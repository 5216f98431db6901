#include "protocol/trimmed_text.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace trimmed_text_test {

TEST(TrimmedOrNone, TrimsUnicodeWhiteSpaceAndDropsEmptyTexts) {
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n ", std::nullopt},
      {"\u00a0\u2003\u3000\u0085", std::nullopt},
      {"  Rossi Srl  ", "Rossi Srl"},
      {"\u2007Rossi\u202f", "Rossi"},
      {"Rossi", "Rossi"},
      {"a  b", "a  b"},
      // Not white space: a zero-width space and a byte-order mark stay.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmed_or_none(c.input), c.expected) << c.input.value_or("<none>");
  }
}

TEST(NormalizeEtag, GivesTheBareTag) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"W/\"abc\"", "abc"},
      {"\"abc\"", "abc"},
      {"abc", "abc"},
      {"\"\"abc\"\"", "abc"},
      {"\"\"", ""},
      {"", ""},
      {"   ", ""},
      {"  W/\"abc\"  ", "abc"},
      {"\u00a0W/\"abc\"\u2003", "abc"},
      {"W/W/\"abc\"", "abc"},
      {"W/abc", "abc"},
      // A marker after a quote is part of the value.
      {"\"W/abc\"", "W/abc"},
      // Only the front carries the marker, and only quotes at the ends go.
      {"\"ab\"c\"", "ab\"c"},
      {"abc/W/", "abc/W/"},
      {"w/\"abc\"", "w/\"abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_etag(c.input), c.expected) << c.input;
  }
}

}  // namespace trimmed_text_test
}  // namespace
}  // namespace protocol
