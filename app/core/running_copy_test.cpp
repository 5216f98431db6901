/*
 * Checks the detection of the running copy and the decision to replace it, mostly against real
 * files in a scratch folder. Files builds that folder, with a link playing the part of
 * /proc/self/exe, and the tests hand its paths to the code through CopyProbe or RunningCopy. Only
 * the link parsing test needs no files, since it passes in its own answer to whether a path
 * exists. The write permission test runs in a child process, so that a change of user does not
 * reach the other tests.
 */
#include "app/core/running_copy.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"

namespace app::updates {
namespace {
namespace core_running_copy_test {

// A folder with a program, another file, a link standing for /proc/self/exe and a link to the
// program.
struct Files {
  // Declared first because members are initialised in order and the paths below are built from
  // dir.path().
  platform::std_fs::test::ScratchDir dir;
  std::string program = dir.path() + "/Velucarta.AppImage";
  std::string other = dir.path() + "/Other.AppImage";
  std::string self_exe = dir.path() + "/exe";
  std::string alias = dir.path() + "/alias";
  std::string list = dir.path() + "/velucarta.list";

  Files() {
    // The temporary stream closes at the end of the statement, so the file exists with its content
    // before the links are made.
    std::ofstream(program) << "program";
    std::ofstream(other) << "other";
    std::filesystem::create_symlink(program, self_exe);
    std::filesystem::create_symlink(program, alias);
  }
};

TEST(DetectRunningCopy, TellsThePackagingFromTheFilesThemselves) {
  Files f;
  const auto with = [&](std::optional<std::string> appimage, std::optional<std::string> listed) {
    // Without a listed value no list is written, and detection then meets a missing file, which
    // counts as not listed.
    if (listed) std::ofstream(f.list) << "/usr\n/usr/bin\n" << *listed << "\n";
    return detect_running_copy(
        CopyProbe{.self_exe = f.self_exe, .appimage = std::move(appimage), .dpkg_list = f.list});
  };
  // In the rows whose variable does not match, the program is still expected, because it then
  // comes from the self_exe link and not from the variable.
  const struct {
    std::string name;
    std::optional<std::string> appimage;
    std::optional<std::string> listed;
    RunningCopy copy;
  } rows[] = {
      {"$APPIMAGE names the running file",
       f.program,
       std::nullopt,
       {.program = f.program, .packaging = Packaging::AppImage}},
      {"$APPIMAGE names a link to it: the file is the program",
       f.alias,
       std::nullopt,
       {.program = f.program, .packaging = Packaging::AppImage}},
      {"$APPIMAGE names another file",
       f.other,
       std::nullopt,
       {.program = f.program, .packaging = Packaging::Unknown}},
      {"$APPIMAGE names nothing",
       f.dir.path() + "/missing",
       std::nullopt,
       {.program = f.program, .packaging = Packaging::Unknown}},
      {"the package's list names the program",
       std::nullopt,
       f.program,
       {.program = f.program, .packaging = Packaging::Deb}},
      {"the package's list names another file",
       std::nullopt,
       f.other,
       {.program = f.program, .packaging = Packaging::Unknown}},
      {"the package's list names only a part of it",
       std::nullopt,
       f.program.substr(0, f.program.size() - 1),
       {.program = f.program, .packaging = Packaging::Unknown}},
  };
  for (const auto& row : rows) {
    // A list left by the row before would turn a later row's Unknown into Deb.
    std::filesystem::remove(f.list);
    EXPECT_EQ(with(row.appimage, row.listed), row.copy) << row.name;
  }
  // With the link gone readlink fails, so the program stays empty and the result equals a default
  // RunningCopy.
  std::filesystem::remove(f.self_exe);
  EXPECT_EQ(with(std::nullopt, std::nullopt), RunningCopy{}) << "no link to read";
}

TEST(ProgramFromLink, AProgramReplacedWhileRunningIsFoundAtItsPath) {
  // Stands in for the disk: the second entry really ends in the suffix, while /gone/velucarta is
  // absent both with and without it.
  const std::set<std::string> present = {"/usr/bin/velucarta", "/opt/odd (deleted)"};
  const auto exists = [&](const std::string& path) { return present.contains(path); };
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"/usr/bin/velucarta", "/usr/bin/velucarta"},
      {"/usr/bin/velucarta (deleted)", "/usr/bin/velucarta"},
      {"/gone/velucarta (deleted)", std::nullopt},
      // A name that really ends so is kept as it is.
      {"/opt/odd (deleted)", "/opt/odd (deleted)"},
  };
  for (const auto& [link, expected] : rows) {
    EXPECT_EQ(program_from_link(link, exists), expected) << link;
  }
}

// The rows go through each early refusal of can_replace: the packaging, the missing name, and the
// lstat check that turns away links, folders and absent files.
TEST(CanReplace, OnlyAPlainFileInAWritableFolderThatNoPackageManagerOwns) {
  Files f;
  std::filesystem::create_directory(f.dir.path() + "/folder");
  const struct {
    std::string name;
    RunningCopy copy;
    bool replaceable;
  } rows[] = {
      {"a plain copy", {.program = f.program, .packaging = Packaging::Unknown}, true},
      {"an AppImage", {.program = f.program, .packaging = Packaging::AppImage}, true},
      {"the Debian package's", {.program = f.program, .packaging = Packaging::Deb}, false},
      {"an unnamed program", {.program = std::nullopt, .packaging = Packaging::Unknown}, false},
      {"a link", {.program = f.alias, .packaging = Packaging::Unknown}, false},
      {"a folder", {.program = f.dir.path() + "/folder", .packaging = Packaging::Unknown}, false},
      {"a missing file",
       {.program = f.dir.path() + "/gone", .packaging = Packaging::Unknown},
       false},
  };
  for (const auto& row : rows) EXPECT_EQ(can_replace(row.copy), row.replaceable) << row.name;
}

TEST(CanReplace, NotInAFolderThisProcessMayNotWrite) {
  Files f;
  const std::string verdict = platform::std_fs::test::in_child([&]() -> std::string {
    // Mode 0555 leaves reading and entering the folder but takes away writing, which is what the
    // access call asks about.
    if (::chmod(f.dir.path().c_str(), 0555) != 0) return "chmod failed";
    // Root passes the write check whatever the mode says, so the test proves something only as an
    // ordinary user.
    if (::geteuid() == 0) {
      if (auto dropped = platform::std_fs::test::drop_privileges(); !dropped.empty()) {
        return dropped;
      }
    }
    const RunningCopy copy{.program = f.program, .packaging = Packaging::Unknown};
    // An empty string is the pass; any other text is the reason shown when the comparison below
    // fails.
    return can_replace(copy) ? "replaceable" : "";
  });
  ::chmod(f.dir.path().c_str(), 0755);
  if (verdict.starts_with(platform::std_fs::test::kSkip)) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "");
}

}  // namespace core_running_copy_test
}  // namespace
}  // namespace app::updates
