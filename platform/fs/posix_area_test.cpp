/*
 * Checks move_into_area on real folders: the name an entry gets, what is left in the area and in
 * the source, and the error that comes back. The fixture opens "docs" in one scratch folder as the
 * source and picks an area path in a second one, and set_aside moves a named entry from the first
 * to the second. The fallbacks for a refused rename are reached through a MoveSyscalls subclass,
 * races through threads, and a second volume through a mount made in a child process.
 */
#include "platform/fs/posix_area.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"

namespace platform::std_fs {
namespace {
namespace fs_posix_area_test {

using test::ScratchDir;

class AreaMove : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.mkdir("docs");
    // Kept open for the whole test, because move_into_area looks the entry up by name relative to
    // this descriptor.
    docs_.reset(::open((root_ / "docs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only the path is set here; a test that needs something in the area beforehand creates it
    // itself.
    area_ = areas_ / "copie locali";
  }

  FsResult<std::string> set_aside(const std::string& name, bool is_dir = false,
                                  const MoveSyscalls& calls = system_move_syscalls()) {
    // The entry is described twice: by its relative path, whose last component is looked up in
    // docs_, and by its absolute path, which serves only for error messages.
    return move_into_area(area_, RelPath({"docs", name}), docs_.get(), root_ / ("docs/" + name),
                          is_dir, calls);
  }

  // Members are destroyed in reverse order, so docs_ is closed before root_ goes away.
  ScratchDir root_;
  ScratchDir areas_;
  UniqueFd docs_;
  std::string area_;
};

TEST_F(AreaMove, CreatesTheRelativeFolderAndTakesTheFirstFreeNumber) {
  // The area itself does not exist yet: it is created with its folders.
  root_.write("docs/a.txt", "first");
  auto first = set_aside("a.txt");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, area_ + "/docs/a.txt");

  // The first move freed the name in the source, so the same name can be written and set aside
  // again.
  root_.write("docs/a.txt", "second");
  auto second = set_aside("a.txt");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, area_ + "/docs/a (2).txt");

  root_.write("docs/a.txt", "third");
  auto third = set_aside("a.txt");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, area_ + "/docs/a (3).txt");

