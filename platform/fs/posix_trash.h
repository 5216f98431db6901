// The user's trash: the freedesktop.org Trash of the desktop, through GIO, so that a deleted
// entry shows up in the file manager's trash with its original place and can be restored from
// there. GIO never falls back to a permanent deletion: where no trash can take the entry the
// call fails and the entry stays.
#pragma once

#include <expected>
#include <string>

namespace platform::std_fs {

// Moves the entry at the absolute `path` to the trash (a link itself, never its target). The
// failure's own text otherwise. GIO resolves `path` again from the start: the caller checks
// that its folders are still the ones it opened.
std::expected<void, std::string> send_to_trash(const std::string& path);

// True when the absolute `path`, resolved by the kernel from the top (links followed), is the
// folder open as `dir`: the check made just before handing a path to the trash. The errno of a
// failed reading otherwise.
std::expected<bool, int> is_same_folder(int dir, const std::string& path);

}  // namespace platform::std_fs
