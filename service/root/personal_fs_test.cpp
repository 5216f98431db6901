/*
 * Runs the shared file system contract through the wrapper, then checks what the wrapper changes:
 * which names the listing of the root leaves out. The fixture builds a real folder tree and
 * registers three of its folders as special. Each `PersonalFs` it makes shares that registry, so a
 * test can change the registry afterwards and see the effect in the next listing. Failures are
 * compared with those of a plain `StdFs` on the same folder.
 */
#include "service/root/personal_fs.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"
#include "testing/fs/fs_contract.h"
#include "testing/fs/std_fs_target.h"

namespace service {
namespace {
namespace root_personal_fs_test {

using platform::NamePlatform;
using platform::NamePolicy;
using platform::RelPath;
using platform::StdFs;
using platform::std_fs::test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing_support::IsOk;

// The whole contract holds through the wrapper while no special folder is registered.
std::unique_ptr<test_support::FsContractTarget> make_personal_fs_target(
    const test_support::FsContractOptions& options) {
  // The target prepares the `StdFs`, and the lambda puts the wrapper around it. The registry is
  // empty, so nothing is filtered and the wrapper must behave as the file system it holds.
  return std::make_unique<test_support::StdFsTarget>(options, [](StdFs fs) {
    return std::make_unique<PersonalFs>(std::move(fs), NamePolicy(NamePlatform::Linux),
                                        std::make_shared<SpecialFolders>());
  });
}

}  // namespace root_personal_fs_test
}  // namespace
}  // namespace service

namespace test_support {
// Stands outside `service`, which is why that namespace is closed above and opened again below;
// the factory has to be declared before this line.
VELUCARTA_FS_CONTRACT(PersonalFs, service::root_personal_fs_test::make_personal_fs_target);
}  // namespace test_support

