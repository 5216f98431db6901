#include "service/state/markers.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "protocol/json_text/record.h"
#include "service/state/identity.h"
#include "service/state/root_paths.h"
#include "service/state/state_file.h"

namespace service::state {

using platform::std_fs::path_in;

namespace {

nlohmann::ordered_json identity_json(const std::string& server_url, const std::string& email) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["server_url"] = server_url;
  value["email"] = email;
  return value;
}

}  // namespace

std::expected<RootMarker, protocol::DecodeError> RootMarker::from_json(std::string_view text) {
  return protocol::json_text::read_body<RootMarker>(text);
}

std::string RootMarker::to_json() const {
  return protocol::compact_json(identity_json(server_url, email));
}

std::optional<RootMarker> RootMarker::read(const std::string& folder, std::string_view name) {
  return record_of(read_state_file<RootMarker>(path_in(folder, name), &RootMarker::from_json));
}

std::optional<RootMarker> RootMarker::read_at(int dir, std::string_view name) {
  return record_of(read_state_file_at<RootMarker>(dir, std::string(name), &RootMarker::from_json));
}

platform::FsResult<void> RootMarker::write(const RootMarker& marker, const std::string& folder,
                                           std::string_view name) {
  return platform::std_fs::replace_file(folder, name, marker.to_json(),
                                        platform::std_fs::FileAccess::UserFiles);
}

std::expected<FolderOwner, protocol::DecodeError> FolderOwner::from_json(std::string_view text) {
  return protocol::json_text::read_body<FolderOwner>(text);
}

std::string FolderOwner::to_json() const {
  return protocol::pretty_json(identity_json(server_url, email));
}

FolderOwner FolderOwner::for_account(std::string_view server_url, std::string_view email) {
  return FolderOwner{normalize_server_url(server_url), normalize_email(email)};
}

std::optional<FolderOwner> FolderOwner::read(const std::string& folder) {
  return record_of(
      read_state_file<FolderOwner>(path_in(folder, kOwnerMarker), &FolderOwner::from_json));
}

platform::FsResult<void> FolderOwner::write(const FolderOwner& owner, const std::string& folder) {
  return platform::std_fs::replace_file(folder, kOwnerMarker, owner.to_json(),
                                        platform::std_fs::FileAccess::UserFiles);
}

Binding Binding::for_root(std::string_view server_url, std::string_view email,
                          const std::string& root) {
  return Binding{normalize_server_url(server_url), normalize_email(email), canonical_root(root)};
}

std::expected<Binding, protocol::DecodeError> Binding::from_json(std::string_view text) {
  return protocol::json_text::read_body<Binding>(text);
}

std::optional<std::string> Binding::to_json() const {
  if (!platform::unicode::is_valid_utf8(local_root)) return std::nullopt;
  nlohmann::ordered_json value = identity_json(server_url, email);
  value["local_root"] = local_root;
  return protocol::pretty_json(value);
}

platform::FsResult<void> Binding::write(const Binding& binding, const std::string& state_folder) {
  const std::optional<std::string> text = binding.to_json();
  if (!text)
    return std::unexpected(platform::os_error(EILSEQ, path_in(state_folder, kBindingFile)));
  return platform::std_fs::replace_file(state_folder, kBindingFile, *text);
}

namespace {

std::optional<std::string> marker_text(ReadOutcome<std::string>&& text) {
  const auto* bytes = std::get_if<std::string>(&text);
  if (bytes == nullptr) return std::nullopt;
  const std::string_view trimmed = platform::unicode::trim_white_space(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> read_text_marker(const std::string& folder, std::string_view name) {
  return marker_text(read_state_text(path_in(folder, name)));
}

std::optional<std::string> read_text_marker_at(int dir, std::string_view name) {
  return marker_text(read_state_text_at(dir, std::string(name)));
}

platform::FsResult<void> write_text_marker(const std::string& folder, std::string_view name,
                                           std::string_view id) {
  return platform::std_fs::replace_file(folder, name, id, platform::std_fs::FileAccess::UserFiles);
}

std::optional<std::string> read_share_marker(const std::string& folder) {
  return read_text_marker(folder, kShareMarker);
}

}  // namespace service::state

namespace service::workspaces {

std::optional<std::string> read_workspace_marker(const std::string& folder) {
  return state::read_text_marker(folder, state::kWorkspaceMarker);
}

}  // namespace service::workspaces
