/*
 * Pins down what the latest-cursor answer may look like on the wire and where in the body each
 * failure is reported. One table of bodies is decoded from memory and again through the sources of
 * the test support, with the same expected result, so the reading paths cannot drift apart. Two
 * further tests cover what a table of whole bodies cannot: a stream that fails midway, and several
 * records read one after another from the same reader.
 */
#include "protocol/latest_cursor.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/reader.h"
#include "protocol/json_text/record.h"
#include "protocol/json_text/test_sources.h"

namespace protocol {
namespace {
namespace latest_cursor_test {

using json_text::test_support::for_each_source;
using Kind = DecodeErrorKind;

// The expected error includes its column, so a change in where a reader stops shows up as well as
// a change of kind.
struct Case {
  std::string_view name;
  std::string body;
  std::expected<LatestCursor, DecodeError> expected;
};

// The line is fixed at 1 because no failing body in the table contains a line break; a new one
// that does needs its own position.
DecodeError at(DecodeError error, std::size_t column) {
  error.set_position(1, column);
  return error;
}

// For failures about a value or member, which are built without a position and get it here.
std::unexpected<DecodeError> fails(DecodeError error, std::size_t column) {
  return std::unexpected(at(std::move(error), column));
}

// For syntax failures, whose position is part of their construction.
std::unexpected<DecodeError> fails(Kind kind, std::size_t column) {
  return std::unexpected(DecodeError::syntax(kind, 1, column));
}

TEST(LatestCursor, DecodesAsItsMemberTableSays) {
  const std::string kOneElement = "struct LatestCursor with 1 element";
  // Columns count from 1. A value of the wrong type is reported one past its end: in {"cursor":42}
  // the number fills columns 11 and 12, so the failure is at 13. A duplicate is found as soon as
  // its key has been read, at column 23 right after the second "cursor", before the value is seen.
  // A missing member is known only at the closing brace, column 14 for {"Cursor":"c"}. Trailing
  // characters are reported at the first one that does not belong, past any whitespace.
  const std::vector<Case> cases = {
      {"object form", R"({"cursor":"c-17"})", LatestCursor{"c-17"}},
      {"array form", R"(["c-17"])", LatestCursor{"c-17"}},
      {"other keys wherever they stand",
       R"({"a":[{"b":null},[]],"cursor":"c-17","z":{"y":[1,2.5,"x"]}})", LatestCursor{"c-17"}},
      {"empty cursor", R"({"cursor":""})", LatestCursor{""}},
      // A skipped number needs only its syntax; the range of a double is not its concern.
      {"skipped number beyond a double", R"({"x":1e400,"cursor":"a"})", LatestCursor{"a"}},
      {"skipped numbers beyond a double, nested", R"({"x":[-1e400,{"y":1e999}],"cursor":"a"})",
       LatestCursor{"a"}},
      {"skipped number still needs its syntax", R"({"x":1e,"cursor":"a"})",
       fails(Kind::InvalidNumber, 8)},
      {"cursor a number beyond a double", R"({"cursor":1e400})", fails(Kind::NumberOutOfRange, 16)},
      {"key spelt with an escape", R"({"\u0063ursor":"c"})", LatestCursor{"c"}},
      {"whitespace after the record", "{\"cursor\":\"c\"} \n\r\t ", LatestCursor{"c"}},
      {"repeated, even with equal texts", R"({"cursor":"a","cursor":"a"})",
       fails(DecodeError::duplicate_field("cursor"), 23)},
      {"empty object", "{}", fails(DecodeError::missing_field("cursor"), 2)},
      {"key in another case", R"({"Cursor":"c"})", fails(DecodeError::missing_field("cursor"), 14)},
      {"empty array", "[]", fails(DecodeError::invalid_length(0, kOneElement), 2)},
      {"array of two texts", R"(["a","b"])", fails(Kind::TrailingCharacters, 6)},
      {"null cursor", R"({"cursor":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a string"), 15)},
      {"number cursor", R"({"cursor":42})",
       fails(DecodeError::invalid_type(FoundValue::integer(42), "a string"), 13)},
      {"text in place of the record", R"("c")",
       fails(DecodeError::invalid_type(FoundValue::string("c"), "struct LatestCursor"), 4)},
      {"number in place of the record", "12",
       fails(DecodeError::invalid_type(FoundValue::integer(12), "struct LatestCursor"), 3)},
      {"boolean in place of the record", "false",
       fails(DecodeError::invalid_type(FoundValue::boolean(false), "struct LatestCursor"), 6)},
      {"null in place of the record", "null",
       fails(DecodeError::invalid_type(FoundValue::null(), "struct LatestCursor"), 5)},
      {"something after the record", R"({"cursor":"c"} x)", fails(Kind::TrailingCharacters, 16)},
      {"a second record after it", R"({"cursor":"c"}{"cursor":"d"})",
       fails(Kind::TrailingCharacters, 15)},
      {"body ends inside", R"({"cursor":"c)", fails(Kind::EofWhileParsingString, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LatestCursor::body_from_text(c.body), c.expected);
    // The same body must give the same record or error, column included, through each source; the
    // trace names the source that differs.
    for_each_source(c.body, [&](std::string_view source, json_text::Reader& reader) {
      SCOPED_TRACE(source);
      const auto decoded = json_text::read_body<LatestCursor>(reader);
      EXPECT_EQ(decoded, c.expected) << (decoded ? decoded->cursor : decoded.error().message());
    });
  }
}

TEST(LatestCursor, DecodesFromAStreamingBody) {
  json_text::test_support::ScriptedStream stream(R"( {"cursor" : "c-99"} )",
                                                 {{1}, true, std::nullopt});
  EXPECT_EQ(LatestCursor::body_from_reader(stream), LatestCursor{"c-99"});

  // The stream breaks off while the cursor text, columns 11 to 16, is being read. The failure has
  // to come out as Io at column 13 and not as a body that ended too early.
  json_text::test_support::ScriptedStream failing(R"({"cursor":"c-99"})", {{3}, false, 12});
  const auto failed = LatestCursor::body_from_reader(failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::Io);
  EXPECT_EQ(failed.error().column(), 13u);
}

TEST(LatestCursor, ReadsOneRecordAndLeavesTheReaderRightAfterIt) {
  // The first record ends with the brace in column 14, so the reader must stand at 15, on the
  // space, without having consumed it.
  const std::string body = R"({"cursor":"a"} ["b"])";
  json_text::TextReader text(body);
  EXPECT_EQ(LatestCursor::from_text(text), LatestCursor{"a"});
  EXPECT_EQ(text.column(), 15u);

  json_text::test_support::ScriptedStream stream(body, {{2}, false, std::nullopt});
  json_text::StreamReader reader(stream);
  // The second call starts at that space, skips it and reads the array form, which works only if
  // the first call took nothing beyond its own record.
  EXPECT_EQ(LatestCursor::from_reader(reader), LatestCursor{"a"});
  EXPECT_EQ(LatestCursor::from_reader(reader), LatestCursor{"b"});
  EXPECT_TRUE(reader.finish().has_value());
}

}  // namespace latest_cursor_test
}  // namespace
}  // namespace protocol
