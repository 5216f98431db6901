// The web hand-off link against the test archive server: its worker thread, the caller's limit,
// and the client the worker keeps while a stop takes the service away.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/forwarding.h"
#include "app/core/app_state.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/harness/signed_in_account.h"

namespace app::bridge {
namespace {
namespace bridge_queries_tsan_test {

using http::HandoffError;
using testing_support::IsOk;
using namespace std::chrono_literals;

class HandoffLinkTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(service::logfile::init(logs().string()), IsOk()); }

  std::filesystem::path logs() const { return world_.home / "logs"; }
  std::string log_text() const {
    std::ifstream in(logs() / service::logfile::kFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A service of the account, with its personal client, in the slot.
  void run_with_client() {
    test_support::TestServiceOptions options;
    options.client = account_.personal_client();
    test_support::TestService service(std::move(options));
    put_in_slot(std::move(*service.handle));
  }
  void put_in_slot(service::ServiceHandle handle) {
    world_.app.state().service.with(
        [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(handle)}; });
  }
  // Takes the service out of the slot and drops it outside the lock, as a stop does.
  void stop() {
    std::optional<service::ServiceHandle> handle =
        world_.app.state().service.with([](ServiceSlot& slot) { return slot.take_handle(); });
  }

  test_support::SignedInAccount account_;
  test_support::BridgeApp world_;
};

TEST_F(HandoffLinkTest, GivesTheServersLinkForThePage) {
  run_with_client();
  const auto link = auto_login_link(world_.app, "/documenti/recenti", 10s);
  EXPECT_THAT(link,
              testing_support::IsOkAndHolds(account_.server->typed_url() + "/documenti/recenti"));
  EXPECT_EQ(account_.server->count("POST web-handoff"), 1u);
  stop();
  const std::string log = log_text();
  EXPECT_EQ(log.find(account_.tokens.access_token), std::string::npos);
  EXPECT_EQ(log.find(account_.tokens.refresh_token), std::string::npos);
}

TEST_F(HandoffLinkTest, WithoutASignedInServiceThereIsNoSession) {
  const HandoffError no_session{HandoffError::NoSession{}};
  EXPECT_EQ(auto_login_link(world_.app, "/docs", 3s), std::unexpected(no_session)) << "stopped";
  world_.app.state().service.with([](ServiceSlot& slot) { slot.state = ServiceSlot::Starting{}; });
  EXPECT_EQ(auto_login_link(world_.app, "/docs", 3s), std::unexpected(no_session)) << "starting";
  test_support::TestService without_client;
  put_in_slot(std::move(*without_client.handle));
  EXPECT_EQ(auto_login_link(world_.app, "/docs", 3s), std::unexpected(no_session))
      << "a service without a server client";
  stop();
  EXPECT_EQ(account_.server->count("POST web-handoff"), 0u);
  EXPECT_EQ(http::handoff_error_text(no_session), "nessun accesso attivo");
}

// The caller gives up at its limit while the server still sits on the request, and a stop
// takes the service away meanwhile: the worker's own share keeps the client until its request
// ends, and nothing is left holding it after.
TEST_F(HandoffLinkTest, ASlowServerGivesTimeOutAndAStopMeanwhileIsSafe) {
  test_support::ScriptedAnswer slow;
  slow.delay = 3000ms;
  account_.server->script("POST web-handoff", 0, slow);
  test_support::TestServiceOptions options;
  std::shared_ptr<http::SpaceClient> client = account_.personal_client();
  options.client = client;
  const std::weak_ptr<http::SpaceClient> watch = client;
  client.reset();
  test_support::TestService service(std::move(options));
  put_in_slot(std::move(*service.handle));

  std::optional<std::expected<std::string, HandoffError>> link;
  std::thread opener([&] { link = auto_login_link(world_.app, "/docs", 1000ms); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (account_.server->count("POST web-handoff") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(account_.server->count("POST web-handoff"), 1u);
  stop();
  opener.join();

  const HandoffError timeout{HandoffError::Timeout{}};
  EXPECT_EQ(link,
            std::optional(std::expected<std::string, HandoffError>(std::unexpected(timeout))));
  EXPECT_EQ(http::handoff_error_text(timeout), "tempo scaduto");
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(watch.expired()) << "the worker lets go once its request ends";
  const std::string log = log_text();
  EXPECT_EQ(log.find(account_.tokens.access_token), std::string::npos);
  EXPECT_EQ(log.find(account_.tokens.refresh_token), std::string::npos);
}

}  // namespace bridge_queries_tsan_test
}  // namespace
}  // namespace app::bridge
