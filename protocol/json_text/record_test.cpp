/*
 * Checks how a declared record is read from JSON text: its two forms, its rules for absent,
 * repeated and unknown members, the kind and column of its failures, and its use of the nesting
 * budget. Tests with several inputs keep them in a table. `for_each_source` hands each body to the
 * check through seven readers, one over memory and six over scripted streams, so a case holds
 * whichever way the bytes arrive. Failure tables name a piece of the body instead of a column, and
 * `Where` turns it into a number just before the comparison.
 */
#include "protocol/json_text/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/lenient_readers.h"
#include "protocol/json_text/test_records.h"
#include "protocol/json_text/test_sources.h"

namespace protocol::json_text {
namespace {
namespace json_text_record_test {

using test_support::for_each_source;
using Kind = DecodeErrorKind;

using test_records::full_sample;
using test_records::Inner;
using test_records::minimal_sample;
using test_records::Sample;
using test_records::Token;

// Text for assertion messages, covering both surprises: a body that should read but fails, and one
// that should fail but yields a record.
std::string describe(const Result<Sample>& result) {
  if (!result) return "failure: " + result.error().message();
  return "record named " + result->name;
}

// A body that must read, with the record it must give. Several bodies share one expected record,
// which is how the two forms and the different spellings are shown to be equivalent.
struct Success {
  std::string_view name;
  std::string body;
  Sample expected;
};

// Presence rules depend on the form. In the object form `note`, `root_id` and `size` may be left
// out. In the array form the elements may stop after `inner`, because `root_id` and `size` then
// take their defaults, but the place of `note` has to be filled, here with null.
TEST(RecordFromText, ReadsBothFormsAndAppliesPresenceRules) {
  // 200 levels is more than the budget allows for values that are read (the budget test below
  // fails at 128), so the case using it passes only if skipping an unknown member leaves the
  // budget alone.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Sample kFull = full_sample();
  const Sample kMinimal = minimal_sample();
  const std::vector<Success> cases = {
      {"object form",
       R"({"name":"n","count":7,"active":true,"note":"hi","tags":["a","b"],)"
       R"("inner":{"id":"i","flag":false},"root_id":"r","size":12})",
       kFull},
      {"array form", R"(["n",7,true,"hi",["a","b"],["i",false],"r",12])", kFull},
      {"members in any order, unknown members of any kind anywhere, repeated unknown keys",
       R"({"x":[1,{"y":null}],"size":12,"inner":{"flag":false,"zz":{},"id":"i"},"x":"again",)"
       R"("root_id":"r","tags":["a","b"],"note":"hi","active":true,"count":7,"name":"n"})",
       kFull},
      {"absent optional, defaulted and lenient members",
       R"({"name":"n","count":7,"active":true,"tags":[],"inner":{"id":"i"}})", kMinimal},
      {"array form leaves members with defaults off its end", R"(["n",7,true,null,[],["i"]])",
       kMinimal},
      {"array form ending after the defaulted member", R"(["n",7,true,null,[],["i"],"0"])",
       kMinimal},
      {"null optional members are none",
       R"({"name":"n","count":7,"active":true,"note":null,"tags":[],"inner":{"id":"i","flag":null},"size":null})",
       kMinimal},
      {"an unknown member nested 200 deep is skipped",
       R"({"name":"n","count":7,"deep":)" + deep + R"(,"active":true,"tags":[],"inner":["i"]})",
       kMinimal},
      {"a key written with escapes matches",
       R"({"\u006eame":"n","c\u006Funt":7,"active":true,"tags":[],"inner":{"id":"i"}})", kMinimal},
      {"whitespace between every token",
       " \r\n{ \"name\" :\t\"n\" ,\n \"count\" : 7 , \"active\" : true , \"tags\" : [ ] , "
       "\"inner\" : [ \"i\" ] }\n\n",
       kMinimal},
  };
  for (const Success& c : cases) {
    // Each call gets a fresh reader over the same body; a reader is used up by one read and can't
    // be shared between cases.
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::string(source));
      // `read_body` also requires that nothing but whitespace follows the record, so the trailing
      // newlines of the whitespace case are covered here too.
      auto record = read_body<Sample>(reader);
      // A failed ASSERT returns from this lambda alone, so the remaining sources and cases still
      // run. It also guards the dereference below.
      ASSERT_TRUE(record.has_value()) << describe(record);
      EXPECT_EQ(*record, c.expected);
      // Each level entered for a record or a list must be given back. A missing `leave` would
      // still produce the right record here and show up only as a smaller budget.
      EXPECT_EQ(reader.budget(), kNestingBudget);
    });
  }
}

