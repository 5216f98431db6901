// The window's thread rule without a display: a shell with no window yet touches no toolkit
// object, so its checks can be seen here. The main-thread methods refuse any other thread, and the
// shell ends on any thread once detached, as it does when a command's worker holds the application
// handle's last copy after the desktop has shut down.
#include "app/gtk/gtk_shell.h"

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "testing/app/main_context_owner.h"

namespace app::shell {
namespace {
namespace gtk_gtk_shell_test {

std::shared_ptr<GtkShell> made_shell(const app_context::AppContext& context) {
  return std::make_shared<GtkShell>(context, AppFolders(), GtkShell::Seams{}, nullptr);
}

void on_another_thread(std::function<void()> work) { std::thread(std::move(work)).join(); }

TEST(GtkShell, ADetachedShellEndsOnAnyThread) {
  test::MainContextOwner main_context;
  const app_context::AppContext context;
  std::shared_ptr<GtkShell> shell = made_shell(context);
  shell->detach();
  const std::weak_ptr<GtkShell> watched = shell;
  on_another_thread([last = std::move(shell)]() mutable { last.reset(); });
  EXPECT_TRUE(watched.expired());
}

TEST(GtkShellDeathTest, AnotherThreadIsStoppedAtTheMainThreadsMethodsAndEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::MainContextOwner main_context;
  const app_context::AppContext context;
  struct Case {
    const char* what;
    std::function<void(std::shared_ptr<GtkShell>&)> off_the_main_thread;
  };
  const Case cases[] = {
      {"a window looked up", [](auto& shell) { shell->window(kMainWindowLabel); }},
      // Its windows would be destroyed there.
      {"the last share of a shell never detached", [](auto& shell) { shell.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<GtkShell> shell = made_shell(context);
    EXPECT_DEATH(on_another_thread([&] { c.off_the_main_thread(shell); }),
                 "the window's toolkit is used on its main thread only "
                 "\\(.*gtk_shell\\.cpp:[0-9]+\\)");
  }
}

TEST(GtkShellDeathTest, AShellIsMadeOnlyWhereTheDefaultMainContextIsOwned) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const app_context::AppContext context;
  EXPECT_DEATH(made_shell(context), "made on the thread that owns the default main context");
}

}  // namespace gtk_gtk_shell_test
}  // namespace
}  // namespace app::shell
