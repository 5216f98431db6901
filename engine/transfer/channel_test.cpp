/*
 * Exercises the channel's ends on a single thread: order, closing, readiness, moved senders and a
 * receiver that goes first. A receive on an open, empty channel would block the test for good, so
 * each one is preceded by a send or by the loss of the last sender.
 */
#include "engine/transfer/channel.h"

#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine::transfer {
namespace {
namespace transfer_channel_test {

TEST(Channel, ValuesComeOutInTheOrderTheyWentIn) {
  auto [sender, receiver] = Channel<int>::open();
  Channel<int>::Sender second = sender;
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(second.send(2));
  EXPECT_TRUE(sender.send(3));
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), 3);
}

TEST(Channel, ClosesOnceEverySenderIsGoneAndTheQueueIsEmpty) {
  auto [sender, receiver] = Channel<std::string>::open();
  // The optional lets the test destroy this sender at a chosen point.
  std::optional<Channel<std::string>::Sender> copy(sender);
  EXPECT_TRUE(sender.send("a"));
  // Assigning a default-built sender drops the old end: it is swapped into the operator's
  // parameter and detached when that is destroyed.
  sender = {};
  EXPECT_TRUE(copy->send("b"));
  copy.reset();
  // What was sent before the last sender went is still received.
  EXPECT_EQ(receiver.recv(), "a");
  EXPECT_EQ(receiver.recv(), "b");
  EXPECT_EQ(receiver.recv(), std::nullopt);
  // Being closed is lasting: a further receive gives none again instead of waiting.
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, ReadyTellsWhetherReceivingWouldWait) {
  auto [sender, receiver] = Channel<int>::open();
  EXPECT_FALSE(receiver.ready());  // open and empty: a receive would wait
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(receiver.ready());
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_FALSE(receiver.ready());
  sender = {};
  EXPECT_TRUE(receiver.ready());  // closed: the receive answers none at once
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, MovingASenderKeepsItOpenAndAMovedFromOneIsNoSender) {
  auto [sender, receiver] = Channel<int>::open();
  // A move hands over the state without touching the count of senders. It stays 1 through both
  // moves, so dropping `assigned` alone closes the channel.
  Channel<int>::Sender moved(std::move(sender));
  Channel<int>::Sender assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.send(7));
  assigned = {};
  EXPECT_EQ(receiver.recv(), 7);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, ASendFailsOnceTheReceiverIsGone) {
  auto opened = Channel<std::shared_ptr<int>>::open();
  auto sender = std::move(opened.first);
  auto queued = std::make_shared<int>(1);
  {
    auto receiver = std::move(opened.second);
    // The queued copy raises the use count to 2; it falls back to 1 only if the receiver's
    // destructor empties the queue.
    EXPECT_TRUE(sender.send(queued));
  }
  // The receiver took what was still queued with it.
  EXPECT_EQ(queued.use_count(), 1);
  auto refused = std::make_shared<int>(2);
  EXPECT_FALSE(sender.send(refused));
  // The refused copy died with the parameter of `send`.
  EXPECT_EQ(refused.use_count(), 1);
}

TEST(SharedReceiver, TakesInOrderAndReportsTheClose) {
  auto [sender, receiver] = Channel<int>::open();
  SharedReceiver<int> shared(std::move(receiver));
  EXPECT_TRUE(sender.send(4));
  EXPECT_TRUE(sender.send(5));
  sender = {};
  EXPECT_EQ(shared.take(), 4);
  EXPECT_EQ(shared.take(), 5);
  EXPECT_EQ(shared.take(), std::nullopt);
}

}  // namespace transfer_channel_test
}  // namespace
}  // namespace engine::transfer
