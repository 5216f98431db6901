/*
 * Answers the sign-in screen's invokes by calling the service core and turning what comes back
 * into one resolve or reject. Helpers in the unnamed namespace carry the shared steps: decoding
 * arguments, opening a credential store for an address and e-mail, and recording the account a
 * sign-in gave. The browser sign-in is the longest path: a listener starts, its cancel flag goes
 * into a slot of the application state, the callback's code is exchanged for tokens, and the
 * session is stored before the browser is told it is done. Cancelling meets that path only through
 * the slot, so the flag must be there before the wait begins. Sign-out empties the service slot
 * first, then cleans up locally whatever the server said.
 */
#include "app/commands/sign_in_commands.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/assets/front_end_assets.h"
#include "app/assets/serve_asset.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/start_config.h"
#include "app/bridge/status.h"
#include "app/commands/settings_commands.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/links/links.h"
#include "app/settings/settings.h"
#include "app/view/command_answers.h"
#include "app/view/keychain_view.h"
#include "http/client/api_client.h"
#include "http/core/http_core.h"
#include "http/core/sign_in_requests.h"
#include "platform/check.h"
#include "platform/text/unicode.h"
#include "protocol/credentials.h"
#include "service/error_view.h"
#include "service/logfile.h"
#include "service/signin/account_view.h"
#include "service/signin/client_profile.h"
#include "service/signin/login_failure.h"
#include "service/signin/sign_in.h"
#include "service/signout/logout.h"
#include "ui_text/ui_text.h"

