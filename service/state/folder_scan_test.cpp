/*
 * Runs the folder scans against real trees on disk: which marked subfolders belong to an account,
 * which folder name is still free, how many bytes a tree holds, and in what order the tree walk
 * calls back. Tests build their tree in a ScratchDir first, then scan it and compare the outcome,
 * often with decoys that would change the result if a link, a mount or a foreign marker were
 * accepted. The last two tests drive walk_tree directly from an open descriptor of the top folder,
 * which the test itself opens and closes.
 */
#include "service/state/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "platform/fs/tree_walk.h"
#include "testing/expected_matchers.h"

namespace service::state {
namespace {
namespace state_folder_scan_test {

using platform::NamePlatform;
using platform::NamePolicy;
using platform::std_fs::test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const RootMarker kAccount{"https://archivio.example", "anna@example.it"};

// A failed ASSERT here returns from this helper alone: the failure is recorded, but the calling
// test carries on without the marker.
void mark(const ScratchDir& dir, const std::string& folder, const RootMarker& marker) {
  dir.mkdir(folder);
  ASSERT_THAT(RootMarker::write(marker, dir / folder, kWorkspacesMarker), testing_support::IsOk());
}

TEST(ListSubfolders, FirstRealMarkedFolderInByteOrder) {
  ScratchDir dir;
  mark(dir, "root/b-marked", kAccount);
  mark(dir, "root/c-marked", kAccount);
  // The capital A in the e-mail makes this another account's marker. "Z" sorts before "b" in byte
  // order, so a scan that ignored the owner would return this folder first.
  mark(dir, "root/Z-foreign", {kAccount.server_url, "Anna@example.it"});
  mark(dir, "outside", kAccount);
  // The link's target carries a matching marker and "a-link" sorts before "b-marked", so following
  // links would change both results below.
  dir.symlink("root/a-link", dir / "outside");
  dir.write("root/a-file", "x");
  dir.mkdir("root/a-unmarked");
  // The byte FF is never valid in UTF-8. The folder gets a matching marker and is still left out
  // of both results.
  dir.mkdir(std::string("root/a-\xFF"));
  ASSERT_THAT(RootMarker::write(kAccount, dir / "root/a-\xFF", kWorkspacesMarker),
              testing_support::IsOk());
  EXPECT_THAT(collect_dir_entries(dir / "root", kWorkspacesMarker, kAccount),
              UnorderedElementsAre("b-marked", "c-marked"));
  EXPECT_EQ(list_subfolders(dir / "root", kAccount, kWorkspacesMarker), "b-marked");
  // The folders hold the workspaces marker, not this one, so the same tree gives nothing.
  EXPECT_EQ(list_subfolders(dir / "root", kAccount, kSharedMarker), std::nullopt);
  EXPECT_EQ(list_subfolders(dir / "missing", kAccount, kWorkspacesMarker), std::nullopt);
}

TEST(ListSubfolders, AMountPointIsNotARealFolder) {
  ScratchDir dir;
  dir.mkdir("root/mounted");
  // The verdict string carries the outcome: a refusal from the setup, "no write", a list of wrong
  // results, or empty when the mount was ignored.
  const std::string verdict = platform::std_fs::test::in_child([&]() -> std::string {
    if (auto refused = platform::std_fs::test::enter_mount_namespace(); !refused.empty()) {
      return refused;
    }
    if (auto refused = platform::std_fs::test::mount_at("", dir / "root/mounted");
        !refused.empty()) {
      return refused;
    }
    // The marker has to be written after mounting, or the mount would hide it. Its file is then
    // set to 1000 bytes, so a walk that entered the mount would give a size other than 0.
    if (!RootMarker::write(kAccount, dir / "root/mounted", kWorkspacesMarker)) return "no write";
    ::truncate((dir / "root/mounted/.~sync-workspaces").c_str(), 1000);
    std::string out;
    if (list_subfolders(dir / "root", kAccount, kWorkspacesMarker)) out += "mount listed; ";
    if (tree_size(dir / "root") != 0) out += "mount counted; ";
    return out;
  });
  // A verdict with the skip prefix skips the test; other non-empty text fails the check below.
  if (verdict.starts_with(platform::std_fs::test::kSkip)) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "");
}

TEST(CollectNames, NormalisedNamesOfFilesAndFolders) {
  ScratchDir dir;
  dir.write("Caf\xC3\xA9.txt", "");
  dir.mkdir("Folder");
  // Not UTF-8, so the name is absent from both lists below.
  dir.write(std::string("bad\xFF"), "");
  EXPECT_THAT(collect_names_from_dir(NamePolicy(NamePlatform::Linux), dir.path()),
              UnorderedElementsAre("Caf\xC3\xA9.txt", "Folder"));
  const NamePolicy windows(NamePlatform::Windows);
  // The expected names go through the same policy, so the test does not depend on how that policy
  // spells them.
  EXPECT_THAT(collect_names_for_aside(windows, dir.path()),
              UnorderedElementsAre(windows.normalize_name("Caf\xC3\xA9.txt"),
                                   windows.normalize_name("Folder")));
}

TEST(FreeFolderNameIn, BaseThenLabelledThenNumbered) {
  const NamePolicy linux_policy(NamePlatform::Linux);
  ScratchDir dir;
  EXPECT_EQ(free_folder_name_in(linux_policy, dir / "missing", "Condivisi", "Velucarta"),
            "Condivisi");
  dir.mkdir("p/Condivisi (Velucarta)");
  // The label is tried only once the base name is taken; a labelled folder alone does not matter.
  EXPECT_EQ(free_folder_name_in(linux_policy, dir / "p", "Condivisi", "Velucarta"), "Condivisi");
  dir.write("p/Condivisi", "a file takes the name too");
  // The base is taken by a file and the labelled name by a folder, so the number 2 goes after the
  // label.
  EXPECT_EQ(free_folder_name_in(linux_policy, dir / "p", "Condivisi", "Velucarta"),
            "Condivisi (Velucarta) (2)");
  std::filesystem::remove(dir / "p/Condivisi (Velucarta)");
  EXPECT_EQ(free_folder_name_in(linux_policy, dir / "p", "Condivisi", "Velucarta"),
            "Condivisi (Velucarta)");
  // Case is folded only by a policy that folds it.
  EXPECT_EQ(free_folder_name_in(linux_policy, dir / "p", "CONDIVISI", "Velucarta"), "CONDIVISI");
  // Under this policy "CONDIVISI" collides with the existing "Condivisi"; the result keeps the
  // spelling the caller asked for.
  EXPECT_EQ(
      free_folder_name_in(NamePolicy(NamePlatform::Windows), dir / "p", "CONDIVISI", "Velucarta"),
      "CONDIVISI (Velucarta)");
}

TEST(TreeSize, SumsRegularFilesAndFollowsNothing) {
  ScratchDir dir;
  dir.write("tree/a", "12345");
  dir.write("tree/sub/b", "123");
  dir.write("tree/sub/deeper/c", "1");
  dir.mkdir("tree/empty");
  // These 100,000 bytes lie outside "tree", so following either link would show at once in the
  // total.
  dir.write("big/huge", std::string(100'000, 'x'));
  dir.symlink("tree/link-to-big", dir / "big");
  dir.symlink("tree/link-to-file", dir / "big/huge");
  dir.fifo("tree/fifo");
  // 5 + 3 + 1 bytes from a, b and c; the links, the FIFO and the empty folder add nothing.
  EXPECT_EQ(tree_size(dir / "tree"), 9u);
  EXPECT_EQ(tree_size(dir / "tree/link-to-big"), 0u);
  EXPECT_EQ(tree_size(dir / "missing"), 0u);
  // The top must be a real folder: a 5-byte file given as the top counts 0, as do a link and a
  // missing path.
  EXPECT_EQ(tree_size(dir / "tree/a"), 0u);
}

// Builds `depth` nested folders "d" below `top` with a file of `size` bytes at the bottom,
// through descriptors: the path is far longer than the system's path limit.
void build_deep(const std::string& top, int depth, off_t size) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    // The child is opened before its parent is closed, so at most two descriptors are open however
    // deep the tree gets.
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::ftruncate(file, size), 0);
  ::close(file);
  ::close(fd);
}

TEST(TreeWalk, WalksAVeryDeepTreeAndVisitsFoldersAfterTheirEntries) {
  ScratchDir dir;
  dir.mkdir("deep");
  // 5000 levels of "d/" make a path of about 10,000 bytes, so code that joined full paths would
  // fail here.
  build_deep(dir / "deep", 5000, 7);
  EXPECT_EQ(tree_size(dir / "deep"), 7u);

  // Post-order lets a walk delete the tree it walks.
  const int top = ::open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  std::size_t files = 0;
  std::size_t folders = 0;
  const int err = platform::std_fs::walk_tree(
      top, {.enter =
                [&](const platform::std_fs::TreeEntry& entry) {
                  if (entry.type != platform::std_fs::EntryType::Dir) {
                    // The entry is removed relative to its own folder's descriptor, since its full
                    // path would be too long to pass.
                    files += ::unlinkat(entry.dir, entry.name.data(), 0) == 0 ? 1 : 0;
                  }
                  return true;
                },
            .leave =
                [&](const platform::std_fs::TreeEntry& entry) {
                  // Removing a folder succeeds only when it is empty, so a count of 5000 proves
                  // that each folder was left after its contents were gone.
                  folders += ::unlinkat(entry.dir, entry.name.data(), AT_REMOVEDIR) == 0 ? 1 : 0;
                }});
  ::close(top);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(folders, 5000u);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "deep"));
}

TEST(TreeWalk, VisitsEachEntryOnceWithItsDepth) {
  ScratchDir dir;
  dir.write("t/a/b/c", "x");
  dir.write("t/z", "y");
  // The link points back to the top; a walk that followed it would go round again.
  dir.symlink("t/a/l", dir / "t");
  const int top = ::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  std::vector<std::string> seen;
  EXPECT_EQ(
      platform::std_fs::walk_tree(top, {.enter =
                                            [&](const platform::std_fs::TreeEntry& entry) {
                                              seen.push_back("enter " + std::string(entry.name) +
                                                             " " + std::to_string(entry.depth));
                                              // Returning false for "b" keeps the walk out of it:
                                              // "c" is never entered and "b" gets no leave call.
                                              return entry.name != "b";
                                            },
                                        .leave =
                                            [&](const platform::std_fs::TreeEntry& entry) {
                                              seen.push_back("leave " + std::string(entry.name));
                                            }}),
      0);
  ::close(top);
  // Directory order is not fixed, so the calls are sorted; this test checks which calls came and
  // their depths, not their order.
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre("enter a 0", "enter b 1", "enter l 1", "enter z 0", "leave a"));
}

}  // namespace state_folder_scan_test
}  // namespace
}  // namespace service::state
