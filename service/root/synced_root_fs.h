// The operations the fleet performs on folders inside the synced root: looking for a folder,
// making one, listing it, reading and writing its markers, moving a folder beside others and
// removing one. Each operation reaches its folders from the root afresh, one component at a
// time, never through a symbolic link, a special file or a mount point: a link planted where a
// member folder should be must not lead the fleet, or an engine it opens, outside the synced
// root. Folders are named by their components below the root (none: the root itself); every
// component must be one plain name.
//
// A folder is gone only when it is missing, is not a folder, or is a link (special files and
// mount points count as links). Any other failure to look (a folder that cannot be opened, the
// root itself unreachable) is no answer: the caller leaves its step for the next turn instead
// of forgetting a member's state over a passing error.
//
// `PosixRootFs` (service/root/posix_root_fs.h) is the form on the machine's folders; tests put
// a form of their own in its place to reach failures a real folder does not give on demand.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs_error.h"
#include "service/state/markers.h"

namespace service::root {

struct FolderProblem {
  enum class Kind : std::uint8_t {
    Missing,     // nothing of that name
    NotAFolder,  // a file, a link, a special file or a mount point
    Unreadable,  // looking failed otherwise; nothing is known
  };
  Kind kind = Kind::Unreadable;
  platform::FsError error;  // for the log

  bool gone() const { return kind != Kind::Unreadable; }
};

using FolderCheck = std::expected<void, FolderProblem>;
using Components = std::span<const std::string>;

enum class FolderMove : std::uint8_t {
  Moved,
  Taken,  // something is at the target; nothing was moved
};

// Any thread; an implementation keeps no state an operation changes.
class SyncedRootFs {
 public:
  virtual ~SyncedRootFs() = default;

  // Whether the folder `components` below `root` is there, a real folder.
  [[nodiscard]] virtual FolderCheck find(const std::string& root, Components folder) const = 0;
  // The same, creating each missing component (mode 0777 under the umask, its parent synced).
  // Something that is not a folder in the way is NotAFolder, and nothing is created past it.
  [[nodiscard]] virtual FolderCheck make(const std::string& root, Components folder) const = 0;
  // The names of the folder's entries, as they are stored.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, FolderProblem> entry_names(
      const std::string& root, Components folder) const = 0;
  // Whether anything, of whatever type, is at `name` in the folder.
  [[nodiscard]] virtual std::expected<bool, FolderProblem> has_entry(
      const std::string& root, Components folder, const std::string& name) const = 0;

  // The account marker `name` in the folder; none when the folder or a valid marker is missing.
  virtual std::optional<state::RootMarker> read_account_marker(const std::string& root,
                                                               Components folder,
                                                               std::string_view name) const = 0;
  // The id in the text marker `name` in the folder; none when it is missing or unreadable.
  virtual std::optional<std::string> read_text_marker(const std::string& root, Components folder,
                                                      std::string_view name) const = 0;
  // Writes the account marker `name` into the folder, through the folder reached beneath the
  // root, so that a folder swapped for a link meanwhile cannot take the marker elsewhere.
  [[nodiscard]] virtual platform::FsResult<void> write_account_marker(
      const std::string& root, Components folder, std::string_view name,
      const state::RootMarker& marker) const = 0;

  // Moves the folder `from` of the folder `from_folder` to `to` in `to_folder`, never replacing
  // anything, then makes the move durable by syncing both folders. The error names the path it
  // concerns (the target's when the target failed).
  [[nodiscard]] virtual std::expected<FolderMove, platform::FsError> move_folder(
      const std::string& root, Components from_folder, const std::string& from,
      Components to_folder, const std::string& to) const = 0;
  // Deletes the folder with everything below it. False when there was no folder of that name
  // to delete (or it could not be opened); the error when deleting it failed.
  [[nodiscard]] virtual std::expected<bool, platform::FsError> remove_tree(
      const std::string& root, Components folder) const = 0;
};

// The form on the machine's own folders and system calls (`PosixRootFs`).
const SyncedRootFs& system_root_fs();

// `root` with the components appended, "/" between them.
std::string folder_path(const std::string& root, Components components);

}  // namespace service::root
