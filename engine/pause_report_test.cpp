/*
 * Checks the reader of the stored pause report from two sides: reports written by `serialize` must
 * come back equal, and handwritten texts must give an exact report or an exact error. Errors are
 * compared whole, with their position, so a change in where the reader stops also fails a case.
 */
#include "engine/pause_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace pause_report_test {

using protocol::DecodeError;
using protocol::DecodeErrorKind;
using protocol::FoundValue;
using protocol::SecurityPauseReport;

std::unexpected<DecodeError> fails(DecodeError error, std::size_t column) {
  error.set_position(1, column);
  return std::unexpected(std::move(error));
}

// Only words the failure message; the comparison itself is made on the `expected` values.
std::string describe(const std::expected<SecurityPauseReport, DecodeError>& report) {
  return report ? report->serialize() : report.error().message();
}

TEST(ParsePauseReport, WrittenTextsReadBack) {
  // Covers a report with no members, a full one, partly filled ones, zero beside the largest
  // 64-bit count (2^64 - 1), and a reason whose quote, backslash and tab need escaping next to a
  // two-byte UTF-8 character.
  const std::vector<SecurityPauseReport> reports = {
      {},
      {"ransomware_name", 64, 300, "2025-03-07T09:05:00Z"},
      {"mass_changes", {}, {}, {}},
      {{}, 0, 18446744073709551615u, {}},
      {"\"\\\t\xC3\xA8", {}, {}, "x"},
  };
  for (const SecurityPauseReport& report : reports) {
    EXPECT_EQ(parse_pause_report(report.serialize()), report) << report.serialize();
  }
}

TEST(ParsePauseReport, ReadingRules) {
  struct Case {
    std::string_view name;
    std::string text;
    std::expected<SecurityPauseReport, DecodeError> expected;
  };
  // For a refused value the column is the one just after it: in {"changes":-1} the -1 fills
  // columns 12 and 13, so the error is at 14. A repeated name is likewise reported just after its
  // closing quote, at 23, before its value is read, so equal values don't excuse it. Trailing
  // characters are reported where they start: the second object of {}{} at 3.
  const std::vector<Case> cases = {
      {"empty object", "{}", SecurityPauseReport{}},
      {"nulls read as absent",
       R"({"reason":null,"changes":null,"window_seconds":null,"paused_at":null})",
       SecurityPauseReport{}},
      {"any order, unknown members skipped, whitespace after",
       "{\"paused_at\":\"t\",\"extra\":[{}],\"reason\":\"r\"} \n",
       SecurityPauseReport{"r", {}, {}, "t"}},
      {"array form", R"(["r",1,2,"t"])", SecurityPauseReport{"r", 1, 2, "t"}},
      {"repeated member", R"({"reason":"a","reason":"a"})",
       fails(DecodeError::duplicate_field("reason"), 23)},
      {"negative count", R"({"changes":-1})",
       fails(DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64"), 14)},
      {"count as a text", R"({"changes":"64"})",
       fails(DecodeError::invalid_type(FoundValue::string("64"), "u64"), 16)},
      {"reason as a number", R"({"reason":1})",
       fails(DecodeError::invalid_type(FoundValue::integer(1), "a string"), 12)},
      {"not an object", R"("ransomware_name")",
       fails(DecodeError::invalid_type(FoundValue::string("ransomware_name"),
                                       "struct SecurityPauseReport"),
             18)},
      {"a second object", "{}{}",
       fails(DecodeError::syntax(DecodeErrorKind::TrailingCharacters, 1, 3), 3)},
      {"empty text", "",
       fails(DecodeError::syntax(DecodeErrorKind::EofWhileParsingValue, 1, 1), 1)},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_pause_report(c.text);
    EXPECT_EQ(parsed, c.expected) << c.name << ": " << describe(parsed) << " / "
                                  << describe(c.expected);
  }
}

}  // namespace pause_report_test
}  // namespace
}  // namespace engine
