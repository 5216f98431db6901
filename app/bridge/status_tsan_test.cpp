#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge/status.h"
#include "app/core/app_state.h"
#include "testing/app/bridge_app.h"
#include "testing/gate.h"

namespace app::bridge {
namespace {
namespace bridge_status_tsan_test {

TEST(IsRunning, AnswersAtOnceWhileAnotherThreadHoldsTheSlot) {
  test_support::BridgeApp world;
  test_support::Gate held;
  test_support::Gate release;
  std::thread restart([&] {
    world.app.state().service.with([&](ServiceSlot& slot) {
      slot.state =
          ServiceSlot::Failed{service::ServiceErrorView::of(service::ServiceErrorKind::Internal)};
      held.open();
      release.pass();
    });
  });
  held.pass();
  // A stopped or failed slot, but held by a restart at work: running, and no failure shown.
  EXPECT_TRUE(is_running(world.app));
  EXPECT_FALSE(has_start_failure(world.app));
  release.open();
  restart.join();
  EXPECT_FALSE(is_running(world.app));
  EXPECT_TRUE(has_start_failure(world.app));
}

}  // namespace bridge_status_tsan_test
}  // namespace
}  // namespace app::bridge
