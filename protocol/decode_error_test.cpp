/*
 * Pins down the exact wording of decoding failures and the data behind it. Most cases are rows of
 * a table: a failure built through its factory and the sentence it must give, run by one
 * parameterized test over three groups, without a position, with one, and marked secret. The plain
 * tests below look at the accessors instead, at the position before and after it is set, at what
 * marking a failure secret removes, and at equality. The last test expects the process to stop
 * when a factory is misused.
 */
#include "protocol/decode_error.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace decode_error_test {

// The three arrays have two, three and one names so that each reaches a different wording of the
// accepted names; an empty span in the table covers the fourth.
constexpr std::array<std::string_view, 2> kTwoNames{"password", "web_flow"};
constexpr std::array<std::string_view, 3> kThreeNames{"file", "folder", "link"};
constexpr std::array<std::string_view, 1> kOneName{"only"};

// One row of the table. The label and the message are views, so they must point at text that lives
// as long as the program, as string literals do; the failure is held by value.
struct MessageCase {
  std::string_view label;
  DecodeError error;
  std::string_view message;
};

// Needs no state of its own. It gives the groups below a common name, so that a single test body
// runs for all their rows.
class DecodeErrorMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(DecodeErrorMessage, IsWordedAsDocumented) {
  EXPECT_EQ(GetParam().error.message(), GetParam().message);
}

// GoogleTest builds the test's name from this, so a label must be made of letters and digits and
// be unique within its group. The same label may return in another group, because the group's name
// is part of the full test name.
std::string case_name(const testing::TestParamInfo<MessageCase>& info) {
  return std::string(info.param.label);
}

