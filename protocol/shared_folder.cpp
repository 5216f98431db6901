/*
 * Gives SharedList its four decoding entry points, each forwarding to a json_text template used
 * here, so that the header can do without json_text/record.h and merely forward-declare TextReader
 * and StreamReader.
 */
#include "protocol/shared_folder.h"

#include "protocol/json_text/record.h"

namespace protocol {

std::expected<SharedList, DecodeError> SharedList::from_text(json_text::TextReader& reader) {
  return json_text::read_record<SharedList>(reader);
}

std::expected<SharedList, DecodeError> SharedList::from_reader(json_text::StreamReader& reader) {
  return json_text::read_record<SharedList>(reader);
}

std::expected<SharedList, DecodeError> SharedList::body_from_text(std::string_view body) {
  return json_text::read_body<SharedList>(body);
}

std::expected<SharedList, DecodeError> SharedList::body_from_reader(json_text::ByteStream& body) {
  return json_text::read_body<SharedList>(body);
}

}  // namespace protocol