namespace service {
namespace {
namespace root_personal_fs_test {

// Keeps the order of the listing, which the file system does not promise; hence the unordered
// matchers in the tests.
std::vector<std::string> names(const std::vector<platform::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

class PersonalFsTest : public ::testing::Test {
 protected:
  PersonalFsTest() {
    dir_.mkdir("Spazi di lavoro/Uno");
    dir_.mkdir("Condivisi con me");
    dir_.mkdir("Backup Plesk");
    // The same names again one level down, where they have to stay visible.
    dir_.mkdir("Progetti/Spazi di lavoro");
    dir_.mkdir("Progetti/Condivisi con me");
    dir_.mkdir("spazi di lavoro");  // another letter case: another folder
    dir_.write("Progetti/a.txt", "x");
    folders_->set(special_folder_key::kWorkspaces, "Spazi di lavoro");
    folders_->set(special_folder_key::kShared, "Condivisi con me");
    folders_->set(special_folder_key::kPlesk, "Backup Plesk");
  }

  // `platform` selects only the rule for comparing names; the files lie on the same disk whichever
  // is passed. The registry is shared, not copied.
  PersonalFs make(NamePlatform platform = NamePlatform::Linux) {
    auto fs = StdFs::new_(dir_.path());
    EXPECT_THAT(fs, IsOk());
    return PersonalFs(std::move(*fs), NamePolicy(platform), folders_);
  }

  ScratchDir dir_;
  std::shared_ptr<SpecialFolders> folders_ = std::make_shared<SpecialFolders>();
};

TEST_F(PersonalFsTest, TheRootHidesTheRegisteredFolders) {
  PersonalFs fs = make();
  // An empty path is the root, the one folder whose listing is filtered.
  auto listed = fs.read_dir({});
  ASSERT_THAT(listed, IsOk());
  EXPECT_THAT(names(*listed), UnorderedElementsAre("Progetti", "spazi di lavoro"));
  auto detailed = fs.read_dir_detailed({});
  ASSERT_THAT(detailed, IsOk());
  EXPECT_THAT(names(detailed->entries), UnorderedElementsAre("Progetti", "spazi di lavoro"));
}

TEST_F(PersonalFsTest, OneLevelDownTheSameNamesShow) {
  PersonalFs fs = make();
  auto listed = fs.read_dir({"Progetti"});
  ASSERT_THAT(listed, IsOk());
  EXPECT_THAT(names(*listed), UnorderedElementsAre("Spazi di lavoro", "Condivisi con me", "a.txt"));
  auto detailed = fs.read_dir_detailed({"Progetti"});
  ASSERT_THAT(detailed, IsOk());
  // The two folders with special names and "a.txt".
  EXPECT_EQ(detailed->entries.size(), 3u);
  // Paths inside a special folder are not refused here.
  auto inside = fs.read_dir({"Spazi di lavoro"});
  ASSERT_THAT(inside, IsOk());
  EXPECT_THAT(names(*inside), ElementsAre("Uno"));
  auto meta = fs.metadata({"Spazi di lavoro"});
  ASSERT_THAT(meta, IsOk());
  ASSERT_TRUE(meta->has_value());
  EXPECT_EQ((*meta)->kind, platform::FsEntryKind::Dir);
}

TEST_F(PersonalFsTest, ARemovedEntrysFolderShowsAgain) {
  PersonalFs fs = make();
  // `fs` was made before this change, so the listing below shows that names are tested against the
  // registry as it stands now.
  folders_->remove(special_folder_key::kPlesk);
  auto listed = fs.read_dir({});
  ASSERT_THAT(listed, IsOk());
  EXPECT_THAT(names(*listed), UnorderedElementsAre("Progetti", "spazi di lavoro", "Backup Plesk"));
  // Hiding goes by the registered name, not by a fixed set of folders: "Progetti" disappears as
  // soon as a key points to it, while "Backup Plesk", no longer registered, stays.
  folders_->set(special_folder_key::kPleskAside, "Progetti");
  listed = fs.read_dir({});
  ASSERT_THAT(listed, IsOk());
  EXPECT_THAT(names(*listed), UnorderedElementsAre("spazi di lavoro", "Backup Plesk"));
}

TEST_F(PersonalFsTest, LinksWithASpecialNameLeaveTheSkippedList) {
  // The real folder has to go first, because the link takes its name.
  std::filesystem::remove_all(dir_ / "Condivisi con me");
  dir_.symlink("Condivisi con me", "/etc");
  dir_.symlink("altro", "/etc");
  PersonalFs fs = make();
  auto detailed = fs.read_dir_detailed({});
  ASSERT_THAT(detailed, IsOk());
  // "altro" shows that other links are still reported, so the filter has not simply emptied the
  // list.
  EXPECT_THAT(detailed->links, ElementsAre("altro"));
}

TEST_F(PersonalFsTest, ComparesInThePolicysNormalForm) {
  // Another spelling of a registered name is the same folder where the platform says so; on
  // Linux both spellings are folders of their own.
  folders_->set(special_folder_key::kPleskArchive, "Caf\u00e9");
  dir_.mkdir("Cafe\u0301");
  dir_.mkdir("CAF\u00c9");
  struct Case {
    NamePlatform platform;
    const char* name;
    bool shown;
  } cases[] = {
      {NamePlatform::MacOs, "Cafe\u0301", false},  {NamePlatform::MacOs, "CAF\u00c9", false},
      {NamePlatform::Windows, "CAF\u00c9", false}, {NamePlatform::Linux, "Cafe\u0301", true},
      {NamePlatform::Linux, "CAF\u00c9", true},
  };
  for (const Case& c : cases) {
    // The tree and the registry are the same for each case; only the policy differs, so a change
    // in the result comes from the comparison.
    PersonalFs fs = make(c.platform);
    auto listed = fs.read_dir({});
    ASSERT_THAT(listed, IsOk());
    const std::vector<std::string> shown = names(*listed);
    // Looks for the one name, since the other folders of the fixture are listed too.
    EXPECT_EQ(std::find(shown.begin(), shown.end(), c.name) != shown.end(), c.shown)
        << variant_name(c.platform) << " " << c.name;
  }
}

TEST_F(PersonalFsTest, AFailedListingPassesUnfiltered) {
  auto fs = StdFs::new_(dir_.path());
  ASSERT_THAT(fs, IsOk());
  // The plain file system gives the reference error; the wrapper has to pass on the same kind and
  // message.
  const auto plain_missing = fs->read_dir({"missing"});
  PersonalFs personal = make();
  const auto missing = personal.read_dir({"missing"});
  ASSERT_FALSE(missing.has_value());
  ASSERT_FALSE(plain_missing.has_value());
  EXPECT_EQ(missing.error().kind, plain_missing.error().kind);
  EXPECT_EQ(missing.error().message, plain_missing.error().message);
  // The root itself gone: the root listing fails as the plain one does.
  ScratchDir other;
  std::filesystem::create_directory(other / "root");
  auto plain = StdFs::new_(other / "root");
  // Two instances on one folder: the wrapper takes over `root_fs`, and `plain` remains for the
  // comparison.
  auto root_fs = StdFs::new_(other / "root");
  ASSERT_TRUE(plain.has_value() && root_fs.has_value());
  PersonalFs wrapped(std::move(*root_fs), NamePolicy(NamePlatform::Linux), folders_);
  // Removed only after both are open, so that the failure comes from the listing and not from
  // `new_`.
  std::filesystem::remove(other / "root");
  const auto root_listing = wrapped.read_dir_detailed({});
  const auto plain_listing = plain->read_dir_detailed({});
  ASSERT_FALSE(root_listing.has_value());
  ASSERT_FALSE(plain_listing.has_value());
  // Covers the path where filtering would normally happen: without a listing there is nothing to
  // filter, and the error comes back whole.
  EXPECT_EQ(root_listing.error(), plain_listing.error());
  EXPECT_EQ(wrapped.root_text(), plain->root_text());
  EXPECT_EQ(wrapped.root_len(), plain->root_len());
}

}  // namespace root_personal_fs_test
}  // namespace
}  // namespace service
