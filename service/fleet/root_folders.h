// Where the members live: the synced root and the account's state folder, the folder names of
// the root's language, the three persisted layouts that name the workspace, share and Plesk
// folders, and the operations that reach folders inside the synced root
// (service/root/synced_root_fs.h: never through a link, a special file or a mount point).
//
// Owned by the fleet thread with the rest of the fleet context.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "platform/fs/std_fs.h"
#include "service/root/synced_root_fs.h"
#include "service/state/folder_names.h"
#include "service/state/layout.h"
#include "service/state/plesk_layout.h"
#include "service/state/shares_layout.h"

namespace service::fleet {

using root::Components;
using root::folder_path;
using root::FolderCheck;
using root::FolderProblem;

struct RootLayouts {
  std::string synced_root;
  std::string state_folder;
  FolderNames folder_names;
  state::Layout layout;
  state::SharesLayout shares_layout;
  state::PleskLayout plesk_layout;
  // How folders inside the synced root are reached; tests put their own form in place. Outlives
  // the fleet.
  const root::SyncedRootFs* fs = &root::system_root_fs();
};

// The folder `components` below the synced root (none: the root itself) is there.
FolderCheck find_folder(const RootLayouts& roots, Components components);

// The same, creating each missing component.
FolderCheck make_folder(const RootLayouts& roots, Components components);

// A `StdFs` on the folder, made only when `find_folder` found it real.
std::expected<platform::StdFs, FolderProblem> member_fs(const RootLayouts& roots,
                                                        Components components);

}  // namespace service::fleet
