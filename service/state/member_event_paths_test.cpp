// A member's events as the fleet's member sink shows them: relative to the synced root, through
// the member's folder prefix.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/engine_event.h"
#include "service/text.h"

namespace service {
namespace {
namespace state_member_event_paths_test {

using E = engine::EngineEventCases;

TEST(MemberEventPathsTest, ShareEventsComeOutBelowTheSharesFolder) {
  const std::string prefix = prefix_path("Condivisi con me", "Progetti (di Anna)");
  const auto below_share = [&](std::string_view path) { return prefix_path(prefix, path); };

  EXPECT_EQ(engine::EngineEvent::map_paths(E::ItemSynced{"a.txt"}, below_share),
            engine::EngineEvent(E::ItemSynced{"Condivisi con me/Progetti (di Anna)/a.txt"}));
  EXPECT_EQ(
      engine::EngineEvent::map_paths(E::Conflict{"/a.txt", "a (conflitto).txt"}, below_share),
      engine::EngineEvent(E::Conflict{"Condivisi con me/Progetti (di Anna)/a.txt",
                                      "Condivisi con me/Progetti (di Anna)/a (conflitto).txt"}));
  // The member's root itself is the member's folder.
  EXPECT_EQ(engine::EngineEvent::map_paths(E::Locked{""}, below_share),
            engine::EngineEvent(E::Locked{"Condivisi con me/Progetti (di Anna)"}));
}

}  // namespace state_member_event_paths_test
}  // namespace
}  // namespace service