// A record with a lenient member.
struct Counted {
  std::string name;
  std::optional<std::uint64_t> size;

  static constexpr auto json_declaration() {
    // The codec named for `size` replaces the usual one for its type: a value it can't use becomes
    // an empty optional instead of a failure. `name` stays required and strict.
    return json_record::declare<Counted>(
        "Counted", json_record::required("name", &Counted::name),
        json_record::optional<LenientU64Member>("size", &Counted::size));
  }
};

// A lenient member accepts any well-formed value but keeps just plain unsigned integers up to the
// 64-bit maximum. The spelling counts, not the amount: `12e0` equals twelve and is still dropped,
// as is the quoted "12".
TEST(RecordFromText, LenientMemberKeepsOnlyAnUnsignedIntegerAndStillCountsAsSeen) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  // The object and nested array entries also prove that a dropped value is consumed whole; if part
  // of it were left behind, the record's closing brace would not be found next.
  const std::vector<Case> cases = {
      {"12", 12},     {"18446744073709551615", 18446744073709551615u},
      {"\"12\"", {}}, {"-3", {}},
      {"1.5", {}},    {"12e0", {}},
      {"null", {}},   {"true", {}},
      {"{}", {}},     {"[1,{\"a\":[2]}]", {}},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"name":"n","size":)" + c.value + "}";
    for_each_source(body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(c.value + " / " + std::string(source));
      auto record = read_body<Counted>(reader);
      ASSERT_TRUE(record.has_value()) << record.error().message();
      // Compares the one member of interest, since `Counted` defines no equality.
      EXPECT_EQ(record->size, c.expected);
    });
  }
  // Given twice, it fails even though the first value was dropped.
  const std::string twice = R"({"name":"n","size":"x","size":1})";
  // The first value is read successfully as empty, so `size` is marked as seen, and the second key
  // fails before its value is looked at.
  for_each_source(twice, [&](std::string_view source, Reader& reader) {
    SCOPED_TRACE(source);
    auto record = read_body<Counted>(reader);
    ASSERT_FALSE(record.has_value());
    DecodeError expected = DecodeError::duplicate_field("size");
    // The second key's closing quote is at column 29 of this body, and the failure is placed one
    // past it, on the colon.
    expected.set_position(1, 30);
    EXPECT_EQ(record.error(), expected) << record.error().message();
  });
}

// Where a failure is expected: at the first occurrence of a text, right after it, or at its
// last occurrence. Bodies are one line.
struct Where {
  // At suits a fault found before its character is consumed, such as a wrong bracket or a missing
  // member at the closing brace. After suits one found once a key or a scalar has been read.
  // AtLast picks the outer closing brace when nested ones come first.
  enum class How { At, After, AtLast };
  How how;
  std::string text;

  // Turns a zero-based offset into a one-based column. For `nul` with After, the offset is 0 and
  // the length 3, giving column 4; for the empty body, At with an empty text gives column 1.
  std::size_t column_in(std::string_view body) const {
    const std::size_t found = how == How::AtLast ? body.rfind(text) : body.find(text);
    // Catches a table entry whose text isn't in its body. The check doesn't stop the test: `npos`
    // plus one wraps to 0, so the column computed after it is meaningless.
    EXPECT_NE(found, std::string_view::npos) << text;
    return found + 1 + (how == How::After ? text.size() : 0);
  }
};
// Takes the first occurrence, so the text must not appear earlier in the body for another reason.
Where at(std::string text) { return {Where::How::At, std::move(text)}; }
// The text may carry leading context to select the right place, as `,3` does for a list element;
// the column depends on where the text ends, not on how much context precedes it.
Where after(std::string text) { return {Where::How::After, std::move(text)}; }
Where at_last(std::string text) { return {Where::How::AtLast, std::move(text)}; }

struct Failure {
  std::string_view name;
  std::string body;
  // Kind and details, without a meaningful position; the test loop fills that in from `where`.
  DecodeError expected;
  Where where;
};

// The position 1, 1 is a placeholder that the test loop overwrites.
DecodeError syntax(Kind kind) { return DecodeError::syntax(kind, 1, 1); }

