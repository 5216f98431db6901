// The documents the page receives as the answer of a command: the sign-in results, the server
// check, trash pages and restore results, the selection dialog's data, the application's facts,
// the protection settings, the credential store's state, and the legal pages. Each writer gives
// the compact text the invocation resolves with. Every member is always written, an absent value
// as null. Only `write_app_info` can fail: its synced root must be UTF-8 text.
//   {"result":"two_factor_required","challenge_id":"c1","methods":["totp"]}
//   "timed_out"                                  (the keychain repair's answer, a bare string)
//   null                                         (legal pages of a server without them)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/encodings.h"
#include "app/view/app_info_view.h"
#include "app/view/keychain_view.h"
#include "app/view/protection_view.h"
#include "protocol/server_info.h"
#include "protocol/trash.h"
#include "service/signin/account_view.h"
#include "service/signin/sign_in.h"
#include "service/views/selection_view.h"

namespace app::view {

// A trash page as the page receives it: the server's page as it came.
using TrashPageView = protocol::TrashPage;

std::string write_account_json(const service::AccountView& account);
std::string write_login_outcome(const service::LoginResultView& outcome);
std::string write_server_check(const service::ServerCheckView& check);
std::string write_trash_page(const TrashPageView& page);
std::string write_restore_results(const std::vector<protocol::TrashRestoreResult>& results);
std::string write_selection(const service::SelectionView& selection);
[[nodiscard]] WriteResult write_app_info(const AppInfoView& info);
std::string write_protection(const ProtectionView& protection);
std::string write_keychain_status(KeychainState state, bool saved);
std::string write_keychain_fix_outcome(KeychainFixOutcome outcome);
// {"cookie","privacy","rules","terms"}, or null without legal pages; the acceptance page is not
// part of it.
std::string write_legal_pages(const std::optional<protocol::LegalUrls>& pages);

// The records inside those answers.
Json write_auth_method(const protocol::AuthMethodInfo& method);
Json write_trash_item(const protocol::TrashItem& item);
Json write_restore_result(const protocol::TrashRestoreResult& result);
Json write_selection_space(const service::SpaceRowView& space);

}  // namespace app::view
