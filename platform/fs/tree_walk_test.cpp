/*
 * Runs walk_tree_stoppable over real folders and checks how the answers of its callbacks steer it:
 * Stop ends the walk, Skip keeps it out of a folder, and a folder that cannot be listed goes to
 * the unlisted callback. Each test builds its tree, opens the top as a descriptor held for the
 * whole walk, and lets the callbacks fill local variables that are checked afterwards.
 */
#include "platform/fs/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"

namespace platform::std_fs {
namespace {
namespace fs_tree_walk_test {

using test::ScratchDir;
using ::testing::ElementsAre;

// O_DIRECTORY makes the open fail on anything but a folder, which leaves the descriptor invalid.
UniqueFd open_dir(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(StoppableWalk, AStopEndsTheWholeWalkAtOnce) {
  ScratchDir dir;
  for (const char* file : {"a/1", "a/stop", "a/2", "b/3", "c"}) dir.write(file, "x");
  const UniqueFd top = open_dir(dir.path());
  std::vector<std::string> seen;
  std::vector<std::string> left;
  const TreeWalkResult result = walk_tree_stoppable(
      top.get(), {.enter =
                      [&](const TreeEntry& entry) {
                        seen.emplace_back(entry.name);
                        return entry.name == "stop" ? TreeStep::Stop : TreeStep::Go;
                      },
                  .leave = [&](const TreeEntry& entry) { left.emplace_back(entry.name); },
                  .unlisted = {}});
  EXPECT_TRUE(result.stopped);
  // A stop asked for by the callback is no failure, so it shows in `stopped` alone.
  EXPECT_EQ(result.err, 0);
  // No full sequence is expected: the checks hold whether "a", "b" or "c" is listed first.
  EXPECT_EQ(seen.back(), "stop");
  // Nothing after the stop, and the folder it stopped in is never left.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "stop"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), "a"), 0);
}

TEST(StoppableWalk, SkipLeavesAFolderUnenteredAndTheWalkComplete) {
  ScratchDir dir;
  dir.write("skipped/inner", "x");
  dir.write("kept/inner", "x");
  const UniqueFd top = open_dir(dir.path());
  std::vector<std::string> inner_of;
  std::string folder;
  const TreeWalkResult result = walk_tree_stoppable(
      top.get(), {.enter =
                      [&](const TreeEntry& entry) {
                        // Entries directly in the top have depth 0. The last of them is the parent
                        // of the depth 1 entries that follow, so entering "skipped" would put its
                        // name into inner_of.
                        if (entry.depth == 0) folder = std::string(entry.name);
                        if (entry.depth == 1) inner_of.push_back(folder);
                        return entry.name == "skipped" ? TreeStep::Skip : TreeStep::Go;
                      },
                  .leave = {},
                  .unlisted = {}});
  EXPECT_FALSE(result.stopped);
  EXPECT_THAT(inner_of, ElementsAre("kept"));
}

TEST(StoppableWalk, AFolderThatCannotBeListedIsReported) {
  // The child below may no longer own this folder once its privileges are gone: 0755 still lets it
  // list the top, while mode 0 on "locked" shuts it out.
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.write("locked/inner", "x");
  dir.write("open/inner", "x");
  ::chmod((dir / "locked").c_str(), 0);
  // Root passes over permission bits, so the walk runs in a child that can drop its privileges
  // without changing the test process.
  VELUCARTA_EXPECT_CHILD_OK(test::in_child([&]() -> std::string {
    if (std::string dropped = test::drop_privileges(); !dropped.empty()) return dropped;
    const UniqueFd top = open_dir(dir.path());
    std::vector<int> errors;
    const TreeWalkResult going_on =
        walk_tree_stoppable(top.get(), {.enter = [](const TreeEntry&) { return TreeStep::Go; },
                                        .leave = {},
                                        .unlisted =
                                            [&](int err) {
                                              errors.push_back(err);
                                              return TreeStep::Go;
                                            }});
    test::ChildChecks checks;
    checks.that(!going_on.stopped, "an answer to go on did not go on");
    // Going on does not clear the error: the walk finishes and still returns it.
    checks.equal(going_on.err, EACCES, "the walk's error");
    checks.equal(errors.size(), std::size_t{1}, "reports");
    checks.that(!errors.empty() && errors[0] == EACCES, "the report's errno");
    // The same descriptor is walked again, so "locked" has to be met anew in each walk.
    const TreeWalkResult stopping =
        walk_tree_stoppable(top.get(), {.enter = [](const TreeEntry&) { return TreeStep::Go; },
                                        .leave = {},
                                        .unlisted = [](int) { return TreeStep::Stop; }});
    checks.that(stopping.stopped, "an answer to stop did not stop");
    // The landed walk is unchanged: it reports the failure and goes on.
    checks.equal(
        walk_tree(top.get(), {.enter = [](const TreeEntry&) { return true; }, .leave = {}}), EACCES,
        "walk_tree");
    return checks.verdict();
  }));
}

}  // namespace fs_tree_walk_test
}  // namespace
}  // namespace platform::std_fs