namespace app::commands {
namespace {

namespace browserlogin = service::browserlogin;
using service::ServiceErrorKind;
using service::ServiceErrorView;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Decodes the declared arguments, or rejects the invoke with the argument error and gives none.
template <typename List>
auto sign_in_args(Call& call, const List& list)
    -> std::optional<std::remove_cvref_t<decltype(*ipc::decode_args(call.args, list))>> {
  // An empty result means the call has already been answered, so the caller must return without
  // touching the resolver again. The return type follows what decode_args yields, which lets
  // callers unpack the members with a structured binding.
  auto decoded = ipc::decode_args(call.args, list);
  if (!decoded) {
    call.resolver.reject(decoded.error().json());
    return std::nullopt;
  }
  return std::move(*decoded);
}

ServiceErrorView error_of(ServiceErrorKind kind) { return ServiceErrorView::of(kind); }

// The address for the legal pages: the one given when it is not blank, else the stored one.
// (The legal-page opener will share this choice once it lands beside it.)
std::string legal_pages_server(const App& app, const std::optional<std::string>& server) {
  // Only the test looks at the trimmed text: "   " counts as not given, while a given address is
  // returned with its spaces. With nothing stored either, the result is empty and legal_pages
  // answers null.
  if (server && !platform::unicode::trim_white_space(*server).empty()) return *server;
  return Settings::load(app).server_url.value_or(std::string());
}

std::string prepared_email(std::string_view email) {
  return std::string(platform::unicode::trim_white_space(email));
}

std::shared_ptr<protocol::CredentialStore> account_store(const App& app, std::string_view server,
                                                         std::string_view email) {
  // The opener gets exactly these three texts, so sign-in callers pass the normalised address and
  // the trimmed e-mail. resume_login finds what login kept only when both ask with the same texts.
  std::shared_ptr<protocol::CredentialStore> store =
      app.seams().open_store(std::string(product::kAppId), server, email);
  // Callers dereference the result without testing it, so a null store has to stop here.
  CHECK(store != nullptr, "the credential store opener gave no store");
  return store;
}

void record_account(const App& app, std::string server, std::string email) {
  // Both texts are replaced in one step under the lock, so a reader cannot pair the new server
  // with the old e-mail.
  app.state().pending_account.with([&](std::optional<PendingAccount>& account) {
    account = PendingAccount{std::move(server), std::move(email)};
  });
}

const http::ClientEnvironment& environment(const App& app) {
  return app.seams().client_environment;
}

template <typename T>
using Outcome = std::expected<T, ServiceErrorView>;

// --- The browser sign-in ---

// The program's logo of one variant among the page's files ("/assets/logo-light-<mark>.png").
std::optional<std::string> page_logo(std::string_view variant) {
  const std::string prefix = "/assets/logo-" + std::string(variant);
  for (const assets::AssetEntry& entry : assets::front_end_assets().entries) {
    const std::string_view path = entry.path;
    // The prefix ends in the variant's name ("light" or "dark"), which shares no letters with the
    // start of ".png", so the two matches cannot overlap and the length subtraction below cannot
    // wrap.
    if (!path.starts_with(prefix) || !path.ends_with(".png")) continue;
    // Takes what stands between the prefix and the four characters of ".png". For
    // "/assets/logo-light-ab12.png" the prefix has 18 characters and the path 27, so the rest is
    // the 5 characters "-ab12".
    const std::string_view rest = path.substr(prefix.size(), path.size() - prefix.size() - 4);
    // An empty rest ("logo-light.png") is accepted, and so is one that starts with a dash.
    // "logo-lighter.png" leaves "er" and is skipped, since it belongs to another name.
    if (!rest.empty() && rest.front() != '-') continue;
    assets::AssetResponse served = assets::serve_asset(path);
    // A matching entry that is not served with 200 does not end the search; the next entry gets
    // its turn.
    if (served.status == 200) return std::move(served.body);
  }
  return std::nullopt;
}

std::array<std::string, 6> page_texts_of(ui_text::UiLanguage language) {
  // Once copied, the texts are told apart by position alone: index 0 is the program's name, 3 the
  // expired page, 5 the failed one. Moving a key here changes which page shows which text.
  static constexpr std::array<std::string_view, 6> kKeys{
      "app.name",
      "browser_login.page_done",
      "browser_login.page_cancelled",
      "browser_login.page_expired",
      "browser_login.page_invalid",
      "browser_login.page_failed",
  };
  std::array<std::string, 6> texts;
  for (std::size_t i = 0; i < kKeys.size(); ++i) texts[i] = ui_text::text(language, kKeys[i]);
  return texts;
}

// Puts this sign-in's flag in the slot and raises the one of an earlier sign-in still there.
void register_cancel_flag(const App& app, const CancelFlag& flag) {
  // Reading the old flag and storing the new one is a single locked step. Of two sign-ins starting
  // together, the later one is therefore sure to see the earlier one's flag.
  CancelFlag earlier = app.state().browser_login_cancel.with([&](std::optional<CancelFlag>& slot) {
    CancelFlag old = slot.value_or(nullptr);
    slot = flag;
    return old;
  });
  // Raised after the lock is released. The shared pointer keeps the flag alive even if the earlier
  // sign-in has ended in the meantime.
  if (earlier) earlier->store(true);
}

// Takes the flag out of the slot only while it is this sign-in's own.
class CancelRegistration {
 public:
  CancelRegistration(const App& app, CancelFlag flag) : app_(app), flag_(std::move(flag)) {
    register_cancel_flag(app_, flag_);
  }
  // A copy would run the destructor twice and could empty the slot while the sign-in is still
  // waiting.
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() {
    app_.state().browser_login_cancel.with([&](std::optional<CancelFlag>& slot) {
      // Compares the pointers, not the flags' values. If sign-in A is replaced by B, the slot
      // holds B's flag when A ends; clearing it then would leave B with no way to be cancelled.
      if (slot && *slot == flag_) slot.reset();
    });
  }

