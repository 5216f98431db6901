/*
 * Matches file names against the ransomware list, writes the list in its cache form, and decodes
 * the list and the security-pause answer. Decoding follows the member tables in the header,
 * through read_record or read_body. The restore link takes a path of its own:
 * RestorePointLinkMember calls restore_point_url_from_reader and wraps what it gets.
 */
#include "protocol/ransomware.h"

#include "platform/text/unicode.h"
#include "protocol/json_text/lenient_readers.h"
#include "protocol/json_text/record.h"

namespace protocol {

bool RansomwareList::matches_name(std::string_view name) const {
  // The name is lowered once and the entries at each comparison, so the stored list stays as sent.
  // The string has to outlive the view made from it.
  const std::string lower_name = platform::unicode::to_lower(name);
  const std::string_view lowered = lower_name;
  for (const std::string& extension : extensions) {
    // "." alone or an entry without the leading dot would match far too much: ignored.
    if (extension.size() < 2 || extension.front() != '.') continue;
    if (lowered.ends_with(platform::unicode::to_lower(extension))) return true;
  }
  for (const std::string& note : ransom_notes) {
    if (lowered == platform::unicode::to_lower(note)) return true;
  }
  return false;
}

nlohmann::ordered_json RansomwareList::to_json() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  // Members appear in the order of these assignments, because ordered_json keeps insertion order.
  // Both arms are spelled as ordered_json so that the conditional has one type.
  value["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  if (updated_at) value["updated_at"] = *updated_at;
  // Tests presence, not value: a count of 0 is written.
  if (families) value["families"] = *families;
  value["extensions"] = extensions;
  value["ransom_notes"] = ransom_notes;
  return value;
}

}  // namespace protocol

namespace protocol {

std::expected<RansomwareList, DecodeError> RansomwareList::from_text(
    json_text::TextReader& reader) {
  return json_text::read_record<RansomwareList>(reader);
}

std::expected<RansomwareList, DecodeError> RansomwareList::from_reader(
    json_text::StreamReader& reader) {
  return json_text::read_record<RansomwareList>(reader);
}

std::expected<RansomwareList, DecodeError> RansomwareList::body_from_text(std::string_view body) {
  return json_text::read_body<RansomwareList>(body);
}

std::expected<RansomwareList, DecodeError> RansomwareList::body_from_reader(
    json_text::ByteStream& body) {
  return json_text::read_body<RansomwareList>(body);
}

std::expected<std::optional<std::string>, DecodeError>
SecurityPauseResult::restore_point_url_from_reader(json_text::Reader& reader) {
  return web_url_from_reader(reader);
}

std::expected<RestorePointLinkMember::Value, DecodeError> RestorePointLinkMember::from_text(
    json_text::Reader& reader) {
  auto link = SecurityPauseResult::restore_point_url_from_reader(reader);
  // An unsuitable value is no error here, but broken JSON is: [1,} as the link fails the whole
  // record.
  if (!link) return std::unexpected(std::move(link.error()));
  // Present, with or without a usable link: never the absent state.
  return Value(std::in_place, std::move(*link));
}

std::expected<SecurityPauseResult, DecodeError> SecurityPauseResult::from_text(
    json_text::TextReader& reader) {
  return json_text::read_record<SecurityPauseResult>(reader);
}

std::expected<SecurityPauseResult, DecodeError> SecurityPauseResult::from_reader(
    json_text::StreamReader& reader) {
  return json_text::read_record<SecurityPauseResult>(reader);
}

std::expected<SecurityPauseResult, DecodeError> SecurityPauseResult::body_from_text(
    std::string_view body) {
  return json_text::read_body<SecurityPauseResult>(body);
}

std::expected<SecurityPauseResult, DecodeError> SecurityPauseResult::body_from_reader(
    json_text::ByteStream& body) {
  return json_text::read_body<SecurityPauseResult>(body);
}

}  // namespace protocol
