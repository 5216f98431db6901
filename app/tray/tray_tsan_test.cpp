#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/tray/menu_actions.h"
#include "app/tray/tray_model.h"
#include "testing/app/bridge_app.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::tray {
namespace {
namespace tray_tray_tsan_test {

constexpr int kRounds = 200;

// The fleet thread, command threads and the main thread all refresh the tray while the menu's
// clicks send commands and the event pump changes what the tray reads.
TEST(TrayThreads, RefreshesBesideMenuClicksAndStateChanges) {
  test_support::BridgeApp world;
  test_support::TestService service;
  auto fleet = service.fleet;
  world.app.state().service.with(
      [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  service.handle.reset();

  world.app.state().web_todos.with([](auto& todos) {
    todos = {{"approvals", 1, "https://archivio.example/a"}};
  });
  std::atomic<int> inconsistent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const TrayView view = compute_view(world.app);
        // One refresh reads one state: its tooltip carries its own status line.
        if (view.tooltip.find(view.status.status_text) == std::string::npos ||
            view.menu.front().label != view.status.status_text) {
          ++inconsistent;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      on_menu_event(world.app, i % 2 == 0 ? "pause" : "resume");
      on_menu_event(world.app, "todo.approvals");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      world.app.state().last_state.with([i](auto& last) {
        last = i % 2 == 0 ? engine::SyncState(engine::SyncState::Idle{})
                          : engine::SyncState(engine::SyncState::Paused{engine::PauseReason::User});
      });
      world.app.state().attention.with(
          [i](auto& records) { records[std::to_string(i % 7)] = ActivityEntry{}; });
      world.app.state().web_todos.with([i](auto& todos) {
        todos = {{"approvals", static_cast<std::uint64_t>(i), "https://archivio.example/a"}};
      });
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(inconsistent.load(), 0);
  ASSERT_TRUE(fleet->wait_for_messages(kRounds, std::chrono::seconds(30)));
  // The to-do's page is held while it opens, so the repeated clicks open it once; the opener
  // thread hands it to the desktop a little later.
  const auto opened = [&] { return world.shell->calls_of("open_url").size(); };
  for (int i = 0; i < 3000 && opened() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(opened(), 1u);
  std::optional<service::ServiceHandle> taken =
      world.app.state().service.with([](ServiceSlot& slot) { return slot.take_handle(); });
}

}  // namespace tray_tray_tsan_test
}  // namespace
}  // namespace app::tray
