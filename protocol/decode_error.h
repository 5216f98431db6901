// The one failure every protocol decoder returns, whether it reads JSON text (in memory or from a
// stream) or a parsed JSON value. It keeps what went wrong as data (a kind and that kind's
// details, and where reading stopped) and words it only when asked, so tests and callers can
// decide by kind while the log and the client's "json: " errors get one consistent sentence.
//
// The value that was met is kept apart from its JSON type: a failure inside a record that
// carries secrets (tokens) is marked secret, which drops the value and leaves only its type in
// the message, so no token can reach a log line through a decoding failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace protocol {

// The JSON type of a value a decoder met. Numbers are told apart the way readers classify them:
// a non-negative integer, a negative integer, or a floating number.
enum class JsonType : std::uint8_t {
  Null,
  Boolean,
  Integer,
  NegativeInteger,
  Float,
  String,
  Array,
  Object,
};

// A value a decoder met where it expected something else. `value` holds the value's text for
// booleans ("true"), numbers (decimal; floats in their shortest form) and strings (the decoded
// content); it is empty for null, arrays, objects and whenever the value was withheld.
struct FoundValue {
  JsonType type = JsonType::Null;
  std::string value;

  static FoundValue null() { return {JsonType::Null, {}}; }
  static FoundValue boolean(bool value);
  static FoundValue integer(std::uint64_t value);
  static FoundValue negative_integer(std::int64_t value);
  static FoundValue floating(double value);
  static FoundValue string(std::string value) { return {JsonType::String, std::move(value)}; }
  static FoundValue array() { return {JsonType::Array, {}}; }
  static FoundValue object() { return {JsonType::Object, {}}; }

  friend bool operator==(const FoundValue&, const FoundValue&) = default;
};

enum class DecodeErrorKind : std::uint8_t {
  // Raised by record, member and enum readers on either path.
  InvalidType,     // found, expected
  InvalidValue,    // found, expected
  InvalidLength,   // count, expected
  MissingField,    // field
  DuplicateField,  // field
  UnknownVariant,  // found (the name met, a string), accepted
  Custom,          // text

  // Raised by the JSON text reader: the body is not well-formed JSON, or could not be read.
  EofWhileParsingValue,
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  KeyMustBeAString,
  TrailingComma,
  TrailingCharacters,
  ExpectedValue,
  MalformedLiteral,  // begins like true, false or null but is not that word
  InvalidNumber,
  NumberOutOfRange,  // a floating number beyond the range of a double
  InvalidEscape,
  LoneSurrogate,  // a \u escape of a surrogate without its partner
  InvalidUtf8,
  ControlCharacterInString,
  RecursionLimitExceeded,
  Io,  // the byte source failed; text
};

// The expectation of a member name that is not a text.
inline constexpr std::string_view kExpectFieldIdentifier = "field identifier";

// Not shared between threads: a failure belongs to the decoding that raised it.
class DecodeError {
 public:
  static DecodeError invalid_type(FoundValue found, std::string expected);
  static DecodeError invalid_value(FoundValue found, std::string expected);
  static DecodeError invalid_length(std::uint64_t count, std::string expected);
  static DecodeError missing_field(std::string field);
  static DecodeError duplicate_field(std::string field);
  // `accepted` are the names the reader knows, in declaration order.
  static DecodeError unknown_variant(std::string found, std::span<const std::string_view> accepted);
  static DecodeError custom(std::string text);
  static DecodeError io(std::string text);
  // One of the syntax kinds, which carry no details but their position.
  static DecodeError syntax(DecodeErrorKind kind, std::size_t line, std::size_t column);

  DecodeErrorKind kind() const { return kind_; }
  const FoundValue& found() const { return found_; }
  const std::string& expected() const { return expected_; }
  std::uint64_t count() const { return count_; }
  const std::string& field() const { return field_; }
  const std::vector<std::string>& accepted() const { return accepted_; }
  const std::string& text() const { return text_; }

  // Lines count from 1, columns are bytes from 1; a failure met while reading a parsed value has
  // no position in any text and keeps line and column 0.
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }
  DecodeError& set_position(std::size_t line, std::size_t column);

  // Called when the failure leaves a record that carries secrets: drops the value met and keeps
  // its type only. It cannot be undone.
  DecodeError& mark_secret();
  bool secret() const { return secret_; }

  // The sentence for logs and client errors, with " at line L column C" when there is a
  // position, e.g. "invalid type: null, expected a string at line 1 column 15".
  std::string message() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  explicit DecodeError(DecodeErrorKind kind) : kind_(kind) {}
  static DecodeError with_found(DecodeErrorKind kind, FoundValue found, std::string expected);
  static DecodeError with_field(DecodeErrorKind kind, std::string field);
  static DecodeError with_text(DecodeErrorKind kind, std::string text);

  DecodeErrorKind kind_;
  FoundValue found_;
  std::string expected_;
  std::uint64_t count_ = 0;
  std::string field_;
  std::vector<std::string> accepted_;
  std::string text_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  bool secret_ = false;
};

}  // namespace protocol
