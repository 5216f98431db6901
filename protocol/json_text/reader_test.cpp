/*
 * Drives the JSON pull reader over fixed bodies and checks the value, or the failure kind with its
 * line and column, that comes out. Two helpers read a whole body, one building the value and one
 * skipping it, and both end with finish so that text left after the value is a failure. The main
 * tables of cases go through for_each_source, which hands the callback a named reader, so one
 * expectation serves for each source. Other tests cover the nesting budget, skipping at great
 * depth, streams that fail or are interrupted, and the kinds of numbers.
 */
#include "protocol/json_text/reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/test_sources.h"

namespace protocol::json_text {
namespace {
namespace json_text_reader_test {

using test_support::for_each_source;
using Kind = DecodeErrorKind;
using nlohmann::json;

// Builds the value and then requires the body to end, so "1 2" fails at the second number instead
// of passing as 1. A failure of the build is returned as it stands, without calling finish.
Result<json> parse_whole(Reader& reader) {
  auto value = reader.read_any_value();
  if (!value) return value;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return value;
}

// Has the plain shape Result<void>(Reader&) so that it can stand in a table of function pointers.
// skip_value alone would accept "[1]x"; finish is what refuses the x.
Result<void> skip_whole(Reader& reader) {
  if (auto skipped = reader.skip_value(); !skipped) return skipped;
  return reader.finish();
}

// Equal values of equal types all the way down: nlohmann's == takes 0u, 0 and -0.0 as equal.
bool same_value(const json& a, const json& b) {
  // nlohmann stores unsigned, signed and floating numbers under separate types, so this first test
  // is what makes an unsigned 1 differ from a signed 1 and from 1.0. The later branches may then
  // look at a's type alone.
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    // -0.0 == 0.0 holds for doubles, so the sign bit is compared as well. Infinities of one sign
    // compare equal here, which the lenient cases rely on.
    return a.get<double>() == b.get<double>() &&
           std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // The sizes are equal by now, so other cannot run past its end. Walking both in step works
    // because nlohmann::json keeps its objects sorted by key: {"b":1,"a":2} and {"a":2,"b":1} both
    // start at a.
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
      if (it.key() != other.key() || !same_value(it.value(), other.value())) return false;
    }
    return true;
  }
  return a == b;
}

struct ValidCase {
  std::string_view name;
  std::string body;
  json expected;
};

TEST(JsonReader, ReadsValuesAlikeFromEverySource) {
  // The integer rows sit on both sides of the 64-bit limits: 18446744073709551615 is the last
  // value that fits unsigned, and one more is expected as a double. The row with an escaped NUL
  // gives its length, 3, because a std::string made from the bare literal would end at the NUL.
  const std::vector<ValidCase> cases = {
      {"plain text", R"("abc")", "abc"},
      {"short escapes", R"("q\"b\\s\/b\bf\fn\nr\rt\t")", "q\"b\\s/b\bf\fn\nr\rt\t"},
      {"unicode escape", R"("caf\u00e9 caf\u00E9")", "caf\xC3\xA9 caf\xC3\xA9"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"raw UTF-8", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"",
       "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"zero", "0", json(std::uint64_t{0})},
      {"largest unsigned", "18446744073709551615", json(std::numeric_limits<std::uint64_t>::max())},
      {"beyond 64 bits is floating", "18446744073709551616", json(18446744073709551616.0)},
      {"negative", "-1", json(std::int64_t{-1})},
      {"smallest negative", "-9223372036854775808", json(std::numeric_limits<std::int64_t>::min())},
      {"below 64 bits is floating", "-9223372036854775809", json(-9223372036854775809.0)},
      {"minus zero is floating", "-0", json(-0.0)},
      {"fraction", "1.5", json(1.5)},
      {"exponent", "1e3", json(1000.0)},
      {"signed capital exponent", "25E-1", json(2.5)},
      {"zero with fraction", "0.0", json(0.0)},
      {"too small to hold reads as zero", "1e-400", json(0.0)},
      {"literals", "[true,false,null]", json::array({true, false, nullptr})},
      {"last of repeated keys kept", R"({"b":1,"a":2,"b":3})",
       json::object({{"a", std::uint64_t{2}}, {"b", std::uint64_t{3}}})},
      {"nested", R"([{"a":[]},{}])",
       json::array({json::object({{"a", json::array()}}), json::object()})},
      {"whitespace around", " \t\r\n 7 \n", json(std::uint64_t{7})},
  };
  for (const ValidCase& c : cases) {
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::string(source));
      auto value = parse_whole(reader);
      ASSERT_TRUE(value.has_value()) << value.error().message();
      EXPECT_TRUE(same_value(*value, c.expected)) << value->dump();
    });
    // A reader serves one body once, so skipping gets fresh readers. There is no value to compare;
    // success up to the end of the body is the whole check.
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(std::string(c.name) + " skipped / " + std::string(source));
      auto skipped = skip_whole(reader);
      EXPECT_TRUE(skipped.has_value()) << skipped.error().message();
    });
  }
}

