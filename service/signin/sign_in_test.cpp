// The sign-in operations against the archive server on loopback: its sign-in side issues and
// checks the tokens and the second-step codes, so these flows meet a server that refuses what a
// real one would.
#include "service/signin/sign_in.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "protocol/error_code.h"
#include "service/keychain/keychain_store.h"
#include "service/logfile.h"
#include "service/signin/login_failure.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/expected_matchers.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_keychain.h"
#include "testing/http_client_env.h"
#include "testing/log_lines.h"
#include "testing/model/sign_in_model.h"
#include "testing/test_ca.h"

namespace service {

inline void PrintTo(const ServiceErrorView& view, std::ostream* out) {
  *out << view.kind.wire_name();
  if (view.server) *out << " " << view.server->code.wire_name();
  if (!view.min_version.empty()) *out << " " << view.min_version;
}

namespace {
namespace signin_sign_in_test {

namespace stdfs = std::filesystem;
using protocol::ErrorCode;
using protocol::TwoFactorMethod;
using test_support::ScriptedAnswer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using testing_support::IsOk;

constexpr std::string_view kEmail = "anna@example.test";
constexpr std::string_view kPassword = "Pw-7f3a91-anna";
constexpr std::string_view kSecondEmail = "bruno@example.test";
constexpr std::string_view kSecondPassword = "Pw-b2c4-bruno";
constexpr std::string_view kSecondCode = "Code-482913";
constexpr std::string_view kStoredLine =
    "AVVISO portachiavi: accesso non salvato, valido fino alla chiusura dell'app (D130)";
constexpr std::string_view kNotKeptLine = "ERRORE credenziali non conservate nemmeno in memoria";

ScriptedAnswer scripted(int status, std::string body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

protocol::DeviceInfo this_device() {
  protocol::DeviceInfo device;
  device.device_id = "0d7c6a1e-5f7b-4b53-9d62-2b8a2f1c4e10";
  device.name = "portatile";
  device.os_version = "Debian 12";
  device.client_version = "1.7.3";
  return device;
}

// Takes saves and forgets them: nothing is ever read back.
class ForgetfulStore final : public protocol::CredentialStore {
 public:
  std::optional<protocol::StoredCredentials> load() override { return std::nullopt; }
  void save(const protocol::StoredCredentials&) override {}
  void delete_() override {}
  bool memory_only() override { return false; }
  std::expected<std::optional<protocol::StoredCredentials>, std::string> load_cached() override {
    return std::nullopt;
  }
  std::expected<std::optional<protocol::StoredCredentials>, std::string> read_keychain() override {
    return std::nullopt;
  }
};

// Keeps a session, but reads back the one it held before the last save.
class StaleStore final : public protocol::CredentialStore {
 public:
  explicit StaleStore(protocol::StoredCredentials old) : old_(std::move(old)) {}
  std::optional<protocol::StoredCredentials> load() override { return old_; }
  void save(const protocol::StoredCredentials&) override {}
  void delete_() override {}
  bool memory_only() override { return false; }
  std::expected<std::optional<protocol::StoredCredentials>, std::string> load_cached() override {
    return old_;
  }
  std::expected<std::optional<protocol::StoredCredentials>, std::string> read_keychain() override {
    return old_;
  }

 private:
  protocol::StoredCredentials old_;
};

class SignInFlows : public testing::Test {
 protected:
  SignInFlows() {
    test_.environment.trusted_ca_pem = test_support::shared_test_ca().ca_pem();
    start_server({});
    sign_in_.add_account(std::string(kEmail), std::string(kPassword));
    test_support::SecondStep second;
    second.code = std::string(kSecondCode);
    second.methods = {TwoFactorMethod::Totp, TwoFactorMethod::RecoveryCode};
    sign_in_.add_account(std::string(kSecondEmail), std::string(kSecondPassword), second);
  }

  void SetUp() override { ASSERT_THAT(logfile::init(logs_.string()), IsOk()); }

  void start_server(test_support::ArchiveServerOptions options) {
    server_.reset();
    server_ = std::make_unique<test_support::ArchiveServer>(
        model_, sign_in_, test_support::shared_test_ca(), std::move(options));
  }

  std::string url() const { return server_->typed_url(); }
  std::vector<std::string> log_lines() const { return test_support::log_lines_in(logs_); }

  SignInResult<LoginOutcome> login_as(std::string_view email, std::string_view password,
                                      const std::shared_ptr<protocol::CredentialStore>& store) {
    return login(url(), email, std::string(password), this_device(), store, test_.environment);
  }

  // A session the server issued for `email` and this device, saved under `address`.
  protocol::StoredCredentials session_for(std::string address) {
    return protocol::StoredCredentials::from_token_pair(
        std::move(address), std::string(kEmail),
        sign_in_.issue_tokens(std::string(kEmail), this_device().device_id));
  }

  test_support::CapturedRequest last_request(std::string_view route) const {
    test_support::CapturedRequest found;
    for (auto& request : server_->requests()) {
      if (request.route == route) found = std::move(request);
    }
    return found;
  }

  http::core_test::TestEnvironment test_;
  test_support::ArchiveModel model_{*test_.clock};
  test_support::SignInModel sign_in_{*test_.clock};
  std::unique_ptr<test_support::ArchiveServer> server_;
  std::shared_ptr<test_support::FakeCredentialStore> store_ =
      std::make_shared<test_support::FakeCredentialStore>();
  const platform::std_fs::test::ScratchDir dir_;
  const stdfs::path logs_ = stdfs::path(dir_.path()) / "logs";
};

TEST_F(SignInFlows, APasswordSignInStoresTheSessionAndGivesTheAccount) {
  const auto outcome = login_as(kEmail, kPassword, store_);
  ASSERT_THAT(outcome, IsOk());
  ASSERT_NE(outcome->logged_in(), nullptr);
  const AccountView& account = outcome->logged_in()->account;
  // The loopback archive describes every account alike.
  EXPECT_EQ(account.email, "utente@example.test");
  EXPECT_EQ(account.display_name, "Utente di prova");

  const auto stored = store_->keychain_entry();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->server_url, url());
  EXPECT_EQ(stored->account_email, kEmail);
  EXPECT_FALSE(stored->refresh_token.empty());
  EXPECT_TRUE(sign_in_.device_signed_in(stored->device_id));

  const auto sent = last_request("POST auth/login");
  EXPECT_THAT(sent.body, HasSubstr(this_device().device_id));
  EXPECT_EQ(sent.header("X-Client-Version"), this_device().client_version);
  EXPECT_EQ(last_request("GET account").header("Authorization"),
            "Bearer " + stored->access_token.value_or(""));
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(SignInFlows, ASecondStepStoresNothingUntilTheRightCodeIsGiven) {
  const auto first = login_as(kSecondEmail, kSecondPassword, store_);
  ASSERT_THAT(first, IsOk());
  const LoginOutcome::TwoFactorRequired* challenge = first->two_factor();
  ASSERT_NE(challenge, nullptr);
  EXPECT_FALSE(challenge->challenge_id.empty());
  EXPECT_THAT(challenge->methods,
              ElementsAre(TwoFactorMethod::Totp, TwoFactorMethod::RecoveryCode));
  EXPECT_EQ(store_->saves(), 0u);
  EXPECT_EQ(server_->count("GET account"), 0u);

  const auto wrong = verify_two_factor(url(), kSecondEmail, challenge->challenge_id,
                                       TwoFactorMethod::Totp, "000000", store_, test_.environment);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, ServiceErrorKind::Server);
  EXPECT_EQ(wrong.error().server->code, ErrorCode::InvalidTwoFactorCode);
  EXPECT_EQ(store_->saves(), 0u);

  const auto right =
      verify_two_factor(url(), kSecondEmail, challenge->challenge_id, TwoFactorMethod::RecoveryCode,
                        std::string(kSecondCode), store_, test_.environment);
  ASSERT_THAT(right, IsOk());
  EXPECT_EQ(right->email, "utente@example.test");
  const auto stored = store_->keychain_entry();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->account_email, kSecondEmail);
  EXPECT_TRUE(sign_in_.device_signed_in(stored->device_id));
  // The second step goes without the device: the challenge already names it.
  EXPECT_THAT(last_request("POST auth/2fa").body, Not(HasSubstr(this_device().device_id)));
}

TEST_F(SignInFlows, ARefusedSignInIsTheServersErrorAndStoresNothing) {
  struct Case {
    std::string email;
    std::string password;
  };
  const Case cases[] = {
      {std::string(kEmail), "sbagliata"},
      {"nessuno@example.test", std::string(kPassword)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    const auto outcome = login_as(c.email, c.password, store_);
    ASSERT_FALSE(outcome.has_value());
    ASSERT_EQ(outcome.error().kind, ServiceErrorKind::Server);
    EXPECT_EQ(outcome.error().server->code, ErrorCode::InvalidCredentials);
    EXPECT_EQ(outcome.error().server->http_status, 401);
  }
  EXPECT_EQ(store_->saves(), 0u);
  EXPECT_EQ(server_->count("GET account"), 0u);
}

TEST_F(SignInFlows, AnAddressTheClientRefusesSendsNothing) {
  struct Case {
    std::string address;
    ServiceErrorKind kind;
  };
  const Case cases[] = {
      {"non è un indirizzo", ServiceErrorKind::InvalidUrl},
      {"https://", ServiceErrorKind::InvalidUrl},
      {"http://archivio.example.test", ServiceErrorKind::InsecureUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto checked = check_server(c.address, test_.environment);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, c.kind);
    const auto signed_in =
        login(c.address, kEmail, std::string(kPassword), this_device(), store_, test_.environment);
    ASSERT_FALSE(signed_in.has_value());
    EXPECT_EQ(signed_in.error().kind, c.kind);
    const auto second = verify_two_factor(c.address, kEmail, "ch-1", TwoFactorMethod::Totp, "1",
                                          store_, test_.environment);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, c.kind);
    const auto finished = finish_login(c.address, store_, test_.environment);
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().kind, c.kind);
    EXPECT_EQ(legal_pages(c.address, test_.environment), std::nullopt);
  }
  EXPECT_THAT(server_->requests(), IsEmpty());
}

TEST_F(SignInFlows, AServerThatCanBeUsedIsDescribed) {
  protocol::ServerInfo info = sign_in_.server_info();
  info.tenant_name = "Studio Rossi";
  info.password_reset_url = "https://archivio.example.test/password";
  info.min_client_version = "1.7.0";
  sign_in_.set_server_info(info);

  const auto checked = check_server(url(), test_.environment);
  ASSERT_THAT(checked, IsOk());
  EXPECT_EQ(checked->tenant_name, "Studio Rossi");
  EXPECT_EQ(checked->auth_methods, info.auth_methods);
  EXPECT_EQ(checked->password_reset_url, "https://archivio.example.test/password");
  EXPECT_EQ(checked->min_client_version, "1.7.0");
  EXPECT_TRUE(checked->client_supported);
  EXPECT_TRUE(checked->browser_login);
  EXPECT_EQ(last_request("GET server-info").header("X-Client-Version"), "1.7.3");

  // A server that wants a newer client is still described, as not supported.
  info.min_client_version = "1.10";
  info.browser_login = false;
  info.features.erase(std::remove(info.features.begin(), info.features.end(), "browser_login"),
                      info.features.end());
  sign_in_.set_server_info(info);
  const auto newer = check_server(url(), test_.environment);
  ASSERT_THAT(newer, IsOk());
  EXPECT_EQ(newer->min_client_version, "1.10");
  EXPECT_FALSE(newer->client_supported);
  EXPECT_FALSE(newer->browser_login);
}

TEST_F(SignInFlows, EachProbeOutcomeGivesItsKind) {
  protocol::ServerInfo no_tus = sign_in_.server_info();
  no_tus.features.clear();
  struct Case {
    std::string label;
    std::optional<ScriptedAnswer> answer;
    std::optional<protocol::ServerInfo> info;
    ServiceErrorKind kind;
  };
  const Case cases[] = {
      {"a product page without the API", scripted(404, "<p>nulla</p>"), std::nullopt,
       ServiceErrorKind::ServerNotSupported},
      {"another API version", scripted(200, R"({"api_version": "2"})"), std::nullopt,
       ServiceErrorKind::ServerTooOld},
      {"no resumable uploads", std::nullopt, no_tus, ServiceErrorKind::ServerTooOld},
      {"an undecodable description", scripted(200, R"({"api_version": "1", "features": 7})"),
       std::nullopt, ServiceErrorKind::ServerTooOld},
      {"forbidden without a code", scripted(403, ""), std::nullopt,
       ServiceErrorKind::ServerForbidden},
      {"forbidden for the address",
       scripted(403, R"({"error": {"code": "ip_not_allowed", "message": "rete"}})"), std::nullopt,
       ServiceErrorKind::Server},
      {"unavailable", scripted(503, ""), std::nullopt, ServiceErrorKind::Server},
  };
  const protocol::ServerInfo usable = sign_in_.server_info();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_->clear_scripts();
    sign_in_.set_server_info(c.info.value_or(usable));
    if (c.answer) server_->script("GET server-info", 0, *c.answer);
    const auto checked = check_server(url(), test_.environment);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, c.kind);
  }

  // Nothing there looks like the product, neither the API nor the typed address's page.
  test_support::ArchiveServerOptions plain;
  plain.product_page = false;
  start_server(plain);
  sign_in_.set_server_info(usable);
  server_->script("GET server-info", 0, scripted(404, "<p>nulla</p>"));
  const auto elsewhere = check_server(url(), test_.environment);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().kind, ServiceErrorKind::NotVelucarta);
  EXPECT_EQ(server_->count("GET /"), 1u);
}

