/*
 * Exercises the ASCII helpers at the edges of their ranges: the bytes next to the letters, the
 * first byte above 127 and the largest 64-bit number.
 */
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

namespace platform::ascii {
namespace {
namespace text_ascii_test {

TEST(Ascii, OnlyTheAsciiCapitalsAreLowered) {
  // The signs @ [ ` { sit directly before and after the two letter ranges, so a bound wrong by one
  // would change them.
  EXPECT_EQ(to_lower("Content-LENGTH: @[`{Z"), "content-length: @[`{z");
  // Bytes of UTF-8 characters stay as they are, capitals of other scripts included.
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

TEST(Ascii, EqualityIgnoresAsciiCaseAlone) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // "[" and "{" differ by 32, just as "A" and "a" do, so comparing with that bit ignored would
  // wrongly call them equal.
  const Case cases[] = {
      {"DIRECT", "direct", true}, {"<Local>", "<local>", true}, {"", "", true},
      {"abc", "abcd", false},     {"abcd", "abc", false},       {"\xC3\x89", "\xC3\xA9", false},
      {"[", "{", false},          {"a-b", "A-B", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(Ascii, AsciiTextsHaveNoByteAbove127) {
  EXPECT_TRUE(is_ascii(""));
  // The explicit length keeps the NUL and the "b" in the view.
  EXPECT_TRUE(is_ascii(std::string_view("a\x7F\0b", 4)));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
  EXPECT_FALSE(is_ascii("\x80"));
  EXPECT_FALSE(is_ascii("ok\xFF"));
}

TEST(Ascii, UnsignedDecimals) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // The two twenty-digit numbers are the last that fits and the first that does not.
  const Case cases[] = {
      {"0", 0u},
      {"+7", 7u},
      {"007", 7u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << c.text;
  }
}

}  // namespace text_ascii_test
}  // namespace
}  // namespace platform::ascii