// One refused body with the exact place where reading stops. The column shows how much was
// consumed: for "trux" three letters are taken and the x stands at column 4, while a broken UTF-8
// character is left unread, so a quotation mark, ab and byte 80 stop at column 4, on that byte.
struct MalformedCase {
  std::string_view name;
  std::string body;
  Kind kind;
  std::size_t line;
  std::size_t column;
};

// Positions are those of the next byte the reader had not consumed when it stopped.
const std::vector<MalformedCase>& malformed_cases() {
  static const std::vector<MalformedCase> cases = {
      {"empty body", "", Kind::EofWhileParsingValue, 1, 1},
      {"only whitespace", "   ", Kind::EofWhileParsingValue, 1, 4},
      {"no value can begin", "\n\n  x", Kind::ExpectedValue, 3, 3},
      {"closing bracket alone", "]", Kind::ExpectedValue, 1, 1},
      {"form feed is no whitespace", "\f1", Kind::ExpectedValue, 1, 1},
      {"no-break space is no whitespace",
       "\xC2\xA0"
       "1",
       Kind::ExpectedValue, 1, 1},
      {"literal cut short", "tru", Kind::EofWhileParsingValue, 1, 4},
      {"literal misspelt", "trux", Kind::MalformedLiteral, 1, 4},
      {"literal in capitals", "nulL", Kind::MalformedLiteral, 1, 4},
      {"false cut short", "fals", Kind::EofWhileParsingValue, 1, 5},
      {"leading zero", "01", Kind::InvalidNumber, 1, 2},
      {"minus alone", "-", Kind::EofWhileParsingValue, 1, 2},
      {"minus without digit", "-a", Kind::InvalidNumber, 1, 2},
      {"plus sign", "+1", Kind::ExpectedValue, 1, 1},
      {"bare fraction", ".5", Kind::ExpectedValue, 1, 1},
      {"point at the end", "1.", Kind::EofWhileParsingValue, 1, 3},
      {"point without digit", "1.e", Kind::InvalidNumber, 1, 3},
      {"exponent at the end", "1e", Kind::EofWhileParsingValue, 1, 3},
      {"exponent sign at the end", "1e+", Kind::EofWhileParsingValue, 1, 4},
      {"exponent without digit", "1ex", Kind::InvalidNumber, 1, 3},
      {"text not closed", "\"abc", Kind::EofWhileParsingString, 1, 5},
      {"raw control character", "\"a\x01\"", Kind::ControlCharacterInString, 1, 3},
      {"raw tab", "\"a\tb\"", Kind::ControlCharacterInString, 1, 3},
      {"raw line feed", "\"a\nb\"", Kind::ControlCharacterInString, 1, 3},
      {"unknown escape", R"("\x")", Kind::InvalidEscape, 1, 3},
      {"bad hex digit", R"("\u12G4")", Kind::InvalidEscape, 1, 6},
      {"escape cut short", "\"\\u12", Kind::EofWhileParsingString, 1, 6},
      {"lone high surrogate", R"("\ud800")", Kind::LoneSurrogate, 1, 8},
      {"lone low surrogate", R"("\udc00")", Kind::LoneSurrogate, 1, 8},
      {"lone low surrogate, capitals", R"("\uDC00")", Kind::LoneSurrogate, 1, 8},
      {"lone last low surrogate", R"("\uDFFF")", Kind::LoneSurrogate, 1, 8},
      {"lone last low surrogate after text", R"("ab\uDFFF")", Kind::LoneSurrogate, 1, 10},
      {"high surrogate before the first code point past the lows", R"("\ud800\ue000")",
       Kind::LoneSurrogate, 1, 14},
      {"high surrogate with a plain escape", R"("\ud800\u0041")", Kind::LoneSurrogate, 1, 14},
      {"high surrogate with another escape", R"("\ud800\n")", Kind::LoneSurrogate, 1, 9},
      {"truncated UTF-8", "\"\xC3\"", Kind::InvalidUtf8, 1, 2},
      {"stray continuation byte", "\"\xC3\xA9\xA9\"", Kind::InvalidUtf8, 1, 4},
      {"overlong UTF-8", "\"\xE0\x80\x80\"", Kind::InvalidUtf8, 1, 2},
      {"overlong two-byte form", "\"\xC0\xAF\"", Kind::InvalidUtf8, 1, 2},
      {"UTF-8 surrogate", "\"\xED\xA0\x80\"", Kind::InvalidUtf8, 1, 2},
      {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", Kind::InvalidUtf8, 1, 2},
      {"byte FF", "\"\xFF\"", Kind::InvalidUtf8, 1, 2},
      // A continuation byte, or a byte that never starts a character, where one should start.
      {"byte 80", "\"\x80\"", Kind::InvalidUtf8, 1, 2},
      {"byte 80 after text", "\"ab\x80\"", Kind::InvalidUtf8, 1, 4},
      {"byte BF", "\"\xBF\"", Kind::InvalidUtf8, 1, 2},
      {"byte C0", "\"\xC0\"", Kind::InvalidUtf8, 1, 2},
      {"byte C1", "\"\xC1\"", Kind::InvalidUtf8, 1, 2},
      {"byte F5", "\"\xF5\"", Kind::InvalidUtf8, 1, 2},
      {"comma before bracket", "[1,]", Kind::TrailingComma, 1, 4},
      {"elements without comma", "[1 2]", Kind::ExpectedListCommaOrEnd, 1, 4},
      {"comma first", "[,1]", Kind::ExpectedValue, 1, 2},
      {"key without colon", R"({"a" 1})", Kind::ExpectedColon, 1, 6},
      {"comma before brace", R"({"a":1,})", Kind::TrailingComma, 1, 8},
      {"members without comma", R"({"a":1 "b":2})", Kind::ExpectedObjectCommaOrEnd, 1, 8},
      {"number as key", "{1:2}", Kind::KeyMustBeAString, 1, 2},
      {"comma as first member", "{,}", Kind::KeyMustBeAString, 1, 2},
      {"array not closed", "[", Kind::EofWhileParsingList, 1, 2},
      {"array ends after element", "[1", Kind::EofWhileParsingList, 1, 3},
      {"array ends after comma", "[1,", Kind::EofWhileParsingList, 1, 4},
      {"object not closed", "{", Kind::EofWhileParsingObject, 1, 2},
      {"object ends after key", R"({"a")", Kind::EofWhileParsingObject, 1, 5},
      {"object ends after colon", R"({"a":)", Kind::EofWhileParsingValue, 1, 6},
      {"object ends after member", R"({"a":1)", Kind::EofWhileParsingObject, 1, 7},
      {"character after the value", "[1]x", Kind::TrailingCharacters, 1, 4},
      {"second value", "1 2", Kind::TrailingCharacters, 1, 3},
      {"lines counted at line feeds", "\r\n[\r\n1,\r\n]", Kind::TrailingComma, 4, 1},
      {"columns counted in bytes", "\"\xC3\xA9\" x", Kind::TrailingCharacters, 1, 6},
  };
  return cases;
}

// A number beyond the range of a double fails only where its value is taken: a built value
// refuses it, a skipped value and a lenient member's value need only its syntax (the lenient
// value holds an infinity of its sign).
TEST(JsonReader, ANumberBeyondADoubleFailsOnlyWhereItsValueIsTaken) {
  // A column of 0 marks a body that builds without failure; real columns start at 1, so it cannot
  // clash. The lenient field holds what read_lenient_value must give for the same body.
  struct Case {
    std::string body;
    std::size_t column;
    json lenient;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The failure is placed after the number, not at its start: "1e400" takes columns 1 to 5 and
  // fails at 6, and in the nested row 0.5e309 ends at column 17, so 18 is expected. That row
  // writes 1u because same_value would refuse a signed 1.
  const std::vector<Case> cases = {
      {"1e400", 6, inf},
      {"-1e400", 7, -inf},
      {"123456789e999999999999", 23, inf},
      {R"([1, {"a": 0.5e309}])", 18, json::array({1u, {{"a", inf}}})},
      {"1e-400", 0, 0.0},  // too small for a double: zero, never a failure
  };
  for (const Case& c : cases) {
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(c.body + " built / " + std::string(source));
      auto built = parse_whole(reader);
      if (c.column == 0) {
        EXPECT_TRUE(built.has_value());
        return;
      }
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), DecodeError::syntax(Kind::NumberOutOfRange, 1, c.column));
    });
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(c.body + " skipped / " + std::string(source));
      auto skipped = skip_whole(reader);
      EXPECT_TRUE(skipped.has_value()) << skipped.error().message();
    });
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(c.body + " lenient / " + std::string(source));
      auto lenient = reader.read_lenient_value();
      ASSERT_TRUE(lenient.has_value()) << lenient.error().message();
      EXPECT_TRUE(same_value(*lenient, c.lenient)) << lenient->dump();
      EXPECT_TRUE(reader.finish().has_value());
    });
  }
}