TEST_F(SignInFlows, AClientTooOldLearnsTheMinimumFromOneFreshRead) {
  protocol::ServerInfo info = sign_in_.server_info();
  info.min_client_version = "2.1.0";
  sign_in_.set_server_info(info);
  const std::string refusal = R"({"error": {"code": "client_too_old", "message": "aggiorna"}})";
  const std::string with_minimum =
      R"({"error": {"code": "client_too_old", "message": "aggiorna", "min_version": "1.9.0"}})";
  struct Case {
    std::string label;
    std::size_t scripted_nth;  // 0: every request
    std::string body;
    std::string min_version;
    std::size_t server_info_reads;
  };
  const Case cases[] = {
      {"the refusal names none", 1, refusal, "2.1.0", 2},
      {"the refusal names one", 1, with_minimum, "1.9.0", 1},
      {"the fresh read fails too", 0, refusal, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_ = nullptr;
    start_server({});
    server_->script("GET server-info", c.scripted_nth, scripted(426, c.body));
    const auto checked = check_server(url(), test_.environment);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), ServiceErrorView::client_too_old(c.min_version));
    EXPECT_EQ(server_->count("GET server-info"), c.server_info_reads);
  }
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(SignInFlows, ATimeOutIsAServerThatDoesNotAnswer) {
  const protocol::ClientError timeout =
      protocol::ClientError::network("Operation timed out after 15001 milliseconds: Timeout");
  EXPECT_EQ(map_client_error(timeout).kind, ServiceErrorKind::Network);
  EXPECT_EQ(explain_login_failure(url(), timeout, test_.environment),
            ServiceErrorView::of(ServiceErrorKind::ServerNotResponding));
  EXPECT_THAT(log_lines(),
              ElementsAre("AVVISO accesso: nessuna risposta dal server (" + timeout.text() + ")"));

  // Any other failure is mapped as everywhere else, without a line or a request.
  EXPECT_EQ(explain_login_failure(url(), protocol::ClientError::network("connessione rifiutata"),
                                  test_.environment),
            ServiceErrorView::of(ServiceErrorKind::Network));
  EXPECT_EQ(log_lines().size(), 1u);
  EXPECT_THAT(server_->requests(), IsEmpty());
}

