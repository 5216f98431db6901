// The desktop shell as the rest of the application sees it: windows, events to the page, the
// tray, notifications, the navigation-pane entry, the openers, the dialogs and the program's own
// end. Only the shell touches the windowing toolkit, and only on its main thread, so every
// operation here but the two dialogs hands its work to the main loop and returns at once; a
// caller on any thread may use them, and none of them waits for the main thread.
//
// The two dialogs are the exception: they block their caller until the user has chosen, so they
// are called from worker threads only, never from the main thread (which would wait on itself).
//
// The openers report, once and on the main loop, whether the desktop took the request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/service_event.h"

namespace app {

// The labels of the application's two windows.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kPanelWindowLabel = "pannello";

// How loudly a window asks for the user's attention.
enum class AttentionKind { Informational, Critical };

class Shell {
 public:
  // Called once on the main loop with whether the desktop took the request; may be empty.
  using Opened = std::function<void(bool opened)>;
  // The named values of a catalogue text's placeholders.
  using TextArgs = std::vector<std::pair<std::string, std::string>>;

  virtual ~Shell() = default;

  // Runs `task` on the main loop, after what was posted before it.
  virtual void post(std::function<void()> task) = 0;

  // Whether the window with this label exists (it may be hidden).
  virtual bool has_window(std::string_view label) = 0;
  // Sends the event to every window; `payload` is JSON text, none for no payload (null).
  virtual void emit_all(std::string event, std::optional<std::string> payload) = 0;
  // Sends the event to the one window with this label; nothing when there is none.
  virtual void emit_to(std::string label, std::string event,
                       std::optional<std::string> payload) = 0;

  // Rebuilds the tray's status line, menu and tooltip from the application's current state.
  virtual void refresh_tray() = 0;
  // Whether a tray host answers on this desktop.
  virtual bool tray_available() = 0;
  // Decides from the event and the notification settings whether to show a notification.
  virtual void notify_engine_event(const service::ServiceEvent& event) = 0;
  // Shows a notification whose text is the catalogue text of `key`.
  virtual void show_translated(std::string key, TextArgs args) = 0;
  // Writes the file manager's entry for the synced root; none removes it.
  virtual void update_nav_pane_entry(std::optional<std::string> folder) = 0;

  // Opens an address with the desktop's default handler.
  virtual void open_url(std::string url, Opened opened) = 0;
  // Opens a local folder in the file manager.
  virtual void open_folder(std::string path, Opened opened) = 0;
  // Shows the item selected in the file manager, or opens its folder when it cannot be.
  virtual void reveal_path(std::string path) = 0;

  // Blocking, never on the main thread. The chosen folder, none when the user cancelled.
  virtual std::optional<std::string> pick_folder() = 0;
  // Blocking, never on the main thread. The chosen file (a path, or a file URL as some portals
  // give it), none when the user cancelled.
  virtual std::optional<std::string> save_file_dialog(std::string proposed_name) = 0;

  virtual void request_attention(std::string label, AttentionKind kind) = 0;
  // Hides the tray panel when it exists.
  virtual void hide_panel() = 0;
  // Un-minimises, shows and focuses the main window when it exists.
  virtual void show_main_window() = 0;
  // Shows the main window and sends it "navigate" with the screen's name.
  virtual void navigate_main_window(std::string screen) = 0;
  // Writes the main window's geometry not yet saved.
  virtual void flush_window_geometry() = 0;
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
  // Ends the process and starts the program again.
  virtual void restart() = 0;
};

}  // namespace app
