/*
 * Checks on a scratch directory that member_fs opens a real nested folder and refuses a symbolic
 * link in the root.
 */
#include "service/fleet/root_folders.h"

#include <filesystem>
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

// A member's file system opens only on a real folder below the root, never through a link.
TEST(RootFolders, AMemberFileSystemOnlyOnARealFolder) {
  const test_support::ScratchDir scratch;
  const fs::path root = scratch / "radice";
  fs::create_directories(root / "Spazi" / "Alfa");
  fs::create_directories(scratch / "fuori");
  // The link's target is a real directory, so only the link itself can cause the refusal.
  fs::create_directory_symlink(scratch / "fuori", root / "collegamento");
  RootLayouts roots;
  // `fs` keeps its default, so the test runs against the system's own implementation.
  roots.synced_root = root.string();

  auto real = member_fs(roots, std::vector<std::string>{"Spazi", "Alfa"});
  ASSERT_THAT(real, IsOk());
  EXPECT_EQ(real->root_text(), (root / "Spazi" / "Alfa").string());
  auto linked = member_fs(roots, std::vector<std::string>{"collegamento"});
  ASSERT_FALSE(linked.has_value());
  // The link is reported as something other than a folder, not as missing.
  EXPECT_EQ(linked.error().kind, Kind::NotAFolder);
}
}  // namespace fleet_root_folders_test
}  // namespace
}  // namespace service::fleet