// Building a value and skipping one check the same syntax, and stop at the same place.
TEST(JsonReader, RefusesMalformedJsonAtTheSamePlaceFromEverySource) {
  // Both ways are reduced to one function pointer type, to which skip_whole and a lambda without
  // captures convert alike. Another way can join the table if it returns Result<void> and reads to
  // the end of the body.
  struct Way {
    std::string_view name;
    Result<void> (*read)(Reader&);
  };
  const Way ways[] = {
      {"built",
       [](Reader& reader) -> Result<void> {
         auto value = parse_whole(reader);
         if (!value) return std::unexpected(std::move(value.error()));
         return {};
       }},
      {"skipped", skip_whole},
  };
  for (const Way& way : ways) {
    for (const MalformedCase& c : malformed_cases()) {
      for_each_source(c.body, [&](std::string_view source, Reader& reader) {
        SCOPED_TRACE(std::string(c.name) + " / " + std::string(way.name) + " / " +
                     std::string(source));
        auto read = way.read(reader);
        // error() may be called only when no value is held, so a body accepted by mistake has to
        // end the callback here.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind(), c.kind) << read.error().message();
        EXPECT_EQ(read.error().line(), c.line);
        EXPECT_EQ(read.error().column(), c.column);
      });
    }
  }
}

