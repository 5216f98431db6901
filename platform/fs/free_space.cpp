/*
 * Asks statvfs about a path and multiplies two of its figures into a byte count, turning a failed
 * call into an FsError that names the path.
 */
#include "platform/fs/free_space.h"

#include <cerrno>
#include <limits>

#include <sys/statvfs.h>

namespace platform {

std::uint64_t available_bytes(std::uint64_t blocks_available, std::uint64_t fragment_size) {
  // Dividing first keeps the test itself from overflowing, and a zero size skips the division.
  if (fragment_size != 0 &&
      blocks_available > std::numeric_limits<std::uint64_t>::max() / fragment_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks_available * fragment_size;
}

FsResult<std::uint64_t> free_space(const std::string& path) {
  struct statvfs facts {};
  int rc = 0;
  do {
    rc = ::statvfs(path.c_str(), &facts);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(os_error(errno, path));
  return available_bytes(facts.f_bavail, facts.f_frsize);
}

}  // namespace platform
