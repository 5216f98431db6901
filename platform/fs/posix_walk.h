// Reaching a folder below the synced root without ever leaving it. The root is opened afresh
// from its path for every operation (a root moved away then reads as missing instead of as an
// empty folder, which would look like every file deleted), and each folder below it is entered
// from the descriptor of the one above: a symbolic link, a special file or a mount point met on
// the way stops the walk, whatever a concurrent program swaps in while it runs.
//
// The kernel's own beneath-resolution (openat2 with RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and
// RESOLVE_NO_XDEV) does the walk in one call where it exists; when it refuses, the walk is
// redone one component at a time to learn which component stopped it and why.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/rel_path.h"

namespace platform::std_fs {

// The synced root, opened for one operation.
struct OpenRoot {
  UniqueFd fd;
  struct statx stat {};
  MountKey mount;
};

// Opens `root` as a directory. A link in the root path itself is followed: the owner chose
// that path, and accepting a root that is a link to a folder is deliberate. The errno on
// failure.
std::expected<OpenRoot, int> open_root(const std::string& root);

// Why a walk stopped, at the component numbered `index` (0 is the first below the root).
struct WalkFailure {
  enum class Reason : std::uint8_t {
    Missing,  // nothing there (err ENOENT), or a regular file where a folder was needed (ENOTDIR)
    Link,     // a symbolic link, a special file or a mount point
    Error,    // the system call failed with `err`
  };
  Reason reason = Reason::Error;
  std::size_t index = 0;
  int err = 0;

  friend bool operator==(const WalkFailure&, const WalkFailure&) = default;
};

// Opens the folder reached from the root through `components` (all of them; none gives a new
// descriptor of the root itself). The result is a directory of the root's own mount.
std::expected<UniqueFd, WalkFailure> open_beneath(const OpenRoot& root,
                                                  platform::RelPath::Components components);

// The same walk one component at a time, without the kernel's beneath-resolution. The fallback
// of open_beneath, callable on its own so that both roads are tested on every kernel.
std::expected<UniqueFd, WalkFailure> open_beneath_stepwise(
    const OpenRoot& root, platform::RelPath::Components components);

// One step of the walk: opens the directory `name` inside `dir` without following a link,
// refusing anything that is not a directory of `mount` (the failure's index is 0).
std::expected<UniqueFd, WalkFailure> open_dir_at(int dir, const char* name, const MountKey& mount);

}  // namespace platform::std_fs
