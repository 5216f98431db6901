// The strict member readers of the text path: one per JSON type a record member can have, each
// taking the reader positioned before the member's value (whitespace is skipped first) and
// giving the value or the failure. Records get them through their declaration
// (protocol/json_record.h); they are also the building blocks of hand-written member readers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/json_text/reader.h"

namespace protocol::json_text {

// The wrong-type failure for the value at the reader's position (read, if it is a scalar, to
// say what it is). Where no value can begin, or the scalar is malformed, that failure instead.
DecodeError wrong_type_here(Reader& reader, std::string_view expected);

// Skips whitespace and, when the literal null follows, consumes it and gives true.
Result<bool> take_null(Reader& reader);

// A JSON text, its escapes decoded: "a string".
Result<std::string> string_from_text(Reader& reader);
// true or false: "a boolean".
Result<bool> bool_from_text(Reader& reader);
// An integer from 0 to 65535: "u16". Negative or larger: wrong value; a fraction or an exponent:
// wrong type.
Result<std::uint16_t> u16_from_text(Reader& reader);
// An integer from 0 to 4294967295: "u32". Negative or larger: wrong value; a fraction or an
// exponent: wrong type.
Result<std::uint32_t> u32_from_text(Reader& reader);
// An integer from 0 to 18446744073709551615: "u64". Negative: wrong value; a fraction, an
// exponent or more than 64 bits: wrong type.
Result<std::uint64_t> u64_from_text(Reader& reader);

// null gives none; anything else goes to the plain reader.
Result<std::optional<std::string>> optional_string_from_text(Reader& reader);
Result<std::optional<bool>> optional_bool_from_text(Reader& reader);
Result<std::optional<std::uint32_t>> optional_u32_from_text(Reader& reader);
Result<std::optional<std::uint64_t>> optional_u64_from_text(Reader& reader);

// The streaming decoders know the same readers by these names.
inline Result<std::optional<std::string>> optional_string_from_reader(Reader& reader) {
  return optional_string_from_text(reader);
}
inline Result<std::optional<bool>> optional_bool_from_reader(Reader& reader) {
  return optional_bool_from_text(reader);
}
inline Result<std::optional<std::uint32_t>> optional_u32_from_reader(Reader& reader) {
  return optional_u32_from_text(reader);
}
inline Result<std::optional<std::uint64_t>> optional_u64_from_reader(Reader& reader) {
  return optional_u64_from_text(reader);
}

// Any value, built into a parsed value within the nesting budget; null gives none. Fails only
// on malformed JSON, the end of the data and the nesting budget. The base of the lenient
// readers, which judge the value once it is whole.
Result<std::optional<nlohmann::json>> any_value_from_text(Reader& reader);

// Lenient: null gives none, a text gives the text, any other value (read whole) gives none.
Result<std::optional<std::string>> optional_content_text_from_text(Reader& reader);

}  // namespace protocol::json_text
