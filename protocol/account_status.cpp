/*
 * Decodes account records by passing each entry point to the shared record templates, and decides
 * what an account may use from its features and modules lists and the server's description. The
 * tests differ in what an empty features list means, so they cannot share one rule.
 */
#include "protocol/account_status.h"

#include <algorithm>
#include <utility>

#include "protocol/json_text/record.h"

namespace protocol {
namespace {

bool names(const std::vector<std::string>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

bool server_names(const ServerInfo* server, std::string_view feature) {
  return server != nullptr && server->has_feature(feature);
}

}  // namespace

TenantRef default_zero_text() { return TenantRef{}; }

std::expected<AccountStatus, DecodeError> AccountStatus::from_text(json_text::TextReader& reader) {
  return json_text::read_record<AccountStatus>(reader);
}

std::expected<AccountStatus, DecodeError> AccountStatus::from_reader(
    json_text::StreamReader& reader) {
  return json_text::read_record<AccountStatus>(reader);
}

std::expected<AccountStatus, DecodeError> AccountStatus::body_from_text(std::string_view body) {
  return json_text::read_body<AccountStatus>(body);
}

std::expected<AccountStatus, DecodeError> AccountStatus::body_from_reader(
    json_text::ByteStream& body) {
  return json_text::read_body<AccountStatus>(body);
}

bool AccountStatus::has_feature(std::string_view feature) const { return names(features, feature); }

bool AccountStatus::trash_enabled() const {
  return features.empty() || has_feature(account_feature::kTrash);
}

bool AccountStatus::shared_enabled(const ServerInfo* server) const {
  return server_names(server, account_feature::kShared) &&
         (features.empty() || has_feature(account_feature::kShared));
}

bool AccountStatus::workspaces_enabled(const ServerInfo* server) const {
  // A non-empty list overrides the server both ways: one holding only "trash" turns workspaces off
  // though the server names them, and one holding "workspaces" turns them on even when server is
  // null.
  if (!features.empty()) return has_feature(account_feature::kWorkspaces);
  return server_names(server, account_feature::kWorkspaces);
}

bool AccountStatus::plesk_backup_enabled() const {
  // Unlike the trash test, an empty features list means off here. An absent modules list does not
  // object, while a present but empty one yields false and turns the folder off.
  return has_feature(account_feature::kPleskBackup) &&
         lists_module(account_feature::kPleskBackup).value_or(true);
}

std::optional<bool> AccountStatus::lists_module(std::string_view module) const {
  if (!modules) return std::nullopt;
  return names(*modules, module);
}

}  // namespace protocol
