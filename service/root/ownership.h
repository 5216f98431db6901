// Whether a folder that already holds files belongs to the signed-in account, to another account
// or to nobody known, judged from the root's owner marker, the bindings of the state folders and
// the markers of the member-holding folders inside it. Nothing here fails on what it cannot
// read: an unreadable folder, entry, marker or binding is skipped or counts as absent.
//
// The identity is normalised before it is compared; markers and bindings are compared as
// stored, byte for byte.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "service/error_view.h"
#include "service/state/markers.h"

namespace service {

// The folder inside the data folder that holds one state folder per account and root.
inline constexpr std::string_view kStatesFolder = "stati";

// "{data_dir}/stati".
std::string states_folder(const std::string& data_dir);
// The state folder of `binding`: "{data_dir}/stati/{state_key}".
std::string state_folder(const std::string& data_dir, const state::Binding& binding);

// Calls `visit` with the binding of every state folder whose "binding.json" reads, until it
// answers false. False when "stati" cannot be listed.
bool for_each_binding(const std::string& data_dir,
                      const std::function<bool(const state::Binding&)>& visit);

// True when the state folder of `binding` holds "binding.json"; any failure to read its
// metadata counts as absent.
bool binding_exists(const std::string& data_dir, const state::Binding& binding);

// While the user picks another folder for a running account: true when the folder holds files
// of no known owner (the user must confirm), false when it is empty or this account's, or
// FolderInUse for another account's data.
[[nodiscard]] std::expected<bool, ServiceErrorView> check_local_root(const std::string& data_dir,
                                                                     std::string_view server_url,
                                                                     std::string_view email,
                                                                     const std::string& folder);

// The same when the change is committed: files of no known owner need the user's confirmation
// (FolderUnknownOwner without it).
[[nodiscard]] std::expected<void, ServiceErrorView> accept_local_root(const std::string& data_dir,
                                                                      std::string_view server_url,
                                                                      std::string_view email,
                                                                      const std::string& folder,
                                                                      bool confirmed);

// At the first set-up: an empty folder, or this account's own known root (its marker and a
// binding of this account to it); FolderInUse for another account's marker, FolderNotEmpty
// otherwise.
[[nodiscard]] std::expected<void, ServiceErrorView> check_setup_root(const std::string& data_dir,
                                                                     std::string_view server_url,
                                                                     std::string_view email,
                                                                     const std::string& folder);

}  // namespace service
