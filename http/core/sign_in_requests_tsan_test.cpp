/*
 * Checks the exact bytes of the requests without a token, and how answers are decoded or
 * classified, against a raw loopback server with prepared answers. Each test that needs a server
 * builds one with routing, opens a Client on its address, makes the call and then reads what the
 * server received. The server is declared before the Client, so it outlives the core that talks to
 * it. The classification table at the end runs whole probes, including the second request for the
 * typed page.
 */
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/core/sign_in_requests.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/servers/raw_server.h"

namespace http {
namespace {
namespace core_sign_in_requests_tsan_test {

using namespace std::chrono_literals;
using protocol::ClientError;
using protocol::ErrorCode;
using test_support::RawConnection;
using test_support::RawServer;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::IsOk;

using core_test::answer;

// Answers each request by the path of its request line; an unlisted path closes the
// connection without an answer.
RawServer routing(std::map<std::string, std::string> routes) {
  // routes is captured by copy because the handler keeps running after this function has returned.
  return RawServer([routes](RawConnection& c) {
    // One connection may carry several requests, so the handler keeps reading until a read comes
    // back empty or a send fails.
    for (;;) {
      const std::string request = c.read_request();
      if (request.empty()) return;
      // Takes the text between the first two spaces: in "GET /base HTTP/1.1" start is 4 and the
      // path is "/base".
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      const auto found = routes.find(path);
      if (found == routes.end()) return c.close();
      if (!c.send(found->second)) return;
    }
  });
}

// A core together with the environment it was made from. The environment is declared first, so it
// is still alive while the core is destroyed.
struct Client {
  core_test::TestEnvironment test;
  std::unique_ptr<HttpCore> core;

  explicit Client(const std::string& address) {
    HttpClientConfig config = core_test::test_config();
    // The raw server is reached over plain HTTP, so the configuration has to allow it.
    config.allow_plain_http = true;
    auto made = HttpCore::new_(address, config, test.environment);
    EXPECT_THAT(made, IsOk());
    // If construction failed, the expectation above has recorded it and core stays null.
    if (made) core = std::move(*made);
  }
};

// A token pair without a "result" tag. Tests that need the tagged form drop the opening brace with
// substr(1) and put {"result": "tokens", in front.
constexpr std::string_view kTokens =
    R"({"access_token": "at-1", "access_expires_in_s": 900, "refresh_token": "rt-1",
        "device_id": "dev-1"})";

protocol::LoginRequest login_request(std::string password) {
  protocol::LoginRequest request;
  request.email = "anna@example.test";
  request.password = std::move(password);
  request.device.device_id = "0d7c6a1e-5f7b-4b53-9d62-2b8a2f1c4e10";
  request.device.name = "portatile";
  request.device.os_version = "Debian 12";
  request.device.client_version = "1.2.3";
  return request;
}

TEST(PasswordLogin, TheRequestCarriesThreeHeadersInOrderAndTheIndentedBody) {
  RawServer server =
      routing({{"/api/sync/v1/auth/login",
                answer("200 OK", R"({"result": "tokens", )" + std::string(kTokens.substr(1)))}});
  Client client(server.url("localhost"));
  const protocol::LoginRequest request = login_request("pw-1");
  const auto got = password_login(*client.core, request);
  ASSERT_THAT(got, IsOk());
  ASSERT_NE(got->tokens(), nullptr);
  EXPECT_EQ(got->tokens()->access_token, "at-1");

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string sent = server.requests()[0];
  const std::string body = request.serialize();
  // Fixes the indented form: a line break and two spaces before each key, with email ahead of
  // password.
  EXPECT_THAT(body, StartsWith("{\n  \"email\": \"anna@example.test\",\n  \"password\": "));
  // Host carries the server's port, which is only known at run time, and Content-Length is
  // computed from the serialized body.
  const std::string expected_head =
      "POST /api/sync/v1/auth/login HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
      "\r\nUser-Agent: Velucarta/1.2.3 (Linux 6.1)\r\nAccept: application/json\r\n"
      "Accept-Language: it\r\nX-Client-Version: 1.2.3\r\n"
      "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  // Comparing the whole request also proves the order of the headers and that no other header was
  // sent.
  EXPECT_EQ(sent, expected_head + body);
  EXPECT_THAT(sent, testing::Not(HasSubstr("Authorization")));
}

TEST(PasswordLogin, ASecondStepCompletesTheSignIn) {
  RawServer server =
      routing({{"/api/sync/v1/auth/login",
                answer("200 OK", R"({"result": "two_factor_required", "challenge_id": "ch-1",
                             "methods": ["totp", "recovery_code"], "expires_in_s": 300})")},
               {"/api/sync/v1/auth/2fa", answer("200 OK", kTokens)}});
  Client client(server.url("localhost"));
  const auto first = password_login(*client.core, login_request("pw-1"));
  ASSERT_THAT(first, IsOk());
  ASSERT_NE(first->two_factor(), nullptr);
  EXPECT_EQ(first->two_factor()->challenge_id, "ch-1");

  // method is left at its default here; the body is compared with this same record's own
  // serialization.
  protocol::TwoFactorRequest second;
  second.challenge_id = first->two_factor()->challenge_id;
  second.code = "123456";
  const auto tokens = send_two_factor_code(*client.core, second);
  ASSERT_THAT(tokens, IsOk());
  EXPECT_EQ(tokens->refresh_token, "rt-1");
  // Index 1 is the second request, after the login. The blank line in the pattern ties the match
  // to the start of the body.
  EXPECT_THAT(server.requests()[1], HasSubstr("\r\n\r\n" + second.serialize()));
}

TEST(PasswordLogin, AWrongPasswordIsTheServersError) {
  RawServer server = routing(
      {{"/api/sync/v1/auth/login",
        answer("401 Unauthorized",
               R"({"error": {"code": "invalid_credentials", "message": "credenziali errate"}})")}});
  Client client(server.url("localhost"));
  const auto got = password_login(*client.core, login_request("wrong"));
  EXPECT_THAT(got, testing_support::IsApiError(ErrorCode::InvalidCredentials));
}

// The exchange accepts a token pair in either form but has no second step to offer, so that answer
// must turn into an error.
TEST(ExchangeLoginCode, TaggedOrBareTokensAndNoSecondStep) {
  struct Case {
    std::string label;
    std::string answer;
    bool tokens;
    // Looked for anywhere in the failure text, not only at its start; empty in the rows that
    // expect tokens.
    std::string error_start;
  };
  const Case cases[] = {
      {"tagged", answer("200 OK", R"({"result": "tokens", )" + std::string(kTokens.substr(1))),
       true, ""},
      {"bare", answer("200 OK", kTokens), true, ""},
      {"second step", answer("200 OK", R"({"result": "two_factor_required", "challenge_id": "c",
                                           "methods": [], "expires_in_s": 1})"),
       false, "json: "},
      {"wrong verifier",
       answer("400 Bad Request", R"({"error": {"code": "invalid_code", "message": "no"}})"), false,
       "errore del server: InvalidCode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets its own server, so index 0 below is this row's request.
    RawServer server = routing({{"/api/sync/v1/auth/exchange", c.answer}});
    Client client(server.url("localhost"));
    protocol::ExchangeRequest request;
    request.code = "code-1";
    request.code_verifier = "verifier-1";
    request.device_name = "portatile";
    const auto got = exchange_login_code(*client.core, request);
    if (c.tokens) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->access_token, "at-1");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().text(), HasSubstr(c.error_start));
    }
    EXPECT_THAT(server.requests()[0], testing::Not(HasSubstr("\"device\"")));
  }
}

