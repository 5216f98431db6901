// A status-notifier watcher and host for tests: it owns "org.kde.StatusNotifierWatcher" on the
// session bus the test runs on (a private one, from scripts/with-desktop; never the desktop's),
// records every item that registers, and talks to a registered item as a tray host does: reads
// its properties, walks its dbusmenu layout, sends it menu events and clicks.
//
// Where it differs from a real host: it draws nothing, it never asks for an item's menu on its
// own, and it forgets nothing when an item leaves the bus.
//
// It serves and calls on the thread-default main context of the thread that made it (the
// test's, where the application's main loop also runs): every call below runs that context
// until its answer came, at most the limit given at construction. Owned by that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace test_support {

// Runs the thread-default main context until `done` holds, at most `limit`; false after it.
bool pump_main_context_until(std::chrono::milliseconds limit, const std::function<bool()>& done);

class FakeStatusWatcher {
 public:
  // One entry of an item's menu, as its layout gives it.
  struct MenuItem {
    std::int32_t id = 0;
    std::string type;  // "standard" when the item gives none
    std::string label;
    bool enabled = true;
    bool visible = true;
  };
  struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
  };

  // Owns the name before it returns; aborts when the bus cannot be reached or the name is taken.
  explicit FakeStatusWatcher(std::chrono::milliseconds limit);
  // Leaves the bus, which gives the name up.
  ~FakeStatusWatcher();
  FakeStatusWatcher(const FakeStatusWatcher&) = delete;
  FakeStatusWatcher& operator=(const FakeStatusWatcher&) = delete;

  // The services that registered, in order.
  const std::vector<std::string>& registrations() const { return registrations_; }
  // Runs the main context until an item has registered; false after the limit.
  bool wait_for_registration(std::size_t count = 1);

  // The item's ToolTip title; none when the property could not be read.
  std::optional<std::string> tooltip_title(const std::string& service);
  std::optional<std::string> string_property(const std::string& service, const char* name);
  std::optional<std::vector<Pixmap>> icon_pixmaps(const std::string& service);
  // The object path of the item's menu.
  std::optional<std::string> menu_path(const std::string& service);
  // The menu's top-level entries.
  std::optional<std::vector<MenuItem>> menu_layout(const std::string& service);
  // Sends the dbusmenu event "clicked" to the entry `id`; true when the item answered.
  bool click_menu_item(const std::string& service, std::int32_t id);
  // The item's `Activate` or `ContextMenu` at a point; true when it answered.
  bool activate(const std::string& service, std::int32_t x, std::int32_t y);
  bool context_menu(const std::string& service, std::int32_t x, std::int32_t y);
  // How many times the item sent this signal (NewIcon, NewToolTip, NewStatus).
  std::size_t signals_seen(const std::string& name) const;

  // Called on the main context.
  void on_register(std::string service);
  void on_signal(std::string name);

 private:
  // The call's answer, or none on an error or after the limit; the caller owns it.
  GVariant* call(const std::string& service, const std::string& path, const char* interface,
                 const char* method, GVariant* args);
  GVariant* property(const std::string& service, const char* name);

  std::chrono::milliseconds limit_;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  unsigned subscription_ = 0;
  std::vector<std::string> registrations_;
  std::vector<std::string> signals_;
};

}  // namespace test_support
