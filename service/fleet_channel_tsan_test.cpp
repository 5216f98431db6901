/*
 * Puts eight sending threads against one receiver to show that under contention no command is
 * lost, repeated or reordered within its sender. Commands carry the sender's number and a sequence
 * number, with local changes mixed in, and the main thread receives until the channel answers
 * Closed.
 */
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/fleet_channel.h"

namespace service {
namespace {
namespace fleet_channel_tsan_test {

// Text that atoi reads as 0 or less is raised to 1, so senders have at least one round.
int messages_per_sender() {
  const char* text = std::getenv("VELUCARTA_CHANNEL_MESSAGES");
  return text != nullptr ? std::max(1, std::atoi(text)) : 2000;
}

TEST(FleetChannelTsanTest, EightSendersOneReceiverEachMessageOnceInOrder) {
  constexpr int kSenders = 8;
  const int per_sender = messages_per_sender();
  auto [sender, receiver] = make_fleet_channel();
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    // The thread's copy of the sender goes away with the thread. Closed can arrive only after
    // that, and once the original is destroyed below.
    threads.emplace_back([copy = sender, t, per_sender] {
      for (int i = 0; i < per_sender; ++i) {
        const std::string id = std::to_string(t) + ":" + std::to_string(i);
        EXPECT_TRUE(copy.send(Command::ResolveMassChange{id, i % 2 == 0}));
        EXPECT_TRUE(copy.send(FleetMessage::LocalChange{}));
      }
    });
  }
  { FleetSender last = std::move(sender); }

  // The sequence number expected next from each sender; order between senders is left open.
  std::vector<int> next(kSenders, 0);
  int local_changes = 0;
  for (;;) {
    auto received = receiver.receive_for(10'000);
    if (std::holds_alternative<FleetInbox::Closed>(received)) break;
    ASSERT_TRUE(std::holds_alternative<FleetMessage>(received)) << "the receiver timed out";
    const FleetMessage& message = std::get<FleetMessage>(received);
    if (message.is<FleetMessage::LocalChange>()) {
      ++local_changes;
      continue;
    }
    const auto& resolve = *message.get_if<Command>()->get_if<Command::ResolveMassChange>();
    // For example "3:17" is message 17 of sender 3, and 17 is odd, so accept must be false.
    const std::size_t colon = resolve.id.find(':');
    const int t = std::stoi(resolve.id.substr(0, colon));
    const int seq = std::stoi(resolve.id.substr(colon + 1));
    ASSERT_EQ(seq, next[t]) << "sender " << t << " out of order";
    EXPECT_EQ(resolve.accept, seq % 2 == 0);
    ++next[t];
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kSenders; ++t) EXPECT_EQ(next[t], per_sender) << "sender " << t;
  // Folding makes the exact count depend on timing, but it cannot remove the last change.
  EXPECT_GE(local_changes, 1);
  EXPECT_LE(local_changes, kSenders * per_sender);
}

}  // namespace fleet_channel_tsan_test
}  // namespace
}  // namespace service
