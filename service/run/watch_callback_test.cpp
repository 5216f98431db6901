/*
 * Feeds hand-made watch results to the callback and reads back what reached the fleet's channel,
 * with no real watcher or thread. The table covers changes, staging paths and errors; the
 * remaining tests cover a channel whose receiver is gone and the path rule by itself. Everything
 * runs in one thread, so the channel can be emptied right after the call.
 */
#include "service/run/watch_callback.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace service {
namespace {
namespace run_watch_callback_test {

using platform::WatchError;
using platform::WatchEvent;
using platform::WatchResult;

// What the channel holds after one call, as short words.
std::vector<std::string> drained(FleetReceiver& receiver) {
  // Kept in order and with repeats, so a result that sent two messages would not equal a one-word
  // expectation.
  std::vector<std::string> got;
  while (true) {
    FleetInbox::Taken taken = receiver.try_receive();
    const auto* message = std::get_if<FleetMessage>(&taken);
    // Any outcome other than a message ends the reading, so an empty channel gives an empty list
    // and does not block.
    if (message == nullptr) return got;
    if (message->is<FleetMessage::LocalChange>()) got.emplace_back("change");
    if (message->is<FleetMessage::WatchLimited>()) got.emplace_back("limit");
    // No case expects this word; it makes a command sent by mistake show up in the comparison.
    if (message->is<Command>()) got.emplace_back("command");
  }
}

// Builds the successful side of a result; the error cases in the table use `std::unexpected`
// directly.
WatchResult event(WatchEvent::Kind kind, WatchEvent::Change change,
                  std::vector<std::string> paths) {
  return WatchEvent{kind, change, std::move(paths)};
}

// The paths matter more than the kind of change: a rename with one half outside staging counts,
// one with both halves inside does not, and names that merely contain the staging name are
// ordinary.
TEST(WatchCallback, OneMessagePerResultThatMatters) {
  using Kind = WatchEvent::Kind;
  using Change = WatchEvent::Change;
  struct Case {
    const char* name;
    WatchResult result;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> change = {"change"};
  const std::vector<std::string> nothing;
  const Case cases[] = {
      {"a file saved", event(Kind::Modify, Change::Data, {"/r/a.txt"}), change},
      {"a file made", event(Kind::Create, Change::None, {"/r/a.txt"}), change},
      {"a file removed", event(Kind::Remove, Change::None, {"/r/a.txt"}), change},
      {"a rename", event(Kind::Modify, Change::Name, {"/r/a.txt", "/r/b.txt"}), change},
      {"a metadata change", event(Kind::Modify, Change::Metadata, {"/r/a.txt"}), change},
      {"lost events", event(Kind::Modify, Change::Any, {"/r"}), change},
      {"no paths", event(Kind::Modify, Change::Data, {}), nothing},
      {"the staging folder itself", event(Kind::Create, Change::None, {"/r/.~sync-staging"}),
       nothing},
      {"a download in staging", event(Kind::Modify, Change::Data, {"/r/.~sync-staging/dl-1"}),
       nothing},
      {"staging deep down", event(Kind::Create, Change::None, {"/r/a/b/.~sync-staging/c/dl-2"}),
       nothing},
      {"staging only as a prefix", event(Kind::Create, Change::None, {"/r/.~sync-staging-old/a"}),
       change},
      {"staging only as a suffix", event(Kind::Create, Change::None, {"/r/x.~sync-staging"}),
       change},
      {"a download moved into place",
       event(Kind::Modify, Change::Name, {"/r/.~sync-staging/dl-3", "/r/a.txt"}), change},
      {"both halves in staging",
       event(Kind::Modify, Change::Name, {"/r/.~sync-staging/dl-4", "/r/.~sync-staging/dl-5"}),
       nothing},
      {"the watch limit",
       std::unexpected(WatchError{WatchError::Kind::Limit, "limite"}),
       {"limit"}},
      {"another error", std::unexpected(WatchError{WatchError::Kind::Other, "EIO"}), nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new channel for each case, so no message is left over for the next one.
    auto [sender, receiver] = make_fleet_channel();
    // The callback gets its own copy of the sender, made when it is passed by value.
    const platform::WatchCallback callback = watch_callback(sender);
    callback(c.result);
    EXPECT_EQ(drained(receiver), c.expected);
  }
}

TEST(WatchCallback, ASendAfterTheFleetEndedIsDropped) {
  auto [sender, receiver] = make_fleet_channel();
  // Made while the receiver still lives; the receiver is then moved into a local that goes out of
  // scope at once, which closes the channel under the callback.
  const platform::WatchCallback callback = watch_callback(sender);
  { const FleetReceiver gone = std::move(receiver); }
  ASSERT_FALSE(sender.send(FleetMessage(FleetMessage::LocalChange{}))) << "the channel is closed";
  // Neither a change nor the limit has anybody to reach: the callback returns all the same, on
  // the watcher's thread, which must go on.
  callback(event(WatchEvent::Kind::Create, WatchEvent::Change::None, {"/r/a.txt"}));
  // The limit takes another branch than a change does, so its ignored send is tried on the closed
  // channel as well.
  callback(std::unexpected(WatchError{WatchError::Kind::Limit, "limite"}));
}

// The path is cut at each "/" and every piece compared whole. In "/.~sync-staging" the first piece
// is empty and the second matches; "/" has only an empty piece and ends as false.
TEST(InStaging, OnlyAWholeComponentCounts) {
  EXPECT_TRUE(in_staging(".~sync-staging"));
  EXPECT_TRUE(in_staging("/.~sync-staging"));
  EXPECT_TRUE(in_staging("a/.~sync-staging/"));
  EXPECT_FALSE(in_staging(""));
  EXPECT_FALSE(in_staging("/"));
  EXPECT_FALSE(in_staging("a/.~sync-stagin/b"));
  EXPECT_FALSE(in_staging("a\\.~sync-staging\\b")) << "a backslash is part of a name here";
}

}  // namespace run_watch_callback_test
}  // namespace
}  // namespace service
