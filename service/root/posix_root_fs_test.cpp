/*
 * Exercises the system's root operations on real folders, through the SyncedRootFs interface. The
 * fixture builds a root, a folder beside it and links from one to the other. Refusals are checked
 * by the returned problem and, where an operation could write, move or delete, also by looking
 * directly at the outside folder to see that it is unchanged.
 */
#include "service/root/posix_root_fs.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace service::root {
namespace {
namespace root_posix_root_fs_test {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using testing_support::IsOk;
using Kind = FolderProblem::Kind;
using Path = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so a test may move or delete parts of the tree
// freely.
class PosixRoot : public ::testing::Test {
 protected:
  // The outside folder is linked at two depths, so a link can be met as the first component or
  // after a real folder.
  PosixRoot() : root_(scratch_ / "radice"), outside_(scratch_ / "fuori") {
    fs::create_directories(root_ / "Spazi" / "Alfa");
    fs::create_directories(outside_ / "Beta");
    std::ofstream(root_ / "file.txt") << "x";
    fs::create_directory_symlink(outside_, root_ / "collegamento");
    fs::create_directory_symlink(outside_, root_ / "Spazi" / "link");
  }

  std::string root() const { return root_.string(); }
  const SyncedRootFs& rfs() const { return system_root_fs(); }

  // Must stay declared before the two paths, which are built from it.
  test_support::ScratchDir scratch_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(PosixRoot, AFolderIsRealOrGoneByWhatStandsThere) {
  struct Case {
    Path path;
    std::optional<Kind> problem;  // none: found
  };
  // The walk stops at the first bad component: {"file.txt", "dentro"} fails on the file, and
  // {"collegamento", "Beta"} on the link although Beta exists behind it. The last three paths are
  // refused by the name check, before the root is opened.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"Spazi"}, std::nullopt},
      {{"Spazi", "Alfa"}, std::nullopt},
      {{"Spazi", "Nessuna"}, Kind::Missing},
      {{"Nessuna", "Alfa"}, Kind::Missing},
      {{"file.txt"}, Kind::NotAFolder},
      {{"file.txt", "dentro"}, Kind::NotAFolder},
      {{"collegamento"}, Kind::NotAFolder},
      {{"collegamento", "Beta"}, Kind::NotAFolder},
      {{"Spazi", "link"}, Kind::NotAFolder},
      {{".."}, Kind::Unreadable},
      {{"a/b"}, Kind::Unreadable},
      {{""}, Kind::Unreadable},
  };
  for (const Case& c : cases) {
    const std::string shown = folder_path(root(), c.path);
    auto found = rfs().find(root(), c.path);
    if (!c.problem) {
      EXPECT_THAT(found, IsOk()) << shown;
      continue;
    }
    ASSERT_FALSE(found.has_value()) << shown;
    EXPECT_EQ(found.error().kind, *c.problem) << shown;
    // Missing and NotAFolder both say that the folder is gone; Unreadable leaves the question
    // open.
    EXPECT_EQ(found.error().gone(), *c.problem != Kind::Unreadable) << shown;
  }
}

// A root that cannot be opened must not look like a deleted folder, so the kind is Unreadable even
// though the path does not exist.
TEST_F(PosixRoot, AnUnreachableRootIsNoAnswer) {
  auto found = rfs().find((scratch_ / "nessuna radice").string(), Path{"a"});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, Kind::Unreadable);
  EXPECT_FALSE(found.error().gone());
}

TEST_F(PosixRoot, MakingCreatesWhatIsMissingAndNeverPassesALink) {
  // Neither level exists yet, so one call has to create both.
  const Path fresh = {"Condivisi", "Doc (di Ugo)"};
  ASSERT_THAT(rfs().make(root(), fresh), IsOk());
  EXPECT_TRUE(fs::is_directory(root_ / "Condivisi" / "Doc (di Ugo)"));
  ASSERT_THAT(rfs().make(root(), fresh), IsOk());  // already there

  // Opening the link fails for a reason other than absence, so the walk ends before any folder is
  // created.
  auto through_link = rfs().make(root(), Path{"collegamento", "Nuova"});
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind, Kind::NotAFolder);
  EXPECT_FALSE(fs::exists(outside_ / "Nuova"));

  auto through_file = rfs().make(root(), Path{"file.txt", "Nuova"});
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error().kind, Kind::NotAFolder);
}

TEST_F(PosixRoot, ListsAndLooksOnlyInsideTheRoot) {
  auto names = rfs().entry_names(root(), Path{"Spazi"});
  ASSERT_THAT(names, IsOk());
  // The link is listed by name, although it cannot be walked through.
  EXPECT_THAT(*names, UnorderedElementsAre("Alfa", "link"));
  auto through_link = rfs().entry_names(root(), Path{"collegamento"});
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind, Kind::NotAFolder);

  // An empty path looks in the root itself. Comparing with a bool also fails if the call returned
  // an error.
  EXPECT_EQ(rfs().has_entry(root(), Path{}, "file.txt"), true);
  EXPECT_EQ(rfs().has_entry(root(), Path{"Spazi"}, "link"), true);  // a link is something
  EXPECT_EQ(rfs().has_entry(root(), Path{"Spazi"}, "Nessuna"), false);
  // Beta does exist behind the link, so the answer must be an error and not false.
  EXPECT_FALSE(rfs().has_entry(root(), Path{"collegamento"}, "Beta").has_value());
}

