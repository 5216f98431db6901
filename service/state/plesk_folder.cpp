#include "service/state/plesk_folder.h"

#include <cerrno>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/posix_area.h"
#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_move.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/tree_walk.h"
#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"
#include "service/state/folder_names.h"
#include "service/state/folder_scan.h"

namespace service::state {
namespace {

namespace fs = platform::std_fs;
using fs::UniqueFd;

constexpr std::string_view kStagingFolder = ".~sync-staging";

platform::FsError refused() {
  return platform::FsError{std::string(kNoPleskMarkerText),
                           platform::FsErrorKind::PermissionDenied};
}

bool same_entry(const struct statx& a, const struct statx& b) {
  return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major &&
         a.stx_dev_minor == b.stx_dev_minor;
}

// The folder above the last component of `path`, and that component.
std::pair<std::string, std::string> split_last(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A marked folder, open, with the folder above it.
struct MarkedFolder {
  UniqueFd parent;
  UniqueFd folder;
  std::string name;
  struct statx stat {};
};

enum class Unreached : std::uint8_t { Missing, Refused, Failed };
struct NotMarked {
  Unreached why = Unreached::Failed;
  int err = 0;
};

// Opens `path` without following its last component and checks its marker through the opened
// folder. Anything but a real folder at the path is refused.
std::expected<MarkedFolder, NotMarked> open_marked(const std::string& path,
                                                   const RootMarker& expected) {
  auto [parent_path, name] = split_last(path);
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(NotMarked{Unreached::Refused});
  }
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    const int err = errno;
    return std::unexpected(
        NotMarked{err == ENOENT || err == ENOTDIR ? Unreached::Missing : Unreached::Failed, err});
  }
  const auto above = fs::stat_at(parent.get(), "");
  if (!above) return std::unexpected(NotMarked{Unreached::Failed, above.error()});
  const auto st = fs::stat_at(parent.get(), name.c_str());
  if (!st) {
    return std::unexpected(
        NotMarked{st.error() == ENOENT ? Unreached::Missing : Unreached::Failed, st.error()});
  }
  if (fs::classify(*st, fs::mount_key(*above)) != fs::EntryType::Dir) {
    return std::unexpected(NotMarked{Unreached::Refused});
  }
  auto folder = fs::open_dir_at(parent.get(), name.c_str(), fs::mount_key(*above));
  if (!folder) {
    switch (folder.error().reason) {
      case fs::WalkFailure::Reason::Missing:
        return std::unexpected(NotMarked{Unreached::Missing, folder.error().err});
      case fs::WalkFailure::Reason::Link:
        return std::unexpected(NotMarked{Unreached::Refused});
      case fs::WalkFailure::Reason::Error:
        return std::unexpected(NotMarked{Unreached::Failed, folder.error().err});
    }
  }
  const auto opened = fs::stat_at(folder->get(), "");
  if (!opened) return std::unexpected(NotMarked{Unreached::Failed, opened.error()});
  if (RootMarker::read_at(folder->get(), kPleskMarker) != expected) {
    return std::unexpected(NotMarked{Unreached::Refused});
  }
  return MarkedFolder{std::move(parent), std::move(*folder), std::move(name), *opened};
}

// Whether the name of `marked` in its parent still leads to the folder that was opened.
int still_there(const MarkedFolder& marked) {
  const auto now = fs::stat_at(marked.parent.get(), marked.name.c_str());
  if (!now) return now.error();
  return same_entry(*now, marked.stat) ? 0 : ESTALE;
}

// Deletes the folder `name` of `dir` with its tree, when it is a real folder; errors are the
// caller's to ignore.
void delete_folder_at(int dir, const char* name) {
  const auto above = fs::stat_at(dir, "");
  if (!above) return;
  auto folder = fs::open_dir_at(dir, name, fs::mount_key(*above));
  if (!folder) return;
  fs::clear_readonly_below(folder->get());
  if (fs::delete_below(folder->get()) == 0) (void)::unlinkat(dir, name, AT_REMOVEDIR);
}

// Deletes everything below the marked folder open as `top`, the marker last: a deletion that
// fails half-way leaves a folder still recognised as this account's, so the next try may finish
// it. The errno of the first failure, 0 when everything went.
int delete_marked_tree(int top) {
  int first_error = 0;
  auto remove = [&](const fs::TreeEntry& entry, int flags) {
    if (::unlinkat(entry.dir, entry.name.data(), flags) != 0 && errno != ENOENT &&
        first_error == 0) {
      first_error = errno;
    }
  };
  const int walked = fs::walk_tree(
      top, {.enter =
                [&](const fs::TreeEntry& entry) {
                  if (entry.depth == 0 && entry.name == kPleskMarker) return false;
                  if (entry.type != fs::EntryType::Dir) {
                    remove(entry, S_ISDIR(entry.stat.stx_mode) ? AT_REMOVEDIR : 0);
                  }
                  return true;
                },
            .leave = [&](const fs::TreeEntry& entry) { remove(entry, AT_REMOVEDIR); }});
  if (first_error == 0 && walked != 0) first_error = walked;
  if (first_error != 0) return first_error;
  if (::unlinkat(top, std::string(kPleskMarker).c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

platform::FsResult<void> remove_plesk_folder(const std::string& folder,
                                             const RootMarker& expected) {
  auto marked = open_marked(folder, expected);
  if (!marked) {
    switch (marked.error().why) {
      case Unreached::Missing:
        return {};
      case Unreached::Refused:
        return std::unexpected(refused());
      case Unreached::Failed:
        return std::unexpected(platform::os_error(marked.error().err, folder));
    }
  }
  fs::clear_readonly_below(marked->folder.get());
  if (const int err = delete_marked_tree(marked->folder.get()); err != 0) {
    return std::unexpected(platform::os_error(err, folder));
  }
  if (const int err = still_there(*marked); err != 0) {
    return std::unexpected(platform::os_error(err, folder));
  }
  if (::unlinkat(marked->parent.get(), marked->name.c_str(), AT_REMOVEDIR) != 0) {
    return std::unexpected(platform::os_error(errno, folder));
  }
  return {};
}

platform::FsResult<std::string> set_plesk_folder_aside(const std::string& folder,
                                                       const std::string& aside_parent,
                                                       std::string_view suffix,
                                                       const RootMarker& expected,
                                                       platform::NamePolicy policy) {
  // A folder that cannot be reached has no marker.
  auto marked = open_marked(folder, expected);
  if (!marked) return std::unexpected(refused());
  if (!platform::unicode::is_valid_utf8(marked->name)) {
    return std::unexpected(
        platform::FsError{std::string(kBadFolderNameText), platform::FsErrorKind::Other});
  }
  if (const int err = fs::make_dirs(aside_parent); err != 0) {
    return std::unexpected(platform::os_error(err, aside_parent));
  }
  UniqueFd aside(::open(aside_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!aside.valid()) return std::unexpected(platform::os_error(errno, aside_parent));
  std::set<std::string, std::less<>> names;
  const int listed = fs::for_each_entry(aside.get(), [&](std::string_view name, unsigned char) {
    if (auto text = entry_name(name)) names.insert(policy.normalize_name(*text));
    return true;
  });
  if (listed != 0) return std::unexpected(platform::os_error(listed, aside_parent));

  std::string base = marked->name;
  base += " (";
  base += suffix;
  base += ')';
  std::string chosen;
  for (;;) {
    chosen = unique_folder_name(
        policy, base, [&](const std::string& candidate) { return names.contains(candidate); });
    if (const int err = still_there(*marked); err != 0) {
      return std::unexpected(platform::os_error(err, folder));
    }
    const auto moved = fs::move_no_replace(fs::system_move_syscalls(), marked->parent.get(),
                                           marked->name, aside.get(), chosen, true);
    if (!moved) {
      return std::unexpected(platform::os_error(
          moved.error().err, moved.error().at_target ? fs::path_in(aside_parent, chosen) : folder));
    }
    if (*moved == fs::MoveResult::Moved) break;
    // Taken since the listing: the next number.
    names.insert(policy.normalize_name(chosen));
  }

  // Read-only goes first: removing the marker needs the folder's write bit.
  const int moved_folder = marked->folder.get();
  fs::clear_readonly_below(moved_folder);
  (void)::unlinkat(moved_folder, std::string(kPleskMarker).c_str(), 0);
  delete_folder_at(moved_folder, std::string(kStagingFolder).c_str());
  return chosen;
}

void clear_readonly_tree(const std::string& folder) {
  auto [parent_path, name] = split_last(folder);
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid() || name.empty()) return;
  fs::clear_readonly_tree(parent.get(), name.c_str());
}

}  // namespace service::state
