/*
 * Checks the JSON writers and parsers of the stored texts against tables of cases. Accepted cases
 * run both ways, value to exact text and back, so a change of the stored form fails even if the
 * two sides still agree with each other. Refused cases pin the kind of decode error, not just the
 * failure. Inputs with extra whitespace or other escapes are only read, since the writers produce
 * one compact form.
 */
#include "engine/db/text_payloads.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace engine {
namespace {
namespace db_text_payloads_test {

using ::testing_support::IsOk;

using protocol::DecodeErrorKind;

struct ListCase {
  const char* label;
  std::vector<std::string> items;
  std::string text;
};

TEST(TextPayloads, ListsAreWrittenInTheirOrderAndReadBack) {
  // In the escapes case the quote, backslash and tab are escaped, while the two bytes of \xC3\xA8
  // and the byte 0x7f are written as they are. Its second item is empty and must survive as "".
  const std::vector<ListCase> cases = {
      {"empty", {}, "[]"},
      {"order and repetitions kept",
       {"Progetti/b.txt", "Progetti/a.txt", "Progetti/b.txt"},
       R"(["Progetti/b.txt","Progetti/a.txt","Progetti/b.txt"])"},
      {"escapes", {"a\"b\\c\td\xC3\xA8\x7f", ""}, "[\"a\\\"b\\\\c\\td\xC3\xA8\x7f\",\"\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(db::to_json_list(c.items), c.text);
    auto read = db::parse_string_list(c.text);
    // Stops the test before the result is dereferenced. The streamed message is evaluated only
    // when the assertion fails, so error() is not touched on success.
    ASSERT_THAT(read, IsOk()) << read.error().message();
    EXPECT_EQ(*read, c.items);
  }
  auto spaced = db::parse_string_list(" [ \"a\" ,\n\"b\" ]\r\n");
  ASSERT_THAT(spaced, IsOk()) << spaced.error().message();
  EXPECT_EQ(*spaced, (std::vector<std::string>{"a", "b"}));
}

// One refused text and the error kind expected for it, used for the array parsers and the optional
// text alike.
struct FailCase {
  const char* label;
  std::string text;
  DecodeErrorKind kind;
};

// Fed to both the list and the set parser, which must agree on the kind. A closed array followed
// by more text is TrailingCharacters, while one that stops before its bracket is
// EofWhileParsingList.
const std::vector<FailCase> kNotATextArray = {
    {"a number", "42", DecodeErrorKind::InvalidType},
    {"an object", R"({"a":"b"})", DecodeErrorKind::InvalidType},
    {"a string", R"("a")", DecodeErrorKind::InvalidType},
    {"null", "null", DecodeErrorKind::InvalidType},
    {"a non-string element", R"(["a",1])", DecodeErrorKind::InvalidType},
    {"a null element", R"(["a",null])", DecodeErrorKind::InvalidType},
    {"a nested array", R"([["a"]])", DecodeErrorKind::InvalidType},
    {"text after the array", R"(["a"]x)", DecodeErrorKind::TrailingCharacters},
    {"a second array", R"(["a"] [])", DecodeErrorKind::TrailingCharacters},
    {"an unclosed array", R"(["a")", DecodeErrorKind::EofWhileParsingList},
    {"a trailing comma", R"(["a",])", DecodeErrorKind::TrailingComma},
    {"empty", "", DecodeErrorKind::EofWhileParsingValue},
};

TEST(TextPayloads, ListsAndSetsRefuseWhatIsNotAnArrayOfTexts) {
  for (const auto& c : kNotATextArray) {
    SCOPED_TRACE(c.label);
    auto list = db::parse_string_list(c.text);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().kind(), c.kind) << list.error().message();
    auto set = parse_text_set(c.text);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind(), c.kind) << set.error().message();
  }
}

TEST(TextPayloads, SetsAreOrderedByBytesWithoutRepetitions) {
  EXPECT_EQ(text_set_json({"Progetti", "Archivio"}), R"(["Archivio","Progetti"])");
  // Two brackets, two quoted names of 10 bytes each and one comma make 23, so there is no space
  // after the comma.
  EXPECT_EQ(text_set_json({"Progetti", "Archivio"}).size(), 23u);
  EXPECT_EQ(text_set_json({}), "[]");
  // Bytes above 0x7f sort after every ASCII byte, upper case before lower case.
  EXPECT_EQ(text_set_json({"\xC3\xA8", "z", "Z", "a b", "a"}),
            "[\"Z\",\"a\",\"a b\",\"z\",\"\xC3\xA8\"]");

  auto read = parse_text_set(R"(["z","Progetti","\u00e8","Archivio","Progetti","z"])");
  ASSERT_THAT(read, IsOk()) << read.error().message();
  EXPECT_EQ(*read, (std::set<std::string>{"Archivio", "Progetti", "z", "\xC3\xA8"}));
  // The decoded character is written back as raw bytes, not as the escape it was read from.
  EXPECT_EQ(text_set_json(*read), "[\"Archivio\",\"Progetti\",\"z\",\"\xC3\xA8\"]");
  auto empty = parse_text_set(" [ ] ");
  ASSERT_THAT(empty, IsOk()) << empty.error().message();
  EXPECT_TRUE(empty->empty());
}

struct OptionalCase {
  const char* label;
  std::string text;
  std::optional<std::string> value;
};

TEST(TextPayloads, OptionalTextIsNullOrOneString) {
  // The empty link and the absent one must not merge: "" reads as a present, empty text and null
  // as none.
  const std::vector<OptionalCase> written = {
      {"no link", "null", std::nullopt},
      {"a link", R"("https://archivio.example/ripristino?id=42&t=a\"b")",
       "https://archivio.example/ripristino?id=42&t=a\"b"},
      {"an empty link", R"("")", ""},
  };
  for (const auto& c : written) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(optional_text_json(c.value), c.text);
    auto read = parse_optional_text(c.text);
    ASSERT_THAT(read, IsOk()) << read.error().message();
    EXPECT_EQ(*read, c.value);
  }
  // The reader accepts an escaped slash and gives a plain one, although the writer leaves slashes
  // unescaped, as the link above shows.
  auto spaced = parse_optional_text("\n \"a\\/b\" \t");
  ASSERT_THAT(spaced, IsOk()) << spaced.error().message();
  EXPECT_EQ(*spaced, "a/b");

  // The two broken nulls fail differently: nule has a wrong letter where the word should end,
  // while nul is a correct start cut short by the end of the text.
  const std::vector<FailCase> refused = {
      {"a number", "42", DecodeErrorKind::InvalidType},
      {"a flag", "false", DecodeErrorKind::InvalidType},
      {"an array", R"(["a"])", DecodeErrorKind::InvalidType},
      {"an object", R"({"link":"a"})", DecodeErrorKind::InvalidType},
      {"two strings", R"("a" "b")", DecodeErrorKind::TrailingCharacters},
      {"text after null", "null,", DecodeErrorKind::TrailingCharacters},
      {"a bare word", "nule", DecodeErrorKind::MalformedLiteral},
      {"a cut null", "nul", DecodeErrorKind::EofWhileParsingValue},
      {"an unclosed string", R"("a)", DecodeErrorKind::EofWhileParsingString},
      {"empty", "", DecodeErrorKind::EofWhileParsingValue},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    auto read = parse_optional_text(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), c.kind) << read.error().message();
  }
}

}  // namespace db_text_payloads_test
}  // namespace
}  // namespace engine
