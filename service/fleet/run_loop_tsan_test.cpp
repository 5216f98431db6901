// The fleet loop on a thread of its own, on the real channel, while several threads send to it:
// it ends on shutdown, or once every sender is gone, and the messages it took did what they say.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/run_loop.h"
#include "service/fleet_channel.h"
#include "testing/harness/fleet_world.h"
#include "testing/run_counts.h"

namespace service::fleet {
namespace {
namespace fleet_run_loop_tsan_test {

using test_support::FleetWorld;

// Short real waits: the channel waits on the machine's clock.
FleetTimings quick_timings() {
  FleetTimings timings = FleetTimings::standard(nullptr);
  timings.interval_ms = 20;
  timings.jitter_ms = 10;
  timings.full_scan_limited_ms = 30;
  return timings;
}

TEST(FleetLoopThreads, EndsOnShutdownOrWhenEverySenderIsGone) {
  const std::size_t per_thread = testing_support::runs_from_env("VELUCARTA_STRESS_ROUNDS", 50);
  for (const bool by_shutdown : {true, false}) {
    FleetWorld w;
    w.clock().set_auto_advance(true);  // the coalescing sleep passes at once
    FleetContext fleet = w.start_or_abort();
    std::shared_ptr<AccountClient> account = fleet.environment.account;
    auto [sender, receiver] = make_fleet_channel();
    std::optional<FleetSender> held(std::move(sender));
    held->send(FleetMessage(FleetMessage::WatchLimited{}));

    std::thread loop([&receiver, &account, fleet = std::move(fleet)]() mutable {
      run_loop(std::move(fleet), account, LogoSettings{}, quick_timings(), receiver);
    });
    std::vector<std::thread> senders;
    for (std::size_t t = 0; t < 4; ++t) {
      senders.emplace_back([copy = *held, t, per_thread] {
        for (std::size_t i = 0; i < per_thread; ++i) {
          if (i % 7 == 3) {
            copy.send(FleetMessage(FleetMessage::WatchLimited{}));
          } else if (i % 5 == t) {
            copy.send(FleetMessage(Command(Command::SyncNow{})));
          } else {
            copy.send(FleetMessage(FleetMessage::LocalChange{}));
          }
        }
      });
    }
    for (std::thread& s : senders) s.join();
    if (by_shutdown) {
      EXPECT_TRUE(held->send(FleetMessage(Command(Command::Shutdown{}))));
    } else {
      held.reset();
    }
    loop.join();

    std::size_t warnings = 0;
    for (const std::string& line : w.lines()) {
      warnings += line.find("osservatore della cartella al limite") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1u) << "many watch-limit messages, one warning";
    EXPECT_TRUE(w.shared_state().local_watch_limited);
    EXPECT_GE(w.api().hooks().count_of(test_support::ApiOp::Account), 1u);
  }
}

}  // namespace fleet_run_loop_tsan_test
}  // namespace
}  // namespace service::fleet
