#include "engine/plan/selection_tree.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/remote_tree.h"

namespace engine::plan {
namespace {
namespace plan_selection_tree_test {

using protocol::NodeId;
using test_support::remote_file;
using test_support::remote_folder;
using test_support::remote_tree;
using ::testing::ElementsAre;

using db::BaseRows;

const NodeId kRoot("0");

db::BaseRow base_row(std::string_view id, protocol::NodeKind kind, std::uint64_t size) {
  db::BaseRow row;
  row.node_id = NodeId(std::string(id));
  row.parent_id = kRoot;
  row.name = "synced-" + std::string(id);
  row.local_name = row.name;
  row.kind = kind;
  row.size = size;
  return row;
}

BaseRows base_of(std::initializer_list<db::BaseRow> rows) {
  BaseRows base;
  for (const db::BaseRow& row : rows) base.emplace(row.node_id, row);
  return base;
}

FolderNode folder(std::string_view id, std::optional<std::string_view> parent,
                  std::string_view name, std::uint64_t size = 0, std::uint64_t files = 0,
                  std::uint64_t local_size = 0, bool online_only = false) {
  FolderNode node;
  node.id = NodeId(std::string(id));
  if (parent) node.parent = NodeId(std::string(*parent));
  node.name = std::string(name);
  node.size = size;
  node.files = files;
  node.local_size = local_size;
  node.online_only = online_only;
  return node;
}

std::vector<std::string> ids_of(const FolderTree& tree) {
  std::vector<std::string> ids;
  for (const FolderNode& node : tree.folders) ids.push_back(node.id.text());
  return ids;
}

// Every tree a test builds is also held to the rules the type states.
FolderTree tree_of(const RemoteRows& remote, const BaseRows& base = {},
                   const std::set<NodeId>& online_only = {}, const NodeId& root = kRoot) {
  FolderTree tree = selection_tree(remote, base, root, online_only);
  EXPECT_TRUE(folder_tree_is_well_formed(tree));
  return tree;
}

TEST(SelectionTree, OnlyTheRootGivesAnEmptyTree) {
  EXPECT_EQ(tree_of(remote_tree({remote_folder("0", "", "")})), FolderTree{});
  EXPECT_EQ(tree_of(RemoteRows{}), FolderTree{});
}

TEST(SelectionTree, CountsDownloadableFilesInTheRootAndEveryFolderAboveThem) {
  const RemoteRows remote = remote_tree({
      remote_folder("0", "", ""),
      remote_file("r1", "0", 100),
      remote_file("r2", "0", 7, /*downloadable=*/false),
      remote_folder("a", "0", "A"),
      remote_folder("b", "a", "B"),
      remote_folder("c", "b", "C"),
      remote_file("deep", "c", 1000),
      remote_file("mid", "b", 30),
      remote_file("blocked", "c", 5000, /*downloadable=*/false),
      remote_folder("e", "0", "E"),
  });
  // The deep file is in step locally at its recorded size; the middle one has a base row that
  // records a folder, so none of it is on the disk as this file.
  const BaseRows base = base_of({
      base_row("deep", protocol::NodeKind::File, 900),
      base_row("mid", protocol::NodeKind::Folder, 30),
      base_row("r1", protocol::NodeKind::File, 100),
  });
  FolderTree expected;
  expected.folders = {
      folder("a", std::nullopt, "A", 1030, 2, 900),
      folder("b", "a", "B", 1030, 2, 900),
      folder("c", "b", "C", 1000, 1, 900),
      folder("e", std::nullopt, "E"),
  };
  expected.root_files_size = 100;
  expected.root_files = 1;
  expected.total_size = 1130;
  expected.total_files = 3;
  expected.total_local = 1000;
  EXPECT_EQ(tree_of(remote, base), expected);
}

TEST(SelectionTree, ListsAndCountsOnlyWhatADamagedTreeAllows) {
  // Only the sound branch is counted. Below the row without parent, "q" is listed with nothing
  // counted while that row itself is not; nothing below a missing row, a cycle or a folder
  // that is its own parent is listed.
  FolderTree expected;
  expected.folders = {folder("b", "a", "2026", 1, 1), folder("a", std::nullopt, "Progetti", 11, 2),
                      folder("q", "p", "Sotto")};
  expected.total_size = 11;
  expected.total_files = 2;
  EXPECT_EQ(tree_of(test_support::damaged_remote_tree()), expected);
}

TEST(SelectionTree, ARootRowThatNamesAParentIsNeitherListedNorCounted) {
  // A workspace's root id, whose own row claims a folder below it as parent, and a stray row
  // of the root that says it is a file.
  const RemoteRows remote = remote_tree({
      remote_folder("w", "b", "Spazio"),
      remote_folder("b", "w", "B"),
      remote_file("f", "b", 5),
  });
  FolderTree expected;
  expected.folders = {folder("b", std::nullopt, "B", 5, 1)};
  expected.total_size = 5;
  expected.total_files = 1;
  EXPECT_EQ(tree_of(remote, {}, {}, NodeId("w")), expected);

  RemoteRows as_file = remote;
  as_file.at(NodeId("w")) = remote_file("w", "b", 77);
  EXPECT_EQ(tree_of(as_file, {}, {}, NodeId("w")), expected);
}

TEST(SelectionTree, MarksTheOnlineOnlyFolders) {
  const RemoteRows remote = remote_tree({
      remote_folder("a", "0", "A"),
      remote_folder("b", "a", "B"),
      remote_folder("c", "0", "C"),
  });
  // An id of the set that is no listed folder changes nothing.
  const FolderTree tree = tree_of(remote, {}, {NodeId("b"), NodeId("c"), NodeId("nowhere")});
  std::vector<bool> flags;
  for (const FolderNode& node : tree.folders) flags.push_back(node.online_only);
  EXPECT_THAT(ids_of(tree), ElementsAre("a", "b", "c"));
  EXPECT_THAT(flags, ElementsAre(false, true, true));
}

TEST(SelectionTree, SortsByLowerCaseNameKeepingTheIdOrderOfEqualNames) {
  const RemoteRows remote = remote_tree({
      remote_folder("1", "0", "docs"),
      remote_folder("2", "0", "Docs"),
      remote_folder("3", "0", "Zeta"),
      remote_folder("4", "0", "alfa"),
      remote_folder("5", "0", "DOCS-2"),
      // Full lower case: "Ä" sorts as "ä", after every ASCII letter; a prefix comes first.
      remote_folder("6", "0", "Ärger"),
      remote_folder("7", "0", "doc"),
      remote_folder("8", "0", "BETA"),
  });
  EXPECT_THAT(ids_of(tree_of(remote)), ElementsAre("4", "8", "7", "1", "2", "5", "3", "6"));
}

TEST(SelectionTree, WalksChainsUpToTheBoundOnceEach) {
  // Folders "c1" (in the root) to "c<n>", one file in each.
  const auto chain = [](std::size_t depth) {
    RemoteRows rows;
    for (std::size_t i = 1; i <= depth; ++i) {
      const std::string id = fmt::format("c{}", i);
      const std::string parent = i == 1 ? "0" : fmt::format("c{}", i - 1);
      rows.emplace(NodeId(id), remote_folder(id, parent, fmt::format("n{}", i)));
      rows.emplace(NodeId(fmt::format("f{}", id)), remote_file(fmt::format("f{}", id), id, 1));
    }
    return rows;
  };
  const FolderTree kept = tree_of(chain(kMaxParentSteps - 1));
  ASSERT_EQ(kept.folders.size(), kMaxParentSteps - 1);
  EXPECT_EQ(kept.total_files, kMaxParentSteps - 1);
  std::map<std::string, std::uint64_t> files;
  for (const FolderNode& node : kept.folders) files[node.id.text()] = node.files;
  EXPECT_EQ(files["c1"], kMaxParentSteps - 1);
  EXPECT_EQ(files[fmt::format("c{}", kMaxParentSteps - 1)], 1u);

  // One level more: the deepest folder is past the bound, and so is its file.
  const FolderTree cut = tree_of(chain(kMaxParentSteps));
  EXPECT_EQ(cut.folders.size(), kMaxParentSteps - 1);
  EXPECT_EQ(cut.total_files, kMaxParentSteps - 1);
}

TEST(SelectionTree, SumsThatWouldWrapStayAtTheLargestValue) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const RemoteRows remote = remote_tree({
      remote_folder("a", "0", "A"),
      remote_file("f1", "a", kMax - 1),
      remote_file("f2", "a", 2),
  });
  const FolderTree tree = tree_of(remote);
  EXPECT_EQ(tree.total_size, kMax);
  EXPECT_EQ(tree.total_files, 2u);
  ASSERT_THAT(tree.folders, ::testing::SizeIs(1));
  EXPECT_EQ(tree.folders[0].size, kMax);
}

TEST(FolderTreeIsWellFormed, RefusesTreesThatBreakItsRules) {
  FolderTree good;
  good.folders = {folder("a", std::nullopt, "A", 10, 2, 4), folder("b", "a", "B", 6, 1, 4)};
  good.root_files_size = 5;
  good.root_files = 1;
  good.total_size = 15;
  good.total_files = 3;
  good.total_local = 4;
  ASSERT_TRUE(folder_tree_is_well_formed(good));
  EXPECT_TRUE(folder_tree_is_well_formed(FolderTree{}));

  struct Case {
    const char* what;
    void (*breaks)(FolderTree&);
  };
  const Case cases[] = {
      {"an id twice", [](FolderTree& t) { t.folders[1].id = NodeId("a"); }},
      {"names out of order", [](FolderTree& t) { std::swap(t.folders[0], t.folders[1]); }},
      {"size without files",
       [](FolderTree& t) {
         t.folders[1].files = 0;
         t.folders[0].files = 1;
         t.total_files = 2;
       }},
      {"a folder with less than its subfolder", [](FolderTree& t) { t.folders[0].size = 5; }},
      {"totals that are not the root's files and top folders",
       [](FolderTree& t) { t.total_files = 4; }},
      {"less local than the top folders", [](FolderTree& t) { t.total_local = 3; }},
  };
  for (const auto& c : cases) {
    FolderTree broken = good;
    c.breaks(broken);
    EXPECT_FALSE(folder_tree_is_well_formed(broken)) << c.what;
  }
}

}  // namespace plan_selection_tree_test
}  // namespace
}  // namespace engine::plan
