// The sign-in commands' tests share this: the loopback archive server with a password account
// and one with a second step, an application handle over a scratch home whose client
// environment trusts the test CA, a `FakeShell`, a recording start, and credential stores over
// one `FakeKeychain` (so a test can make the keychain refuse a write). Commands are invoked
// through the dispatcher, their jobs run on the calling thread, or on a thread of their own for
// the browser sign-in, whose callback the test plays with the raw-socket browser.
//
// The environment lives as long as the process: a sign-out's worker may outlive the test.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/commands/sign_in_commands.h"
#include "app/core/app.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/settings/settings.h"
#include "platform/fs/posix_test_support.h"
#include "service/browserlogin/browser_test_support.h"
#include "service/keychain/keychain_store.h"
#include "testing/app/bridge_app.h"
#include "testing/app/fake_shell.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/eventually.h"
#include "testing/fake_keychain.h"
#include "testing/http_client_env.h"
#include "testing/manual_clock.h"
#include "testing/model/sign_in_model.h"
#include "testing/test_ca.h"

namespace test_support::sign_in {

inline constexpr const char* kEmail = "anna@example.test";
inline constexpr const char* kPassword = "Pw-7f3a91-anna";
inline constexpr const char* kSecondEmail = "bruno@example.test";
inline constexpr const char* kSecondPassword = "Pw-b2c4-bruno";
inline constexpr const char* kSecondCode = "Code-482913";
// The e-mail the server's account answers with, whoever signed in.
inline constexpr const char* kAccountEmail = "utente@example.test";

struct Answer {
  app::shell::AnswerKind kind = app::shell::AnswerKind::Reject;
  std::string json;

  friend bool operator==(const Answer&, const Answer&) = default;
  friend void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.kind == app::shell::AnswerKind::Resolve ? "resolve " : "reject ")
         << answer.json;
  }
};

inline Answer resolved(std::string json) {
  return {app::shell::AnswerKind::Resolve, std::move(json)};
}
inline Answer rejected(std::string json) {
  return {app::shell::AnswerKind::Reject, std::move(json)};
}

inline http::core_test::TestEnvironment& environment() {
  static auto* const made = [] {
    auto* env = new http::core_test::TestEnvironment;
    env->environment.trusted_ca_pem = shared_test_ca().ca_pem();
    return env;
  }();
  return *made;
}

// One request for a credential store, as the commands made it.
struct StoreRequest {
  std::string service;
  std::string server_url;
  std::string email;

  friend bool operator==(const StoreRequest&, const StoreRequest&) = default;
};

// The address without its scheme, as a user may type it.
inline std::string host_of(const std::string& url) { return url.substr(url.find("://") + 3); }

// A value of one query parameter of `url`, percent-decoded; empty when absent.
inline std::string query_value(std::string_view url, std::string_view name) {
  const std::string key = std::string(name) + "=";
  std::size_t at = url.find('?');
  while (at != std::string_view::npos) {
    ++at;
    if (url.substr(at).starts_with(key)) {
      std::string_view raw = url.substr(at + key.size());
      raw = raw.substr(0, raw.find('&'));
      std::string decoded;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
          decoded += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        } else {
          decoded += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return decoded;
    }
    at = url.find('&', at);
  }
  return {};
}

class SignInWorld {
 public:
  SignInWorld()
      : model_(*environment().clock),
        sign_in_(*environment().clock),
        app_(app::AppFolders::from(app::FolderEnvironment{home_.path(), home_.path() + "/conf",
                                                          home_.path() + "/data", std::nullopt}),
             clock_, shell, seams()) {
    server_ =
        std::make_unique<ArchiveServer>(model_, sign_in_, shared_test_ca(), ArchiveServerOptions{});
    sign_in_.add_account(kEmail, kPassword);
    SecondStep second;
    second.code = kSecondCode;
    second.methods = {protocol::TwoFactorMethod::Totp, protocol::TwoFactorMethod::RecoveryCode};
    sign_in_.add_account(kSecondEmail, kSecondPassword, second);
  }
  SignInWorld(const SignInWorld&) = delete;
  SignInWorld& operator=(const SignInWorld&) = delete;

  const app::App& app() const { return app_; }
  SignInModel& model() { return sign_in_; }
  ArchiveServer& server() { return *server_; }
  std::string url() const { return server_->typed_url(); }
  std::size_t requests() const { return server_->requests().size(); }

  // One invoke through the dispatcher, its job run on this thread.
  Answer run(std::string name, std::string arguments = "{}") {
    std::optional<Answer> got;
    app::shell::Invocation invocation{
        std::move(name), std::move(arguments), std::string(app::kMainWindowLabel),
        app::shell::Reply([&](app::shell::AnswerKind kind, std::string json) {
          got = Answer{kind, std::move(json)};
        })};
    const app::commands::Dispatcher dispatcher(app::commands::DispatchOptions{
        .run_task = [](app::TaskPool::Job job) { job(); }, .before_body = {}});
    EXPECT_TRUE(dispatcher.invoke(app_, invocation)) << "the dispatcher did not take it";
    EXPECT_TRUE(got.has_value()) << "no answer";
    return got.value_or(Answer{});
  }

