// The bodies of the sign-in screen's commands and of sign-out: the server check and its legal
// links, the password sign-in and its second step, resuming a kept session, the browser sign-in
// and its cancel, the keychain's state and its repair, and signing out.
//
// Each body is the whole of its job and runs on a thread of the task pool (`cancel_browser_login`
// alone runs on the calling thread). It prepares what it was given (the address normalised, the
// e-mail trimmed of white space), asks the service core, and records what a success learned:
// the signed-in account in `pending_account`, the server's password-reset page in
// `password_reset_url`, each under its own lock and only on success. A failure leaves both as
// they were.
//
// Secrets: the password, the code, the tokens, the proof-key verifier and state and the sign-in
// page's address are handed to their one use and kept nowhere; no log line, error text or
// `AppState` field carries them. `AppState` holds only the server address and the e-mail.
//
// Every credential store is opened anew for its command through the handle's opener, with the
// application identifier, the prepared address and the e-mail, and dropped when the job ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"
#include "app/core/app_state.h"
#include "service/browserlogin/browser_login.h"
#include "service/browserlogin/result_page.h"

namespace app::commands {

// The limits of a browser sign-in's wait for its callback: the product's by default.
struct BrowserLoginLimits {
  service::browserlogin::CallbackLimits callback{};
};

// The texts of the browser's result pages in Italian, then English, from the catalogues, with
// the program's light and dark logos when the page's files carry them.
service::browserlogin::BrowserPageTexts browser_login_page_texts();

void check_server(Call& call);
void legal_pages(Call& call);
void login(Call& call);
void verify_two_factor(Call& call);
void resume_login(Call& call);
void keychain_status(Call& call);
void keychain_fix(Call& call);
void browser_login(Call& call);
// browser_login with the limits given (tests shorten them).
void browser_login_within(Call& call, const BrowserLoginLimits& limits);
void cancel_browser_login(Call& call);
void logout(Call& call);

}  // namespace app::commands
