#include "service/wipe/wipe_tree.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fs/canonical_path.h"
#include "platform/fs/posix_area.h"
#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/tree_walk.h"
#include "service/logfile.h"
#include "service/root/root_rules.h"
#include "service/state/state_file.h"

namespace service {

namespace fs = platform::std_fs;

namespace {

constexpr std::uint32_t kFolderBits = S_IWUSR | S_IXUSR;

// A name a listing can give for an entry inside its folder. Every entry is reached from its
// folder's descriptor by such a name, which is what keeps the removal inside the root; the
// check stays as a guard against anything that would name the folder itself or leave it.
bool names_entry_below(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

void clear_folder_bits(int dir, const char* name, const struct statx& seen,
                       const RemovalSyscalls& calls) {
  if ((seen.stx_mode & kFolderBits) != kFolderBits) {
    calls.change_mode_at(dir, name, seen, (seen.stx_mode & 07777) | kFolderBits);
  }
}

// The folder open as `dir` itself, before an entry in it is tried again.
void clear_open_folder(int dir) {
  auto here = fs::stat_at(dir, "");
  if (here && (here->stx_mode & kFolderBits) != kFolderBits) {
    (void)fs::change_mode(dir, (here->stx_mode & 07777) | kFolderBits);
  }
}

int unlink_errno(const RemovalSyscalls& calls, int dir, const char* name, int flags) {
  return calls.unlink_at(dir, name, flags) == 0 ? 0 : errno;
}

// A link, a special file or a mount point: unlinked as a file, else removed as an empty folder.
int remove_held_back(int dir, const char* name, const RemovalSyscalls& calls) {
  const int as_file = remove_file_forced(dir, name, calls);
  if (as_file == 0 || as_file == ENOENT) return as_file;
  return unlink_errno(calls, dir, name, AT_REMOVEDIR);
}

// The walk's visitor. It keeps the folders it has answered "enter" for and whose leaving has not
// come yet, so that a listing failure the walk reports is charged to the right folder: the walk
// reports it right after that folder's own visit, before any entry of it.
class Removal {
 public:
  Removal(std::span<const std::string_view> keep, WipeCounts& counts, const RemovalSyscalls& calls)
      : keep_(keep), counts_(counts), calls_(calls) {}

  void run(int top) {
    (void)fs::walk_tree_stoppable(
        top, {.enter = [this](const fs::TreeEntry& entry) { return enter(entry); },
              .leave = [this](const fs::TreeEntry& entry) { leave(entry); },
              .unlisted = [this](int err) { return unlisted(err); }});
  }

 private:
  struct Entered {
    std::size_t depth = 0;
    int dir = -1;  // the folder holding it; open while the walk is in that folder
    std::string name;
    bool unlisted = false;
  };

  // Folders that failed to open never see their leaving: they are dropped once the walk has
  // moved on to an entry at their depth or above.
  void drop_unopened(std::size_t depth) {
    while (!entered_.empty() && entered_.back().depth >= depth) entered_.pop_back();
  }

  fs::TreeStep enter(const fs::TreeEntry& entry) {
    drop_unopened(entry.depth);
    const char* name = entry.name.data();
    if (entry.depth == 0 && std::find(keep_.begin(), keep_.end(), entry.name) != keep_.end()) {
      return fs::TreeStep::Skip;
    }
    if (!names_entry_below(entry.name)) {
      ++counts_.errors;
      return fs::TreeStep::Skip;
    }
    switch (entry.type) {
      case fs::EntryType::Link:
        count_removal(remove_held_back(entry.dir, name, calls_), counts_);
        return fs::TreeStep::Skip;
      case fs::EntryType::File:
        count_removal(remove_file_forced(entry.dir, name, calls_), counts_);
        return fs::TreeStep::Skip;
      case fs::EntryType::Dir:
        break;
    }
    clear_folder_bits(entry.dir, name, entry.stat, calls_);
    entered_.push_back({entry.depth, entry.dir, std::string(entry.name), false});
    return fs::TreeStep::Go;
  }

  fs::TreeStep unlisted(int err) {
    if (entered_.empty()) {
      // The top folder itself.
      if (err != ENOENT) ++counts_.errors;
      return fs::TreeStep::Go;
    }
    Entered& folder = entered_.back();
    folder.unlisted = true;
    if (err == ELOOP || err == ENOENT) {
      replaced(folder);
    } else {
      ++counts_.errors;
    }
    return fs::TreeStep::Go;
  }

  // The folder was swapped for something else, or removed, since the walk looked at it: what
  // stands there now is handled as what it is, and a new folder there is left as an error.
  void replaced(const Entered& folder) {
    const char* name = folder.name.c_str();
    auto here = fs::stat_at(folder.dir, "");
    auto now = fs::stat_at(folder.dir, name);
    if (!now && now.error() == ENOENT) return;
    if (!here || !now) {
      ++counts_.errors;
      return;
    }
    switch (fs::classify(*now, fs::mount_key(*here))) {
      case fs::EntryType::Link:
        count_removal(remove_held_back(folder.dir, name, calls_), counts_);
        return;
      case fs::EntryType::File:
        count_removal(remove_file_forced(folder.dir, name, calls_), counts_);
        return;
      case fs::EntryType::Dir:
        ++counts_.errors;
        return;
    }
  }

  void leave(const fs::TreeEntry& entry) {
    while (!entered_.empty() && entered_.back().depth > entry.depth) entered_.pop_back();
    const bool unlisted = !entered_.empty() && entered_.back().unlisted;
    if (!entered_.empty()) entered_.pop_back();
    if (unlisted) return;  // its content is still there, and so it stays
    int err = unlink_errno(calls_, entry.dir, entry.name.data(), AT_REMOVEDIR);
    if (err == EACCES || err == EPERM) {
      clear_open_folder(entry.dir);
      err = unlink_errno(calls_, entry.dir, entry.name.data(), AT_REMOVEDIR);
    }
    if (err != 0 && err != ENOENT) ++counts_.errors;
  }

  std::span<const std::string_view> keep_;
  WipeCounts& counts_;
  const RemovalSyscalls& calls_;
  std::vector<Entered> entered_;
};

// P, the canonical path of the root open as `root`, when P still names that very folder.
std::optional<std::string> root_path(const fs::OpenRoot& root) {
  auto path = fs::path_of(root.fd.get());
  if (!path) return std::nullopt;
  auto at_path = fs::stat_at(AT_FDCWD, path->c_str());
  if (!at_path || !S_ISDIR(at_path->stx_mode) || at_path->stx_ino != root.stat.stx_ino ||
      at_path->stx_dev_major != root.stat.stx_dev_major ||
      at_path->stx_dev_minor != root.stat.stx_dev_minor) {
    return std::nullopt;
  }
  return std::move(*path);
}

bool holds_owner_marker(const fs::OpenRoot& root, const state::FolderOwner& owner) {
  const std::string name(state::kOwnerMarker);
  auto marker = fs::stat_at(root.fd.get(), name.c_str());
  if (!marker || fs::classify(*marker, root.mount) != fs::EntryType::File) return false;
  const std::optional<state::FolderOwner> found =
      state::record_of(state::read_state_file_at<state::FolderOwner>(
          root.fd.get(), name, &state::FolderOwner::from_json));
  return found && *found == owner;
}

bool holds_only_marker(int root) {
  bool only = true;
  const int err = fs::for_each_entry(root, [&](std::string_view name, unsigned char) {
    only = name == state::kOwnerMarker;
    return only;
  });
  return err == 0 && only;
}

WipeResult skipped(WipeSkip skip) { return WipeResult{skip, {}}; }

}  // namespace

std::string_view skip_name(WipeSkip skip) {
  switch (skip) {
    case WipeSkip::Missing:
      return "Missing";
    case WipeSkip::NoMarker:
      return "NoMarker";
    case WipeSkip::NotAllowed:
      return "NotAllowed";
  }
  return "Missing";
}

protocol::WipeDoneReport WipeResult::report() const {
  if (!skipped) return {counts.removed, counts.errors};
  return {0, *skipped == WipeSkip::Missing ? 0u : 1u};
}

int RemovalSyscalls::unlink_at(int dir, const char* name, int flags) const {
  return ::unlinkat(dir, name, flags);
}

void RemovalSyscalls::change_mode_at(int dir, const char* name, const struct statx& seen,
                                     std::uint32_t mode) const {
  fs::change_mode_at(dir, name, seen, mode);
}

const RemovalSyscalls& system_removal_syscalls() {
  static const RemovalSyscalls calls;
  return calls;
}

void count_removal(int err, WipeCounts& counts) {
  if (err == 0) {
    ++counts.removed;
  } else if (err != ENOENT) {
    ++counts.errors;
  }
}

void clear_readonly(int dir, const char* name, const RemovalSyscalls& calls) {
  auto here = fs::stat_at(dir, "");
  auto st = fs::stat_at(dir, name);
  if (!here || !st) return;
  switch (fs::classify(*st, fs::mount_key(*here))) {
    case fs::EntryType::Link:
      return;
    case fs::EntryType::File:
      if (st->stx_nlink == 1 && (st->stx_mode & S_IWUSR) == 0) {
        calls.change_mode_at(dir, name, *st, (st->stx_mode & 07777) | S_IWUSR);
      }
      return;
    case fs::EntryType::Dir:
      clear_folder_bits(dir, name, *st, calls);
      return;
  }
}

int remove_file_forced(int dir, const char* name, const RemovalSyscalls& calls) {
  const int err = unlink_errno(calls, dir, name, 0);
  if (err != EACCES && err != EPERM) return err;
  clear_readonly(dir, name, calls);
  clear_open_folder(dir);
  return unlink_errno(calls, dir, name, 0);
}

void remove_tree(int top, std::span<const std::string_view> keep, WipeCounts& counts,
                 const RemovalSyscalls& calls) {
  Removal(keep, counts, calls).run(top);
}

WipeResult wipe_local_data(const std::string& root, const state::FolderOwner& owner,
                           const std::optional<std::string>& home,
                           std::span<const std::string> app_folders, const RemovalSyscalls& calls) {
  auto opened = fs::open_root(root);
  if (!opened) return skipped(WipeSkip::Missing);
  const std::optional<std::string> path = root_path(*opened);
  if (!path) return skipped(WipeSkip::Missing);
  if (!forbidden_root_reason(*path, home, app_folders)) return skipped(WipeSkip::NotAllowed);
  if (!holds_owner_marker(*opened, owner)) return skipped(WipeSkip::NoMarker);

  WipeCounts counts;
  const std::string_view keep[] = {state::kOwnerMarker};
  remove_tree(opened->fd.get(), keep, counts, calls);
  // A walk cut short (a folder moved away under it) leaves entries it never reported: the marker
  // then stays with them.
  if (counts.errors == 0 && !holds_only_marker(opened->fd.get())) counts.errors = 1;
  if (counts.errors == 0) {
    const std::string marker(state::kOwnerMarker);
    const int err = remove_file_forced(opened->fd.get(), marker.c_str(), calls);
    if (err != 0 && err != ENOENT) counts.errors = 1;
  }
  return WipeResult{std::nullopt, counts};
}

void clear_folder(const std::string& folder, std::span<const std::string_view> keep,
                  const RemovalSyscalls& calls) {
  auto opened = fs::open_root(folder);
  if (!opened) return;
  WipeCounts ignored;
  remove_tree(opened->fd.get(), keep, ignored, calls);
}

void report_wipe_result(const WipeResult& result) {
  if (result.skipped) {
    logfile::warn(fmt::format("cancellazione a distanza: cartella non cancellata ({})",
                              skip_name(*result.skipped)));
  } else {
    logfile::warn(fmt::format("cancellazione a distanza eseguita: {} file cancellati, {} errori",
                              result.counts.removed, result.counts.errors));
  }
}

}  // namespace service
