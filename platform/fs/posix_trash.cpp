#include "platform/fs/posix_trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fs/canonical_path.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/posix_area.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_stat.h"

namespace platform::std_fs {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kInfoSuffix = ".trashinfo";

std::unexpected<TrashFailure> no_trash(int err, std::string_view path) {
  return std::unexpected(TrashFailure{.no_trash = true, .reason = os_error(err, path).message});
}

std::unexpected<TrashFailure> failed(int err, std::string_view path) {
  return std::unexpected(TrashFailure{.no_trash = false, .reason = os_error(err, path).message});
}

// The folder `name` inside `dir`, made with `mode` when missing and never reached through a
// link. The errno otherwise.
std::expected<UniqueFd, int> open_or_make_dir(int dir, const char* name, mode_t mode) {
  if (::mkdirat(dir, name, mode) != 0 && errno != EEXIST) {
    return std::unexpected(errno);
  }
  UniqueFd fd(::openat(dir, name, kDirFlags));
  if (!fd.valid()) {
    return std::unexpected(errno);
  }
  return fd;
}

// The same, for a folder that only its owner may use: a folder of someone else's is refused.
std::expected<UniqueFd, int> open_or_make_own_dir(int dir, const char* name, uid_t uid) {
  auto fd = open_or_make_dir(dir, name, 0700);
  if (!fd) {
    return fd;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    return std::unexpected(errno);
  }
  if (st.st_uid != uid) {
    return std::unexpected(EPERM);
  }
  return fd;
}

// A trash folder, open, with the path it is known by and what the info files' paths are
// relative to (empty for absolute paths).
struct Trash {
  UniqueFd fd;
  std::string path;
  std::string relative_to;
};

// The home trash, made with its missing parents (only the user's own, so only the user may
// enter them) when it is not there yet.
std::expected<Trash, TrashFailure> home_trash(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return no_trash(ENOENT, "$XDG_DATA_HOME/Trash");
  }
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return no_trash(errno, prefix);
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  // The home trash is the user's own path: a link in it is the user's choice.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return no_trash(errno, path);
  }
  return Trash{.fd = std::move(fd), .path = path, .relative_to = {}};
}

// The trash at the top of the volume holding `parent`.
std::expected<Trash, TrashFailure> top_dir_trash(const TrashPlaces& places, int parent) {
  auto top = places.top_dir(parent);
  if (!top) {
    return no_trash(top.error(), "/proc/self/mountinfo");
  }
  UniqueFd top_fd(::open(top->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top_fd.valid()) {
    return no_trash(errno, *top);
  }
  auto canonical_top = path_of(top_fd.get());
  if (!canonical_top) {
    return no_trash(canonical_top.error(), *top);
  }
  const uid_t uid = places.uid();
  const std::string uid_text = std::to_string(uid);
  // "$topdir/.Trash" serves every user only when no one can replace another's folder in it:
  // a real folder (never a link) with the sticky bit.
  auto shared = stat_at(top_fd.get(), ".Trash");
  if (shared && S_ISDIR(shared->stx_mode) && (shared->stx_mode & S_ISVTX) != 0) {
    UniqueFd shared_fd(::openat(top_fd.get(), ".Trash", kDirFlags));
    if (shared_fd.valid()) {
      auto own = open_or_make_own_dir(shared_fd.get(), uid_text.c_str(), uid);
      if (own) {
        return Trash{.fd = std::move(*own),
                     .path = *top + "/.Trash/" + uid_text,
                     .relative_to = *canonical_top};
      }
    }
  }
  const std::string name = ".Trash-" + uid_text;
  auto own = open_or_make_own_dir(top_fd.get(), name.c_str(), uid);
  if (!own) {
    return no_trash(own.error(), *top + "/" + name);
  }
  return Trash{.fd = std::move(*own), .path = *top + "/" + name, .relative_to = *canonical_top};
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  char text[32] = {};
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    return "1970-01-01T00:00:00";
  }
  return text;
}

// Writes all of `text` to `fd` and syncs it. 0 or the errno.
int write_synced(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    written += static_cast<std::size_t>(put);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Unescapes the octal escapes (\040 for a space, ...) of a path in /proc/self/mountinfo.
std::string unescape_mount_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string TrashPlaces::home_trash() const {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    return std::string(data) + "/Trash";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share/Trash";
  }
  return {};
}

