/*
 * Tries forbidden_root_reason on a scratch tree holding a home folder, an own folder below it and
 * a link to each. The fixture builds the tree for each test and supplies the home and own folder
 * paths, which the tests pass on or leave out. Real system paths such as /usr are only named,
 * never written to.
 */
#include "service/root/root_rules.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/canonical_path.h"
#include "platform/fs/posix_test_support.h"

namespace service {
namespace {
namespace root_root_rules_test {

using platform::std_fs::test::ScratchDir;

class RootRules : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("home/anna/Documents/Sync");
    dir_.mkdir("home/anna/.local/share/velucarta");
    dir_.mkdir("real");
    dir_.symlink("home-link", dir_ / "home/anna");
    dir_.symlink("own-link", dir_ / "home/anna/.local/share/velucarta");
  }

  bool allowed(const std::string& folder) {
    return forbidden_root_reason(folder, home_, own_).has_value();
  }

  ScratchDir dir_;
  // Both paths are formed from dir_, so dir_ must stay declared above them: members are
  // initialised in that order. SetUp creates the folders afterwards.
  std::optional<std::string> home_ = dir_ / "home/anna";
  std::vector<std::string> own_{dir_ / "home/anna/.local/share/velucarta"};
};

TEST_F(RootRules, TableOfFolders) {
  struct Case {
    std::string folder;
    bool allowed;
  } cases[] = {
      {dir_ / "home/anna/Documents/Sync", true},
      {dir_ / "home/anna/Not yet made", true},  // need not exist
      {"", false},                              // not absolute
      {"Sync", false},
      {"./Sync", false},
      {"/", false},  // no parent
      {"//", false},
      {"/..", false},
      {dir_ / "home/anna", false},  // the home folder itself
      {dir_ / "home/anna/", false},
      {dir_ / "home-link", false},                              // the home folder through a link
      {dir_ / "home/anna/.local/share/velucarta", false},       // an own folder
      {dir_ / "home/anna/.local/share/velucarta/x", false},     // inside one
      {dir_ / "home/anna/.local", false},                       // holding one
      {dir_ / "own-link/inside", false},                        // inside one, through a link
      {dir_ / "home/anna/.local/share/velucarta-other", true},  // a sibling with a longer name
      {"/tmp", false},
      {"/usr", false},
      {"/Library", false},
      {"/private", false},
      {"/tmp/velucarta-not-there/Sync", true},  // inside a system folder
      {"/USR-not-there", true},
      {"/Volumes-not-there", true},
  };
  for (const Case& c : cases) {
    // Called directly rather than through allowed(), because a refusal's error kind is checked
    // too.
    auto verdict = forbidden_root_reason(c.folder, home_, own_);
    EXPECT_EQ(verdict.has_value(), c.allowed) << c.folder;
    if (!verdict) {
      EXPECT_EQ(verdict.error().kind, ServiceErrorKind::LocalFolder) << c.folder;
    }
  }
}

TEST_F(RootRules, WithoutHomeOrOwnFoldersOnlyThePathRulesApply) {
  // The table refuses this same folder as the home. With no home and no own folders given, no rule
  // catches it.
  EXPECT_TRUE(forbidden_root_reason(dir_ / "home/anna", std::nullopt, {}).has_value());
  EXPECT_FALSE(forbidden_root_reason("/etc", std::nullopt, {}).has_value());
  // A link that resolves to a system folder is that folder.
  dir_.symlink("etc-link", "/etc");
  EXPECT_FALSE(forbidden_root_reason(dir_ / "etc-link", std::nullopt, {}).has_value());
}

// The rules do not ask what stands at the path, so a file or a fifo passes them. Whether it is a
// folder is a separate question, which bring_up asks before it opens the root.
TEST_F(RootRules, AFileOrFifoIsJudgedByItsPathAsGiven) {
  dir_.write("home/anna/file", "x");
  dir_.fifo("home/anna/pipe");
  EXPECT_TRUE(allowed(dir_ / "home/anna/file"));
  EXPECT_TRUE(allowed(dir_ / "home/anna/pipe"));
}

}  // namespace root_root_rules_test
}  // namespace
}  // namespace service
