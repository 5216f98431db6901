/*
 * Drives on_menu_event with real ids and checks what comes out at the other end: calls recorded by
 * the test shell, messages received by a test fleet, and lines in the log file. The fixture
 * prepares the log, the sync folder, saved settings and a to-do list. Tests that need a running
 * service move a handle into the app's service slot before they click.
 */
#include "app/tray/menu_actions.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "service/fleet_message.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::tray {
namespace {
namespace tray_menu_actions_test {

using test_support::ShellCall;

// An upper bound for the waits; they end as soon as their condition holds.
constexpr std::chrono::milliseconds kPatience{10'000};

class MenuActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The log must be open before any click, since the tests read its lines back through log().
    ASSERT_THAT(service::logfile::init(world_.home / "logs"), testing_support::IsOk());
    // The folder opener opens only a folder that is there.
    std::filesystem::create_directory(root());
    Settings settings;
    settings.server_url = "https://archivio.example";
    settings.local_root = root();
    ASSERT_THAT(Settings::save(world_.app, settings), testing_support::IsOk());
    // The list holds a repeated kind and an address that is not http(s), so the lookup's first
    // match and the refusal are both exercised.
    world_.app.state().web_todos.with([](auto& todos) {
      todos = {{"approvals", 2, "https://archivio.example/approva/1"},
               {"approvals", 1, "https://archivio.example/approva/2"},
               {"trash", 1, "javascript:alert(1)"}};
    });
  }
  std::string root() const { return world_.home / "Velucarta"; }
  std::vector<std::string> log() const {
    return test_support::log_lines_in(std::filesystem::path(world_.home / "logs"));
  }

  test_support::BridgeApp world_;
};

// Web pages open on an opener thread of the links unit, a moment after the click; every other
// item acts at once.
TEST_F(MenuActionsTest, EachItemReachesItsShellOperation) {
  struct Case {
    std::string id;
    std::vector<ShellCall> calls;
  };
  const std::vector<Case> cases = {
      {"open_app", {{"show_main_window", {}}}},
      {"settings", {{"navigate_main_window", {"settings"}}}},
      {"logout", {{"navigate_main_window", {"logout"}}}},
      {"open_folder", {{"open_folder", {root()}}}},
      {"open_web", {{"open_url", {"https://archivio.example/"}}}},
      // Two entries of one kind share the id; both open the first one's address.
      {"todo.approvals", {{"open_url", {"https://archivio.example/approva/1"}}}},
      // A page still held from its opening is not opened again.
      {"todo.approvals", {}},
      // An address that is not http(s) is refused; a kind not in the list does nothing.
      {"todo.trash", {}},
      {"todo.devices", {}},
      {"status", {}},
      {"todo.", {}},
      {"", {}},
      {"something_else", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Calls pile up across the cases, so each one compares only what was added after this point.
    const std::size_t before = world_.shell->calls().size();
    on_menu_event(world_.app, c.id);
    // Where no call is expected the condition holds at the first check, so there is no delay.
    EXPECT_TRUE(test_support::eventually(
        [&] { return world_.shell->calls().size() >= before + c.calls.size(); }, kPatience));
    const std::vector<ShellCall> all = world_.shell->calls();
    EXPECT_EQ(std::vector<ShellCall>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              c.calls);
  }
  // The logged path is shortened: the click on /approva/1 appears as /approva.
  EXPECT_THAT(log(), testing::Contains(
                         "INFO sito: clic ripetuto su /approva ignorato (apertura in corso)"));
}

TEST_F(MenuActionsTest, PauseAndResumeAreLoggedFromTheMenuAndSentToTheService) {
  test_support::TestService service;
  world_.app.state().service.with(
      [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  // Moving the handle out does not empty its holder; the reset does, leaving the slot as the
  // handle's only owner.
  service.handle.reset();
  on_menu_event(world_.app, "pause");
  on_menu_event(world_.app, "resume");
  on_menu_event(world_.app, "sync_now");
  // Waits for all three messages before the list is compared, in order, with the clicks.
  ASSERT_TRUE(service.fleet->wait_for_messages(3, kPatience));
  using service::Command;
  using service::FleetMessage;
  EXPECT_EQ(service.fleet->messages(),
            (std::vector<FleetMessage>{FleetMessage(Command(Command::Pause{})),
                                       FleetMessage(Command(Command::Resume{})),
                                       FleetMessage(Command(Command::SyncNow{}))}));
  // The match is exact, so it also shows that sync_now adds no line of its own.
  EXPECT_THAT(log(), testing::ElementsAre("INFO comando Pause da: menu dell'icona",
                                          "INFO comando Resume da: menu dell'icona"));
  // The slot belongs to the fixture and outlives `service`. Taking the handle into a local
  // declared later means it is destroyed before `service` is.
  std::optional<service::ServiceHandle> taken =
      world_.app.state().service.with([](ServiceSlot& slot) { return slot.take_handle(); });
}

TEST_F(MenuActionsTest, QuitStopsTheServiceThenEndsWithCodeZero) {
  test_support::TestService service;
  auto fleet = service.fleet;
  world_.app.state().service.with(
      [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  service.handle.reset();
  on_menu_event(world_.app, "quit");
  // No polling is needed here, because "quit" waits for the stop on the calling thread before it
  // returns.
  EXPECT_TRUE(fleet->took_shutdown());
  EXPECT_TRUE(world_.app.state().service.with(
      [](ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); }));
  // The test shell records the exit instead of ending the process; exactly one call, with code 0,
  // is expected.
  EXPECT_EQ(world_.shell->calls_of("exit"), (std::vector<ShellCall>{{"exit", {"0"}}}));
}

}  // namespace tray_menu_actions_test
}  // namespace
}  // namespace app::tray
