// The operations the sign-in screens drive before any service runs: telling whether a typed
// address is an archive server this client may use, its legal links, the password sign-in and
// its second step, resuming a saved session, and the reading of the account that completes each
// of them.
//
// Every operation blocks on the caller's thread and keeps nothing between calls: a sign-in in
// progress is only the challenge id the caller holds, the session lives in the credential store,
// and the settings in the process-wide slots of the client profile. Nothing is retried here; a
// retry is the user's. Failures are `ServiceErrorView` values and nothing throws.
//
// Secrets: a password or a code is handed to its one request and kept nowhere; no log line and
// no view carries it or a token.
//
// Each operation that talks to the server has a form taking the client environment, through
// which tests trust their own certificate authority; the other form uses the system's.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/core/client_config.h"
#include "protocol/credentials.h"
#include "protocol/server_info.h"
#include "protocol/sign_in.h"
#include "protocol/wire_enums.h"
#include "service/error_view.h"
#include "service/signin/account_view.h"

namespace service {

// What a probed server says about itself, for the sign-in screen.
struct ServerCheckView {
  std::optional<std::string> tenant_name;
  std::vector<protocol::AuthMethodInfo> auth_methods;  // as received
  std::optional<std::string> password_reset_url;       // as received
  std::string min_client_version;                      // as received
  bool client_supported = false;                       // this build is at least the minimum
  bool browser_login = false;

  friend bool operator==(const ServerCheckView&, const ServerCheckView&) = default;
};

// The result of a password sign-in: signed in, or asked for a second step. The challenge's
// expiry is the server's business: an expired one is refused when it is answered.
struct LoginOutcome {
  struct LoggedIn {
    AccountView account;
    friend bool operator==(const LoggedIn&, const LoggedIn&) = default;
  };
  struct TwoFactorRequired {
    std::string challenge_id;
    std::vector<protocol::TwoFactorMethod> methods;  // in the server's order
    friend bool operator==(const TwoFactorRequired&, const TwoFactorRequired&) = default;
  };
  std::variant<LoggedIn, TwoFactorRequired> value;

  const LoggedIn* logged_in() const { return std::get_if<LoggedIn>(&value); }
  const TwoFactorRequired* two_factor() const { return std::get_if<TwoFactorRequired>(&value); }

  friend bool operator==(const LoginOutcome&, const LoginOutcome&) = default;
};

// The sign-in outcome as the front end receives it; the bridge writes its JSON.
using LoginResultView = LoginOutcome;

template <typename T>
using SignInResult = std::expected<T, ServiceErrorView>;

// Probes `address` on the quick profile without a device. An address the client refuses is
// invalid_url or insecure_url with nothing sent; a server that answers but cannot be used is
// server_not_supported, server_too_old, not_velucarta or server_forbidden.
[[nodiscard]] SignInResult<ServerCheckView> check_server(std::string_view address);
[[nodiscard]] SignInResult<ServerCheckView> check_server(
    std::string_view address, const http::ClientEnvironment& environment);

// The server's legal links when it has legal pages and every link passes the web-link check;
// none otherwise, and none without a word when the address is refused or the server unreachable.
std::optional<protocol::LegalUrls> legal_pages(std::string_view address);
std::optional<protocol::LegalUrls> legal_pages(std::string_view address,
                                               const http::ClientEnvironment& environment);

// Signs in with e-mail and password for `device`. Asked for a second step, it stores nothing
// and gives the challenge; given tokens, it stores the session under `address` and `email` as
// given, then reads the account.
[[nodiscard]] SignInResult<LoginOutcome> login(
    std::string_view address, std::string_view email, std::string password,
    const protocol::DeviceInfo& device, const std::shared_ptr<protocol::CredentialStore>& store);
[[nodiscard]] SignInResult<LoginOutcome> login(
    std::string_view address, std::string_view email, std::string password,
    const protocol::DeviceInfo& device, const std::shared_ptr<protocol::CredentialStore>& store,
    const http::ClientEnvironment& environment);

// Answers the challenge of a password sign-in; on success stores the session and reads the
// account, as the password sign-in does.
[[nodiscard]] SignInResult<AccountView> verify_two_factor(
    std::string_view address, std::string_view email, std::string challenge_id,
    protocol::TwoFactorMethod method, std::string code,
    const std::shared_ptr<protocol::CredentialStore>& store);
[[nodiscard]] SignInResult<AccountView> verify_two_factor(
    std::string_view address, std::string_view email, std::string challenge_id,
    protocol::TwoFactorMethod method, std::string code,
    const std::shared_ptr<protocol::CredentialStore>& store,
    const http::ClientEnvironment& environment);

// Signs in again with the session saved for `address`: login_required when none is saved, or
// when it was saved for another address (trailing "/" aside; only the address is compared).
[[nodiscard]] SignInResult<AccountView> resume_login(
    std::string_view address, const std::shared_ptr<protocol::CredentialStore>& store);
[[nodiscard]] SignInResult<AccountView> resume_login(
    std::string_view address, const std::shared_ptr<protocol::CredentialStore>& store,
    const http::ClientEnvironment& environment);

// Reads the account with the stored session: the last step of every sign-in.
[[nodiscard]] SignInResult<AccountView> finish_login(
    std::string_view address, const std::shared_ptr<protocol::CredentialStore>& store);
[[nodiscard]] SignInResult<AccountView> finish_login(
    std::string_view address, const std::shared_ptr<protocol::CredentialStore>& store,
    const http::ClientEnvironment& environment);

// Saves `session` and reads it back. Not even memory holding it (nothing read back, or another
// refresh token) is the keychain kind with an ERRORE line; a session kept only in memory signs
// in until the application closes, with an AVVISO line.
[[nodiscard]] SignInResult<void> store_credentials(protocol::CredentialStore& store,
                                                   const protocol::StoredCredentials& session);

}  // namespace service
