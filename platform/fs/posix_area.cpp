#include "platform/fs/posix_area.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/messages.h"
#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"

namespace platform::std_fs {

namespace {

constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Creates the absolute folder `dir` and its missing parents, following links in it: the area
// is a path of our own. 0 or the errno.
int make_dirs(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string prefix = dir.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return errno;
    }
    if (slash == std::string::npos) {
      return 0;
    }
  }
}

// Opens the area's copy of the relative folders of `path`, creating what is missing.
FsResult<UniqueFd> open_target_folder(std::string_view area, const RelPath& path,
                                      const std::string& folder) {
  std::string area_path(area);
  if (int err = make_dirs(area_path); err != 0) {
    return std::unexpected(os_error(err, folder));
  }
  auto opened = open_root(area_path);
  if (!opened) {
    return std::unexpected(os_error(opened.error(), folder));
  }
  UniqueFd current = std::move(opened->fd);
  const auto& components = path.components();
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const char* name = components[i].c_str();
    if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) {
      return std::unexpected(os_error(errno, folder));
    }
    auto next = open_dir_at(current.get(), name, opened->mount);
    if (!next) {
      switch (next.error().reason) {
        case WalkFailure::Reason::Link:
          return std::unexpected(fs_error(FsMessage::LinkUnsupported, folder));
        case WalkFailure::Reason::Missing:
          return std::unexpected(os_error(ENOTDIR, folder));
        case WalkFailure::Reason::Error:
          return std::unexpected(os_error(next.error().err, folder));
      }
    }
    current = std::move(*next);
  }
  return current;
}

void clear_readonly_tree_at(int dir, const char* name, const MountKey& mount) {
  UniqueFd entry(::openat(dir, name, kPathFlags));
  if (!entry.valid()) {
    return;
  }
  auto st = stat_at(entry.get(), "");
  if (!st) {
    return;
  }
  switch (classify(*st, mount)) {
    case EntryType::Link:
      return;
    case EntryType::File:
      if (is_readonly_mode(st->stx_mode)) {
        (void)change_mode(entry.get(), (st->stx_mode & 07777) | S_IWUSR);
      }
      return;
    case EntryType::Dir:
      break;
  }
  auto folder = open_dir_at(dir, name, mount);
  if (!folder) {
    return;
  }
  std::vector<std::string> names;
  (void)for_each_entry(folder->get(), [&](std::string_view child, unsigned char) {
    names.emplace_back(child);
    return true;
  });
  for (const std::string& child : names) {
    clear_readonly_tree_at(folder->get(), child.c_str(), mount);
  }
}

}  // namespace

int sync_dir(int dir) {
  while (::fsync(dir) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

void clear_readonly_tree(int dir, const char* name) {
  auto here = stat_at(dir, "");
  if (!here) {
    return;
  }
  clear_readonly_tree_at(dir, name, mount_key(*here));
}

FsResult<std::string> move_into_area(std::string_view area, const RelPath& path, int source_dir,
                                     std::string_view source, bool is_dir,
                                     const MoveSyscalls& calls) {
  const auto& components = path.components();
  RelPath parents(std::vector<std::string>(components.begin(), components.end() - 1));
  std::string folder = join_under(area, parents);
  auto target = open_target_folder(area, path, folder);
  if (!target) {
    return std::unexpected(target.error());
  }
  const std::string& name = components.back();
  std::string candidate = name;
  for (std::uint64_t n = 2;; ++n) {
    auto moved = move_no_replace(calls, source_dir, name, target->get(), candidate, is_dir);
    if (!moved) {
      if (moved.error().at_target) {
        return std::unexpected(
            os_error(moved.error().err, join_under(folder, RelPath({candidate}))));
      }
      return std::unexpected(os_error(moved.error().err, source));
    }
    if (*moved == MoveResult::Moved) {
      break;
    }
    candidate = numbered_name(name, n);
  }
  std::string placed = join_under(folder, RelPath({candidate}));
  if (int err = sync_dir(target->get()); err != 0) {
    return std::unexpected(os_error(err, folder));
  }
  if (int err = sync_dir(source_dir); err != 0) {
    std::string_view source_folder = source.substr(0, source.rfind('/'));
    return std::unexpected(os_error(err, source_folder));
  }
  clear_readonly_tree(target->get(), candidate.c_str());
  return display_text(placed);
}

}  // namespace platform::std_fs
