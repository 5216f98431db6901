// What the folder watcher of the synced root tells the fleet: that something changed (the fleet
// then looks at the local side again; no path travels), or that the system's limit of watched
// folders was reached (the fleet then scans the whole root every minute). Downloads arrive
// through the engines' staging folder, so nothing seen only there is a change of the user's.
//
// The callback runs on the watcher's own thread and does nothing but send; a send on a closed
// channel (the fleet thread has ended) is dropped. Nothing here logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/watch/dir_watcher.h"
#include "service/fleet_channel.h"

namespace service {

// Whether a path passes through the staging folder: one of its "/" components is exactly its
// name.
bool in_staging(std::string_view path);

// The watcher's callback, holding `sender`: one LocalChange for an event with at least one path
// outside the staging folder, WatchLimited for the limit error, nothing for any other result.
platform::WatchCallback watch_callback(FleetSender sender);

// The watcher's options: the staging folders are never watched.
platform::WatchOptions watch_options(const platform::WatchSyscalls* syscalls);

// The recursive watch of `root` with `watch_callback` over a copy of `sender`. Reaching the
// limit, when the watcher is created or while the tree is watched, sends WatchLimited; a watcher
// that cannot be created is none, one whose tree could be watched only in part is kept.
std::optional<platform::DirWatcher> watch_synced_root(const std::string& root,
                                                      const FleetSender& sender,
                                                      const platform::WatchSyscalls* syscalls);

}  // namespace service
