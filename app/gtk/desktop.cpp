/*
 * Ties the GTK shell and the application handle together and turns shell callbacks into calls on
 * the application's modules. The constructor makes the shell, then the handle over it, then
 * attaches handlers that lead commands, window events, engine events and tray choices back to that
 * handle. A caller then runs build, setup and, once the loop has ended, shut_down. Both the
 * handlers and the setup steps reach the windows through the one shell.
 */
#include "app/gtk/desktop.h"

#include <utility>

#include "app/bookmark/nav_pane_entry.h"
#include "app/commands/dispatcher.h"
#include "app/gtk/options.h"
#include "app/gtk/portal_theme.h"
#include "app/gtk/setup.h"
#include "app/gtk/window_events.h"
#include "app/notify/notify.h"
#include "app/tray/menu_actions.h"
#include "app/tray/tray_model.h"
#include "app/window_size/window_size.h"
#include "platform/clock.h"

namespace app::shell {

// Members are initialised in the order the header declares them, so the shell reads the folders
// before they are moved into the handle. The context is kept by reference and must outlive this
// object.
Desktop::Desktop(const app_context::AppContext& context, AppFolders folders, Options options)
    : context_(context),
      shell_(std::make_shared<GtkShell>(context, folders, std::move(options.shell_seams),
                                        options.application)),
      app_(std::move(folders), std::make_shared<platform::SystemClock>(), shell_,
           std::move(options.bridge_seams)) {
  // The handlers hold the handle, which holds the shell: `shut_down` breaks the circle.
  const App app = app_;
  GtkShell* shell = shell_.get();
  CommandHandler command = options.command_handler;
  if (!command)
    command = [app](Invocation& invocation) { return main::invoke_handler(app, invocation); };
  main::WindowEventHooks hooks{
      .record_main_geometry =
          [app, shell] {
            if (auto ops = shell->window_ops(kMainWindowLabel)) {
              window_size::on_moved_or_resized(app.geometry_file(), *ops);
            }
          },
      .flush_geometry = [app] { window_size::flush(app.geometry_file()); },
      .hide = [shell](std::string_view label) { shell->hide_window(label); },
      .tell_page_focused = [shell](std::string_view label) { shell->tell_page_focused(label); },
  };
  // Attached only now because the two need each other: the handle is built over the shell, and the
  // handlers capture the handle.
  shell_->attach(GtkShell::Handlers{
      .command = std::move(command),
      .window_event =
          [hooks = std::move(hooks)](std::string_view label, main::WindowEventKind kind) {
            return main::on_window_event(label, kind, hooks);
          },
      .flush_geometry = [app] { window_size::flush(app.geometry_file()); },
      .quit = std::move(options.quit),
      .notify_engine_event =
          [app](const service::ServiceEvent& event) { notify::notify_engine_event(app, event); },
      .show_translated =
          [app](std::string key, Shell::TextArgs args) {
            (void)notify::show_translated(app, key, args);
          },
      .update_nav_pane_entry =
          [app](std::optional<std::string> folder) {
            shell::update_nav_pane_entry(app, std::move(folder));
          },
      .tray_view = [app] { return tray::compute_view(app); },
      .tray_menu = [app](std::string_view id) { tray::on_menu_event(app, id); },
  });
}

// Covers a caller that never shut down: without it the circle of handlers and handle would keep
// the shell alive.
Desktop::~Desktop() { shut_down(); }

// Makes the main window only; the panel waits for its step in setup.
std::expected<void, std::string> Desktop::build() {
  follow_portal_color_scheme();
  return shell_->create_window(main_window_layout(context_.config));
}

void Desktop::setup(std::vector<std::string> arguments) {
  // Notifications go out from here on; the service, which raises most of them, starts last.
  notify::register_service(app_);
  GtkShell* shell = shell_.get();
  // These are closures handed over, not calls: main::setup decides when each one runs.
  main::DesktopSteps desktop{
      .create_tray = [shell] { return shell->create_tray(); },
      .restore_main_geometry =
          [app = app_, shell] {
            if (auto ops = shell->window_ops(kMainWindowLabel))
              window_size::restore(app.geometry_file(), *ops);
          },
      .create_panel = [shell] { return shell->create_window(panel_window_layout()); },
      .hide_main_window = [shell] { shell->hide_window(kMainWindowLabel); },
  };
  main::setup(main::default_steps(app_, std::move(arguments), std::move(desktop)));
}

void Desktop::shut_down() {
  // The flag is set before the work, so the destructor after an explicit call, or a call made
  // during the shutdown, returns at once.
  if (std::exchange(shut_down_, true)) return;
  window_size::flush(app_.geometry_file());
  shell_->detach();
}

}  // namespace app::shell
