/*
 * Reaches folders below the synced root through the layouts' SyncedRootFs, which tests can
 * replace.
 */
#include "service/fleet/root_folders.h"

#include <utility>

namespace service::fleet {

FolderCheck find_folder(const RootLayouts& roots, Components components) {
  return roots.fs->find(roots.synced_root, components);
}

FolderCheck make_folder(const RootLayouts& roots, Components components) {
  return roots.fs->make(roots.synced_root, components);
}

std::expected<platform::StdFs, FolderProblem> member_fs(const RootLayouts& roots,
                                                        Components components) {
  // Checked first, so StdFs is not built on a link or a missing folder.
  if (auto found = find_folder(roots, components); !found) {
    return std::unexpected(std::move(found.error()));
  }
  auto fs = platform::StdFs::new_(folder_path(roots.synced_root, components));
  // The folder was found but could not be opened, hence Unreadable with the cause attached.
  if (!fs) return std::unexpected(FolderProblem{FolderProblem::Kind::Unreadable, fs.error()});
  return std::move(*fs);
}

}  // namespace service::fleet