// The members every failing body needs but the one it is about.
constexpr std::string_view kRest = R"("count":7,"active":true,"tags":[],"inner":["i"])";

// Puts the given members first, so a search for the first occurrence meets them before the shared
// rest. `kRest` writes `inner` as an array, which leaves the outer closing brace as the last one
// in the body.
std::string with_rest(std::string_view members) {
  return "{" + std::string(members) + "," + std::string(kRest) + "}";
}

// Each body is compared against one complete expected error. Where a body has several faults, the
// first one met in reading order must win: a repeated key beats the malformed value behind it, and
// a bad `count` beats the members still missing after it.
TEST(RecordFromText, FailsWithTheKindDetailsAndPositionOfTheFirstFault) {
  using FV = FoundValue;
  // For numbers, the kind of error depends on the spelling. 4294967296 and -1 are integers outside
  // the range of u32, so they are invalid values; 1.0, 1e3 and -0 are taken as floating and are
  // invalid types. An array that ends early reports how many elements it had: `["n",7,true]` stops
  // at `note`, position 3, which has no default in this form, hence length 3.
  const std::vector<Failure> cases = {
      // Repeated members fail before their second value is looked at.
      {"repeated member", with_rest(R"("name":"n","name":"n")"),
       DecodeError::duplicate_field("name"), after(R"("name":"n","name")")},
      {"repeated member after a null", with_rest(R"("name":"n","note":null,"note":"x")"),
       DecodeError::duplicate_field("note"), after(R"("note":null,"note")")},
      {"repeated member with a malformed second value",
       with_rest(R"("name":"n","name":"n","name":tru)"), DecodeError::duplicate_field("name"),
       after(R"("name":"n","name")")},
      // Missing members: the first in declaration order, at the closing brace.
      {"missing first required member", R"({"active":true})", DecodeError::missing_field("name"),
       at_last("}")},
      {"missing member after a present one", R"({"name":"n","tags":[]})",
       DecodeError::missing_field("count"), at_last("}")},
      {"key differing in case is not the member", with_rest(R"("Name":"n")"),
       DecodeError::missing_field("name"), at_last("}")},
      {"missing member of a nested record", R"({"name":"n","count":7,"inner":{"flag":true}})",
       DecodeError::missing_field("id"), at("}")},
      // Wrong types and values, with what was found.
      {"number for a text", with_rest(R"("name":5)"),
       DecodeError::invalid_type(FV::integer(5), "a string"), after(R"("name":5)")},
      {"null for a text", with_rest(R"("name":null)"),
       DecodeError::invalid_type(FV::null(), "a string"), after(R"("name":null)")},
      {"null for a member with a default", with_rest(R"("name":"n","root_id":null)"),
       DecodeError::invalid_type(FV::null(), "a string"), after(R"("root_id":null)")},
      {"list for a text", with_rest(R"("name":["n"])"),
       DecodeError::invalid_type(FV::array(), "a string"), at(R"(["n"])")},
      {"largest u32 plus one", R"({"name":"n","count":4294967296})",
       DecodeError::invalid_value(FV::integer(4294967296), "u32"), after("4294967296")},
      {"negative for u32", R"({"name":"n","count":-1})",
       DecodeError::invalid_value(FV::negative_integer(-1), "u32"), after("-1")},
      {"fraction for u32", R"({"name":"n","count":1.0})",
       DecodeError::invalid_type(FV::floating(1.0), "u32"), after("1.0")},
      {"exponent for u32", R"({"name":"n","count":1e3})",
       DecodeError::invalid_type(FV::floating(1000.0), "u32"), after("1e3")},
      {"minus zero for u32", R"({"name":"n","count":-0})",
       DecodeError::invalid_type(FV::floating(-0.0), "u32"), after("-0")},
      {"number written as a text", R"({"name":"n","count":"7"})",
       DecodeError::invalid_type(FV::string("7"), "u32"), after(R"("7")")},
      {"null for a flag", R"({"name":"n","count":7,"active":null})",
       DecodeError::invalid_type(FV::null(), "a boolean"), after("null")},
      {"0 for a flag", R"({"name":"n","count":7,"active":0})",
       DecodeError::invalid_type(FV::integer(0), "a boolean"), after(":0")},
      {"text for a flag", R"({"name":"n","count":7,"active":"true"})",
       DecodeError::invalid_type(FV::string("true"), "a boolean"), after(R"("true")")},
      {"null for a list", R"({"name":"n","count":7,"active":true,"tags":null})",
       DecodeError::invalid_type(FV::null(), "a sequence"), after("null")},
      {"object for a list", R"({"name":"n","count":7,"active":true,"tags":{}})",
       DecodeError::invalid_type(FV::object(), "a sequence"), at("{}")},
      {"a bad list element fails the whole list",
       R"({"name":"n","count":7,"active":true,"tags":["a","b",3,"d"]})",
       DecodeError::invalid_type(FV::integer(3), "a string"), after(",3")},
      {"number for a nested record", R"({"name":"n","count":7,"active":true,"tags":[],"inner":5})",
       DecodeError::invalid_type(FV::integer(5), "struct Inner"), after(":5")},
      // The record itself.
      {"text for the record", R"("n")", DecodeError::invalid_type(FV::string("n"), "struct Sample"),
       after(R"("n")")},
      {"null for the record", "null", DecodeError::invalid_type(FV::null(), "struct Sample"),
       after("null")},
      {"flag for the record", "true", DecodeError::invalid_type(FV::boolean(true), "struct Sample"),
       after("true")},
      {"number for the record", " 3 ", DecodeError::invalid_type(FV::integer(3), "struct Sample"),
       after("3")},
      {"no value can begin", "}", syntax(Kind::ExpectedValue), at("}")},
      {"malformed literal for the record", "nul", syntax(Kind::EofWhileParsingValue), after("nul")},
      {"empty body", "", syntax(Kind::EofWhileParsingValue), at("")},
      // The array form.
      {"empty array", "[]", DecodeError::invalid_length(0, "struct Sample with 8 elements"),
       at("]")},
      {"array ending before a positional optional", R"(["n",7,true])",
       DecodeError::invalid_length(3, "struct Sample with 8 elements"), at("]")},
      {"array longer than the record", R"(["n",7,true,null,[],["i"],"r",12,"extra"])",
       syntax(Kind::TrailingCharacters), at(R"("extra")")},
      {"comma before the closing bracket", R"(["n",7,true,null,[],["i"],"r",12,])",
       syntax(Kind::TrailingComma), at_last("]")},
      {"comma before the bracket, early", R"(["n",7,])", syntax(Kind::TrailingComma), at("]")},
      {"elements without comma", R"(["n" 7])", syntax(Kind::ExpectedListCommaOrEnd), at("7")},
      {"array ends in the middle", R"(["n",7)", syntax(Kind::EofWhileParsingList), after("7")},
      // The object form's syntax.
      {"comma before the closing brace", R"({"name":"n",})", syntax(Kind::TrailingComma), at("}")},
      {"key not a text", "{name:1}", syntax(Kind::KeyMustBeAString), at("name")},
      {"key without colon", R"({"name" "n"})", syntax(Kind::ExpectedColon), at(R"("n")")},
      {"members without comma", R"({"name":"n" "count":7})", syntax(Kind::ExpectedObjectCommaOrEnd),
       at(R"("count")")},
      {"object ends in the middle", R"({"name":"n")", syntax(Kind::EofWhileParsingObject),
       after(R"("n")")},
      {"malformed unknown member", with_rest(R"("name":"n","x":[1,])"), syntax(Kind::TrailingComma),
       at("]")},
      {"bad text in an unknown member", with_rest(R"("name":"n","x":{"y":"\q"})"),
       syntax(Kind::InvalidEscape), at("q")},
      // After the record.
      {"character after the record", with_rest(R"("name":"n")") + " x",
       syntax(Kind::TrailingCharacters), at("x")},
      {"second value after the record", with_rest(R"("name":"n")") + "{}",
       syntax(Kind::TrailingCharacters), at_last("{")},
  };
  for (const Failure& c : cases) {
    // A copy, because the table is const and the position has to be set on the error itself.
    DecodeError expected = c.expected;
    expected.set_position(1, c.where.column_in(c.body));
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::string(source));
      auto record = read_body<Sample>(reader);
      ASSERT_FALSE(record.has_value()) << describe(record);
      EXPECT_EQ(record.error(), expected)
          << "got " << record.error().message() << "\nwanted " << expected.message();
    });
  }
}

