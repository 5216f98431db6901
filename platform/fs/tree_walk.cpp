/*
 * Walks a folder tree with an explicit stack of frames in place of recursion. walk_tree_stoppable
 * does the work, walk_tree adapts a yes-or-no visitor to it, and delete_below runs on walk_tree,
 * unlinking non-folders on the way down and removing folders on the way up. Frames hold names and
 * stats but no descriptor: `current` is the open folder of the last frame, so the two have to
 * change together.
 */
#include "platform/fs/tree_walk.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_walk.h"

namespace platform::std_fs {
namespace {

// One folder being walked: its entries, listed once, and where the walk stands in them.
struct Frame {
  // Read in full before any entry is visited, so a visitor that deletes entries cannot disturb the
  // listing.
  std::vector<std::string> names;
  std::size_t next = 0;
  struct statx self {};  // the folder itself, to recognise it when coming back up
  std::string name;      // its name in the folder above (empty for the top)
};

// Inode numbers are unique only within one file system, so the device has to match too.
bool same_dir(const struct statx& a, const struct statx& b) {
  return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major &&
         a.stx_dev_minor == b.stx_dev_minor;
}

int list_names(int dir, std::vector<std::string>& names) {
  return for_each_entry(dir, [&](std::string_view name, unsigned char) {
    names.emplace_back(name);
    return true;
  });
}

}  // namespace

TreeWalkResult walk_tree_stoppable(int top, const StoppableTreeVisitor& visitor) {
  int first_error = 0;
  auto note = [&](int err) {
    if (first_error == 0) first_error = err;
  };
  // Calling an empty std::function would throw, so a missing callback is tested first and counts
  // as going on.
  auto unlisted = [&](int err) {
    return visitor.unlisted && visitor.unlisted(err) == TreeStep::Stop;
  };
  auto top_stat = stat_at(top, "");
  if (!top_stat) {
    return {.err = top_stat.error(), .stopped = unlisted(top_stat.error())};
  }
  const MountKey mount = mount_key(*top_stat);

  // A duplicate, because `current` is replaced and closed as the walk moves, and the caller's
  // `top` must stay open.
  UniqueFd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    const int err = errno;
    return {.err = err, .stopped = unlisted(err)};
  }
  std::vector<Frame> frames(1);
  frames[0].self = *top_stat;
  if (const int err = list_names(current.get(), frames[0].names); err != 0) {
    note(err);
    if (unlisted(err)) return {.err = first_error, .stopped = true};
  }

  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.names.size()) {
      // The top folder has no frame above it, so the walk ends here and never opens its "..".
      if (frames.size() == 1) break;
      // Back up to the folder above, making sure it is still the one we came from.
      UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const struct statx& expected = frames[frames.size() - 2].self;
      auto parent_stat = parent.valid() ? stat_at(parent.get(), "")
                                        : std::expected<struct statx, int>(std::unexpected(errno));
      if (!parent_stat || !same_dir(*parent_stat, expected)) {
        // ESTALE marks a parent that opened but is another folder. The walk cannot go on without
        // the right one, so it ends, with no `leave` for the folders still open.
        note(parent_stat ? ESTALE : parent_stat.error());
        return {.err = first_error};
      }
      // Moved out before the pop, since `frame` refers to the element being removed and the entry
      // given to `leave` only views the name.
      const Frame done = std::move(frame);
      frames.pop_back();
      // Must precede `leave`: the entry's `dir` is the folder that holds it, which is what lets a
      // deleting visitor remove it by name.
      current = std::move(parent);
      if (visitor.leave) {
        visitor.leave(
            TreeEntry{current.get(), done.name, done.self, EntryType::Dir, frames.size() - 1});
      }
      continue;
    }
    // The index advances first, so every `continue` below leaves this entry behind.
    const std::string name = frame.names[frame.next++];
    auto st = stat_at(current.get(), name.c_str());
    if (!st) {
      // An entry that vanished since the listing is no failure.
      if (st.error() != ENOENT) note(st.error());
      continue;
    }
    const EntryType type = classify(*st, mount);
    const TreeEntry entry{current.get(), name, *st, type, frames.size() - 1};
    const TreeStep step = visitor.enter(entry);
    if (step == TreeStep::Stop) return {.err = first_error, .stopped = true};
    if (step == TreeStep::Skip || type != EntryType::Dir) continue;
    auto child = open_dir_at(current.get(), name.c_str(), mount);
    if (!child) {
      const WalkFailure& failure = child.error();
      // A folder that vanished or was replaced since its stat is told to `unlisted` but not
      // recorded as an error of the walk.
      if (failure.reason == WalkFailure::Reason::Error) note(failure.err);
      const int err = failure.reason == WalkFailure::Reason::Missing ? ENOENT
                      : failure.reason == WalkFailure::Reason::Link  ? ELOOP
                                                                     : failure.err;
      if (unlisted(err)) return {.err = first_error, .stopped = true};
      continue;
    }
    Frame next;
    // What was opened, which may differ from what was looked at a moment before.
    auto opened = stat_at(child->get(), "");
    if (!opened) {
      note(opened.error());
      if (unlisted(opened.error())) return {.err = first_error, .stopped = true};
      continue;
    }
    next.self = *opened;
    next.name = name;
    // After a partial listing the frame is still pushed, so the names already read are visited and
    // `leave` is called for the folder.
    if (const int err = list_names(child->get(), next.names); err != 0) {
      note(err);
      if (unlisted(err)) return {.err = first_error, .stopped = true};
    }
    current = std::move(*child);
    frames.push_back(std::move(next));
  }
  return {.err = first_error};
}

// A false answer becomes Skip and Stop is never produced, so only the errno of the result matters.
int walk_tree(int top, const TreeVisitor& visitor) {
  return walk_tree_stoppable(top, {.enter =
                                       [&](const TreeEntry& entry) {
                                         return visitor.enter(entry) ? TreeStep::Go
                                                                     : TreeStep::Skip;
                                       },
                                   .leave = visitor.leave,
                                   .unlisted = {}})
      .err;
}

int delete_below(int top) {
  int first_error = 0;
  auto remove = [&](const TreeEntry& entry, int flags) {
    // An entry already gone counts as removed. The name can be passed as a C string because
    // TreeEntry keeps it NUL-terminated.
    if (::unlinkat(entry.dir, entry.name.data(), flags) != 0 && errno != ENOENT &&
        first_error == 0) {
      first_error = errno;
    }
  };
  const int walked =
      walk_tree(top, {.enter =
                          [&](const TreeEntry& entry) {
                            if (entry.type != EntryType::Dir) {
                              // A mount point is a folder to the kernel: asked to remove it as one,
                              // it answers that it is busy.
                              remove(entry, S_ISDIR(entry.stat.stx_mode) ? AT_REMOVEDIR : 0);
                            }
                            return true;
                          },
                      .leave = [&](const TreeEntry& entry) { remove(entry, AT_REMOVEDIR); }});
  // An error from a removal takes precedence; the walk's own errno is given only when no removal
  // failed.
  return first_error != 0 ? first_error : walked;
}

}  // namespace platform::std_fs
