/*
 * Checks what a local scan returns for small trees written as lists of path strings. A test builds
 * its tree in an in-memory file system, scans it and compares the result as joined paths, so order
 * counts as well as content. Most scans go through one helper that also checks the scan's own
 * rules; the tests that expect an error or run the scan elsewhere call scan_local_tree directly.
 * The last test uses a real directory and a child process instead. Tests share only the constant
 * name rules, so they can run in any order.
 */
#include "engine/local_scan.h"

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/exclusions.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/std_fs.h"
#include "testing/expected_matchers.h"
#include "testing/fs/mem_fs.h"
#include "testing/small_stack.h"

namespace engine {
namespace {
namespace local_scan_test {

using platform::FsError;
using platform::FsErrorKind;
using platform::NamePlatform;
using platform::NamePolicy;
using platform::NamePolicyRules;
using test_support::FsOp;
using testing_support::IsOk;
using test_support::MemFs;
using test_support::on_small_stack;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;

// The default of scan_or_fail. normalize_name changes nothing under these rules, so a plain path
// can stand in for its key in look-ups and deselected sets.
const NamePolicyRules kLinux{NamePolicy{NamePlatform::Linux}};
// Used where two spellings must share one key.
const NamePolicyRules kWindows{NamePolicy{NamePlatform::Windows}};

// A tree written compactly: a path ending in "/" is a folder, one whose last name starts with
// "@" a link (the "@" dropped), anything else a file.
void build(MemFs& fs, const std::vector<std::string>& items) {
  // An item needs at least one component, since the last one is read without a check. Parent
  // folders need no item of their own: "a/q" alone also yields the folder "a".
  for (const std::string& item : items) {
    RelPath path = split_path(item);
    // Tested before the trailing "/", so "@link/" makes a link named "link", not a folder. Only
    // the last name counts.
    if (path.components().back().starts_with("@")) {
      // No tree here has an item called "elsewhere": a link is held back whether or not its target
      // exists.
      fs.add_link(sibling_path(path, path.components().back().substr(1)), "elsewhere");
    } else if (item.ends_with("/")) {
      fs.add_dir(split_path(item));
    } else {
      fs.add_file(split_path(item), "content of " + item);
    }
  }
}

// Keeps the order of the list, which lets ElementsAre check the order in which links and held-back
// paths were found.
std::vector<std::string> texts(const std::vector<RelPath>& paths) {
  std::vector<std::string> out;
  for (const RelPath& path : paths) out.push_back(join_path(path));
  return out;
}

std::vector<std::string> entry_paths(const LocalScan& scan) {
  std::vector<std::string> out;
  for (const LocalEntry& entry : scan.entries()) out.push_back(join_path(entry.path));
  return out;
}

// Turns the positions from children() back into paths, so a run that is off by one shows up as a
// wrong or missing name.
std::vector<std::string> child_paths(const LocalScan& scan, std::string_view folder) {
  std::vector<std::string> out;
  for (std::size_t position : scan.children(split_path(folder))) {
    out.push_back(join_path(scan.entries()[position].path));
  }
  return out;
}

// Scans and reports an error as a test failure. Defaults leave nothing excluded or deselected, so
// a bare call shows only the built-in filters at work.
LocalScan scan_or_fail(platform::FileSystem& fs, const platform::NameRules& names = kLinux,
                       const Exclusions& exclusions = {},
                       const std::set<RelPath>& deselected = {}) {
  platform::FsResult<LocalScan> scan = scan_local_tree(fs, names, exclusions, deselected);
  EXPECT_THAT(scan, IsOk());
  // EXPECT does not end the function, and ASSERT cannot be used in one that returns a value. The
  // empty scan keeps the caller from reading a result that holds no value.
  if (!scan) return LocalScan{};
  EXPECT_TRUE(scan->well_formed());
  // The scan sits inside the result object, so without the move it would be copied.
  return std::move(*scan);
}

TEST(LocalScan, WalksEachFolderTogetherInNameOrderGreatestSubfolderFirst) {
  MemFs fs;
  // The names probe bytewise order: a space (0x20) puts "a b" before "ab", and "é" starts with a
  // byte above ASCII, so it comes last.
  build(fs, {"c.txt", "b/x", "b/y/z", "a/q", "B", "a b", "é", "ab/"});
  const LocalScan scan = scan_or_fail(fs);

  // Bytewise: "B" < "a" < "a b" < "ab" < "b" < "c.txt" < "é"; then b (the greatest pushed
  // folder), within it y, then ab (empty), then a.
  EXPECT_THAT(entry_paths(scan), ElementsAre("B", "a", "a b", "ab", "b", "c.txt", "é", "b/x",
                                             "b/y", "b/y/z", "a/q"));
  // In positions, the root's run is 0 to 6, b's is 7 and 8, b/y's is 9 and a's is 10.
  EXPECT_THAT(child_paths(scan, ""), ElementsAre("B", "a", "a b", "ab", "b", "c.txt", "é"));
  EXPECT_THAT(child_paths(scan, "b"), ElementsAre("b/x", "b/y"));
  EXPECT_THAT(child_paths(scan, "b/y"), ElementsAre("b/y/z"));
  EXPECT_THAT(child_paths(scan, "a"), ElementsAre("a/q"));
  // An empty folder, files and a missing path give the same empty range; children() alone does not
  // tell them apart.
  for (const char* none : {"ab", "c.txt", "b/x", "missing", "b/y/z"}) {
    EXPECT_TRUE(scan.children(split_path(none)).empty()) << none;
  }

  // Every entry is found at its own position, by path and (the Linux key being the path) by
  // key, and its folder at the folder's; nothing else is found.
  const std::vector<std::uint32_t> folders = scan.folder_positions();
  // Must stop the test on a mismatch, as the loop below indexes `folders` by entry position.
  ASSERT_EQ(folders.size(), scan.entries().size());
  for (std::size_t i = 0; i < scan.entries().size(); ++i) {
    const RelPath& path = scan.entries()[i].path;
    EXPECT_EQ(scan.position(path), i) << join_path(path);
    // The parent of a one-component path is the root, which has no entry and so no position to
    // compare with.
    if (path.size() == 1) {
      EXPECT_EQ(folders[i], LocalScan::kInRoot) << join_path(path);
    } else {
      // For example, b/y/z at 9 must name 8, the position of b/y.
      EXPECT_EQ(std::optional<std::size_t>(folders[i]), scan.position(*parent_path(path)))
          << join_path(path);
    }
    EXPECT_EQ(scan.position_by_key(path), i) << join_path(path);
    EXPECT_FALSE(scan.is_held_back(path));
  }
  // Different kinds of miss: the root has no entry, "A" differs in case, "b/q" is absent from a
  // folder that was scanned, and the last three lie below files.
  for (const char* none : {"", "A", "b/q", "a/q/r", "b/y/z/w", "c.txt/x"}) {
    EXPECT_EQ(scan.position(split_path(none)), std::nullopt) << none;
  }

  // The listing's metadata is kept as it was given.
  const std::size_t z = *scan.position(split_path("b/y/z"));
  EXPECT_EQ(scan.entries()[z].meta, *fs.metadata(split_path("b/y/z")).value());
  EXPECT_TRUE(scan.held_back().empty());
  EXPECT_TRUE(scan.links().empty());
}

TEST(LocalScan, AnEmptyRootGivesAnEmptyScan) {
  MemFs fs;
  const LocalScan scan = scan_or_fail(fs);
  EXPECT_TRUE(scan.entries().empty());
  EXPECT_TRUE(scan.held_back().empty());
  EXPECT_TRUE(scan.links().empty());
  EXPECT_TRUE(scan.children(RelPath{}).empty());
  EXPECT_FALSE(scan.is_held_back(RelPath{}));
}

TEST(LocalScan, ARootThatCannotBeListedFailsWithItsError) {
  MemFs fs;
  build(fs, {"a.txt"});
  const FsError denied{"accesso negato: /mem", FsErrorKind::PermissionDenied};
  fs.inject_fault(FsOp::ReadDirDetailed, RelPath{}, 0, denied);
  // Called directly, because scan_or_fail would count the expected error as a failure.
  EXPECT_THAT(scan_local_tree(fs, kLinux, {}, {}), testing_support::IsErrorThat(denied));
}

// One row of the table below: `tree` is in build's notation, `rules` are exclusion rules before
// compiling, and `entries` and `links` are the expected results in scan order.
struct SkipCase {
  std::string what;
  std::vector<std::string> tree;
  std::vector<std::string> rules;
  // Written as plain paths, which are their own keys under the Linux rules used here.
  std::vector<std::string> deselected;
  std::vector<std::string> entries;
  std::vector<std::string> links;
};

TEST(LocalScan, LeavesOutWhatNeverSynchronisesWithEverythingBelowIt) {
  // Some rows hinge on near misses. "cache/" leaves the file other/cache in place, the key "Docs"
  // does not touch "Docs3", and deselecting "Foto/2024" keeps "Foto" and its other file.
  const SkipCase cases[] = {
      {"the staging folder in the root, not a folder of that name below",
       {".~sync-staging/part", "keep/.~sync-staging/x", "keep/f"}, {}, {},
       {"keep", "keep/f"}, {}},
      {"marker files and other junk names",
       {".~sync-owner", ".~sync-workspace", "Thumbs.db", "desktop.ini", "~$report.docx",
        "notes.txt~", "doc.tmp", "ok.txt"}, {}, {},
       {"ok.txt"}, {}},
      {"a junk folder with its content, links below it included",
       {"$RECYCLE.BIN/S-1/x", "$RECYCLE.BIN/@l", ".Trashes/y", "ok/"}, {}, {},
       {"ok"}, {}},
      {"temporary move names stay, file or folder; a shorter name of the same start is junk",
       {".~sync-mv-6162", ".~sync-mv-/inner", ".~sync-mv", ".~sync-m"}, {}, {},
       {".~sync-mv-", ".~sync-mv-6162", ".~sync-mv-/inner"}, {}},
      {"a junk link is not held back",
       {"@thumbs.db", "@kept-link"}, {}, {},
       {}, {"kept-link"}},
      {"excluded names and paths, case-blind",
       {"a.LOG", "sub/b.log", "sub/keep.txt", "Progetti/Vecchi/x", "Progetti/nuovi/y"},
       {"*.log", "progetti/vecchi"}, {},
       {"Progetti", "sub", "sub/keep.txt", "Progetti/nuovi", "Progetti/nuovi/y"}, {}},
      {"a folder-only rule skips folders and links as files keep",
       {"cache/x", "other/cache", "@link/"}, {"cache/", "link/"}, {},
       {"other", "other/cache"}, {"link"}},
      {"an excluded link is not held back",
       {"@run.log", "f"}, {"*.log"}, {},
       {"f"}, {}},
      {"deselected keys leave their folders and links out",
       {"Foto/2024/a.jpg", "Foto/keep.jpg", "Docs/x", "@Docs2", "Docs3/"}, {},
       {"Foto/2024", "Docs", "Docs2"},
       {"Docs3", "Foto", "Foto/keep.jpg"}, {}},
  };
  for (const SkipCase& c : cases) {
    MemFs fs;
    build(fs, c.tree);
    std::set<RelPath> deselected;
    for (const std::string& key : c.deselected) deselected.insert(split_path(key));
    const LocalScan scan = scan_or_fail(fs, kLinux, compile_exclusions(c.rules), deselected);
    EXPECT_THAT(entry_paths(scan), ElementsAreArray(c.entries)) << c.what;
    EXPECT_THAT(texts(scan.links()), ElementsAreArray(c.links)) << c.what;
    // No listing fails in these trees, so held_back can hold nothing beyond the links. A link that
    // a filter drops must be missing from both.
    EXPECT_EQ(scan.held_back(), scan.links()) << c.what;
  }
}

TEST(LocalScan, SkippedFoldersAreNeverListed) {
  MemFs fs;
  // Four items, each stopped by a different filter: the staging name, a junk name (here a folder),
  // an exclusion rule and a deselected key.
  build(fs, {".~sync-staging/a/b", "Thumbs.db/x", "cache/y", "Foto/z", "ok/"});
  const LocalScan scan = scan_or_fail(fs, kLinux, compile_exclusions({"cache"}),
                                      {split_path("Foto")});
  EXPECT_THAT(entry_paths(scan), ElementsAre("ok"));
  // The root and "ok": nothing below a skipped name.
  EXPECT_EQ(fs.calls(FsOp::ReadDirDetailed), 2u);
}

TEST(LocalScan, LinksAreHeldBackWithEverythingBelowThem) {
  MemFs fs;
  build(fs, {"@top", "a/@inner", "a/f", "b/c/@deep"});
  const LocalScan scan = scan_or_fail(fs);
  EXPECT_THAT(entry_paths(scan), ElementsAre("a", "b", "b/c", "a/f"));
  // Links come first in their folder's handling, in the order folders are walked.
  EXPECT_THAT(texts(scan.links()), ElementsAre("top", "b/c/deep", "a/inner"));
  EXPECT_EQ(scan.held_back(), scan.links());
  // Nothing exists at "top/x/y"; the answer comes from the path lying below a held-back one, not
  // from a look-up on disk.
  for (const char* held : {"top", "top/x/y", "a/inner", "a/inner/z", "b/c/deep"}) {
    EXPECT_TRUE(scan.is_held_back(split_path(held))) << held;
  }
  // "topx" and "a/innerx" show that the match goes by whole components, not by text prefix. A
  // folder that contains a link is not held back itself.
  for (const char* free : {"", "a", "a/f", "b/c", "topx", "a/innerx"}) {
    EXPECT_FALSE(scan.is_held_back(split_path(free))) << free;
  }
  // A link is held back instead of being an entry, unlike a folder whose listing failed, which is
  // both.
  EXPECT_EQ(scan.position(split_path("top")), std::nullopt);
}

TEST(LocalScan, AFolderThatCannotBeListedIsHeldBackWhileItsSiblingsAreScanned) {
  MemFs fs;
  // Subfolders are walked from the greatest name down: z, then locked, then a. The entry a/1
  // therefore proves that the walk goes on after the failure.
  build(fs, {"a/1", "locked/secret", "z/2"});
  fs.inject_fault(FsOp::ReadDirDetailed, split_path("locked"), 0,
                  FsError{"accesso negato: /mem/locked", FsErrorKind::PermissionDenied});
  const LocalScan scan = scan_or_fail(fs);
  // The folder itself is an entry, its content unknown.
  EXPECT_THAT(entry_paths(scan), ElementsAre("a", "locked", "z", "z/2", "a/1"));
  EXPECT_THAT(texts(scan.held_back()), ElementsAre("locked"));
  EXPECT_TRUE(scan.links().empty());
  // The scan never saw this file. Only the held-back folder above it keeps it from looking
  // deleted.
  EXPECT_TRUE(scan.is_held_back(split_path("locked/secret")));
  // An empty range here means unknown content, so a caller has to ask is_held_back before treating
  // the folder as empty.
  EXPECT_TRUE(scan.children(split_path("locked")).empty());
}

TEST(LocalScan, KeysFollowTheNameRulesAndTheLaterEntryWins) {
  MemFs fs;
  // The in-memory tree keeps both spellings apart, although the Windows rules give them one key.
  build(fs, {"Docs/x", "docs/x", "docs/y", "a"});
  const std::set<RelPath> none;
  const LocalScan scan = scan_or_fail(fs, kWindows, {}, none);
  // Bytewise "Docs" < "a" < "docs": docs is walked before Docs.
  EXPECT_THAT(entry_paths(scan), ElementsAre("Docs", "a", "docs", "docs/x", "docs/y", "Docs/x"));
  // Builds a key as the scan defines it, normalising one component at a time.
  const auto key = [](std::string_view text) {
    RelPath key;
    const RelPath path = split_path(text);
    for (const std::string_view name : path.components()) {
      key.push_back(kWindows.normalize_name(name));
    }
    return key;
  };
  // Docs is at 0 and docs at 2, so the later one wins. The choice is made per key: "docs" finds
  // position 2 while "docs/x" finds 5, which lies in the other folder, so a child found by key
  // need not belong to the folder found by key.
  EXPECT_EQ(scan.position_by_key(key("docs")), 2u);
  EXPECT_EQ(scan.position_by_key(key("DOCS/X")), 5u);  // Docs/x came later than docs/x
  // Only docs has a y, yet the other spelling of the folder reaches it.
  EXPECT_EQ(scan.position_by_key(key("Docs/Y")), 4u);
  EXPECT_EQ(scan.position_by_key(key("A")), 1u);
  EXPECT_EQ(scan.position_by_key(key("b")), std::nullopt);
  // The exact paths stay apart.
  EXPECT_EQ(scan.position(split_path("Docs/x")), 5u);
  EXPECT_EQ(scan.position(split_path("docs/x")), 3u);
  EXPECT_EQ(scan.position(split_path("DOCS")), std::nullopt);

  // A deselected key takes every spelling with it.
  const LocalScan without = scan_or_fail(fs, kWindows, {}, {key("docs")});
  EXPECT_THAT(entry_paths(without), ElementsAre("a"));
}

TEST(LocalScan, ADeepTreeCostsNoThreadStack) {
  // Every entry holds its whole path, so the entries grow with the square of the depth; 2000
  // folders are deep enough that a walk recursing per folder would not fit a small stack.
  constexpr std::size_t kDepth = 2000;
  MemFs fs;
  RelPath deepest;
  for (std::size_t i = 0; i < kDepth; ++i) deepest.push_back("d");
  fs.add_dir(deepest);
  // Filled inside the lambda and read after it, so the checks below run on the normal stack.
  std::optional<platform::FsResult<LocalScan>> scan;
  on_small_stack([&] { scan = scan_local_tree(fs, kLinux, {}, {}); });
  ASSERT_TRUE(scan.has_value());
  ASSERT_THAT(*scan, IsOk());
  EXPECT_EQ((*scan)->entries().size(), kDepth);
  // With one folder per level, scan order is depth order: 2000 entries, the deepest at 1999.
  EXPECT_EQ((*scan)->position(deepest), kDepth - 1);
  EXPECT_TRUE((*scan)->well_formed());
}

// The kinds the real file system holds back, on disk: a link, a FIFO, a mount point and a
// folder the scanning user may not read. Mounting needs a private mount namespace and the
// unreadable folder a user other than root, so the scan runs in a child.
TEST(LocalScan, OnDiskLinksSpecialFilesMountsAndUnreadableFoldersAreHeldBack) {
  namespace test = platform::std_fs::test;
  test::ScratchDir root;
  root.write("a.txt", "a");
  root.write("locked/secret.txt", "s");
  root.write("open/inner.txt", "i");
  root.mkdir("mnt");
  root.mkdir("source");
  root.write("source/x", "x");
  root.symlink("link", "a.txt");
  root.fifo("fifo");
  ::chmod(root.path().c_str(), 0755);
  ::chmod((root / "locked").c_str(), 0700);
  // The steps in the child return an empty text on success and the reason otherwise; the first
  // refusal ends the run. The tree is built beforehand, while the test still has its full rights.
  VELUCARTA_EXPECT_CHILD_OK(test::in_child([&]() -> std::string {
    // Comes before the mount, so that the mount stays private to the child.
    if (auto refused = test::enter_mount_namespace(); !refused.empty()) return refused;
    if (auto refused = test::mount_at(root / "source", root / "mnt"); !refused.empty()) {
      return refused;
    }
    // Has to follow the mount, which needs the rights given up here, and precede the scan, since
    // root could list the 0700 folder regardless of its mode.
    if (auto refused = test::drop_privileges(); !refused.empty()) return refused;
    // A gtest failure recorded in a child process does not reach the parent, so outcomes are
    // collected here and travel back as the returned text.
    test::ChildChecks checks;
    auto fs = platform::StdFs::new_(root.path());
    if (!fs) return "the root cannot be opened: " + fs.error().message;
    auto scan = scan_local_tree(*fs, kLinux, {}, {});
    if (!scan) return "the scan failed: " + scan.error().message;
    checks.that(scan->well_formed(), "well formed");
    // mnt is absent, while locked is present without its file. Of the subfolders, source is walked
    // first, then open.
    checks.that(entry_paths(*scan) == std::vector<std::string>{"a.txt", "locked", "open",
                                                                "source", "source/x",
                                                                "open/inner.txt"},
                "entries");
    // Compared as sets, so this check does not depend on the order of the three links.
    const std::vector<std::string> links = texts(scan->links());
    checks.that(std::set<std::string>(links.begin(), links.end()) ==
                    std::set<std::string>{"link", "fifo", "mnt"},
                "links: link, fifo and the mount point");
    // The root's links are found before any subfolder is walked, and locked, the least name, is
    // walked last, hence three links and then locked. The size test comes first so that back() is
    // not called on an empty list.
    checks.that(scan->held_back().size() == 4 && scan->held_back().back() == RelPath{"locked"},
                "held back: the links, then the unreadable folder");
    // "mnt/x" really exists through the mount, as the x of source, and must still count as held
    // back.
    for (const char* held : {"mnt", "mnt/x", "link", "fifo", "locked/secret.txt"}) {
      checks.that(scan->is_held_back(split_path(held)), std::string("held back: ") + held);
    }
    return checks.verdict();
  }));
}

}  // namespace local_scan_test
}  // namespace
}  // namespace engine
