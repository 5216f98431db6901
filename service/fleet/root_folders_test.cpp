#include "service/fleet/root_folders.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace service::fleet {
namespace {
namespace fleet_root_folders_test {

namespace fs = std::filesystem;
using testing_support::IsOk;
using Kind = FolderProblem::Kind;

class RootFolders : public ::testing::Test {
 protected:
  RootFolders() : root_(scratch_ / "radice"), outside_(scratch_ / "fuori") {
    fs::create_directories(root_ / "Spazi" / "Alfa");
    fs::create_directories(outside_ / "Beta");
    std::ofstream(root_ / "file.txt") << "x";
    fs::create_directory_symlink(outside_, root_ / "collegamento");
    fs::create_directory_symlink(outside_, root_ / "Spazi" / "link");
  }

  std::string root() const { return root_.string(); }

  test_support::ScratchDir scratch_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(RootFolders, AFolderIsRealOrGoneByWhatStandsThere) {
  struct Case {
    std::vector<std::string> path;
    std::optional<Kind> problem;  // none: found
  };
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
    auto found = find_folder(root(), c.path);
    if (!c.problem) {
      EXPECT_THAT(found, IsOk()) << shown;
      continue;
    }
    ASSERT_FALSE(found.has_value()) << shown;
    EXPECT_EQ(found.error().kind, *c.problem) << shown;
    EXPECT_EQ(found.error().gone(), *c.problem != Kind::Unreadable) << shown;
  }
}

TEST_F(RootFolders, AnUnreachableRootIsNoAnswer) {
  auto found = find_folder((scratch_ / "nessuna radice").string(), std::vector<std::string>{"a"});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, Kind::Unreadable);
  EXPECT_FALSE(found.error().gone());
}

TEST_F(RootFolders, MakingCreatesWhatIsMissingAndNeverPassesALink) {
  const std::vector<std::string> fresh = {"Condivisi", "Doc (di Ugo)"};
  ASSERT_THAT(make_folder(root(), fresh), IsOk());
  EXPECT_TRUE(fs::is_directory(root_ / "Condivisi" / "Doc (di Ugo)"));
  ASSERT_THAT(make_folder(root(), fresh), IsOk());  // already there

  auto through_link = make_folder(root(), std::vector<std::string>{"collegamento", "Nuova"});
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind, Kind::NotAFolder);
  EXPECT_FALSE(fs::exists(outside_ / "Nuova"));

  auto through_file = make_folder(root(), std::vector<std::string>{"file.txt", "Nuova"});
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error().kind, Kind::NotAFolder);
}

TEST_F(RootFolders, AMemberFileSystemOnlyOnARealFolder) {
  auto real = member_fs(root(), std::vector<std::string>{"Spazi", "Alfa"});
  ASSERT_THAT(real, IsOk());
  EXPECT_EQ(real->root_text(), (root_ / "Spazi" / "Alfa").string());
  auto linked = member_fs(root(), std::vector<std::string>{"collegamento"});
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind, Kind::NotAFolder);
}

}  // namespace fleet_root_folders_test
}  // namespace
}  // namespace service::fleet
