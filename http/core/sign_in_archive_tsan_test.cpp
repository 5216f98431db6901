// The requests without a token against the archive server on loopback: its sign-in side issues
// and checks the tokens, codes and verifiers, so these flows meet a server that refuses what a
// real one would. The server's threads answer while the test reads the models.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/core/sign_in_requests.h"
#include "testing/servers/archive_server.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/manual_clock.h"
#include "testing/model/sign_in_model.h"

namespace http {
namespace {
namespace core_sign_in_archive_tsan_test {

using protocol::ErrorCode;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::IsApiError;
using testing_support::IsOk;

constexpr std::string_view kEmail = "anna@example.test";
constexpr std::string_view kPassword = "Pw-7f3a91";

// The server's answer replaced by a status and a body.
test_support::ScriptedAnswer scripted(int status, std::string body) {
  test_support::ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// Fixture that joins an HttpCore to an archive server over two models the test can also reach
// directly. Tests issue codes or tokens through sign_in_, send requests through the core, then ask
// sign_in_ whether it accepts the result. One account signs in with its password alone, the other
// also needs a second step.
class SignInAgainstArchive : public testing::Test {
 protected:
  explicit SignInAgainstArchive(test_support::ArchiveServerOptions options = {})
      : server_(model_, sign_in_, core_test::ca(), std::move(options)) {
    sign_in_.add_account(std::string(kEmail), std::string(kPassword));
    sign_in_.add_account("bruno@example.test", "Pw-b2", test_support::SecondStep{});
  }

  // An empty address means the server's own typed URL. A failed construction is recorded and gives
  // nullptr. EXPECT is used because ASSERT returns without a value, which a function with a result
  // cannot do.
  std::unique_ptr<HttpCore> core(std::string address = "") {
    auto made = HttpCore::new_(address.empty() ? server_.typed_url() : address,
                               core_test::test_config(), test_.environment);
    EXPECT_THAT(made, IsOk());
    return made ? std::move(*made) : nullptr;
  }

  // The device fields are constants, so two calls with the same credentials build equal requests.
  // The body check in the password sign-in test depends on this.
  static protocol::LoginRequest login(std::string_view email, std::string_view password) {
    protocol::LoginRequest request;
    request.email = std::string(email);
    request.password = std::string(password);
    request.device.device_id = "0d7c6a1e-5f7b-4b53-9d62-2b8a2f1c4e10";
    request.device.name = "portatile";
    request.device.os_version = "Debian 12";
    request.device.client_version = "1.2.3";
    return request;
  }

  // Sets only a device name, not the full device record that login() fills in.
  protocol::ExchangeRequest exchange_request(std::string code, std::string verifier) {
    protocol::ExchangeRequest request;
    request.code = std::move(code);
    request.code_verifier = std::move(verifier);
    request.device_name = "portatile";
    return request;
  }

  // Members are built in this order: the clock before the two models that take it, and the models
  // before the server that takes them. Destruction runs backwards, so the server goes first.
  core_test::TestEnvironment test_;
  test_support::ManualClock clock_{1'000'000};
  test_support::ArchiveModel model_{clock_};
  test_support::SignInModel sign_in_{clock_};
  test_support::ArchiveServer server_;
};

TEST_F(SignInAgainstArchive, APasswordSignInGivesTokensTheServerAccepts) {
  auto c = core();
  const auto got = password_login(*c, login(kEmail, kPassword));
  ASSERT_THAT(got, IsOk());
  // Stops the test here, because the lines below dereference tokens().
  ASSERT_NE(got->tokens(), nullptr);
  // Asks the model directly, which shows that the token read from the answer is one the server
  // side really issued.
  const auto authorized = sign_in_.authorize(got->tokens()->access_token);
  ASSERT_THAT(authorized, IsOk());
  EXPECT_EQ(authorized->email, kEmail);
  EXPECT_EQ(authorized->device_id, got->tokens()->device_id);

  // What the server received: the body as sent, no Authorization.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, "POST auth/login");
  // The request is built a second time for the comparison, so a field lost or changed on the way
  // would show up.
  EXPECT_EQ(requests[0].body, login(kEmail, kPassword).serialize());
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("X-Client-Version"), "1.2.3");
  EXPECT_EQ(requests[0].header("Accept-Language"), "it");
}

// Both failures give the same code, so the answer does not tell whether the account exists.
TEST_F(SignInAgainstArchive, AWrongPasswordOrUnknownAccountIsInvalidCredentials) {
  auto c = core();
  EXPECT_THAT(password_login(*c, login(kEmail, "Pw-wrong")),
              IsApiError(ErrorCode::InvalidCredentials));
  EXPECT_THAT(password_login(*c, login("nessuno@example.test", kPassword)),
              IsApiError(ErrorCode::InvalidCredentials));
}

TEST_F(SignInAgainstArchive, ASecondStepIsCompletedByTheRightCodeOnly) {
  auto c = core();
  // This account was added with a SecondStep, so the right password yields a challenge instead of
  // tokens.
  const auto first = password_login(*c, login("bruno@example.test", "Pw-b2"));
  ASSERT_THAT(first, IsOk());
  ASSERT_NE(first->two_factor(), nullptr);
  EXPECT_THAT(first->two_factor()->methods, testing::ElementsAre(protocol::TwoFactorMethod::Totp));

  protocol::TwoFactorRequest second;
  second.challenge_id = first->two_factor()->challenge_id;
  second.method = protocol::TwoFactorMethod::Totp;
  // The wrong code goes first. The right code then succeeds with the same challenge_id, which
  // shows that one wrong try does not use up the challenge.
  second.code = "000000";
  EXPECT_THAT(send_two_factor_code(*c, second), IsApiError(ErrorCode::InvalidTwoFactorCode));
  second.code = test_support::SecondStep{}.code;
  const auto tokens = send_two_factor_code(*c, second);
  ASSERT_THAT(tokens, IsOk());
  EXPECT_THAT(sign_in_.authorize(tokens->access_token), IsOk());
  // The challenge is spent.
  EXPECT_THAT(send_two_factor_code(*c, second), IsApiError(ErrorCode::ChallengeExpired));
}

TEST_F(SignInAgainstArchive, TheCodeExchangeChecksTheVerifierAndSpendsTheCode) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  auto c = core();
  // The code comes straight from the model, bound to the hash of the verifier, so no browser step
  // is needed. The exchange must then present the verifier that matches this challenge.
  const std::string code =
      sign_in_.issue_exchange_code(std::string(kEmail), test_support::s256_code_challenge(verifier));
  const auto tokens = exchange_login_code(*c, exchange_request(code, verifier));
  ASSERT_THAT(tokens, IsOk());
  EXPECT_THAT(sign_in_.authorize(tokens->access_token), IsOk());
  // Repeats the exchange that just succeeded, with the same code and the same right verifier. Only
  // the earlier use of the code can make it fail.
  EXPECT_THAT(exchange_login_code(*c, exchange_request(code, verifier)),
              IsApiError(ErrorCode::InvalidCode));

