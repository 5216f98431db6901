/*
 * Moves an entry out of its folder into an area, builds the folders it needs there and makes the
 * moved copy changeable for its owner. move_into_area drives the rest: open_target_folder creates
 * and opens the destination level by level, move_no_replace is tried with one name after another
 * until one is free, then both folders are synced and clear_readonly_tree runs on the result. Once
 * the area is open, the steps work with open descriptors and single names, so a parent folder
 * renamed meanwhile does not redirect them. Failed moves and syncs reach the caller, failed mode
 * changes do not.
 */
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
#include "platform/fs/tree_walk.h"

namespace platform::std_fs {

namespace {

// O_PATH needs no permission on the entry itself, so even a file of mode 0000 can be opened to
// have its mode changed. With O_NOFOLLOW a link opens as the link, not as its target.
constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int make_dirs(const std::string& dir, bool owner_only) {
  // The search starts at 1 so that the leading "/" gives no prefix of its own: "/a/b" yields "/a",
  // then the whole path once find returns npos. A trailing slash only names the last folder again,
  // which gives EEXIST.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string prefix = dir.substr(0, slash);
    if (!prefix.empty()) {
      if (::mkdir(prefix.c_str(), owner_only ? 0700 : 0777) == 0) {
        // The umask may have taken bits the owner needs: set the mode outright, on the folder
        // just made (never through a link swapped in since).
        if (owner_only) {
          // Opened for reading and not with O_PATH, since fchmod refuses an O_PATH descriptor with
          // EBADF.
          UniqueFd made(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (!made.valid() || ::fchmod(made.get(), 0700) != 0) return errno;
        }
      } else if (errno != EEXIST) {
        return errno;
      }
    }
    if (slash == std::string::npos) {
      return 0;
    }
  }
}

namespace {

struct TargetFolder {
  UniqueFd fd;
  std::string text;  // its absolute path, for messages and the result
};

// Opens the area's copy of the relative folders of `path`, creating what is missing. A level
// that an earlier move took with a file or a link of the same name moves on to "name (2)",
// "name (3)" ... as the entries do, so whatever was set aside before never stops a later move
// and is never entered through a link.
FsResult<TargetFolder> open_target_folder(std::string_view area, const RelPath& path) {
  std::string area_path(area);
  if (int err = make_dirs(area_path); err != 0) {
    return std::unexpected(os_error(err, area_path));
  }
  // make_dirs takes EEXIST as success even where a file holds the area's name, so this open is
  // what reports such a file.
  auto opened = open_root(area_path);
  if (!opened) {
    return std::unexpected(os_error(opened.error(), area_path));
  }
  TargetFolder target{std::move(opened->fd), std::move(area_path)};
  const auto components = path.components();
  // The last component is the entry's own name and is left out: "docs/a.txt" opens only "docs",
  // and "a.txt" alone leaves the area itself as the target.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    for (std::uint64_t n = 1;; ++n) {
      const std::string candidate =
          n == 1 ? std::string(components[i]) : numbered_name(components[i], n);
      const std::string text = join_under(target.text, RelPath({candidate}));
      // EEXIST does not tell a folder from a file or a link; the open below decides whether the
      // level can be used.
      if (::mkdirat(target.fd.get(), candidate.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(os_error(errno, text));
      }
      auto next = open_dir_at(target.fd.get(), candidate.c_str(), opened->mount);
      if (next) {
        // The assignment closes the parent's descriptor, so however deep the path, only the
        // current level stays open.
        target.fd = std::move(*next);
        target.text = text;
        break;
      }
      if (next.error().reason == WalkFailure::Reason::Error) {
        return std::unexpected(os_error(next.error().err, text));
      }
    }
  }
  return target;
}

// The mode that lets the owner list, enter and change a folder.
std::uint32_t open_folder_mode(std::uint32_t mode) { return (mode & 07777) | S_IRWXU; }

}  // namespace

void change_mode_at(int dir, const char* name, const struct statx& seen, std::uint32_t mode) {
  UniqueFd entry(::openat(dir, name, kPathFlags));
  if (!entry.valid()) {
    return;
  }
  auto st = stat_at(entry.get(), "");
  // An inode number is unique only within its device, so the device numbers must match as well.
  if (!st || st->stx_ino != seen.stx_ino || st->stx_dev_major != seen.stx_dev_major ||
      st->stx_dev_minor != seen.stx_dev_minor) {
    return;
  }
  (void)change_mode(entry.get(), mode);
}

int sync_dir(int dir) {
  // A signal can interrupt fsync before the folder is on disk, so EINTR repeats the call.
  while (::fsync(dir) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

void clear_readonly_below(int folder) {
  auto here = stat_at(folder, "");
  if (!here) {
    return;
  }
  // The folder itself comes first: without its owner's search bit the entries below could not be
  // reached by name.
  if ((here->stx_mode & S_IRWXU) != S_IRWXU) {
    (void)change_mode(folder, open_folder_mode(here->stx_mode));
  }
  (void)walk_tree(
      folder,
      {.enter =
           [](const TreeEntry& entry) {
             const std::uint32_t mode = entry.stat.stx_mode;
             if (entry.type == EntryType::Dir && (mode & S_IRWXU) != S_IRWXU) {
               // Before the walk opens it: it must be listable.
               change_mode_at(entry.dir, entry.name.data(), entry.stat, open_folder_mode(mode));
             } else if (entry.type == EntryType::File && is_readonly_mode(mode)) {
               // Only the owner's write bit is added: 0444 becomes 0644 and 0440 becomes 0640.
               change_mode_at(entry.dir, entry.name.data(), entry.stat, (mode & 07777) | S_IWUSR);
             }
             return true;
           },
       .leave = {}});
}

void clear_readonly_tree(int dir, const char* name) {
  auto here = stat_at(dir, "");
  if (!here) {
    return;
  }
  const MountKey mount = mount_key(*here);
  auto st = stat_at(dir, name);
  if (!st) {
    return;
  }
  switch (classify(*st, mount)) {
    case EntryType::Link:
      return;
    case EntryType::File:
      if (is_readonly_mode(st->stx_mode)) {
        change_mode_at(dir, name, *st, (st->stx_mode & 07777) | S_IWUSR);
      }
      return;
    case EntryType::Dir:
      break;
  }
  // This has to come before open_dir_at: a folder of mode 0300, say, could not be opened for
  // listing by its owner.
  if ((st->stx_mode & S_IRWXU) != S_IRWXU) {
    change_mode_at(dir, name, *st, open_folder_mode(st->stx_mode));
  }
  auto folder = open_dir_at(dir, name, mount);
  if (folder) {
    clear_readonly_below(folder->get());
  }
}

FsResult<std::string> move_into_area(std::string_view area, const RelPath& path, int source_dir,
                                     std::string_view source, bool is_dir,
                                     const MoveSyscalls& calls) {
  auto target = open_target_folder(area, path);
  if (!target) {
    return std::unexpected(target.error());
  }
  const std::string& folder = target->text;
  const std::string name(path.components().back());
  std::string candidate = name;
  for (std::uint64_t n = 2;; ++n) {
    // The move itself finds out whether the name is free. Of two threads after the same name one
    // gets Taken and goes on to the next number, so no separate check is needed.
    auto moved = move_no_replace(calls, source_dir, name, target->fd.get(), candidate, is_dir);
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
    // Built from the original name each time, so "a.txt" goes on to "a (2).txt" and "a (3).txt",
    // not to "a (2) (3).txt".
    candidate = numbered_name(name, n);
  }
  std::string placed = join_under(folder, RelPath({candidate}));
  // From here on the entry is already in the area: an error from either sync is returned without
  // moving it back.
  if (int err = sync_dir(target->fd.get()); err != 0) {
    return std::unexpected(os_error(err, folder));
  }
  if (int err = sync_dir(source_dir); err != 0) {
    std::string_view source_folder = source.substr(0, source.rfind('/'));
    return std::unexpected(os_error(err, source_folder));
  }
  // Done last and on the moved copy, so an entry whose move failed keeps its mode.
  clear_readonly_tree(target->fd.get(), candidate.c_str());
  return display_text(placed);
}

}  // namespace platform::std_fs
