// Starting the program when the user logs in: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/velucarta.desktop", that starts this executable with
// "--minimized". Entry points:
// - `autostart::enable`, `disable`, `is_enabled`: the autostart service itself. Enabled means the
//   entry exists as a regular file, reads as a Desktop Entry and is not switched off
//   (`Hidden=true`, `X-GNOME-Autostart-enabled=false`); disabling removes it.
// - `commands::set_autostart` (the command of that name), `commands::apply_autostart` (also
//   called by `finish_setup` with its autostart argument) and `commands::write_run_entry`
//   (the setup step, at every start before the tray is made: while enabled, the entry is written
//   anew so that a program that moved is still found).
// - `migration::migrate_run_entry` (the setup step, at every start after the panel window): the
//   entry of earlier versions ("velu-carta.desktop") becomes ours, and every other entry of the
//   user's autostart folder that starts this same executable under another name is removed,
//   each removal logged. Only the user's own folder is looked at: the system's folders
//   (/etc/xdg/autostart) are the administrator's.
//
// Entries are written through a temporary sibling renamed over the name, never through a link;
// links, and files that are not Desktop Entries or whose `Exec` does not read, are never changed
// or removed. No failure reaches a caller: a failed rewrite is logged, the rest is silent.
// Everything runs on the calling thread and keeps no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.h"
#include "platform/fs/fs_error.h"

namespace app::autostart {

// The argument the session starts us with.
inline constexpr std::string_view kMinimizedArgument = "--minimized";
// The product names whose entries are ours: the current one, and the one of earlier versions.
inline constexpr std::string_view kEarlierProductName = "Velu Carta";

// The user's base folder of configuration ($XDG_CONFIG_HOME, else ~/.config): the folder the
// application's own configuration folder sits in; none when that cannot be named.
std::optional<std::string> config_home(const App& app);

// The entry's file name for a product name: lower case, each blank a "-", ".desktop".
std::string entry_file_name(std::string_view product_name);

// Where the entry goes and what it starts.
struct Place {
  std::optional<std::string> folder;   // the user's autostart folder; none when it cannot be named
  std::optional<std::string> program;  // this executable's path; none when unknown or not UTF-8
  std::string comment;                 // the entry's comment, in the user's language

  // The entry's path; none without a folder.
  std::optional<std::string> entry_path() const;
};

// The place of this process: the folder beside the application's configuration folder, the
// executable from /proc/self/exe, the comment in the settings' language.
Place place_of(const App& app);

bool is_enabled(const Place& place);
[[nodiscard]] platform::FsResult<void> enable(const Place& place);
[[nodiscard]] platform::FsResult<void> disable(const Place& place);

}  // namespace app::autostart

namespace app::commands {

inline constexpr std::string_view kRunEntryNotWritten =
    "avvio automatico: voce con le virgolette non scritta";

void write_run_entry(const autostart::Place& place);
void write_run_entry(const App& app);
void apply_autostart(const autostart::Place& place, bool enabled);
void apply_autostart(const App& app, bool enabled);
// Whether autostart is enabled afterwards.
bool set_autostart(const App& app, bool enabled);

}  // namespace app::commands

namespace app::migration {

inline constexpr std::string_view kMigratedLine =
    "migrazione: avvio automatico portato al nuovo nome";
inline constexpr std::string_view kDuplicateRemovedLine = "avvio automatico doppio tolto: ";

// The name of a duplicate to remove, or none: `file_name` is an entry of the autostart folder
// and `text` its content; it is a duplicate when it is a ".desktop" file that is not ours
// (`own_file_name`, ASCII case ignored), reads as an enabled Desktop Entry, and its `Exec`
// program's last path component is exactly `executable_name`.
std::optional<std::string> judge_autostart_entry(std::string_view file_name, std::string_view text,
                                                 std::string_view executable_name,
                                                 std::string_view own_file_name);

void migrate_run_entry(const autostart::Place& place);
void migrate_run_entry(const App& app);

}  // namespace app::migration