 private:
  // Held by reference, so the application must outlive the registration.
  const App& app_;
  CancelFlag flag_;
};

ServiceErrorView wait_error(const browserlogin::BrowserCallbackError& error) {
  // Time-out and cancel have kinds of their own, so the screen can tell them from a fault;
  // whatever else ended the wait becomes the general browser failure.
  if (error.is<browserlogin::BrowserCallbackError::TimedOut>()) {
    return error_of(ServiceErrorKind::BrowserLoginTimeout);
  }
  if (error.is<browserlogin::BrowserCallbackError::Cancelled>()) {
    return error_of(ServiceErrorKind::BrowserLoginCancelled);
  }
  return error_of(ServiceErrorKind::BrowserLoginFailed);
}

bool is_invalid_code(const ServiceErrorView& error) {
  // The server's details are tested before the code is read, so a Server error without them counts
  // as some other failure.
  return error.kind == ServiceErrorKind::Server && error.server &&
         error.server->code == protocol::ErrorCode::InvalidCode;
}

// From the code to the kept session; the browser is answered on every path once a code came.
Outcome<service::AccountView> complete_browser_login(const App& app,
                                                     browserlogin::PendingBrowserLogin& pending,
                                                     const std::string& code,
                                                     const std::string& server,
                                                     const protocol::DeviceInfo& device) {
  // Every early exit below goes through here, which is what keeps the browser from waiting for an
  // answer. The page is picked while the error is still whole, and only then is the error moved
  // out: an InvalidCode from the server shows the Expired page, anything else the Failed one.
  const auto failed = [&](ServiceErrorView error) -> Outcome<service::AccountView> {
    browserlogin::reply_to_browser(pending, is_invalid_code(error)
                                                ? browserlogin::ResultPageKind::Expired
                                                : browserlogin::ResultPageKind::Failed);
    return std::unexpected(std::move(error));
  };
  auto core = http::HttpCore::new_(server, service::client_profile_quick(device), environment(app));
  if (!core) return failed(service::map_client_error(std::move(core.error())));
  // The verifier and the device name come from the same pending sign-in that opened the page. The
  // proof-key exchange ties a code to its verifier, so a code from one attempt cannot be redeemed
  // with the verifier of another.
  auto tokens = http::exchange_login_code(
      **core, protocol::ExchangeRequest{.code = code,
                                        .code_verifier = pending.code_verifier(),
                                        .device_name = pending.device_name(),
                                        .device = device});
  if (!tokens) {
    return failed(
        service::explain_login_failure(server, std::move(tokens.error()), environment(app)));
  }
  // The lasting store is opened under the e-mail, which is unknown until the account has been
  // read. Until then the tokens live in a memory store, which also gives the client a place to put
  // refreshed ones.
  auto memory = std::make_shared<protocol::MemoryCredentialStore>();
  memory->save(protocol::StoredCredentials::from_token_pair(server, std::string(), *tokens));
  auto client = http::ApiClient::new_(server, service::client_profile_quick(device), memory,
                                      environment(app));
  if (!client) return failed(service::map_client_error(std::move(client.error())));
  auto account = (*client)->account();
  if (!account) {
    return failed(
        service::explain_login_failure(server, std::move(account.error()), environment(app)));
  }
  // The client may have refreshed the tokens while reading the account: keep what it holds now.
  std::optional<protocol::StoredCredentials> session = memory->load();
  if (!session) return failed(error_of(ServiceErrorKind::Internal));
  // Fills in the e-mail the server reported, as the browser sign-in has none typed by the user.
  session->account_email = account->email;
  const std::shared_ptr<protocol::CredentialStore> store =
      account_store(app, server, account->email);
  // Storing comes before the Done page and before the account is recorded, so a session that could
  // not be kept is reported as a failure in both the browser and the application.
  if (auto kept = service::store_credentials(*store, *session); !kept) {
    return failed(std::move(kept.error()));
  }
  service::logfile::info("accesso tramite il browser riuscito");
  // The account is moved into the view here, so from now on the e-mail has to be read from the
  // view.
  service::AccountView view = service::account_view(std::move(*account));
  browserlogin::reply_to_browser(pending, browserlogin::ResultPageKind::Done);
  record_account(app, server, view.email);
  return view;
}

// --- Sign-out ---

// The sign-out of a service that does not run, from the account the settings name.
std::expected<void, ServiceErrorView> logout_without_service(const App& app) {
  const Settings settings = Settings::load(app);
  const std::optional<std::string>& data_dir = app.folders().local_data_dir();
  // Without an address, an e-mail or a data folder there is nothing to sign out: this counts as
  // success and no request is sent.
  if (!settings.server_url || !settings.email || !data_dir) return {};
  try {
    auto device = bridge::device_info(app);
    if (!device) return std::unexpected(error_of(ServiceErrorKind::Internal));
    return service::logout_stopped(
        *settings.server_url, *device, account_store(app, *settings.server_url, *settings.email),
        *data_dir, *settings.email, settings.local_root, service::LogoutLimits{}, environment(app));
  } catch (...) {
    // The fault's detail stays here; the clean-up of the application still runs.
    return std::unexpected(error_of(ServiceErrorKind::Internal));
  }
}

}  // namespace

service::browserlogin::BrowserPageTexts browser_login_page_texts() {
  service::browserlogin::BrowserPageTexts texts;
  texts.italian = page_texts_of(ui_text::UiLanguage::Italian);
  texts.english = page_texts_of(ui_text::UiLanguage::English);
  std::optional<std::string> light = page_logo("light");
  std::optional<std::string> dark = page_logo("dark");
  // The logos go in as a pair or not at all: a light logo without a dark one leaves texts.logos
  // empty.
  if (light && dark) {
    texts.logos =
        service::browserlogin::BrowserPageTexts::Logos{std::move(*light), std::move(*dark)};
  }
  return texts;
}

void check_server(Call& call) {
  auto args = sign_in_args(call, ipc::kCheckServerArgs);
  if (!args) return;
  auto [url] = std::move(*args);
  const std::string server = links::normalize_server_url(url);
  auto checked = service::check_server(server, environment(call.app));
  if (checked) {
    // A successful check replaces the stored page even when the server offers none, so the reset
    // page of a server checked earlier does not linger. The write comes before the answer, so a
    // command sent in reply to it already finds the new value.
    call.app.state().password_reset_url.with(
        [&](std::optional<std::string>& reset) { reset = checked->password_reset_url; });
  }
  answer_outcome(call.resolver, checked, view::write_server_check);
}

void legal_pages(Call& call) {
  auto args = sign_in_args(call, ipc::kLegalPagesArgs);
  if (!args) return;
  auto [server] = std::move(*args);
  const std::optional<std::string> address =
      links::web_app_url(legal_pages_server(call.app, server), "");
  // An address that cannot be turned into a web link, such as one with plain http, is answered
  // with null rather than an error, and no request goes out.
  if (!address) {
    call.resolver.resolve(view::write_legal_pages(std::nullopt));
    return;
  }
  call.resolver.resolve(
      view::write_legal_pages(service::legal_pages(*address, environment(call.app))));
}

void login(Call& call) {
  auto args = sign_in_args(call, ipc::kLoginArgs);
  if (!args) return;
  auto [url, email, password] = std::move(*args);
  std::string server = links::normalize_server_url(url);
  std::string mail = prepared_email(email);
  auto device = bridge::device_info(call.app);
  if (!device) {
    reject_service_error(call.resolver, error_of(ServiceErrorKind::Internal));
    return;
  }
  // The password goes on exactly as typed, since spaces at its ends may be part of it. The address
  // and the e-mail are passed without a move because they are still needed for the record below.
  auto outcome = service::login(server, mail, std::move(password), *device,
                                account_store(call.app, server, mail), environment(call.app));
  // A good outcome may still ask for a second step. Then logged_in() is false and nothing is
  // recorded; verify_two_factor does that once the code is accepted.
  if (outcome && outcome->logged_in()) record_account(call.app, std::move(server), std::move(mail));
  answer_outcome(call.resolver, outcome, view::write_login_outcome);
}

void verify_two_factor(Call& call) {
  auto args = sign_in_args(call, ipc::kVerifyTwoFactorArgs);
  if (!args) return;
  auto [url, email, challenge_id, method, code] = std::move(*args);
  std::string server = links::normalize_server_url(url);
  std::string mail = prepared_email(email);
  // The challenge id comes from login's earlier answer and is passed on untouched; only the code
  // is trimmed, as pasted digits often bring spaces along.
  auto account =
      service::verify_two_factor(server, mail, std::move(challenge_id), method,
                                 std::string(platform::unicode::trim_white_space(code)),
                                 account_store(call.app, server, mail), environment(call.app));
  if (account) record_account(call.app, std::move(server), std::move(mail));
  answer_outcome(call.resolver, account, view::write_account_json);
}

void resume_login(Call& call) {
  auto args = sign_in_args(call, ipc::kResumeLoginArgs);
  if (!args) return;
  auto [url, email] = std::move(*args);
  std::string server = links::normalize_server_url(url);
  std::string mail = prepared_email(email);
  // No password is involved: the session must already be in the store under this address and
  // e-mail, otherwise the service's error is what the screen gets.
  auto account =
      service::resume_login(server, account_store(call.app, server, mail), environment(call.app));
  if (account) record_account(call.app, std::move(server), std::move(mail));
  answer_outcome(call.resolver, account, view::write_account_json);
}

void keychain_status(Call& call) {
  const std::optional<PendingAccount> account = keychain_account(call.app);
  // Before a sign-in the store is asked under an empty account, where nothing is kept: a read
  // that fails there tells the sign-in form that no keyring would keep the session.
  const std::shared_ptr<protocol::CredentialStore> store =
      account ? account_store(call.app, account->server_url, account->email)
              : account_store(call.app, "", "");
  // Without an account there is no session to lose, so it counts as saved. Otherwise a session
  // living in memory alone gives false, independently of whether the keychain can be read: "ok"
  // with false is a possible answer.
  const bool saved = !account || !store->memory_only();
  const view::KeychainState state =
      store->read_keychain() ? view::KeychainState::Ok : view::KeychainState::NoService;
  call.resolver.resolve(view::write_keychain_status(state, saved));
}

void keychain_fix(Call& call) {
  auto args = sign_in_args(call, ipc::kKeychainFixArgs);
  if (!args) return;
  auto [action] = std::move(*args);
  // The match is exact, so "Create" or an empty action goes on to the retry below. These two
  // actions end here, before any store is opened or service restarted.
  if (action == "create" || action == "unlock") {
    call.resolver.resolve(view::write_keychain_fix_outcome(view::KeychainFixOutcome::Failed));
    return;
  }
  // A re-save the keychain refused leaves the session in memory alone: that is no repair.
  bool still_in_memory = false;
  if (const std::optional<PendingAccount> account = keychain_account(call.app)) {
    const std::shared_ptr<protocol::CredentialStore> store =
        account_store(call.app, account->server_url, account->email);
    // Saving the very session just loaded gives the keychain another chance to take it;
    // memory_only() then tells whether it did.
    if (const std::optional<protocol::StoredCredentials> kept = store->load()) {
      store->save(*kept);
      still_in_memory = store->memory_only();
    }
  }
  const bool keychain_failed = call.app.state().service.with([](const ServiceSlot& slot) {
    const auto* failed = std::get_if<ServiceSlot::Failed>(&slot.state);
    return failed != nullptr && failed->error.kind == ServiceErrorKind::KeychainUnavailable;
  });
  // Called after the slot's lock is released, because the restart changes that same slot.
  if (keychain_failed) bridge::restart_service(call.app);
  // Failed is answered only when the session is still in memory and no restart was asked for. With
  // both flags true the answer is Done.
  call.resolver.resolve(view::write_keychain_fix_outcome(still_in_memory && !keychain_failed
                                                             ? view::KeychainFixOutcome::Failed
                                                             : view::KeychainFixOutcome::Done));
}

void browser_login(Call& call) { browser_login_within(call, BrowserLoginLimits{}); }

void browser_login_within(Call& call, const BrowserLoginLimits& limits) {
  auto args = sign_in_args(call, ipc::kBrowserLoginArgs);
  if (!args) return;
  auto [url] = std::move(*args);
  const std::string server = links::normalize_server_url(url);
  auto device = bridge::device_info(call.app);
  if (!device) {
    reject_service_error(call.resolver, error_of(ServiceErrorKind::Internal));
    return;
  }
  auto started = browserlogin::start_browser_login(server, device->name);
  if (!started) {
    reject_service_error(call.resolver, started.error());
    return;
  }
  // A placeholder, since the result must hold something before the block; each branch inside
  // replaces it.
  Outcome<service::AccountView> outcome = std::unexpected(error_of(ServiceErrorKind::Internal));
  {
    // Registered before the browser opens, so a cancel works from the moment the page can be seen.
    // The flag is fetched here because the next statement moves the started sign-in away.
    const CancelRegistration registration(call.app, started->cancel_flag());
    // The session ends (its listener closed, a browser still waiting answered) before the flag
    // leaves the slot.
    std::optional<browserlogin::PendingBrowserLogin> pending(std::move(*started));
    // A value returned here is the error, so the true branch is the failure.
    if (links::open_in_browser(call.app, pending->sign_in_url())) {
      outcome = std::unexpected(error_of(ServiceErrorKind::BrowserLoginFailed));
    } else {
      const browserlogin::BrowserPageTexts texts = browser_login_page_texts();
      auto code = browserlogin::accept_callback(*pending, texts, limits.callback);
      if (code) {
        outcome = complete_browser_login(call.app, *pending, *code, server, *device);
      } else {
        outcome = std::unexpected(wait_error(code.error()));
      }
    }
    // Since pending is declared after registration, an exception leaving the block would destroy
    // them in this same order.
    pending.reset();
  }
  // The user is still looking at the browser, so a success brings the main window forward.
  // Attention is requested only if the window really exists after that; a failure leaves the
  // windows alone.
  if (outcome) {
    Shell& shell = call.app.shell();
    shell.show_main_window();
    if (shell.has_window(kMainWindowLabel)) {
      shell.request_attention(std::string(kMainWindowLabel), AttentionKind::Informational);
    }
  }
  answer_outcome(call.resolver, outcome, view::write_account_json);
}

void cancel_browser_login(Call& call) {
  // Takes the flag and empties the slot under one lock, so a second cancel finds nothing and is
  // still answered with null. The sign-in itself is answered by its own thread, once its wait
  // notices the raised flag.
  const CancelFlag taken =
      call.app.state().browser_login_cancel.with([](std::optional<CancelFlag>& slot) {
        CancelFlag flag = slot.value_or(nullptr);
        slot.reset();
        return flag;
      });
  if (taken) taken->store(true);
  resolve_null(call.resolver);
}

void logout(Call& call) {
  const App& app = call.app;
  app.state().start_generation.fetch_add(1);
  // The handle leaves the slot and the slot becomes Stopped in one locked step, so no reader sees
  // a running slot without its handle. The slow part, the sign-out itself, then runs without the
  // lock.
  std::optional<service::ServiceHandle> running = app.state().service.with([](ServiceSlot& slot) {
    std::optional<service::ServiceHandle> handle = slot.take_handle();
    slot.state = ServiceSlot::Stopped{};
    return handle;
  });
  std::expected<void, ServiceErrorView> signed_out;
  if (running) {
    try {
      signed_out = std::move(*running).logout();
    } catch (...) {
      // Counted as the internal failure; the clean-up below still runs.
      signed_out = std::unexpected(error_of(ServiceErrorKind::Internal));
    }
  } else {
    // Reads the account from the settings, so it has to come before forget_account below.
    signed_out = logout_without_service(app);
  }
  (void)Settings::forget_account(app);
  // From here on the clean-up runs even if the server refused, so the device forgets the account
  // either way; the refusal is reported only at the end.
  app.state().last_state.with([](std::optional<engine::SyncState>& state) { state.reset(); });
  app.shell().update_nav_pane_entry(std::nullopt);
  bridge::clear_attention(app);
  bridge::emit_service_changed(app);
  // The optional still holds the handle after logout() was called on it; it is destroyed here,
  // before the answer goes out.
  running.reset();
  if (signed_out) {
    resolve_null(call.resolver);
  } else {
    reject_service_error(call.resolver, signed_out.error());
  }
}

}  // namespace app::commands
