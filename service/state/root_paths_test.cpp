#include "service/state/root_paths.h"

#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs/canonical_path.h"
#include "platform/fs/posix_test_support.h"

namespace service {
namespace {
namespace state_root_paths_test {

using platform::std_fs::test::ScratchDir;

struct PathPair {
  const char* a;
  const char* b;
  bool same;
};

TEST(SamePath, ComparesComponents) {
  const PathPair cases[] = {
      {"/home/anna/Sync", "/home/anna/Sync", true},
      {"/home/anna/Sync", "/home/anna/Sync/", true},
      {"/home/anna/Sync", "/home//anna///Sync", true},
      {"/home/anna/Sync", "/home/./anna/Sync/.", true},
      {"/home/anna/Sync", "/home/anna/sync", false},  // letter case counts
      {"/home/anna/Sync", "home/anna/Sync", false},   // absolute against relative
      {"./a", "a", false},                            // the first "." is kept
      {"a/./b", "a/b", true},
      {"/a/../b", "/b", false},  // ".." is a name like any other
      {"/a\\b", "/a/b", false},  // only "/" separates
      {"/", "//", true},
      {"/", "", false},
      {"", "", true},
  };
  for (const PathPair& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(PathInside, ComponentsBeginWithTheBase) {
  const PathPair cases[] = {
      {"/home/anna/Sync", "/home/anna", true},
      {"/home/anna", "/home/anna/", true},  // inside itself
      {"/home/annabel", "/home/anna", false},
      {"/home/anna", "/home/anna/Sync", false},
      {"/x", "/", true},
      {"x", "/", false},
  };
  for (const PathPair& c : cases) EXPECT_EQ(path_inside(c.a, c.b), c.same) << c.a << " in " << c.b;
}

class CanonicalRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = *platform::std_fs::canonical_folder(dir_.path());
    dir_.mkdir("real/home");
    dir_.symlink("linked", real_ + "/real/home");
    dir_.write("real/home/file", "x");
    dir_.fifo("real/home/pipe");
  }
  ScratchDir dir_;
  std::string real_;
};

TEST_F(CanonicalRoot, ResolvesLinksOfExistingAndMissingFolders) {
  const std::string home = real_ + "/real/home";
  struct Case {
    std::string given;
    std::string bound;
  } cases[] = {
      {dir_ / "linked", home},
      {dir_ / "linked/", home},
      // The first start comes before the root exists: it must bind what every later one binds.
      {dir_ / "linked/Sync", home + "/Sync"},
      {dir_ / "linked/Sync/deeper/", home + "/Sync/deeper"},
      {dir_ / "linked//Sync", home + "/Sync"},
      // Kept as given: a dot component among the missing ones, a file on the way, a relative path.
      {dir_ / "linked/Sync/../Other", dir_ / "linked/Sync/../Other"},
      {dir_ / "linked/Sync/.", dir_ / "linked/Sync/."},
      {dir_ / "linked/file/Sync", dir_ / "linked/file/Sync"},
      {dir_ / "linked/file", dir_ / "linked/file"},
      {dir_ / "linked/pipe", dir_ / "linked/pipe"},  // never opened for reading: no hang
      {"relative/Sync", "relative/Sync"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_root(c.given), c.bound) << c.given;
}

TEST_F(CanonicalRoot, FindsTheSameBindingOnceTheFolderExists) {
  const std::string before = canonical_root(dir_ / "linked/Sync");
  dir_.mkdir("real/home/Sync");
  EXPECT_EQ(canonical_root(dir_ / "linked/Sync"), before);
}

}  // namespace state_root_paths_test
}  // namespace
}  // namespace service
