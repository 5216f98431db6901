#include "service/fleet/root_folders.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_walk.h"

namespace service::fleet {
namespace {

using platform::std_fs::UniqueFd;
using platform::std_fs::WalkFailure;

FolderProblem problem(FolderProblem::Kind kind, int err, const std::string& path) {
  return FolderProblem{kind, platform::os_error(err, path)};
}

bool valid_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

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

// Walks from the root; `create` makes the missing components on the way.
FolderResult walk(const std::string& root, std::span<const std::string> components, bool create) {
  for (const std::string& component : components) {
    if (!valid_component(component)) {
      return std::unexpected(
          problem(FolderProblem::Kind::Unreadable, EINVAL, folder_path(root, components)));
    }
  }
  auto opened = platform::std_fs::open_root(root);
  if (!opened)
    return std::unexpected(problem(FolderProblem::Kind::Unreadable, opened.error(), root));
  UniqueFd current(::fcntl(opened->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    return std::unexpected(problem(FolderProblem::Kind::Unreadable, errno, root));
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string path = folder_path(root, components.first(i + 1));
    const char* name = components[i].c_str();
    auto next = platform::std_fs::open_dir_at(current.get(), name, opened->mount);
    if (!next && create && next.error().reason == WalkFailure::Reason::Missing &&
        next.error().err == ENOENT) {
      if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) {
        return std::unexpected(problem(FolderProblem::Kind::Unreadable, errno, path));
      }
      // A new entry is durable only once its folder is.
      ::fsync(current.get());
      next = platform::std_fs::open_dir_at(current.get(), name, opened->mount);
    }
    if (!next) return std::unexpected(from_walk(next.error(), path));
    current = std::move(*next);
  }
  return current;
}

}  // namespace

std::string folder_path(const std::string& root, std::span<const std::string> components) {
  std::string path = root;
  for (const std::string& component : components) {
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
  }
  return path;
}

FolderResult find_folder(const std::string& root, std::span<const std::string> components) {
  return walk(root, components, false);
}

FolderResult make_folder(const std::string& root, std::span<const std::string> components) {
  return walk(root, components, true);
}

std::expected<platform::StdFs, FolderProblem> member_fs(const std::string& root,
                                                        std::span<const std::string> components) {
  auto found = find_folder(root, components);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::string path = folder_path(root, components);
  auto fs = platform::StdFs::new_(path);
  if (!fs) return std::unexpected(FolderProblem{FolderProblem::Kind::Unreadable, fs.error()});
  return std::move(*fs);
}

}  // namespace service::fleet
