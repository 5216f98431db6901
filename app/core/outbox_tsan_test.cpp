/*
 * Exercises the outbox against a backend that blocks until the test opens a gate. Both tests first
 * get one notification stuck in the backend, then overfill the queue, count what was dropped, open
 * the gate and look at what was shown. The bodies are recorded on the sending thread and read on
 * the test's, so a mutex guards them.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/outbox.h"
#include "testing/gate.h"

namespace {
namespace core_outbox_tsan_test {

using app::notify::Notification;
using app::notify::Outbox;

// Shared between the test and the backend, which the outbox owns and the test cannot reach
// afterwards.
struct Record {
  test_support::Gate gate;
  std::mutex mutex;  // guards bodies
  std::vector<std::string> bodies;
};

// A server that holds every call at the gate, as one that never answers would.
class GatedBackend final : public app::notify::Backend {
 public:
  explicit GatedBackend(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  std::expected<void, std::string> show(const Notification& notification) override {
    // Waits before taking the mutex, so a held call does not lock the test out of the bodies.
    record_->gate.pass();
    std::lock_guard lock(record_->mutex);
    record_->bodies.push_back(notification.body);
    return std::unexpected(std::string("no answer wanted"));  // failures change nothing
  }

 private:
  std::shared_ptr<Record> record_;
};

std::vector<std::string> bodies(Record& record) {
  std::lock_guard lock(record.mutex);
  return record.bodies;
}

TEST(NotifyOutbox, AStuckServerKeepsOnlyTheNewestWaitingAndBlocksNoPoster) {
  auto record = std::make_shared<Record>();
  Outbox outbox(std::make_unique<GatedBackend>(record), 4);
  outbox.post({"t", "first"});
  // Once "first" is held it has left the queue, so all 4 places are free and the counts below are
  // exact.
  ASSERT_TRUE(record->gate.wait_for_held(1, std::chrono::seconds(10)));
  // 1 to 4 fill the queue, then each of 5 to 20 pushes out the oldest: 16 dropped, with 17 to 20
  // left.
  for (int i = 1; i <= 20; ++i) outbox.post({"t", std::to_string(i)});
  EXPECT_EQ(outbox.dropped(), 16u);
  record->gate.open();
  ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(10)));
  EXPECT_THAT(bodies(*record), testing::ElementsAre("first", "17", "18", "19", "20"));
}

TEST(NotifyOutbox, PostersOnManyThreadsWhileTheServerIsStuck) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  auto record = std::make_shared<Record>();
  Outbox outbox(std::make_unique<GatedBackend>(record), 8);
  outbox.post({"t", "first"});
  ASSERT_TRUE(record->gate.wait_for_held(1, std::chrono::seconds(10)));
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&outbox, t] {
      // The number encodes poster and position: 3007 is poster 3 at i = 7. As kEach is below 1000,
      // the two parts never overlap.
      for (int i = 0; i < kEach; ++i) outbox.post({"t", std::to_string(t * 1000 + i)});
    });
  }
  for (std::thread& poster : posters) poster.join();
  // 4 posters of 50 make 200 posts; 8 stay in the queue, so 192 are dropped however the threads
  // interleave.
  EXPECT_EQ(outbox.dropped(), std::uint64_t{kThreads * kEach - 8});
  record->gate.open();
  ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(10)));
  const std::vector<std::string> got = bodies(*record);
  // The held "first" plus the 8 that were waiting.
  ASSERT_EQ(got.size(), 9u);
  // What is kept is each poster's latest, in the order it posted them.
  std::vector<int> last_of(kThreads, -1);
  // Starts at 1 because element 0 is "first", which is not a number.
  for (std::size_t i = 1; i < got.size(); ++i) {
    const int value = std::stoi(got[i]);
    // Posters may interleave freely, but the positions of any one poster must rise.
    EXPECT_GT(value % 1000, last_of[value / 1000]) << got[i];
    last_of[value / 1000] = value % 1000;
  }
}

}  // namespace core_outbox_tsan_test
}  // namespace
