/*
 * Works on folders beneath a synced root by opening one component at a time, starting from the
 * root, instead of handing a whole path to the system. The shared walk returns an owned descriptor
 * of the folder, and the operations then list, look up, read, write, move or delete relative to
 * it. A failed walk carries a kind and a system error: the find, make and listing calls pass on
 * both, writes and moves keep just the error, and marker reads and tree removal answer empty or
 * false. Descriptors are dropped when a call ends, so the next one walks afresh.
 */
#include "service/root/posix_root_fs.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_move.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/tree_walk.h"

namespace service::root {
namespace {

using platform::std_fs::UniqueFd;
using platform::std_fs::WalkFailure;

FolderProblem problem(FolderProblem::Kind kind, int err, const std::string& path) {
  return FolderProblem{kind, platform::os_error(err, path)};
}

// Refuses names that would not be a single step down: ".." climbs and "a/b" is two steps. The
// length 2 keeps the NUL in the searched set; a name holding one would be cut by c_str(), so "a",
// NUL, "b" would open "a".
bool valid_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// A walk that ends on a plain file or a link gives NotAFolder, and an absent name gives Missing.
// Other errors become Unreadable, so a failure to look is not mistaken for an absent folder.
FolderProblem from_walk(const WalkFailure& failure, const std::string& path) {
  switch (failure.reason) {
    case WalkFailure::Reason::Missing:
      return failure.err == ENOTDIR ? problem(FolderProblem::Kind::NotAFolder, ENOTDIR, path)
                                    : problem(FolderProblem::Kind::Missing, ENOENT, path);
    case WalkFailure::Reason::Link:
      return problem(FolderProblem::Kind::NotAFolder, ELOOP, path);
    case WalkFailure::Reason::Error:
      break;
  }
  return problem(FolderProblem::Kind::Unreadable, failure.err, path);
}

// The folder reached from the root, opened; `create` makes the missing components on the way.
std::expected<UniqueFd, FolderProblem> walk(const std::string& root, Components components,
                                            bool create) {
  // All names are checked before the first open, so making {"a", ".."} fails without leaving "a"
  // behind.
  for (const std::string& component : components) {
    if (!valid_component(component)) {
      return std::unexpected(
          problem(FolderProblem::Kind::Unreadable, EINVAL, folder_path(root, components)));
    }
  }
  auto opened = platform::std_fs::open_root(root);
  if (!opened)
    return std::unexpected(problem(FolderProblem::Kind::Unreadable, opened.error(), root));
  // The walk replaces and finally returns this descriptor, so it takes a duplicate of its own.
  // With no components the duplicate of the root is the result.
  UniqueFd current(::fcntl(opened->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    return std::unexpected(problem(FolderProblem::Kind::Unreadable, errno, root));
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    // The path ends at the component being opened, so an error names the step that failed and not
    // the full target.
    const std::string path = folder_path(root, components.first(i + 1));
    const char* name = components[i].c_str();
    auto next = platform::std_fs::open_dir_at(current.get(), name, opened->mount);
    // Creation is tried only when the name is absent. A link or a file in the way falls through to
    // the error below.
    if (!next && create && next.error().reason == WalkFailure::Reason::Missing &&
        next.error().err == ENOENT) {
      // EEXIST means someone else made the entry since the failed open; the reopening below
      // decides whether it is a usable folder.
      if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) {
        return std::unexpected(problem(FolderProblem::Kind::Unreadable, errno, path));
      }
      // A new entry is durable only once its folder is.
      ::fsync(current.get());
      // The new entry passes the same link and mount checks as an existing one, since something
      // else may stand there by now.
      next = platform::std_fs::open_dir_at(current.get(), name, opened->mount);
    }
    if (!next) return std::unexpected(from_walk(next.error(), path));
    current = std::move(*next);
  }
  return current;
}

FolderCheck found(std::expected<UniqueFd, FolderProblem> walked) {
  if (!walked) return std::unexpected(std::move(walked.error()));
  return {};
}

}  // namespace

// Adds a slash only where one is lacking: "/" with {"a"} gives "/a", and "/r" with {"a", "b"}
// gives "/r/a/b". The names are not checked here.
std::string folder_path(const std::string& root, Components components) {
  std::string path = root;
  for (const std::string& component : components) {
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
  }
  return path;
}

FolderCheck PosixRootFs::find(const std::string& root, Components folder) const {
  return found(walk(root, folder, false));
}

// Succeeds when the folder already exists. Folders made before a failing step stay.
FolderCheck PosixRootFs::make(const std::string& root, Components folder) const {
  return found(walk(root, folder, true));
}

std::expected<std::vector<std::string>, FolderProblem> PosixRootFs::entry_names(
    const std::string& root, Components folder) const {
  auto dir = walk(root, folder, false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::vector<std::string> names;
  const int err =
      platform::std_fs::for_each_entry(dir->get(), [&](std::string_view name, unsigned char) {
        names.emplace_back(name);
        return true;
      });
  // Names gathered before a read error are dropped, so a partial list is never returned as a full
  // one.
  if (err != 0) {
    return std::unexpected(
        problem(FolderProblem::Kind::Unreadable, err, folder_path(root, folder)));
  }
  return names;
}

std::expected<bool, FolderProblem> PosixRootFs::has_entry(const std::string& root,
                                                          Components folder,
                                                          const std::string& name) const {
  auto dir = walk(root, folder, false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto status = calls_->status(dir->get(), name.c_str());
  if (status) return true;
  // Only ENOENT counts as an answer of "not there"; other errors are reported, because the entry
  // may well exist.
  if (status.error() == ENOENT) return false;
  const std::string path = folder_path(root, folder) + "/" + name;
  return std::unexpected(problem(FolderProblem::Kind::Unreadable, status.error(), path));
}

std::optional<state::RootMarker> PosixRootFs::read_account_marker(const std::string& root,
                                                                  Components folder,
                                                                  std::string_view name) const {
  auto dir = walk(root, folder, false);
  // An unreachable folder gives the same empty answer as a missing marker; find tells the two
  // apart.
  if (!dir) return std::nullopt;
  return state::RootMarker::read_at(dir->get(), name);
}

std::optional<std::string> PosixRootFs::read_text_marker(const std::string& root, Components folder,
                                                         std::string_view name) const {
  auto dir = walk(root, folder, false);
  if (!dir) return std::nullopt;
  return state::read_text_marker_at(dir->get(), name);
}

platform::FsResult<void> PosixRootFs::write_account_marker(const std::string& root,
                                                           Components folder, std::string_view name,
                                                           const state::RootMarker& marker) const {
  auto dir = walk(root, folder, false);
  if (!dir) return std::unexpected(std::move(dir.error().error));
  // The writer takes a path, and this one names the folder already opened, even if its real path
  // has since been renamed or replaced by a link. The descriptor must stay open until the write
  // returns.
  return state::RootMarker::write(marker, "/proc/self/fd/" + std::to_string(dir->get()), name);
}

std::expected<FolderMove, platform::FsError> PosixRootFs::move_folder(const std::string& root,
                                                                      Components from_folder,
                                                                      const std::string& from,
                                                                      Components to_folder,
                                                                      const std::string& to) const {
  auto source = walk(root, from_folder, false);
  if (!source) return std::unexpected(std::move(source.error().error));
  // Both folders are reached before anything moves, so a bad target leaves the source untouched.
  auto target = walk(root, to_folder, false);
  if (!target) return std::unexpected(std::move(target.error().error));
  auto moved =
      platform::std_fs::move_no_replace(*calls_, source->get(), from, target->get(), to, true);
  if (!moved) {
    // The error names the side that failed: the new name in the target folder or the old one in
    // the source folder.
    const std::string path = moved.error().at_target ? folder_path(root, to_folder) + "/" + to
                                                     : folder_path(root, from_folder) + "/" + from;
    return std::unexpected(platform::os_error(moved.error().err, path));
  }
  if (*moved == platform::std_fs::MoveResult::Taken) return FolderMove::Taken;
  // The move is durable once both folders are.
  ::fsync(target->get());
  ::fsync(source->get());
  return FolderMove::Moved;
}

// False means that no folder could be reached to remove; an error means that the removal began and
// failed, perhaps with part of the tree already gone.
std::expected<bool, platform::FsError> PosixRootFs::remove_tree(const std::string& root,
                                                                Components folder) const {
  // The check also keeps size() - 1 below from wrapping round on an empty list.
  if (folder.empty()) return false;  // never the root itself
  auto parent = walk(root, folder.first(folder.size() - 1), false);
  if (!parent) return false;
  // The walk has already held the parent to the root's mount, so the parent's own key serves to
  // check the last component.
  const auto self = platform::std_fs::stat_at(parent->get(), "");
  if (!self) return false;
  const char* name = folder.back().c_str();
  auto doomed =
      platform::std_fs::open_dir_at(parent->get(), name, platform::std_fs::mount_key(*self));
  if (!doomed) return false;  // none, or not a folder of ours
  const std::string path = folder_path(root, folder);
  if (const int failed = platform::std_fs::delete_below(doomed->get()); failed != 0) {
    return std::unexpected(platform::os_error(failed, path));
  }
  doomed = {};
  // Removes only an empty folder, so an entry added after the emptying causes an error instead of
  // being lost.
  if (::unlinkat(parent->get(), name, AT_REMOVEDIR) != 0) {
    return std::unexpected(platform::os_error(errno, path));
  }
  return true;
}

const SyncedRootFs& system_root_fs() {
  // Built on the first call, which the language makes thread-safe, and shared by later callers.
  static const PosixRootFs fs(platform::std_fs::system_fs_calls());
  return fs;
}

}  // namespace service::root
