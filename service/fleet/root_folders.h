// The folders the fleet creates or checks inside the synced root (the folders that hold the
// members, the member folders, their markers) are reached beneath the root's descriptor, one
// component at a time, never through a symbolic link, a special file or a mount point: a link
// planted where a member folder should be must not lead the fleet, or an engine it opens,
// outside the synced root.
//
// A folder is gone only when it is missing, is not a folder, or is a link (special files and
// mount points count as links). Any other failure to look (a folder that cannot be opened, the
// root itself unreachable) is no answer: the caller leaves its step for the next turn instead
// of forgetting a member's state over a passing error.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/fs/fs_error.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/std_fs.h"
#include "service/state/folder_names.h"
#include "service/state/layout.h"
#include "service/state/plesk_layout.h"
#include "service/state/shares_layout.h"

namespace service::fleet {

// Where the members live: the synced root and the account's state folder, the folder names of
// the root's language, and the three persisted layouts that name the workspace, share and Plesk
// folders.
struct RootLayouts {
  std::string synced_root;
  std::string state_folder;
  FolderNames folder_names;
  state::Layout layout;
  state::SharesLayout shares_layout;
  state::PleskLayout plesk_layout;
};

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

using FolderResult = std::expected<platform::std_fs::UniqueFd, FolderProblem>;

// The folder reached from `root` through `components` (none: the root itself), opened.
FolderResult find_folder(const std::string& root, std::span<const std::string> components);

// The same, creating each missing component (mode 0777 under the umask, its parent synced).
// Something that is not a folder in the way is NotAFolder, and nothing is created past it.
FolderResult make_folder(const std::string& root, std::span<const std::string> components);

// `root` with the components appended, "/" between them.
std::string folder_path(const std::string& root, std::span<const std::string> components);

// A `StdFs` on the folder, made only when `find_folder` found it real.
std::expected<platform::StdFs, FolderProblem> member_fs(const std::string& root,
                                                        std::span<const std::string> components);

}  // namespace service::fleet
