#include "platform/fs/posix_walk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs/posix_test_support.h"

namespace platform::std_fs {
namespace {
namespace fs_posix_walk_test {

using test::ScratchDir;
using Reason = WalkFailure::Reason;

// The tree every walk case runs on.
//   a/b/            a folder two levels down
//   a/dangling   -> nowhere
//   a/to_file    -> ../f
//   f               a regular file
//   l            -> a (a link to a folder)
//   p               a FIFO
class WalkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("a/b");
    dir_.write("f", "x");
    dir_.symlink("a/dangling", "nowhere");
    dir_.symlink("a/to_file", "../f");
    dir_.symlink("l", "a");
    dir_.fifo("p");
  }

  OpenRoot root() const {
    auto opened = open_root(dir_.path());
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }

  ScratchDir dir_;
};

struct WalkCase {
  std::vector<std::string> components;
  std::optional<WalkFailure> failure;  // none: the walk succeeds
  std::string reaches;                 // for a success: the folder reached, relative
};

std::vector<WalkCase> walk_cases() {
  return {
      {{}, std::nullopt, ""},
      {{"a"}, std::nullopt, "a"},
      {{"a", "b"}, std::nullopt, "a/b"},
      {{"missing"}, WalkFailure{Reason::Missing, 0, ENOENT}, ""},
      {{"a", "missing", "deeper"}, WalkFailure{Reason::Missing, 1, ENOENT}, ""},
      // A regular file where a folder is needed: the path cannot exist.
      {{"f"}, WalkFailure{Reason::Missing, 0, ENOTDIR}, ""},
      {{"f", "x"}, WalkFailure{Reason::Missing, 0, ENOTDIR}, ""},
      // Links, followed by the kernel if we let it, stop the walk where they are met.
      {{"l"}, WalkFailure{Reason::Link, 0, 0}, ""},
      {{"l", "b"}, WalkFailure{Reason::Link, 0, 0}, ""},
      {{"a", "dangling"}, WalkFailure{Reason::Link, 1, 0}, ""},
      {{"a", "dangling", "x"}, WalkFailure{Reason::Link, 1, 0}, ""},
      {{"a", "to_file"}, WalkFailure{Reason::Link, 1, 0}, ""},
      {{"p"}, WalkFailure{Reason::Link, 0, 0}, ""},
  };
}

std::string joined(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& c : components) {
    out += "/" + c;
  }
  return out;
}

TEST_F(WalkTree, BothRoadsReachFoldersAndStopAtLinksAndMissingParts) {
  using Walk = std::expected<UniqueFd, WalkFailure> (*)(const OpenRoot&, RelPath::Components);
  const std::pair<const char*, Walk> roads[] = {{"one call", &open_beneath},
                                                {"stepwise", &open_beneath_stepwise}};
  OpenRoot opened = root();
  for (const auto& [road, walk] : roads) {
    for (const WalkCase& c : walk_cases()) {
      SCOPED_TRACE(std::string(road) + " " + joined(c.components));
      auto result = walk(opened, RelPath(c.components).components());
      if (c.failure) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.failure);
      } else {
        ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error().reason);
        struct stat reached {};
        ASSERT_EQ(::fstat(result->get(), &reached), 0);
        EXPECT_EQ(reached.st_ino, dir_.inode(c.reaches.empty() ? "." : c.reaches));
      }
    }
  }
}

TEST_F(WalkTree, RootIsOpenedAfreshAndAMovedRootIsMissing) {
  ScratchDir elsewhere;
  const std::string moved = elsewhere / "moved";
  ASSERT_EQ(::rename(dir_.path().c_str(), moved.c_str()), 0);
  auto after = open_root(dir_.path());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), ENOENT);
  ASSERT_EQ(::rename(moved.c_str(), dir_.path().c_str()), 0);
}

TEST_F(WalkTree, RootThatIsALinkToAFolderIsFollowed) {
  ScratchDir other;
  const std::string link = other / "root-link";
  other.symlink("root-link", dir_.path());
  auto opened = open_root(link);
  ASSERT_TRUE(opened.has_value());
  auto a = open_beneath(*opened, RelPath({"a", "b"}).components());
  EXPECT_TRUE(a.has_value());
}

TEST_F(WalkTree, RootThatIsAFileFailsWithItsErrno) {
  auto opened = open_root(dir_ / "f");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), ENOTDIR);
}

TEST_F(WalkTree, PathLongerThanTheKernelTakesInOneCallIsWalkedStepwise) {
  // 40 levels of 200-byte names: over PATH_MAX (4096) in total, so only the stepwise road
  // can reach the bottom.
  std::vector<std::string> components(40, std::string(200, 'd'));
  std::string relative;
  for (const auto& c : components) {
    relative += (relative.empty() ? "" : "/") + c;
  }
  OpenRoot opened = root();
  int current = ::dup(opened.fd.get());
  for (const auto& c : components) {
    ASSERT_EQ(::mkdirat(current, c.c_str(), 0755), 0);
    int next = ::openat(current, c.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(current);
    current = next;
  }
  struct stat bottom {};
  ASSERT_EQ(::fstat(current, &bottom), 0);
  ::close(current);
  auto walked = open_beneath(opened, RelPath(components).components());
  ASSERT_TRUE(walked.has_value());
  struct stat reached {};
  ASSERT_EQ(::fstat(walked->get(), &reached), 0);
  EXPECT_EQ(reached.st_ino, bottom.st_ino);
}

TEST_F(WalkTree, MountPointsBelowTheRootStopTheWalkOnBothRoads) {
  dir_.mkdir("bind");
  dir_.mkdir("tmp");
  VELUCARTA_EXPECT_CHILD_OK(test::in_child([&]() -> std::string {
    if (auto refused = test::enter_mount_namespace(); !refused.empty()) return refused;
    // A bind mount of a folder of the same volume: only the mount id tells it apart.
    if (auto refused = test::mount_at(dir_ / "a", dir_ / "bind"); !refused.empty()) return refused;
    if (auto refused = test::mount_at("", dir_ / "tmp"); !refused.empty()) return refused;
    test::ChildChecks checks;
    OpenRoot opened = std::move(*open_root(dir_.path()));
    for (auto walk : {&open_beneath, &open_beneath_stepwise}) {
      for (const char* name : {"bind", "tmp"}) {
        auto direct = walk(opened, RelPath({name}).components());
        checks.that(!direct && direct.error() == WalkFailure{Reason::Link, 0, 0},
                    std::string("mount point ") + name + " is a link");
        auto below = walk(opened, RelPath({name, "b"}).components());
        checks.that(!below && below.error() == WalkFailure{Reason::Link, 0, 0},
                    std::string("below mount point ") + name + " stops at it");
      }
    }
    // A root that is itself a mount point is fine: the mount is the root's own.
    auto inner = open_root(dir_ / "tmp");
    checks.that(inner.has_value(), "mount point as root opens");
    if (inner) {
      ::mkdirat(inner->fd.get(), "sub", 0755);
      checks.that(open_beneath(*inner, RelPath({"sub"}).components()).has_value(),
                  "walk below a root that is a mount point");
    }
    return checks.verdict();
  }));
}

}  // namespace fs_posix_walk_test
}  // namespace
}  // namespace platform::std_fs
