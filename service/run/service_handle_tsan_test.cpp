/*
 * Drives a ServiceHandle against a test fleet that records the messages it takes on its own
 * thread. Commands go in through the handle or through a sender copied from it, and the tests
 * compare the recorded list after the loop has ended. Stopping happens by an explicit shutdown, by
 * dropping the handle or by assigning another over it, and these tests read `ended()` right after
 * such a stop, so a stop that returned too early would fail them. Gates in the fleet and a
 * repeated race make the overlap of sends and stops visible.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/logfile.h"
#include "service/run/service_handle.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/run_counts.h"
#include "testing/harness/service_handle_fixture.h"

namespace service {
namespace {
namespace run_service_handle_tsan_test {

using std::chrono::milliseconds;
using test_support::eventually;
using test_support::TestService;
using test_support::TestServiceOptions;
using testing_support::IsOk;

// The longest wait for the fleet to reach a state. The `eventually` calls below do not receive it
// and run on their own default.
constexpr milliseconds kPatience{10'000};

FleetMessage command_message(Command command) { return FleetMessage(std::move(command)); }

// Compared whole against the last recorded message, or against the only one when nothing was sent
// before the stop.
const FleetMessage kShutdown = command_message(Command::Shutdown{});

Command select_workspace(const std::string& id) {
  return Command::SetWorkspaceSelected{.id = id, .selected = true};
}

TEST(ServiceHandle, CommandsReachTheFleetInOrderAndDroppingEndsWithShutdown) {
  TestService service;
  service.handle->send(Command::SyncNow{});
  service.handle->send(Command::Pause{});
  service.handle->send(select_workspace("7"));
  // All three must have been taken before the next check, which then shows that ordinary commands
  // do not end the loop.
  ASSERT_TRUE(service.fleet->wait_for_messages(3, kPatience));
  EXPECT_FALSE(service.fleet->took_shutdown());

  // The reset itself has to wait for the thread: the next line reads `ended()` with no wait of its
  // own.
  service.handle.reset();
  EXPECT_TRUE(service.fleet->ended());
  EXPECT_THAT(
      service.fleet->messages(),
      testing::ElementsAre(command_message(Command::SyncNow{}), command_message(Command::Pause{}),
                           command_message(select_workspace("7")), kShutdown));
}

TEST(ServiceHandle, TheFleetThreadIsNamedMotore) {
  TestService service;
  service.handle->send(Command::SyncNow{});
  ASSERT_TRUE(service.fleet->wait_for_messages(1, kPatience));
  EXPECT_EQ(service.fleet->thread_name(), "motore");
}

TEST(ServiceHandle, ASendAfterTheThreadEndedHasNoEffect) {
  TestService service;
  service.handle->shutdown();
  ASSERT_TRUE(service.fleet->ended());

  service.handle->send(Command::SyncNow{});
  // The handle's own send gives no result to check, so the refusal is read from the channel's
  // sender, which returns false.
  EXPECT_FALSE(service.handle->commands().send(command_message(Command::SyncNow{})))
      << "the channel is closed once the fleet thread has ended";
  service.handle.reset();
  EXPECT_THAT(service.fleet->messages(), testing::ElementsAre(kShutdown));
}

TEST(ServiceHandle, ShutdownTwiceReturnsBothTimesAndSendsOnce) {
  TestService service;
  service.handle->shutdown();
  EXPECT_TRUE(service.fleet->ended());
  service.handle->shutdown();  // no thread left to wait for; its send finds the channel closed
  service.handle.reset();
  EXPECT_THAT(service.fleet->messages(), testing::ElementsAre(kShutdown));
}

// Two gates stop the loop at known points: one while it handles a message, one after it took the
// shutdown but before it returns. Between them the test can look at a drop that is still under
// way.
TEST(ServiceHandle, DroppingAHandleWhoseLoopIsBusyReturnsOnlyAfterTheLoopTookShutdown) {
  TestServiceOptions options;
  options.hold_each_message = true;
  options.hold_end = true;
  TestService service(std::move(options));
  service.handle->send(Command::SyncNow{});
  ASSERT_TRUE(service.fleet->busy().wait_for_held(1, kPatience));  // busy with sync_now

  std::atomic<bool> dropped{false};
  // The drop needs its own thread. It blocks until the loop ends, and the loop cannot end until
  // this thread opens both gates, so a reset made here would never return.
  std::thread stopper([&] {
    service.handle.reset();
    dropped = true;
  });
  service.fleet->busy().open();
  // The loop has taken "shutdown" and is held before it returns: the drop must still wait.
  ASSERT_TRUE(service.fleet->end().wait_for_held(1, kPatience));
  EXPECT_TRUE(service.fleet->took_shutdown());
  // `dropped` is set only after the reset returns, so true at this point would mean that the drop
  // did not wait for the loop's end.
  EXPECT_FALSE(dropped.load());

  // Must come before the join: the stopper waits for the loop, and the loop waits at this gate.
  service.fleet->end().open();
  stopper.join();
  EXPECT_TRUE(dropped.load());
  EXPECT_TRUE(service.fleet->ended());
  EXPECT_THAT(service.fleet->messages(),
              testing::ElementsAre(command_message(Command::SyncNow{}), kShutdown));
}

TEST(ServiceHandle, AnExceptionInTheLoopEndsOnlyItsThread) {
  test_support::ScratchDir logs;
  ASSERT_THAT(logfile::init(logs.path().string()), IsOk());
  TestServiceOptions options;
  // SyncNow passes and Pause throws. Pause still appears in the recorded messages at the end, so
  // the fleet records a message before this hook can fail on it.
  options.on_message = [](const FleetMessage& message) {
    if (message == FleetMessage(Command(Command::Pause{}))) {
      // Text shaped like a credential: the log is compared as a whole below, so this text reaching
      // any line would fail the test.
      throw std::runtime_error("token=abc123");
    }
  };
  TestService service(std::move(options));
  service.handle->send(Command::SyncNow{});
  service.handle->send(Command::Pause{});
  ASSERT_TRUE(service.fleet->wait_until_ended(kPatience));

  // The thread's receiver goes with it: later commands are dropped.
  const FleetSender sender = service.handle->commands();
  // Polled because the receiver may go a moment after the loop is reported as ended. A Resume
  // accepted in that gap is never taken, and the final list has none.
  EXPECT_TRUE(eventually([&] { return !sender.send(command_message(Command::Resume{})); }));
  // The line comes after the loop is left: wait for it. The exception's text is not in it.
  const std::string kLine =
      "ERRORE motore terminato per un errore interno inatteso: sincronizzazione ferma fino al "
      "prossimo avvio del servizio";
  EXPECT_TRUE(eventually(
      [&] { return test_support::log_lines_in(logs.path()) == std::vector<std::string>{kLine}; }));

  service.handle->shutdown();  // the thread's end by a failure counts as an end
  service.handle.reset();
  EXPECT_THAT(service.fleet->messages(), testing::ElementsAre(command_message(Command::SyncNow{}),
                                                              command_message(Command::Pause{})));
  EXPECT_FALSE(service.fleet->took_shutdown());
}

TEST(ServiceHandle, AfterTheDropTheRootCanBeLockedAgain) {
  TestServiceOptions options;
  options.lock_root = true;
  TestService service(std::move(options));
  // Tried while the handle is alive, so the refusal comes from the lock that the running service
  // holds.
  const auto second = service.open_root_again();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ServiceErrorKind::AlreadyRunning);

  service.handle.reset();
  EXPECT_THAT(service.open_root_again(), IsOk());
}

TEST(ServiceHandle, AMovedHandleKeepsTheServiceAndAMoveAssignmentStopsTheOldOne) {
  TestService first;
  TestService second;
  // Only the contents move: `first.handle` still holds a handle, now emptied, and the reset below
  // runs its destructor.
  ServiceHandle moved = std::move(*first.handle);
  first.handle.reset();  // a moved-from handle stops nothing
  moved.send(Command::SyncNow{});
  ASSERT_TRUE(first.fleet->wait_for_messages(1, kPatience));
  EXPECT_FALSE(first.fleet->took_shutdown());

  // The assignment has to wait for the first fleet's end, which is checked next without a wait,
  // and leaves `moved` sending to the second fleet.
  moved = std::move(*second.handle);  // the service `moved` held is stopped first
  EXPECT_TRUE(first.fleet->ended());
  EXPECT_THAT(first.fleet->messages(),
              testing::ElementsAre(command_message(Command::SyncNow{}), kShutdown));
  moved.send(Command::Resume{});
  ASSERT_TRUE(second.fleet->wait_for_messages(1, kPatience));
  EXPECT_FALSE(second.fleet->took_shutdown());
  second.handle.reset();
  EXPECT_FALSE(second.fleet->took_shutdown());
}

// The application's slot: a lock round an optional handle. Command threads send through it and
// through copies of the sender they were handed (as a trash request keeps one) while a stop
// thread takes the handle out and drops it.
TEST(ServiceHandle, SendsFromSeveralThreadsWhileOneDropsTheHandle) {
  // A round starts four threads and a service: a tenth of the race rounds is plenty.
  const int rounds =
      static_cast<int>(testing_support::runs_from_env("VELUCARTA_RACE_ROUNDS", 400) / 10 + 1);
  constexpr int kSenders = 3;
  constexpr int kSends = 20;
  // A run count of 400 gives 400 / 10 + 1 = 41 rounds; the added one keeps a round when the count
  // is below ten.
  for (int round = 0; round < rounds; ++round) {
    TestService service;
    std::mutex slot_mutex;
    std::optional<ServiceHandle> slot = std::move(service.handle);
    // Outlives the handle and is used without the slot's lock, so its sends can meet the shutdown
    // at any moment.
    const FleetSender kept = slot->commands();
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kSends; ++i) {
          // The thread's digit, a slash and the index, such as "2/13"; the check after the joins
          // takes it apart again.
          const std::string id = std::to_string(t) + "/" + std::to_string(i);
          if (t == 0) {
            (void)kept.send(command_message(select_workspace(id)));
            continue;
          }
          // Held over both the test and the send, so the stopper cannot take the handle between
          // them.
          const std::lock_guard lock(slot_mutex);
          if (slot) slot->send(select_workspace(id));
        }
      });
    }
    std::thread stopper([&] {
      std::optional<ServiceHandle> taken;
      {
        const std::lock_guard lock(slot_mutex);
        // Leaves the slot empty under the lock, so a sender that comes later skips its send.
        taken = std::exchange(slot, std::nullopt);
      }
      // Dropped outside the lock: the wait for the fleet thread then holds up no sender at the
      // slot.
      taken.reset();
      EXPECT_TRUE(service.fleet->ended());
    });
    for (std::thread& sender : senders) sender.join();
    stopper.join();

    // Each sender's commands arrive in its order, and nothing after "shutdown".
    const std::vector<FleetMessage> messages = service.fleet->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kShutdown);
    // The index expected next from each sender.
    std::vector<int> next(kSenders, 0);
    // Leaves out the last message, already checked to be the shutdown.
    for (std::size_t m = 0; m + 1 < messages.size(); ++m) {
      const Command* command = messages[m].get_if<Command>();
      ASSERT_NE(command, nullptr);
      const auto* selected = command->get_if<Command::SetWorkspaceSelected>();
      ASSERT_NE(selected, nullptr) << "round " << round << ", message " << m;
      // For "1/5" this gives t = 1 and i = 5. A single character is enough for the thread because
      // there are only three.
      const int t = selected->id[0] - '0';
      const int i = std::stoi(selected->id.substr(2));
      // Equality also forbids gaps: what the fleet took from a sender is 0, 1, 2 and so on up to
      // where the shutdown cut it off.
      EXPECT_EQ(i, next[t]) << "round " << round << ": each sender's commands arrive in order";
      next[t] = i + 1;
    }
    EXPECT_FALSE(kept.send(command_message(Command::SyncNow{})));
  }
}

}  // namespace run_service_handle_tsan_test
}  // namespace
}  // namespace service