// Depth 3 gives "[[[]]]": the innermost array is empty, and the nth opening bracket stands at
// column n.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, BuiltValuesKeepToTheNestingBudget) {
  // Opening an array takes a level and is refused while only one is left, so 128 levels allow 127
  // open arrays: the last of them brings the budget from 2 to 1.
  const std::string within_budget = nested_arrays(127);
  TextReader within(within_budget);
  auto value = parse_whole(within);
  ASSERT_TRUE(value.has_value()) << value.error().message();
  // Each level taken must have been given back, or arrays side by side would use up the budget as
  // nested ones do.
  EXPECT_EQ(within.budget(), kNestingBudget);

  const std::string too_deep = nested_arrays(128);
  for_each_source(too_deep, [&](std::string_view source, Reader& reader) {
    SCOPED_TRACE(source);
    auto refused = parse_whole(reader);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), Kind::RecursionLimitExceeded);
    EXPECT_EQ(refused.error().column(), 128u);  // at the 128th opening bracket
  });
}

TEST(JsonReader, SkipsAnyDepthWithoutTheBudgetOrTheStack) {
  // 200 is past the nesting budget of 128, so success shows that skipping does not draw on it. Two
  // million levels would overrun an ordinary call stack if each level cost a nested call.
  for (const std::size_t depth : {std::size_t{200}, std::size_t{2'000'000}}) {
    SCOPED_TRACE(depth);
    // The object at the centre mixes braces with brackets, so the skip has to know for each level
    // which closing byte belongs to it. The body is kept in a variable because the reader does not
    // own it.
    const std::string deep = std::string(depth, '[') + "{\"a\":[null]}" + std::string(depth, ']');
    TextReader reader(deep);
    auto skipped = skip_whole(reader);
    EXPECT_TRUE(skipped.has_value()) << skipped.error().message();
    EXPECT_EQ(reader.budget(), kNestingBudget);
  }
  // Never closed: the body ends inside the innermost array.
  const std::string unclosed(2'000'000, '[');
  TextReader reader(unclosed);
  auto skipped = skip_whole(reader);
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().kind(), Kind::EofWhileParsingList);
  EXPECT_EQ(skipped.error().column(), 2'000'001u);
}

