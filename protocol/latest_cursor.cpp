/*
 * Instantiates the record frame of the text path for LatestCursor, so that users of the header
 * need only the forward declared readers. The four functions pass the frame's result on unchanged;
 * what is accepted is decided by json_declaration alone.
 */
#include "protocol/latest_cursor.h"

#include "protocol/json_text/record.h"

namespace protocol {

std::expected<LatestCursor, DecodeError> LatestCursor::from_text(json_text::TextReader& reader) {
  return json_text::read_record<LatestCursor>(reader);
}

std::expected<LatestCursor, DecodeError> LatestCursor::from_reader(
    json_text::StreamReader& reader) {
  return json_text::read_record<LatestCursor>(reader);
}

std::expected<LatestCursor, DecodeError> LatestCursor::body_from_text(std::string_view body) {
  return json_text::read_body<LatestCursor>(body);
}

std::expected<LatestCursor, DecodeError> LatestCursor::body_from_reader(
    json_text::ByteStream& body) {
  return json_text::read_body<LatestCursor>(body);
}

}  // namespace protocol
