/*
 * Forwards the four decoding entry points of WorkspaceList to the generic record templates: the
 * from_ pair reads one list at the reader's current position, the body_ pair a complete body.
 */
#include "protocol/workspace.h"

#include "protocol/json_text/record.h"

namespace protocol {

std::expected<WorkspaceList, DecodeError> WorkspaceList::from_text(json_text::TextReader& reader) {
  return json_text::read_record<WorkspaceList>(reader);
}

std::expected<WorkspaceList, DecodeError> WorkspaceList::from_reader(
    json_text::StreamReader& reader) {
  return json_text::read_record<WorkspaceList>(reader);
}

std::expected<WorkspaceList, DecodeError> WorkspaceList::body_from_text(std::string_view body) {
  return json_text::read_body<WorkspaceList>(body);
}

std::expected<WorkspaceList, DecodeError> WorkspaceList::body_from_reader(
    json_text::ByteStream& body) {
  return json_text::read_body<WorkspaceList>(body);
}

}  // namespace protocol
