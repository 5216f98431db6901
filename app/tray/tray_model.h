// What the tray shows, as plain values: the status line with its icon, the tooltip and the menu.
// Everything here is computed from copies of the application state, so the rules are tested
// without a desktop, and the desktop side only maps the results onto its icon and menu.
//
// The application state is read one lock at a time, each held only for its copy: the last
// state, then the service slot (tried, never waited for: a slot another thread holds counts as a
// running service without a start failure) and, inside it, the running service's shared state
// for its first-choice flag, the attention records, the web to-do list. The
// tray's refresh runs on the fleet thread too, which must never wait here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.h"
#include "app/notify/decision.h"
#include "engine/sync_state.h"
#include "service/notice_view.h"
#include "ui_text/ui_text.h"

namespace app::tray {

// The id of the tray icon.
inline constexpr std::string_view kTrayId = "principale";

// The five status icons, in the order of their index.
enum class TrayIcon : std::uint8_t { Logo = 0, Syncing = 1, Faded = 2, Paused = 3, Warning = 4 };
inline constexpr std::size_t kTrayIconCount = 5;

struct TrayStatus {
  std::string status_text;
  bool paused_by_user = false;
  bool service_running = false;
  bool signed_in = false;
  TrayIcon icon = TrayIcon::Faded;

  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// How the service slot looked when it was tried.
enum class SlotLook : std::uint8_t {
  Other,          // stopped or starting
  Running,        // a service runs, or another thread held the slot
  StartFailure,   // the last start failed for good
  KeychainRetry,  // the start waits for the keychain and keeps trying
};

// The copies the status is computed from.
struct StatusInputs {
  std::optional<engine::SyncState> last_state;
  SlotLook slot = SlotLook::Other;
  bool signed_in = false;
  // The running service waits for the first choice of folders: nothing comes to this computer
  // until the user chooses, whatever the members' states say.
  bool first_choice = false;
};

// The status line's text (key and arguments), its icon and whether the user paused.
struct StatusChoice {
  notify::TextRequest text;
  TrayIcon icon = TrayIcon::Faded;

  friend bool operator==(const StatusChoice&, const StatusChoice&) = default;
};

StatusChoice choose_status(const StatusInputs& inputs);
TrayStatus status_of(ui_text::UiLanguage language, const StatusInputs& inputs);

// The inputs as the application holds them now.
StatusInputs read_inputs(const App& app);
TrayStatus update_status_texts(const App& app, ui_text::UiLanguage language);

// One line of the menu. A separator has no id and no label.
struct MenuEntry {
  std::string id;
  std::string label;
  bool enabled = true;
  bool present = true;
  bool separator = false;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The whole menu, top to bottom; rebuilt at every refresh, never edited in place.
std::vector<MenuEntry> build_menu(const TrayStatus& status,
                                  const std::vector<service::WebTodoItem>& todos,
                                  ui_text::UiLanguage language);
std::vector<MenuEntry> build_menu(const App& app, const TrayStatus& status,
                                  ui_text::UiLanguage language);

// The prefix of the web to-do entries' ids, followed by the kind's name.
inline constexpr std::string_view kTodoPrefix = "todo.";

std::string tooltip_text(ui_text::UiLanguage language, std::string_view status_text,
                         std::size_t attention_count);
std::size_t attention_count(const App& app);

// Everything one refresh shows, computed on the caller's thread.
struct TrayView {
  TrayStatus status;
  std::string tooltip;
  std::vector<MenuEntry> menu;

  friend bool operator==(const TrayView&, const TrayView&) = default;
};

// The settings' language, then the status, the attention count and the menu.
TrayView compute_view(const App& app);

}  // namespace app::tray
