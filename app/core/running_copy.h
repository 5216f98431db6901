// Which program file this process runs and how it was installed: what the update check looks up
// in a manifest (the packaging's platform keys), what an installed update replaces, and what a
// restart starts again. Found once at start, since an installed update changes both the file a
// name points at and what /proc/self/exe reads.
//
// - "appimage": $APPIMAGE names the running file itself (same device and inode as
//   /proc/self/exe), so an inherited or stale variable never makes us replace another program;
// - "deb": the Debian package's list of files names the running program;
// - otherwise a plain copy, found at the path /proc/self/exe gives.
//
// A copy is replaceable when it is not the package manager's and its folder is writable; any
// other copy can only be told that a release exists.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/core/platform_keys.h"

namespace app::updates {

// Where the facts come from; tests point it at files of their own.
struct CopyProbe {
  std::string self_exe = "/proc/self/exe";
  std::optional<std::string> appimage;  // the value of $APPIMAGE
  std::string dpkg_list = "/var/lib/dpkg/info/velucarta.list";

  // The machine's: /proc/self/exe, the process environment, the package's list in dpkg's folder.
  static CopyProbe of_system();
};

struct RunningCopy {
  // The file an update replaces and a restart executes; none when it cannot be named.
  std::optional<std::string> program;
  Packaging packaging = Packaging::Unknown;

  friend bool operator==(const RunningCopy&, const RunningCopy&) = default;
};

// This executable's path from the link /proc/self/exe gives: a program replaced on disk while it
// runs (an update) reads "<path> (deleted)", and its successor at <path> is what a later login
// must start; none when neither exists. `exists` tells whether a path names anything.
std::optional<std::string> program_from_link(std::string link,
                                             const std::function<bool(const std::string&)>& exists);

RunningCopy detect_running_copy(const CopyProbe& probe);

// Whether an update may replace the copy's program: named, not the package manager's, a regular
// file in a folder this process may write.
bool can_replace(const RunningCopy& copy);

}  // namespace app::updates
