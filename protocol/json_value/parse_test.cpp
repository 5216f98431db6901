/*
 * Checks what parse_body accepts, how it classifies what it builds and where it reports a failure.
 * The cases cover the nesting limit, repeated keys and key order, the edges of the number kinds,
 * and malformed bodies with the column of the failure. One test reads the same body on both paths
 * to show where they part.
 */
#include "protocol/json_value/parse.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/record.h"
#include "protocol/latest_cursor.h"

namespace protocol::json_value {
namespace {
namespace json_value_parse_test {

using Kind = DecodeErrorKind;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The limit is met on the way in: 127 levels pass, and the 128th opening bracket is refused at its
// own position, column 128. A million levels must end in the same failure, not in an exhausted
// stack.
TEST(ParseBody, RefusesNestingOf128AndMore) {
  const std::string within = nested_arrays(127);
  EXPECT_TRUE(parse_body(within).has_value());

  const std::string beyond = nested_arrays(128);
  const auto refused = parse_body(beyond);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::RecursionLimitExceeded);
  EXPECT_EQ(refused.error().line(), 1u);
  EXPECT_EQ(refused.error().column(), 128u);

  const std::string very_deep = nested_arrays(1'000'000);
  EXPECT_EQ(parse_body(very_deep).error().kind(), Kind::RecursionLimitExceeded);
}

// The one difference the parser adds: the text path skips what it does not know unread, the
// parser builds the whole body first.
TEST(ParseBody, AnUnknownMemberNestedPastTheBudgetPassesOnTheTextPathOnly) {
  const std::string body = R"({"cursor":"c","extra":)" + nested_arrays(200) + "}";
  EXPECT_EQ(LatestCursor::body_from_text(body), LatestCursor{"c"});
  const auto parsed = parse_body(body);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind(), Kind::RecursionLimitExceeded);
}

TEST(ParseBody, KeepsTheLastOfRepeatedKeysAndYieldsKeysInByteOrder) {
  // Order goes by byte: "B" is 0x42, "a" is 0x61, and the escaped é becomes the bytes C3 A9, after
  // all ASCII. The repeated "b" appears once, with the later value 5.
  const auto value = parse_body(R"({"b":1,"\u00e9":2,"B":3,"a":4,"b":5})");
  ASSERT_TRUE(value.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, member] : value->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ((*value)["b"], 5);
}

TEST(ParseBody, ClassifiesNumbersAsTheTextPathDoes) {
  // 18446744073709551615 is the largest 64-bit unsigned number; one more no longer fits and
  // becomes floating.
  const auto value = parse_body("[0,-1,-0,1.0,18446744073709551615,18446744073709551616]");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE((*value)[0].is_number_unsigned());
  // is_number_integer is also true for unsigned numbers, so the second test is what shows that -1
  // is held as signed.
  EXPECT_TRUE((*value)[1].is_number_integer() && !(*value)[1].is_number_unsigned());
  EXPECT_TRUE((*value)[2].is_number_float());
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit((*value)[2].get<double>()));
  EXPECT_TRUE((*value)[3].is_number_float());
  EXPECT_TRUE((*value)[4].is_number_unsigned());
  EXPECT_TRUE((*value)[5].is_number_float());
}

TEST(ParseBody, RefusesWhatTheTextPathRefusesWithTheSamePosition) {
  // Columns count bytes from 1. In `{"a":1,}` the closing brace is byte 8; the lone surrogate is
  // reported at the quote after the escape, byte 9; 1e999 is reported one past its five bytes.
  struct Case {
    std::string body;
    Kind kind;
    std::size_t column;
  };
  const std::vector<Case> cases = {
      {"", Kind::EofWhileParsingValue, 1},
      {R"({"a":1,})", Kind::TrailingComma, 8},
      {"[1] [2]", Kind::TrailingCharacters, 5},
      {R"(["\ud800"])", Kind::LoneSurrogate, 9},
      {"[\"\xC3\x28\"]", Kind::InvalidUtf8, 3},
      {std::string("\x00\xFF\xFE", 3), Kind::ExpectedValue, 1},
      {"1e999", Kind::NumberOutOfRange, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto parsed = parse_body(c.body);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind(), c.kind) << parsed.error().message();
    EXPECT_EQ(parsed.error().column(), c.column);
  }
}

}  // namespace json_value_parse_test
}  // namespace
}  // namespace protocol::json_value