// None of these rows has a position, so each sentence ends with its details. The largest unsigned
// and the smallest signed 64-bit integers show that neither passes through a narrower or
// differently signed type. For floats the text is formed anew from the number: 3.6e3 is formatted
// as "3600" and then gets ".0". An empty unknown name still gets its two backticks. A quotation
// mark inside an unknown name stays escaped, although the name stands between backticks.
INSTANTIATE_TEST_SUITE_P(
    ValueFailures, DecodeErrorMessage,
    testing::Values(
        MessageCase{"MissingField", DecodeError::missing_field("cursor"), "missing field `cursor`"},
        MessageCase{"DuplicateField", DecodeError::duplicate_field("cursor"),
                    "duplicate field `cursor`"},
        MessageCase{"UnknownVariantTwoNames", DecodeError::unknown_variant("sso", kTwoNames),
                    "unknown variant `sso`, expected `password` or `web_flow`"},
        MessageCase{"UnknownVariantThreeNames", DecodeError::unknown_variant("Folder", kThreeNames),
                    "unknown variant `Folder`, expected one of `file`, `folder`, `link`"},
        MessageCase{"UnknownVariantOneName", DecodeError::unknown_variant("x", kOneName),
                    "unknown variant `x`, expected `only`"},
        MessageCase{"UnknownVariantNoNames", DecodeError::unknown_variant("x", {}),
                    "unknown variant `x`, there are no variants"},
        MessageCase{"UnknownVariantEmptyName", DecodeError::unknown_variant("", kTwoNames),
                    "unknown variant ``, expected `password` or `web_flow`"},
        // A name from outside cannot break the message apart.
        MessageCase{"UnknownVariantEscapesLineBreak",
                    DecodeError::unknown_variant("a\nb\t\"c", kTwoNames),
                    "unknown variant `a\\nb\\t\\\"c`, expected `password` or `web_flow`"},
        MessageCase{"InvalidTypeNull", DecodeError::invalid_type(FoundValue::null(), "a string"),
                    "invalid type: null, expected a string"},
        MessageCase{"InvalidTypeBoolean",
                    DecodeError::invalid_type(FoundValue::boolean(true), "a string"),
                    "invalid type: boolean `true`, expected a string"},
        MessageCase{"InvalidTypeFalse",
                    DecodeError::invalid_type(FoundValue::boolean(false), "u64"),
                    "invalid type: boolean `false`, expected u64"},
        MessageCase{"InvalidTypeInteger",
                    DecodeError::invalid_type(FoundValue::integer(7), "a string"),
                    "invalid type: integer `7`, expected a string"},
        MessageCase{"InvalidTypeLargestInteger",
                    DecodeError::invalid_type(
                        FoundValue::integer(std::numeric_limits<std::uint64_t>::max()), "a map"),
                    "invalid type: integer `18446744073709551615`, expected a map"},
        MessageCase{"InvalidTypeWholeFloat",
                    DecodeError::invalid_type(FoundValue::floating(10.0), "u64"),
                    "invalid type: floating point `10.0`, expected u64"},
        MessageCase{"InvalidTypeFloat", DecodeError::invalid_type(FoundValue::floating(1.5), "u32"),
                    "invalid type: floating point `1.5`, expected u32"},
        MessageCase{"InvalidTypeExponentFloat",
                    DecodeError::invalid_type(FoundValue::floating(3.6e3), "u64"),
                    "invalid type: floating point `3600.0`, expected u64"},
        MessageCase{"InvalidTypeString",
                    DecodeError::invalid_type(FoundValue::string("3600"), "u64"),
                    "invalid type: string \"3600\", expected u64"},
        MessageCase{"InvalidTypeStringEscaped",
                    DecodeError::invalid_type(FoundValue::string("a\\b\"c\n"), "u64"),
                    "invalid type: string \"a\\\\b\\\"c\\n\", expected u64"},
        MessageCase{"InvalidTypeArray",
                    DecodeError::invalid_type(FoundValue::array(), "struct LatestCursor"),
                    "invalid type: sequence, expected struct LatestCursor"},
        MessageCase{"InvalidTypeObject", DecodeError::invalid_type(FoundValue::object(), "unit"),
                    "invalid type: map, expected unit"},
        MessageCase{
            "FieldIdentifier",
            DecodeError::invalid_type(FoundValue::integer(5), std::string(kExpectFieldIdentifier)),
            "invalid type: integer `5`, expected field identifier"},
        MessageCase{"InvalidValueNegative",
                    DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64"),
                    "invalid value: integer `-1`, expected u64"},
        MessageCase{
            "InvalidValueSmallestNegative",
            DecodeError::invalid_value(
                FoundValue::negative_integer(std::numeric_limits<std::int64_t>::min()), "u32"),
            "invalid value: integer `-9223372036854775808`, expected u32"},
        MessageCase{"InvalidValueMap",
                    DecodeError::invalid_value(FoundValue::object(), "map with a single key"),
                    "invalid value: map, expected map with a single key"},
        MessageCase{
            "InvalidLengthRecord",
            DecodeError::invalid_length(1,
                                        "struct variant Command::SetShareSelected with 2 elements"),
            "invalid length 1, expected struct variant Command::SetShareSelected with 2 "
            "elements"},
        MessageCase{"InvalidLengthZero",
                    DecodeError::invalid_length(0, "struct LatestCursor with 1 element"),
                    "invalid length 0, expected struct LatestCursor with 1 element"},
        MessageCase{"Custom", DecodeError::custom("value is missing"), "value is missing"},
        MessageCase{"Io", DecodeError::io("body larger than 67108864 bytes"),
                    "body larger than 67108864 bytes"}),
    case_name);

