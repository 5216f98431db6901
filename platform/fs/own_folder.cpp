#include "platform/fs/own_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_area.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_stat.h"

namespace platform::std_fs {

FsResult<OwnFolder> make_own_folder(const std::string& dir) {
  if (const int err = make_dirs(dir, /*owner_only=*/true); err != 0) {
    return std::unexpected(os_error(err, dir));
  }
  // The mode is read and changed through one descriptor of the name itself, so a link swapped in
  // between is never followed to a folder of someone else's.
  UniqueFd at(::open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!at.valid()) return std::unexpected(os_error(errno, dir));
  auto seen = stat_at(at.get(), "");
  if (!seen) return std::unexpected(os_error(seen.error(), dir));
  if (S_ISLNK(seen->stx_mode)) {
    struct stat target {};
    if (::stat(dir.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      return std::unexpected(os_error(ENOTDIR, dir));
    }
    return OwnFolder::Foreign;
  }
  if (!S_ISDIR(seen->stx_mode)) return std::unexpected(os_error(ENOTDIR, dir));
  if (seen->stx_uid != ::geteuid()) return OwnFolder::Foreign;
  if ((seen->stx_mode & (S_IRWXG | S_IRWXO)) == 0) return OwnFolder::Closed;
  const std::uint32_t narrow = seen->stx_mode & 07700;
  if (const int err = change_mode(at.get(), narrow); err != 0) {
    return std::unexpected(os_error(err, dir));
  }
  return OwnFolder::Narrowed;
}

}  // namespace platform::std_fs
