// The wait for the browser's callback runs on a worker while the test plays the browser on raw
// sockets, cancels or answers from its own thread.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/core/sign_in_requests.h"
#include "http/url.h"
#include "service/browserlogin/browser_login.h"
#include "service/browserlogin/browser_test_support.h"
#include "service/browserlogin/callback_request.h"
#include "testing/servers/archive_server.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"

namespace service::browserlogin {
namespace {
namespace browserlogin_browser_login_tsan_test {

using namespace std::chrono_literals;
using test::Browser;
using test::get;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::IsApiError;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

using WaitResult = std::expected<std::string, BrowserCallbackError>;

// Handed by reference to the worker's wait and read by the test thread as well, which needs no
// lock because it never changes.
const BrowserPageTexts kTexts = test::catalogue_texts();

// The full reply expected on the wire, status line included, so the tests can compare whole
// answers byte for byte.
std::string page_of(int status, PageLanguage language, ResultPageKind kind) {
  return render_result_page(status, kTexts, language, kind);
}

// One attempt, waited for on a worker.
struct Attempt {
  // Declared before the attempt, so it is ready when the start message is written and still there
  // when the attempt is discarded.
  test::TestLog log;
  PendingBrowserLogin pending;
  // Must stay the last member. It is destroyed first, and the future of std::async blocks there
  // until the worker has ended, so the worker never sees a destroyed `pending`. A test that leaves
  // the wait running therefore hangs at its end until the time limit or a cancel.
  std::future<WaitResult> result;

  explicit Attempt(CallbackLimits limits = {60s, 5s}, std::string address = "https://archivio.example")
      : pending(start(address)) {
    // Started in the body, once all members exist. The lambda holds `this`, so an Attempt must
    // stay where it was built.
    result = std::async(std::launch::async,
                        [this, limits] { return accept_callback(pending, kTexts, limits); });
  }

  // Static because it runs in the initializer list, before the object is complete.
  static PendingBrowserLogin start(const std::string& address) {
    auto started = start_browser_login(address, "PC di Anna");
    EXPECT_THAT(started, IsOk());
    return std::move(*started);
  }

