// The test's thread owns the default main context while this lives, as the program's main thread
// does for the process's life: the window is made only on the thread that owns it, and admits that
// thread alone to its main-thread methods.
// A fixture declares it before the desktop it makes, so it is let go of last.
#pragma once

#include <glib.h>

#include "platform/check.h"

namespace app::test {

class MainContextOwner {
 public:
  MainContextOwner() {
    CHECK(g_main_context_acquire(g_main_context_default()),
          "no other thread owns the default main context");
  }
  ~MainContextOwner() { g_main_context_release(g_main_context_default()); }
  MainContextOwner(const MainContextOwner&) = delete;
  MainContextOwner& operator=(const MainContextOwner&) = delete;
};

}  // namespace app::test
