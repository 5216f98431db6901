// The small records that mark folders and bind an account to a local root, and the plain-text
// member markers.
//
// Inside the synced root: ".~sync-owner" (the `FolderOwner`, pretty JSON) in the root itself;
// ".~sync-workspaces", ".~sync-shared" and ".~sync-plesk-backup" (a `RootMarker`, compact JSON)
// in the folders that hold the members; ".~sync-workspace" and ".~sync-share" (the member's
// server id as plain text) in each member's folder. In a state folder: "binding.json" (the
// `Binding`, pretty JSON).
//
// A record matches an account when both texts are equal byte for byte; the callers store and
// pass the identity already normalised. Every write replaces the file atomically
// (platform/fs/whole_file.h): the markers inside the synced root with the modes of the user's
// own files, "binding.json" readable by its owner alone; the ".tmp" siblings of the markers begin
// with ".~" like the markers, so the engines never sync them. Readers follow
// service/state/state_file.h.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/fs_error.h"
#include "protocol/decode_error.h"
#include "protocol/json_record.h"

namespace service::state {

inline constexpr std::string_view kOwnerMarker = ".~sync-owner";
inline constexpr std::string_view kWorkspacesMarker = ".~sync-workspaces";
inline constexpr std::string_view kWorkspaceMarker = ".~sync-workspace";
inline constexpr std::string_view kSharedMarker = ".~sync-shared";
inline constexpr std::string_view kShareMarker = ".~sync-share";
inline constexpr std::string_view kPleskMarker = ".~sync-plesk-backup";
inline constexpr std::string_view kBindingFile = "binding.json";

// The account a member-holding folder belongs to.
struct RootMarker {
  std::string server_url;
  std::string email;

  static constexpr auto json_declaration() {
    return protocol::json_record::declare<RootMarker>(
        "RootMarker", protocol::json_record::required("server_url", &RootMarker::server_url),
        protocol::json_record::required("email", &RootMarker::email));
  }

  // The record from the whole text of a file.
  static std::expected<RootMarker, protocol::DecodeError> from_json(std::string_view text);
  // The compact text, as the file holds it.
  std::string to_json() const;

  // None when the file `name` inside `folder` is missing, not a regular file or not a record.
  static std::optional<RootMarker> read(const std::string& folder, std::string_view name);
  // The same for the folder open as `dir`.
  static std::optional<RootMarker> read_at(int dir, std::string_view name);
  [[nodiscard]] static platform::FsResult<void> write(const RootMarker& marker,
                                                      const std::string& folder,
                                                      std::string_view name);

  friend bool operator==(const RootMarker&, const RootMarker&) = default;
};

// The account the synced root belongs to, in its ".~sync-owner".
struct FolderOwner {
  std::string server_url;
  std::string email;

  static constexpr auto json_declaration() {
    return protocol::json_record::declare<FolderOwner>(
        "FolderOwner", protocol::json_record::required("server_url", &FolderOwner::server_url),
        protocol::json_record::required("email", &FolderOwner::email));
  }

  static std::expected<FolderOwner, protocol::DecodeError> from_json(std::string_view text);
  // The pretty text: four lines, no line feed after the closing brace.
  std::string to_json() const;

  // The owner record of the account, its identity normalised (service/state/identity.h).
  static FolderOwner for_account(std::string_view server_url, std::string_view email);

  static std::optional<FolderOwner> read(const std::string& folder);
  [[nodiscard]] static platform::FsResult<void> write(const FolderOwner& owner,
                                                      const std::string& folder);

  friend bool operator==(const FolderOwner&, const FolderOwner&) = default;
};

// Which account and local root a state folder belongs to, in its "binding.json".
struct Binding {
  std::string server_url;
  std::string email;
  std::string local_root;

  static constexpr auto json_declaration() {
    return protocol::json_record::declare<Binding>(
        "Binding", protocol::json_record::required("server_url", &Binding::server_url),
        protocol::json_record::required("email", &Binding::email),
        protocol::json_record::required("local_root", &Binding::local_root));
  }

  // The binding of the account, its identity normalised, to the root under its canonical path
  // (service/state/root_paths.h: canonical_root).
  static Binding for_root(std::string_view server_url, std::string_view email,
                          const std::string& root);

  static std::expected<Binding, protocol::DecodeError> from_json(std::string_view text);
  // The pretty text; none when the local root is not valid UTF-8 (a JSON text cannot hold it).
  std::optional<std::string> to_json() const;

  // Writes "binding.json" into the existing `state_folder`. A local root that is not valid
  // UTF-8 fails with InvalidName before anything is written.
  [[nodiscard]] static platform::FsResult<void> write(const Binding& binding,
                                                      const std::string& state_folder);

  friend bool operator==(const Binding&, const Binding&) = default;
};

// A plain-text member marker: the file's text trimmed of white space; none when the file is
// missing, unusable or holds only white space.
std::optional<std::string> read_text_marker(const std::string& folder, std::string_view name);
// The same for the folder open as `dir`.
std::optional<std::string> read_text_marker_at(int dir, std::string_view name);
// Writes the id as it is: no quotes, no line feed.
[[nodiscard]] platform::FsResult<void> write_text_marker(const std::string& folder,
                                                         std::string_view name,
                                                         std::string_view id);

// The share id in a shared folder's local folder.
std::optional<std::string> read_share_marker(const std::string& folder);

}  // namespace service::state

namespace service::workspaces {

// The workspace id in a workspace's folder.
std::optional<std::string> read_workspace_marker(const std::string& folder);

}  // namespace service::workspaces
