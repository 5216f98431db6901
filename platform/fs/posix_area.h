// The move of an entry out of the synced root into an area of our own (the local-copies area of
// set-aside entries, or the fallback of the trash on volumes without one): the entry keeps its
// relative folder inside the area, and a name already taken there moves on to "name (2)",
// "name (3)" ... so that two entries set aside under one name are both kept. A level of that
// folder taken by a file or a link (an entry set aside earlier under the folder's name) moves
// on the same way, so the entries of a folder set aside after a file of its name gather in
// "name (2)". Nothing is ever replaced, even when two threads set aside same-named entries at
// once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/fs/fs_error.h"
#include "platform/fs/posix_move.h"
#include "platform/fs/rel_path.h"

namespace platform::std_fs {

// Moves the entry `path` (the last component of which names it inside the open directory
// `source_dir`; `source` is its absolute path, for messages) into `area`, creating the area
// and the relative folders with every missing parent. Read-only is cleared in the moved copy,
// best effort. Both folders are synced before the call returns. Gives the new absolute path as
// display text. The move never copies: an area on another volume fails the call.
FsResult<std::string> move_into_area(std::string_view area, const RelPath& path, int source_dir,
                                     std::string_view source, bool is_dir,
                                     const MoveSyscalls& calls = system_move_syscalls());

// Makes the tree at `name` inside `dir` one its owner can delete and change: every folder gets
// the owner's read, write and search bits (on Linux unlinking needs the folder's write bit, not
// the file's), the top one included, and every read-only file the owner's write bit. Never
// follows a link nor enters another mount; one walk, however deep; failures are skipped.
void clear_readonly_tree(int dir, const char* name);
// The same for the tree of the folder open as `folder`.
void clear_readonly_below(int folder);

// Gives the entry `name` of `dir`, which `seen` described, the permission bits `mode`, through a
// descriptor of its own: a link swapped in under the name since is left alone. Failures are
// skipped.
void change_mode_at(int dir, const char* name, const struct statx& seen, std::uint32_t mode);

// Creates the absolute folder `dir` and its missing parents, following links in it: for paths
// of our own. Each folder it creates gets 0777 less the umask; with `owner_only`, each gets
// 0700 outright instead (the folders under the configuration, data and state folders, which hold
// account data). Folders that were there are left as they are. 0 or the errno.
int make_dirs(const std::string& dir, bool owner_only = false);

// fsync of an open folder, so that an entry placed or renamed in it survives a crash. 0 or the
// errno.
int sync_dir(int dir);

}  // namespace platform::std_fs
