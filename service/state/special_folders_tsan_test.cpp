// The personal engine's threads read the special folders while the fleet thread changes them.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/state/special_folders.h"

namespace service {
namespace {
namespace state_special_folders_tsan_test {

using platform::NamePlatform;
using platform::NamePolicy;

// Three readers question the map while this thread changes it 2000 times. The shares key is never
// touched meanwhile, so a reader that misses it has seen an index caught in the middle of a
// rebuild.
TEST(SpecialFoldersThreadsTest, ReadersSeeTheSteadyKeyWhileAWriterChangesTheOthers) {
  constexpr int kRounds = 2000;
  constexpr int kReaders = 3;
  auto folders = std::make_shared<SpecialFolders>();
  // Set before the first thread starts, so no reader can miss it merely by being early.
  folders->set(special_folder_key::kShared, "Condivisi con me");

  std::atomic<bool> writing{true};
  std::atomic<std::size_t> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    // `r` is captured by value because the loop goes on changing it; the other captures are
    // references to locals that outlive the threads thanks to the joins below.
    readers.emplace_back([&, r] {
      const SpecialFolderPolicy policy(
          NamePolicy(r == 0 ? NamePlatform::Windows : NamePlatform::Linux), folders);
      const platform::RelPath inside{"Condivisi con me", "a.txt"};
      const platform::RelPath other{"Backup Plesk", "a.txt"};
      // Tests the flag at the end, so even a reader that starts after the writer has finished asks
      // once.
      do {
        if (policy.check_path_length(0, inside) != platform::NameIssue::reserved_name()) ++misses;
        // Special or not, depending on the moment; it must only be asked safely.
        (void)policy.check_path_length(0, other);
        (void)folders->for_each(NamePolicy(policy.platform()), "Spazi di lavoro 1");
      } while (writing.load());
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    folders->set(special_folder_key::kPlesk, "Backup Plesk");
    folders->set(special_folder_key::kWorkspaces, "Spazi di lavoro " + std::to_string(round));
    folders->remove(special_folder_key::kPlesk);
    // The last round is 1999, and 1999 % 3 is 1, so its workspaces folder stays set for the final
    // check.
    if (round % 3 == 0) folders->remove(special_folder_key::kWorkspaces);
  }
  writing.store(false);
  // The joins come before the count is read, so every miss is in it.
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(misses.load(), 0u);
  EXPECT_FALSE(folders->for_each(NamePolicy(NamePlatform::Linux), "Backup Plesk"));
  EXPECT_TRUE(folders->for_each(NamePolicy(NamePlatform::Linux),
                                "Spazi di lavoro " + std::to_string(kRounds - 1)));
}

}  // namespace state_special_folders_tsan_test
}  // namespace
}  // namespace service