TEST(JsonReader, AFailingStreamEndsReadingWithItsFailureWhereItStopped) {
  using test_support::Script;
  using test_support::ScriptedStream;
  // In each row the expected column is one more than the script's last number: with 8, the bytes
  // {"a": "b have been read and the reader stands at column 9.
  struct Case {
    std::string_view name;
    std::string body;
    Script script;
    std::size_t column;
  };
  const std::vector<Case> cases = {
      {"before the first byte", "[1]", {{1}, false, 0}, 1},
      {"inside a text", R"({"a": "bcdef"})", {{1}, false, 8}, 9},
      {"inside a number", "[12345]", {{2}, true, 3}, 4},
      // The value is whole, but the end of the body was never seen: not a success.
      {"after a complete value", "[1]   ", {{1}, false, 3}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(c.body, c.script);
    StreamReader reader(stream);
    auto value = parse_whole(reader);
    ASSERT_FALSE(value.has_value()) << value->dump();
    // Running out of bytes inside a text would otherwise be an end-of-input kind; here the
    // stream's own failure must take its place, with its message kept.
    EXPECT_EQ(value.error().kind(), Kind::Io);
    EXPECT_EQ(value.error().text(), test_support::kStreamFailure);
    EXPECT_EQ(value.error().line(), 1u);
    EXPECT_EQ(value.error().column(), c.column);
  }
}

TEST(JsonReader, AnInterruptedReadIsMadeAgain) {
  test_support::ScriptedStream stream("[\"ab\",1]", {{1}, true, std::nullopt});
  StreamReader reader(stream);
  auto value = parse_whole(reader);
  ASSERT_TRUE(value.has_value()) << value.error().message();
  // Plain == is enough here: the 1 was read as unsigned and json makes a signed 1 from an int,
  // which nlohmann takes as equal but same_value would not.
  EXPECT_EQ(*value, json::array({"ab", 1}));
  // Eight bytes, each after one interruption, then the end of the body (also interrupted once).
  EXPECT_EQ(stream.reads(), 18u);
}

TEST(JsonReader, ClassifiesNumbers) {
  // The kind follows the spelling as well as the size: 4.0 and 4e0 are whole numbers yet floating.
  // The twenty nines exceed 18446744073709551615, the largest unsigned value, and so become
  // floating too.
  struct Case {
    std::string body;
    Number::Kind kind;
  };
  const std::vector<Case> cases = {
      {"0", Number::Kind::Unsigned},
      {"42", Number::Kind::Unsigned},
      {"-42", Number::Kind::Negative},
      {"-0", Number::Kind::Floating},
      {"4.0", Number::Kind::Floating},
      {"4e0", Number::Kind::Floating},
      {"99999999999999999999", Number::Kind::Floating},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TextReader reader(c.body);
    auto number = reader.read_number();
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number->kind, c.kind);
  }
}

}  // namespace json_text_reader_test
}  // namespace
}  // namespace protocol::json_text
