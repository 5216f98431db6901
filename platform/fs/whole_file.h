// Whole small files, the way the service keeps its state files and markers: read in one go,
// refusing anything but a regular file, and replaced atomically and durably.
//
// Reading never blocks and never follows a link: the name is opened with O_NOFOLLOW|O_NONBLOCK,
// so a FIFO planted at the name opens at once and is then refused, like a link or a device.
//
// Replacing: the text goes to the sibling "<name>.tmp" (created or truncated, never through a
// link), which is synced, renamed over the target and made durable by syncing the folder. A
// reader, another process included, sees the old or the new complete text; after a crash at any
// step the target holds one of the two. After a failure the old target is intact and the ".tmp"
// may stay behind; the next write truncates it.
//
// Modes: the service's own state files hold account data, so by default the ".tmp" (and with it
// the target) is made readable and writable by its owner alone (0600), whatever the umask and
// whatever mode a ".tmp" left behind had. The markers inside a synced root are the user's files
// like any other there and keep the umask's say (0644 before it).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/fs/fs_error.h"

namespace platform::std_fs {

// Far above anything the service writes; a larger file is not one of ours.
inline constexpr std::size_t kWholeFileCap = 64u << 20;

enum class WholeFileFailure : std::uint8_t {
  Missing,     // nothing at the name, or a folder on the way is missing
  NotRegular,  // a link, a FIFO, a folder, a device or a socket
  TooLarge,    // above the cap
  Unreadable,  // any other failure of the system calls
};

struct WholeFileError {
  WholeFileFailure failure = WholeFileFailure::Unreadable;
  int err = 0;  // the errno, for Unreadable

  friend bool operator==(const WholeFileError&, const WholeFileError&) = default;
};

// "{folder}/{name}", with one "/" between them.
std::string path_in(std::string_view folder, std::string_view name);

// The bytes of the regular file at `path`.
[[nodiscard]] std::expected<std::string, WholeFileError> read_whole_file(
    const std::string& path, std::size_t cap = kWholeFileCap);
// The same for the file `name` inside the folder open as `dir`, so that the folder cannot be
// swapped for a link between the caller's look at it and the read.
[[nodiscard]] std::expected<std::string, WholeFileError> read_whole_file_at(
    int dir, const char* name, std::size_t cap = kWholeFileCap);

// The system calls of a replacing write. Each returns what the system call does (a descriptor,
// a byte count or 0) or -1 with errno set. Tests put their own in to watch the order of the
// durable steps and to stop at each of them.
class ReplaceSyscalls {
 public:
  virtual ~ReplaceSyscalls() = default;
  virtual int open_dir(const char* path) const;
  virtual int open_tmp(int dir, const char* name, mode_t mode) const;
  virtual ssize_t write(int fd, const char* data, std::size_t size) const;
  virtual int fsync(int fd) const;
  virtual int rename(int dir, const char* from, const char* to) const;
};

const ReplaceSyscalls& system_replace_syscalls();

// Who may read a replaced file.
enum class FileAccess : std::uint8_t {
  OwnerOnly,  // 0600, set on the ".tmp" before any byte is written
  UserFiles,  // 0644 less the umask, as any file the user makes
};

// Replaces the file `name` inside the folder `dir` by `text`, through "<name>.tmp".
[[nodiscard]] FsResult<void> replace_file(const std::string& dir, std::string_view name,
                                          std::string_view text,
                                          FileAccess access = FileAccess::OwnerOnly,
                                          const ReplaceSyscalls& calls = system_replace_syscalls());

// The same with the permission bits `mode` exactly, set on the ".tmp" before any byte is written
// whatever the umask: for a file of the user's, which keeps the mode it had.
[[nodiscard]] FsResult<void> replace_file_with_mode(
    const std::string& dir, std::string_view name, std::string_view text, mode_t mode,
    const ReplaceSyscalls& calls = system_replace_syscalls());

}  // namespace platform::std_fs
