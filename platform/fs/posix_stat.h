// What stands under a name in a synced root, read with statx without following anything, and
// how this layer classifies it. Only regular files and directories of the root's own mount are
// ever opened or entered; everything else (a symbolic link, a FIFO, a socket, a device node, or
// a mount point, bind mounts of the same volume included) is held back like a link, since
// following it would let the sync reach, read or write outside the root, and opening a FIFO
// would block for ever.
#pragma once

#include <cstdint>
#include <expected>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform::std_fs {

enum class EntryType : std::uint8_t {
  File,  // a regular file
  Dir,   // a directory on the root's own mount
  Link,  // held back: a symbolic link, a special file or a mount point
};

// Which mount the synced root lives on. The mount id tells a bind mount of the same volume
// apart; kernels without it fall back to the mount-root attribute, then to the device number.
struct MountKey {
  bool has_mnt_id = false;
  std::uint64_t mnt_id = 0;
  bool has_mount_root_attr = false;
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
};

// statx of `name` inside the open directory `dir`, never following a link and never triggering
// an automount; an empty `name` reads `dir` itself. The errno on failure.
std::expected<struct statx, int> stat_at(int dir, const char* name);

// The key of the mount that the entry `root` (the synced root itself) lives on.
MountKey mount_key(const struct statx& root);

// True when `entry` lies on another mount than `key`, or is the root of a mount: a mount point.
bool is_mount_point(const struct statx& entry, const MountKey& key);

// The type this layer gives an entry found below the root.
EntryType classify(const struct statx& entry, const MountKey& key);

// True when none of the three write bits is set: the Linux meaning of read-only.
inline bool is_readonly_mode(std::uint32_t mode) {
  return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A timestamp as nanoseconds since 1970, saturated at the ends of the signed 64-bit range.
std::int64_t timestamp_ns(std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace platform::std_fs

namespace platform::std_fs {

// Sets the permission bits of the entry open as `path_fd` (an O_PATH descriptor, so that what
// was checked is what changes, even when a link is swapped in under the name meanwhile).
// Returns 0 or the errno.
int change_mode(int path_fd, std::uint32_t mode);

}  // namespace platform::std_fs