// The positions are plain inputs here, not the result of reading a text. The first row has column
// 0 and must still show its position, because only the line number decides whether there is one.
// The rows near the end chain set_position onto failures with details, and their sentence must
// come out unchanged before the added position. One of them passes a temporary array of accepted
// names, which is gone when the message is made, so the row holds only if the failure copied the
// names.
INSTANTIATE_TEST_SUITE_P(
    Positioned, DecodeErrorMessage,
    testing::Values(
        MessageCase{"EofValue", DecodeError::syntax(DecodeErrorKind::EofWhileParsingValue, 1, 0),
                    "EOF while parsing a value at line 1 column 0"},
        MessageCase{"EofList", DecodeError::syntax(DecodeErrorKind::EofWhileParsingList, 3, 9),
                    "EOF while parsing a list at line 3 column 9"},
        MessageCase{"EofObject", DecodeError::syntax(DecodeErrorKind::EofWhileParsingObject, 1, 12),
                    "EOF while parsing an object at line 1 column 12"},
        MessageCase{"EofString", DecodeError::syntax(DecodeErrorKind::EofWhileParsingString, 2, 1),
                    "EOF while parsing a string at line 2 column 1"},
        MessageCase{"ExpectedColon", DecodeError::syntax(DecodeErrorKind::ExpectedColon, 1, 10),
                    "expected `:` at line 1 column 10"},
        MessageCase{"ExpectedListCommaOrEnd",
                    DecodeError::syntax(DecodeErrorKind::ExpectedListCommaOrEnd, 1, 5),
                    "expected `,` or `]` at line 1 column 5"},
        MessageCase{"ExpectedObjectCommaOrEnd",
                    DecodeError::syntax(DecodeErrorKind::ExpectedObjectCommaOrEnd, 1, 5),
                    "expected `,` or `}` at line 1 column 5"},
        MessageCase{"KeyMustBeAString",
                    DecodeError::syntax(DecodeErrorKind::KeyMustBeAString, 1, 2),
                    "key must be a string at line 1 column 2"},
        MessageCase{"TrailingComma", DecodeError::syntax(DecodeErrorKind::TrailingComma, 1, 7),
                    "trailing comma at line 1 column 7"},
        MessageCase{"TrailingCharacters",
                    DecodeError::syntax(DecodeErrorKind::TrailingCharacters, 1, 21),
                    "trailing characters at line 1 column 21"},
        MessageCase{"ExpectedValue", DecodeError::syntax(DecodeErrorKind::ExpectedValue, 1, 1),
                    "expected value at line 1 column 1"},
        MessageCase{"MalformedLiteral",
                    DecodeError::syntax(DecodeErrorKind::MalformedLiteral, 1, 4),
                    "expected ident at line 1 column 4"},
        MessageCase{"InvalidNumber", DecodeError::syntax(DecodeErrorKind::InvalidNumber, 1, 3),
                    "invalid number at line 1 column 3"},
        MessageCase{"NumberOutOfRange",
                    DecodeError::syntax(DecodeErrorKind::NumberOutOfRange, 1, 6),
                    "number out of range at line 1 column 6"},
        MessageCase{"InvalidEscape", DecodeError::syntax(DecodeErrorKind::InvalidEscape, 1, 4),
                    "invalid escape at line 1 column 4"},
        MessageCase{"LoneSurrogate", DecodeError::syntax(DecodeErrorKind::LoneSurrogate, 1, 8),
                    "lone surrogate in hex escape at line 1 column 8"},
        MessageCase{"InvalidUtf8", DecodeError::syntax(DecodeErrorKind::InvalidUtf8, 1, 3),
                    "invalid UTF-8 in string at line 1 column 3"},
        MessageCase{"ControlCharacter",
                    DecodeError::syntax(DecodeErrorKind::ControlCharacterInString, 2, 4),
                    "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                    "column 4"},
        MessageCase{"RecursionLimit",
                    DecodeError::syntax(DecodeErrorKind::RecursionLimitExceeded, 1, 128),
                    "recursion limit exceeded at line 1 column 128"},
        // A record reader's failure on the text path takes the reader's position.
        MessageCase{"MissingFieldAtPosition",
                    DecodeError::missing_field("cursor").set_position(1, 2),
                    "missing field `cursor` at line 1 column 2"},
        MessageCase{"InvalidTypeAtPosition",
                    DecodeError::invalid_type(FoundValue::null(), "a string").set_position(1, 15),
                    "invalid type: null, expected a string at line 1 column 15"},
        MessageCase{
            "UnknownVariantAtPosition",
            DecodeError::unknown_variant("sms",
                                         std::array<std::string_view, 2>{"totp", "recovery_code"})
                .set_position(4, 20),
            "unknown variant `sms`, expected `totp` or `recovery_code` at line 4 column "
            "20"},
        MessageCase{"IoAtPosition", DecodeError::io("connection reset").set_position(9, 1),
                    "connection reset at line 9 column 1"}),
    case_name);

// Inside a record that carries tokens, the value met never reaches the message: only its type.
INSTANTIATE_TEST_SUITE_P(
    Secret, DecodeErrorMessage,
    testing::Values(
        MessageCase{
            "String",
            DecodeError::invalid_type(FoundValue::string("eyJhbGciOi.secret"), "u64").mark_secret(),
            "invalid type: string, expected u64"},
        MessageCase{"Integer",
                    DecodeError::invalid_type(FoundValue::integer(12345), "a string").mark_secret(),
                    "invalid type: integer, expected a string"},
        MessageCase{
            "Negative",
            DecodeError::invalid_value(FoundValue::negative_integer(-3), "u64").mark_secret(),
            "invalid value: integer, expected u64"},
        MessageCase{"Float",
                    DecodeError::invalid_type(FoundValue::floating(2.5), "u64").mark_secret(),
                    "invalid type: floating point, expected u64"},
        MessageCase{"Boolean",
                    DecodeError::invalid_type(FoundValue::boolean(true), "a string").mark_secret(),
                    "invalid type: boolean, expected a string"},
        MessageCase{"Null", DecodeError::invalid_type(FoundValue::null(), "a string").mark_secret(),
                    "invalid type: null, expected a string"},
        MessageCase{"UnknownVariant",
                    DecodeError::unknown_variant("token-like", kTwoNames).mark_secret(),
                    "unknown variant (string), expected `password` or `web_flow`"},
        MessageCase{"MissingFieldUnchanged",
                    DecodeError::missing_field("refresh_token").mark_secret().set_position(1, 40),
                    "missing field `refresh_token` at line 1 column 40"}),
    case_name);

// Checks the stored type and text through the accessors, without the wording that message() puts
// around them.
TEST(DecodeError, KeepsTheValueApartFromItsType) {
  struct Case {
    FoundValue found;
    JsonType type;
    std::string_view value;
  };
  // 4294967296 is 2 to the power of 32, one more than 32 unsigned bits can hold, so a narrowed
  // integer would show. Negative zero must keep its sign and gain ".0", while 1e300 already has an
  // exponent and gains nothing. Null, array and object have no text, so their type alone
  // identifies them.
  const std::vector<Case> cases = {
      {FoundValue::null(), JsonType::Null, ""},
      {FoundValue::boolean(false), JsonType::Boolean, "false"},
      {FoundValue::integer(4294967296), JsonType::Integer, "4294967296"},
      {FoundValue::negative_integer(-7), JsonType::NegativeInteger, "-7"},
      {FoundValue::floating(-0.0), JsonType::Float, "-0.0"},
      {FoundValue::floating(1e300), JsonType::Float, "1e+300"},
      {FoundValue::string("trash"), JsonType::String, "trash"},
      {FoundValue::array(), JsonType::Array, ""},
      {FoundValue::object(), JsonType::Object, ""},
  };
  for (const Case& c : cases) {
    // The factory takes the value by copy, so the row stays intact for the comparisons that
    // follow.
    const DecodeError error = DecodeError::invalid_type(c.found, "unit");
    // The row's text serves as its label in a failed check; it is empty for null, array and
    // object.
    EXPECT_EQ(error.kind(), DecodeErrorKind::InvalidType) << c.value;
    EXPECT_EQ(error.found().type, c.type) << c.value;
    EXPECT_EQ(error.found().value, c.value);
    EXPECT_EQ(error.expected(), "unit");
  }
}

// Each factory must fill the fields of its own kind, so that callers can decide by data and need
// not search the sentence.
TEST(DecodeError, CarriesTheDetailsOfItsKind) {
  // The expectation is kept word for word; the count is stored as a number and formatted only in
  // the message.
  const DecodeError length = DecodeError::invalid_length(3, "2 elements in sequence");
  EXPECT_EQ(length.kind(), DecodeErrorKind::InvalidLength);
  EXPECT_EQ(length.count(), 3u);
  EXPECT_EQ(length.expected(), "2 elements in sequence");

  const DecodeError missing = DecodeError::missing_field("id");
  EXPECT_EQ(missing.kind(), DecodeErrorKind::MissingField);
  // Only the bare name is stored; the backticks around it belong to message().
  EXPECT_EQ(missing.field(), "id");

  const DecodeError duplicate = DecodeError::duplicate_field("cursor");
  EXPECT_EQ(duplicate.kind(), DecodeErrorKind::DuplicateField);
  EXPECT_EQ(duplicate.field(), "cursor");

  const DecodeError variant = DecodeError::unknown_variant("sso", kTwoNames);
  EXPECT_EQ(variant.kind(), DecodeErrorKind::UnknownVariant);
  // The name met is kept as a found value of string type, which is what allows marking the failure
  // secret to clear it.
  EXPECT_EQ(variant.found(), FoundValue::string("sso"));
  // Compared with a vector of strings in the order of the array, since the message lists the names
  // in the order they were given.
  EXPECT_EQ(variant.accepted(), (std::vector<std::string>{"password", "web_flow"}));

  const DecodeError custom = DecodeError::custom("value is missing");
  EXPECT_EQ(custom.kind(), DecodeErrorKind::Custom);
  EXPECT_EQ(custom.text(), "value is missing");

  // Io and Custom keep their text in the same field, so only the kind tells them apart.
  const DecodeError io = DecodeError::io("read failed");
  EXPECT_EQ(io.kind(), DecodeErrorKind::Io);
  EXPECT_EQ(io.text(), "read failed");
}

TEST(DecodeError, PositionIsZeroUntilSet) {
  DecodeError error = DecodeError::missing_field("id");
  EXPECT_FALSE(error.has_position());
  EXPECT_EQ(error.line(), 0u);
  EXPECT_EQ(error.column(), 0u);
  EXPECT_EQ(error.message(), "missing field `id`");

  // The returned reference is ignored here on purpose of the check: the call must change this
  // object itself and not a copy.
  error.set_position(2, 17);
  EXPECT_TRUE(error.has_position());
  EXPECT_EQ(error.line(), 2u);
  EXPECT_EQ(error.column(), 17u);

  // A syntax failure receives its position from the factory, with no separate call.
  const DecodeError syntax = DecodeError::syntax(DecodeErrorKind::TrailingComma, 5, 3);
  EXPECT_EQ(syntax.kind(), DecodeErrorKind::TrailingComma);
  EXPECT_EQ(syntax.line(), 5u);
  EXPECT_EQ(syntax.column(), 3u);
}

TEST(DecodeError, SecretDropsTheValueButKeepsItsType) {
  DecodeError error = DecodeError::invalid_type(FoundValue::string("refresh-abc"), "u64");
  // A new failure is not secret; the record reader has to ask for it.
  EXPECT_FALSE(error.secret());
  error.mark_secret();
  EXPECT_TRUE(error.secret());
  // The type must survive, because the sentence still says that a string was met.
  EXPECT_EQ(error.found().type, JsonType::String);
  // Checks the stored value itself. If only the message hid it, the text could still be reached
  // through found().
  EXPECT_EQ(error.found().value, "");
  EXPECT_EQ(error.message().find("refresh-abc"), std::string::npos);
}

TEST(DecodeError, EqualityComparesEveryDetail) {
  // Makes a new failure for every comparison, because set_position and mark_secret change the
  // object they are called on.
  const auto base = [] { return DecodeError::invalid_type(FoundValue::integer(1), "a string"); };
  EXPECT_EQ(base(), base());
  // Each line from here differs from the base in as few details as possible: first the kind alone,
  // then the value, then the type with the same text "1", then the expectation.
  EXPECT_NE(base(), DecodeError::invalid_value(FoundValue::integer(1), "a string"));
  EXPECT_NE(base(), DecodeError::invalid_type(FoundValue::integer(2), "a string"));
  EXPECT_NE(base(), DecodeError::invalid_type(FoundValue::string("1"), "a string"));
  EXPECT_NE(base(), DecodeError::invalid_type(FoundValue::integer(1), "a boolean"));
  EXPECT_NE(base(), base().set_position(1, 1));
  // The line is the same on both sides, so only the column can make these two differ.
  EXPECT_NE(base().set_position(1, 2), base().set_position(1, 1));
  // Marking changes two things at once, the flag and the stored "1", which becomes empty.
  EXPECT_NE(base(), base().mark_secret());
}

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why this test
// does not share the suite name above.
TEST(DecodeErrorDeathTest, SyntaxRefusesAKindWithDetails) {
  // The call runs in a child process, and the second argument is a pattern looked for in what that
  // process writes to its error output. It matches part of the text given to the check in
  // syntax(), so rewording that text means changing it here too.
  EXPECT_DEATH(DecodeError::syntax(DecodeErrorKind::MissingField, 1, 1), "own constructor");
}

}  // namespace decode_error_test
}  // namespace
}  // namespace protocol
