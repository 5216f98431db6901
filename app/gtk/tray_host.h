// The tray icon on a freedesktop desktop: a status-notifier item of our own on the session bus,
// its menu exported through dbusmenu, registered with the desktop's status-notifier watcher.
//
// The item answers the host's clicks: `Activate` (the left click, with the point it happened
// at) and `ContextMenu` (a host that asks the item to show its own menu) go to the handlers;
// `SecondaryActivate` and `Scroll` do nothing. Its icon, tooltip and status change only through
// `show`, which signals each change to the host, and its menu is rebuilt whole from the model.
//
// Without a watcher on the bus the icon shows nowhere: the host keeps watching for one and
// registers whenever one appears (again after a watcher restarts), and says it is available
// only while a watcher holds its registration. The first time it finds none it logs so once.
//
// Owned by the main thread, which runs every handler.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tray/status_icons.h"
#include "app/tray/tray_model.h"

typedef struct _GDBusConnection GDBusConnection;

namespace app::shell {

class TrayHost {
 public:
  // The object paths of the item and of its menu.
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  struct Handlers {
    // A menu item was clicked.
    std::function<void(const std::string& id)> menu;
    // The left click at a point of the root window (physical pixels; 0, 0 when the host sent
    // none).
    std::function<void(int x, int y)> activate;
    // Whether a watcher holds the registration changed.
    std::function<void(bool available)> availability;
  };

  // Exports the item with the build's icons and its menu, and starts watching for a watcher.
  static std::expected<std::unique_ptr<TrayHost>, std::string> create(const tray::TrayView& view,
                                                                      Handlers handlers);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Shows a new view: the icon, tooltip and status that changed are signalled; the menu is
  // replaced.
  void show(const tray::TrayView& view);
  // Pops our own menu up at a point of the root window (physical pixels).
  void pop_up_menu(int x, int y);
  // Whether our own menu is on screen (the test host's look at `ContextMenu`).
  bool menu_popped_up() const;

  struct Impl;

 private:
  explicit TrayHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app::shell