  // The target with the right state already in it. `rest` goes straight behind, so further
  // parameters start with "&".
  std::string callback(std::string_view rest) const {
    return "/callback?state=" + form_encode(pending.state()) + std::string(rest);
  }
  Reply send(std::string_view request, std::chrono::milliseconds limit = 20s) const {
    return test::exchange(pending.port(), request, limit);
  }
  // With 0ms this only looks whether the wait is over. The async launch policy matters: a deferred
  // task would never report ready.
  bool ended_within(std::chrono::milliseconds limit) {
    return result.wait_for(limit) == std::future_status::ready;
  }
};

// Sends requests that must not end the wait, one after the other, then a good one, and follows
// that last browser until its page arrives.
TEST(AcceptCallback, AnsweredRowsLetTheWaitGoOnUntilAGoodCallback) {
  Attempt attempt;
  struct Row {
    std::string request;
    int status;
  };
  // The POST carries the right state and a code and still gets 404, since method and path are
  // judged before the parameters. In the fourth row, "/callback?state=" is 16 characters long, so
  // the replacement overwrites the first three characters of the state.
  const Row rows[] = {
      {get("/"), 404},
      {get("/favicon.ico"), 404},
      {"POST " + attempt.callback("&code=c") + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404},
      {get(attempt.callback("").replace(16, 3, "xyz") + "&code=c"), 400},  // a wrong state
      {get("/callback?code=c"), 400},                                      // no state
      {get(attempt.callback("&code=")), 400},
      {get(attempt.callback("")), 400},
      {get("@evil.example/callback"), 400},
  };
  for (const Row& row : rows) {
    // The exchange reads until the listener closes, so each row is finished before the next one
    // connects.
    const Reply reply = attempt.send(row.request);
    EXPECT_TRUE(reply.closed) << row.request;
    EXPECT_EQ(reply.bytes, page_of(row.status, PageLanguage::English, ResultPageKind::Invalid))
        << row.request;
  }
  // Closed without an answer: not UTF-8, no blank in the request line, too large.
  for (const std::string& request :
       {get(attempt.callback("&code=c"), "X-Note: \xff\r\n"), std::string("GARBAGE\r\n\r\n"),
        std::string(kMaxRequestHead + 1, 'a')}) {
    EXPECT_TRUE(attempt.send(request).unanswered()) << request.substr(0, 40);
  }
  // None of the eleven requests above may have ended the wait.
  EXPECT_FALSE(attempt.ended_within(0ms));

  Browser browser(attempt.pending.port());
  // The language is taken from this request and kept with the connection: the page sent much later
  // has to be Italian.
  browser.send(get(attempt.callback("&code=the-code"), "Accept-Language: it-IT,it;q=0.9\r\n"));
  ASSERT_TRUE(attempt.ended_within(20s));
  // The future gives its result only once, so each wait is read a single time.
  EXPECT_THAT(attempt.result.get(), IsOkAndHolds(std::string("the-code")));
  // The browser keeps loading until the sign-in is through.
  const Reply meanwhile = browser.read(200ms);
  EXPECT_FALSE(meanwhile.closed);
  EXPECT_EQ(meanwhile.bytes, "");
  // Answered from a third thread, neither the worker nor the test's own, as the header allows.
  std::thread([&] { reply_to_browser(attempt.pending, ResultPageKind::Done); }).join();
  EXPECT_EQ(browser.read().bytes, page_of(200, PageLanguage::Italian, ResultPageKind::Done));

  // Logged once per bad state; no secret in the log.
  EXPECT_EQ(attempt.log.count("AVVISO",
                              "accesso tramite il browser: ritorno con stato non valido, ignorato"),
            2u);
  const std::string log = attempt.log.text();
  for (const std::string& secret : {attempt.pending.state(), attempt.pending.code_verifier(),
                                    attempt.pending.sign_in_url(), std::string("the-code")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// With the right state, an error wins over a code in the same request, and the browser gets its
// page at once instead of being kept waiting.
TEST(AcceptCallback, AnErrorEndsTheWaitRefusedEvenBesideACode) {
  struct Case {
    std::string query;
    std::string cleaned;
    ResultPageKind page;
  };
  // The second value decodes to "temporarily-unavailable!" and then loses the hyphen and the
  // exclamation mark, as only letters, digits and underscores are kept. Only the exact text
  // "access_denied" selects the cancelled page.
  const Case cases[] = {
      {"&code=c&error=access_denied", "access_denied", ResultPageKind::Cancelled},
      {"&error=temporarily-unavailable%21", "temporarilyunavailable", ResultPageKind::Failed},
  };
  for (const Case& c : cases) {
    Attempt attempt;
    const Reply reply = attempt.send(get(attempt.callback(c.query)));
    EXPECT_EQ(reply.bytes, page_of(200, PageLanguage::English, c.page)) << c.query;
    ASSERT_TRUE(attempt.ended_within(20s));
    EXPECT_EQ(attempt.result.get(),
              WaitResult(std::unexpected(BrowserCallbackError{BrowserCallbackError::Refused{c.cleaned}})));
  }
}

// The pauses make it likely that the pieces arrive in separate reads, so the listener has to
// collect them up to the blank line.
TEST(AcceptCallback, ARequestInPiecesIsHandled) {
  Attempt attempt;
  Browser browser(attempt.pending.port());
  const std::string request = get(attempt.callback("&code=pieces"));
  const std::size_t third = request.size() / 3;
  browser.send(request.substr(0, third));
  std::this_thread::sleep_for(50ms);
  browser.send(request.substr(third, third));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(attempt.ended_within(0ms));
  // Everything from two thirds on, including the one or two bytes that the division by three left
  // over, and the closing blank line.
  browser.send(request.substr(2 * third));
  ASSERT_TRUE(attempt.ended_within(20s));
  EXPECT_THAT(attempt.result.get(), IsOkAndHolds(std::string("pieces")));
}

// A request limit of 1 s keeps the test short, while the 60 s for the whole wait leave room for
// both browsers.
TEST(AcceptCallback, ARequestWithoutItsBlankLineIsHandledWhenItsTimeIsUp) {
  Attempt attempt({60s, 1s});
  // The answer comes only once the request's time is over, with what arrived.
  Browser stalled(attempt.pending.port());
  stalled.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // Still silent after 200 ms, well inside the request's second, because the head could yet be
  // completed.
  EXPECT_EQ(stalled.read(200ms).bytes, "");
  const Reply reply = stalled.read();
  EXPECT_EQ(reply.bytes, page_of(404, PageLanguage::English, ResultPageKind::Invalid));
  EXPECT_FALSE(attempt.ended_within(0ms));

  Browser good(attempt.pending.port());
  // The request line alone is enough: when the second is over, its state and code are accepted
  // without headers.
  good.send("GET " + attempt.callback("&code=late") + " HTTP/1.1\r\n");
  ASSERT_TRUE(attempt.ended_within(20s));
  EXPECT_THAT(attempt.result.get(), IsOkAndHolds(std::string("late")));
}

TEST(AcceptCallback, ACancelWhileIdleEndsTheWait) {
  Attempt attempt;
  // A copy of the shared pointer, so the cancelling thread needs nothing else of the attempt.
  std::shared_ptr<std::atomic<bool>> flag = attempt.pending.cancel_flag();
  // Longer than the roughly 100 ms between two looks at the flag, so the wait has gone idle and
  // looked at least once before the cancel.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(attempt.ended_within(0ms));
  std::thread([flag] { flag->store(true); }).join();
  ASSERT_TRUE(attempt.ended_within(10s));
  EXPECT_EQ(attempt.result.get(),
            WaitResult(std::unexpected(BrowserCallbackError{BrowserCallbackError::Cancelled{}})));
  EXPECT_EQ(attempt.log.count("INFO", "accesso tramite il browser annullato"), 1u);
}

TEST(AcceptCallback, TheTimeLimitEndsTheWait) {
  // No browser connects, so only the 250 ms of the whole wait can end it; the request limit plays
  // no part.
  Attempt attempt({250ms, 5s});
  ASSERT_TRUE(attempt.ended_within(20s));
  EXPECT_EQ(attempt.result.get(),
            WaitResult(std::unexpected(BrowserCallbackError{BrowserCallbackError::TimedOut{}})));
  EXPECT_EQ(attempt.log.count("INFO", "accesso tramite il browser scaduto (5 minuti)"), 1u);
}

// Covers a caller that gives up after the code has arrived and never replies: the browser must not
// be left loading.
TEST(PendingBrowserLogin, DiscardingAnUnrepliedAttemptShowsTheFailedPage) {
  // Held in an optional so that the attempt can be destroyed while the browser's side stays open
  // to read the page.
  std::optional<Attempt> attempt(std::in_place);
  Browser browser(attempt->pending.port());
  browser.send(get(attempt->callback("&code=c"), "Accept-Language: it\r\n"));
  ASSERT_TRUE(attempt->ended_within(20s));
  EXPECT_THAT(attempt->result.get(), IsOk());
  // The worker is already through, so this goes straight to the attempt's destructor, which sends
  // the failed page with status 400.
  attempt.reset();
  EXPECT_EQ(browser.read().bytes, page_of(400, PageLanguage::Italian, ResultPageKind::Failed));
}

TEST(ReplyToBrowser, AnswersOnceAndOnlyAWaitingBrowser) {
  Attempt attempt;
  reply_to_browser(attempt.pending, ResultPageKind::Done);  // nobody waits yet: nothing happens
  Browser browser(attempt.pending.port());
  browser.send(get(attempt.callback("&code=c")));
  ASSERT_TRUE(attempt.ended_within(20s));
  EXPECT_THAT(attempt.result.get(), IsOk());
  // Joined before the next call, so it is certain which of the two replies comes first.
  std::thread([&] { reply_to_browser(attempt.pending, ResultPageKind::Expired); }).join();
  // The first reply took the browser out of its slot, so this one finds nothing, and the bytes
  // read below are the expired page alone.
  reply_to_browser(attempt.pending, ResultPageKind::Done);
  const Reply reply = browser.read();
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, page_of(400, PageLanguage::English, ResultPageKind::Expired));
}

// The whole road of a browser sign-in, with a test in the command's place: the archive server's
// sign-in page is played by the sign-in model, which binds a code to the challenge it reads
// from the sign-in URL and checks the verifier at the exchange.
class BrowserSignIn : public ::testing::Test {
 protected:
  // Stands in for the user signing in on the server's page. It sees only the sign-in URL, so the
  // code gets bound to the challenge and never to the verifier itself.
  std::string sign_in_page_issues_code(const PendingBrowserLogin& pending) {
    const auto url = http::Url::parse(pending.sign_in_url());
    EXPECT_THAT(url, IsOk());
    std::string challenge;
    for (const auto& [name, value] : form_pairs(url->query().value_or(""))) {
      if (name == "code_challenge") challenge = value;
    }
    return sign_in_.issue_exchange_code("anna@example.test", challenge);
  }

  // Redeems a code with the attempt's own base address, verifier and device name. The verifier
  // leaves the attempt only here, after the browser's part is done.
  std::expected<protocol::TokenPair, protocol::ClientError> exchange(
      const PendingBrowserLogin& pending, const std::string& code) {
    http::core_test::TestEnvironment test;
    auto core = http::HttpCore::new_(pending.server_base(), http::core_test::test_config(),
                                     test.environment);
    EXPECT_THAT(core, IsOk());
    protocol::ExchangeRequest request;
    request.code = code;
    request.code_verifier = pending.code_verifier();
    request.device_name = pending.device_name();
    return http::exchange_login_code(**core, request);
  }

  // The order matters: the models are built on the clock and the server on both models, and at the
  // end the server is destroyed before what it was given.
  test_support::ManualClock clock_{1'000'000};
  test_support::ArchiveModel model_{clock_};
  test_support::SignInModel sign_in_{clock_};
  test_support::ArchiveServer server_{model_, sign_in_, http::core_test::ca()};
};

TEST_F(BrowserSignIn, TheCodeIsExchangedOnceAndTheBrowserToldEachTime) {
  std::string code;
  {
    Attempt attempt({60s, 5s}, server_.typed_url());
    code = sign_in_page_issues_code(attempt.pending);
    const auto redirect = http::Url::parse(attempt.pending.redirect_uri());
    ASSERT_THAT(redirect, IsOk());
    // The port and path come from the redirect address, as they would for a real browser, which
    // checks that this address truly leads to the listener.
    Browser browser(*redirect->port());
    // The code stands before the state here, since parameters are found by name and not by
    // position.
    browser.send(get(redirect->path() + "?code=" + form_encode(code) +
                     "&state=" + form_encode(attempt.pending.state())));
    ASSERT_TRUE(attempt.ended_within(20s));
    ASSERT_THAT(attempt.result.get(), IsOkAndHolds(code));

    const auto tokens = exchange(attempt.pending, code);
    ASSERT_THAT(tokens, IsOk());
    EXPECT_FALSE(tokens->refresh_token.empty());
    // Sent only after the exchange has succeeded, which is why the browser was kept waiting: the
    // page reports the whole sign-in.
    reply_to_browser(attempt.pending, ResultPageKind::Done);
    EXPECT_EQ(browser.read().bytes, page_of(200, PageLanguage::English, ResultPageKind::Done));
  }
  // The same code in a later attempt: spent.
  Attempt again({60s, 5s}, server_.typed_url());
  Browser browser(again.pending.port());
  // The wait checks the state and that a code is present, not whether the code is still good, so
  // the old one passes here and is refused at the exchange.
  browser.send(get(again.callback("&code=" + form_encode(code))));
  ASSERT_TRUE(again.ended_within(20s));
  ASSERT_THAT(again.result.get(), IsOkAndHolds(code));
  const auto refused = exchange(again.pending, code);
  EXPECT_THAT(refused, IsApiError(protocol::ErrorCode::InvalidCode));
  reply_to_browser(again.pending, ResultPageKind::Expired);
  EXPECT_EQ(browser.read().bytes, page_of(400, PageLanguage::English, ResultPageKind::Expired));
}

// The code is bound to the first attempt's challenge, so the second attempt's verifier cannot
// redeem it, although both come from the same program and server.
TEST_F(BrowserSignIn, AVerifierOfAnotherAttemptIsRefused) {
  Attempt first({60s, 5s}, server_.typed_url());
  Attempt second({60s, 5s}, server_.typed_url());
  const std::string code = sign_in_page_issues_code(first.pending);
  EXPECT_THAT(exchange(second.pending, code), IsApiError(protocol::ErrorCode::InvalidCode));
  // No browser ever calls back here, so without the two cancels each attempt would block in its
  // destructor until its 60 s were over.
  first.pending.cancel_flag()->store(true);
  second.pending.cancel_flag()->store(true);
}

}  // namespace browserlogin_browser_login_tsan_test
}  // namespace
}  // namespace service::browserlogin
