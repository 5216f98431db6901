/*
 * Judges a folder by its sources in a fixed order: an empty one is accepted at once, then the
 * root's own marker decides, and what the data folder remembers comes after. Bindings and inner
 * markers are read through one loop over subfolders, which hands an open directory to a callback,
 * and the callbacks leave their findings in local flags. In the check for a running account,
 * another account found in either scan outweighs a match with this one.
 */
#include "service/root/ownership.h"

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/whole_file.h"
#include "service/logfile.h"
#include "service/root/folder_walks.h"
#include "service/state/identity.h"
#include "service/state/root_paths.h"
#include "service/state/folder_scan.h"
#include "service/state/state_file.h"

namespace service {
namespace {

namespace std_fs = platform::std_fs;

std::unexpected<ServiceErrorView> fail(ServiceErrorKind kind) {
  return std::unexpected(ServiceErrorView::of(kind));
}

// Compares the stored text as it is, so `owner` has to come from `for_account`, which puts the
// caller's address and e-mail in normal form.
bool same_account(const state::FolderOwner& marker, const state::FolderOwner& owner) {
  return marker.server_url == owner.server_url && marker.email == owner.email;
}

bool same_account(const state::Binding& a, const state::Binding& b) {
  return a.server_url == b.server_url && a.email == b.email;
}

// Calls `visit` with every real subfolder of `folder` open, until it answers false. False when
// the folder cannot be listed.
bool for_each_subfolder(const std::string& folder,
                        const std::function<bool(int dir, std::string_view name)>& visit) {
  auto root = std_fs::open_root(folder);
  if (!root) return false;
  std::vector<std::string> names;
  // The names are gathered before a subfolder is opened, so the listing is over by the time
  // `visit` runs.
  const int err = std_fs::for_each_entry(root->fd.get(), [&](std::string_view name, unsigned char) {
    names.emplace_back(name);
    return true;
  });
  // A listing that breaks off part way still serves with the names it gave; it fails only when
  // there are none.
  if (err != 0 && names.empty()) return false;
  for (const std::string& name : names) {
    auto sub = std_fs::open_dir_at(root->fd.get(), name.c_str(), root->mount);
    if (!sub) continue;
    // Stopping early still returns true: the result tells whether the folder could be listed, not
    // what `visit` answered.
    if (!visit(sub->get(), name)) break;
  }
  return true;
}

}  // namespace

std::string states_folder(const std::string& data_dir) {
  return std_fs::path_in(data_dir, kStatesFolder);
}

std::string state_folder(const std::string& data_dir, const state::Binding& binding) {
  return std_fs::path_in(states_folder(data_dir), state_key(binding));
}

bool for_each_binding(const std::string& data_dir,
                      const std::function<bool(const state::Binding&)>& visit) {
  return for_each_subfolder(states_folder(data_dir), [&](int dir, std::string_view) {
    auto binding = state::record_of(state::read_state_file_at<state::Binding>(
        dir, std::string(state::kBindingFile), &state::Binding::from_json));
    // A binding that does not read answers true, so that the loop goes on to the next state
    // folder.
    return !binding || visit(*binding);
  });
}

bool binding_exists(const std::string& data_dir, const state::Binding& binding) {
  const std::string path = std_fs::path_in(state_folder(data_dir, binding), state::kBindingFile);
  struct stat st {};
  // The content is not read, so a damaged file counts as present here although `for_each_binding`
  // skips it. A link counts too, even if its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

std::expected<bool, ServiceErrorView> check_local_root(const std::string& data_dir,
                                                       std::string_view server_url,
                                                       std::string_view email,
                                                       const std::string& folder) {
  if (folder_is_empty(folder)) return false;
  const state::FolderOwner owner = state::FolderOwner::for_account(server_url, email);
  if (auto marker = state::FolderOwner::read(folder)) {
    // With a readable marker the answer is final either way; bindings and inner markers are not
    // consulted.
    if (same_account(*marker, owner)) return false;
    return fail(ServiceErrorKind::FolderInUse);
  }
  bool known = false;
  bool foreign = false;
  const state::Binding wanted = state::Binding::for_root(server_url, email, folder);
  (void)for_each_binding(data_dir, [&](const state::Binding& binding) {
    if (!same_path(binding.local_root, wanted.local_root)) return true;
    if (!same_account(binding, wanted)) foreign = true;
    known = true;
    // A match with this account does not end the scan, since a later state folder may bind the
    // same root to another account. `known` is set for both, which does no harm because `foreign`
    // is tested first.
    return !foreign;
  });
  if (foreign) return fail(ServiceErrorKind::FolderInUse);
  (void)for_each_subfolder(folder, [&](int dir, std::string_view) {
    auto marker = state::RootMarker::read_at(dir, state::kWorkspacesMarker);
    if (!marker) return true;
    // `known` may already be true from a binding; another account's marker in a subfolder still
    // refuses the folder.
    if (marker->server_url != owner.server_url || marker->email != owner.email) foreign = true;
    known = true;
    return !foreign;
  });
  if (foreign) return fail(ServiceErrorKind::FolderInUse);
  return !known;
}

std::expected<void, ServiceErrorView> accept_local_root(const std::string& data_dir,
                                                        std::string_view server_url,
                                                        std::string_view email,
                                                        const std::string& folder, bool confirmed) {
  auto needs_confirmation = check_local_root(data_dir, server_url, email, folder);
  if (!needs_confirmation) return std::unexpected(needs_confirmation.error());
  if (!*needs_confirmation) return {};
  // The confirmation covers unknown files alone: another account's folder has already returned its
  // error above.
  if (!confirmed) return fail(ServiceErrorKind::FolderUnknownOwner);
  logfile::info("cartella con file senza proprietario noto usata con conferma");
  return {};
}

std::expected<void, ServiceErrorView> check_setup_root(const std::string& data_dir,
                                                       std::string_view server_url,
                                                       std::string_view email,
                                                       const std::string& folder) {
  if (folder_is_empty(folder)) return {};
  auto marker = state::FolderOwner::read(folder);
  if (!marker) return fail(ServiceErrorKind::FolderNotEmpty);
  if (!same_account(*marker, state::FolderOwner::for_account(server_url, email))) {
    return fail(ServiceErrorKind::FolderInUse);
  }
  const state::Binding wanted = state::Binding::for_root(server_url, email, folder);
  bool bound = false;
  (void)for_each_binding(data_dir, [&](const state::Binding& binding) {
    // Each binding overwrites the flag, and stopping at the first match is what keeps it true. If
    // the state folders cannot be listed it stays false and the root is refused as not empty.
    bound = same_path(binding.local_root, wanted.local_root) && same_account(binding, wanted);
    return !bound;
  });
  if (!bound) return fail(ServiceErrorKind::FolderNotEmpty);
  return {};
}

}  // namespace service
