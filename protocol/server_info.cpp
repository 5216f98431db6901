/*
 * Turns the server's JSON description into a ServerInfo and answers what that server can do. The
 * decoding functions only choose a reader for their source: one record at the current position, a
 * whole answer body, or a value that is already parsed. The queries read the decoded members
 * without changing them and can be asked in any order. Where a capability has both a flag and a
 * feature name, either one is enough.
 */
#include "protocol/server_info.h"

#include <algorithm>
#include <utility>

#include "protocol/json_text/record.h"
#include "protocol/json_value/record.h"
#include "protocol/web_url.h"

namespace protocol {
namespace {

// A flag counts only when the server said true; false and absent are alike.
bool said_true(const std::optional<bool>& flag) { return flag.value_or(false); }

}  // namespace

std::expected<ServerInfo, DecodeError> ServerInfo::from_text(json_text::TextReader& reader) {
  return json_text::read_record<ServerInfo>(reader);
}

std::expected<ServerInfo, DecodeError> ServerInfo::from_reader(json_text::StreamReader& reader) {
  return json_text::read_record<ServerInfo>(reader);
}

std::expected<ServerInfo, DecodeError> ServerInfo::body_from_text(std::string_view body) {
  return json_text::read_body<ServerInfo>(body);
}

std::expected<ServerInfo, DecodeError> ServerInfo::body_from_reader(json_text::ByteStream& body) {
  return json_text::read_body<ServerInfo>(body);
}

std::expected<ServerInfo, DecodeError> ServerInfo::from_value(nlohmann::json value) {
  return json_value::read_record<ServerInfo>(value);
}

bool ServerInfo::has_feature(std::string_view feature) const {
  return std::ranges::find(features, feature) != features.end();
}

std::optional<TrashLimits> ServerInfo::trash_limits_if_supported() const {
  // The object alone is not enough: a server that sends an empty trash object without the feature
  // name gets nullopt here, not the default limits.
  if (!trash || !has_feature(server_feature::kTrash)) return std::nullopt;
  return trash;
}

std::optional<LegalUrls> ServerInfo::checked_legal_urls() const {
  if (!said_true(legal_pages) || !legal_urls) return std::nullopt;
  std::optional<std::string> terms = checked_web_url(legal_urls->terms);
  std::optional<std::string> privacy = checked_web_url(legal_urls->privacy);
  std::optional<std::string> cookies = checked_web_url(legal_urls->cookies);
  std::optional<std::string> acceptable_use = checked_web_url(legal_urls->acceptable_use);
  if (!terms || !privacy || !cookies || !acceptable_use) return std::nullopt;
  std::optional<std::string> acceptance;
  // Stays empty both when the server sent no acceptance link and when the link fails the check, so
  // a caller cannot tell the two apart.
  if (legal_urls->acceptance) acceptance = checked_web_url(*legal_urls->acceptance);
  return LegalUrls{std::move(*terms), std::move(*privacy), std::move(*cookies),
                   std::move(*acceptable_use), std::move(acceptance)};
}

std::optional<std::uint32_t> ServerInfo::parallel_transfer_limit() const {
  // An absent cap and a cap of 0 both give nullopt, so a returned value is at least 1.
  if (!max_parallel_transfers || *max_parallel_transfers == 0) return std::nullopt;
  return max_parallel_transfers;
}

bool ServerInfo::supports_device_wipe() const {
  // A flag of false does not veto the feature list: false together with "device_wipe" in the list
  // still gives true.
  return said_true(device_wipe) || has_feature(server_feature::kDeviceWipe);
}

bool ServerInfo::has_trash_operation_id() const {
  return has_feature(server_feature::kTrashOperationId);
}

bool ServerInfo::supports_browser_login() const {
  return said_true(browser_login) || has_feature(server_feature::kBrowserLogin);
}

bool ServerInfo::supports_security_pause() const {
  return said_true(security_pause) || has_feature(server_feature::kSecurityPause);
}

bool ServerInfo::supports_ransomware_list() const {
  return said_true(ransomware_list) || has_feature(server_feature::kRansomwareList);
}

bool features_include_tus(const std::vector<std::string>& features) {
  return std::find(features.begin(), features.end(), server_feature::kTus) != features.end();
}

}  // namespace protocol
