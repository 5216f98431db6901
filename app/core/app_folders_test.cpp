/*
 * Covers folder resolution, the start's permission pass, the product identifier and the sharing
 * between handle copies. Resolution is tested on plain values passed in, so the real environment
 * plays no part. The permission pass runs on a scratch directory with real modes and a symbolic
 * link, and is judged by both the modes left behind and the log lines written. The last cases need
 * no disk at all.
 */
#include "app/core/app_folders.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/core/app.h"
#include "app/core/product.h"
#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"

namespace app {
namespace {
namespace core_app_folders_test {

using Text = std::optional<std::string>;
using platform::std_fs::test::ScratchDir;

TEST(AppFolders, FollowTheBaseDirectoryRules) {
  struct Case {
    const char* what;
    FolderEnvironment environment;
    Text config, local_data, cache, home;
  };
  const Text none;
  const Case cases[] = {
      {"variables used as given",
       {"/home/a", "/x/conf", "/x/data", "/x/cache"},
       "/x/conf/velucarta",
       "/x/data/velucarta",
       "/x/cache/velucarta",
       "/home/a"},
      {"unset variables fall back below home",
       {"/home/a", none, none, none},
       "/home/a/.config/velucarta",
       "/home/a/.local/share/velucarta",
       "/home/a/.cache/velucarta",
       "/home/a"},
      {"empty and relative variables are ignored",
       {"/home/a/", "", "rel/data", "./cache"},
       "/home/a/.config/velucarta",
       "/home/a/.local/share/velucarta",
       "/home/a/.cache/velucarta",
       "/home/a/"},
      {"no absolute home: only absolute variables name a folder",
       {"home/a", "/x/conf", "", none},
       "/x/conf/velucarta",
       none,
       none,
       none},
      {"no home at all", {none, none, none, none}, none, none, none, none},
      {"a trailing slash is not doubled",
       {"/", "/x/conf/", none, none},
       "/x/conf/velucarta",
       "/.local/share/velucarta",
       "/.cache/velucarta",
       "/"},
  };
  for (const Case& c : cases) {
    const AppFolders folders = AppFolders::from(c.environment);
    EXPECT_EQ(folders.config_dir(), c.config) << c.what;
    // The data folder is the configuration folder under a second name, so both are held to the
    // same expectation.
    EXPECT_EQ(folders.data_dir(), c.config) << c.what;
    EXPECT_EQ(folders.local_data_dir(), c.local_data) << c.what;
    EXPECT_EQ(folders.cache_dir(), c.cache) << c.what;
    EXPECT_EQ(folders.home_dir(), c.home) << c.what;
  }
}

TEST(AppFolders, TheStartClosesOurFoldersOpenToOthersAndLeavesAFolderWeDidNotMake) {
  ScratchDir home;
  // Builds three situations: a configuration folder of ours open to others, a data folder that is
  // a link to a folder kept elsewhere, and no cache folder.
  home.write("conf/velucarta/impostazioni.json", "{}");
  ::chmod((home / "conf/velucarta").c_str(), 0755);
  ::chmod((home / "conf").c_str(), 0755);
  // The user keeps the data folder elsewhere and links it in.
  home.mkdir("altrove/velucarta");
  ::chmod((home / "altrove/velucarta").c_str(), 0755);
  home.mkdir("data");
  home.symlink("data/velucarta", home / "altrove/velucarta");
  // The log has to be open before the pass runs, since the expected lines are read back from its
  // folder.
  ASSERT_TRUE(service::logfile::init(home / "logs").has_value());
  const AppFolders folders =
      AppFolders::from({home.path(), home / "conf", home / "data", home / "cache"});

  // Two passes stand for two program starts. The first changes the configuration folder from 0755
  // to 0700, so the second finds it already closed; the linked folder stays 0755, yet its warning
  // must still appear once.
  for (int start = 0; start < 2; ++start) folders.close_existing();

  EXPECT_EQ(home.mode("conf/velucarta"), 0700u);
  EXPECT_EQ(home.read("conf/velucarta/impostazioni.json"), "{}");
  EXPECT_EQ(home.mode("conf"), 0755u) << "the configuration home is the user's";
  // Read at the link's target: the pass must not change permissions through the link.
  EXPECT_EQ(home.mode("altrove/velucarta"), 0755u);
  EXPECT_FALSE(home.exists("cache")) << "a missing folder waits for its first use";
  // Each said once, the second start finding nothing new to say.
  EXPECT_EQ(test_support::log_lines_in(home / "logs"),
            (std::vector<std::string>{
                "INFO cartella aperta ad altri utenti, ora riservata al proprietario: " +
                    (home / "conf/velucarta"),
                "AVVISO cartella non creata dal programma, permessi lasciati come sono: " +
                    (home / "data/velucarta"),
            }));
}

// The application identifier is the single-instance bus name and the keychain's service: a
// name the bus refuses would stop the program at start.
TEST(Product, IdentifierIsAValidBusName) {
  const std::string_view id = product::kAppId;
  ASSERT_LE(id.size(), 255u);
  std::size_t elements = 0;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing dot is caught. "a.bc" gives "a" at 0 and "bc" at 2,
  // then start becomes 5 and the loop ends; "a." comes back with start 2, equal to its size, and
  // fails on the empty element.
  while (start <= id.size()) {
    // Without a further dot, find gives npos, which the minimum turns into the end of the
    // identifier.
    const std::size_t dot = std::min(id.find('.', start), id.size());
    const std::string_view element = id.substr(start, dot - start);
    ASSERT_FALSE(element.empty()) << id;
    // Bus names allow digits inside an element but not as its first character.
    EXPECT_FALSE(element.front() >= '0' && element.front() <= '9') << element;
    for (const char c : element) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-')
          << element;
    }
    ++elements;
    start = dot + 1;
  }
  // A bus name needs at least one dot, hence two elements.
  EXPECT_GE(elements, 2u);
  // The application and the service each carry a version constant; the two must move together.
  EXPECT_EQ(product::kVersion, ::service::kAppVersion);
}

TEST(App, CopiesShareTheirLockAndState) {
  auto clock = std::make_shared<test_support::ManualClock>(5);
  const App first(AppFolders::from({"/home/a", std::nullopt, std::nullopt, std::nullopt}), clock);
  const App copy = first;  // NOLINT(performance-unnecessary-copy-initialization)
  // Compares addresses, not values: two separate mutexes would let two setters write the settings
  // file at once.
  EXPECT_EQ(&first.settings_mutex(), &copy.settings_mutex());
  EXPECT_EQ(&first.geometry(), &copy.geometry());
  EXPECT_EQ(&first.clock(), &copy.clock());
  EXPECT_EQ(copy.folders(), first.folders());
  // Equal folders and the very same clock do not join two handles; only copying does, because each
  // construction makes its own shared block.
  const App other(first.folders(), clock);
  EXPECT_NE(&first.settings_mutex(), &other.settings_mutex());
}

}  // namespace core_app_folders_test
}  // namespace
}  // namespace app
