/*
 * Checks how a whole record is built from a parsed JSON value: which forms are accepted, which
 * members may be absent, and which failure is reported when several are possible. Bodies are
 * written as text, parsed, and then read through the declaration of the sample record, so effects
 * of the parser, such as sorted keys and repeated keys merged into one, are part of what is
 * tested. Tables pair a body with the complete expected result. Further tests set this path
 * against the text path on the same bodies, look at the message of a secret record, and call the
 * list reader directly on values built in code.
 */
#include "protocol/json_value/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/lenient_readers.h"
#include "protocol/json_text/record.h"
#include "protocol/json_text/test_records.h"
#include "protocol/json_value/parse.h"

namespace protocol::json_value {
namespace {
namespace json_value_record_test {

using FV = FoundValue;

using test_records::full_sample;
using test_records::Inner;
using test_records::minimal_sample;
using test_records::Sample;
using test_records::Token;

// A parse failure comes back through the same Result as a record failure, so a body with broken
// syntax shows up as a mismatch with the expected record or error.
Result<Sample> decode(std::string_view body) {
  auto value = parse_body(body);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_record<Sample>(std::move(*value));
}

// Text for a failed expectation only: the comparison itself covers all members, so two records
// that print the same name here can still differ.
std::string describe(const Result<Sample>& result) {
  if (!result) return "failure: " + result.error().message();
  return "record named " + result->name;
}

// `members` (ending in a comma) followed by the members every body needs, closed. Built by
// appending: g++ 12 warns wrongly about the same text joined with operator+.
std::string with_rest(std::string_view members) {
  // The prefix has to bring the opening brace. With {"name":"n","count":7, in front, the result is
  // a complete body in which note, root_id and size are absent and the inner record stands in its
  // array form.
  std::string body(members);
  body.append(R"("active":true,"tags":[],"inner":["i"]})");
  return body;
}

// One body and the whole result expected of it, either the record or the error, so that successes
// and failures can share a loop.
struct Case {
  std::string_view name;
  std::string body;
  Result<Sample> expected;
};

TEST(RecordFromValue, ReadsBothFormsAndAppliesPresenceRules) {
  // The full bodies give all eight members, the minimal ones leave out what the declaration
  // allows. In the array form, members with defaults may be missing from the end: six elements are
  // enough, and root_id and size are then filled in. The optional note has no such default, so its
  // place must be held by null. The repeated key case succeeds because the object holds one entry
  // per key by the time the record is read.
  const std::vector<Case> cases = {
      {"object form",
       R"({"name":"n","count":7,"active":true,"note":"hi","tags":["a","b"],)"
       R"("inner":{"id":"i","flag":false},"root_id":"r","size":12})",
       full_sample()},
      {"array form", R"(["n",7,true,"hi",["a","b"],["i",false],"r",12])", full_sample()},
      {"another order, unknown members holding anything",
       R"({"z":[{"a":1},{"b":[null]}],"size":12,"root_id":"r","inner":["i",false],)"
       R"("tags":["a","b"],"note":"hi","active":true,"count":7,"name":"n","0":{}})",
       full_sample()},
      {"a key repeated in the text reaches the record once, with its last value",
       R"({"name":"first","count":1,"count":7,"active":true,"tags":[],"inner":{"id":"i"},)"
       R"("name":"n"})",
       minimal_sample()},
      {"absent optional and defaulted members",
       R"({"name":"n","count":7,"active":true,"tags":[],"inner":{"id":"i"}})", minimal_sample()},
      {"array form leaves members with defaults off its end", R"(["n",7,true,null,[],["i"]])",
       minimal_sample()},
      {"null optional members are none",
       R"({"name":"n","count":7,"active":true,"note":null,"tags":[],"inner":{"id":"i"},"size":null})",
       minimal_sample()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode(c.body);
    EXPECT_EQ(decoded, c.expected) << describe(decoded);
  }
}

TEST(RecordFromValue, FailsWithoutPositionWithTheFirstFaultInKeyOrder) {
  // Members are visited in key order, so "count" fails before "name" is looked at. Absent members
  // are checked only after the walk, which is why {"count":-1} reports the bad number and not the
  // missing name. For arrays the length reported depends on the case: nine elements give 9, the
  // eight taken plus the one remaining, while ["n",7,true] gives 3, the position of the first
  // member that found no element and has no default. The row with -0 expects a floating value,
  // hence wrong type where -5 is a wrong value.
  const std::vector<Case> cases = {
      {"of two bad members the key sorting first", with_rest(R"({"name":1,"count":"x",)"),
       std::unexpected(DecodeError::invalid_type(FV::string("x"), "u32"))},
      {"a bad member before a missing one", R"({"count":-1})",
       std::unexpected(DecodeError::invalid_value(FV::negative_integer(-1), "u32"))},
      {"missing member with an unknown one present", with_rest(R"({"count":7,"unknown":[1],)"),
       std::unexpected(DecodeError::missing_field("name"))},
      {"largest u32 plus one", with_rest(R"({"name":"n","count":4294967296,)"),
       std::unexpected(DecodeError::invalid_value(FV::integer(4294967296), "u32"))},
      {"fraction for u32", with_rest(R"({"name":"n","count":7.0,)"),
       std::unexpected(DecodeError::invalid_type(FV::floating(7.0), "u32"))},
      {"minus zero for u64", with_rest(R"({"name":"n","count":7,"size":-0,)"),
       std::unexpected(DecodeError::invalid_type(FV::floating(-0.0), "u64"))},
      {"negative for u64", with_rest(R"({"name":"n","count":7,"size":-5,)"),
       std::unexpected(DecodeError::invalid_value(FV::negative_integer(-5), "u64"))},
      {"null for a member with a default", with_rest(R"({"name":"n","count":7,"root_id":null,)"),
       std::unexpected(DecodeError::invalid_type(FV::null(), "a string"))},
      {"null for a list", R"({"name":"n","count":7,"active":true,"tags":null,"inner":["i"]})",
       std::unexpected(DecodeError::invalid_type(FV::null(), "a sequence"))},
      {"object for a list", R"({"name":"n","count":7,"active":true,"tags":{},"inner":["i"]})",
       std::unexpected(DecodeError::invalid_type(FV::object(), "a sequence"))},
      {"a bad list element",
       R"({"name":"n","count":7,"active":true,"tags":["a",false],"inner":["i"]})",
       std::unexpected(DecodeError::invalid_type(FV::boolean(false), "a string"))},
      {"a nested record's missing member",
       R"({"name":"n","count":7,"active":true,"tags":[],"inner":{}})",
       std::unexpected(DecodeError::missing_field("id"))},
      {"array longer than the record", R"(["n",7,true,null,[],["i"],"r",12,"extra"])",
       std::unexpected(DecodeError::invalid_length(9, "fewer elements in array"))},
      {"array ending before a positional optional", R"(["n",7,true])",
       std::unexpected(DecodeError::invalid_length(3, "struct Sample with 8 elements"))},
      {"empty array", "[]",
       std::unexpected(DecodeError::invalid_length(0, "struct Sample with 8 elements"))},
      {"text for the record", R"("n")",
       std::unexpected(DecodeError::invalid_type(FV::string("n"), "struct Sample"))},
      {"number for the record", "3",
       std::unexpected(DecodeError::invalid_type(FV::integer(3), "struct Sample"))},
      {"flag for the record", "false",
       std::unexpected(DecodeError::invalid_type(FV::boolean(false), "struct Sample"))},
      {"null for the record", "null",
       std::unexpected(DecodeError::invalid_type(FV::null(), "struct Sample"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode(c.body);
    EXPECT_EQ(decoded, c.expected) << describe(decoded);
    if (!decoded) {
      EXPECT_EQ(decoded.error().line(), 0u);
    }
  }
}

// The deliberate differences between the two paths, on the same bodies.
TEST(RecordFromValue, DiffersFromTheTextPathWhereAParsedValueMust) {
  // The text path fails on all the bodies in this table, so only the value path needs a way to say
  // that the record is read.
  struct Difference {
    std::string_view name;
    std::string body;
    DecodeErrorKind text_path;
    std::optional<DecodeErrorKind> value_path;  // none: the value path reads the record
  };
  // The last row has the same kind on both paths; what differs there is the member reported, which
  // the kind cannot show and the two checks after the loop do.
  const std::vector<Difference> cases = {
      {"repeated member", with_rest(R"({"name":"a","name":"n","count":7,)"),
       DecodeErrorKind::DuplicateField, std::nullopt},
      {"array longer than the record", R"(["n",7,true,null,[],["i"],"r",12,"extra"])",
       DecodeErrorKind::TrailingCharacters, DecodeErrorKind::InvalidLength},
      {"two bad members", R"({"name":1,"count":"x","active":true,"tags":[],"inner":["i"]})",
       DecodeErrorKind::InvalidType, DecodeErrorKind::InvalidType},
  };
  for (const Difference& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = json_text::read_body<Sample>(c.body);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind(), c.text_path);
    // A failure of the text path has a real position, in contrast to the zero line of the value
    // path.
    EXPECT_NE(text.error().line(), 0u);
    const auto value = decode(c.body);
    if (c.value_path) {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().kind(), *c.value_path);
    } else {
      // The later "n" replaced "a" in the parser, so the record equals the minimal sample.
      EXPECT_EQ(value, minimal_sample()) << describe(value);
    }
  }
  // Of two bad members, the text path reports the first in the text, the value path the key
  // that sorts first.
  const std::string two_bad = R"({"name":1,"count":"x","active":true,"tags":[],"inner":["i"]})";
  EXPECT_EQ(json_text::read_body<Sample>(two_bad).error().expected(), "a string");
  EXPECT_EQ(decode(two_bad).error().expected(), "u32");
}

TEST(RecordFromValue, FailuresOfASecretRecordNameTypesOnly) {
  // Keys sort as "inner" before "token", and "flag" before "id" inside it, so the text given for
  // flag is what fails. An ordinary record would quote that text in its message. The mark is set
  // on the result of the outer record, so it also covers a failure that came up from the nested
  // one.
  auto value = parse_body(R"({"token":"s3cr3t","inner":{"id":"s3cr3t","flag":"s3cr3t"}})");
  ASSERT_TRUE(value.has_value());
  const auto record = read_record<Token>(std::move(*value));
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message(), "invalid type: string, expected a boolean");
}

TEST(RecordFromValue, ListsReadEveryElementOrFailAtTheFirstBadOne) {
  using Texts = json_record::ListOf<json_record::Text>;
  // An explicit array is needed: a default-constructed json is null, which the list reader refuses
  // with wrong type.
  nlohmann::json empty = nlohmann::json::array();
  EXPECT_EQ(Texts::from_value(empty), std::vector<std::string>{});
  nlohmann::json texts = {"a", "b"};
  EXPECT_EQ(text_list_items(texts), (std::vector<std::string>{"a", "b"}));
  // Reading stops at the 1, so the null behind it, which is just as wrong for a text, is never
  // reported.
  nlohmann::json mixed = {"a", 1, nullptr};
  EXPECT_EQ(Texts::from_value(mixed),
            std::unexpected(DecodeError::invalid_type(FV::integer(1), "a string")));
}

}  // namespace json_value_record_test
}  // namespace
}  // namespace protocol::json_value
