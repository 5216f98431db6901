// Member readers and defaults that several records share on the text path: the lenient ones,
// which take a value of any JSON type and keep it only when it is usable (so they fail only on
// malformed JSON, the end of the data or the nesting budget), the default of an absent root
// identifier, and the decimal text of an identifier sent as a number.
//
// A lenient member still counts for repeated-member detection: a second occurrence fails the
// record even when the first one was of a type the reader turned into none.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "protocol/decode_error.h"
#include "protocol/json_text/reader.h"

namespace protocol {

// The decimal text of a signed 64-bit integer: "-" in front of negative values, no plus sign,
// no leading zeros.
std::string integer_to_text(std::int64_t value);

// The text "0": the default of an absent "root_id". A present "root_id" is read as a strict
// text.
std::string default_zero_id();

// Any value; a JSON integer from 0 to 18446744073709551615 gives that number, everything else
// (null, negative, fraction, exponent, texts, flags, arrays, objects) gives none.
std::expected<std::optional<std::uint64_t>, DecodeError> lenient_u64_from_reader(
    json_text::Reader& reader);

// Any value; a JSON text that passes the web-link check gives the checked link, everything else
// (a text that does not pass, null, any other type) gives none.
std::expected<std::optional<std::string>, DecodeError> web_url_from_reader(
    json_text::Reader& reader);
inline std::expected<std::optional<std::string>, DecodeError> web_url_from_text(
    json_text::Reader& reader) {
  return web_url_from_reader(reader);
}

// The two as member readers of a record declaration, for optional members:
//   json_record::optional<LenientU64Member>("size_bytes", &WorkspaceInfo::size_bytes)
struct LenientU64Member {
  using Value = std::optional<std::uint64_t>;
  static std::expected<Value, DecodeError> from_text(json_text::Reader& reader) {
    return lenient_u64_from_reader(reader);
  }
};

struct WebUrlMember {
  using Value = std::optional<std::string>;
  static std::expected<Value, DecodeError> from_text(json_text::Reader& reader) {
    return web_url_from_reader(reader);
  }
};

}  // namespace protocol