  // A browser sign-in for `url` on a thread of its own, with short limits.
  std::future<Answer> start_browser_login(std::string url, std::chrono::milliseconds wait) {
    return std::async(std::launch::async, [this, url = std::move(url), wait] {
      std::optional<Answer> got;
      app::commands::Call call{
          app_,
          app::ipc::Invocation::with_json("browser_login", nlohmann::json{{"url", url}}.dump()),
          std::string(app::kMainWindowLabel),
          app::Resolver(app::shell::Reply([&](app::shell::AnswerKind kind, std::string json) {
                          got = Answer{kind, std::move(json)};
                        }),
                        app::Fallback::Internal)};
      app::commands::browser_login_within(
          call, app::commands::BrowserLoginLimits{.callback = {wait, std::chrono::seconds(5)}});
      return got.value_or(Answer{});
    });
  }

  // The sign-in page the `n`-th browser sign-in opened (from 0), once it has.
  std::optional<std::string> opened_page(std::size_t n) {
    std::optional<std::string> page;
    eventually([&] {
      const auto calls = shell->calls_of("open_url");
      if (calls.size() <= n) return false;
      page = calls[n].args.at(0);
      return true;
    });
    return page;
  }

  // The browser comes back to the page's callback with a code the server issued for `email`;
  // what the listener answered it.
  service::browserlogin::test::Reply come_back(const std::string& page, const std::string& email) {
    const std::string code =
        sign_in_.issue_exchange_code(email, query_value(page, "code_challenge"));
    return come_back_with(page, "&code=" + code);
  }
  service::browserlogin::test::Reply come_back_with(const std::string& page, std::string rest) {
    const std::string redirect = query_value(page, "redirect_uri");
    const std::string port = redirect.substr(redirect.rfind(':') + 1);
    return service::browserlogin::test::exchange(
        static_cast<std::uint16_t>(std::stoi(port)),
        service::browserlogin::test::get("/callback?state=" + query_value(page, "state") + rest),
        std::chrono::seconds(20));
  }

  std::optional<app::PendingAccount> pending() const {
    return app_.state().pending_account.with(
        [](const std::optional<app::PendingAccount>& account) { return account; });
  }
  void set_pending(app::PendingAccount account) const {
    app_.state().pending_account.with(
        [&](std::optional<app::PendingAccount>& slot) { slot = std::move(account); });
  }
  std::optional<std::string> password_reset_url() const {
    return app_.state().password_reset_url.with(
        [](const std::optional<std::string>& url) { return url; });
  }
  void name_account(std::string server_url, std::string email, std::string local_root) const {
    auto saved = app::Settings::update(app_, [&](app::Settings& settings) {
      settings.server_url = server_url;
      settings.email = email;
      settings.local_root = local_root;
    });
    EXPECT_TRUE(saved.has_value()) << "the settings were not written";
  }
  // A session the server issued for `email` on the device "dev-anna", stored as signed in on
  // `saved_under`.
  protocol::StoredCredentials session_for(std::string saved_under, const std::string& email) {
    return protocol::StoredCredentials::from_token_pair(std::move(saved_under), email,
                                                        sign_in_.issue_tokens(email, "dev-anna"));
  }
  // The settings name the password account and its store holds a live session of it: what a
  // user signed in on this computer has.
  void plant_account() {
    name_account(url(), kEmail, home_.path() + "/Velucarta");
    store_of(url(), kEmail)->save(session_for(url(), kEmail));
  }
  void set_slot(app::ServiceSlot slot) const {
    app_.state().service.with([&](app::ServiceSlot& held) { held = std::move(slot); });
  }

  // The store the commands get for this account: the same keychain entry they use.
  std::shared_ptr<protocol::CredentialStore> store_of(std::string_view server_url,
                                                      std::string_view email) const {
    return service::KeychainStore::new_(keychain_service_, server_url, email,
                                        std::chrono::seconds(5), keychain);
  }
  std::vector<StoreRequest> store_requests() const {
    std::lock_guard lock(recorded_->mutex);
    return recorded_->requests;
  }

  platform::std_fs::test::ScratchDir home_;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
  std::shared_ptr<RecordingStart> start = std::make_shared<RecordingStart>();

 private:
  struct Recorded {
    std::mutex mutex;  // guards requests
    std::vector<StoreRequest> requests;
  };

  // Every world's entries stay apart in the keychain stores' process-wide cache.
  static std::string keychain_service() {
    static std::atomic<int> worlds{0};
    return std::string(app::product::kAppId) + ".prova" + std::to_string(++worlds);
  }

  app::bridge::Seams seams() {
    auto open_store = [recorded = recorded_, keychain = keychain, service = keychain_service_](
                          std::string asked, std::string_view server_url,
                          std::string_view email) -> std::shared_ptr<protocol::CredentialStore> {
      {
        std::lock_guard lock(recorded->mutex);
        recorded->requests.push_back(
            StoreRequest{std::move(asked), std::string(server_url), std::string(email)});
      }
      return service::KeychainStore::new_(service, server_url, email, std::chrono::seconds(5),
                                          keychain);
    };
    return app::bridge::Seams{.start = start->start_seam(start),
                              .open_store = std::move(open_store),
                              .client_environment = environment().environment};
  }

  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
  const std::string keychain_service_ = keychain_service();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(0, 1'700'000'000);
  ArchiveModel model_;
  SignInModel sign_in_;
  std::unique_ptr<ArchiveServer> server_;
  app::App app_;
};

}  // namespace test_support::sign_in
