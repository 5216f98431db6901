// The legal-terms status, the organisation logo and the web hand-off against the loopback
// archive server, and their exact bytes against a scripted one.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/servers/raw_server.h"
#include "testing/servers/raw_session_client.h"
#include "testing/harness/signed_in_account.h"

namespace http {

// GoogleTest finds this overload through argument-dependent lookup, so it stands in http beside
// the error type; inside the unnamed namespace below, failed comparisons would lose their readable
// text.
void PrintTo(const HandoffError& error, std::ostream* out) { *out << handoff_error_text(error); }

namespace {
namespace client_account_requests_test {

using namespace std::chrono_literals;
using core_test::answer;
using protocol::ClientError;
using test_support::RawConnection;
using test_support::RawServer;
using test_support::RawSessionClient;
using test_support::ScriptedAnswer;
using test_support::ServedLogo;
using test_support::SignedInAccount;
using testing_support::IsApiError;
using testing_support::IsOk;

// Keys for the server's scripts and counters: the method and a route name, not the full path. A
// hand-off that goes to /api/v1/desktop/web-handoff is still counted under "POST web-handoff".
constexpr const char* kLegal = "GET legal/status";
constexpr const char* kLogo = "GET account/logo";
constexpr const char* kHandoff = "POST web-handoff";
constexpr const char* kRefresh = "POST auth/refresh";

// The delay keeps its default here; the slow-server test sets that field itself.
ScriptedAnswer scripted(int status, std::string body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedAnswer out;
  out.status = status;
  out.body = std::move(body);
  out.headers = std::move(headers);
  return out;
}

// --- legal status ---------------------------------------------------------------------------

TEST(LegalStatus, BeforeAnyTokenIsCachedItIsUnknownAndNothingIsSent) {
  // The store already holds a session, but no call has yet brought its token into the client's
  // cache. The legal check has to answer without loading that token, refreshing or sending
  // anything.
  SignedInAccount account;
  const auto client = account.personal_client();
  EXPECT_EQ(client->api().legal_status(*client), std::nullopt);
  EXPECT_TRUE(account.server->requests().empty());
}

// The optional keeps "not due" apart from "cannot tell": false needs a readable answer, and
// nullopt covers the rest.
TEST(LegalStatus, TheAnswerGivesTrueFalseOrUnknown) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::optional<bool> due;
  };
  // A null `legal` means nothing is due. `required` must be a boolean, or the result is unknown,
  // while `enforced` matters only as a literal false: the text "no" is ignored and the terms stay
  // due. The status must be exactly 200, since the same good body under 201 reads as unknown.
  const Case cases[] = {
      {"legal null", scripted(200, R"({"legal": null})"), false},
      {"required", scripted(200, R"({"legal": {"required": true}})"), true},
      {"required, not enforced", scripted(200, R"({"legal": {"required": true, "enforced": false}})"),
       false},
      {"required, enforced not a boolean",
       scripted(200, R"({"legal": {"required": true, "enforced": "no"}})"), true},
      {"not required", scripted(200, R"({"legal": {"required": false, "enforced": true}})"), false},
      {"required not a boolean", scripted(200, R"({"legal": {"required": "yes"}})"), std::nullopt},
      {"legal missing", scripted(200, R"({"other": 1})"), std::nullopt},
      {"legal a number", scripted(200, R"({"legal": 3})"), std::nullopt},
      {"an array", scripted(200, R"([true])"), std::nullopt},
      {"not JSON", scripted(200, "legal: yes"), std::nullopt},
      {"204", scripted(204), std::nullopt},
      {"201 with a good body", scripted(201, R"({"legal": {"required": true}})"), std::nullopt},
      {"500", scripted(500, R"({"error": {"code": "internal", "message": "x"}})"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh account for each row keeps the count below at one and leaves no earlier script in
    // place.
    SignedInAccount account;
    const auto client = account.personal_client();
    // Without a cached token legal_status would return nullopt before sending, so the unknown rows
    // would pass without their scripted answer being read.
    ASSERT_THAT(client->account(), IsOk());  // caches the token
    account.server->script(kLegal, 0, c.answer);
    EXPECT_EQ(client->api().legal_status(*client), c.due);
    EXPECT_EQ(account.server->count(kLegal), 1u);
  }
}

// Unlike the logo download, this check gives up at the first 401: one request, no refresh, and the
// result is unknown.
TEST(LegalStatus, ARefusedTokenIsNeitherRefreshedNorRetried) {
  SignedInAccount account;
  const auto client = account.personal_client();
  ASSERT_THAT(client->account(), IsOk());
  // Expiring after the token was cached matters: the client still believes in its copy and sends
  // it, and only the server refuses it.
  account.expire_access_token();
  EXPECT_EQ(client->api().legal_status(*client), std::nullopt);
  EXPECT_EQ(account.server->count(kLegal), 1u);
  EXPECT_EQ(account.server->count(kRefresh), 0u);
}

TEST(LegalStatus, TheServersDefaultAnswerReadsAsNotDue) {
  SignedInAccount account;
  const auto client = account.personal_client();
  ASSERT_THAT(client->account(), IsOk());
  EXPECT_EQ(client->api().legal_status(*client), false);
  // The second call sees the changed terms through the same client, so an earlier "not due" must
  // not be remembered.
  account.sign_in.set_legal_status({{"legal", {{"required", true}}}});
  EXPECT_EQ(client->api().legal_status(*client), true);
}

// --- logo -----------------------------------------------------------------------------------

TEST(Logo, TheImageComesWithItsTypeAndNormalisedTagAndTheDarkThemeAsksForItsVariant) {
  SignedInAccount account;
  // The two themes differ in bytes, type and tag, so a mix-up between them shows in whichever
  // field is compared.
  account.sign_in.set_logo(false, ServedLogo{"light bytes", "image/png", "l1"});
  account.sign_in.set_logo(true, ServedLogo{"dark bytes", "image/svg+xml", "d1"});
  const auto client = account.personal_client();

  const auto light = client->api().download_logo(*client, std::nullopt, false);
  ASSERT_THAT(light, IsOk());
  // The tag comes back bare, as l1, without the quotes an ETag has on the wire; callers save and
  // pass back this form.
  EXPECT_EQ(*light, (LogoFetch{LogoFetch::Image{{'l', 'i', 'g', 'h', 't', ' ', 'b', 'y', 't', 'e', 's'},
                                                "image/png", "l1"}}));
  const auto dark = client->api().download_logo(*client, std::nullopt, true);
  ASSERT_THAT(dark, IsOk());
  ASSERT_NE(dark->image(), nullptr);
  EXPECT_EQ(std::string(dark->image()->bytes.begin(), dark->image()->bytes.end()), "dark bytes");
  EXPECT_EQ(dark->image()->content_type, "image/svg+xml");
  EXPECT_EQ(dark->image()->etag, "d1");

  // Exactly two requests also shows that the stored token was used as it was, with no refresh in
  // between. The light logo has no query at all, and without a saved tag the request is
  // unconditional.
  const auto requests = account.server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/sync/v1/account/logo");
  EXPECT_EQ(requests[1].target, "/api/sync/v1/account/logo?variant=dark");
  EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
}

TEST(Logo, TheSavedTagIsSentQuotedAndAnUnchangedLogoIsNotSentAgain) {
  SignedInAccount account;
  account.sign_in.set_logo(false, ServedLogo{"light bytes", "image/png", "abc"});
  const auto client = account.personal_client();
  // The caller hands over the bare tag and the client adds the quotes. A matching tag gives
  // NotModified, which holds no image, so the caller has to go on using its own copy.
  const auto fetched = client->api().download_logo(*client, "abc", false);
  ASSERT_THAT(fetched, IsOk());
  EXPECT_EQ(*fetched, LogoFetch{LogoFetch::NotModified{}});
  EXPECT_EQ(account.server->requests().at(0).header("If-None-Match"), "\"abc\"");
}

TEST(Logo, ATagThatCouldShapeTheHeaderIsNotSent) {
  SignedInAccount account;
  account.sign_in.set_logo(false, ServedLogo{"light bytes", "image/png", "abc"});
  const auto client = account.personal_client();
  // A quote would end the quoted tag early, CR LF would begin another header line, and the last
  // tag has bytes outside ASCII. The second one starts with the served tag abc, so sending just
  // its clean part would bring NotModified and fail the image check.
  for (const std::string tag : {"ab\"c", "abc\r\nX-Injected: 1", "caf\xC3\xA9"}) {
    const auto fetched = client->api().download_logo(*client, tag, false);
    ASSERT_THAT(fetched, IsOk());
    EXPECT_NE(fetched->image(), nullptr);
  }
  // A rejected tag drops the whole condition, not just the bad characters: the request goes out as
  // if nothing had been saved and the full image comes back.
  for (const auto& request : account.server->requests()) {
    EXPECT_EQ(request.header("If-None-Match"), std::nullopt);
    EXPECT_EQ(request.header("X-Injected"), std::nullopt);
  }
}

TEST(Logo, NoLogoAndServerErrorsHaveTheirOwnAnswers) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // An account without a logo is a successful answer of its own kind, so callers need not pick it
  // out of the errors.
  const auto none = client->api().download_logo(*client, std::nullopt, false);
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(*none, LogoFetch{LogoFetch::NoLogo{}});

  // The first logo request was already answered above, so number 0 does not mean the first
  // request; this script meets the second one.
  account.server->script(kLogo, 0, scripted(500, R"({"error": {"code": "internal", "message": "x"}})"));
  EXPECT_THAT(client->api().download_logo(*client, std::nullopt, false),
              IsApiError(protocol::ErrorCode::Internal));
}

TEST(Logo, AnExpiredTokenIsRefreshedOnce) {
  SignedInAccount account;
  account.sign_in.set_logo(false, ServedLogo{"light bytes", "image/png", "abc"});
  const auto client = account.personal_client();
  // Nothing has been sent yet. The client takes the stored token as it is and learns of the expiry
  // from the 401 to its first logo request.
  account.expire_access_token();
  const auto fetched = client->api().download_logo(*client, std::nullopt, false);
  ASSERT_THAT(fetched, IsOk());
  EXPECT_NE(fetched->image(), nullptr);
  // One refused download, one refresh and one repeat with the new token make two logo requests in
  // all.
  EXPECT_EQ(account.server->count(kRefresh), 1u);
  EXPECT_EQ(account.server->count(kLogo), 2u);
}

TEST(Logo, ALogoAtTheLimitIsTakenAndOneByteMoreIsRefused) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // The limit is inclusive: exactly kLogoMaxBytes bytes pass and come back in full.
  account.sign_in.set_logo(false, ServedLogo{std::string(kLogoMaxBytes, 'x'), "image/png", "big"});
  const auto at_limit = client->api().download_logo(*client, std::nullopt, false);
  ASSERT_THAT(at_limit, IsOk());
  ASSERT_NE(at_limit->image(), nullptr);
  EXPECT_EQ(at_limit->image()->bytes.size(), kLogoMaxBytes);

