#include "engine/node_tree.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/remote_tree.h"

namespace engine {
namespace {
namespace node_tree_test {

using protocol::NodeId;
using test_support::remote_folder;
using test_support::remote_tree;

std::set<NodeId> ids_of(std::initializer_list<const char*> ids) {
  std::set<NodeId> set;
  for (const char* id : ids) set.emplace(id);
  return set;
}

std::string text_of(const std::set<NodeId>& ids) {
  std::string text;
  for (const NodeId& id : ids) text += " " + id.text();
  return text.empty() ? " nothing" : text;
}

// A chain of `depth` folders "c1" (in the root "0") down to "c<depth>", each named "n<i>".
RemoteRows chain_below_root(int depth) {
  RemoteRows rows;
  for (int i = 1; i <= depth; ++i) {
    const std::string id = fmt::format("c{}", i);
    const std::string parent = i == 1 ? "0" : fmt::format("c{}", i - 1);
    rows.emplace(NodeId(id), remote_folder(id, parent, fmt::format("n{}", i)));
  }
  return rows;
}

TEST(NodePath, GivesTheNamesFromTheRootDownOnlyForAChainThatReachesTheRoot) {
  struct Case {
    std::string node;
    std::optional<std::vector<std::string>> path;
  };
  const Case cases[] = {
      {"0", std::vector<std::string>{}},
      {"a", std::vector<std::string>{"Progetti"}},
      {"b", std::vector<std::string>{"Progetti", "2026"}},
      {"f", std::vector<std::string>{"Progetti", "2026", "file-f"}},
      // A partial path would name some other place on disk.
      {"q", std::nullopt},
      {"fq", std::nullopt},
      {"p", std::nullopt},
      {"m", std::nullopt},
      {"missing", std::nullopt},
      {"x", std::nullopt},
      {"fz", std::nullopt},
      {"s", std::nullopt},
      {"loose", std::nullopt},
      {"self", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<RelPath> path =
        node_path(test_support::damaged_remote_tree(), NodeId(c.node), NodeId("0"));
    if (!c.path) {
      EXPECT_FALSE(path.has_value()) << "node " << c.node << " got " << path->text();
    } else if (!path) {
      ADD_FAILURE() << "node " << c.node << " got no path";
    } else {
      EXPECT_EQ(path->components(), *c.path) << "node " << c.node;
    }
  }
}

TEST(NodePath, StopsAtTheRootIdWhateverTheRootsOwnRowSays) {
  // A workspace's root is not "0", and its row may name a parent of its own, even one below it.
  const RemoteRows rows = remote_tree({
      remote_folder("w", "b", "Spazio"),
      remote_folder("a", "w", "Docs"),
      remote_folder("b", "a", "Dentro"),
  });
  EXPECT_EQ(node_path(rows, NodeId("b"), NodeId("w")), RelPath({"Docs", "Dentro"}));
  EXPECT_EQ(node_path(rows, NodeId("w"), NodeId("w")), RelPath());
  // The same rows under another root id form a cycle.
  EXPECT_EQ(node_path(rows, NodeId("b"), NodeId("0")), std::nullopt);
  // The root needs no row at all.
  EXPECT_EQ(node_path(RemoteRows{}, NodeId("0"), NodeId("0")), RelPath());
}

TEST(NodePath, LooksUpAtMostTheBoundOfRows) {
  const RemoteRows rows = chain_below_root(static_cast<int>(kMaxParentSteps));
  const std::optional<RelPath> deepest_kept =
      node_path(rows, NodeId(fmt::format("c{}", kMaxParentSteps - 1)), NodeId("0"));
  ASSERT_TRUE(deepest_kept.has_value());
  EXPECT_EQ(deepest_kept->size(), kMaxParentSteps - 1);
  EXPECT_EQ(deepest_kept->components().front(), "n1");
  EXPECT_EQ(deepest_kept->components().back(), fmt::format("n{}", kMaxParentSteps - 1));
  EXPECT_EQ(node_path(rows, NodeId(fmt::format("c{}", kMaxParentSteps)), NodeId("0")),
            std::nullopt);
}

TEST(WithDescendants, WidensTheIdsThatHaveRowsWithEverythingBelowThem) {
  struct Case {
    std::set<NodeId> given;
    std::set<NodeId> result;
  };
  const Case cases[] = {
      {{}, {}},
      // Everything whose chain leads to the root, and the root; none of the damaged parts.
      {ids_of({"0"}), ids_of({"0", "a", "b", "f", "fa"})},
      {ids_of({"b"}), ids_of({"b", "f"})},
      {ids_of({"f"}), ids_of({"f"})},
      {ids_of({"a", "b"}), ids_of({"a", "b", "f", "fa"})},
      {ids_of({"p"}), ids_of({"p", "q", "fq"})},
      // Rows name "missing" as parent, but it has no row of its own.
      {ids_of({"missing"}), {}},
      {ids_of({"missing", "b"}), ids_of({"b", "f"})},
      // A cycle ends once each of its nodes is in.
      {ids_of({"x"}), ids_of({"x", "y", "z", "fz"})},
      {ids_of({"y"}), ids_of({"x", "y", "z", "fz"})},
      {ids_of({"s"}), ids_of({"s", "fs"})},
      {ids_of({"self"}), ids_of({"self"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_descendants(test_support::damaged_remote_tree(), c.given), c.result)
        << "given " << text_of(c.given);
  }
}

TEST(WithDescendants, WalksAVeryDeepChainWithoutRecursion) {
  constexpr int kDepth = 200'000;
  const RemoteRows rows = chain_below_root(kDepth);
  const std::set<NodeId> below = with_descendants(rows, ids_of({"c1"}));
  EXPECT_EQ(below.size(), static_cast<std::size_t>(kDepth));
  EXPECT_TRUE(below.contains(NodeId(fmt::format("c{}", kDepth))));
}

}  // namespace node_tree_test
}  // namespace
}  // namespace engine