  // The first code is already used, so the wrong-verifier case needs a new one. Otherwise its
  // refusal would prove nothing about the verifier.
  const std::string other =
      sign_in_.issue_exchange_code(std::string(kEmail), test_support::s256_code_challenge(verifier));
  EXPECT_THAT(exchange_login_code(*c, exchange_request(other, verifier + "x")),
              IsApiError(ErrorCode::InvalidCode));
  // A wrong verifier spends the code too.
  EXPECT_THAT(exchange_login_code(*c, exchange_request(other, verifier)),
              IsApiError(ErrorCode::InvalidCode));
  // The closing quote in the pattern matters: the body does carry a device_name key, and a search
  // without that quote would match it.
  EXPECT_THAT(server_.requests().back().body, Not(HasSubstr("\"device\"")));
}

TEST_F(SignInAgainstArchive, ARefreshRotatesTheTokensAndRetiresTheOldOnes) {
  auto c = core();
  // The pair is issued by the model without a sign-in request, so the one request sent before the
  // check of refreshes() is the refresh itself.
  const protocol::TokenPair first = sign_in_.issue_tokens(std::string(kEmail), "dev-1");
  protocol::RefreshRequest request;
  request.refresh_token = first.refresh_token;
  const auto second = refresh_tokens(*c, request);
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(second->refresh_token, first.refresh_token);
  EXPECT_NE(second->access_token, first.access_token);
  EXPECT_EQ(second->device_id, "dev-1");
  EXPECT_EQ(sign_in_.refreshes(), 1u);
  EXPECT_THAT(sign_in_.authorize(second->access_token), IsOk());
  // The request still carries the first refresh token, which the successful refresh has replaced.
  EXPECT_THAT(refresh_tokens(*c, request), IsApiError(ErrorCode::InvalidRefreshToken));

  // The second refresh token has not been used yet, so the refusal comes from the revoked device.
  // That is why the code is DeviceRevoked and not InvalidRefreshToken.
  sign_in_.revoke_device("dev-1");
  request.refresh_token = second->refresh_token;
  EXPECT_THAT(refresh_tokens(*c, request), IsApiError(ErrorCode::DeviceRevoked));
}

TEST_F(SignInAgainstArchive, ServerInformationAndTheProbeReadTheServersDescription) {
  auto c = core();
  const auto info = fetch_server_info(*c);
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(*info, sign_in_.server_info());
  const auto probed = probe_server(*c);
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ(*probed, sign_in_.server_info());
  // One GET comes from fetch_server_info and one from probe_server. A usable description ends the
  // probe there, so the typed page is not requested.
  EXPECT_EQ(server_.count("GET server-info"), 2u);
  EXPECT_EQ(server_.count("GET /"), 0u);
}

TEST_F(SignInAgainstArchive, TheProbeClassifiesWhatTheServerAnswers) {
  using test_support::ErrorForm;
  using test_support::ScriptedAnswer;
  // Flattens the success value and the alternatives of ProbeError into one comparable value, so
  // that a table row can name its expected result.
  enum class Outcome { Info, Client, ProductPage, UnsupportedApi, NotArchive, Forbidden };
  const auto outcome_of = [](const std::expected<protocol::ServerInfo, ProbeError>& got) {
    if (got) return Outcome::Info;
    if (got.error().is<ProbeError::Client>()) return Outcome::Client;
    if (got.error().is<ProbeError::ProductPage>()) return Outcome::ProductPage;
    if (got.error().is<ProbeError::UnsupportedApi>()) return Outcome::UnsupportedApi;
    if (got.error().is<ProbeError::NotArchive>()) return Outcome::NotArchive;
    return Outcome::Forbidden;
  };
  protocol::ServerInfo no_tus = sign_in_.server_info();
  no_tus.features.clear();
  // A row sets either answer, which replaces the HTTP response, or info, which changes the
  // description the model serves. typed_page_gets is the number of extra requests for the typed
  // page the probe should make.
  struct Case {
    std::string label;
    std::optional<ScriptedAnswer> answer;
    std::optional<protocol::ServerInfo> info;
    Outcome outcome;
    std::size_t typed_page_gets;
  };
  // The first row changes the model's description and nothing restores it. The later rows are
  // unaffected because each of them scripts the whole answer. A new row that relies on the model's
  // own description would have to set info.
  const Case cases[] = {
      {"no tus", std::nullopt, no_tus, Outcome::UnsupportedApi, 0},
      {"another api version", scripted(200, R"({"api_version": "2"})"),
       std::nullopt, Outcome::UnsupportedApi, 0},
      {"not found, product on the typed page", scripted(404, "<p>no</p>"),
       std::nullopt, Outcome::ProductPage, 1},
      {"forbidden", scripted(403, ""), std::nullopt, Outcome::Forbidden, 0},
      {"forbidden by address",
       scripted(403, R"({"error": {"code": "ip_not_allowed", "message": "rete"}})"),
       std::nullopt, Outcome::Client, 0},
      {"maintenance", scripted(503, ""), std::nullopt, Outcome::Client, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.clear_scripts();
    // The server lives through the whole loop and its counts add up, so each row compares the
    // difference from this starting value.
    const std::size_t typed_before = server_.count("GET /");
    if (c.answer) server_.script("GET server-info", 0, *c.answer);
    if (c.info) sign_in_.set_server_info(*c.info);
    // A new core for each row keeps whatever state the previous core built up out of the next
    // probe.
    auto probe_core = core();
    EXPECT_EQ(outcome_of(probe_server(*probe_core)), c.outcome);
    EXPECT_EQ(server_.count("GET /") - typed_before, c.typed_page_gets);
  }
}

// The same fixture with the server placed below /archivio and its product page switched off.
class SignInUnderSubPath : public SignInAgainstArchive {
 protected:
  SignInUnderSubPath() : SignInAgainstArchive(options()) {}
  // Static because it runs while the base class's arguments are being evaluated, before any part
  // of the object exists.
  static test_support::ArchiveServerOptions options() {
    test_support::ArchiveServerOptions options;
    options.base_path = "/archivio";
    options.product_page = false;
    return options;
  }
};

TEST_F(SignInUnderSubPath, RequestsGoBelowTheTypedPathAndAPlainPageIsNotTheProduct) {
  // The added slash must not show up as a double slash in the targets checked below.
  auto c = core(server_.typed_url() + "/");
  EXPECT_THAT(password_login(*c, login(kEmail, kPassword)), IsOk());
  EXPECT_THAT(fetch_server_info(*c), IsOk());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/archivio/api/sync/v1/auth/login");
  EXPECT_EQ(requests[1].target, "/archivio/api/sync/v1/server-info");

  // An empty 404 body holds no marker, so the probe goes on to the typed page. That page is not
  // the product's here, and the result is NotArchive.
  server_.script("GET server-info", 0, scripted(404, ""));
  const auto probed = probe_server(*c);
  ASSERT_FALSE(probed.has_value());
  EXPECT_TRUE(probed.error().is<ProbeError::NotArchive>());
  // The server counts the typed page as "GET /" even though it lies below the base path.
  EXPECT_EQ(server_.count("GET /"), 1u);
}

// Each of the four calls is set up to be refused, since error() may only be read on a failure.
// Every collected text is then searched for all four secrets, not just the one sent with that
// call.
TEST_F(SignInAgainstArchive, NoSecretOfTheSignInReachesAFailureText) {
  auto c = core();
  std::vector<std::string> texts;
  texts.push_back(password_login(*c, login(kEmail, "Pw-secret-91")).error().text());
  protocol::TwoFactorRequest second;
  second.challenge_id = "ch-unknown";
  second.code = "Code-55821";
  texts.push_back(send_two_factor_code(*c, second).error().text());
  texts.push_back(
      exchange_login_code(*c, exchange_request("Code-55821", "Verifier-c0ffee")).error().text());
  protocol::RefreshRequest refresh;
  refresh.refresh_token = "Refresh-4b2c";
  texts.push_back(refresh_tokens(*c, refresh).error().text());
  for (const std::string& text : texts) {
    // An empty text would pass the search below without proving anything.
    EXPECT_THAT(text, Not(IsEmpty()));
    for (const char* secret : {"Pw-secret-91", "Code-55821", "Verifier-c0ffee", "Refresh-4b2c"}) {
      EXPECT_THAT(text, Not(HasSubstr(secret))) << text;
    }
  }
}

}  // namespace core_sign_in_archive_tsan_test
}  // namespace
}  // namespace http
