#include "service/root/root_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/whole_file.h"
#include "service/logfile.h"
#include "service/own_folder.h"
#include "service/root/folder_walks.h"
#include "service/root/ownership.h"
#include "service/state/root_paths.h"

namespace service {
namespace {

namespace std_fs = platform::std_fs;

std::unexpected<ServiceErrorView> lock_failed(ServiceErrorKind kind) {
  return std::unexpected(ServiceErrorView::of(kind));
}

// The states folder and each state folder hold the account's state and its key.
bool make_folders(const std::string& path) { return make_own_folder_logged(path).has_value(); }

// True when the folder can be listed and holds at least one entry of any kind.
bool holds_anything(const std::string& folder) {
  auto root = std_fs::open_root(folder);
  if (!root) return false;
  bool any = false;
  (void)std_fs::for_each_entry(root->fd.get(), [&](std::string_view, unsigned char) {
    any = true;
    return false;
  });
  return any;
}

bool differs(const state::FolderOwner& marker, const state::FolderOwner& owner) {
  return marker.server_url != owner.server_url || marker.email != owner.email;
}

// Another account's marker on a root that holds more than the program's own names.
bool foreign_marker_on_content(const std::string& root, const state::FolderOwner& owner) {
  auto marker = state::FolderOwner::read(root);
  return marker && differs(*marker, owner) && !folder_is_empty(root);
}

}  // namespace

std::expected<RootLock, ServiceErrorView> open_local_root(const std::string& data_dir,
                                                          const state::Binding& binding) {
  // A relative or empty root would resolve against the working folder, or put the marker at
  // the top of the file system.
  if (!binding.local_root.starts_with('/')) return lock_failed(ServiceErrorKind::Internal);
  const std::string& root = binding.local_root;
  const state::FolderOwner owner =
      state::FolderOwner::for_account(binding.server_url, binding.email);
  if (!make_folders(states_folder(data_dir))) return lock_failed(ServiceErrorKind::Internal);
  const std::string folder = state_folder(data_dir, binding);

  if (!binding_exists(data_dir, binding)) {
    bool taken = false;
    (void)for_each_binding(data_dir, [&](const state::Binding& other) {
      taken = same_path(other.local_root, root) &&
              (other.server_url != binding.server_url || other.email != binding.email) &&
              holds_anything(root);
      return !taken;
    });
    if (taken) return lock_failed(ServiceErrorKind::FolderInUse);
    if (foreign_marker_on_content(root, owner)) return lock_failed(ServiceErrorKind::FolderInUse);
    if (!make_folders(folder)) return lock_failed(ServiceErrorKind::Internal);
    if (!state::Binding::write(binding, folder)) return lock_failed(ServiceErrorKind::Internal);
  } else if (foreign_marker_on_content(root, owner)) {
    return lock_failed(ServiceErrorKind::FolderInUse);
  }

  // Never truncated and never through a link; O_NONBLOCK so that a FIFO planted at the name
  // cannot hang the start, and anything but a regular file is refused.
  const std::string lock_path = std_fs::path_in(folder, kLockFile);
  std_fs::UniqueFd lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!lock.valid()) return lock_failed(ServiceErrorKind::Internal);
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return lock_failed(ServiceErrorKind::Internal);
  }
  int locked;
  do {
    locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    return lock_failed(errno == EWOULDBLOCK ? ServiceErrorKind::AlreadyRunning
                                     : ServiceErrorKind::Internal);
  }

  auto marker = state::FolderOwner::read(root);
  if (!marker || differs(*marker, owner)) {
    if (!state::FolderOwner::write(owner, root)) {
      logfile::warn("segno del proprietario non scritto nella cartella sincronizzata");
    }
  }
  return RootLock(folder, std::move(lock));
}

}  // namespace service
