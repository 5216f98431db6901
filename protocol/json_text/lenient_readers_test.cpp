/*
 * Tests the shared lenient member readers, the identifier helpers and the optional content text
 * reader against literal JSON bodies. The link tests run each body through the readers that
 * for_each_source supplies, so the outcome must not depend on how the bytes arrive; the number and
 * content text tests use a TextReader. The comparison test takes the any-value reader as the
 * reference for failures, final column and remaining budget.
 */
#include "protocol/json_text/lenient_readers.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/readers.h"
#include "protocol/json_text/test_sources.h"

namespace protocol {
namespace {
namespace json_text_lenient_readers_test {

using json_text::test_support::for_each_source;

TEST(IntegerToText, WritesDecimalWithASignOnlyWhenNegative) {
  EXPECT_EQ(integer_to_text(0), "0");
  EXPECT_EQ(integer_to_text(7), "7");
  EXPECT_EQ(integer_to_text(-7), "-7");
  // The two ends of the range: the magnitude of the minimum is one more than the maximum, so
  // negating it in 64 bits would overflow.
  EXPECT_EQ(integer_to_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(integer_to_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(DefaultZeroId, IsTheRootText) { EXPECT_EQ(default_zero_id(), "0"); }

TEST(WebUrlFromReader, KeepsOnlyACheckedLinkAndNeverFailsOnAType) {
  struct Case {
    std::string value;
    std::optional<std::string> expected;
  };
  // The padded link comes back trimmed, http and a link with user information give none, and a
  // link inside an array or object is not searched for.
  const std::vector<Case> cases = {
      {R"("https://archivio.example/web")", "https://archivio.example/web"},
      {R"("  https://archivio.example/x  ")", "https://archivio.example/x"},
      {R"("http://archivio.example/")", std::nullopt},
      {R"("https://user@archivio.example/")", std::nullopt},
      {"null", std::nullopt},
      {"42", std::nullopt},
      {R"(["https://archivio.example/"])", std::nullopt},
      {R"({"url":"https://archivio.example/"})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The added space puts a byte after the value, so finish() must still step over it to reach
    // the end of the data.
    for_each_source(c.value + " ", [&](std::string_view source, json_text::Reader& reader) {
      SCOPED_TRACE(c.value + " / " + std::string(source));
      auto url = web_url_from_reader(reader);
      ASSERT_TRUE(url.has_value()) << url.error().message();
      EXPECT_EQ(*url, c.expected);
      EXPECT_TRUE(reader.finish().has_value());
    });
  }
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A link member holding anything but a text is passed over without building it, yet judged
// as the any-value reader judges a value: the same failures at the same places, the nesting
// budget included, and the reader left at the same byte.
TEST(WebUrlFromReader, JudgesAnyOtherValueAsTheAnyValueReaderDoes) {
  // Bare nesting of 127 and 128 levels, and 127 arrays inside one object, which makes 128 levels
  // as well, probe the nesting budget.
  const std::vector<std::string> bodies = {
      "null",
      "[true, false, null, -0.5e3, \"x\"]",
      R"({"a": [1, 2, {"b": null}], "c": {}, "a": "again"})",
      "[{}, [], [[]]]",
      "1e400",
      R"({"a": [-1e400, 1e-400]})",
      "1e",
      nested_arrays(127),
      nested_arrays(128),
      R"({"a": )" + nested_arrays(127).append("}"),
      "[1,",
      "[1 2]",
      "[1,]",
      R"({"a" 1})",
      "{,}",
      R"({"a": 1,})",
      "tru",
      "-",
      "01",
      R"(["\uDC00"])",
      "[\"a\x01\"]",
      "{\"\xC0\": 1}",
      "",
  };
  for (const std::string& body : bodies) {
    json_text::TextReader any_reader(body);
    auto any = json_text::any_value_from_text(any_reader);
    for_each_source(body, [&](std::string_view source, json_text::Reader& reader) {
      SCOPED_TRACE(testing::Message() << body.substr(0, 40) << " / " << source);
      auto url = web_url_from_reader(reader);
      if (!any) {
        ASSERT_FALSE(url.has_value());
        EXPECT_EQ(url.error(), any.error());
        // Leaves only the lambda, so the next source and body still run; where a failed reader
        // stands is not compared.
        return;
      }
      ASSERT_TRUE(url.has_value()) << url.error().message();
      EXPECT_EQ(*url, std::nullopt);
      EXPECT_EQ(reader.column(), any_reader.column());
      // A level entered but not given back by one of the two readers would show here.
      EXPECT_EQ(reader.budget(), any_reader.budget());
    });
  }
}

TEST(LenientReaders, FailOnlyOnMalformedJson) {
  for (const std::string body : {"[1,", "{\"a\" 1}", "tru"}) {
    SCOPED_TRACE(body);
    // Each call gets a fresh reader, since a failed read has already used up part of the body.
    json_text::TextReader for_number(body);
    EXPECT_FALSE(lenient_u64_from_reader(for_number).has_value());
    json_text::TextReader for_url(body);
    EXPECT_FALSE(web_url_from_reader(for_url).has_value());
  }
}

TEST(OptionalContentText, KeepsATextAndDropsEveryOtherType) {
  struct Case {
    std::string value;
    std::optional<std::string> expected;
  };
  // An empty text is kept as an empty text, distinct from the none that null gives.
  const std::vector<Case> cases = {
      {R"("Acme")", "Acme"}, {R"("")", ""},           {"null", std::nullopt},
      {"3", std::nullopt},   {"false", std::nullopt}, {R"(["Acme"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    json_text::TextReader reader(c.value);
    auto text = json_text::optional_content_text_from_text(reader);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
  }
  json_text::TextReader malformed("nul");
  EXPECT_EQ(json_text::optional_content_text_from_text(malformed).error().kind(),
            DecodeErrorKind::EofWhileParsingValue);
}

}  // namespace json_text_lenient_readers_test
}  // namespace
}  // namespace protocol
