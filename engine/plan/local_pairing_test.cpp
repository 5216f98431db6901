/*
 * Checks how a scan is paired with base rows, how a node's local path is found through its
 * parents, and which files are offered as unclaimed. Most pairing tests record rows from the disk
 * with `synced`, change the disk, scan it and compare the pairs as text. The rows must be recorded
 * before the change, because they carry the file id, size and time that the pairing looks for
 * afterwards. Clearing a row's file id leaves it only its path to pair by, and a local name that
 * is not on disk leaves it only its id.
 */
#include "engine/plan/local_pairing.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/node_tree.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/std_fs.h"
#include "testing/expected_matchers.h"
#include "testing/fs/mem_fs.h"
#include "testing/small_stack.h"

namespace engine::plan {
namespace {
namespace plan_local_pairing_test {

using protocol::NodeId;
using test_support::MemFs;
using test_support::on_small_stack;
using Base = db::BaseRows;

// Names that differ only in case share a key under kWindows but not under kLinux.
const platform::NamePolicyRules kLinux{platform::NamePolicy{platform::NamePlatform::Linux}};
const platform::NamePolicyRules kWindows{platform::NamePolicy{platform::NamePlatform::Windows}};
const NodeId kRoot("0");

// A failed scan fails the test but returns an empty scan, so callers never dereference an error.
LocalScan scan_of(platform::FileSystem& fs, const platform::NameRules& names = kLinux) {
  auto scan = scan_local_tree(fs, names, {}, {});
  EXPECT_THAT(scan, testing_support::IsOk());
  return scan ? std::move(*scan) : LocalScan{};
}

// The base row of a synced pair, from the local entry as it is now.
db::BaseRow synced(platform::FileSystem& fs, std::string_view path, std::string id,
                   std::string parent) {
  const RelPath at = split_path(path);
  const platform::FsMeta meta = fs.metadata(at).value().value();
  db::BaseRow row;
  row.node_id = NodeId(std::move(id));
  row.parent_id = NodeId(std::move(parent));
  row.name = at.components().back();
  row.local_name = at.components().back();
  row.kind = meta.kind == platform::FsEntryKind::Dir ? protocol::NodeKind::Folder
                                                     : protocol::NodeKind::File;
  // To pair by id, a file must still have this id, size and time; a folder needs the id and one of
  // its base children still directly inside it.
  row.file_id = meta.file_id;
  row.size = meta.size;
  row.mtime_ns = meta.mtime_ns;
  return row;
}

void add(Base& base, db::BaseRow row) { base.emplace(row.node_id, std::move(row)); }

// "path=node" for every paired entry, in scan order.
std::vector<std::string> pairs(const LocalScan& scan, const Base& base,
                               const platform::NameRules& names = kLinux) {
  const auto slots = match_local_to_base(base, scan, names, kRoot);
  EXPECT_EQ(slots.size(), scan.entries().size());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) out.push_back(join_path(scan.entries()[i].path) + "=" + slots[i]->text());
  }
  return out;
}

TEST(MatchLocalToBase, AFileRenamedOrMovedLocallyKeepsItsNode) {
  MemFs fs;
  fs.add_file(split_path("a.txt"), "a");
  fs.add_file(split_path("docs/b.txt"), "b");
  fs.add_file(split_path("c.txt"), "c");
  Base base;
  add(base, synced(fs, "a.txt", "1", "0"));
  // b.txt, its only base child, is moved out below, so docs can no longer pair by file id; its
  // unchanged path still finds it.
  add(base, synced(fs, "docs", "2", "0"));
  add(base, synced(fs, "docs/b.txt", "3", "2"));
  add(base, synced(fs, "c.txt", "4", "0"));
  // A rename keeps file id, size and time, so this file and b.txt are found by id at their new
  // places.
  ASSERT_THAT(fs.rename(split_path("a.txt"), split_path("renamed.txt")), testing_support::IsOk());
  ASSERT_THAT(fs.rename(split_path("docs/b.txt"), split_path("b.txt")), testing_support::IsOk());
  // c.txt was rewritten: its time no longer matches, but its path still does.
  const std::uint8_t more[] = {'!'};
  ASSERT_THAT(fs.append_file(split_path("c.txt"), more), testing_support::IsOk());
  EXPECT_THAT(pairs(scan_of(fs), base),
              ::testing::UnorderedElementsAre("renamed.txt=1", "b.txt=3", "c.txt=4", "docs=2"));
}

TEST(MatchLocalToBase, ByPathUnderTheKeyOfTheNameRulesAndOfTheSameKind) {
  MemFs fs;
  fs.add_file(split_path("Docs/report.TXT"), "r");
  fs.add_dir(split_path("was-a-file"));
  Base base;
  auto folder = synced(fs, "Docs", "1", "0");
  // Under Windows rules "DOCS" has the key of "Docs". The child is then looked up below the folder
  // found on disk, where "Report.txt" meets report.TXT.
  folder.local_name = "DOCS";
  folder.file_id.reset();
  add(base, folder);
  auto file = synced(fs, "Docs/report.TXT", "2", "1");
  file.local_name = "Report.txt";
  file.file_id.reset();
  add(base, file);
  auto kind = synced(fs, "was-a-file", "3", "0");
  // The path matches, but the row says file and the disk has a folder, so they are not paired.
  kind.kind = protocol::NodeKind::File;
  kind.file_id.reset();
  add(base, kind);
  EXPECT_THAT(pairs(scan_of(fs, kWindows), base, kWindows),
              ::testing::UnorderedElementsAre("Docs=1", "Docs/report.TXT=2"));
  // Under Linux rules "DOCS" is not found, and nothing is looked for below a folder that is
  // missing.
  EXPECT_THAT(pairs(scan_of(fs), base, kLinux), ::testing::IsEmpty());
}

TEST(MatchLocalToBase, TheRootIsNeverPaired) {
  MemFs fs;
  fs.add_file(split_path("f"), "x");
  Base base;
  // The row carries f's file id and name, but both passes skip the root's id.
  auto root = synced(fs, "f", "0", "");
  root.kind = protocol::NodeKind::Folder;
  add(base, root);
  EXPECT_THAT(pairs(scan_of(fs), base), ::testing::IsEmpty());
}

TEST(MatchLocalToBase, AFileIdMetTwiceIsNeverUsed) {
  platform::std_fs::test::ScratchDir root;
  root.write("a.txt", "same");
  // Two names for one inode: the scan meets the id twice, and the index then gives no position for
  // it.
  ASSERT_EQ(::link((root / "a.txt").c_str(), (root / "b.txt").c_str()), 0);
  auto fs = platform::StdFs::new_(root.path());
  ASSERT_THAT(fs, testing_support::IsOk());
  Base base;
  // Id, size and time still match a.txt, so the row would pair with it if a repeated id were used.
  auto row = synced(*fs, "a.txt", "1", "0");
  row.local_name = "moved-away.txt";  // only its file id could find it
  add(base, row);
  EXPECT_THAT(pairs(scan_of(*fs), base), ::testing::IsEmpty());
}

// The synced folder "old" with "old/f", then deleted, on a volume that reuses inode numbers.
struct ReuseCase {
  std::string what;
  std::function<void(MemFs&)> after_delete;
  std::vector<std::string> pairs;
};

// Going by the folder's number alone would pair each new folder with row 1. It fails because no
// base child of "old" is found inside: old/f is gone, and in the third case the file on its number
// is empty where the base has 7 bytes.
TEST(MatchLocalToBase, ANewFolderOnAFreedInodeIsNotTheDeletedOneRenamed) {
  const ReuseCase cases[] = {
      {"an empty folder made beside it",
       [](MemFs& fs) { ASSERT_THAT(fs.create_dir(split_path("new")), testing_support::IsOk()); },
       {}},
      {"a folder made elsewhere",
       [](MemFs& fs) { ASSERT_THAT(fs.create_dir(split_path("x/new")), testing_support::IsOk()); },
       {}},
      {"a folder with a new file, which takes the freed file's number too",
       [](MemFs& fs) {
         ASSERT_THAT(fs.create_dir(split_path("new")), testing_support::IsOk());
         ASSERT_THAT(fs.create_new_file(split_path("new/g")), testing_support::IsOk());
       },
       {}},
  };
  for (const ReuseCase& c : cases) {
    MemFs fs(MemFs::Options{.reuse_freed_ids = true});
    fs.add_dir(split_path("x"));
    fs.add_file(split_path("old/f"), "content");
    Base base;
    add(base, synced(fs, "old", "1", "0"));
    add(base, synced(fs, "old/f", "2", "1"));
    const std::uint64_t old_id = *base.at(NodeId("1")).file_id;
    ASSERT_THAT(fs.remove_file(split_path("old/f")), testing_support::IsOk());
    ASSERT_THAT(fs.remove_dir(split_path("old")), testing_support::IsOk());
    c.after_delete(fs);
    const LocalScan scan = scan_of(fs);
    // The fixture does what it means to: the new folder took the old one's number.
    bool reused = false;
    for (const LocalEntry& entry : scan.entries()) reused |= entry.meta.file_id == old_id;
    EXPECT_TRUE(reused) << c.what;
    EXPECT_THAT(pairs(scan, base), ::testing::ElementsAreArray(c.pairs)) << c.what;
  }
}

TEST(MatchLocalToBase, AFolderRenamedOrMovedWithItsContentStillPairs) {
  MemFs fs;
  fs.add_file(split_path("old/f"), "content");
  fs.add_dir(split_path("empty"));
  fs.add_dir(split_path("x"));
  Base base;
  add(base, synced(fs, "old", "1", "0"));
  add(base, synced(fs, "old/f", "2", "1"));
  add(base, synced(fs, "empty", "3", "0"));
  // Row 1 still pairs by id, because f is found by its own id directly inside x/renamed.
  ASSERT_THAT(fs.rename(split_path("old"), split_path("x/renamed")), testing_support::IsOk());
  ASSERT_THAT(fs.rename(split_path("empty"), split_path("still-empty")), testing_support::IsOk());
  // The renamed empty folder holds nothing of the old one: it is a new folder.
  EXPECT_THAT(pairs(scan_of(fs), base),
              ::testing::UnorderedElementsAre("x/renamed=1", "x/renamed/f=2"));
}

NodeId chain_node(int i) {
  std::string text = "n";
  text += std::to_string(i);
  return NodeId(std::move(text));
}

// Folders n1 to n<length>, each named "d" and inside the one before.
Base folder_chain(int length) {
  Base chain;
  const std::string name = "d";
  for (int i = 1; i <= length; ++i) {
    // No file id is set, so these rows can pair by path only.
    db::BaseRow r;
    r.node_id = chain_node(i);
    r.parent_id = i == 1 ? kRoot : chain_node(i - 1);
    r.name = name;
    r.local_name = name;
    r.kind = protocol::NodeKind::Folder;
    chain.emplace(r.node_id, std::move(r));
  }
  return chain;
}

TEST(LocalPathOfBase, WalksParentsInALoopAndEndsCyclesAndGapsInNone) {
  Base base;
  const auto row = [&](std::string id, std::string parent, std::string local_name) {
    db::BaseRow r;
    r.node_id = NodeId(std::move(id));
    r.parent_id = NodeId(std::move(parent));
    r.local_name = std::move(local_name);
    base.emplace(r.node_id, r);
  };
  row("a", "0", "A");
  row("b", "a", "B");
  // A walk can miss the root in two ways: a parent without a row, or a cycle such as c1 and c2.
  // Rows that lead into either have no path themselves.
  row("orphan", "missing", "O");
  row("under-orphan", "orphan", "U");
  row("c1", "c2", "C1");
  row("c2", "c1", "C2");
  row("into-cycle", "c1", "I");
  // Every memo state gives the same answers: a fresh memo per question, then one shared.
  for (bool shared : {false, true}) {
    LocalPathMemo memo;
    const auto path = [&](const char* id) {
      // A new memo for each question keeps the first round's answers independent. In the second
      // round b is asked before a, and under-orphan before orphan, so later questions meet a memo
      // already in use.
      LocalPathMemo fresh;
      return local_path_of_base(base, kRoot, shared ? memo : fresh, NodeId(id));
    };
    EXPECT_EQ(path("0"), RelPath{});
    EXPECT_EQ(path("b"), split_path("A/B"));
    EXPECT_EQ(path("a"), split_path("A"));
    EXPECT_EQ(path("under-orphan"), std::nullopt);
    EXPECT_EQ(path("orphan"), std::nullopt);
    EXPECT_EQ(path("missing"), std::nullopt);
    EXPECT_EQ(path("into-cycle"), std::nullopt);
    EXPECT_EQ(path("c2"), std::nullopt);
  }

  // A long chain, on a small stack: paths down to the depth no file system holds, none below.
  constexpr int kLength = 100'000;
  const Base chain = folder_chain(kLength);
  // The limit counts parent steps: this node still has a path, and the next one down has none.
  const int deepest_with_path = static_cast<int>(kMaxParentSteps);
  // Each starts with something other than the expected answer, so a call that did not run would
  // show.
  std::optional<RelPath> deepest = RelPath{};
  std::optional<RelPath> bottom;
  std::optional<RelPath> third;
  // A walk that recursed once per parent could run out of stack here.
  on_small_stack([&] {
    LocalPathMemo memo;
    // The node without a path is asked first: its failed walk must not leave anything in the memo
    // that spoils the answers for the nodes above it.
    deepest = local_path_of_base(chain, kRoot, memo, chain_node(kLength));
    bottom = local_path_of_base(chain, kRoot, memo, chain_node(deepest_with_path));
    third = local_path_of_base(chain, kRoot, memo, chain_node(3));
    EXPECT_EQ(local_path_of_base(chain, kRoot, memo, chain_node(deepest_with_path + 1)),
              std::nullopt);
  });
  EXPECT_EQ(deepest, std::nullopt);
  ASSERT_TRUE(bottom.has_value());
  EXPECT_EQ(bottom->size(), kMaxParentSteps);
  EXPECT_EQ(third, split_path("d/d/d"));
}

TEST(MatchLocalToBase, ADeepBaseChainPairsByPathWhereTheScanReaches) {
  // Two levels of a hundred thousand are still on disk: the pairing by path finds them and
  // looks no further down than the scan goes.
  MemFs fs;
  fs.add_dir(split_path("d/d"));
  // n1 is found at d and n2 at d/d; n3 finds nothing at d/d/d, so the 99,997 rows below it stay
  // unpaired too.
  const Base chain = folder_chain(100'000);
  const LocalScan scan = scan_of(fs);
  std::vector<std::string> paired;
  on_small_stack([&] { paired = pairs(scan, chain); });
  EXPECT_THAT(paired, ::testing::ElementsAre("d=n1", "d/d=n2"));
}

TEST(ResolvePass, ItemsOfUnclaimedFilesOnlyWithTimesFlooredToMilliseconds) {
  MemFs fs;
  fs.add_file(split_path("known.txt"), "k");
  fs.add_file(split_path("new.txt"), "12345");
  fs.add_file(split_path("dir/inner.bin"), "ab");
  // Left out for its temporary move name, although no node claims it.
  fs.add_file(split_path(".~sync-mv-6162"), "temporary");
  fs.add_file(split_path("old.txt"), "");
  fs.add_file(split_path("older.txt"), "");
  fs.add_file(split_path("oldest.txt"), "");
  // Times round down, also below zero: -1 ns gives -1 ms, -1'000'000 is exactly -1, and -1'000'001
  // gives -2. Plain division would cut towards zero and give 0 for the first and -1 for the last.
  fs.set_mtime(split_path("new.txt"), 1'700'000'000'123'456'789);
  fs.set_mtime(split_path("dir/inner.bin"), 2'000'000);
  fs.set_mtime(split_path("old.txt"), -1);
  fs.set_mtime(split_path("older.txt"), -1'000'000);
  fs.set_mtime(split_path("oldest.txt"), -1'000'001);
  Base base;
  add(base, synced(fs, "known.txt", "1", "0"));
  const std::vector<CrossMoveItem> items = resolve_pass(base, scan_of(fs), kLinux, kRoot);
  // Items follow the scan, which has the files at the root before inner.bin. They carry the bare
  // name without its folder, and "dir" itself gives no item.
  EXPECT_THAT(items, ::testing::ElementsAre(
                         CrossMoveItem{"new.txt", 5, 1'700'000'000'123},
                         CrossMoveItem{"old.txt", 0, -1}, CrossMoveItem{"older.txt", 0, -1},
                         CrossMoveItem{"oldest.txt", 0, -2}, CrossMoveItem{"inner.bin", 2, 2}));
}

}  // namespace plan_local_pairing_test
}  // namespace
}  // namespace engine::plan