TEST(RefreshTokens, TheNewPairReplacesTheOld) {
  RawServer server =
      routing({{"/api/sync/v1/auth/refresh", answer("200 OK", R"({"access_token": "at-2",
                                 "access_expires_in_s": 900, "refresh_token": "rt-2",
                                 "device_id": "dev-1"})")}});
  Client client(server.url("localhost"));
  protocol::RefreshRequest request;
  request.refresh_token = "rt-1";
  const auto got = refresh_tokens(*client.core, request);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->refresh_token, "rt-2");
  // The pattern runs from the blank line to the closing brace, so the refresh token must be the
  // only field sent.
  EXPECT_THAT(server.requests()[0], HasSubstr("\r\n\r\n{\n  \"refresh_token\": \"rt-1\"\n}"));
}

// Collects failure texts from answers that cannot be decoded and from a connection closed without
// an answer, then searches each of them for every secret.
TEST(SignInSecrets, NoFailureTextHoldsASecret) {
  const std::vector<std::string> secrets = {"Pw-7f3a91", "Code-55821", "Verifier-c0ffee",
                                            "Access-9e8d", "Refresh-4b2c"};
  // The lifetime field holds a string where a number belongs, and that string is itself a secret.
  // A decoder that quoted the offending value in its message would be caught.
  const std::string leaky_pair =
      R"({"access_token": "Access-9e8d", "access_expires_in_s": "Refresh-4b2c",
          "refresh_token": "Refresh-4b2c", "device_id": "d"})";
  std::vector<std::string> texts;
  {
    RawServer server = routing({{"/api/sync/v1/auth/login", answer("200 OK", leaky_pair)},
                                {"/api/sync/v1/auth/2fa", answer("200 OK", leaky_pair)},
                                {"/api/sync/v1/auth/exchange", answer("200 OK", leaky_pair)},
                                {"/api/sync/v1/auth/refresh", answer("200 OK", leaky_pair)}});
    Client client(server.url("localhost"));
    protocol::TwoFactorRequest second;
    second.challenge_id = "c";
    second.code = "Code-55821";
    protocol::ExchangeRequest exchange;
    exchange.code = "Code-55821";
    exchange.code_verifier = "Verifier-c0ffee";
    protocol::RefreshRequest refresh;
    refresh.refresh_token = "Refresh-4b2c";
    texts.push_back(password_login(*client.core, login_request("Pw-7f3a91")).error().text());
    texts.push_back(send_two_factor_code(*client.core, second).error().text());
    texts.push_back(exchange_login_code(*client.core, exchange).error().text());
    texts.push_back(refresh_tokens(*client.core, refresh).error().text());
  }
  {
    // Nobody answers: the transport's failure texts.
    RawServer server = routing({});
    Client client(server.url("localhost"));
    texts.push_back(password_login(*client.core, login_request("Pw-7f3a91")).error().text());
  }
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) {
      EXPECT_THAT(text, testing::Not(HasSubstr(secret))) << text;
    }
  }
  // The first text is the login's. Its "json: " shows that the answer really reached the decoder,
  // so the search above was not run on transport errors alone.
  EXPECT_THAT(texts[0], HasSubstr("json: "));
}

