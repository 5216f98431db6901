/*
 * Runs the channel under real threads, first with several senders feeding one receiver, then with
 * several takers behind one `SharedReceiver`. In both tests the main thread drops its own sender
 * before joining, because the receiving loops end only when the channel closes.
 */
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/transfer/channel.h"

namespace engine::transfer {
namespace {
namespace transfer_channel_tsan_test {

constexpr std::size_t kThreads = 4;
constexpr std::size_t kEach = 2000;

// Values of sender `from`, numbered in the order it sent them.
struct Value {
  std::size_t from = 0;
  std::size_t n = 0;
};

TEST(ChannelThreads, EverySendersValuesArriveInItsOrderAndThenTheChannelCloses) {
  auto [sender, receiver] = Channel<Value>::open();
  std::vector<std::thread> senders;
  for (std::size_t from = 0; from < kThreads; ++from) {
    // The capture copies `sender` on the main thread, so each worker's end is counted before the
    // original is dropped below and the channel cannot close early. `mutable` is needed because
    // `send` is not const.
    senders.emplace_back([from, mine = sender] mutable {
      for (std::size_t n = 0; n < kEach; ++n) EXPECT_TRUE(mine.send(Value{from, n}));
    });
  }
  sender = {};
  std::vector<std::size_t> next(kThreads, 0);
  std::size_t received = 0;
  while (std::optional<Value> value = receiver.recv()) {
    // Only the order within one sender is fixed; values of different senders may interleave
    // freely.
    EXPECT_EQ(value->n, next[value->from]) << "from " << value->from;
    next[value->from] = value->n + 1;
    ++received;
  }
  for (std::thread& thread : senders) thread.join();
  EXPECT_EQ(received, kThreads * kEach);
}

TEST(ChannelThreads, TakersSharingTheReceiverGetEachValueOnce) {
  auto [sender, receiver] = Channel<std::size_t>::open();
  SharedReceiver<std::size_t> shared(std::move(receiver));
  std::mutex taken_mutex;  // guards taken
  std::map<std::size_t, std::size_t> taken;
  std::vector<std::thread> takers;
  for (std::size_t i = 0; i < kThreads; ++i) {
    takers.emplace_back([&] {
      while (std::optional<std::size_t> value = shared.take()) {
        // Guards the map only. The take happens before this lock, so the takers really do compete
        // for the receiver.
        std::lock_guard lock(taken_mutex);
        ++taken[*value];
      }
    });
  }
  for (std::size_t n = 0; n < kThreads * kEach; ++n) ASSERT_TRUE(sender.send(n));
  sender = {};
  for (std::thread& thread : takers) thread.join();
  // 8'000 distinct keys mean no value was lost, and a count of 1 for each means none was handed
  // out twice.
  ASSERT_EQ(taken.size(), kThreads * kEach);
  for (const auto& [value, times] : taken) EXPECT_EQ(times, 1u) << value;
}

}  // namespace transfer_channel_tsan_test
}  // namespace
}  // namespace engine::transfer