std::optional<DeviceId> TrashPlaces::home_device() const {
  std::string path = home_trash();
  if (path.empty()) {
    return std::nullopt;
  }
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      return DeviceId{major(st.st_dev), minor(st.st_dev)};
    }
    if (path == "/") {
      return std::nullopt;
    }
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

std::expected<std::string, int> TrashPlaces::top_dir(int dir) const {
  // The mount of the open folder, by its id, then that mount's mount point.
  std::ifstream fdinfo("/proc/self/fdinfo/" + std::to_string(dir));
  std::string line;
  std::optional<std::string> mnt_id;
  while (std::getline(fdinfo, line)) {
    if (line.starts_with("mnt_id:")) {
      std::istringstream fields(line.substr(7));
      std::string id;
      fields >> id;
      mnt_id = id;
    }
  }
  if (!mnt_id) {
    return std::unexpected(ENOENT);
  }
  std::ifstream mountinfo("/proc/self/mountinfo");
  while (std::getline(mountinfo, line)) {
    // "{id} {parent} {major:minor} {root} {mount point} ..."
    std::istringstream fields(line);
    std::string id, parent_id, device, root, mount_point;
    if (fields >> id >> parent_id >> device >> root >> mount_point && id == *mnt_id) {
      return unescape_mount_path(mount_point);
    }
  }
  return std::unexpected(ENOENT);
}

uid_t TrashPlaces::uid() const { return ::getuid(); }

const TrashPlaces& system_trash_places() {
  static const TrashPlaces places;
  return places;
}

std::string trash_info_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                      c == '~' || c == '/';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::expected<void, TrashFailure> move_to_trash(const TrashPlaces& places,
                                                const MoveSyscalls& calls, int parent,
                                                const std::string& name, const struct statx& entry,
                                                std::string_view abs, bool is_dir) {
  const DeviceId device{entry.stx_dev_major, entry.stx_dev_minor};
  auto trash = places.home_device() == device ? home_trash(places.home_trash())
                                              : top_dir_trash(places, parent);
  if (!trash) {
    return std::unexpected(std::move(trash.error()));
  }
  auto files = open_or_make_dir(trash->fd.get(), "files", 0700);
  if (!files) {
    return no_trash(files.error(), trash->path + "/files");
  }
  auto info = open_or_make_dir(trash->fd.get(), "info", 0700);
  if (!info) {
    return no_trash(info.error(), trash->path + "/info");
  }
  std::string original(abs);
  if (!trash->relative_to.empty()) {
    // Relative to the volume's top, from where the kernel says the folder is.
    auto folder = path_of(parent);
    if (!folder) {
      return failed(folder.error(), abs);
    }
    original = *folder + "/" + name;
    const std::string top = trash->relative_to == "/" ? "/" : trash->relative_to + "/";
    if (original.starts_with(top)) {
      original.erase(0, top.size());
    }
  }
  const std::string info_text = "[Trash Info]\nPath=" + trash_info_path(original) +
                                "\nDeletionDate=" + deletion_date() + "\n";
  for (std::uint64_t n = 1;; ++n) {
    const std::string candidate = n == 1 ? name : numbered_name(name, n);
    const std::string info_name = candidate + std::string(kInfoSuffix);
    const std::string info_path = trash->path + "/info/" + info_name;
    UniqueFd info_file(::openat(info->get(), info_name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info_file.valid()) {
      if (errno == EEXIST) {
        continue;  // the name is another trashed entry's
      }
      return failed(errno, info_path);
    }
    if (int err = write_synced(info_file.get(), info_text); err != 0) {
      ::unlinkat(info->get(), info_name.c_str(), 0);
      return failed(err, info_path);
    }
    info_file.reset();
    auto moved = move_no_replace(calls, parent, name, files->get(), candidate, is_dir);
    if (!moved || *moved == MoveResult::Taken) {
      ::unlinkat(info->get(), info_name.c_str(), 0);
      if (moved) {
        continue;  // an entry without an info file holds the name in files/
      }
      if (moved.error().at_target) {
        return failed(moved.error().err, trash->path + "/files/" + candidate);
      }
      return failed(moved.error().err, abs);
    }
    // The entry is in the trash now, so a failed sync is not reported as a failed deletion:
    // the syncs only make the info file and both folders' new state survive a crash.
    (void)sync_dir(info->get());
    (void)sync_dir(files->get());
    (void)sync_dir(parent);
    return {};
  }
}

}  // namespace platform::std_fs
