/*
 * Checks which folders a remote wipe is told to treat as the application's own and which cache it
 * may empty. Each case turns a set of base folders into an application, asks `wipe_scope` and
 * compares the lists. The folders lie in a real scratch directory, because the comparison of
 * spellings and links goes through the file system.
 */
#include "app/bridge/wipe_reaction.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app.h"
#include "platform/fs/posix_test_support.h"
#include "testing/manual_clock.h"

namespace {
namespace bridge_wipe_reaction_test {

using platform::std_fs::test::ScratchDir;

TEST(WipeScope, NamesOurFoldersOnceAndEmptiesOnlyACacheApartFromThem) {
  const ScratchDir home;
  const std::string h = home.path();
  std::filesystem::create_directories(h + "/data/velucarta");
  // The link must lead to an existing folder, as links are resolved only along the part of a path
  // that exists.
  std::filesystem::create_symlink(h + "/data", h + "/link-to-data");
  struct Case {
    const char* what;
    // In the order home, configuration, data, cache. The application's own subfolder is added to
    // each base except home, so `h + "/conf"` is expected as `h + "/conf/velucarta"`.
    app::FolderEnvironment environment;
    std::vector<std::string> app_folders;
    std::vector<std::string> clear_folders;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"every folder apart",
       {h, h + "/conf", h + "/data", h + "/cache"},
       {h + "/data/velucarta", h + "/conf/velucarta"},
       {h + "/cache/velucarta"},
       h},
      {"data and configuration in one base folder",
       {h, h + "/base", h + "/base", h + "/cache"},
       {h + "/base/velucarta"},
       {h + "/cache/velucarta"},
       h},
      {"the cache is the data folder spelt otherwise",
       {h, h + "/conf", h + "/data", h + "/data/"},
       {h + "/data/velucarta", h + "/conf/velucarta"},
       {},
       h},
      {"the cache is the data folder through a link",
       {h, h + "/conf", h + "/data", h + "/link-to-data"},
       {h + "/data/velucarta", h + "/conf/velucarta"},
       {},
       h},
      {"the cache holds the configuration folder",
       {h, h + "/cache/velucarta/conf", h + "/data", h + "/cache"},
       {h + "/data/velucarta", h + "/cache/velucarta/conf/velucarta"},
       {},
       h},
      {"the cache inside the data folder",
       {h, h + "/conf", h + "/data", h + "/data/velucarta/cache"},
       {h + "/data/velucarta", h + "/conf/velucarta"},
       {h + "/data/velucarta/cache/velucarta"},
       h},
      {"no home: only what the variables name",
       {std::nullopt, std::nullopt, h + "/data", std::nullopt},
       {h + "/data/velucarta"},
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const app::App app(app::AppFolders::from(c.environment),
                       std::make_shared<test_support::ManualClock>());
    const service::WipeScope scope = app::bridge::wipe_scope(app);
    // The order counts too: data before configuration, and a shared folder once.
    EXPECT_EQ(scope.app_folders, c.app_folders);
    EXPECT_EQ(scope.clear_folders, c.clear_folders);
    EXPECT_EQ(scope.home, c.home);
    // The very same clock object, not an equal one.
    EXPECT_EQ(scope.clock, app.shared_clock());
  }
}

}  // namespace bridge_wipe_reaction_test
}  // namespace