// A record whose member takes any value, to reach the nesting budget through values a record
// reads (and compare with values it skips).
struct Holder {
  std::optional<nlohmann::json> any;

  static constexpr auto json_declaration() {
    // `any` is optional so that a body holding just an unknown key still gives a record instead of
    // failing for a missing member.
    return json_record::declare<Holder>(
        "Holder", json_record::optional<json_record::AnyValue>("any", &Holder::any));
  }
};

// Builds an object with one member whose value is `depth` arrays inside each other; depth 2 with
// key `any` gives `{"any":[[]]}`. Depth must be at least 1, since 0 leaves the key without a
// value.
std::string holder_with(std::string_view key, std::size_t depth) {
  return "{\"" + std::string(key) + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Fixes the limit from both sides: 127 open levels pass and the 128th fails, with the record's own
// brace counted as the first.
TEST(RecordFromText, NestingBudgetCountsTheRecordAndWhatItReadsButNotWhatItSkips) {
  // The record's brace and 126 arrays: 127 levels open.
  const std::string within = holder_with("any", 126);
  for_each_source(within, [&](std::string_view source, Reader& reader) {
    SCOPED_TRACE(source);
    auto record = read_body<Holder>(reader);
    ASSERT_TRUE(record.has_value()) << record.error().message();
    // The compact dump has to reproduce the brackets exactly, which shows that no level was lost
    // at the deepest permitted nesting.
    EXPECT_EQ(record->any->dump(), std::string(126, '[') + std::string(126, ']'));
  });

  // One array more than before: the brace and 127 arrays make 128 levels.
  const std::string beyond = holder_with("any", 127);
  for_each_source(beyond, [&](std::string_view source, Reader& reader) {
    SCOPED_TRACE(source);
    auto record = read_body<Holder>(reader);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind(), Kind::RecursionLimitExceeded);
    // `{"any":` fills columns 1 to 7, so the first bracket is at column 8 and the 127th at 134.
    // The failure is placed on the bracket that exceeds the budget, not after it.
    EXPECT_EQ(record.error().column(), 8u + 126u);  // the 127th bracket
  });

  // The same value under a key the record does not know is skipped.
  const std::string skipped = holder_with("unknown", 500);
  // `Holder` sets no frame option, so unknown values go through the skip that takes no budget, and
  // 500 levels pass where 127 arrays under a known key fail.
  for_each_source(skipped, [&](std::string_view source, Reader& reader) {
    SCOPED_TRACE(source);
    auto record = read_body<Holder>(reader);
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_FALSE(record->any.has_value());
  });
}

