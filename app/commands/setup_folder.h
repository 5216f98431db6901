// The commands that choose, check and adopt the synced root: the proposal of a folder name, the
// checks and the adoption at the first set-up, and the checks and the adoption of another folder
// for the account already set up.
//
// Every folder passes the same first gate (`check_folder`), which refuses what may never become a
// synced root; whose files the folder holds is then judged by the service's ownership rules. At
// set-up the account is the one the sign-in left pending; afterwards it is the settings' own.
//
// Order that callers rely on: `finish_setup` removes the pending account before it creates the
// folder and saves the settings, so a failure of either leaves no pending account and the user
// signs in again. The folder is stored exactly as it came, neither canonicalised nor trimmed; the
// previous folder of a change is never touched.
//
// Everything here runs on the dispatcher's calling thread; the pending account's lock is held
// only to copy or remove it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"
#include "app/core/encodings.h"
#include "service/error_view.h"

namespace app::commands {

using FolderResult = std::expected<void, service::ServiceErrorView>;

// The catalogue key of the proposed folder's name.
inline constexpr std::string_view kDefaultFolderNameKey = "setup.default_folder_name";
// The numbered variants of the proposal run from 2 up to this number.
inline constexpr int kLastFolderVariant = 99;

// `name` made safe as a folder name: each of < > : " / \ | ? *, every character below 32 and
// every character from 127 to 159 becomes "_"; other bytes, invalid UTF-8 ones included, stay.
std::string sanitize_folder_name(std::string_view name);

// The first gate: LocalFolder for a folder that may never be a synced root (not absolute, a
// root, the home folder, one of the application's folders, inside one or holding one, a system
// folder). The folders that cannot be named are left out of the comparison.
[[nodiscard]] FolderResult check_folder(const App& app, const std::string& folder);

// The ownership rules of the first set-up for this account: FolderNotEmpty or FolderInUse;
// Internal when the local data folder cannot be named.
[[nodiscard]] FolderResult check_setup_owner(const App& app, std::string_view server_url,
                                             std::string_view email, const std::string& folder);

// The proposed folder: the catalogue name in the home folder, or the first of its variants
// with the pending account's e-mail that does not exist or passes the set-up rules; none
// without a home folder. Creates nothing.
std::optional<std::string> default_folder(const App& app);

// LoginRequired without a pending account (before the folder is looked at), else the gate's and
// the set-up rules' verdict. Nothing is created or stored.
[[nodiscard]] FolderResult check_setup_folder(const App& app, const std::string& folder);

// Checks as `check_setup_folder`, then takes the pending account, creates the folder with its
// parents (LocalFolder on failure), stores the account and the folder (Internal on failure),
// applies `autostart` when given, asks for the first choice of folders and restarts the service.
[[nodiscard]] FolderResult finish_setup(const App& app, const std::string& folder,
                                        std::optional<bool> autostart);

// For the account of the settings (LoginRequired without one): whether the folder can be used
// without the user's confirmation (true) or holds files of an unknown owner (false).
[[nodiscard]] std::expected<bool, service::ServiceErrorView> check_change_folder(
    const App& app, const std::string& folder);

// Adopts the folder for the account of the settings: FolderUnknownOwner when its files need a
// confirmation that `confirmed` does not give. Creates it, stores it, drops the attention and
// activity of the previous folder and restarts the service.
[[nodiscard]] FolderResult change_folder(const App& app, const std::string& folder, bool confirmed);

// The answer of a command that gives a folder: its path as a JSON string, or null; the failure's
// text for a path that is not UTF-8, which no JSON text can carry unaltered.
view::WriteResult write_folder_answer(const std::optional<std::string>& folder);

// The command bodies.
void default_folder(Call& call);
void check_setup_folder(Call& call);
void finish_setup(Call& call);
void check_change_folder(Call& call);
void change_folder(Call& call);

}  // namespace app::commands
