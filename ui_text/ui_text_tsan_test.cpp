// Eight threads make the process's first lookups at the same moment: each catalogue is parsed
// once, every thread waits for that parse and reads the one tree without a lock.
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui_text/ui_text.h"

namespace ui_text {
namespace {
namespace ui_text_tsan_test {

TEST(FirstLookup, ConcurrentFirstUsersShareOneParse) {
  constexpr int kThreads = 8;
  struct Seen {
    const char* italian = nullptr;
    const char* english = nullptr;
    std::string tooltip;
  };
  std::vector<Seen> seen(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Half begin with Italian, half with English, so both first parses are raced.
      const UiLanguage first = i % 2 == 0 ? UiLanguage::Italian : UiLanguage::English;
      const UiLanguage second = i % 2 == 0 ? UiLanguage::English : UiLanguage::Italian;
      const auto a = lookup(first, "state.idle");
      const auto b = lookup(second, "state.idle");
      const auto italian = first == UiLanguage::Italian ? a : b;
      const auto english = first == UiLanguage::Italian ? b : a;
      seen[i].italian = italian ? italian->data() : nullptr;
      seen[i].english = english ? english->data() : nullptr;
      seen[i].tooltip = text(UiLanguage::Italian, "tray.tooltip", {{"app", "V"}, {"state", "s"}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0].italian, nullptr);
  ASSERT_NE(seen[0].english, nullptr);
  EXPECT_EQ(std::string_view(seen[0].italian), "Tutto aggiornato");
  EXPECT_EQ(std::string_view(seen[0].english), "Up to date");
  for (const Seen& one : seen) {
    // The same bytes of the same tree: there was one parse per language.
    EXPECT_EQ(one.italian, seen[0].italian);
    EXPECT_EQ(one.english, seen[0].english);
    EXPECT_EQ(one.tooltip, "V: s");
  }
}

}  // namespace ui_text_tsan_test
}  // namespace
}  // namespace ui_text
