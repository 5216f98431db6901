/*
 * Instantiates the record templates for PleskBackupInfo here, so that the header needs only
 * forward declarations of the two readers; the positional pair goes through read_record, the
 * whole-body pair through read_body, each for memory and for a stream.
 */
#include "protocol/plesk_backup.h"

#include "protocol/json_text/record.h"

namespace protocol {

std::expected<PleskBackupInfo, DecodeError> PleskBackupInfo::from_text(
    json_text::TextReader& reader) {
  return json_text::read_record<PleskBackupInfo>(reader);
}

std::expected<PleskBackupInfo, DecodeError> PleskBackupInfo::from_reader(
    json_text::StreamReader& reader) {
  return json_text::read_record<PleskBackupInfo>(reader);
}

std::expected<PleskBackupInfo, DecodeError> PleskBackupInfo::body_from_text(std::string_view body) {
  return json_text::read_body<PleskBackupInfo>(body);
}

std::expected<PleskBackupInfo, DecodeError> PleskBackupInfo::body_from_reader(
    json_text::ByteStream& body) {
  return json_text::read_body<PleskBackupInfo>(body);
}

}  // namespace protocol
