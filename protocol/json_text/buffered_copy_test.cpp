/*
 * Checks the buffered copy of JSON text for content, failures and nesting. The first two tests run
 * their tables through for_each_source, which hands the callback a source name and a reader, so
 * the same expectation must hold however the bytes are supplied. The last test uses one in-memory
 * reader to look at the nesting budget after a successful copy.
 */
#include "protocol/json_text/buffered_copy.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/test_sources.h"

namespace protocol::json_text {
namespace {
namespace json_text_buffered_copy_test {

using json_value::BufferedContent;
using test_support::for_each_source;
using Kind = DecodeErrorKind;

// These four helpers keep the expected trees in the tables close to the shape of the JSON they
// stand for.
BufferedContent text(std::string value) { return BufferedContent{std::move(value)}; }
BufferedContent unit() { return BufferedContent{BufferedContent::Unit{}}; }
BufferedContent seq(BufferedContent::Sequence items) { return BufferedContent{std::move(items)}; }
BufferedContent map(BufferedContent::Map members) { return BufferedContent{std::move(members)}; }

// A depth of 2 gives "[[]]": as many levels open at once as the depth says, with nothing inside.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BufferedCopy, KeepsEveryMemberInTheOrderOfTheText) {
  struct Case {
    std::string_view name;
    std::string body;
    BufferedContent expected;
  };
  // The number rows mark the borders between kinds: 18446744073709551615 is the largest unsigned
  // value, one more becomes floating, and -0 is expected as the floating -0.0 rather than as an
  // integer.
  const std::vector<Case> cases = {
      {"repeated keys, both kept in text order", R"({"id": 2, "name": "b", "id": 1})",
       map({{text("id"), BufferedContent{std::uint64_t{2}}},
            {text("name"), text("b")},
            {text("id"), BufferedContent{std::uint64_t{1}}}})},
      {"keys out of byte order stay as written", R"({"z": null, "a": true})",
       map({{text("z"), unit()}, {text("a"), BufferedContent{true}}})},
      {"escaped key and text decoded", R"({"\u0069d": "\u00e8 \ud83d\ude00"})",
       map({{text("id"), text("\u00e8 \U0001F600")}})},
      {"numbers keep their classification", R"([0, 18446744073709551615, -7, -0, 1.5, 1e2])",
       seq({BufferedContent{std::uint64_t{0}},
            BufferedContent{std::numeric_limits<std::uint64_t>::max()},
            BufferedContent{std::int64_t{-7}}, BufferedContent{-0.0}, BufferedContent{1.5},
            BufferedContent{100.0}})},
      {"integer beyond 64 bits is floating", "18446744073709551616",
       BufferedContent{18446744073709551616.0}},
      {"null is unit", " null", unit()},
      {"false", "false", BufferedContent{false}},
      {"nested", R"([{"a": []}, [{}]])", seq({map({{text("a"), seq({})}}), seq({map({})})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(source);
      EXPECT_EQ(buffered_content_from_text(reader), c.expected);
      // The copy must stop right after its value, leaving nothing that keeps the reader from
      // finishing.
      EXPECT_TRUE(reader.finish().has_value());
    });
  }
}

TEST(BufferedCopy, FailsOnlyWhereTheTextIsNotOneWellFormedValue) {
  struct Case {
    std::string_view name;
    std::string body;
    Kind kind;
  };
  // Each body breaks in one place, so the kind shows which step of the copy noticed it. In the
  // first row the array is still open when the brace arrives, so the list is blamed, not the
  // object around it.
  const std::vector<Case> cases = {
      {"array left open", R"({"a": [1, 2})", Kind::ExpectedListCommaOrEnd},
      {"comma before the brace", R"({"a": 1,})", Kind::TrailingComma},
      {"member without a value", R"({"url": })", Kind::ExpectedValue},
      {"missing colon", R"({"a" 1})", Kind::ExpectedColon},
      {"key not a text", R"({a: 1})", Kind::KeyMustBeAString},
      {"malformed literal", "[nul]", Kind::MalformedLiteral},
      {"raw control character", "[\"a\x01\"]", Kind::ControlCharacterInString},
      {"body ends inside an object", R"({"a": 1)", Kind::EofWhileParsingObject},
      {"no value at all", "", Kind::EofWhileParsingValue},
      // The copy is a value the decoder reads, so it takes the nesting budget: 127 open levels
      // is one too many once the reader has no level to spare.
      {"nesting beyond the budget", nested_arrays(128), Kind::RecursionLimitExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the callback so that it outlives each source and carries the first error
    // over to the next ones.
    std::optional<DecodeError> in_memory;
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(source);
      const auto copy = buffered_content_from_text(reader);
      // A failed assertion leaves only this callback, so the remaining sources and cases still
      // run.
      ASSERT_FALSE(copy.has_value());
      EXPECT_EQ(copy.error().kind(), c.kind) << copy.error().message();
      // The first source sets the reference; every later one must give an equal error, not just
      // the same kind.
      if (!in_memory) in_memory = copy.error();
      EXPECT_EQ(copy.error(), *in_memory);
    });
  }
}

// 127 is the deepest nesting that fits, since 128 fails in the table above. The full budget
// afterwards shows that each level entered was also left; a missing leave() would show up here as
// a smaller number.
TEST(BufferedCopy, NestsUpToTheBudgetAndGivesItBack) {
  const std::string deepest = nested_arrays(127);
  TextReader reader(deepest);
  ASSERT_TRUE(buffered_content_from_text(reader).has_value());
  EXPECT_EQ(reader.budget(), kNestingBudget);
}

}  // namespace json_text_buffered_copy_test
}  // namespace
}  // namespace protocol::json_text
