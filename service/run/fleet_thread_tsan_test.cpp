/*
 * Tests the fleet thread from the outside. The first two tests give spawn_fleet_thread small
 * bodies of their own, to check the thread's name and stack and what becomes of an escaping
 * exception. The last runs thread_main over a real fleet and sees the release of its inputs
 * through two traces: the use count of the shared state and a send that is refused.
 */
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "service/logfile.h"
#include "service/run/fleet_thread.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_world.h"
#include "testing/log_lines.h"

namespace service::fleet {
namespace {
namespace run_fleet_thread_tsan_test {

using std::chrono::milliseconds;
using test_support::eventually;
using testing_support::IsOk;

constexpr milliseconds kPatience{10'000};

TEST(SpawnFleetThread, TheThreadIsMotoreWithItsOwnFixedStack) {
  // The body fills the promise on the new thread, because name and stack size can only be read
  // there as the thread's own.
  std::promise<std::pair<std::string, std::size_t>> seen;
  auto thread = spawn_fleet_thread([&] {
    pthread_attr_t attributes;
    // Stays 0 when the attributes cannot be read, so a failed query cannot pass for a large enough
    // stack.
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
    seen.set_value({platform::current_thread_name(), stack});
  });
  ASSERT_THAT(thread, IsOk());
  const auto [name, stack] = seen.get_future().get();
  thread->join();
  EXPECT_EQ(name, "motore");
  EXPECT_GE(stack, platform::NamedThread::kStackBytes);
}

TEST(SpawnFleetThread, AnExceptionEndsOnlyTheThreadAndIsLoggedWithoutItsText) {
  test_support::ScratchDir logs;
  ASSERT_THAT(logfile::init(logs.path().string()), IsOk());
  // One standard exception and one plain int: the second is caught only by a handler for
  // everything, not by one for std::exception.
  const std::function<void()> throws[] = {
      [] { throw std::runtime_error("Bearer secret-token"); },
      [] { throw 42; },
  };
  for (const auto& body : throws) {
    auto thread = spawn_fleet_thread([&] { body(); });
    ASSERT_THAT(thread, IsOk());
    // The thread must end by itself after the throw; the join below then has nothing left to wait
    // for.
    EXPECT_TRUE(eventually([&] { return thread->finished(); }));
    thread->join();
  }
  // One line per thread, and neither exception's text.
  const std::string kLine =
      "ERRORE motore terminato per un errore interno inatteso: sincronizzazione ferma fino al "
      "prossimo avvio del servizio";
  EXPECT_THAT(test_support::log_lines_in(logs.path()), testing::ElementsAre(kLine, kLine));
}

// The product's body over a real fleet: it runs until "shutdown", then lets go of the context
// (which holds the shared state, among others) and, last, the receiver.
TEST(ThreadMain, RunsTheFleetUntilShutdownAndReleasesWhatItOwns) {
  test_support::FleetWorld world;
  FleetStart start = world.start();
  // Copied before `start` is moved into the fleet, so that the test can still count the holders
  // afterwards.
  const std::shared_ptr<ServiceShared> shared = start.shared;
  auto context = start_fleet(std::move(start));
  ASSERT_THAT(context, IsOk());
  const long held_without_fleet = 2;  // the world's and this test's
  // Shows that the fleet did take a share; without this, the equality after the join would prove
  // nothing.
  ASSERT_GT(shared.use_count(), held_without_fleet);

  auto [sender, receiver] = make_fleet_channel();
  FleetThreadInputs inputs{
      .receiver = std::move(receiver),
      .data_dir = world.data().string(),
      .server_url = world.owner().server_url,
      .email = world.owner().email,
      .timings = FleetTimings::standard(nullptr),
      .client = nullptr,
      .context = std::move(*context),
  };
  auto thread = spawn_fleet_thread(
      [inputs = std::move(inputs)]() mutable { thread_main(std::move(inputs)); });
  ASSERT_THAT(thread, IsOk());
  EXPECT_TRUE(sender.send(FleetMessage(Command(Command::Shutdown{}))));
  thread->join();

  // Read after the join, when the thread can no longer change the count: back to 2 means that the
  // context has let go of its share.
  EXPECT_EQ(shared.use_count(), held_without_fleet);
  EXPECT_FALSE(sender.send(FleetMessage(Command(Command::SyncNow{}))))
      << "the receiver goes with the thread";
}

}  // namespace run_fleet_thread_tsan_test
}  // namespace
}  // namespace service::fleet