  account.sign_in.set_logo(false,
                           ServedLogo{std::string(kLogoMaxBytes + 1, 'x'), "image/png", "big"});
  const auto over = client->api().download_logo(*client, std::nullopt, false);
  // The whole expected value is compared, so both the Protocol kind and the exact text are fixed
  // here.
  EXPECT_EQ(over, (std::expected<LogoFetch, ClientError>(
                      std::unexpect, ClientError::protocol("logo oltre la dimensione massima"))));
}

// Answers the requests of each connection with `replies` in turn (the last one again).
RawServer replying(std::vector<std::string> replies) {
  // The replies are captured by value because the handler outlives this function's parameter.
  return RawServer([replies](RawConnection& c) {
    // An empty read ends the loop. The index starts at 0 again on each connection, so a client
    // that reconnects gets the first reply once more.
    for (std::size_t i = 0; !c.read_request().empty(); ++i) {
      // With two replies the indexes run 0, 1, 1, 1. The list must not be empty, or size() - 1
      // would wrap round and the index would fall outside it.
      if (!c.send(replies[std::min(i, replies.size() - 1)])) return;
    }
  });
}

TEST(LogoWire, HeadersOfOtherBytesCountAsAbsentAndAWeakTagIsNormalised) {
  // The Content-Type holds two bytes outside ASCII and so reads as missing, without failing the
  // download. W/"t1" loses both its weak mark and its quotes and becomes t1.
  RawServer server = replying({answer("200 OK", "img",
                                      "Content-Type: image/\xC3\xA9png\r\nETag: W/\"t1\"\r\n")});
  RawSessionClient raw(server);
  const auto fetched = raw.client->api().download_logo(*raw.client, std::nullopt, false);
  ASSERT_THAT(fetched, IsOk());
  EXPECT_EQ(*fetched, (LogoFetch{LogoFetch::Image{{'i', 'm', 'g'}, std::nullopt, "t1"}}));
}

TEST(LogoWire, AnOversizedLogoIsNotReadToItsEnd) {
  // Declares far more than it sends, then waits: a reader that wanted the whole body would
  // wait for the rest.
  RawServer server([](RawConnection& c) {
    if (c.read_request().empty()) return;
    // The declared length is ten times the limit, but only one byte more than the limit is sent.
    // The client may refuse on the header or on the extra byte; either way it must not need the
    // rest.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                             std::to_string(10 * kLogoMaxBytes) + "\r\n\r\n";
    if (!c.send(head) || !c.send(std::string(kLogoMaxBytes + 1, 'x'))) return;
    // Keeping the connection open matters: closing it would end the body early and could hide a
    // reader that waits for all of it.
    c.stall(30s);
  });
  RawSessionClient raw(server);
  EXPECT_EQ(raw.client->api().download_logo(*raw.client, std::nullopt, false),
            (std::expected<LogoFetch, ClientError>(
                std::unexpect, ClientError::protocol("logo oltre la dimensione massima"))));
}

TEST(LegalStatusWire, TheRequestCarriesItsThreeHeadersInOrderAndNoLanguage) {
  // The first reply serves the account call that loads the token, the second the legal check. Both
  // have to travel on one connection, since a new one would start again at the first reply.
  RawServer server = replying({answer("200 OK", R"({"root_id": "0"})"),
                               answer("200 OK", R"({"legal": {"required": true}})")});
  RawSessionClient raw(server);
  const std::vector<std::string> path = {"account"};
  ASSERT_THAT(raw.client->send_authorized(RequestKind::get(), path), IsOk());
  EXPECT_EQ(raw.client->api().legal_status(*raw.client), true);
  ASSERT_EQ(server.requests().size(), 2u);
  // Index 1 skips the account call. Comparing the entire request makes an added, missing or
  // reordered header fail, an Accept-Language among them.
  EXPECT_EQ(server.requests()[1],
            "GET /api/sync/v1/legal/status HTTP/1.1\r\nHost: localhost:" +
                std::to_string(server.port()) +
                "\r\nUser-Agent: Velucarta/1.2.3 (Linux 6.1)\r\n"
                "Authorization: Bearer at-raw-1\r\nAccept: application/json\r\n"
                "X-Client-Version: 1.2.3\r\n\r\n");
}

// --- web hand-off ---------------------------------------------------------------------------

TEST(HandoffText, EachFailureHasItsText) {
  // Disabled and Http have an optional detail, so each appears with and without it: a reason is
  // added in brackets, a status after a colon, and without them the text ends cleanly.
  const std::pair<HandoffError, const char*> cases[] = {
      {{HandoffError::ExcludedAccount{}}, "account Brontel escluso"},
      {{HandoffError::TwoFactorRequired{}}, "verifica in due passaggi richiesta"},
      {{HandoffError::Disabled{}}, "funzione disattivata"},
      {{HandoffError::Disabled{"policy_off"}}, "funzione disattivata (policy_off)"},
      {{HandoffError::NotAvailable{}}, "archivio senza la funzione (404)"},
      {{HandoffError::Timeout{}}, "tempo scaduto"},
      {{HandoffError::Network{}}, "errore di rete"},
      {{HandoffError::NoSession{}}, "nessun accesso attivo"},
      {{HandoffError::PageNotAllowed{}}, "pagina non ammessa"},
      {{HandoffError::InvalidAnswer{}}, "errore: risposta non valida"},
      {{HandoffError::OtherSite{}}, "errore: indirizzo di un altro sito"},
      {{HandoffError::Http{}}, "errore"},
      {{HandoffError::Http{502}}, "errore: HTTP 502"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(handoff_error_text(error), text);
}

// The 3s default suits tests that expect a prompt answer; those about time pass their own limit.
std::expected<std::string, HandoffError> handoff(SpaceClient& client, std::string_view target,
                                                 std::chrono::milliseconds limit = 3s) {
  return client.api().web_handoff(client, target, limit);
}

// An ASSERT in a helper leaves only the helper, so a calling test goes on afterwards. The value is
// streamed only when the assertion fails, which is when there is one to read.
void expect_refused(const std::expected<std::string, HandoffError>& got,
                    const HandoffError& error) {
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_EQ(got.error(), error);
}

TEST(Handoff, ATargetOutsideTheSiteIsRefusedWithoutARequest) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // A target must be a path from the root. "//evil.example/x" does begin with a slash, but a
  // browser reads it as another host, so checking the first character alone would not do.
  for (const std::string target : {"", "docs", "//evil.example/x", "https://evil.example/"}) {
    SCOPED_TRACE(target);
    expect_refused(handoff(*client, target), {HandoffError::PageNotAllowed{}});
  }
  EXPECT_TRUE(account.server->requests().empty());
  // The shortest valid target comes after the check for no requests, because this call does send
  // one.
  EXPECT_EQ(handoff(*client, "/"), account.server->typed_url() + "/");
}

TEST(Handoff, TheRequestGoesUnderTheTypedAddressOutsideTheSyncApi) {
  // The typed address has a path of its own, which must stay in front of both the request path and
  // the returned link.
  SignedInAccount account(test_support::ArchiveServerOptions{.base_path = "/sub"});
  const auto client = account.personal_client();
  EXPECT_EQ(handoff(*client, "/docs/a?x=1"), account.server->typed_url() + "/docs/a?x=1");
  const auto requests = account.server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/sub/api/v1/desktop/web-handoff");
  // The body is indented JSON with the query kept inside the target, so the request path itself
  // carries no trace of the page.
  EXPECT_EQ(requests[0].body, "{\n  \"target\": \"/docs/a?x=1\"\n}");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + account.tokens.access_token);
}

TEST(Handoff, WithoutASessionThereIsNoRequest) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // This clears the cached token, the session copy and the store, so there is no token left to
  // load and the hand-off ends as NoSession.
  client->api().forget_session();
  expect_refused(handoff(*client, "/docs"), {HandoffError::NoSession{}});
  EXPECT_TRUE(account.server->requests().empty());
}