TEST_F(SignInFlows, LegalLinksOnlyWhenEveryOneIsAPlainHttpsLink) {
  const protocol::LegalUrls links{
      "https://archivio.example.test/termini", "https://archivio.example.test/privacy",
      "https://archivio.example.test/cookie", "https://archivio.example.test/uso", std::nullopt};
  protocol::LegalUrls plain_http = links;
  plain_http.cookies = "http://archivio.example.test/cookie";
  struct Case {
    std::string label;
    std::optional<bool> enabled;
    std::optional<protocol::LegalUrls> sent;
    std::optional<protocol::LegalUrls> given;
  };
  const Case cases[] = {
      {"in force", true, links, links},
      {"not in force", false, links, std::nullopt},
      {"one link over plain http", true, plain_http, std::nullopt},
      {"no links", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    protocol::ServerInfo info = sign_in_.server_info();
    info.legal_pages = c.enabled;
    info.legal_urls = c.sent;
    sign_in_.set_server_info(info);
    EXPECT_EQ(legal_pages(url(), test_.environment), c.given);
  }

  // A server that is gone gives none, and nothing to warn about (the proxy router may note
  // the direct way it could not use).
  const std::string gone = url();
  server_->stop();
  EXPECT_EQ(legal_pages(gone, test_.environment), std::nullopt);
  for (const std::string& line : log_lines()) {
    EXPECT_THAT(line, StartsWith("INFO ")) << line;
  }
}

TEST_F(SignInFlows, ResumingComparesTheAddressWithoutItsTrailingSlashes) {
  struct Case {
    std::string saved;
    std::string asked;
    bool resumes;
  };
  const std::string other = "https://127.0.0.1:" + std::to_string(server_->port() + 1);
  const Case cases[] = {
      {url(), url(), true},
      {url() + "/", url(), true},
      {url(), url() + "/", true},
      {url() + "//", url() + "/", true},
      {other, url(), false},
      {url(), other, false},
      {"HTTPS://127.0.0.1:" + std::to_string(server_->port()), url(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved + " asked as " + c.asked);
    const std::size_t reads = server_->count("GET account");
    auto store = std::make_shared<test_support::FakeCredentialStore>(session_for(c.saved));
    const auto resumed = resume_login(c.asked, store, test_.environment);
    if (c.resumes) {
      ASSERT_THAT(resumed, IsOk());
      EXPECT_EQ(resumed->email, "utente@example.test");
    } else {
      ASSERT_FALSE(resumed.has_value());
      EXPECT_EQ(resumed.error(), ServiceErrorView::of(ServiceErrorKind::LoginRequired));
      EXPECT_EQ(server_->count("GET account"), reads);
    }
  }

  const auto none = resume_login(url(), store_, test_.environment);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), ServiceErrorView::of(ServiceErrorKind::LoginRequired));
}

