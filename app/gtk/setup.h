// The setup step: what runs once on the main thread when the event loop is ready, before any
// handler does. Each step stands on its own; a failing one is logged where it says so and never
// stops the next. In order:
//    1. open the log in the local data folder's "logs";   2. write the start line;
//    3. hand the settings' proxy to the service layer;     4. then their language;
//    5. prepare the update status (without a usable key, say that updates are off);
//    6. rewrite the autostart entry while autostart is on; 7. create the tray icon;
//    8. restore the main window's geometry;                9. create the hidden tray panel;
//   10. migrate an old autostart entry;                   11. start the daily update thread;
//   12. resume a pending remote-wipe confirmation;
//   13. hide the main window when started with "--minimized" and an account is configured;
//   14. start the service (or record that none is configured).
// The steps are seams so the order and the independence can be shown without a desktop; the
// program runs `default_steps`.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/core/app.h"

namespace app::main {

struct SetupSteps {
  using Step = std::function<void()>;
  // A step that can fail with the shell's description of the error.
  using FallibleStep = std::function<std::expected<void, std::string>()>;

  Step open_log;
  Step write_start_line;
  Step apply_proxy;
  Step apply_language;
  // Gives whether the updater key is usable.
  std::function<bool()> prepare_updates;
  Step write_run_entry;
  FallibleStep create_tray;
  Step restore_geometry;
  FallibleStep create_panel;
  Step migrate_run_entry;
  // Starts the daily check when the key is usable (it reads the key again).
  Step start_daily_updates;
  Step resume_wipe_confirmation;
  Step hide_if_minimized;
  Step start_service;
};

// What the desktop does for the steps only it can do.
struct DesktopSteps {
  SetupSteps::FallibleStep create_tray;
  SetupSteps::Step restore_main_geometry;
  SetupSteps::FallibleStep create_panel;
  SetupSteps::Step hide_main_window;
};

// The start line: "avvio di Velucarta 1.7.3 (linux)".
std::string start_line();

// Whether step 13 hides the main window.
bool starts_hidden(bool account_configured, std::span<const std::string> arguments);

// The program's steps over the application, its arguments and the desktop's own steps.
SetupSteps default_steps(const App& app, std::vector<std::string> arguments, DesktopSteps desktop);

// Runs the steps in their order. Always succeeds.
void setup(const SetupSteps& steps);

}  // namespace app::main
