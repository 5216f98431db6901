#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/fleet/member_status.h"
#include "service/service_shared.h"

namespace service {
namespace {
namespace service_shared_tsan_test {

int rounds() {
  const char* text = std::getenv("VELUCARTA_SHARED_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 2000;
}

std::shared_ptr<const SelectionView> selection_of(std::uint64_t n) {
  auto view = std::make_shared<SelectionView>();
  view->folders.resize(n % 50);
  view->total_files = view->folders.size();
  return view;
}

// The fleet thread changes statuses and swaps the selection while readers copy both out; each
// copy must be whole: a selection agrees with itself and the fleet-wide state is one a member
// held.
TEST(ServiceSharedTsanTest, ReadersCopyWhileStatusesChangeAndTheSelectionIsSwapped) {
  ServiceShared shared;
  std::atomic<int> reports{0};
  const EventCallback callback =
      std::make_shared<const std::function<void(ServiceEvent)>>([&](ServiceEvent) {
        // The callback reads the shared state, as the application's does.
        shared.with([](SharedState& s) { return s.member_states.size(); });
        ++reports;
      });
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto [state, selection] =
            shared.with([](SharedState& s) { return std::make_pair(s.state, s.selection); });
        EXPECT_EQ(selection->total_files, selection->folders.size());
        EXPECT_FALSE(state.is<engine::SyncState::Stopped>());
      }
    });
  }
  const int n = rounds();
  for (int i = 0; i < n; ++i) {
    const engine::SyncState member =
        i % 2 == 0 ? engine::SyncState(engine::SyncState::Offline{})
                   : engine::SyncState(engine::SyncState::Paused{engine::PauseReason::User});
    shared.with([&](SharedState& s) {
      s.member_states["ws:1"] = member;
      s.selection = selection_of(static_cast<std::uint64_t>(i));
    });
    fleet::update_member_status(shared, callback);
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(reports.load(), n);
}

}  // namespace service_shared_tsan_test
}  // namespace
}  // namespace service