TEST_F(SignInFlows, ASessionRefusedByTheServerIsTheServersError) {
  auto store = std::make_shared<test_support::FakeCredentialStore>(session_for(url()));
  sign_in_.revoke_device(this_device().device_id);
  const auto resumed = resume_login(url(), store, test_.environment);
  ASSERT_FALSE(resumed.has_value());
  ASSERT_EQ(resumed.error().kind, ServiceErrorKind::Server);
  EXPECT_EQ(resumed.error().server->code, ErrorCode::DeviceRevoked);
}

TEST_F(SignInFlows, AKeychainThatRefusesTheSessionLeavesItInMemoryWithOneWarning) {
  const auto keychain = std::make_shared<test_support::FakeKeychain>();
  keychain->fail_next(test_support::FakeKeychain::Op::Write, "portachiavi bloccato");
  const std::shared_ptr<KeychainStore> store =
      KeychainStore::new_("velucarta-test", url(), kEmail, keychain::kCallTimeout, keychain);

  const auto outcome = login_as(kEmail, kPassword, store);
  ASSERT_THAT(outcome, IsOk());
  EXPECT_NE(outcome->logged_in(), nullptr);
  EXPECT_TRUE(store->memory_only());
  EXPECT_TRUE(store->load().has_value());
  EXPECT_THAT(log_lines(), ElementsAre(kStoredLine));
}

