/*
 * Exercises the fleet channel from one thread: messages go in through a sender, come back through
 * the receiver and are compared by value, so order and folding show directly. The receiver answers
 * with a variant holding a message, Empty, Timeout or Closed, and the channel tests pin which one
 * comes back as senders are moved, copied and destroyed. Separate tests pin command names and
 * equality, and the standard loop timings.
 */
#include "service/fleet_channel.h"

#include <optional>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet_timings.h"

namespace service {
namespace {
namespace fleet_channel_test {

using ::testing::ElementsAre;

FleetMessage command(Command c) { return FleetMessage(std::move(c)); }

// Takes messages until try_receive answers something else, so Empty and Closed both end the loop
// and are not told apart. It suits tests that have sent everything beforehand.
std::vector<FleetMessage> drain(FleetInbox& inbox) {
  std::vector<FleetMessage> out;
  for (;;) {
    auto taken = inbox.try_receive();
    auto* message = std::get_if<FleetMessage>(&taken);
    if (message == nullptr) break;
    out.push_back(std::move(*message));
  }
  return out;
}

TEST(FleetChannelTest, KeepsOrderAndFoldsALocalChangeIntoTheNewestOne) {
  auto [sender, receiver] = make_fleet_channel();
  const FleetMessage change = FleetMessage::LocalChange{};
  EXPECT_TRUE(sender.send(change));
  EXPECT_TRUE(sender.send(change));
  EXPECT_TRUE(sender.send(command(Command::Pause{})));
  EXPECT_TRUE(sender.send(change));
  EXPECT_TRUE(sender.send(change));
  EXPECT_TRUE(sender.send(FleetMessage::WatchLimited{}));
  EXPECT_TRUE(sender.send(command(Command::ResolveMassChange{"ws:1|m", true})));
  // Seven sends give five messages: both neighbouring pairs of changes fold into one, while the
  // change after Pause stays apart from the one before it, so folding does not reach back past
  // another message.
  EXPECT_THAT(drain(receiver), ElementsAre(change, command(Command::Pause{}), change,
                                           FleetMessage(FleetMessage::WatchLimited{}),
                                           command(Command::ResolveMassChange{"ws:1|m", true})));
  // Once taken, a local change no longer absorbs the next one.
  EXPECT_TRUE(sender.send(change));
  EXPECT_THAT(drain(receiver), ElementsAre(change));
}

TEST(FleetChannelTest, EmptyAndTimeoutWhileASenderLives) {
  auto [sender, receiver] = make_fleet_channel();
  EXPECT_TRUE(std::holds_alternative<FleetInbox::Empty>(receiver.try_receive()));
  // An empty queue with a live sender answers Timeout here even for a limit of 0, where
  // try_receive answers Empty.
  EXPECT_TRUE(std::holds_alternative<FleetInbox::Timeout>(receiver.receive_for(0)));
  EXPECT_TRUE(std::holds_alternative<FleetInbox::Timeout>(receiver.receive_for(5)));
  EXPECT_TRUE(sender.send(command(Command::SyncNow{})));
  EXPECT_EQ(std::get<FleetMessage>(receiver.receive_for(0)), command(Command::SyncNow{}));
}

TEST(FleetChannelTest, ClosedOnlyOnceEverySenderIsGoneAndTheQueueIsDrained) {
  auto [sender, receiver] = make_fleet_channel();
  // Held in an optional so that reset() can destroy this sender at a chosen point, before the
  // test's scope ends.
  std::optional<FleetSender> copy = sender;
  {
    // The moved-from `sender` stays in scope to the end of the test, so the Closed answers below
    // also show that it does not count as a live sender.
    FleetSender gone = std::move(sender);
    EXPECT_TRUE(gone.send(command(Command::Resume{})));
  }
  EXPECT_TRUE(std::holds_alternative<FleetMessage>(receiver.receive_for(0)));
  EXPECT_TRUE(std::holds_alternative<FleetInbox::Empty>(receiver.try_receive()));
  EXPECT_TRUE(copy->send(command(Command::Shutdown{})));
  copy.reset();
  // No sender is left, yet the queued Shutdown is delivered before Closed, which then repeats on
  // later calls.
  EXPECT_EQ(std::get<FleetMessage>(receiver.receive_for(1000)), command(Command::Shutdown{}));
  EXPECT_TRUE(std::holds_alternative<FleetInbox::Closed>(receiver.receive_for(1000)));
  EXPECT_TRUE(std::holds_alternative<FleetInbox::Closed>(receiver.try_receive()));
}

TEST(FleetChannelTest, SendTellsWhenTheReceiverIsGone) {
  auto channel = make_fleet_channel();
  FleetSender sender = channel.first;
  { FleetReceiver dropped = std::move(channel.second); }
  EXPECT_FALSE(sender.send(command(Command::SyncNow{})));
}

TEST(CommandTest, NamesFollowTheCaseOrder) {
  const std::vector<std::pair<Command, std::string_view>> table{
      {Command::SyncNow{}, "sync_now"},
      {Command::SetSelection{{"a"}, {{"7", true}}}, "set_selection"},
      {Command::SetProtection{{10, true, {"*.tmp"}}}, "set_protection"},
      {Command::Shutdown{}, "shutdown"},
  };
  for (const auto& [cmd, name] : table) EXPECT_EQ(cmd.name(), name);
  EXPECT_EQ(Command(Command::SetShareSelected{"3", true}),
            Command(Command::SetShareSelected{"3", true}));
  // The fields are equal and just the case differs, so equality must look at the case too.
  EXPECT_NE(Command(Command::SetShareSelected{"3", true}),
            Command(Command::SetWorkspaceSelected{"3", true}));
}

TEST(FleetTimingsTest, StandardValuesInOrder) {
  const FleetTimings t = FleetTimings::standard([] { return std::optional<std::string>("n1"); });
  EXPECT_EQ(t.network_fingerprint(), "n1");
  const std::vector<std::uint64_t> values{
      t.interval_ms,           t.jitter_ms,           t.backoff_cap_ms,   t.full_scan_ms,
      t.full_scan_limited_ms,  t.ip_retry_ms,         t.network_check_ms, t.legal_recheck_ms,
      t.legal_recheck_fast_ms, t.legal_fast_window_ms};
  // The list follows the member order in which standard fills the struct, so swapped values show
  // up here unless they are equal, as backoff_cap_ms and full_scan_ms are.
  EXPECT_THAT(values, ElementsAre(30000, 10000, 600000, 600000, 60000, 900000, 20000, 900000, 60000,
                                  1800000));
}

}  // namespace fleet_channel_test
}  // namespace
}  // namespace service
