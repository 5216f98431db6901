// The deletion of a remote wipe: everything of the account below the synced root, and the whole
// content of the service's own folders. This is the code that deletes the user's files, so it
// deletes nothing it did not reach from the root's own descriptor.
//
// The root is opened once, from its path (a link there is followed, as the engine's file system
// accepts a root that is a link); its canonical path P is what the local-root rules judge, and
// the root is entered only when P passes them and holds this account's owner marker, a regular
// file whose record equals the account exactly. Below it, one walk (platform/fs/tree_walk.h)
// reaches every entry from the descriptor of its folder, reads it without following, and enters
// only real folders of the root's mount. A symbolic link, a special file or a mount point is
// unlinked as a file, else removed as an empty folder (a mount point then fails as busy), and
// never entered: what it points at is never touched. A folder is removed once empty.
//
// Counting: a removed entry that is not a folder adds one to `removed`; a failure adds one to
// `errors`, except that an entry gone before its turn (another program removed it) counts
// nowhere. A folder that cannot be listed adds one error and stays. The owner marker goes last,
// and only when nothing failed, so that a wipe with errors leaves the root recognisably the
// account's; it is never counted.
//
// Read-only on Linux is the lack of write bits, and removing an entry needs its folder's write
// and search bits. A folder gets them before it is entered; a file or an emptied folder that
// cannot be removed gets its folder's bits (a file its own write bit too), then one more try. A
// file with more than one name keeps its mode: the inode may be a file outside the root that a hard
// link reaches.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "protocol/report_bodies.h"
#include "service/state/markers.h"

namespace service {

struct WipeCounts {
  std::uint64_t removed = 0;
  std::uint64_t errors = 0;

  friend bool operator==(const WipeCounts&, const WipeCounts&) = default;
};

// Why the root was left untouched.
enum class WipeSkip : std::uint8_t {
  Missing,     // no folder there, or not a real folder (a file, a link to something else)
  NoMarker,    // no owner marker, not a regular file, unreadable, or another account's
  NotAllowed,  // the folder breaks the local-root rules
};

// "Missing", "NoMarker", "NotAllowed".
std::string_view skip_name(WipeSkip skip);

struct WipeResult {
  // None when the root was entered; `counts` then say what went.
  std::optional<WipeSkip> skipped;
  WipeCounts counts;

  // What the server is told: the counts of a deletion; for a skipped root 0 removed and no
  // error when it is missing, one error otherwise.
  protocol::WipeDoneReport report() const;

  friend bool operator==(const WipeResult&, const WipeResult&) = default;
};

// The system calls the removal makes. Tests put their own in to change the tree at the moments a
// concurrent program could: between the walk's look at an entry and its removal, and before a
// folder is entered.
class RemovalSyscalls {
 public:
  virtual ~RemovalSyscalls() = default;
  // unlinkat(2): 0 or -1 with errno set.
  virtual int unlink_at(int dir, const char* name, int flags) const;
  // Gives the entry the mode, never through a link swapped in since `seen` was read.
  virtual void change_mode_at(int dir, const char* name, const struct statx& seen,
                              std::uint32_t mode) const;
};

const RemovalSyscalls& system_removal_syscalls();

// A removal's errno into the counts: 0 removed, ENOENT nothing, anything else an error.
void count_removal(int err, WipeCounts& counts);

// Unlinks the file (or link, or special file) `name` inside the folder open as `dir`. When that
// is refused (EACCES, EPERM), clears read-only on the file and on the folder and tries once more.
// 0 or the errno of the last try.
int remove_file_forced(int dir, const char* name,
                       const RemovalSyscalls& calls = system_removal_syscalls());

// Gives the entry `name` of `dir` its owner's write bit (a file) or write and search bits (a
// folder) when it lacks them; never a link, a special file or a file with other names.
// Failures are ignored.
void clear_readonly(int dir, const char* name,
                    const RemovalSyscalls& calls = system_removal_syscalls());

// Deletes every entry below the folder open as `top` but the top-level names in `keep`, counting
// as the header says. The folder itself stays.
void remove_tree(int top, std::span<const std::string_view> keep, WipeCounts& counts,
                 const RemovalSyscalls& calls = system_removal_syscalls());

// Deletes the account's files below the synced root `root`, as the header says: untouched when
// the root is missing, breaks the local-root rules (with `home` and the application's own
// folders) or lacks `owner`'s marker. The root folder itself always stays.
WipeResult wipe_local_data(const std::string& root, const state::FolderOwner& owner,
                           const std::optional<std::string>& home,
                           std::span<const std::string> app_folders,
                           const RemovalSyscalls& calls = system_removal_syscalls());

// Deletes the content of `folder` (its own path may be a link) but the top-level names in
// `keep`, in the same way; counts nothing and ignores every failure. A folder that cannot be
// opened is left alone.
void clear_folder(const std::string& folder, std::span<const std::string_view> keep,
                  const RemovalSyscalls& calls = system_removal_syscalls());

// One AVVISO line: what was deleted, or why the root was left.
void report_wipe_result(const WipeResult& result);

}  // namespace service
