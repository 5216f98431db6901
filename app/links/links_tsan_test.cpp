// Opening a page once, and the opener thread's one-time link, against the test archive server:
// the opener runs on its own thread while the test reads the table, the log and the shell.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/links/links.h"
#include "app/settings/settings.h"
#include "http/handoff_error.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/harness/signed_in_account.h"

namespace app::links {
namespace {
namespace links_links_tsan_test {

using test_support::ShellCall;
using testing_support::IsOk;
using namespace std::chrono_literals;

class OpeningOnce : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(service::logfile::init(logs()), IsOk());
    Settings settings;
    settings.server_url = account_.server->typed_url();
    ASSERT_THAT(Settings::save(world_.app, settings), IsOk());
  }
  void TearDown() override {
    // Every opener of the test ends before the handle does, so none outlives its server.
    EXPECT_TRUE(openers_done());
    stop();
  }

  std::string logs() const { return world_.home.path() + "/logs"; }
  std::vector<std::string> log_lines() const { return test_support::log_lines_in(logs()); }
  std::string log_text() const {
    std::ifstream in(std::filesystem::path(logs()) / service::logfile::kFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string page(std::string_view path) const {
    return account_.server->typed_url() + std::string(path);
  }

  // A service of the account, with its personal client, in the slot.
  void run_service() {
    test_support::TestServiceOptions options;
    options.client = account_.personal_client();
    test_support::TestService service(std::move(options));
    world_.app.state().service.with(
        [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  }
  void stop() {
    std::optional<service::ServiceHandle> handle =
        world_.app.state().service.with([](ServiceSlot& slot) { return slot.take_handle(); });
  }

  // The opened addresses so far.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const ShellCall& call : world_.shell->calls_of("open_url")) out.push_back(call.args.at(0));
    return out;
  }
  // Whether every held key has moved to its hold after the browser: no opener is still at work.
  bool openers_done() const {
    LinkState& state = world_.app.links();
    return test_support::eventually(
        [&] {
          std::lock_guard lock(state.opening_mutex);
          const std::uint64_t now = world_.clock->now_ms();
          for (const auto& [key, until] : state.opening) {
            if (until > now + kAfterBrowserHoldMs) return false;
          }
          return true;
        },
        20s);
  }
  bool opened_count_is(std::size_t count) const {
    return test_support::eventually([&] { return opened().size() >= count; }, 20s) &&
           opened().size() == count;
  }

  test_support::SignedInAccount account_;
  test_support::BridgeApp world_;
};

TEST_F(OpeningOnce, WithoutAServiceThePlainAddressOpensAndTheRepeatWithinTheHoldIsDropped) {
  const std::string url = page("/drive/trash?vista=griglia");
  ASSERT_TRUE(open_url_once(world_.app, url));
  ASSERT_TRUE(opened_count_is(1));
  ASSERT_TRUE(openers_done());
  EXPECT_THAT(opened(), testing::ElementsAre(url));
  const std::string line = "sito: /drive aperto senza codice, link normale: nessun accesso attivo";
  EXPECT_THAT(log_lines(), testing::ElementsAre("INFO " + line));
  const std::optional<LastOpened> last = last_opened(world_.app);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, (LastOpened{world_.clock->unix_ms(), line}));

  world_.clock->advance(kAfterBrowserHoldMs - 1);
  EXPECT_TRUE(open_url_once(world_.app, url));
  EXPECT_EQ(log_lines().back(), "INFO sito: clic ripetuto su /drive ignorato (apertura in corso)");
  world_.clock->advance(1);
  ASSERT_TRUE(open_url_once(world_.app, url)) << "the hold after the browser has passed";
  EXPECT_TRUE(opened_count_is(2));
  EXPECT_EQ(account_.server->count("POST web-handoff"), 0u);
}

TEST_F(OpeningOnce, TheSamePathWithAnotherQueryIsAnotherOpening) {
  ASSERT_TRUE(open_url_once(world_.app, page("/drive?a=1")));
  ASSERT_TRUE(open_url_once(world_.app, page("/drive?a=2")));
  ASSERT_TRUE(open_url_once(world_.app, page("/drive#sotto")));
  EXPECT_TRUE(opened_count_is(3));
  EXPECT_FALSE(open_url_once(world_.app, "non un indirizzo"));
  ASSERT_TRUE(openers_done());
  EXPECT_THAT(opened(), testing::UnorderedElementsAre(page("/drive?a=1"), page("/drive?a=2"),
                                                      page("/drive#sotto")));
}

TEST_F(OpeningOnce, ASignedInLinkOpensAndNeitherItsTokenNorTheQueryIsLogged) {
  run_service();
  const std::string signed_in = page("/accesso?codice=UNAVOLTA123");
  test_support::ScriptedAnswer answer;
  answer.status = 200;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = R"({"url":")" + signed_in + R"("})";
  account_.server->script("POST web-handoff", 0, answer);

  ASSERT_TRUE(open_url_once(world_.app, page("/drive/folders/abc?filtro=RISERVATO")));
  ASSERT_TRUE(opened_count_is(1));
  EXPECT_THAT(opened(), testing::ElementsAre(signed_in));
  ASSERT_EQ(account_.server->count("POST web-handoff"), 1u);
  EXPECT_THAT(account_.server->requests().back().body,
              testing::HasSubstr("/drive/folders/abc?filtro=RISERVATO"))
      << "the server is asked for the page with its query";
  ASSERT_TRUE(openers_done());
  EXPECT_THAT(log_lines(), testing::Contains("INFO sito: /drive aperto con l'accesso automatico"));
  const std::string log = log_text();
  EXPECT_EQ(log.find("UNAVOLTA123"), std::string::npos);
  EXPECT_EQ(log.find("RISERVATO"), std::string::npos);
  EXPECT_EQ(log.find(account_.tokens.access_token), std::string::npos);
}

TEST_F(OpeningOnce, WhileTheOpenerWaitsRepeatsAreDroppedUntilTheOpeningHoldEnds) {
  run_service();
  test_support::ScriptedAnswer slow;
  slow.delay = 1500ms;
  account_.server->script("POST web-handoff", 0, slow);
  world_.app.links().handoff_limit = 300ms;

  const std::string url = page("/account-settings?scheda=SEGRETA");
  ASSERT_TRUE(open_url_once(world_.app, url));
  world_.clock->advance(kOpeningHoldMs - 1);
  EXPECT_TRUE(open_url_once(world_.app, url));
  EXPECT_EQ(log_lines().back(),
            "INFO sito: clic ripetuto su /account-settings ignorato (apertura in corso)");
  EXPECT_THAT(opened(), testing::IsEmpty()) << "the first opener still waits for its link";
  world_.clock->advance(1);
  EXPECT_TRUE(open_url_once(world_.app, url)) << "a stuck opener blocks no longer than its hold";

  ASSERT_TRUE(opened_count_is(2));
  EXPECT_THAT(opened(), testing::ElementsAre(url, url)) << "the plain address after the limit";
  ASSERT_TRUE(openers_done());
  const std::string line = "INFO sito: /account-settings aperto senza codice, link normale: " +
                           http::handoff_error_text({http::HandoffError::Timeout{}});
  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
  EXPECT_EQ(log_text().find("SEGRETA"), std::string::npos);
}

TEST_F(OpeningOnce, ALinkThatFailsTheWebCheckCountsAsAnInvalidAnswer) {
  run_service();
  test_support::ScriptedAnswer answer;
  answer.status = 200;
  answer.headers = {{"Content-Type", "application/json"}};
  const std::string with_user = "https://intruso@" + account_.server->typed_url().substr(8) + "/x";
  answer.body = R"({"url":")" + with_user + R"("})";
  account_.server->script("POST web-handoff", 0, answer);

  ASSERT_TRUE(open_url_once(world_.app, page("/drive")));
  ASSERT_TRUE(opened_count_is(1));
  EXPECT_THAT(opened(), testing::ElementsAre(page("/drive")));
  ASSERT_TRUE(openers_done());
  EXPECT_THAT(log_lines(),
              testing::Contains("INFO sito: /drive aperto senza codice, link normale: " +
                                http::handoff_error_text({http::HandoffError::InvalidAnswer{}})));
  EXPECT_EQ(log_text().find("intruso"), std::string::npos);
}

TEST_F(OpeningOnce, ABrowserThatDoesNotOpenIsLoggedAndStillReleasesTheKey) {
  world_.shell->set_openers_succeed(false);
  ASSERT_TRUE(open_url_once(world_.app, page("/drive")));
  ASSERT_TRUE(opened_count_is(1));
  ASSERT_TRUE(openers_done());
  EXPECT_EQ(log_lines().back(),
            "AVVISO sito: apertura del browser per /drive non riuscita: il sistema non ha aperto "
            "il browser");
  world_.clock->advance(kAfterBrowserHoldMs);
  EXPECT_TRUE(open_url_once(world_.app, page("/drive")));
  EXPECT_TRUE(opened_count_is(2));
}

TEST_F(OpeningOnce, AWebPageOfTheStoredServerOpensOnceOnItsPath) {
  Settings settings;
  settings.server_url = account_.server->typed_url() + "/base//";
  ASSERT_THAT(Settings::save(world_.app, settings), IsOk());
  ASSERT_TRUE(open_web_page(world_.app, "/drive"));
  ASSERT_TRUE(opened_count_is(1));
  EXPECT_THAT(opened(), testing::ElementsAre(page("/base/drive")));
}

}  // namespace links_links_tsan_test
}  // namespace
}  // namespace app::links