// A description the probe accepts: api_version is the string "1" and the features include "tus".
// Other tests change one of these points to get a refusal.
constexpr std::string_view kServerInfo = R"({"api_version": "1", "server_version": "3.4.0",
  "min_client_version": "2.0.0", "features": ["tus", "trash"], "auth_methods": [],
  "upload": {"tus_endpoint": "/api/sync/v1/uploads", "max_chunk_size": 8388608},
  "longpoll_max_wait_s": 25})";

TEST(FetchServerInfo, DecodedOrMapped) {
  {
    RawServer server = routing({{"/api/sync/v1/server-info", answer("200 OK", kServerInfo)}});
    Client client(server.url("localhost"));
    const auto info = fetch_server_info(*client.core);
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->server_version, "3.4.0");
  }
  {
    // The body is empty, so Maintenance can only have come from the status.
    RawServer server = routing({{"/api/sync/v1/server-info", answer("503 Busy", "")}});
    Client client(server.url("localhost"));
    EXPECT_THAT(fetch_server_info(*client.core),
                testing_support::IsApiError(ErrorCode::Maintenance));
  }
}

enum class Outcome { Info, Client, ProductPage, UnsupportedApi, NotArchive, Forbidden };

// Forbidden is what remains after the other alternatives have been ruled out. A new alternative in
// ProbeError needs its own test here, or it would be reported as Forbidden.
Outcome outcome_of(const std::expected<protocol::ServerInfo, ProbeError>& got) {
  if (got) return Outcome::Info;
  const ProbeError& error = got.error();
  if (error.is<ProbeError::Client>()) return Outcome::Client;
  if (error.is<ProbeError::ProductPage>()) return Outcome::ProductPage;
  if (error.is<ProbeError::UnsupportedApi>()) return Outcome::UnsupportedApi;
  if (error.is<ProbeError::NotArchive>()) return Outcome::NotArchive;
  return Outcome::Forbidden;
}

