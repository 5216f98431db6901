/*
 * Finds a folder's real path by opening it and asking the kernel, through /proc, what the
 * descriptor refers to.
 */
#include "platform/fs/canonical_path.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/posix_fd.h"

namespace platform::std_fs {

std::expected<std::string, int> path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
  if (got < 0) return std::unexpected(errno);
  // readlink cuts a long target without an error, so a full buffer may be a truncated path and is
  // refused; 4095 bytes is the longest accepted.
  if (static_cast<std::size_t>(got) == target.size()) return std::unexpected(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(got));
  return target;
}

std::expected<std::string, int> canonical_folder(const std::string& path) {
  if (path.empty()) return std::unexpected(ENOENT);
  // Stays open until path_of has read its link, then closes on return.
  const UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  return path_of(fd.get());
}

}  // namespace platform::std_fs