TEST_F(PosixRoot, MarkersAreReadAndWrittenBeneathTheRoot) {
  const state::RootMarker account{"https://archivio.example", "ugo@example.com"};
  ASSERT_THAT(
      rfs().write_account_marker(root(), Path{"Spazi", "Alfa"}, state::kPleskMarker, account),
      IsOk());
  EXPECT_EQ(rfs().read_account_marker(root(), Path{"Spazi", "Alfa"}, state::kPleskMarker), account);
  // This folder is reachable but holds no marker.
  EXPECT_EQ(rfs().read_account_marker(root(), Path{"Spazi"}, state::kPleskMarker), std::nullopt);

  // Never through a link: nothing lands outside, nothing is read from there.
  EXPECT_FALSE(
      rfs().write_account_marker(root(), Path{"collegamento"}, state::kPleskMarker, account));
  EXPECT_FALSE(fs::exists(outside_ / state::kPleskMarker));
  // With a real marker placed outside, the empty answer below can come only from refusing the
  // link.
  std::ofstream(outside_ / state::kShareMarker) << "101";
  EXPECT_EQ(rfs().read_text_marker(root(), Path{"collegamento"}, state::kShareMarker),
            std::nullopt);
  // The same text inside the root is read back, which shows that the content was not the obstacle
  // above.
  std::ofstream(root_ / "Spazi" / "Alfa" / state::kShareMarker) << "101";
  EXPECT_EQ(rfs().read_text_marker(root(), Path{"Spazi", "Alfa"}, state::kShareMarker), "101");
}

TEST_F(PosixRoot, AFolderMovesWithoutReplacingAnything) {
  fs::create_directories(root_ / "Archivio");
  std::ofstream(root_ / "Spazi" / "Alfa" / "nota.txt") << "mia";
  EXPECT_EQ(rfs().move_folder(root(), Path{"Spazi"}, "Alfa", Path{"Archivio"}, "Alfa (2)"),
            FolderMove::Moved);
  EXPECT_TRUE(fs::exists(root_ / "Archivio" / "Alfa (2)" / "nota.txt"));

  // The target is an empty folder on purpose: a plain rename would silently replace it, so Taken
  // shows that the move does not.
  fs::create_directories(root_ / "Spazi" / "Gamma");
  EXPECT_EQ(rfs().move_folder(root(), Path{"Archivio"}, "Alfa (2)", Path{"Spazi"}, "Gamma"),
            FolderMove::Taken);
  EXPECT_TRUE(fs::exists(root_ / "Archivio" / "Alfa (2)" / "nota.txt"));

  // Both parent folders are reachable here; only the entry to move is absent.
  auto missing = rfs().move_folder(root(), Path{"Spazi"}, "Nessuna", Path{"Spazi"}, "Altra");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, platform::FsErrorKind::NotFound);
  // Fails while walking to the source folder, before any move is tried.
  auto outside = rfs().move_folder(root(), Path{"collegamento"}, "Beta", Path{"Spazi"}, "Beta");
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(fs::exists(outside_ / "Beta"));
}

TEST_F(PosixRoot, ATreeIsRemovedOnlyWhenItIsAFolderOfTheRoot) {
  fs::create_directories(root_ / "Spazi" / "Alfa" / "dentro");
  std::ofstream(root_ / "Spazi" / "Alfa" / "dentro" / "nota.txt") << "x";
  std::ofstream(outside_ / "Beta" / "altrui.txt") << "x";
  EXPECT_EQ(rfs().remove_tree(root(), Path{"Spazi", "Alfa"}), true);
  EXPECT_FALSE(fs::exists(root_ / "Spazi" / "Alfa"));
  // Removing what is already gone is false, not an error.
  EXPECT_EQ(rfs().remove_tree(root(), Path{"Spazi", "Alfa"}), false);
  // The link is first the last component, then a step on the way; the empty path would mean the
  // root itself.
  EXPECT_EQ(rfs().remove_tree(root(), Path{"Spazi", "link"}), false);
  EXPECT_EQ(rfs().remove_tree(root(), Path{"collegamento", "Beta"}), false);
  EXPECT_EQ(rfs().remove_tree(root(), Path{}), false);
  // The file behind both links must survive, and so must the link that was named for removal.
  EXPECT_TRUE(fs::exists(outside_ / "Beta" / "altrui.txt"));
  EXPECT_TRUE(fs::is_symlink(root_ / "Spazi" / "link"));
}

}  // namespace root_posix_root_fs_test
}  // namespace
}  // namespace service::root
