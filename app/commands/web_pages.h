// The bodies of the commands that send the user elsewhere: to pages of the web app on the
// archive server, to the help and legal pages, to the download page, to the file manager, and
// the one that hands the page the organisation's logo.
//
// None of them gives a service error: a failure answers false, null, or opens nothing. Addresses
// that come from the server (the account's web links, the restore point, the account settings
// page) are taken from the running service's status and pass the https test before anything
// opens; a command never invents a path for them. Web-app pages go through the links' opening
// once (app/links/links.h), the help and legal pages open at once through the checked opener.
//
// The file-manager commands never open a synced file: one that came from the server may be a
// program or a desktop entry. They show it selected in its folder, or open a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"

namespace app::commands {

// The web-app pages the commands open.
inline constexpr std::string_view kWebRootPage = "/";
inline constexpr std::string_view kAccountSettingsPage = "/account-settings";
inline constexpr std::string_view kTrashPage = "/drive/trash";
inline constexpr std::string_view kGuidePage = "/guida/app-desktop";
inline constexpr std::string_view kSharedGuidePage = "/guida/cartelle-condivise-app-desktop";

// The server whose legal pages are wanted: `server` as given when it is not blank, else the
// stored server, else an empty text.
std::string legal_page_urls(const App& app, const std::optional<std::string>& server);

// Shows `path` (relative to the synced root, plain names separated by "/" or "\") selected in
// the file manager; for a missing item the nearest existing folder inside the root, else the
// root. A path that could leave the root opens nothing.
void reveal_in_root(const App& app, std::string_view path);

// The organisation logo of the stored account as a data: URL; none without an account, a local
// data folder or a cached logo of this account.
std::optional<std::string> account_logo_url(const App& app, bool dark);

void open_link(Call& call);
void open_download_page(Call& call);
void open_web(Call& call);
void open_server_page(Call& call);
void open_account_settings(Call& call);
void open_web_link(Call& call);
void open_web_folder(Call& call);
void open_restore_point(Call& call);
void open_purchase(Call& call);
void open_password_reset(Call& call);
void open_guide(Call& call);
void open_shared_guide(Call& call);
void open_legal_page(Call& call);
void open_legal_acceptance(Call& call);
void open_folder(Call& call);
void reveal_path(Call& call);
void account_logo(Call& call);

}  // namespace app::commands