// The code may be `error` itself or its `code` field, and a reason may likewise be text or an
// object with a code. An excluded account wins over two-factor, and Disabled also needs status
// 403: the same code under 400 is plain Http{400}. A 200 must hold an absolute url on the typed
// site.
TEST(Handoff, RefusalsAndAnswersAreClassified) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    HandoffError error;
  };
  // An overlong reason is dropped without changing the class: the result is still Disabled, only
  // without its detail. A reason with a blank is treated alike.
  const std::string reason_41(41, 'r');
  const std::vector<Case> cases = {
      {"disabled with a reason",
       scripted(403, R"({"error": {"code": "handoff_disabled"}, "reason": "policy_off"})"),
       {HandoffError::Disabled{"policy_off"}}},
      {"disabled, the reason as a code",
       scripted(403, R"({"error": "handoff_disabled", "reason": {"code": "Org_2"}})"),
       {HandoffError::Disabled{"Org_2"}}},
      {"disabled, a reason with a blank",
       scripted(403, R"({"error": "handoff_disabled", "reason": "by admin"})"),
       {HandoffError::Disabled{}}},
      {"disabled, a reason of 41 characters",
       scripted(403, R"({"error": "handoff_disabled", "reason": ")" + reason_41 + "\"}"),
       {HandoffError::Disabled{}}},
      {"disabled, but not 403", scripted(400, R"({"error": "handoff_disabled"})"),
       {HandoffError::Http{400}}},
      {"two factor as the error", scripted(400, R"({"error": "2fa_required"})"),
       {HandoffError::TwoFactorRequired{}}},
      {"two factor as the reason",
       scripted(403, R"({"error": {"code": "forbidden"}, "reason": {"code": "mfa_required"}})"),
       {HandoffError::TwoFactorRequired{}}},
      {"excluded account before two factor",
       scripted(403, R"({"error": "two_factor", "reason": "brontel_account"})"),
       {HandoffError::ExcludedAccount{}}},
      {"404", scripted(404), {HandoffError::NotAvailable{}}},
      {"422", scripted(422, R"({"error": "invalid_target"})"), {HandoffError::PageNotAllowed{}}},
      {"403 with another code", scripted(403, R"({"error": "forbidden"})"),
       {HandoffError::Http{403}}},
      {"401 without a body", scripted(401), {HandoffError::Http{401}}},
      {"500 with a page", scripted(500, "<html>no</html>"), {HandoffError::Http{500}}},
      {"200 without url", scripted(200, R"({"link": "/x"})"), {HandoffError::InvalidAnswer{}}},
      {"200 with a url that is no text", scripted(200, R"({"url": 5})"),
       {HandoffError::InvalidAnswer{}}},
      {"200 with a relative url", scripted(200, R"({"url": "/docs"})"),
       {HandoffError::InvalidAnswer{}}},
      {"200 not JSON", scripted(200, "https://x.example/"), {HandoffError::InvalidAnswer{}}},
      {"200 on another host", scripted(200, R"({"url": "https://evil.example/docs"})"),
       {HandoffError::OtherSite{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const auto client = account.personal_client();
    account.server->script(kHandoff, 0, c.answer);
    expect_refused(handoff(*client, "/docs"), c.error);
    EXPECT_EQ(account.server->count(kHandoff), 1u);
    // Here a 401 is reported as Http{401} at once, with no refresh and no second try, unlike the
    // logo download.
    EXPECT_EQ(account.server->count(kRefresh), 0u);
  }
}

TEST(Handoff, ALinkOnTheSameSiteIsWrittenOutAgainAndOneOnAnotherSchemeIsRefused) {
  SignedInAccount account;
  const auto client = account.personal_client();
  const std::string port = std::to_string(account.server->port());
  // Numbers 1, 2 and 3 tie each script to the first, second and third hand-off of this account.
  account.server->script(kHandoff, 1, scripted(200, R"({"url": "HTTPS://127.0.0.1:)" + port +
                                                        R"(/docs?t=1"})"));
  // The link is rebuilt from its parts: HTTPS becomes https, while port, path and query come
  // through unchanged.
  EXPECT_EQ(handoff(*client, "/docs"), "https://127.0.0.1:" + port + "/docs?t=1");
  account.server->script(kHandoff, 2, scripted(200, R"({"url": "http://127.0.0.1:)" + port +
                                                        R"(/docs"})"));
  expect_refused(handoff(*client, "/docs"), {HandoffError::OtherSite{}});
  // Without a port an https link means 443, which is not the port the server listens on, so the
  // same host name is not enough.
  account.server->script(kHandoff, 3, scripted(200, R"({"url": "https://127.0.0.1/docs"})"));
  expect_refused(handoff(*client, "/docs"), {HandoffError::OtherSite{}});
}

TEST(Handoff, ASlowServerIsGivenUpAtTheCallersLimit) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // Only the delay is changed. At 1500ms it lies far beyond the 200ms limit below, so the call
  // must end by its own clock, not by an answer.
  ScriptedAnswer slow;
  slow.delay = 1500ms;
  account.server->script(kHandoff, 0, slow);
  expect_refused(handoff(*client, "/docs", 200ms), {HandoffError::Timeout{}});
}

TEST(Handoff, AServerThatIsGoneIsANetworkFailure) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // The token comes from the store, so the hand-off itself is the first request to meet the closed
  // server. A refused connection must read as Network, not as Timeout.
  account.server->stop();
  expect_refused(handoff(*client, "/docs"), {HandoffError::Network{}});
}

TEST(HandoffWire, TheRequestCarriesItsHeadersInOrderAndTheIndentedBody) {
  // The answer names the scripted server itself, known once it listens.
  auto link = std::make_shared<std::string>();
  RawServer server([link](RawConnection& c) {
    while (!c.read_request().empty()) {
      if (!c.send(answer("200 OK", R"({"url": ")" + *link + "\"}"))) return;
    }
  });
  *link = server.url("localhost") + "/docs";
  RawSessionClient raw(server);
  // The quote in the target tests the JSON escaping; the scripted link does not depend on the
  // target.
  EXPECT_EQ(handoff(*raw.client, "/d\"q"), *link);
  // The quote is escaped on the wire, giving 23 bytes in all, and Content-Length has to count the
  // escaped form.
  const std::string body = "{\n  \"target\": \"/d\\\"q\"\n}";
  ASSERT_EQ(server.requests().size(), 1u);
  // The two body headers follow the common ones, and the body ends without a trailing newline.
  EXPECT_EQ(server.requests()[0],
            "POST /api/v1/desktop/web-handoff HTTP/1.1\r\nHost: localhost:" +
                std::to_string(server.port()) +
                "\r\nUser-Agent: Velucarta/1.2.3 (Linux 6.1)\r\n"
                "Authorization: Bearer at-raw-1\r\nAccept: application/json\r\n"
                "X-Client-Version: 1.2.3\r\n"
                "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace client_account_requests_test
}  // namespace
}  // namespace http
