/*
 * Decodes the members of a record from the pull reader, with separate failures for a wrong type
 * and a wrong value. Each strict reader skips whitespace and looks at the next byte before it lets
 * the reader consume a token; a byte that does not fit goes to one shared function that names what
 * was found. The optional forms take a null first and otherwise hand over to the strict reader of
 * the type. The lenient text reader instead builds the whole value first, so a value of another
 * type gives none, not a failure.
 */
#include "protocol/json_text/readers.h"

#include <limits>
#include <utility>

namespace protocol::json_text {
namespace {

// Leaves out '+' and '.', which cannot begin a JSON number, and kEnd, which is -1 and matches
// nothing here. '-' is let in so that -5 is reported as a wrong value rather than a wrong type.
bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Reads an unsigned integer no larger than `max`; `expected` names the type in failures.
Result<std::uint64_t> unsigned_from_text(Reader& reader, std::uint64_t max,
                                         std::string_view expected) {
  if (!starts_number(reader.peek_after_whitespace())) {
    return std::unexpected(wrong_type_here(reader, expected));
  }
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  // For u16, 70000 is unsigned but above 65535 and -1 is negative: both leave the switch for the
  // wrong-value failure. 1.0 and 18446744073709551616 are floating and fail as a wrong type,
  // whatever max is.
  switch (number->kind) {
    case Number::Kind::Unsigned:
      if (number->unsigned_value <= max) return number->unsigned_value;
      break;
    case Number::Kind::Negative:
      break;
    case Number::Kind::Floating:
      return std::unexpected(
          reader.located(DecodeError::invalid_type(number->found(), std::string(expected))));
  }
  return std::unexpected(
      reader.located(DecodeError::invalid_value(number->found(), std::string(expected))));
}

template <typename T>
Result<std::optional<T>> optional_from_text(Reader& reader, Result<T> (*plain)(Reader&)) {
  auto null = take_null(reader);
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::optional<T>();
  // When no null was found, take_null consumed whitespace at most, so plain still sees the first
  // byte of the value.
  auto value = plain(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace

DecodeError wrong_type_here(Reader& reader, std::string_view expected) {
  auto found = reader.read_found();
  if (!found) return std::move(found.error());
  return reader.located(DecodeError::invalid_type(std::move(*found), std::string(expected)));
}

Result<bool> take_null(Reader& reader) {
  if (reader.peek_after_whitespace() != 'n') return false;
  // An n commits to the literal: "nul" is a failure here, not an answer of false.
  if (auto null = reader.read_null(); !null) return std::unexpected(std::move(null.error()));
  return true;
}

Result<std::string> string_from_text(Reader& reader) {
  if (reader.peek_after_whitespace() != '"') {
    return std::unexpected(wrong_type_here(reader, "a string"));
  }
  std::string text;
  if (auto read = reader.read_string(text); !read) return std::unexpected(std::move(read.error()));
  return text;
}

Result<bool> bool_from_text(Reader& reader) {
  const int c = reader.peek_after_whitespace();
  if (c != 't' && c != 'f') return std::unexpected(wrong_type_here(reader, "a boolean"));
  return reader.read_bool();
}

Result<std::uint16_t> u16_from_text(Reader& reader) {
  auto value = unsigned_from_text(reader, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!value) return std::unexpected(std::move(value.error()));
  // The cast loses nothing, as max has already kept the value to 65535.
  return static_cast<std::uint16_t>(*value);
}

Result<std::uint32_t> u32_from_text(Reader& reader) {
  auto value = unsigned_from_text(reader, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<std::uint32_t>(*value);
}

Result<std::uint64_t> u64_from_text(Reader& reader) {
  return unsigned_from_text(reader, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::optional<std::string>> optional_string_from_text(Reader& reader) {
  return optional_from_text<std::string>(reader, string_from_text);
}

Result<std::optional<bool>> optional_bool_from_text(Reader& reader) {
  return optional_from_text<bool>(reader, bool_from_text);
}

Result<std::optional<std::uint32_t>> optional_u32_from_text(Reader& reader) {
  return optional_from_text<std::uint32_t>(reader, u32_from_text);
}

Result<std::optional<std::uint64_t>> optional_u64_from_text(Reader& reader) {
  return optional_from_text<std::uint64_t>(reader, u64_from_text);
}

Result<std::optional<nlohmann::json>> any_value_from_text(Reader& reader) {
  auto value = reader.read_lenient_value();
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->is_null()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(std::move(*value));
}

Result<std::optional<std::string>> optional_content_text_from_text(Reader& reader) {
  auto value = any_value_from_text(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  // The test for none must come first, since a null left no value whose type could be asked.
  if (!*value || !(*value)->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*value)->get_ref<std::string&>()));
}

}  // namespace protocol::json_text
