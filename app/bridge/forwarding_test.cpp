/*
 * Checks how commands and queries reach the service through the application's service slot, and
 * what happens when the slot holds none. Each test puts the slot in a given state, calls the
 * bridge functions, and then compares the messages a recording fleet received, the lines written
 * to the log, or the views returned. A service is placed with run() and must be taken out with
 * stop() before the test ends. Log lines are read back from files under the test application's
 * home, so the log is opened there before each test body.
 */
#include "app/bridge/forwarding.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"
#include "testing/mock_sync_api.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::bridge {
namespace {
namespace bridge_forwarding_test {

using service::Command;
using service::FleetMessage;
using testing_support::IsOk;

constexpr std::chrono::milliseconds kPatience{10'000};

service::MassChangeView mass_change(std::string id, std::string perimeter) {
  service::MassChangeView view;
  view.id = std::move(id);
  view.perimeter = std::move(perimeter);
  return view;
}

class ForwardingTest : public testing::Test {
 protected:
  // Fatal, because the tests that read the log would otherwise compare against lines that were
  // never written.
  void SetUp() override { ASSERT_THAT(service::logfile::init(logs().string()), IsOk()); }

  std::filesystem::path logs() const { return world_.home / "logs"; }
  std::vector<std::string> log() const { return test_support::log_lines_in(logs()); }

  // Puts the service in the slot; gives its recording fleet.
  std::shared_ptr<test_support::RecordingFleet> run(test_support::TestService& service) {
    // The handle moves into the slot, which owns it from here on. The emptied optional is then
    // reset so that the TestService does not keep a moved-from handle. The fleet is shared, so its
    // messages stay readable.
    world_.app.state().service.with(
        [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
    service.handle.reset();
    return service.fleet;
  }
  // Takes the service out of the slot and stops it outside the lock, as a stop does.
  void stop() {
    // The local keeps the handle alive past the locked call, and its destruction at the end of
    // this function is what shuts the service down.
    std::optional<service::ServiceHandle> handle =
        world_.app.state().service.with([](ServiceSlot& slot) { return slot.take_handle(); });
  }

  // Outlives the services that the tests declare as locals, so a handle left in the slot would
  // outlive its TestService.
  test_support::BridgeApp world_;
};

TEST_F(ForwardingTest, APauseOrResumeIsLoggedWithItsSourceEvenWithoutAService) {
  // Nothing was put in the slot, so these commands are dropped after logging. The three pauses
  // cover each source once.
  dispatch_command(world_.app, Command::Pause{}, CommandSource::TrayMenu);
  dispatch_command(world_.app, Command::Pause{}, CommandSource::TrayPanel);
  dispatch_command(world_.app, Command::Pause{}, CommandSource::MainWindow);
  dispatch_command(world_.app, Command::Resume{}, CommandSource::MainWindow);
  EXPECT_THAT(log(), testing::ElementsAre("INFO comando Pause da: menu dell'icona",
                                          "INFO comando Pause da: pannello dell'icona",
                                          "INFO comando Pause da: finestra principale",
                                          "INFO comando Resume da: finestra principale"));
}

TEST_F(ForwardingTest, OtherCommandsAreForwardedWithoutALine) {
  test_support::TestService service;
  auto fleet = run(service);
  // Pause sits among four commands that are not logged, which shows that it is both logged and
  // forwarded, in its place in the order.
  const std::vector<Command> commands = {
      Command::SyncNow{},
      Command::SetProtection{{5, true, {"*.tmp"}}},
      Command::ResolveMassChange{"m1", true},
      Command::Pause{},
      Command::SetShareSelected{"s1", false},
  };
  for (const Command& command : commands) {
    // Passes a copy, because the list is needed again below to build the expected messages.
    dispatch_command(world_.app, command, CommandSource::MainWindow);
  }
  ASSERT_TRUE(fleet->wait_for_messages(commands.size(), kPatience));
  std::vector<FleetMessage> expected;
  for (const Command& command : commands) expected.emplace_back(command);
  // Compared before stop(), so nothing sent while the handle shuts down can join the list.
  EXPECT_EQ(fleet->messages(), expected);
  EXPECT_THAT(log(), testing::ElementsAre("INFO comando Pause da: finestra principale"));
  stop();
}

TEST_F(ForwardingTest, WhileAStartIsUnderWayCommandsAreDroppedAndQueriesAnswerEmpty) {
  // The service a restart has taken out of the slot: a command must not reach it.
  test_support::TestService service;
  // The service left outside the slot has non-empty views, so the empty answers below can only
  // mean that the queries did not reach it.
  service.shared->with([](service::SharedState& state) {
    state.first_choice = true;
    state.mass_changes.push_back(mass_change("m1", "personal"));
  });
  world_.app.state().service.with([](ServiceSlot& slot) { slot.state = ServiceSlot::Starting{}; });

  forward_command(world_.app, Command::SyncNow{});
  dispatch_command(world_.app, Command::RetryUploads{}, CommandSource::TrayMenu);
  EXPECT_EQ(selection_view(world_.app), service::SelectionView{});
  EXPECT_THAT(pending_mass_changes(world_.app), testing::IsEmpty());
  EXPECT_FALSE(trash_access(world_.app, std::nullopt).has_value());

  // A marker sent straight to the service arrives alone.
  service.handle->send(Command::LegalPageOpened{});
  // That a command did not arrive cannot be waited for, but the marker can. Had SyncNow or
  // RetryUploads got through, it would be in the list as well and the comparison would fail.
  ASSERT_TRUE(service.fleet->wait_for_messages(1, kPatience));
  EXPECT_EQ(service.fleet->messages(),
            std::vector<FleetMessage>{FleetMessage(Command(Command::LegalPageOpened{}))});
}

TEST_F(ForwardingTest, QueriesAnswerTheRunningServicesViews) {
  test_support::TestService service;
  service::SelectionView selection;
  selection.first_choice = true;
  selection.total_files = 12;
  std::vector<service::MassChangeView> changes = {mass_change("m1", "personal"),
                                                  mass_change("m2", "ws:7")};
  changes[0].paths = {"a", "b"};
  changes[1].space = "Team";
  // The selection is published as a shared constant object and the changes as a copy, so the local
  // values stay untouched for the comparison.
  service.shared->with([&](service::SharedState& state) {
    state.selection = std::make_shared<const service::SelectionView>(selection);
    state.mass_changes = changes;
  });
  run(service);
  EXPECT_EQ(selection_view(world_.app), selection);
  EXPECT_EQ(pending_mass_changes(world_.app), changes);
  stop();
}

TEST_F(ForwardingTest, TrashAccessNeedsAServiceAClientAndTrashLimits) {
  test_support::ManualClock clock{0};
  test_support::ArchiveModel model{clock};
  std::shared_ptr<test_support::FakeSyncApi> api = test_support::FakeSyncApi::create(model, clock);
  protocol::TrashLimits limits;
  limits.page_max = 50;

  EXPECT_FALSE(trash_access(world_.app, std::nullopt).has_value()) << "no service";

  // Each row lacks exactly one thing: the first has a client but no limits, the second has limits
  // but a null client. Either gap alone must yield no access, for the personal space and for a
  // workspace alike.
  const struct {
    http::SyncApiHandle api;
    std::optional<protocol::TrashLimits> limits;
    const char* why;
  } without[] = {{api, std::nullopt, "no trash on the server"}, {nullptr, limits, "no client"}};
  for (const auto& c : without) {
    test_support::TestServiceOptions options;
    options.api = c.api;
    options.trash_limits = c.limits;
    // A fresh service for each row; the stop() at the end of the pass empties the slot before this
    // one is destroyed and the next is put in.
    test_support::TestService service(std::move(options));
    run(service);
    EXPECT_FALSE(trash_access(world_.app, std::nullopt).has_value()) << c.why;
    EXPECT_FALSE(trash_access(world_.app, "w1").has_value()) << c.why;
    stop();
  }

  auto mock = std::make_shared<testing::NiceMock<test_support::MockSyncApi>>();
  // With expectations set for "w1" and "gone" only, once each, a call for another workspace would
  // fail the test. The personal request must therefore use the service's client without asking for
  // a workspace.
  EXPECT_CALL(*mock, for_workspace("w1")).WillOnce(testing::Return(api));
  EXPECT_CALL(*mock, for_workspace("gone")).WillOnce(testing::Return(nullptr));
  test_support::TestServiceOptions options;
  options.api = mock;
  options.trash_limits = limits;
  test_support::TestService running(options);
  run(running);

  const auto personal = trash_access(world_.app, std::nullopt);
  ASSERT_TRUE(personal.has_value());
  EXPECT_EQ(personal->workspace_id, std::nullopt);
  EXPECT_EQ(personal->client, http::SyncApiHandle(mock));
  EXPECT_EQ(personal->limits->page_max, 50u);

  const auto workspace = trash_access(world_.app, "w1");
  ASSERT_TRUE(workspace.has_value());
  EXPECT_EQ(workspace->workspace_id, "w1");
  // The workspace request gets the client that for_workspace returned, not the service's own,
  // which the personal request received.
  EXPECT_EQ(workspace->client, http::SyncApiHandle(api));

  // Service, client and limits are all present here; the null client returned for "gone" is enough
  // to give no access.
  EXPECT_FALSE(trash_access(world_.app, "gone").has_value()) << "a workspace the client lost";
  stop();
}

}  // namespace bridge_forwarding_test
}  // namespace
}  // namespace app::bridge
