#include "platform/fs/whole_file.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_fd.h"

namespace platform::std_fs {
std::string path_in(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::expected<std::string, WholeFileError> read_whole_file(const std::string& path,
                                                           std::size_t cap) {
  return read_whole_file_at(AT_FDCWD, path.c_str(), cap);
}

std::expected<std::string, WholeFileError> read_whole_file_at(int dir, const char* name,
                                                              std::size_t cap) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      return std::unexpected(WholeFileError{WholeFileFailure::Missing, err});
    // ELOOP: the name itself is a link.
    if (err == ELOOP || err == ENXIO)
      return std::unexpected(WholeFileError{WholeFileFailure::NotRegular, err});
    return std::unexpected(WholeFileError{WholeFileFailure::Unreadable, err});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(WholeFileError{WholeFileFailure::Unreadable, errno});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(WholeFileError{WholeFileFailure::NotRegular, 0});
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    return std::unexpected(WholeFileError{WholeFileFailure::TooLarge, 0});
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(WholeFileError{WholeFileFailure::Unreadable, errno});
    if (got == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(got) > cap) {
      return std::unexpected(WholeFileError{WholeFileFailure::TooLarge, 0});
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

int ReplaceSyscalls::open_dir(const char* path) const {
  return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int ReplaceSyscalls::open_tmp(int dir, const char* name, mode_t mode) const {
  return ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  mode);
}

ssize_t ReplaceSyscalls::write(int fd, const char* data, std::size_t size) const {
  return ::write(fd, data, size);
}

int ReplaceSyscalls::fsync(int fd) const { return ::fsync(fd); }

int ReplaceSyscalls::rename(int dir, const char* from, const char* to) const {
  return ::renameat(dir, from, dir, to);
}

const ReplaceSyscalls& system_replace_syscalls() {
  static const ReplaceSyscalls calls;
  return calls;
}

namespace {

// The body of both replacements: with `exact`, the ".tmp" gets those bits whatever the umask;
// without, 0644 less the umask.
FsResult<void> replace_with_mode(const std::string& dir, std::string_view name,
                                 std::string_view text, std::optional<mode_t> exact,
                                 const ReplaceSyscalls& calls) {
  const std::string target(name);
  const std::string tmp = target + ".tmp";
  UniqueFd folder(calls.open_dir(dir.c_str()));
  if (!folder.valid()) return std::unexpected(os_error(errno, dir));

  {
    UniqueFd file(calls.open_tmp(folder.get(), tmp.c_str(), exact.value_or(0644)));
    if (!file.valid()) return std::unexpected(os_error(errno, path_in(dir, tmp)));
    // A FIFO with a reader at the ".tmp" name opens too: never write the text into one.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(os_error(errno, path_in(dir, tmp)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(EINVAL, path_in(dir, tmp)));
    // The mode given at creation passed through the umask, and a ".tmp" left behind keeps its
    // own: set it outright before the text goes in.
    if (exact && (st.st_mode & 07777) != *exact && ::fchmod(file.get(), *exact) != 0) {
      return std::unexpected(os_error(errno, path_in(dir, tmp)));
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t put = calls.write(file.get(), rest.data(), rest.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return std::unexpected(os_error(put < 0 ? errno : EIO, path_in(dir, tmp)));
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    // Without this the rename may reach the disk before the text: a crash would leave an
    // empty target where the old text was.
    if (calls.fsync(file.get()) != 0) return std::unexpected(os_error(errno, path_in(dir, tmp)));
  }
  if (calls.rename(folder.get(), tmp.c_str(), target.c_str()) != 0) {
    return std::unexpected(os_error(errno, path_in(dir, target)));
  }
  // The rename itself is durable only once the folder is.
  if (calls.fsync(folder.get()) != 0) return std::unexpected(os_error(errno, dir));
  return {};
}

}  // namespace

FsResult<void> replace_file(const std::string& dir, std::string_view name, std::string_view text,
                            FileAccess access, const ReplaceSyscalls& calls) {
  return replace_with_mode(
      dir, name, text, access == FileAccess::OwnerOnly ? std::optional<mode_t>(0600) : std::nullopt,
      calls);
}

FsResult<void> replace_file_with_mode(const std::string& dir, std::string_view name,
                                      std::string_view text, mode_t mode,
                                      const ReplaceSyscalls& calls) {
  return replace_with_mode(dir, name, text, mode & 07777, calls);
}

}  // namespace platform::std_fs
