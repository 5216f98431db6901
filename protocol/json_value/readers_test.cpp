/*
 * Runs the number readers of the value path over small JSON texts and compares what comes out as
 * plain text. A text is parsed first and the resulting value handed to the reader, so the tables
 * cover the parser's choice between integer and floating as well as the reader's range check.
 * Values and failures are both turned into strings, which lets one table hold the two kinds of
 * outcome side by side.
 */
#include "protocol/json_value/readers.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "protocol/json_value/parse.h"

namespace protocol::json_value {
namespace {
namespace json_value_readers_test {

// What a reader made of a value parsed from `text`: the number, "none", or the failure's text.
template <typename T>
std::string outcome(Result<T> (*reader)(nlohmann::json&), std::string_view text) {
  // A text that does not parse gets its own wording, so a mistake in a table row cannot pass for a
  // reader's failure.
  auto value = parse_body(text);
  if (!value) return "the test's text does not parse: " + value.error().message();
  auto read = reader(*value);
  if (!read) return read.error().message();
  // Only an optional has has_value, so this picks the branch at compile time: a plain integer
  // would not compile with the double dereference below.
  if constexpr (requires { read->has_value(); }) {
    if (!read->has_value()) return "none";
    return std::to_string(**read);
  } else {
    return std::to_string(*read);
  }
}

struct Row {
  std::string_view text;
  std::string want;
};

TEST(ReadU16, TakesZeroTo65535AndOnlyWholeNumbersWrittenSo) {
  // Range failures are "invalid value" and failures of kind are "invalid type": 65536 is an
  // integer one past the limit, while 80.0 is refused although its value would fit. The message
  // shows the parsed number and not its spelling, so 8e1 comes out as `80.0`.
  const Row rows[] = {
      {"0", "0"},
      {"65535", "65535"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"80.0", "invalid type: floating point `80.0`, expected u16"},
      {"8e1", "invalid type: floating point `80.0`, expected u16"},
      {"\"80\"", "invalid type: string \"80\", expected u16"},
      {"null", "invalid type: null, expected u16"},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(read_u16, row.text), row.want) << row.text;
  // Only null is handled by the optional form; -443 fails with the plain reader's words, still
  // expecting "u16".
  EXPECT_EQ(outcome(read_optional_u16, "null"), "none");
  EXPECT_EQ(outcome(read_optional_u16, "443"), "443");
  EXPECT_EQ(outcome(read_optional_u16, "-443"), "invalid value: integer `-443`, expected u16");
}

TEST(ReadI64, TakesTheWholeSignedRangeAndOnlyWholeNumbersWrittenSo) {
  // 9223372036854775808 is one past the largest i64 but still an integer to the parser, so it
  // fails by value and not by type.
  const Row rows[] = {
      {"0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
      {"-1.0", "invalid type: floating point `-1.0`, expected i64"},
      {"1E3", "invalid type: floating point `1000.0`, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"[]", "invalid type: sequence, expected i64"},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(read_i64, row.text), row.want) << row.text;
  EXPECT_EQ(outcome(read_optional_i64, "null"), "none");
  EXPECT_EQ(outcome(read_optional_i64, "-5"), "-5");
  EXPECT_EQ(outcome(read_optional_i64, "{}"), "invalid type: map, expected i64");
}

}  // namespace json_value_readers_test
}  // namespace
}  // namespace protocol::json_value
