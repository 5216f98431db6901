/*
 * Checks that each kind of space puts its own segments before a request path, and that kind and id
 * together make a space a distinct map key.
 */
#include "http/sync_api.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace http {
namespace {
namespace sync_api_test {

using Segments = std::vector<std::string>;

TEST(SpaceTest, PathPrefixPerSpace) {
  const Segments tail{"nodes", "7", "content"};
  struct Case {
    Space space;
    Segments expected;
  };
  // Ids are text here: "ws/1" stays one segment in spite of its slash, and "0042" keeps its zeros.
  const Case cases[] = {
      {Space::personal(), {"nodes", "7", "content"}},
      {Space::workspace("ws/1"), {"workspaces", "ws/1", "nodes", "7", "content"}},
      {Space::shared("0042"), {"shared", "0042", "nodes", "7", "content"}},
      {Space::plesk_backup(), {"plesk-backup", "nodes", "7", "content"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.space.write_path_prefix(tail), c.expected) << c.space.text();
  }
  EXPECT_EQ(Space::plesk_backup().write_path_prefix({}), Segments{"plesk-backup"});
}

TEST(SpaceTest, SpacesOfDifferentKindsOrIdsAreDistinctKeys) {
  std::map<Space, int> spaces;
  spaces[Space::personal()] = 1;
  spaces[Space::workspace("1")] = 2;
  spaces[Space::shared("1")] = 3;
  spaces[Space::workspace("2")] = 4;
  spaces[Space::plesk_backup()] = 5;
  // Workspace 1 a second time: the 6 replaces the 2, so six assignments leave five keys.
  spaces[Space::workspace("1")] = 6;
  EXPECT_EQ(spaces.size(), 5u);
  EXPECT_EQ(spaces.at(Space::workspace("1")), 6);
  EXPECT_NE(Space::workspace("1"), Space::shared("1"));
  EXPECT_EQ(Space::shared("0042").text(), "shared 0042");
}

}  // namespace sync_api_test
}  // namespace
}  // namespace http
