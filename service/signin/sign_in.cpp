#include "service/signin/sign_in.h"

#include <utility>

#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "http/core/http_core.h"
#include "http/core/sign_in_requests.h"
#include "service/app_version.h"
#include "service/logfile.h"
#include "service/signin/client_profile.h"
#include "service/signin/login_failure.h"
#include "service/signin/version.h"

namespace service {
namespace {

std::unexpected<ServiceErrorView> failure(ServiceErrorView view) {
  return std::unexpected(std::move(view));
}

std::unexpected<ServiceErrorView> failure(ServiceErrorKind kind) {
  return failure(ServiceErrorView::of(kind));
}

ServiceErrorView probe_failure(std::string_view address, http::ProbeError error,
                               const http::ClientEnvironment& environment) {
  struct Visit {
    std::string_view address;
    const http::ClientEnvironment& environment;
    ServiceErrorView operator()(http::ProbeError::Client& client) const {
      return explain_login_failure(address, std::move(client.error), environment);
    }
    ServiceErrorView operator()(http::ProbeError::ProductPage) const {
      return ServiceErrorView::of(ServiceErrorKind::ServerNotSupported);
    }
    ServiceErrorView operator()(http::ProbeError::UnsupportedApi) const {
      return ServiceErrorView::of(ServiceErrorKind::ServerTooOld);
    }
    ServiceErrorView operator()(http::ProbeError::NotArchive) const {
      return ServiceErrorView::of(ServiceErrorKind::NotVelucarta);
    }
    ServiceErrorView operator()(http::ProbeError::Forbidden) const {
      return ServiceErrorView::of(ServiceErrorKind::ServerForbidden);
    }
  };
  return std::visit(Visit{address, environment}, error.value);
}

// The request machinery of a sign-in request on the quick profile.
SignInResult<std::unique_ptr<http::HttpCore>> quick_core(
    std::string_view address, const std::optional<protocol::DeviceInfo>& device,
    const http::ClientEnvironment& environment) {
  auto core = http::HttpCore::new_(address, client_profile_quick(device), environment);
  if (!core) return failure(map_client_error(std::move(core.error())));
  return std::move(*core);
}

// The address a saved session is compared by: without its trailing "/".
std::string_view without_trailing_slashes(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return address;
}

// Keeps the session of fresh tokens, then reads the account.
SignInResult<AccountView> complete_with_tokens(
    std::string_view address, std::string_view email, const protocol::TokenPair& tokens,
    const std::shared_ptr<protocol::CredentialStore>& store,
    const http::ClientEnvironment& environment) {
  const protocol::StoredCredentials session = protocol::StoredCredentials::from_token_pair(
      std::string(address), std::string(email), tokens);
  if (auto stored = store_credentials(*store, session); !stored) {
    return failure(std::move(stored.error()));
  }
  return finish_login(address, store, environment);
}

}  // namespace

SignInResult<ServerCheckView> check_server(std::string_view address) {
  return check_server(address, http::ClientEnvironment::system());
}

SignInResult<ServerCheckView> check_server(std::string_view address,
                                           const http::ClientEnvironment& environment) {
  auto core = quick_core(address, std::nullopt, environment);
  if (!core) return failure(std::move(core.error()));
  auto info = http::probe_server(**core);
  if (!info) return failure(probe_failure(address, std::move(info.error()), environment));

  ServerCheckView view;
  view.browser_login = info->supports_browser_login();
  view.tenant_name = std::move(info->tenant_name);
  view.auth_methods = std::move(info->auth_methods);
  view.password_reset_url = std::move(info->password_reset_url);
  view.min_client_version = std::move(info->min_client_version);
  view.client_supported = version_at_least(kAppVersion, view.min_client_version);
  return view;
}

std::optional<protocol::LegalUrls> legal_pages(std::string_view address) {
  return legal_pages(address, http::ClientEnvironment::system());
}

std::optional<protocol::LegalUrls> legal_pages(std::string_view address,
                                               const http::ClientEnvironment& environment) {
  // The plain profile: the sign-in screens' limit on connecting is not applied here.
  auto core = http::HttpCore::new_(address, client_profile(std::nullopt), environment);
  if (!core) return std::nullopt;
  auto info = http::fetch_server_info(**core);
  if (!info) return std::nullopt;
  return info->checked_legal_urls();
}

SignInResult<LoginOutcome> login(std::string_view address, std::string_view email,
                                 std::string password, const protocol::DeviceInfo& device,
                                 const std::shared_ptr<protocol::CredentialStore>& store) {
  return login(address, email, std::move(password), device, store,
               http::ClientEnvironment::system());
}

SignInResult<LoginOutcome> login(std::string_view address, std::string_view email,
                                 std::string password, const protocol::DeviceInfo& device,
                                 const std::shared_ptr<protocol::CredentialStore>& store,
                                 const http::ClientEnvironment& environment) {
  auto core = quick_core(address, device, environment);
  if (!core) return failure(std::move(core.error()));
  auto answer = [&] {
    protocol::LoginRequest request{
        .email = std::string(email), .password = std::move(password), .device = device};
    return http::password_login(**core, request);
  }();
  if (!answer)
    return failure(explain_login_failure(address, std::move(answer.error()), environment));

  if (auto* challenge = std::get_if<protocol::TwoFactorChallenge>(&answer->value)) {
    return LoginOutcome{LoginOutcome::TwoFactorRequired{std::move(challenge->challenge_id),
                                                        std::move(challenge->methods)}};
  }
  auto account = complete_with_tokens(address, email, *answer->tokens(), store, environment);
  if (!account) return failure(std::move(account.error()));
  return LoginOutcome{LoginOutcome::LoggedIn{std::move(*account)}};
}

SignInResult<AccountView> verify_two_factor(
    std::string_view address, std::string_view email, std::string challenge_id,
    protocol::TwoFactorMethod method, std::string code,
    const std::shared_ptr<protocol::CredentialStore>& store) {
  return verify_two_factor(address, email, std::move(challenge_id), method, std::move(code), store,
                           http::ClientEnvironment::system());
}

SignInResult<AccountView> verify_two_factor(std::string_view address, std::string_view email,
                                            std::string challenge_id,
                                            protocol::TwoFactorMethod method, std::string code,
                                            const std::shared_ptr<protocol::CredentialStore>& store,
                                            const http::ClientEnvironment& environment) {
  auto core = quick_core(address, std::nullopt, environment);
  if (!core) return failure(std::move(core.error()));
  auto tokens = [&] {
    protocol::TwoFactorRequest request{
        .challenge_id = std::move(challenge_id), .method = method, .code = std::move(code)};
    return http::send_two_factor_code(**core, request);
  }();
  if (!tokens)
    return failure(explain_login_failure(address, std::move(tokens.error()), environment));
  return complete_with_tokens(address, email, *tokens, store, environment);
}

SignInResult<AccountView> resume_login(std::string_view address,
                                       const std::shared_ptr<protocol::CredentialStore>& store) {
  return resume_login(address, store, http::ClientEnvironment::system());
}

SignInResult<AccountView> resume_login(std::string_view address,
                                       const std::shared_ptr<protocol::CredentialStore>& store,
                                       const http::ClientEnvironment& environment) {
  const std::optional<protocol::StoredCredentials> saved = store->load();
  if (!saved || without_trailing_slashes(saved->server_url) != without_trailing_slashes(address)) {
    return failure(ServiceErrorKind::LoginRequired);
  }
  return finish_login(address, store, environment);
}

SignInResult<AccountView> finish_login(std::string_view address,
                                       const std::shared_ptr<protocol::CredentialStore>& store) {
  return finish_login(address, store, http::ClientEnvironment::system());
}

SignInResult<AccountView> finish_login(std::string_view address,
                                       const std::shared_ptr<protocol::CredentialStore>& store,
                                       const http::ClientEnvironment& environment) {
  auto client =
      http::ApiClient::new_(address, client_profile_quick(std::nullopt), store, environment);
  if (!client) return failure(map_client_error(std::move(client.error())));
  auto account = (*client)->account();
  if (!account)
    return failure(explain_login_failure(address, std::move(account.error()), environment));
  return account_view(std::move(*account));
}

SignInResult<void> store_credentials(protocol::CredentialStore& store,
                                     const protocol::StoredCredentials& session) {
  store.save(session);
  const std::optional<protocol::StoredCredentials> kept = store.load();
  if (!kept || kept->refresh_token != session.refresh_token) {
    logfile::write_line(logfile::kError, "credenziali non conservate nemmeno in memoria");
    return failure(ServiceErrorKind::Keychain);
  }
  if (store.memory_only()) {
    logfile::warn("portachiavi: accesso non salvato, valido fino alla chiusura dell'app (D130)");
  }
  return {};
}

}  // namespace service
