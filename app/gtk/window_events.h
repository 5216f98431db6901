// What the application does with its windows' events. Closing a window only hides it (the main
// window's pending geometry written first); the main window's moves and resizes are recorded
// for its next start; the tray panel hides when it loses the focus; a window gaining the focus
// tells its page, which reloads what it shows. Every other event, and every other window's
// move, is left alone.
#pragma once

#include <functional>
#include <string_view>

namespace app::main {

enum class WindowEventKind { Moved, Resized, CloseRequested, FocusGained, FocusLost };

// The desktop's side of the handler. Every operation may fail and none reports it.
struct WindowEventHooks {
  // Records the main window's geometry.
  std::function<void()> record_main_geometry;
  // Writes the main window's geometry not yet saved.
  std::function<void()> flush_geometry;
  std::function<void(std::string_view label)> hide;
  std::function<void(std::string_view label)> tell_page_focused;
};

// True when the desktop's own handling of the event is to be prevented (a close).
bool on_window_event(std::string_view label, WindowEventKind kind, const WindowEventHooks& hooks);

}  // namespace app::main