  // The names alone would not show a replaced file; the three contents prove that each move kept
  // the earlier ones.
  EXPECT_EQ(areas_.read("copie locali/docs/a.txt"), "first");
  EXPECT_EQ(areas_.read("copie locali/docs/a (2).txt"), "second");
  EXPECT_EQ(areas_.read("copie locali/docs/a (3).txt"), "third");
  EXPECT_FALSE(root_.exists("docs/a.txt"));
}

TEST_F(AreaMove, NumbersAFolderAndKeepsATakenEmptyFolder) {
  areas_.mkdir("copie locali/docs/photos");  // an empty folder a plain rename would replace
  root_.mkdir("docs/photos/2024");
  root_.write("docs/photos/2024/a.jpg", "jpeg");
  auto moved = set_aside("photos", true);
  ASSERT_TRUE(moved.has_value());
  // "photos" has no dot, so numbered_name puts the number at the very end.
  EXPECT_EQ(*moved, area_ + "/docs/photos (2)");
  EXPECT_TRUE(areas_.exists("copie locali/docs/photos"));
  EXPECT_EQ(areas_.read("copie locali/docs/photos (2)/2024/a.jpg"), "jpeg");
}

TEST_F(AreaMove, OnVolumesWithoutNoReplaceRenameNumbersAreStillTaken) {
  // EINVAL from the no-replace rename sends move_no_replace to its fallbacks. With link_error 0
  // the real hard link does the move; with EPERM the link fails too and checked_move is reached.
  struct Refusing : MoveSyscalls {
    int link_error = 0;
    int rename_noreplace(int, const char*, int, const char*) const override { return EINVAL; }
    int link(int a, const char* b, int c, const char* d) const override {
      return link_error != 0 ? link_error : MoveSyscalls::link(a, b, c, d);
    }
  };
  for (int link_error : {0, EPERM}) {
    SCOPED_TRACE(link_error);
    Refusing calls;
    calls.link_error = link_error;
    areas_.mkdir("copie locali/docs");
    areas_.write("copie locali/docs/b.txt", "old");
    areas_.write("copie locali/docs/b (2).txt", "older");
    root_.write("docs/b.txt", "new");
    auto moved = set_aside("b.txt", false, calls);
    ASSERT_TRUE(moved.has_value());
    // Both "b.txt" and "b (2).txt" are held, so the fallback has to answer Taken twice before the
    // third name succeeds.
    EXPECT_EQ(*moved, area_ + "/docs/b (3).txt");
    EXPECT_EQ(areas_.read("copie locali/docs/b.txt"), "old");
    EXPECT_EQ(areas_.read("copie locali/docs/b (2).txt"), "older");
    EXPECT_EQ(areas_.read("copie locali/docs/b (3).txt"), "new");
    // The second round needs an empty area again: with "b (3).txt" left over, the entry would land
    // on "b (4).txt".
    std::filesystem::remove_all(area_);
  }
}

TEST_F(AreaMove, ClearsReadOnlyInTheMovedCopyButNeverThroughALink) {
  ScratchDir outside;
  outside.write("target", "outside");
  // Read-only on purpose: a mode change that went through the link would turn this 0444 into 0644.
  ASSERT_EQ(::chmod((outside / "target").c_str(), 0444), 0);
  root_.mkdir("docs/tree/deeper");
  root_.write("docs/tree/ro.txt", "r");
  root_.write("docs/tree/deeper/ro.txt", "r");
  root_.write("docs/tree/rw.txt", "w");
  root_.symlink("docs/tree/link", outside / "target");
  ASSERT_EQ(::chmod((root_ / "docs/tree/ro.txt").c_str(), 0444), 0);
  // 0440 shows that the other bits are kept: the result must be 0640, not a fixed 0644.
  ASSERT_EQ(::chmod((root_ / "docs/tree/deeper/ro.txt").c_str(), 0440), 0);
  ASSERT_EQ(::chmod((root_ / "docs/tree/rw.txt").c_str(), 0604), 0);
  // A lone file is handled directly in clear_readonly_tree, while the files of "tree" are reached
  // by the walk in clear_readonly_below.
  root_.write("docs/single.txt", "s");
  ASSERT_EQ(::chmod((root_ / "docs/single.txt").c_str(), 0444), 0);

  ASSERT_TRUE(set_aside("tree", true).has_value());
  ASSERT_TRUE(set_aside("single.txt").has_value());
  EXPECT_EQ(areas_.mode("copie locali/docs/tree/ro.txt"), 0644u);
  EXPECT_EQ(areas_.mode("copie locali/docs/tree/deeper/ro.txt"), 0640u);
  EXPECT_EQ(areas_.mode("copie locali/docs/tree/rw.txt"), 0604u);  // not read-only: untouched
  EXPECT_EQ(areas_.mode("copie locali/docs/single.txt"), 0644u);
  EXPECT_EQ(outside.mode("target"), 0444u);
}

TEST_F(AreaMove, ConcurrentSetAsidesOfOneNameKeepEveryEntry) {
  constexpr int kThreads = 8;
  // One folder per thread, each holding "same.txt": all go to the area's "docs" folder.
  std::vector<UniqueFd> folders;
  for (int i = 0; i < kThreads; ++i) {
    const std::string folder = "from" + std::to_string(i);
    root_.mkdir(folder);
    // The content is the number of the thread, so a file lost or replaced shows up as a missing
    // value in the final count.
    root_.write(folder + "/same.txt", std::to_string(i));
    folders.emplace_back(::open((root_ / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // Sized before the threads start: each one writes only its own element, so the vector needs no
  // lock and never reallocates.
  std::vector<std::string> placed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      auto moved = move_into_area(area_, RelPath({"docs", "same.txt"}), folders[i].get(),
                                  root_ / ("from" + std::to_string(i) + "/same.txt"), false);
      placed[i] = moved ? *moved : "failed: " + moved.error().message;
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> names(placed.begin(), placed.end());
  // A set drops duplicates, so eight names mean that no two threads were given the same path.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads));
  std::set<std::string> contents;
  for (const std::string& path : placed) {
    // The prefix fits "same.txt" as well as "same (2).txt"; a "failed: " text does not match and
    // stops the test with its message.
    ASSERT_TRUE(path.starts_with(area_ + "/docs/same")) << path;
    // Cuts off the scratch folder's path and the slash after it, since read takes a path relative
    // to that folder.
    contents.insert(*areas_.read(path.substr(areas_.path().size() + 1)));
  }
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(AreaMove, AFileOrALinkInTheWayOfTheRelativeFolderIsPassedByNeverFollowed) {
  ScratchDir elsewhere;
  const struct {
    const char* what;
    void (*make)(ScratchDir& areas, const std::string& at, const std::string& elsewhere);
  } in_the_way[] = {
      {"file", [](ScratchDir& areas, const std::string& at, const std::string&) {
         areas.write(at, "set aside earlier under the folder's name");
       }},
      {"link", [](ScratchDir& areas, const std::string& at, const std::string& elsewhere) {
         areas.symlink(at, elsewhere);
       }},
  };
  for (const auto& c : in_the_way) {
    SCOPED_TRACE(c.what);
    // Only the area is created, which leaves the name "docs" inside it free for the obstacle.
    areas_.mkdir("copie locali");
    c.make(areas_, "copie locali/docs", elsewhere.path());
    root_.write("docs/c.txt", "c");
    auto moved = set_aside("c.txt");
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    // The number goes to the folder level that was blocked; the file keeps its plain name inside
    // the new folder.
    EXPECT_EQ(*moved, area_ + "/docs (2)/c.txt");
    EXPECT_EQ(areas_.read("copie locali/docs (2)/c.txt"), "c");
    EXPECT_FALSE(elsewhere.exists("c.txt"));
    EXPECT_FALSE(root_.exists("docs/c.txt"));
    // Clears the obstacle and "docs (2)" for the next round. remove_all deletes a link itself and
    // not what it points to.
    std::filesystem::remove_all(area_);
  }
}

TEST_F(AreaMove, AFileInTheWayOfTheAreaFailsNamingTheArea) {
  areas_.write("copie locali", "a file where the area goes");
  root_.write("docs/c.txt", "c");
  auto moved = set_aside("c.txt");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message, "Not a directory (os error 20): " + area_);
  EXPECT_EQ(moved.error().kind, FsErrorKind::NotADirectory);
  // The call fails while opening the area, before any move is tried, so the source is untouched.
  EXPECT_TRUE(root_.exists("docs/c.txt"));
}

TEST_F(AreaMove, AnAreaOnAnotherVolumeFailsAndLeavesTheEntry) {
  areas_.mkdir("mounted");
  root_.write("docs/e.txt", "e");
  // The mount is made in a child process, after it enters a mount namespace, so that the other
  // tests do not run with it in place.
  VELUCARTA_EXPECT_CHILD_OK(test::in_child([&]() -> std::string {
    if (auto refused = test::enter_mount_namespace(); !refused.empty()) return refused;
    if (auto refused = test::mount_at("", areas_ / "mounted"); !refused.empty()) return refused;
    test::ChildChecks checks;
    auto moved = move_into_area(areas_ / "mounted", RelPath({"docs", "e.txt"}), docs_.get(),
                                root_ / "docs/e.txt", false);
    checks.that(!moved, "the move across volumes fails");
    // error() may be called only on a failed result, so these checks are skipped if the move went
    // through.
    if (!moved) {
      // EXDEV comes back from the rename with at_target false, so the message names the source and
      // not the place in the area.
      checks.equal(moved.error().message,
                   "Invalid cross-device link (os error 18): " + (root_ / "docs/e.txt"), "message");
      checks.that(moved.error().kind == FsErrorKind::Other, "kind Other");
    }
    checks.that(root_.exists("docs/e.txt"), "entry left in place");
    // The folders made on the way stay.
    checks.that(areas_.exists("mounted/docs"), "target folder kept");
    return checks.verdict();
  }));
}

}  // namespace fs_posix_area_test
}  // namespace
}  // namespace platform::std_fs
