// One walk over a folder tree beneath an open directory, for everything that must see a whole
// tree: summing sizes, clearing read-only bits, deleting. It never follows anything: each folder
// is entered from the descriptor of the one above, without following a link, and only when it
// is a directory of the top folder's own mount; a symbolic link, a special file or a mount
// point is visited as an entry of type Link and never entered.
//
// Each folder is listed once, and each entry gets one statx without following. The walk is
// iterative (a tree thousands of levels deep is legal and would overflow a thread's stack) and
// holds one descriptor at a time: going back up, it reopens ".." and checks it is the folder it
// came from, so a tree moved away under the walk stops it instead of leading it elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include <sys/stat.h>

#include "platform/fs/posix_stat.h"

namespace platform::std_fs {

struct TreeEntry {
  int dir;                   // the open folder that holds the entry
  std::string_view name;     // its name's bytes, NUL-terminated
  const struct statx& stat;  // read without following
  EntryType type;
  std::size_t depth;  // 0 for the entries of the top folder
};

struct TreeVisitor {
  // Every entry, before a folder's own entries; answer false to leave a folder unentered.
  std::function<bool(const TreeEntry&)> enter;
  // Every folder that was entered, after its entries (post-order: a deleting walk removes
  // the folder here). May be empty.
  std::function<void(const TreeEntry&)> leave;
};

// Walks the tree below the directory open as `top`. A folder that cannot be listed or entered
// and an entry that cannot be read are skipped; the errno of the first such failure is
// returned (0 when none), so that a caller may tell a complete walk from a partial one.
int walk_tree(int top, const TreeVisitor& visitor);

// What a stoppable walk's visitor answers for an entry.
enum class TreeStep : std::uint8_t {
  Go,    // go on, entering the entry when it is a folder
  Skip,  // go on, leaving a folder unentered
  Stop,  // end the whole walk here
};

struct StoppableTreeVisitor {
  // Every entry, before a folder's own entries.
  std::function<TreeStep(const TreeEntry&)> enter;
  // Every folder that was entered, after its entries; not called for the folders still open
  // when the walk stops. May be empty.
  std::function<void(const TreeEntry&)> leave;
  // The top folder, or a folder that `enter` answered Go for, could not be listed (whole) or
  // entered: `err` is the errno, ENOENT when it vanished, ELOOP when a link or a mount point
  // stands there now. Its entries read before the failure have been visited. May be empty
  // (the walk goes on).
  std::function<TreeStep(int err)> unlisted;
};

struct TreeWalkResult {
  int err = 0;           // as walk_tree gives it
  bool stopped = false;  // a visitor answered Stop
};

// The same walk, which the visitor may end at any entry.
TreeWalkResult walk_tree_stoppable(int top, const StoppableTreeVisitor& visitor);

// Deletes everything below the folder open as `top`, leaving the folder itself: files, links
// (as links, never followed) and special files are unlinked, folders removed once empty. A mount
// point inside is not entered, and its removal fails. Goes on past failures; gives the errno of
// the first one, 0 when everything went.
int delete_below(int top);

}  // namespace platform::std_fs
