#include "platform/fs/posix_walk.h"

#include <atomic>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::std_fs {

namespace {

constexpr int kWalkDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// How often a step is tried again when the name turns out to be a folder after all.
constexpr int kSwapRetries = 3;

// Set once the kernel has shown it has no openat2; the stepwise walk then serves alone.
std::atomic<bool> g_no_openat2{false};

WalkFailure failure(WalkFailure::Reason reason, int err = 0) {
  return WalkFailure{.reason = reason, .index = 0, .err = err};
}

// The one-call walk; none when the kernel refused it for any reason (the stepwise walk then
// decides, and also explains which component was at fault).
std::optional<UniqueFd> open_beneath_in_one_call(const OpenRoot& root,
                                                 platform::RelPath::Components components) {
  if (g_no_openat2.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  const std::string joined(components.text());
  open_how how{};
  how.flags = kWalkDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  long fd = 0;
  do {
    fd = ::syscall(SYS_openat2, root.fd.get(), joined.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOSYS) {
      g_no_openat2.store(true, std::memory_order_relaxed);
    }
    return std::nullopt;
  }
  return UniqueFd(static_cast<int>(fd));
}

}  // namespace

std::expected<OpenRoot, int> open_root(const std::string& root) {
  OpenRoot opened;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  opened.fd.reset(fd);
  auto st = stat_at(fd, "");
  if (!st) {
    return std::unexpected(st.error());
  }
  opened.stat = *st;
  opened.mount = mount_key(*st);
  return opened;
}

std::expected<UniqueFd, WalkFailure> open_dir_at(int dir, const char* name, const MountKey& mount) {
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    do {
      fd = ::openat(dir, name, kWalkDirFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      break;
    }
    const int err = errno;
    if (err == ENOENT) {
      return std::unexpected(failure(WalkFailure::Reason::Missing, ENOENT));
    }
    if (err == ELOOP) {
      return std::unexpected(failure(WalkFailure::Reason::Link));
    }
    if (err != ENOTDIR) {
      return std::unexpected(failure(WalkFailure::Reason::Error, err));
    }
    // O_DIRECTORY refuses files, links and special files alike: look at what it was. Only a
    // regular file means the path cannot exist; a link never reads as missing.
    auto st = stat_at(dir, name);
    if (!st) {
      return st.error() == ENOENT
                 ? std::unexpected(failure(WalkFailure::Reason::Missing, ENOENT))
                 : std::unexpected(failure(WalkFailure::Reason::Error, st.error()));
    }
    switch (classify(*st, mount)) {
      case EntryType::File:
        return std::unexpected(failure(WalkFailure::Reason::Missing, ENOTDIR));
      case EntryType::Link:
        return std::unexpected(failure(WalkFailure::Reason::Link));
      case EntryType::Dir:
        // A folder again by now: something else stood there a moment ago, swapped in and
        // out while we looked. Look again a few times; a name that keeps changing under us
        // is treated as the link it keeps being.
        if (attempt == kSwapRetries) {
          return std::unexpected(failure(WalkFailure::Reason::Link));
        }
        break;
    }
  }
  UniqueFd opened(fd);
  // The open itself crosses into a mount placed on this name; only the mount id shows it.
  auto st = stat_at(fd, "");
  if (!st) {
    return std::unexpected(failure(WalkFailure::Reason::Error, st.error()));
  }
  if (is_mount_point(*st, mount)) {
    return std::unexpected(failure(WalkFailure::Reason::Link));
  }
  return opened;
}

std::expected<UniqueFd, WalkFailure> open_beneath_stepwise(
    const OpenRoot& root, platform::RelPath::Components components) {
  int dup = ::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    return std::unexpected(failure(WalkFailure::Reason::Error, errno));
  }
  UniqueFd current(dup);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string name(components[i]);
    auto next = open_dir_at(current.get(), name.c_str(), root.mount);
    if (!next) {
      WalkFailure at = next.error();
      at.index = i;
      return std::unexpected(at);
    }
    current = std::move(*next);
  }
  return current;
}

std::expected<UniqueFd, WalkFailure> open_beneath(const OpenRoot& root,
                                                  platform::RelPath::Components components) {
  if (!components.empty()) {
    if (auto fd = open_beneath_in_one_call(root, components)) {
      return std::move(*fd);
    }
  }
  return open_beneath_stepwise(root, components);
}

}  // namespace platform::std_fs
