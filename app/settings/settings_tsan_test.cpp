// Setters on many threads: every change is kept, and a reader never sees a torn file.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "platform/fs/whole_file.h"
#include "testing/scratch_app.h"

namespace app {
namespace {
namespace settings_settings_tsan_test {

// Runs eight setter threads against one settings file while a ninth thread keeps reading and
// parsing it without the lock. Each setter raises its own counter in the links map through
// Settings::update, then asks for the device identifier. Once all have joined, the file is loaded
// again to check the counters, the single identifier and the absence of unparsable reads.
TEST(SettingsTsan, SettersOnEightThreadsKeepEveryChange) {
  test::ScratchApp scratch;
  constexpr int kThreads = 8;
  constexpr int kChanges = 25;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  // Reads the file as another process would, without the lock.
  std::thread reader([&] {
    const std::string path = *Settings::file_path(scratch.app);
    while (!done.load()) {
      auto text = platform::std_fs::read_whole_file(path);
      // A failed read, for instance while no file exists, is retried and counts neither as a read
      // nor as torn.
      if (!text) {
        std::this_thread::yield();
        continue;
      }
      ++reads;
      if (!Settings::parse(*text)) ++torn;
    }
  });
  std::vector<std::thread> setters;
  std::vector<std::string> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    setters.emplace_back([&, t] {
      const std::string name = fmt::format("t{}", t);
      for (int i = 0; i < kChanges; ++i) {
        auto saved = Settings::update(scratch.app, [&](Settings& s) {
          if (!s.links) s.links.emplace();
          const auto found = s.links->find(name);
          // An absent entry counts as 0, so the first round stores "1" and the 25th "25"; one lost
          // update would leave "24".
          const int count = found == s.links->end() ? 0 : std::stoi(found->second);
          (*s.links)[name] = std::to_string(count + 1);
        });
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
      }
      // Every thread's first use of the identifier meets the others'.
      auto id = Settings::ensure_device_id(scratch.app);
      ASSERT_TRUE(id.has_value());
      ids[t] = *id;
    });
  }
  for (auto& setter : setters) setter.join();
  // Set only after the setters have joined, so the reader overlaps their writes.
  done = true;
  reader.join();
  const Settings last = Settings::load(scratch.app);
  ASSERT_TRUE(last.links.has_value());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(last.links->at(fmt::format("t{}", t)), std::to_string(kChanges));
    EXPECT_EQ(ids[t], ids[0]) << "one identifier for all";
  }
  EXPECT_EQ(last.device_id, ids[0]);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

}  // namespace settings_settings_tsan_test
}  // namespace
}  // namespace app
