// The personal engine lists the root while the fleet thread changes the special folders.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/root/personal_fs.h"
#include "testing/expected_matchers.h"

namespace service {
namespace {
namespace root_personal_fs_tsan_test {

using ::testing_support::IsOk;

using platform::NamePlatform;
using platform::NamePolicy;
using platform::std_fs::test::ScratchDir;

TEST(PersonalFsThreadsTest, RootListingsWhileTheFleetChangesTheSpecialFolders) {
  constexpr int kRounds = 300;
  ScratchDir dir;
  dir.mkdir("Condivisi con me");
  dir.mkdir("Backup Plesk");
  dir.mkdir("Progetti");
  auto folders = std::make_shared<SpecialFolders>();
  folders->set(special_folder_key::kShared, "Condivisi con me");
  auto fs = platform::StdFs::new_(dir.path());
  ASSERT_THAT(fs, IsOk());
  PersonalFs personal(std::move(*fs), NamePolicy(NamePlatform::Linux), folders);

  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      do {
        auto listed = personal.read_dir({});
        if (!listed) {
          ++wrong;
          continue;
        }
        bool progetti = false;
        for (const auto& entry : *listed) {
          // The steady key is always hidden, the personal folder always shown; the Plesk folder
          // comes and goes.
          if (entry.name == "Condivisi con me") ++wrong;
          if (entry.name == "Progetti") progetti = true;
        }
        if (!progetti) ++wrong;
      } while (writing.load());
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    folders->set(special_folder_key::kPlesk, "Backup Plesk");
    folders->remove(special_folder_key::kPlesk);
  }
  writing.store(false);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  auto last = personal.read_dir({});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->size(), 2u);  // Progetti and the Plesk folder, shown again
}

}  // namespace root_personal_fs_tsan_test
}  // namespace
}  // namespace service