TEST_F(SignInFlows, ASessionNotKeptAnywhereFailsTheSignIn) {
  const std::vector<std::shared_ptr<protocol::CredentialStore>> stores = {
      std::make_shared<ForgetfulStore>(),
      std::make_shared<StaleStore>(session_for(url())),
  };
  for (const auto& store : stores) {
    const std::size_t lines = log_lines().size();
    const auto outcome = login_as(kEmail, kPassword, store);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), ServiceErrorView::of(ServiceErrorKind::Keychain));
    EXPECT_EQ(server_->count("GET account"), 0u);
    const std::vector<std::string> after = log_lines();
    ASSERT_EQ(after.size(), lines + 1);
    EXPECT_EQ(after.back(), kNotKeptLine);
  }
}

TEST_F(SignInFlows, UndecodableAnswersAreInternalFailures) {
  struct Case {
    std::string route;
    std::string body;
  };
  const Case cases[] = {
      {"POST auth/login", R"({"result": "tokens", "access_token": 5})"},
      {"POST auth/login", R"({"result": "benvenuto"})"},
      {"POST auth/login", "non è JSON"},
      {"GET account", R"([1, 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    server_->clear_scripts();
    server_->script(c.route, 0, scripted(200, c.body));
    const auto outcome = login_as(kEmail, kPassword, store_);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), ServiceErrorView::of(ServiceErrorKind::Internal));
  }
}

