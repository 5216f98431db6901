// The browser sign-in, whose job waits on one thread while the test plays the browser on
// another, its cancel and its replacement by a newer sign-in; and the sign-out that overtakes a
// start still at work.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/lifecycle.h"
#include "app/commands/sign_in_commands.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "platform/fs/posix_test_support.h"
#include "service/browserlogin/browser_test_support.h"
#include "service/logfile.h"
#include "testing/app/sign_in_world.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/gate.h"
#include "testing/log_lines.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::commands {
namespace {
namespace commands_sign_in_commands_tsan_test {

using namespace std::chrono_literals;
using test_support::ShellCall;
using test_support::sign_in::Answer;
using test_support::sign_in::host_of;
using test_support::sign_in::kAccountEmail;
using test_support::sign_in::kEmail;
using test_support::sign_in::query_value;
using test_support::sign_in::rejected;
using test_support::sign_in::resolved;
using test_support::sign_in::SignInWorld;
using testing::HasSubstr;
using testing::Not;
using testing_support::IsOk;

// Longer than the 20 s that answered_within waits by default, so a sign-in given this limit cannot
// pass a test by timing out: the answer has to come from the event the test causes.
constexpr auto kLongWait = 60s;
// The page may be served in English or Italian, so the tests accept either. They look up text 1
// after a success, 3 for a refused code and 5 for another failure.
const auto kTexts = service::browserlogin::test::catalogue_texts();

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Copies the shared pointer out of the slot, so a test can still read a flag after the slot has
// been emptied or given to a newer sign-in. The result is nullopt while no sign-in is registered.
std::optional<CancelFlag> registered(const SignInWorld& world) {
  return world.app().state().browser_login_cancel.with(
      [](const std::optional<CancelFlag>& slot) { return slot; });
}

// Waits without consuming the future, so the caller can still call get() once. Tests assert on
// this first because a bare get() on a job that never answers would block the run for good.
bool answered_within(std::future<Answer>& answer, std::chrono::seconds limit = 20s) {
  return answer.wait_for(limit) == std::future_status::ready;
}

// Plays a whole sign-in: start, page opened, browser return, answer. It then checks what was left
// behind in the pending account, the credential store, the window calls and the log.
TEST(BrowserLogin, ACompletedSignInKeepsTheSessionAndAnswersTheAccount) {
  SignInWorld world;
  // Set up before the sign-in starts, so that the lines the attempt writes land in the directory
  // read back at the end.
  ASSERT_THAT(service::logfile::init(world.home_.path() + "/logs"), IsOk());
  // The address is typed with blanks around it, no scheme and a trailing slash. The opened page,
  // the pending account and the stored credentials must all carry the plain world.url() instead.
  std::future<Answer> answer =
      world.start_browser_login(" " + host_of(world.url()) + "/ ", kLongWait);
  const std::optional<std::string> page = world.opened_page(0);
  ASSERT_TRUE(page.has_value());
  EXPECT_THAT(*page, testing::StartsWith(world.url() + "/app-desktop/accesso?"));
  // An opened page means the job is now waiting for the browser, and its cancel flag must be
  // reachable during that time.
  ASSERT_TRUE(registered(world).has_value());

  const auto browser = world.come_back(*page, kEmail);
  EXPECT_EQ(browser.status(), 200);
  EXPECT_TRUE(browser.bytes.find(kTexts.english[1]) != std::string::npos ||
              browser.bytes.find(kTexts.italian[1]) != std::string::npos);
  ASSERT_TRUE(answered_within(answer));
  const Answer got = answer.get();
  EXPECT_EQ(got.kind, shell::AnswerKind::Resolve) << got.json;
  EXPECT_THAT(got.json, testing::StartsWith(R"({"email":"utente@example.test",)"));

  EXPECT_EQ(world.pending(), (PendingAccount{world.url(), kAccountEmail}));
  // A finished sign-in leaves the slot empty, so a later cancel finds nothing to act on.
  EXPECT_EQ(registered(world), std::nullopt);
  const std::optional<protocol::StoredCredentials> kept =
      world.store_of(world.url(), kAccountEmail)->load();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->account_email, kAccountEmail);
  EXPECT_EQ(kept->server_url, world.url());
  const std::vector<ShellCall> calls = world.shell->calls();
  // The second search begins at the position found here, so the test also proves the order: the
  // window is shown first and attention is requested after it.
  const auto shown = std::find(calls.begin(), calls.end(), ShellCall{"show_main_window", {}});
  ASSERT_NE(shown, calls.end());
  EXPECT_NE(
      std::find(shown, calls.end(), ShellCall{"request_attention", {"main", "informational"}}),
      calls.end());

