#include "platform/fs/posix_stat.h"

#include <cerrno>
#include <limits>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::std_fs {

namespace {

constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_MNT_ID;

}  // namespace

std::expected<struct statx, int> stat_at(int dir, const char* name) {
  struct statx st {};
  int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
  if (name[0] == '\0') {
    flags |= AT_EMPTY_PATH;
  }
  if (::statx(dir, name, flags, kStatxMask, &st) != 0) {
    return std::unexpected(errno);
  }
  return st;
}

MountKey mount_key(const struct statx& root) {
  MountKey key;
  key.has_mnt_id = (root.stx_mask & STATX_MNT_ID) != 0;
  key.mnt_id = root.stx_mnt_id;
  key.has_mount_root_attr = (root.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  key.dev_major = root.stx_dev_major;
  key.dev_minor = root.stx_dev_minor;
  return key;
}

bool is_mount_point(const struct statx& entry, const MountKey& key) {
  if (key.has_mnt_id && (entry.stx_mask & STATX_MNT_ID) != 0) {
    return entry.stx_mnt_id != key.mnt_id;
  }
  if (key.has_mount_root_attr && (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return true;
  }
  return entry.stx_dev_major != key.dev_major || entry.stx_dev_minor != key.dev_minor;
}

EntryType classify(const struct statx& entry, const MountKey& key) {
  if (S_ISREG(entry.stx_mode)) {
    // A file bind-mounted over a file is a mount point too.
    return is_mount_point(entry, key) ? EntryType::Link : EntryType::File;
  }
  if (S_ISDIR(entry.stx_mode)) {
    return is_mount_point(entry, key) ? EntryType::Link : EntryType::Dir;
  }
  return EntryType::Link;
}

std::int64_t timestamp_ns(std::int64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t scaled = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &scaled)) {
    return seconds < 0 ? kMin : kMax;
  }
  std::int64_t total = 0;
  if (__builtin_add_overflow(scaled, static_cast<std::int64_t>(nanoseconds), &total)) {
    return kMax;
  }
  return total;
}

}  // namespace platform::std_fs

namespace platform::std_fs {

namespace {

// fchmodat2 (Linux 6.6) is the only call that changes the mode of an O_PATH descriptor; the C
// library of this system does not name it yet.
#ifndef SYS_fchmodat2
constexpr long kSysFchmodat2 = 452;
#else
constexpr long kSysFchmodat2 = SYS_fchmodat2;
#endif

}  // namespace

int change_mode(int path_fd, std::uint32_t mode) {
  if (::syscall(kSysFchmodat2, path_fd, "", mode, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
    return errno;
  }
  // Older kernels: the descriptor's own entry in /proc reaches the very inode that was opened.
  std::string proc_path = "/proc/self/fd/" + std::to_string(path_fd);
  return ::chmod(proc_path.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace platform::std_fs
