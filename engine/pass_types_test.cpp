/*
 * Exercises the map by path that is built late, over a three-entry scan in an in-memory file
 * system. A test pairs some paths with nodes, hands the scan and the nodes by position to
 * `assign`, then asks or changes something, which builds the map. Each test keeps its scan alive
 * until that build.
 */
#include "engine/pass_types.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/local_scan.h"
#include "platform/fs/name_rules.h"
#include "testing/expected_matchers.h"
#include "testing/fs/mem_fs.h"

namespace engine {
namespace {
namespace pass_types_test {

using protocol::NodeId;
using Map = std::map<RelPath, NodeId>;

const platform::NamePolicyRules kLinux{platform::NamePolicy{platform::NamePlatform::Linux}};

// A scan of "a", "a/b.txt" and "c.txt", and the nodes of the entries at `paired` paths.
struct Scanned {
  LocalScan scan;
  // Runs parallel to `scan.entries()`: index i holds the node of entry i, or nullopt where the
  // path was not paired.
  std::vector<std::optional<NodeId>> by_position;
};

Scanned scanned(const std::map<RelPath, NodeId>& paired) {
  test_support::MemFs fs;
  fs.add_dir(RelPath{"a"});
  fs.add_file(RelPath{"a", "b.txt"}, "b");
  fs.add_file(RelPath{"c.txt"}, "c");
  auto scan = scan_local_tree(fs, kLinux, {}, {});
  EXPECT_THAT(scan, testing_support::IsOk());
  Scanned out{std::move(*scan), {}};
  for (const LocalEntry& entry : out.scan.entries()) {
    const auto node = paired.find(entry.path);
    out.by_position.push_back(node == paired.end() ? std::nullopt
                                                   : std::optional<NodeId>(node->second));
  }
  return out;
}

// Reads through the const `begin` and `end`, so a map still pending is built here.
Map contents(const NodesByPath& nodes) { return Map(nodes.begin(), nodes.end()); }

TEST(NodesByPath, HoldsTheNodesOfTheScanPositionsByPath) {
  const Map paired{{RelPath{"a"}, NodeId("A")}, {RelPath{"a", "b.txt"}, NodeId("B")}};
  Scanned s = scanned(paired);
  NodesByPath nodes;
  nodes.assign(s.scan, std::move(s.by_position));
  // The scan has three entries, but "c.txt" has no node and gets no key, hence 2.
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes.at(RelPath{"a", "b.txt"}), NodeId("B"));
  EXPECT_EQ(nodes.find(RelPath{"c.txt"}), nodes.end());
  EXPECT_EQ(contents(nodes), paired);
}

TEST(NodesByPath, ChangesAfterTheFirstQuestionKeepTheRest) {
  Scanned s = scanned({{RelPath{"a"}, NodeId("A")}, {RelPath{"c.txt"}, NodeId("C")}});
  NodesByPath nodes;
  nodes.assign(s.scan, std::move(s.by_position));
  // This first change builds {a: A, c.txt: C} before adding "d". Were the build left until later,
  // it would bring back the erased "c.txt" and overwrite A2 with A.
  nodes.insert_or_assign(RelPath{"d"}, NodeId("D"));
  nodes.erase(RelPath{"c.txt"});
  nodes[RelPath{"a"}] = NodeId("A2");
  EXPECT_EQ(nodes.erase_if([](const auto& entry) { return entry.second == NodeId("D"); }), 1u);
  EXPECT_EQ(contents(nodes), (Map{{RelPath{"a"}, NodeId("A2")}}));
}

TEST(NodesByPath, ACopyOrMoveOutlivesTheScan) {
  NodesByPath copied;
  NodesByPath moved;
  {
    Scanned s = scanned({{RelPath{"c.txt"}, NodeId("C")}});
    NodesByPath nodes;
    // Passes a copy of the positions, as the second `assign` below still needs them.
    nodes.assign(s.scan, s.by_position);
    // Neither source has been asked anything yet, so the assignment itself must build the map
    // while `s` lives. Entries carried over unbuilt would dangle after the closing brace.
    copied = nodes;
    NodesByPath other;
    other.assign(s.scan, std::move(s.by_position));
    moved = std::move(other);
  }
  EXPECT_EQ(contents(copied), (Map{{RelPath{"c.txt"}, NodeId("C")}}));
  EXPECT_EQ(contents(moved), (Map{{RelPath{"c.txt"}, NodeId("C")}}));
}

TEST(NodesByPath, AssignReplacesEverything) {
  Scanned s = scanned({{RelPath{"a"}, NodeId("A")}});
  NodesByPath nodes;
  nodes.insert_or_assign(RelPath{"x"}, NodeId("X"));
  nodes.assign(s.scan, std::move(s.by_position));
  EXPECT_EQ(contents(nodes), (Map{{RelPath{"a"}, NodeId("A")}}));
  // With no positions nothing is pending, so the map stays empty although the scan has entries,
  // and the node read just above is gone.
  nodes.assign(s.scan, {});
  EXPECT_TRUE(nodes.empty());
}

}  // namespace pass_types_test
}  // namespace
}  // namespace engine
