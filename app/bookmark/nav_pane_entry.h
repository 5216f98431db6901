// The synced root in the file manager's side pane: a line of the GTK bookmarks file,
// "$XDG_CONFIG_HOME/gtk-3.0/bookmarks", which the GTK file chooser and the GNOME and other GTK
// file managers list as "Velucarta". Entry point: `shell::update_nav_pane_entry(app, folder)`,
// which the bridge calls through the desktop shell at every service restart (with the synced
// root while an account is configured, without one otherwise), at sign-out and after a remote
// wipe (without one).
//
// The file is the user's: one bookmark a line, "<URI>" or "<URI> <label>". With a folder, our line
// "file://<the folder's path, escaped> Velucarta" takes the place of the first line labelled
// exactly "Velucarta", or is appended; without one, every line labelled so goes. Every other
// line stays as it was, in its order, and a line that does not begin with a URI is never ours,
// whatever it ends with. A file that would not change is not written; a change goes through a
// temporary sibling renamed over the file, and a bookmarks file that is a symbolic link (a
// dotfiles set-up) is written at the link's target, never replaced by a file of its own.
//
// Best effort: a failed write is logged with its reason; removing is silent. Runs on the calling
// thread and keeps no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.h"
#include "platform/fs/whole_file.h"

namespace app::shell {

inline constexpr std::string_view kNavPaneLogPrefix = "Esplora file, riquadro di spostamento: ";

// "file://" and the absolute path, escaped as a URI path; none for a relative path.
std::optional<std::string> folder_uri(const std::string& path);

// The bookmarks text with our line (none: without our entry), as described above.
std::string bookmarks_with(std::string_view text, const std::optional<std::string>& our_line);

// `calls` are the system calls of the replacing write, a seam for tests.
void update_nav_pane_entry(
    const App& app, const std::optional<std::string>& folder,
    const platform::std_fs::ReplaceSyscalls& calls = platform::std_fs::system_replace_syscalls());

}  // namespace app::shell