  // Nothing of the attempt's secrets reaches the log or the answer.
  std::vector<std::string> secrets{query_value(*page, "state"),
                                   query_value(*page, "code_challenge"), kept->refresh_token};
  if (kept->access_token) secrets.push_back(*kept->access_token);
  const std::vector<std::string> lines = test_support::log_lines_in(world.home_.path() + "/logs");
  // Proves that the log was written and read back; without this line the absence checks below
  // would also pass on an empty log.
  EXPECT_THAT(lines, testing::Contains(HasSubstr("accesso tramite il browser riuscito")));
  for (const std::string& secret : secrets) {
    // An empty string is a substring of every text, so a value that was not found in the page
    // address must stop the test here rather than confuse the checks below.
    ASSERT_FALSE(secret.empty());
    EXPECT_THAT(got.json, Not(HasSubstr(secret)));
    for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(secret)));
  }
}

TEST(BrowserLogin, ASecondSignInCancelsTheFirstAndKeepsItsOwnFlag) {
  SignInWorld world;
  std::future<Answer> first = world.start_browser_login(world.url(), kLongWait);
  // Waiting for the page ensures that the first sign-in has registered its flag before the second
  // one replaces it.
  ASSERT_TRUE(world.opened_page(0).has_value());
  const std::optional<CancelFlag> first_flag = registered(world);
  ASSERT_TRUE(first_flag.has_value());

  std::future<Answer> second = world.start_browser_login(world.url(), kLongWait);
  const std::optional<std::string> page = world.opened_page(1);
  ASSERT_TRUE(page.has_value());
  // The slot is read again only after the first sign-in has answered, so the check covers its
  // ending too: the loser must not clear a slot that now belongs to its successor.
  ASSERT_TRUE(answered_within(first));
  EXPECT_EQ(first.get(), rejected(R"({"kind":"browser_login_cancelled"})"));
  EXPECT_TRUE((*first_flag)->load());
  const std::optional<CancelFlag> second_flag = registered(world);
  ASSERT_TRUE(second_flag.has_value());
  // Compares the pointers, not the values: each attempt owns a separate flag, so setting the first
  // to true leaves the second false.
  EXPECT_NE(*second_flag, *first_flag);
  EXPECT_FALSE((*second_flag)->load());

  EXPECT_EQ(world.come_back(*page, kEmail).status(), 200);
  ASSERT_TRUE(answered_within(second));
  EXPECT_EQ(second.get().kind, shell::AnswerKind::Resolve);
  EXPECT_EQ(registered(world), std::nullopt);
}

TEST(BrowserLogin, TheCancelCommandEndsTheWaitingSignIn) {
  SignInWorld world;
  // With no sign-in waiting, the cancel still resolves with null rather than an error.
  EXPECT_EQ(world.run("cancel_browser_login"), resolved("null"));
  std::future<Answer> answer = world.start_browser_login(world.url(), kLongWait);
  ASSERT_TRUE(world.opened_page(0).has_value());
  const std::optional<CancelFlag> flag = registered(world);
  ASSERT_TRUE(flag.has_value());
  EXPECT_EQ(world.run("cancel_browser_login"), resolved("null"));
  // The copy taken before the cancel is what makes this readable, since the command both sets the
  // flag and empties the slot.
  EXPECT_TRUE((*flag)->load());
  EXPECT_EQ(registered(world), std::nullopt);
  ASSERT_TRUE(answered_within(answer));
  EXPECT_EQ(answer.get(), rejected(R"({"kind":"browser_login_cancelled"})"));
  EXPECT_EQ(world.pending(), std::nullopt);
}

// The browser never returns here, so the 300 ms limit is what ends the wait. The time-out has its
// own error kind, distinct from a cancel, and clears the slot as well.
TEST(BrowserLogin, NoCallbackInTimeIsATimeOut) {
  SignInWorld world;
  std::future<Answer> answer = world.start_browser_login(world.url(), 300ms);
  ASSERT_TRUE(answered_within(answer));
  EXPECT_EQ(answer.get(), rejected(R"({"kind":"browser_login_timeout"})"));
  EXPECT_EQ(registered(world), std::nullopt);
  EXPECT_EQ(world.pending(), std::nullopt);
}

