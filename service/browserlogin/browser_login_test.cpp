/*
 * Exercises the beginning of a browser sign-in on a single thread, without ever running the wait
 * for the callback. The random tokens are checked first, then what an attempt makes of a typed
 * address, from the trimmed server base to the exact bytes of the sign-in URL, and which addresses
 * or failures give an error instead. The last test moves an attempt and then connects to its port,
 * to show who owns the listener afterwards.
 */
#include "service/browserlogin/browser_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/url.h"
#include "platform/encoding/failing_random_for_tests.h"
#include "service/browserlogin/browser_test_support.h"
#include "service/browserlogin/callback_request.h"
#include "testing/expected_matchers.h"
#include "testing/model/sign_in_model.h"

namespace service::browserlogin {
namespace {
namespace browserlogin_browser_login_test {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::Pair;
using testing_support::IsErrorThat;
using testing_support::IsOk;

// 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters. MatchesRegex has to
// match the whole text, so padding or a longer token would fail too.
TEST(RandomToken, FortyThreeUrlSafeCharactersFreshEachTime) {
  const auto first = random_token();
  const auto second = random_token();
  ASSERT_TRUE(first && second);
  EXPECT_THAT(*first, MatchesRegex("[A-Za-z0-9_-]{43}"));
  EXPECT_THAT(*second, MatchesRegex("[A-Za-z0-9_-]{43}"));
  EXPECT_NE(*first, *second);
}

// The failing source must exist before the call. An empty optional, not a shorter or constant
// token, is what lets the caller stop.
TEST(RandomToken, AFailingGeneratorGivesNoToken) {
  platform::testing_support::FailingRandom failing;
  EXPECT_EQ(random_token(), std::nullopt);
}

// One typed address, the base the attempt must keep from it, and the sign-in URL up to and
// including its "?".
struct UrlCase {
  std::string address;
  std::string server_base;
  std::string sign_in_prefix;
};

TEST(StartBrowserLogin, SignInUrlAtTheHostRootOrUnderASubPathWithTheFivePairs) {
  // The base only loses outer blanks and slashes at its very end, so a query or fragment stays in
  // it. The sign-in URL is built from the path alone: "/a/base//?x#y" gives
  // "/a/base/app-desktop/accesso", with both slashes, the query and the fragment gone.
  const UrlCase cases[] = {
      {"https://archivio.example", "https://archivio.example",
       "https://archivio.example/app-desktop/accesso?"},
      {"https://archivio.example/", "https://archivio.example",
       "https://archivio.example/app-desktop/accesso?"},
      {"  https://archivio.example/?lang=it#inizio \n", "https://archivio.example/?lang=it#inizio",
       "https://archivio.example/app-desktop/accesso?"},
      {"https://archivio.example/base/", "https://archivio.example/base",
       "https://archivio.example/base/app-desktop/accesso?"},
      {"https://archivio.example:8443/a/base//?x#y", "https://archivio.example:8443/a/base//?x#y",
       "https://archivio.example:8443/a/base/app-desktop/accesso?"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.address);
    // Created before the attempt so that it catches the start message, and anew for each case so
    // that the count below is 1.
    test::TestLog log;
    // The name holds blanks and an ampersand on purpose: it has to travel as "PC+di+Anna+%26+co.",
    // because a bare "&" would end the pair early.
    auto pending = start_browser_login(c.address, "PC di Anna & co.");
    ASSERT_THAT(pending, IsOk());
    EXPECT_THAT(pending->code_verifier(), MatchesRegex("[A-Za-z0-9_-]{43}"));
    EXPECT_THAT(pending->state(), MatchesRegex("[A-Za-z0-9_-]{43}"));
    EXPECT_NE(pending->code_verifier(), pending->state());
    EXPECT_EQ(pending->device_name(), "PC di Anna & co.");
    // Zero is the field's initial value, so it would mean that the port picked by the system was
    // never stored.
    EXPECT_NE(pending->port(), 0);
    EXPECT_FALSE(pending->cancel_flag()->load());
    EXPECT_EQ(pending->server_base(), c.server_base);

    ASSERT_TRUE(pending->sign_in_url().starts_with(c.sign_in_prefix)) << pending->sign_in_url();
    const auto url = http::Url::parse(pending->sign_in_url());
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(url->fragment(), std::nullopt);
    const std::string redirect =
        "http://127.0.0.1:" + std::to_string(pending->port()) + "/callback";
    EXPECT_EQ(pending->redirect_uri(), redirect);
    // ElementsAre fixes the order and allows no further pair, so a query typed with the address,
    // such as "lang=it", must not survive here.
    EXPECT_THAT(
        form_pairs(url->query().value_or("")),
        ElementsAre(
            Pair("code_challenge", test_support::s256_code_challenge(pending->code_verifier())),
            Pair("code_challenge_method", "S256"), Pair("state", pending->state()),
            Pair("redirect_uri", redirect), Pair("device_name", "PC di Anna & co.")));
    // The address carries the query byte for byte as the form encoding writes it, upper-case
    // escapes included: a server may compare the raw text.
    const std::string query =
        "code_challenge=" +
        form_encode(test_support::s256_code_challenge(pending->code_verifier())) +
        "&code_challenge_method=S256&state=" + form_encode(pending->state()) +
        "&redirect_uri=" + form_encode(redirect) +
        "&device_name=" + form_encode("PC di Anna & co.");
    EXPECT_EQ(pending->sign_in_url(), c.sign_in_prefix + query);
    EXPECT_EQ(log.count("INFO", "accesso tramite il browser avviato (ritorno su 127.0.0.1:" +
                                    std::to_string(pending->port()) + ", per 5 minuti)"),
              1u);
    const std::string text = log.text();
    for (const std::string& secret : {pending->state(), pending->code_verifier()}) {
      EXPECT_EQ(text.find(secret), std::string::npos);
    }
  }
}

// The order shows in this address: with slashes stripped first, the blank at the end would hide
// all three of them.
TEST(StartBrowserLogin, TheServerBaseIsTrimmedOfBlanksThenOfTrailingSlashes) {
  auto pending = start_browser_login(" https://archivio.example/base/// ", "PC");
  ASSERT_THAT(pending, IsOk());
  EXPECT_EQ(pending->server_base(), "https://archivio.example/base");
}

// A well-formed address with a scheme other than https is insecure, and localhost gets no
// exception. A missing scheme, a missing host or a user name before the host makes it invalid.
TEST(StartBrowserLogin, RejectedAddresses) {
  const std::pair<std::string, ServiceErrorKind> cases[] = {
      {"http://archivio.example", ServiceErrorKind::InsecureUrl},
      {"http://localhost:8080", ServiceErrorKind::InsecureUrl},
      {"ftp://archivio.example", ServiceErrorKind::InsecureUrl},
      {"archivio.example", ServiceErrorKind::InvalidUrl},
      {"", ServiceErrorKind::InvalidUrl},
      {"https://anna@archivio.example", ServiceErrorKind::InvalidUrl},
      {"https://", ServiceErrorKind::InvalidUrl},
  };
  for (const auto& [address, kind] : cases) {
    EXPECT_THAT(start_browser_login(address, "PC"),
                IsErrorThat(::testing::Eq(ServiceErrorView::of(kind))))
        << address;
  }
}

// No attempt may come out without its verifier and state, so the failure has to surface as an
// error here.
TEST(StartBrowserLogin, AFailingRandomSourceIsInternal) {
  platform::testing_support::FailingRandom failing;
  EXPECT_THAT(start_browser_login("https://archivio.example", "PC"),
              IsErrorThat(::testing::Eq(ServiceErrorView::of(ServiceErrorKind::Internal))));
}

TEST(PendingBrowserLogin, AMovedAttemptKeepsItsListenerAndTheEmptyOneDiscardsQuietly) {
  auto started = start_browser_login("https://archivio.example", "PC");
  ASSERT_THAT(started, IsOk());
  const std::uint16_t port = started->port();
  PendingBrowserLogin moved = std::move(*started);
  EXPECT_EQ(moved.port(), port);
  // Used after the move on purpose: its pointer to the waiting slot is null now, and the call has
  // to cope with that.
  reply_to_browser(*started, ResultPageKind::Done);  // the emptied one has no browser
  // Assigning the error destroys the emptied attempt, whose destructor must not close the listener
  // that has moved on.
  started = std::unexpected(ServiceErrorView::of(ServiceErrorKind::Internal));
  // The listener still takes connections: the moved-to attempt owns it.
  test::Browser browser(port);
  // Nobody accepts here. The system completes the connection from the listen queue, so connecting
  // and sending succeed only while the listening socket is open.
  EXPECT_TRUE(browser.send("x"));
}

}  // namespace browserlogin_browser_login_test
}  // namespace
}  // namespace service::browserlogin