TEST(ProbeServer, Classifications) {
  const std::string info_path = "/base/api/sync/v1/server-info";
  // Ten bytes of marker text and then 2,097,152 filler bytes, which is ten over the limit. The
  // marker comes first on purpose: had the page merely been cut, it would still be found and the
  // result would be ProductPage.
  const std::string big_page = "velucarta " + std::string(kProbePageLimit, 'x');
  std::string no_tus(kServerInfo);
  // The seven characters are the quoted word, the comma and the space, so the list stays valid
  // JSON with only "trash" in it.
  no_tus.replace(no_tus.find("\"tus\", "), 7, "");
  // requests is the total the server should have received, which tells whether the typed page was
  // asked for. code is set only in rows that expect a Client error.
  struct Case {
    std::string label;
    std::map<std::string, std::string> routes;
    Outcome outcome;
    std::size_t requests;
    std::optional<ErrorCode> code = std::nullopt;
  };
  // A row with one request is decided by the API's answer alone. A row with more had an answer
  // without a marker or a usable description, so the probe went on to /base. The 418 row shows
  // that an uncommon status takes this path too.
  const Case cases[] = {
      {"usable", {{info_path, answer("200 OK", kServerInfo)}}, Outcome::Info, 1},
      {"api version as a number",
       {{info_path, answer("200 OK", R"({"api_version": 1})")}},
       Outcome::UnsupportedApi,
       1},
      {"another api version",
       {{info_path, answer("200 OK", R"({"api_version": "2"})")}},
       Outcome::UnsupportedApi,
       1},
      {"no tus", {{info_path, answer("200 OK", no_tus)}}, Outcome::UnsupportedApi, 1},
      {"undecodable description",
       {{info_path, answer("200 OK", R"({"api_version": "1", "features": ["tus"]})")}},
       Outcome::UnsupportedApi,
       1},
      {"product page at the api",
       {{info_path, answer("404 Not Found", "<style>:root{--be-primary:#123}</style>")}},
       Outcome::ProductPage,
       1},
      {"product name on the typed page",
       {{info_path, answer("404 Not Found", "<p>niente</p>")},
        {"/base", answer("200 OK", "<h1>Benvenuti in VeluCarta</h1>")}},
       Outcome::ProductPage,
       2},
      {"a plain typed page",
       {{info_path, answer("404 Not Found", "<p>niente</p>")},
        {"/base", answer("200 OK", "<h1>Un altro sito</h1>")}},
       Outcome::NotArchive,
       2},
      {"the typed page cannot be reached",
       {{info_path, answer("404 Not Found", "<p>niente</p>")}},
       Outcome::NotArchive,
       3},  // a kept connection closed unanswered has the request sent once more
      {"a 418 decided by the typed page",
       {{info_path, answer("418 Teapot", "")}, {"/base", answer("200 OK", "quindara")}},
       Outcome::ProductPage,
       2},
      {"a page over 2 MiB is empty",
       {{info_path, answer("404 Not Found", big_page)}, {"/base", answer("200 OK", "altro")}},
       Outcome::NotArchive,
       2},
      {"forbidden without a body",
       {{info_path, answer("403 Forbidden", "")}},
       Outcome::Forbidden,
       1},
      {"forbidden with its own code",
       {{info_path, answer("403 Forbidden", R"({"code": "forbidden", "message": "no"})")}},
       Outcome::Forbidden,
       1},
      {"forbidden by address",
       {{info_path,
         answer("403 Forbidden", R"({"error": {"code": "ip_not_allowed", "message": "rete"}})")}},
       Outcome::Client,
       1,
       ErrorCode::IpNotAllowed},
      {"maintenance",
       {{info_path, answer("503 Busy", "")}},
       Outcome::Client,
       1,
       ErrorCode::Maintenance},
      {"too many requests",
       {{info_path, answer("429 Slow down", "", "Retry-After: 9\r\n")}},
       Outcome::Client,
       1,
       ErrorCode::RateLimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawServer server = routing(c.routes);
    // The address ends in a slash while the routes use /base without one, so the rows also check
    // that the slash is dropped for the API path and for the typed page.
    Client client(server.url("localhost") + "/base/");
    const auto got = probe_server(*client.core);
    EXPECT_EQ(outcome_of(got), c.outcome);
    EXPECT_EQ(server.requests().size(), c.requests);
    if (c.code) {
      // Must hold before std::get below, which throws when the variant holds another alternative.
      ASSERT_EQ(outcome_of(got), Outcome::Client);
      const ClientError& error = std::get<ProbeError::Client>(got.error().value).error;
      ASSERT_EQ(error.kind(), ClientError::Kind::Api);
      EXPECT_EQ(error.api_error().code, *c.code);
      // The 503 row has an empty body, so the message is the one read_probe_error builds from the
      // status.
      if (*c.code == ErrorCode::Maintenance) {
        EXPECT_EQ(error.api_error().message, "HTTP 503");
      }
      // The probe reads no headers.
      EXPECT_FALSE(error.api_error().retry_after_s.has_value());
    }
  }
}

// Here the very first request fails, so the probe reports the transport's error itself. A failure
// on the typed page alone gives NotArchive instead.
TEST(ProbeServer, AnUnreachableAddressIsAClientError) {
  Client client("http://127.0.0.1:9");
  const auto got = probe_server(*client.core);
  ASSERT_EQ(outcome_of(got), Outcome::Client);
  // The prefix says that the request was never sent, unlike a connection lost while waiting for an
  // answer.
  EXPECT_THAT(std::get<ProbeError::Client>(got.error().value).error.detail(),
              StartsWith("not_sent: "));
}

TEST(ProductPage, MarkersAnywhereInAnyCase) {
  EXPECT_TRUE(looks_like_product_page("xx VELU CARTA yy"));
  // FF and FE never occur in valid UTF-8. They are replaced one by one, and the marker after them
  // is still found.
  EXPECT_TRUE(looks_like_product_page("\xFF\xFEQuindara"));
  // A marker needs no word boundary and may sit inside a longer word.
  EXPECT_TRUE(looks_like_product_page("prevelucartapost"));
  // The hyphen matches neither the joined spelling nor the one with a space.
  EXPECT_FALSE(looks_like_product_page("velu-carta"));
  EXPECT_FALSE(looks_like_product_page(""));
}

}  // namespace core_sign_in_requests_tsan_test
}  // namespace
}  // namespace http
