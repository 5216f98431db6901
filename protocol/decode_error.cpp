/*
 * Builds decoding failures and words them. A factory fills in only the details that belong to its
 * kind and leaves the rest at their defaults, and the reader may then add a position or mark the
 * failure secret, in either order. No text is composed until message() is called, which picks the
 * sentence by kind, takes the details from the fields the factory filled, and adds the position
 * last. The kinds without details get their words from one table, which also decides what syntax()
 * accepts.
 */
#include "protocol/decode_error.h"

#include <fmt/format.h>

#include "platform/check.h"
#include "platform/text/render.h"

namespace protocol {
namespace {

// Both integer kinds share one word, so a reader of the message tells them apart only by the sign
// of the value, and not at all once the value is withheld.
std::string_view type_word(JsonType type) {
  switch (type) {
    case JsonType::Null:
      return "null";
    case JsonType::Boolean:
      return "boolean";
    case JsonType::Integer:
    case JsonType::NegativeInteger:
      return "integer";
    case JsonType::Float:
      return "floating point";
    case JsonType::String:
      return "string";
    case JsonType::Array:
      return "sequence";
    case JsonType::Object:
      return "map";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new type has no case.
  return "value";
}

// Text from outside written between backticks: escaped like a quoted text, so that a line
// break or a control character in it cannot break the message (or the log line) apart.
void append_ticked(std::string& out, std::string_view text) {
  std::string quoted = platform::render::quoted(text);
  out += '`';
  // Drops the quotation marks at both ends and keeps the escapes. A text of a, line break, b is
  // quoted as six characters, of which the middle four are kept. An empty text gives two
  // characters, so nothing is copied and two backticks remain.
  out.append(quoted, 1, quoted.size() - 2);
  out += '`';
}

void append_found(std::string& out, const FoundValue& found, bool secret) {
  out += type_word(found.type);
  // Has to come before the value is written: with the value cleared, an integer would otherwise be
  // worded with an empty pair of backticks.
  if (secret) return;
  switch (found.type) {
    case JsonType::Boolean:
    case JsonType::Integer:
    case JsonType::NegativeInteger:
    case JsonType::Float:
      // Written without escaping, because the factories for these types produce only digits, signs
      // and plain words. Strings come from the input and go through quoting below.
      out += " `";
      out += found.value;
      out += '`';
      return;
    case JsonType::String:
      out += ' ';
      platform::render::quote_to(out, found.value);
      return;
    case JsonType::Null:
    case JsonType::Array:
    case JsonType::Object:
      return;
  }
}

// Continues the sentence after the comma that message() has written. The wording depends on the
// count: none, one, two joined by "or", and from three on a list such as "expected one of `file`,
// `folder`, `link`".
void append_accepted(std::string& out, const std::vector<std::string>& accepted) {
  switch (accepted.size()) {
    case 0:
      out += "there are no variants";
      return;
    case 1:
      out += "expected `" + accepted[0] + '`';
      return;
    case 2:
      out += "expected `" + accepted[0] + "` or `" + accepted[1] + '`';
      return;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`' + accepted[i] + '`';
      }
      return;
  }
}

// A kind listed here counts as a syntax kind. A new one must get its words here too: without them
// syntax() stops at its check, and message() has nothing to say for it.
std::string_view syntax_text(DecodeErrorKind kind) {
  switch (kind) {
    case DecodeErrorKind::EofWhileParsingValue:
      return "EOF while parsing a value";
    case DecodeErrorKind::EofWhileParsingList:
      return "EOF while parsing a list";
    case DecodeErrorKind::EofWhileParsingObject:
      return "EOF while parsing an object";
    case DecodeErrorKind::EofWhileParsingString:
      return "EOF while parsing a string";
    case DecodeErrorKind::ExpectedColon:
      return "expected `:`";
    case DecodeErrorKind::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case DecodeErrorKind::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case DecodeErrorKind::KeyMustBeAString:
      return "key must be a string";
    case DecodeErrorKind::TrailingComma:
      return "trailing comma";
    case DecodeErrorKind::TrailingCharacters:
      return "trailing characters";
    case DecodeErrorKind::ExpectedValue:
      return "expected value";
    case DecodeErrorKind::MalformedLiteral:
      return "expected ident";
    case DecodeErrorKind::InvalidNumber:
      return "invalid number";
    case DecodeErrorKind::NumberOutOfRange:
      return "number out of range";
    case DecodeErrorKind::InvalidEscape:
      return "invalid escape";
    case DecodeErrorKind::LoneSurrogate:
      return "lone surrogate in hex escape";
    case DecodeErrorKind::InvalidUtf8:
      return "invalid UTF-8 in string";
    case DecodeErrorKind::ControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case DecodeErrorKind::RecursionLimitExceeded:
      return "recursion limit exceeded";
    // Covers the kinds that carry details, including Io, whose text comes from the byte source.
    // The empty result is what is_syntax_kind tests for.
    default:
      return {};
  }
}

bool is_syntax_kind(DecodeErrorKind kind) { return !syntax_text(kind).empty(); }

}  // namespace

FoundValue FoundValue::boolean(bool value) { return {JsonType::Boolean, value ? "true" : "false"}; }

FoundValue FoundValue::integer(std::uint64_t value) {
  return {JsonType::Integer, fmt::format("{}", value)};
}

FoundValue FoundValue::negative_integer(std::int64_t value) {
  return {JsonType::NegativeInteger, fmt::format("{}", value)};
}

FoundValue FoundValue::floating(double value) {
  // The shortest text that reads back as the same double; a whole number keeps a ".0" so it
  // still reads as floating ("10.0", not "10").
  std::string text = fmt::format("{}", value);
  // Looks for a sign that the text already reads as floating: a point, an exponent, or a letter of
  // "inf" or "nan". So "-0" becomes "-0.0", while "1.5", "1e+300" and "inf" stay as they are.
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return {JsonType::Float, std::move(text)};
}

// The constructor is private and takes only the kind, so it is the factories that keep kind and
// details matched. Fields a kind does not use keep their defaults, which lets the defaulted
// equality compare whole failures.
DecodeError DecodeError::with_found(DecodeErrorKind kind, FoundValue found, std::string expected) {
  DecodeError error(kind);
  error.found_ = std::move(found);
  error.expected_ = std::move(expected);
  return error;
}

DecodeError DecodeError::with_field(DecodeErrorKind kind, std::string field) {
  DecodeError error(kind);
  error.field_ = std::move(field);
  return error;
}

DecodeError DecodeError::with_text(DecodeErrorKind kind, std::string text) {
  DecodeError error(kind);
  error.text_ = std::move(text);
  return error;
}

DecodeError DecodeError::invalid_type(FoundValue found, std::string expected) {
  return with_found(DecodeErrorKind::InvalidType, std::move(found), std::move(expected));
}

DecodeError DecodeError::invalid_value(FoundValue found, std::string expected) {
  return with_found(DecodeErrorKind::InvalidValue, std::move(found), std::move(expected));
}

DecodeError DecodeError::invalid_length(std::uint64_t count, std::string expected) {
  DecodeError error(DecodeErrorKind::InvalidLength);
  error.count_ = count;
  error.expected_ = std::move(expected);
  return error;
}

DecodeError DecodeError::missing_field(std::string field) {
  return with_field(DecodeErrorKind::MissingField, std::move(field));
}

DecodeError DecodeError::duplicate_field(std::string field) {
  return with_field(DecodeErrorKind::DuplicateField, std::move(field));
}

DecodeError DecodeError::unknown_variant(std::string found,
                                         std::span<const std::string_view> accepted) {
  DecodeError error(DecodeErrorKind::UnknownVariant);
  // Stored as a found string, so mark_secret() clears an unknown name in the same way as any other
  // value.
  error.found_ = FoundValue::string(std::move(found));
  // Copies the names into owned strings, so the failure may outlive the caller's span and the text
  // behind it.
  error.accepted_.assign(accepted.begin(), accepted.end());
  return error;
}

DecodeError DecodeError::custom(std::string text) {
  return with_text(DecodeErrorKind::Custom, std::move(text));
}

DecodeError DecodeError::io(std::string text) {
  return with_text(DecodeErrorKind::Io, std::move(text));
}

DecodeError DecodeError::syntax(DecodeErrorKind kind, std::size_t line, std::size_t column) {
  // A kind such as MissingField would come out of here with its details empty, so the call is
  // refused at once. Custom and Io are refused as well, since they need their text.
  CHECK(is_syntax_kind(kind), "a failure with details needs its own constructor");
  DecodeError error(kind);
  error.set_position(line, column);
  return error;
}

DecodeError& DecodeError::set_position(std::size_t line, std::size_t column) {
  line_ = line;
  column_ = column;
  // Returns the same object, so a position can be chained onto a factory call. The reference is to
  // that object, so a chained temporary must be copied before the expression ends.
  return *this;
}

DecodeError& DecodeError::mark_secret() {
  // Both steps are needed: clearing removes the value from the data that found() exposes, and the
  // flag tells message() to leave out the place where the value would stand. The type, the
  // expectation and the accepted names stay, as the sentence still uses them.
  secret_ = true;
  found_.value.clear();
  return *this;
}

std::string DecodeError::message() const {
  std::string out;
  switch (kind_) {
    case DecodeErrorKind::InvalidType:
    case DecodeErrorKind::InvalidValue:
      out += kind_ == DecodeErrorKind::InvalidType ? "invalid type: " : "invalid value: ";
      append_found(out, found_, secret_);
      out += ", expected ";
      out += expected_;
      break;
    case DecodeErrorKind::InvalidLength:
      out += fmt::format("invalid length {}, expected {}", count_, expected_);
      break;
    case DecodeErrorKind::MissingField:
      out += "missing field `" + field_ + '`';
      break;
    case DecodeErrorKind::DuplicateField:
      out += "duplicate field `" + field_ + '`';
      break;
    case DecodeErrorKind::UnknownVariant:
      out += "unknown variant ";
      if (secret_) {
        // Stands in for the name that was met. The accepted names still follow, because they come
        // from the reader and not from the input.
        out += "(string)";
      } else {
        append_ticked(out, found_.value);
      }
      out += ", ";
      append_accepted(out, accepted_);
      break;
    case DecodeErrorKind::Custom:
    case DecodeErrorKind::Io:
      out += text_;
      break;
    // The remaining kinds are the syntax ones, whose words are fixed.
    default:
      out += syntax_text(kind_);
      break;
  }
  // Added after the kind's own words, so any kind can carry a position, and a failure from a
  // parsed value simply ends without one.
  if (has_position()) out += fmt::format(" at line {} column {}", line_, column_);
  return out;
}

}  // namespace protocol
