/*
 * Puts a fault list in front of another SyncedRootFs. Each override asks fault() about the folders
 * it was given and forwards to the wrapped object only when none of them lies at or below a listed
 * path, so a faulted call changes nothing on disk. The list grows with fail(), is shared by the
 * later calls until heal() empties it, and each hit raises the count behind failures(). The form
 * of the refusal follows the return type: a FolderProblem, its bare error, or an empty optional.
 */
#include "testing/fs/fault_root_fs.h"

#include <algorithm>
#include <utility>

namespace test_support {
namespace {

using service::root::FolderProblem;

// Prefix match on whole components: failing {"a", "b"} covers {"a", "b"} and {"a", "b", "c"}, but
// neither {"a"} nor {"a", "bc"}. The size test has to come first, because std::equal reads as many
// elements of `folder` as `failing` holds. An empty failing path covers the root and everything
// below it.
bool at_or_below(service::root::Components folder, const std::vector<std::string>& failing) {
  return folder.size() >= failing.size() &&
         std::equal(failing.begin(), failing.end(), folder.begin());
}

}  // namespace

void FaultRootFs::fail(std::vector<std::string> components, int err) {
  // Entries add up and are searched in the order they were added, so a folder covered by two of
  // them reports the earlier one's `err`.
  failing_.emplace_back(std::move(components), err);
}

std::optional<FolderProblem> FaultRootFs::fault(const std::string& root,
                                                std::initializer_list<Components> folders) const {
  for (Components folder : folders) {
    for (const auto& [failing, err] : failing_) {
      if (!at_or_below(folder, failing)) continue;
      // One call counts once, even when both folders of a move are covered, since the first hit
      // returns. The counter is mutable because the overrides are const.
      ++failures_;
      return FolderProblem{FolderProblem::Kind::Unreadable,
                           platform::os_error(err, service::root::folder_path(root, folder))};
    }
  }
  return std::nullopt;
}

FaultRootFs::FolderCheck FaultRootFs::find(const std::string& root, Components folder) const {
  if (auto problem = fault(root, {folder})) return std::unexpected(std::move(*problem));
  return inner_->find(root, folder);
}

FaultRootFs::FolderCheck FaultRootFs::make(const std::string& root, Components folder) const {
  if (auto problem = fault(root, {folder})) return std::unexpected(std::move(*problem));
  return inner_->make(root, folder);
}

std::expected<std::vector<std::string>, FolderProblem> FaultRootFs::entry_names(
    const std::string& root, Components folder) const {
  if (auto problem = fault(root, {folder})) return std::unexpected(std::move(*problem));
  return inner_->entry_names(root, folder);
}

std::expected<bool, FolderProblem> FaultRootFs::has_entry(const std::string& root,
                                                          Components folder,
                                                          const std::string& name) const {
  if (auto problem = fault(root, {folder})) return std::unexpected(std::move(*problem));
  return inner_->has_entry(root, folder, name);
}

std::optional<service::state::RootMarker> FaultRootFs::read_account_marker(
    const std::string& root, Components folder, std::string_view name) const {
  // This return type has no room for an error: the caller sees no marker, and the fault itself
  // shows only in failures().
  if (fault(root, {folder})) return std::nullopt;
  return inner_->read_account_marker(root, folder, name);
}

std::optional<std::string> FaultRootFs::read_text_marker(const std::string& root, Components folder,
                                                         std::string_view name) const {
  if (fault(root, {folder})) return std::nullopt;
  return inner_->read_text_marker(root, folder, name);
}

platform::FsResult<void> FaultRootFs::write_account_marker(
    const std::string& root, Components folder, std::string_view name,
    const service::state::RootMarker& marker) const {
  if (auto problem = fault(root, {folder})) return std::unexpected(std::move(problem->error));
  return inner_->write_account_marker(root, folder, name, marker);
}

std::expected<service::root::FolderMove, platform::FsError> FaultRootFs::move_folder(
    const std::string& root, Components from_folder, const std::string& from, Components to_folder,
    const std::string& to) const {
  // The moved entry's own path is tested, not just its parent: with {"a", "b"} failing, moving "b"
  // out of {"a"} must fail too. The destination is tested by its folder alone. The source comes
  // first, so its error is the one reported when both are covered.
  const std::vector<std::string> source = [&] {
    std::vector<std::string> path(from_folder.begin(), from_folder.end());
    path.push_back(from);
    return path;
  }();
  if (auto problem = fault(root, {source, to_folder})) {
    return std::unexpected(std::move(problem->error));
  }
  return inner_->move_folder(root, from_folder, from, to_folder, to);
}

std::expected<bool, platform::FsError> FaultRootFs::remove_tree(const std::string& root,
                                                                Components folder) const {
  if (auto problem = fault(root, {folder})) return std::unexpected(std::move(problem->error));
  return inner_->remove_tree(root, folder);
}

}  // namespace test_support
