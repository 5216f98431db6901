#include "service/signout/account_state.h"

#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/tree_walk.h"
#include "service/state/identity.h"
#include "service/root/ownership.h"
#include "service/root/root_lock.h"
#include "service/state/markers.h"
#include "service/state/state_file.h"

namespace service {
namespace {

namespace std_fs = platform::std_fs;

std::vector<std::string> entry_names(int dir) {
  std::vector<std::string> names;
  // A listing cut short still gives what it read; those entries are as good as any.
  (void)std_fs::for_each_entry(dir, [&](std::string_view name, unsigned char) {
    names.emplace_back(name);
    return true;
  });
  return names;
}

// Deletes what the folder open as `folder` holds, then the folder, the entry `name` of `parent`.
void delete_folder(int parent, const std::string& name, std_fs::UniqueFd folder) {
  (void)std_fs::delete_below(folder.get());
  folder.reset();
  (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The entry `name` of `parent`, a folder of the same mount with all it holds; a link goes as a
// link, and a mount point refuses.
void remove_entry(int parent, const std::string& name, const std_fs::MountKey& mount) {
  if (auto folder = std_fs::open_dir_at(parent, name.c_str(), mount)) {
    delete_folder(parent, name, std::move(*folder));
    return;
  }
  (void)::unlinkat(parent, name.c_str(), 0);
}

// Everything of the state folder but its lock file, which an engine still running holds.
void empty_all_but_lock(int folder, const std_fs::MountKey& mount) {
  for (const std::string& name : entry_names(folder)) {
    if (name != kLockFile) remove_entry(folder, name, mount);
  }
}

}  // namespace

void delete_account_state(const std::string& data_dir, std::string_view server_url,
                          std::string_view email, std::string_view held_folder) {
  const std::string wanted_url = normalize_server_url(server_url);
  const std::string wanted_email = normalize_email(email);
  auto states = std_fs::open_root(states_folder(data_dir));
  if (!states) return;
  for (const std::string& name : entry_names(states->fd.get())) {
    // A link, a file or another mount is nobody's state folder.
    auto folder = std_fs::open_dir_at(states->fd.get(), name.c_str(), states->mount);
    if (!folder) continue;
    auto binding = state::record_of(state::read_state_file_at<state::Binding>(
        folder->get(), std::string(state::kBindingFile), &state::Binding::from_json));
    if (!binding || binding->server_url != wanted_url || binding->email != wanted_email) continue;
    if (name == held_folder) {
      empty_all_but_lock(folder->get(), states->mount);
      continue;
    }
    delete_folder(states->fd.get(), name, std::move(*folder));
  }
}

void remove_state_folder(const std::string& data_dir, std::string_view name) {
  auto states = std_fs::open_root(states_folder(data_dir));
  if (!states) return;
  const std::string entry(name);
  if (auto folder = std_fs::open_dir_at(states->fd.get(), entry.c_str(), states->mount)) {
    delete_folder(states->fd.get(), entry, std::move(*folder));
  }
}

}  // namespace service
