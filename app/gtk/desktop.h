// The application assembled on the desktop: the GTK shell, the application handle over it, the
// windows the configuration declares, the handlers of commands and window events, and the setup
// step over the shell's windows. The program makes one on its main thread; an in-process window
// test makes one with seams of its own.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/context/app_context.h"
#include "app/core/app.h"
#include "app/core/seams.h"
#include "app/gtk/gtk_shell.h"

namespace app::shell {

// Main thread only.
class Desktop {
 public:
  struct Options {
    GtkShell::Seams shell_seams = GtkShell::Seams::system();
    bridge::Seams bridge_seams = bridge::Seams::system();
    // The dispatcher's stand-in for tests; none: `main::invoke_handler` over the handle.
    CommandHandler command_handler;
    // Asked to end the loop with this code.
    std::function<void(int code)> quit;
    GtkApplication* application = nullptr;
  };

  Desktop(const app_context::AppContext& context, AppFolders folders, Options options);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop();

  // Creates the main window; the error is the shell's description.
  std::expected<void, std::string> build();
  // The setup step with the program's arguments.
  void setup(std::vector<std::string> arguments);
  // When the loop has ended: the geometry not yet written, then the windows and handlers go.
  void shut_down();

  const App& app() const { return app_; }
  GtkShell& shell() { return *shell_; }

 private:
  const app_context::AppContext& context_;
  std::shared_ptr<GtkShell> shell_;
  App app_;
  bool shut_down_ = false;
};

}  // namespace app::shell
