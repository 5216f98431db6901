/*
 * Maps a menu item's id to an action on the shell, the service or the links unit. Fixed ids are
 * compared whole; an id with the to-do prefix is looked up by its kind in the shared list.
 */
#include "app/tray/menu_actions.h"

#include <optional>
#include <string>

#include "app/bridge/forwarding.h"
#include "app/bridge/lifecycle.h"
#include "app/core/app_state.h"
#include "app/core/shell.h"
#include "app/links/links.h"
#include "app/tray/tray_model.h"
#include "app/window_size/window_size.h"

namespace app::tray {

namespace {

void open_todo(const App& app, std::string_view kind) {
  // The first item of that kind; a second of the same kind shares its id and opens the same.
  const std::optional<std::string> url =
      app.state().web_todos.with([kind](const auto& todos) -> std::optional<std::string> {
        for (const service::WebTodoItem& todo : todos) {
          if (todo.kind == kind) return todo.url;
        }
        return std::nullopt;
      });
  // The address was copied out of the list, so opening happens after the `with` callback has
  // ended. Only one that parses as http(s) gets this far.
  if (url && links::parse_http_url(*url)) (void)links::open_url_once(app, *url);
}

}  // namespace

void on_menu_event(const App& app, std::string_view id) {
  Shell& shell = app.shell();
  if (id == "quit") {
    (void)bridge::stop_service(app).wait_for(bridge::kQuitWaitsForStop);
    // Reached even when the wait above runs out, because its result is dropped; the flush must
    // come before the exit.
    window_size::flush(app.geometry_file());
    shell.exit(0);
  } else if (id == "pause") {
    bridge::dispatch_command(app, service::Command::Pause{}, CommandSource::TrayMenu);
  } else if (id == "resume") {
    bridge::dispatch_command(app, service::Command::Resume{}, CommandSource::TrayMenu);
  } else if (id == "sync_now") {
    bridge::forward_command(app, service::Command::SyncNow{});
  } else if (id == "logout") {
    shell.navigate_main_window("logout");
  } else if (id == "settings") {
    shell.navigate_main_window("settings");
  } else if (id == "open_app") {
    shell.show_main_window();
  } else if (id == "open_web") {
    (void)links::open_web_page(app, "/");
  } else if (id == "open_folder") {
    links::open_root_folder(app);
  } else if (id.starts_with(kTodoPrefix)) {
    open_todo(app, id.substr(kTodoPrefix.size()));
  }
}

}  // namespace app::tray