// A secret record's errors give the type of the value found but not the value itself, so 5 is
// reported as "integer" and the text as "string". Position and expectation are kept.
TEST(RecordFromText, FailuresOfASecretRecordNameTypesOnly) {
  struct Case {
    std::string body;
    std::string message;
  };
  // The second fault lies inside `inner`, whose own declaration is not secret. The mark is added
  // when the error passes out through `Token`, so it covers failures at any depth below it.
  const std::vector<Case> cases = {
      {R"({"token":5})", "invalid type: integer, expected a string at line 1 column 11"},
      {R"({"token":"s3cr3t","inner":{"id":"i","flag":"s3cr3t"}})",
       "invalid type: string, expected a boolean at line 1 column 52"},
  };
  for (const Case& c : cases) {
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(c.body + " / " + std::string(source));
      auto record = read_body<Token>(reader);
      ASSERT_FALSE(record.has_value());
      EXPECT_TRUE(record.error().secret());
      EXPECT_EQ(record.error().message(), c.message);
    });
  }
}

// A nested record must end right after its own bracket, or the list would not find the comma or
// closing bracket that follows. The elements mix both forms and vary the spaces around the commas.
TEST(RecordFromText, NestedRecordsReadBetweenOtherValuesLeaveTheReaderAfterThem) {
  const std::string body = R"([{"id":"a"}, ["b", true] ,{"id":"c","flag":false}])";
  for_each_source(body, [&](std::string_view source, Reader& reader) {
    SCOPED_TRACE(source);
    auto list = read_list<json_record::RecordOf<Inner>>(reader);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    // The first element leaves `flag` out, which must give an empty optional and not a value
    // carried over from a neighbouring record.
    EXPECT_EQ(*list, (std::vector<Inner>{{"a", {}}, {"b", true}, {"c", false}}));
    // `read_list` stops after its closing bracket without looking further, so the end of the data
    // is checked separately here.
    EXPECT_TRUE(reader.finish().has_value());
  });
}

}  // namespace json_text_record_test
}  // namespace
}  // namespace protocol::json_text
