/*
 * Runs a table of window and event pairs through on_window_event with hooks that log their calls
 * as text, then compares the log and the returned flag with the row.
 */
#include "app/gtk/window_events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app::main {
namespace {
namespace gtk_window_events_test {

TEST(WindowEvents, EachEventDoesWhatItsWindowNeeds) {
  struct Case {
    const char* label;
    WindowEventKind kind;
    // The hook calls in the order they must happen: closing "main" has to log "flush" before "hide
    // main". An empty list means that no hook may run.
    std::vector<std::string> calls;
    bool prevented;
  };
  const Case cases[] = {
      {"main", WindowEventKind::Moved, {"record"}, false},
      {"main", WindowEventKind::Resized, {"record"}, false},
      {"pannello", WindowEventKind::Moved, {}, false},
      {"pannello", WindowEventKind::Resized, {}, false},
      {"main", WindowEventKind::CloseRequested, {"flush", "hide main"}, true},
      {"pannello", WindowEventKind::CloseRequested, {"hide pannello"}, true},
      {"pannello", WindowEventKind::FocusLost, {"hide pannello"}, false},
      {"main", WindowEventKind::FocusLost, {}, false},
      {"main", WindowEventKind::FocusGained, {"focus main"}, false},
      {"pannello", WindowEventKind::FocusGained, {"focus pannello"}, false},
  };
  for (const Case& c : cases) {
    // A new log for each row; the hooks capture it by reference, so calls from one row cannot
    // count in the next.
    std::vector<std::string> calls;
    const WindowEventHooks hooks{
        .record_main_geometry = [&] { calls.push_back("record"); },
        .flush_geometry = [&] { calls.push_back("flush"); },
        .hide = [&](std::string_view label) { calls.push_back("hide " + std::string(label)); },
        .tell_page_focused =
            [&](std::string_view label) { calls.push_back("focus " + std::string(label)); },
    };
    EXPECT_EQ(on_window_event(c.label, c.kind, hooks), c.prevented) << c.label;
    // An enum class has no stream operator, so the kind is printed as its number, 0 for Moved to 4
    // for FocusLost.
    EXPECT_EQ(calls, c.calls) << c.label << " " << static_cast<int>(c.kind);
  }
}

}  // namespace gtk_window_events_test
}  // namespace
}  // namespace app::main