TEST_F(SignInFlows, NoPasswordCodeOrTokenReachesTheLogOrAnError) {
  // Every failure on the way, and the warning of a session left in memory.
  const auto keychain = std::make_shared<test_support::FakeKeychain>();
  keychain->fail_next(test_support::FakeKeychain::Op::Write, "portachiavi bloccato");
  const std::shared_ptr<KeychainStore> store =
      KeychainStore::new_("velucarta-test", url(), kSecondEmail, keychain::kCallTimeout, keychain);
  std::vector<ServiceErrorView> errors;
  const auto wrong = login_as(kSecondEmail, "Pw-wrong-5531", store);
  ASSERT_FALSE(wrong.has_value());
  errors.push_back(wrong.error());
  const auto first = login_as(kSecondEmail, kSecondPassword, store);
  ASSERT_THAT(first, IsOk());
  ASSERT_NE(first->two_factor(), nullptr);
  const std::string challenge = first->two_factor()->challenge_id;
  const auto bad_code = verify_two_factor(url(), kSecondEmail, challenge, TwoFactorMethod::Totp,
                                          "Code-000777", store, test_.environment);
  ASSERT_FALSE(bad_code.has_value());
  errors.push_back(bad_code.error());
  ASSERT_THAT(verify_two_factor(url(), kSecondEmail, challenge, TwoFactorMethod::Totp,
                                std::string(kSecondCode), store, test_.environment),
              IsOk());
  const auto session = store->load();
  ASSERT_TRUE(session.has_value());
  errors.push_back(
      explain_login_failure(url(), protocol::ClientError::network("Timeout"), test_.environment));

  std::string seen;
  for (const std::string& line : log_lines()) seen += line + "\n";
  ASSERT_THAT(seen, HasSubstr("portachiavi"));
  for (const ServiceErrorView& error : errors) {
    seen += std::string(error.kind.wire_name()) + error.min_version + error.new_url;
    if (error.server) {
      seen += error.server->message.value_or("") + error.server->raw_code.value_or("") +
              error.server->url.value_or("");
    }
  }
  for (const std::string& secret :
       {std::string(kSecondPassword), std::string("Pw-wrong-5531"), std::string(kSecondCode),
        std::string("Code-000777"), session->refresh_token, session->access_token.value_or("-")}) {
    EXPECT_THAT(seen, Not(HasSubstr(secret))) << secret;
  }
}

}  // namespace signin_sign_in_test
}  // namespace
}  // namespace service
