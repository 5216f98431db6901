// The answer of the latest-cursor request of a space: the newest change cursor, from which the
// engine asks for the changes that follow. The first record read through the declaration frame,
// from a body in memory and from a streaming body alike.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/json_text/byte_stream.h"

namespace protocol {

namespace json_text {
class TextReader;
class StreamReader;
}  // namespace json_text

struct LatestCursor {
  std::string cursor;

  static constexpr auto json_declaration() {
    return json_record::declare<LatestCursor>(
        "LatestCursor", json_record::required("cursor", &LatestCursor::cursor));
  }

  // One record at the reader's position.
  static std::expected<LatestCursor, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<LatestCursor, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole answer body: the record, then nothing but whitespace.
  static std::expected<LatestCursor, DecodeError> body_from_text(std::string_view body);
  static std::expected<LatestCursor, DecodeError> body_from_reader(json_text::ByteStream& body);

  friend bool operator==(const LatestCursor&, const LatestCursor&) = default;
};

}  // namespace protocol
