/*
 * Turns a window event into calls on the caller's hooks, filtered by the window's label, and
 * returns true for a close request alone. An empty hook throws std::bad_function_call when its
 * event arrives.
 */
#include "app/gtk/window_events.h"

#include "app/core/shell.h"

namespace app::main {

bool on_window_event(std::string_view label, WindowEventKind kind, const WindowEventHooks& hooks) {
  switch (kind) {
    case WindowEventKind::Moved:
    case WindowEventKind::Resized:
      if (label == kMainWindowLabel) hooks.record_main_geometry();
      return false;
    case WindowEventKind::CloseRequested:
      if (label == kMainWindowLabel) hooks.flush_geometry();
      hooks.hide(label);
      return true;
    case WindowEventKind::FocusLost:
      if (label == kPanelWindowLabel) hooks.hide(label);
      return false;
    case WindowEventKind::FocusGained:
      hooks.tell_page_focused(label);
      return false;
  }
  // Each case above returns, so only a value outside the enumerators gets here.
  return false;
}

}  // namespace app::main
