/*
 * Checks the reserved-name answer for paths in special folders and the comparison behind it, on
 * Linux, Windows and macOS policies. The policy tests compare the wrapper with the bare inner
 * policy, so they hold whatever the inner rules say. The map tests ask SpecialFolders directly and
 * follow it through replaced, removed and doubled keys.
 */
#include "service/state/special_folders.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/unicode.h"

namespace service {
namespace {
namespace state_special_folders_test {

using platform::NameIssue;
using platform::NamePlatform;
using platform::NamePolicy;
using Path = platform::RelPath;

constexpr NamePolicy kLinux(NamePlatform::Linux);
constexpr NamePolicy kWindows(NamePlatform::Windows);
constexpr NamePolicy kMacOs(NamePlatform::MacOs);

constexpr std::string_view kShares = "Condivisi con me";

// A fresh map for each caller with only the shares folder set, so no test sees another's changes.
std::shared_ptr<SpecialFolders> with_shares() {
  auto folders = std::make_shared<SpecialFolders>();
  folders->set(special_folder_key::kShared, kShares);
  return folders;
}

TEST(SpecialFolderPolicyTest, PathsStartingInASpecialFolderAreReserved) {
  const SpecialFolderPolicy policy(kLinux, with_shares());
  struct Case {
    Path path;
    std::optional<NameIssue> expected;
  };
  // Only the first component counts, and it has to match whole: the same name one level down, a
  // longer name and a shorter one all pass. The empty path is the root, which must pass although
  // it has no component to compare.
  const Case cases[] = {
      {{"Condivisi con me"}, NameIssue::reserved_name()},
      {{"Condivisi con me", "Progetti (di Anna)", "a.txt"}, NameIssue::reserved_name()},
      {{"Documenti", "Condivisi con me"}, std::nullopt},
      {{"Documenti", "Condivisi con me", "a.txt"}, std::nullopt},
      {{"Condivisi con me (2)"}, std::nullopt},
      {{"Condivisi"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy.check_path_length(10, c.path), c.expected) << ::testing::PrintToString(c.path);
  }
}

TEST(SpecialFolderPolicyTest, ReservedWinsOverTooLongAndOtherPathsGetTheInnerAnswer) {
  const SpecialFolderPolicy policy(kLinux, with_shares());
  // The long second component gives the inner policy something to object to, so a reserved answer
  // here shows that the folder check comes first.
  const Path inside{"Condivisi con me", std::string(300, 'a')};
  EXPECT_EQ(policy.check_path_length(4000, inside), NameIssue::reserved_name());
  const Path outside{"Documenti", std::string(300, 'a')};
  EXPECT_EQ(policy.check_path_length(4000, outside), kLinux.check_path_length(4000, outside));
  // Proves that the inner policy does object to this path; without it the equality above could
  // hold between two empty answers.
  ASSERT_TRUE(kLinux.check_path_length(4000, outside).has_value());
}

TEST(SpecialFolderPolicyTest, OtherOperationsAnswerAsTheInnerPolicy) {
  // A mix of plain, odd, empty and overlong names, with the same accented word in composed and
  // decomposed form. The special folder's own name is among them, because only the path check
  // treats it differently.
  const std::vector<std::string> names{"Condivisi con me",
                                       "a:b",
                                       "CON",
                                       "Thumbs.db",
                                       "~$nota.docx",
                                       "x.",
                                       "",
                                       "..",
                                       "Per\u00f2",
                                       std::string(300, 'e'),
                                       "Pero\u0300"};
  for (const NamePolicy inner : {kLinux, kWindows, kMacOs}) {
    const SpecialFolderPolicy policy(inner, with_shares());
    EXPECT_EQ(policy.platform(), inner.platform());
    EXPECT_EQ(policy.path_limit(), inner.path_limit());
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(platform::variant_name(inner.platform())) + " " + name);
      EXPECT_EQ(policy.validate_name(name), inner.validate_name(name));
      EXPECT_EQ(policy.normalize_name(name), inner.normalize_name(name));
      EXPECT_EQ(policy.is_os_junk(name), inner.is_os_junk(name));
      EXPECT_EQ(policy.name_len(name), inner.name_len(name));
    }
  }
}

// The policy is built once over an empty map and keeps the shared pointer, so each later change
// has to show in its next answer without building it again.
TEST(SpecialFolderPolicyTest, FollowsTheSharedMapAsTheFleetChangesIt) {
  auto folders = std::make_shared<SpecialFolders>();
  const SpecialFolderPolicy policy(kLinux, folders);
  const Path path{"Spazi di lavoro", "a.txt"};
  EXPECT_EQ(policy.check_path_length(0, path), std::nullopt);
  folders->set(special_folder_key::kWorkspaces, "Spazi di lavoro");
  EXPECT_EQ(policy.check_path_length(0, path), NameIssue::reserved_name());
  // Setting the key again replaces its folder: the old name is free at once and the new one is
  // reserved.
  folders->set(special_folder_key::kWorkspaces, "Spazi di lavoro (Velucarta)");
  EXPECT_EQ(policy.check_path_length(0, path), std::nullopt);
  EXPECT_EQ(policy.check_path_length(0, Path{"Spazi di lavoro (Velucarta)"}),
            NameIssue::reserved_name());
  folders->remove(special_folder_key::kWorkspaces);
  EXPECT_EQ(policy.check_path_length(0, Path{"Spazi di lavoro (Velucarta)"}), std::nullopt);
}

TEST(SpecialFoldersTest, NamesCompareInTheAskingPolicysNormalForm) {
  auto folders = std::make_shared<SpecialFolders>();
  const std::string nfc = "Backup Plesk - Per\u00f2";
  const std::string nfd = platform::unicode::to_nfd(nfc);
  // Guards the table below: were both spellings the same bytes, the Linux rows for them would
  // contradict each other.
  ASSERT_NE(nfc, nfd);
  folders->set(special_folder_key::kPlesk, nfc);
  struct Case {
    NamePolicy policy;
    std::string name;
    bool special;
  };
  // Linux takes only the exact bytes, Windows also accepts another letter case, and macOS accepts
  // both Unicode spellings. The last row drops the accent altogether, which is a different name
  // even there.
  const Case cases[] = {
      {kLinux, nfc, true},
      {kLinux, nfd, false},
      {kLinux, "backup plesk - però", false},
      {kWindows, "BACKUP PLESK - PERÒ", true},
      {kWindows, "backup plesk - però", true},
      {kMacOs, nfd, true},
      {kMacOs, nfc, true},
      {kMacOs, "Backup Plesk - Pero", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folders->for_each(c.policy, c.name), c.special)
        << platform::variant_name(c.policy.platform()) << " " << c.name;
    const SpecialFolderPolicy policy(c.policy, folders);
    // The same question through the policy, with the name as first component and "x" below it.
    // Comparing with the reserved issue turns the answer into a bool, so any other issue would
    // count as not special.
    EXPECT_EQ(policy.check_path_length(0, Path{c.name, "x"}) == NameIssue::reserved_name(),
              c.special);
  }
  // A folder set in its decomposed spelling is found by the composed one under macOS.
  folders->set(special_folder_key::kPlesk, nfd);
  EXPECT_TRUE(folders->for_each(kMacOs, nfc));
  // The composed spelling was found on Linux before the key was set again; now only the decomposed
  // bytes are stored.
  EXPECT_FALSE(folders->for_each(kLinux, nfc));
}

// Three keys are held at once, so each step also shows that changing one leaves the folders of the
// others in place.
TEST(SpecialFoldersTest, SetReplacesAndRemoveForgetsOneKey) {
  SpecialFolders folders;
  EXPECT_FALSE(folders.for_each(kLinux, "Condivisi con me"));
  folders.remove(special_folder_key::kShared);  // not set: nothing happens
  folders.set(special_folder_key::kShared, "Condivisi con me");
  folders.set(special_folder_key::kPlesk, "Backup Plesk");
  folders.set(special_folder_key::kPleskAside, "Backup Plesk - copie locali");
  // Second set of the same key: "Backup Plesk" has to disappear from the index as well as from the
  // map, which the next checks ask for.
  folders.set(special_folder_key::kPlesk, "Backup Plesk (2)");
  EXPECT_TRUE(folders.for_each(kLinux, "Condivisi con me"));
  EXPECT_FALSE(folders.for_each(kLinux, "Backup Plesk"));
  EXPECT_TRUE(folders.for_each(kLinux, "Backup Plesk (2)"));
  EXPECT_TRUE(folders.for_each(kLinux, "Backup Plesk - copie locali"));
  folders.remove(special_folder_key::kPlesk);
  EXPECT_FALSE(folders.for_each(kLinux, "Backup Plesk (2)"));
  EXPECT_TRUE(folders.for_each(kLinux, "Backup Plesk - copie locali"));
  EXPECT_TRUE(folders.for_each(kLinux, "Condivisi con me"));
  // No key holds an empty name here, so an empty question matches nothing.
  EXPECT_FALSE(folders.for_each(kLinux, ""));
}

// Removing one key leaves a folder that another key names special.
TEST(SpecialFoldersTest, AFolderNamedByTwoKeysStaysSpecialUntilBothAreGone) {
  SpecialFolders folders;
  folders.set(special_folder_key::kPlesk, "Backup");
  folders.set(special_folder_key::kPleskArchive, "Backup");
  // The index is rebuilt from the keys that are left, so "Backup" is still listed once through the
  // archive key.
  folders.remove(special_folder_key::kPlesk);
  EXPECT_TRUE(folders.for_each(kLinux, "Backup"));
  folders.remove(special_folder_key::kPleskArchive);
  EXPECT_FALSE(folders.for_each(kLinux, "Backup"));
}

}  // namespace state_special_folders_test
}  // namespace
}  // namespace service