TEST(BrowserLogin, ACodeTheServerRefusesShowsTheExpiredPage) {
  SignInWorld world;
  std::future<Answer> answer = world.start_browser_login(world.url(), kLongWait);
  const std::optional<std::string> page = world.opened_page(0);
  ASSERT_TRUE(page.has_value());
  // The browser's reply depends on what the server says about the code, so the listener answers
  // only once the exchange has ended. The same kind of callback yields text 3 here and text 5 when
  // the server is gone.
  const auto browser = world.come_back_with(*page, "&code=scaduto");
  EXPECT_EQ(browser.status(), 400);
  EXPECT_TRUE(browser.bytes.find(kTexts.english[3]) != std::string::npos ||
              browser.bytes.find(kTexts.italian[3]) != std::string::npos)
      << browser.bytes;
  ASSERT_TRUE(answered_within(answer));
  const Answer got = answer.get();
  EXPECT_EQ(got.kind, shell::AnswerKind::Reject);
  EXPECT_THAT(got.json, testing::StartsWith(R"({"kind":"server","code":"invalid_code")"));
  EXPECT_EQ(world.pending(), std::nullopt);
  // Only a successful sign-in brings the window forward.
  EXPECT_TRUE(world.shell->calls_of("show_main_window").empty());
}

TEST(BrowserLogin, AnOtherFailureAfterTheCodeShowsTheFailedPage) {
  SignInWorld world;
  std::future<Answer> answer = world.start_browser_login(world.url(), kLongWait);
  const std::optional<std::string> page = world.opened_page(0);
  ASSERT_TRUE(page.has_value());
  // Stopped only once the page is open, so the start has already succeeded and the failure falls
  // on the exchange of the code.
  world.server().stop();
  // The listener still answers: only the archive server is gone.
  const auto browser = world.come_back_with(*page, "&code=qualunque");
  EXPECT_EQ(browser.status(), 400);
  EXPECT_TRUE(browser.bytes.find(kTexts.english[5]) != std::string::npos ||
              browser.bytes.find(kTexts.italian[5]) != std::string::npos)
      << browser.bytes;
  ASSERT_TRUE(answered_within(answer));
  EXPECT_EQ(answer.get().kind, shell::AnswerKind::Reject);
}

// No callback can come from a page that was never shown, so the job must answer without using up
// its 60 s limit; the 20 s wait below would expire first.
TEST(BrowserLogin, APageTheDesktopDoesNotOpenFailsAtOnce) {
  SignInWorld world;
  world.shell->set_openers_succeed(false);
  std::future<Answer> answer = world.start_browser_login(world.url(), kLongWait);
  ASSERT_TRUE(answered_within(answer));
  EXPECT_EQ(answer.get(), rejected(R"({"kind":"browser_login_failed"})"));
  EXPECT_EQ(world.shell->calls_of("open_url").size(), 1u);
  EXPECT_EQ(world.pending(), std::nullopt);
}

TEST(BrowserLogin, AnAddressTheStartRefusesTouchesNothing) {
  SignInWorld world;
  std::future<Answer> answer =
      world.start_browser_login("http://" + host_of(world.url()), kLongWait);
  ASSERT_TRUE(answered_within(answer));
  EXPECT_EQ(answer.get(), rejected(R"({"kind":"insecure_url"})"));
  EXPECT_TRUE(world.shell->calls_of("open_url").empty());
  EXPECT_EQ(registered(world), std::nullopt);
}

// The start is held while it builds its service; the sign-out meanwhile signs the stored session
// out without one.
TEST(Logout, ASignOutOvertakesAStartStillAtWork) {
  SignInWorld world;
  world.plant_account();
  // Shared with the callback below, so the gate and the service stay alive for as long as the
  // start may still use them.
  const auto held = std::make_shared<test_support::Gate>();
  const auto started = std::make_shared<test_support::TestService>();
  const std::shared_ptr<test_support::RecordingFleet> fleet = started->fleet;
  world.start->answer_with(
      [held, started]() -> std::expected<service::ServiceHandle, service::ServiceErrorView> {
        held->pass();
        return std::move(*started->handle);
      });
  bridge::restart_service(world.app());
  // Without this wait the sign-out could run before the start had begun, and nothing would be
  // overtaken.
  ASSERT_TRUE(held->wait_for_held(1, 20s));

  // The gate is still closed here, so the command has to finish without waiting for the start.
  EXPECT_EQ(world.run("logout"), resolved("null"));
  held->open();
  // The overtaken start shuts its service down instead of publishing it.
  EXPECT_TRUE(fleet->wait_until_ended(20s));
  EXPECT_TRUE(fleet->took_shutdown());
  // The late start must leave the slot as the sign-out set it, although its build succeeded.
  EXPECT_TRUE(world.app().state().service.with(
      [](const ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); }));
  // The sign-out has to clear all three places: the saved server address, the device's session on
  // the server and the stored credentials.
  EXPECT_EQ(Settings::load(world.app()).server_url, std::nullopt);
  EXPECT_FALSE(world.model().device_signed_in("dev-anna"));
  EXPECT_EQ(world.store_of(world.url(), kEmail)->load(), std::nullopt);
}

}  // namespace commands_sign_in_commands_tsan_test
}  // namespace
}  // namespace app::commands
