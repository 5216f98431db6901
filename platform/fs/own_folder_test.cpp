/*
 * Runs make_own_folder against real folders in a scratch directory and checks both the result it
 * returns and the mode bits left on disk. The cases follow its decisions in turn: a folder to
 * create, one of ours to narrow or leave, a link or another user's folder to leave alone, and
 * names where no folder can stand.
 */
#include "platform/fs/own_folder.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"

namespace platform::std_fs {
namespace {
namespace fs_own_folder_test {

using test::ScopedUmask;
using test::ScratchDir;
using ::testing::Eq;
using ::testing::Field;
using ::testing_support::IsOkAndHolds;

TEST(OwnFolder, AMissingFolderAndItsMissingParentsAreTheOwnersAloneWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the 0700 found below must come from the function
  // itself.
  const ScopedUmask permissive(0);
  ScratchDir home;
  home.mkdir(".config");
  ::chmod((home / ".config").c_str(), 0755);
  EXPECT_THAT(make_own_folder(home / ".config/velucarta/stati/abc"),
              IsOkAndHolds(Eq(OwnFolder::Closed)));
  // The intermediate folders are checked too, because a wrong mode on a parent would not show in
  // the last one.
  for (const char* made :
       {".config/velucarta", ".config/velucarta/stati", ".config/velucarta/stati/abc"}) {
    EXPECT_EQ(home.mode(made), 0700u) << made;
  }
  EXPECT_EQ(home.mode(".config"), 0755u) << "a parent that was there is the user's";
}

TEST(OwnFolder, AFolderOfOursOpenToOthersIsNarrowedToItsOwnersBits) {
  struct Case {
    std::uint32_t found;
    std::uint32_t left;
    OwnFolder result;
  };
  // Only group and other bits are removed. 02775 keeps its set-group-ID bit and becomes 02700, and
  // 0500 is already closed, so the owner's write bit is not added.
  const std::vector<Case> cases = {
      {0755, 0700, OwnFolder::Narrowed},   {0711, 0700, OwnFolder::Narrowed},
      {0770, 0700, OwnFolder::Narrowed},   {0777, 0700, OwnFolder::Narrowed},
      {0700, 0700, OwnFolder::Closed},     {0500, 0500, OwnFolder::Closed},
      {02775, 02700, OwnFolder::Narrowed},
  };
  for (const Case& c : cases) {
    // The trace prints the mode in decimal, so 0755 appears as 493.
    SCOPED_TRACE(c.found);
    ScratchDir home;
    home.mkdir("velucarta");
    ASSERT_EQ(::chmod((home / "velucarta").c_str(), c.found), 0);
    home.write("velucarta/impostazioni.json", "{}");
    EXPECT_THAT(make_own_folder(home / "velucarta"), IsOkAndHolds(Eq(c.result)));
    EXPECT_EQ(home.mode("velucarta"), c.left);
    EXPECT_EQ(home.read("velucarta/impostazioni.json"), "{}");
  }
}

TEST(OwnFolder, ALinkAtOurNameIsUsedButItsFolderLeftAsItIs) {
  ScratchDir home;
  home.mkdir("dotfiles/velucarta");
  ::chmod((home / "dotfiles/velucarta").c_str(), 0755);
  // The link's name comes first and its target second, the reverse of the system call.
  home.symlink("velucarta", home / "dotfiles/velucarta");
  EXPECT_THAT(make_own_folder(home / "velucarta"), IsOkAndHolds(Eq(OwnFolder::Foreign)));
  EXPECT_EQ(home.mode("dotfiles/velucarta"), 0755u);
}

TEST(OwnFolder, AnotherUsersFolderIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  ScratchDir home;
  home.mkdir("velucarta");
  ::chmod((home / "velucarta").c_str(), 0755);
  // Ownership is decided before the mode, so 0755 is not narrowed here even though root could do
  // it.
  ASSERT_EQ(::chown((home / "velucarta").c_str(), 65534, 65534), 0);
  EXPECT_THAT(make_own_folder(home / "velucarta"), IsOkAndHolds(Eq(OwnFolder::Foreign)));
  EXPECT_EQ(home.mode("velucarta"), 0755u);
}

TEST(OwnFolder, SomethingOtherThanAFolderAtTheNameIsAnError) {
  ScratchDir home;
  home.write("file", "x");
  home.symlink("to-file", home / "file");
  home.symlink("dangling", home / "nowhere");
  // Covers a plain file, a link to one, a path that runs through a file, and a link to nothing.
  for (const char* name : {"file", "to-file", "file/below", "dangling"}) {
    SCOPED_TRACE(name);
    const auto made = make_own_folder(home / name);
    ASSERT_FALSE(made.has_value());
    // The message has to name the path, since the error code alone would not tell which folder
    // failed.
    EXPECT_NE(made.error().message.find(home / name), std::string::npos) << made.error().message;
  }
  EXPECT_EQ(home.read("file"), "x");
}

}  // namespace fs_own_folder_test
}  // namespace
}  // namespace platform::std_fs
