#include "platform/fs/std_fs.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/messages.h"
#include "platform/fs/posix_area.h"
#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_move.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_trash.h"
#include "platform/fs/posix_walk.h"
#include "platform/text/unicode.h"

namespace platform {

namespace {

using std_fs::EntryType;
using std_fs::UniqueFd;
using std_fs::WalkFailure;

// Whatever is opened below the root: never through a link, never blocking on a FIFO, never
// becoming the controlling terminal, never inherited by a child.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// read_at never reserves more than this before the bytes are there.
constexpr std::uint64_t kReadChunk = 1024 * 1024;

// The error of a failed system call on `path`: the generic one, except that ELOOP (a link met
// where this layer never follows one) reads as the link it is.
FsError fail(int err, std::string_view path) {
  if (err == ELOOP) {
    return fs_error(FsMessage::LinkUnsupported, path);
  }
  return os_error(err, path);
}

FsMeta meta_of(const struct statx& st) {
  const bool dir = S_ISDIR(st.stx_mode);
  return FsMeta{
      .kind = dir ? FsEntryKind::Dir : FsEntryKind::File,
      .size = dir ? 0 : st.stx_size,
      .mtime_ns = std_fs::timestamp_ns(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec),
      .file_id = st.stx_ino,
      .readonly = std_fs::is_readonly_mode(st.stx_mode),
  };
}

RelPath parent_of(const RelPath& path) {
  RelPath parent = path;
  parent.pop_back();
  return parent;
}

// An entry of the root reached for one operation: the open root, the open folder holding the
// entry (the root's own descriptor for the root itself) and the entry's name in it.
struct Located {
  const std_fs::FsCalls* calls = nullptr;
  std_fs::OpenRoot root;
  UniqueFd parent;
  const RelPath* path = nullptr;
  std::string abs;
  // The entry's name, where the *at calls want it ended by a NUL.
  std::string last;
  // Not 0 when the folder holding the entry is missing: ENOENT, or ENOTDIR for a regular file
  // where a folder was needed. The descriptors are then not open.
  int missing_parent = 0;

  bool is_root() const { return path->is_root(); }
  int dir() const { return parent.valid() ? parent.get() : root.fd.get(); }
  // Empty for the root itself, which the *at calls then read through AT_EMPTY_PATH.
  const char* name() const { return last.c_str(); }
};

// What stands at a located entry.
struct Status {
  bool missing = true;
  EntryType type = EntryType::File;
  struct statx st {};
};

FsResult<Status> status_of(const Located& at) {
  auto st = at.calls->status(at.dir(), at.name());
  if (!st) {
    if (st.error() == ENOENT) {
      return Status{};
    }
    return std::unexpected(fail(st.error(), at.abs));
  }
  return Status{.missing = false, .type = std_fs::classify(*st, at.root.mount), .st = *st};
}

// A failed walk below the root: a link names the component where it was met.
FsError walk_error(const std::string& root, const RelPath& path, const WalkFailure& failure,
                   std::string_view abs) {
  switch (failure.reason) {
    case WalkFailure::Reason::Link: {
      const RelPath prefix(path.components().first(failure.index + 1));
      return fs_error(FsMessage::LinkUnsupported, join_under(root, prefix));
    }
    case WalkFailure::Reason::Missing:
      return os_error(failure.err, abs);
    case WalkFailure::Reason::Error:
      break;
  }
  return fail(failure.err, abs);
}

// Checks `path`, opens the root and walks to the folder holding the entry, which may be
// missing (a parent that is a regular file counts as missing; a link never does).
FsResult<Located> locate(const std::string& root, const std_fs::FsCalls& calls,
                         const RelPath& path) {
  if (auto checked = check_components(path); !checked) {
    return std::unexpected(checked.error());
  }
  Located at;
  at.calls = &calls;
  at.path = &path;
  at.abs = join_under(root, path);
  auto opened = std_fs::open_root(root);
  if (!opened) {
    return std::unexpected(os_error(opened.error(), root));
  }
  at.root = std::move(*opened);
  if (path.is_root()) {
    return at;
  }
  at.last = path.components().back();
  const auto components = path.components();
  auto parent = std_fs::open_beneath(at.root, components.first(components.size() - 1));
  if (!parent) {
    if (parent.error().reason == WalkFailure::Reason::Missing) {
      at.missing_parent = parent.error().err;
      return at;
    }
    return std::unexpected(walk_error(root, path, parent.error(), at.abs));
  }
  at.parent = std::move(*parent);
  return at;
}

// locate() for the operations where a missing parent is the system's error for the path.
FsResult<Located> locate_existing_parent(const std::string& root, const std_fs::FsCalls& calls,
                                         const RelPath& path) {
  auto at = locate(root, calls, path);
  if (at && at->missing_parent != 0) {
    return std::unexpected(os_error(at->missing_parent, at->abs));
  }
  return at;
}

// locate() and status_of() for the operations that answer "non trovato" for a missing entry.
FsResult<std::pair<Located, Status>> locate_present(const std::string& root,
                                                    const std_fs::FsCalls& calls,
                                                    const RelPath& path) {
  auto at = locate(root, calls, path);
  if (!at) {
    return std::unexpected(at.error());
  }
  if (at->missing_parent != 0) {
    return std::unexpected(fs_error(FsMessage::NotFound, at->abs));
  }
  auto status = status_of(*at);
  if (!status) {
    return std::unexpected(status.error());
  }
  if (status->missing) {
    return std::unexpected(fs_error(FsMessage::NotFound, at->abs));
  }
  return std::pair<Located, Status>(std::move(*at), *status);
}

// locate_present() for the operations that refuse the root itself with `root_message`.
FsResult<std::pair<Located, Status>> locate_present_below_root(const std::string& root,
                                                               const std_fs::FsCalls& calls,
                                                               const RelPath& path,
                                                               FsMessage root_message) {
  if (auto checked = check_components(path); !checked) {
    return std::unexpected(checked.error());
  }
  if (path.is_root()) {
    return std::unexpected(fs_error(root_message));
  }
  return locate_present(root, calls, path);
}

// Opens the regular file `name` inside the open folder `dir` with `flags` and checks the
// opened descriptor, so that whatever was swapped in under the name is caught. A folder gives
// "è una cartella", a link, special file or mount point the link message, both naming the
// path `abs()` gives (asked for only on failure: many small files are read in a row).
template <class AbsPath>
FsResult<std::pair<UniqueFd, struct statx>> open_checked(int dir, const char* name, int flags,
                                                         const std_fs::MountKey& mount,
                                                         const AbsPath& abs) {
  int fd = -1;
  do {
    fd = ::openat(dir, name, flags | kOpenFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(err == EISDIR ? fs_error(FsMessage::IsAFolder, abs())
                                         : fail(err, abs()));
  }
  UniqueFd file(fd);
  auto st = std_fs::stat_at(file.get(), "");
  if (!st) {
    return std::unexpected(fail(st.error(), abs()));
  }
  switch (std_fs::classify(*st, mount)) {
    case EntryType::File:
      return std::pair<UniqueFd, struct statx>(std::move(file), *st);
    case EntryType::Dir:
      return std::unexpected(fs_error(FsMessage::IsAFolder, abs()));
    case EntryType::Link:
      break;
  }
  return std::unexpected(fs_error(FsMessage::LinkUnsupported, abs()));
}

// Opens the regular file at `at` with `flags`, looking first (so that a FIFO or a device is
// never opened at all) and checking the opened descriptor again (open_checked).
FsResult<std::pair<UniqueFd, struct statx>> open_file(const Located& at, int flags) {
  auto status = status_of(at);
  if (!status) {
    return std::unexpected(status.error());
  }
  if (status->missing) {
    return std::unexpected(os_error(ENOENT, at.abs));
  }
  if (status->type == EntryType::Dir) {
    return std::unexpected(fs_error(FsMessage::IsAFolder, at.abs));
  }
  if (status->type == EntryType::Link) {
    return std::unexpected(fs_error(FsMessage::LinkUnsupported, at.abs));
  }
  return open_checked(at.dir(), at.name(), flags, at.root.mount,
                      [&]() -> const std::string& { return at.abs; });
}

// At most `length` bytes of the open file `fd` from `offset`: fewer at its end. The errno of a
// failed read.
std::expected<std::vector<std::uint8_t>, int> read_range(int fd, std::uint64_t offset,
                                                         std::uint64_t length) {
  std::vector<std::uint8_t> bytes;
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (length == 0 || offset >= kMaxOffset) {
    return bytes;  // nothing asked for, or beyond any file
  }
  length = std::min(length, kMaxOffset - offset);
  bytes.reserve(std::min(length, kReadChunk));
  while (bytes.size() < length) {
    const std::size_t have = bytes.size();
    const std::size_t chunk = std::min(length - have, kReadChunk);
    bytes.resize(have + chunk);
    ssize_t got = ::pread(fd, bytes.data() + have, chunk, static_cast<off_t>(offset + have));
    if (got < 0) {
      bytes.resize(have);
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    bytes.resize(have + static_cast<std::size_t>(got));
    if (got == 0) {
      break;  // end of file
    }
  }
  return bytes;
}

// One folder of the root, held open while its files are read: a read costs the file's own
// open, status, read, status and close instead of a walk from the root. The folder stays the
// one opened even if it is moved meanwhile; callers compare what they read with a listing.
// Safe to share between threads: the descriptor is only read through.
class StdFolderReader final : public FolderReader {
 public:
  StdFolderReader(const std::string& root, RelPath folder, UniqueFd dir, std_fs::MountKey mount)
      : root_(root), folder_(std::move(folder)), dir_(std::move(dir)), mount_(mount) {}

  FsResult<FileRead> read_file(const std::string& name, std::uint64_t offset,
                               std::uint64_t length) override {
    // The same refusal a path gives, without building one for every file that passes.
    const bool bad = name.empty() || name == "." || name == ".." ||
                     name.find_first_of(std::string_view{"/\0", 2}) != std::string::npos;
    if (bad) {
      return std::unexpected(check_components(path_of(name)).error());
    }
    auto file = open_checked(dir_.get(), name.c_str(), O_RDONLY, mount_,
                             [&] { return abs_of(name); });
    if (!file) {
      return std::unexpected(file.error());
    }
    auto bytes = read_range(file->first.get(), offset, length);
    if (!bytes) {
      return std::unexpected(fail(bytes.error(), abs_of(name)));
    }
    auto after = std_fs::stat_at(file->first.get(), "");
    if (!after) {
      return std::unexpected(fail(after.error(), abs_of(name)));
    }
    return FileRead{std::move(*bytes), meta_of(*after)};
  }

  bool reads_in_parallel() const override { return true; }

 private:
  RelPath path_of(const std::string& name) const {
    RelPath path = folder_;
    path.push_back(name);
    return path;
  }
  std::string abs_of(const std::string& name) const { return join_under(root_, path_of(name)); }

  const std::string& root_;  // the StdFs's own, which outlives the reader
  const RelPath folder_;
  const UniqueFd dir_;
  const std_fs::MountKey mount_;
};

// Syncs the folder holding a placed or renamed entry.
FsResult<void> sync_parent(const Located& at, const std::string& root) {
  if (int err = std_fs::sync_dir(at.dir()); err != 0) {
    return std::unexpected(os_error(err, join_under(root, parent_of(*at.path))));
  }
  return {};
}

bool is_link_type(unsigned char d_type) {
  switch (d_type) {
    case DT_LNK:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return true;
    default:
      return false;
  }
}

// Two spellings of one entry: same folder, same inode, and the folder does not list the new
// spelling as an entry of its own (two hard links "Report.txt" and "report.txt" are two names).
bool same_entry_other_case(const Located& from, const Status& from_status, const Located& to,
                           const Status& to_status) {
  if (parent_of(*from.path) != parent_of(*to.path)) {
    return false;
  }
  if (from_status.st.stx_ino != to_status.st.stx_ino ||
      from_status.st.stx_dev_major != to_status.st.stx_dev_major ||
      from_status.st.stx_dev_minor != to_status.st.stx_dev_minor) {
    return false;
  }
  auto listed = std_fs::has_exact_name(to.dir(), to.last);
  return listed && !*listed;
}

}  // namespace

namespace std_fs {

std::expected<struct statx, int> FsCalls::status(int dir, const char* name) const {
  return stat_at(dir, name);
}

const FsCalls& system_fs_calls() {
  static const FsCalls calls;
  return calls;
}

}  // namespace std_fs

FsResult<StdFs> StdFs::new_(std::string root) {
  static const std_fs::SystemVolumeProbe probe;
  return new_(std::move(root), probe);
}

FsResult<StdFs> StdFs::new_(std::string root, const std_fs::VolumeProbe& probe) {
  return new_(std::move(root), probe, std_fs::system_fs_calls());
}

FsResult<StdFs> StdFs::new_(std::string root, const std_fs::VolumeProbe& probe,
                            const std_fs::FsCalls& calls) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    return std::unexpected(os_error(errno, root));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fs_error(FsMessage::RootNotAFolder, root));
  }
  const bool no_recycle_bin = std_fs::volume_kind(root, probe) != std_fs::VolumeKind::Local;
  return StdFs(std::move(root), no_recycle_bin, calls);
}

FsResult<std::vector<DirEntry>> StdFs::read_dir(const RelPath& path) {
  auto listing = read_dir_detailed(path);
  if (!listing) {
    return std::unexpected(listing.error());
  }
  return std::move(listing->entries);
}

FsResult<DirListing> StdFs::read_dir_detailed(const RelPath& path) {
  if (auto checked = check_components(path); !checked) {
    return std::unexpected(checked.error());
  }
  const std::string abs = join_under(root_, path);
  auto root = std_fs::open_root(root_);
  if (!root) {
    return std::unexpected(os_error(root.error(), root_));
  }
  auto dir = std_fs::open_beneath(*root, path.components());
  if (!dir) {
    return std::unexpected(walk_error(root_, path, dir.error(), abs));
  }
  DirListing listing;
  std::optional<FsError> entry_error;
  int err = std_fs::for_each_entry(dir->get(), [&](std::string_view name, unsigned char d_type) {
    if (!unicode::is_valid_utf8(name)) {
      return true;
    }
    if (is_link_type(d_type)) {
      listing.links.emplace_back(name);
      return true;
    }
    auto st = std_fs::stat_at(dir->get(), name.data());
    if (!st) {
      if (st.error() == ENOENT) {
        return true;  // gone since the listing was read
      }
      entry_error = fail(st.error(), join_under(abs, RelPath({name})));
      return false;
    }
    if (std_fs::classify(*st, root->mount) == EntryType::Link) {
      listing.links.emplace_back(name);
    } else {
      listing.entries.push_back(DirEntry{std::string(name), meta_of(*st)});
    }
    return true;
  });
  if (entry_error) {
    return std::unexpected(*entry_error);
  }
  if (err != 0) {
    return std::unexpected(fail(err, abs));
  }
  return listing;
}

FsResult<std::optional<FsMeta>> StdFs::metadata(const RelPath& path) {
  auto at = locate(root_, *calls_, path);
  if (!at) {
    return std::unexpected(at.error());
  }
  if (at->missing_parent != 0) {
    return std::optional<FsMeta>();
  }
  auto status = status_of(*at);
  if (!status) {
    return std::unexpected(status.error());
  }
  if (status->missing) {
    return std::optional<FsMeta>();
  }
  if (status->type == EntryType::Link) {
    return std::unexpected(fs_error(FsMessage::LinkUnsupported, at->abs));
  }
  return std::optional<FsMeta>(meta_of(status->st));
}

FsResult<std::vector<std::uint8_t>> StdFs::read_at(const RelPath& path, std::uint64_t offset,
                                                   std::uint64_t length) {
  auto at = locate_existing_parent(root_, *calls_, path);
  if (!at) {
    return std::unexpected(at.error());
  }
  auto file = open_file(*at, O_RDONLY);
  if (!file) {
    return std::unexpected(file.error());
  }
  auto bytes = read_range(file->first.get(), offset, length);
  if (!bytes) {
    return std::unexpected(fail(bytes.error(), at->abs));
  }
  return std::move(*bytes);
}

FsResult<std::unique_ptr<FolderReader>> StdFs::open_folder(const RelPath& path) {
  if (auto checked = check_components(path); !checked) {
    return std::unexpected(checked.error());
  }
  auto root = std_fs::open_root(root_);
  if (!root) {
    return std::unexpected(os_error(root.error(), root_));
  }
  auto dir = std_fs::open_beneath(*root, path.components());
  if (!dir) {
    return std::unexpected(walk_error(root_, path, dir.error(), join_under(root_, path)));
  }
  return std::make_unique<StdFolderReader>(root_, path, std::move(*dir), root->mount);
}

FsResult<void> StdFs::create_new_file(const RelPath& path) {
  auto at = locate_existing_parent(root_, *calls_, path);
  if (!at) {
    return std::unexpected(at.error());
  }
  if (at->is_root()) {
    return std::unexpected(os_error(EEXIST, at->abs));
  }
  // O_EXCL never follows a link and fails on anything already there, a dangling link included.
  int fd = -1;
  do {
    fd = ::openat(at->dir(), at->name(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(fail(errno, at->abs));
  }
  UniqueFd(fd).reset();
  // The new name is not flushed: a file worth keeping is flushed by its writer and reaches its
  // place by rename, which flushes the folder it lands in. One lost in a crash before that was
  // a scratch copy, made again by whoever needed it.
  return {};
}

FsResult<void> StdFs::append_file(const RelPath& path, std::span<const std::uint8_t> bytes) {
  auto at = locate_existing_parent(root_, *calls_, path);
  if (!at) {
    return std::unexpected(at.error());
  }
  auto file = open_file(*at, O_WRONLY | O_APPEND);
  if (!file) {
    return std::unexpected(file.error());
  }
  // Read-only is an attribute of the file here, as on every platform: privileges that let
  // the open succeed anyway (root) do not make it writable.
  if (std_fs::is_readonly_mode(file->second.stx_mode)) {
    return std::unexpected(os_error(EACCES, at->abs));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t put = ::write(file->first.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(fail(errno, at->abs));
    }
    written += static_cast<std::size_t>(put);
  }
  return {};
}

FsResult<void> StdFs::sync_file(const RelPath& path) {
  auto at = locate_existing_parent(root_, *calls_, path);
  if (!at) {
    return std::unexpected(at.error());
  }
  auto file = open_file(*at, O_RDWR);
  if (!file && file.error().kind == FsErrorKind::PermissionDenied) {
    // A file that cannot be opened for writing is flushed through a read-only descriptor.
    file = open_file(*at, O_RDONLY);
  }
  if (!file) {
    return std::unexpected(file.error());
  }
  while (::fsync(file->first.get()) != 0) {
    if (errno != EINTR) {
      return std::unexpected(fail(errno, at->abs));
    }
  }
  return {};
}

FsResult<void> StdFs::create_dir(const RelPath& path) {
  auto at = locate_existing_parent(root_, *calls_, path);
  if (!at) {
    return std::unexpected(at.error());
  }
  if (at->is_root()) {
    return std::unexpected(os_error(EEXIST, at->abs));
  }
  if (::mkdirat(at->dir(), at->name(), 0777) != 0) {
    return std::unexpected(fail(errno, at->abs));
  }
  return sync_parent(*at, root_);
}

FsResult<void> StdFs::rename(const RelPath& from, const RelPath& to) {
  // A move between folders that flushed only the new one could leave the entry in both after a
  // crash, on a file system that does not keep the two folders' changes in one transaction.
  return move_entry(from, to, true);
}

FsResult<void> StdFs::place_staged(const RelPath& from, const RelPath& to) {
  // A staged copy left behind by a crash is scratch the next pass removes or places again.
  return move_entry(from, to, false);
}

FsResult<void> StdFs::move_entry(const RelPath& from, const RelPath& to, bool flush_source) {
  if (auto checked = check_components(from); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto checked = check_components(to); !checked) {
    return std::unexpected(checked.error());
  }
  if (from.is_root() || to.is_root()) {
    return std::unexpected(fs_error(FsMessage::RenameRoot));
  }
  auto source = locate_present(root_, *calls_, from);
  if (!source) {
    return std::unexpected(source.error());
  }
  auto& [from_at, from_status] = *source;
  if (from == to) {
    return {};
  }
  auto target = locate(root_, *calls_, to);
  if (!target) {
    return std::unexpected(target.error());
  }
  Located& to_at = *target;
  if (to_at.missing_parent != 0) {
    // The move itself would fail here; its failure is reported for the entry being moved.
    return std::unexpected(os_error(to_at.missing_parent, from_at.abs));
  }
  auto to_status = status_of(to_at);
  if (!to_status) {
    return std::unexpected(to_status.error());
  }
  const bool is_dir = S_ISDIR(from_status.st.stx_mode);
  const std::string& from_name = from_at.last;
  const std::string& to_name = to_at.last;
  const auto& calls = *calls_;
  std::expected<std_fs::MoveResult, std_fs::MoveError> moved;
  if (!to_status->missing) {
    if (!same_entry_other_case(from_at, from_status, to_at, *to_status)) {
      return std::unexpected(fs_error(FsMessage::TargetExists, to_at.abs));
    }
    moved = std_fs::respell(calls, from_at.dir(), from_name, to_name, is_dir);
  } else {
    moved = std_fs::move_no_replace(calls, from_at.dir(), from_name, to_at.dir(), to_name, is_dir);
  }
  if (!moved) {
    return std::unexpected(
        fail(moved.error().err, moved.error().at_target ? to_at.abs : from_at.abs));
  }
  if (*moved == std_fs::MoveResult::Taken) {
    return std::unexpected(fs_error(FsMessage::TargetExists, to_at.abs));
  }
  if (auto synced = sync_parent(to_at, root_); !synced) {
    return synced;
  }
  if (flush_source && parent_of(from) != parent_of(to)) {
    return sync_parent(from_at, root_);
  }
  return {};
}

FsResult<void> StdFs::remove_file(const RelPath& path) {
  auto found = locate_present(root_, *calls_, path);
  if (!found) {
    return std::unexpected(found.error());
  }
  const auto& [at, status] = *found;
  if (status.type == EntryType::Dir) {
    return std::unexpected(fs_error(FsMessage::IsAFolder, at.abs));
  }
  // unlink ignores the file's own permission bits, so read-only is checked here.
  if (status.type == EntryType::File && std_fs::is_readonly_mode(status.st.stx_mode)) {
    return std::unexpected(fs_error(FsMessage::ReadOnlyFile, at.abs));
  }
  if (::unlinkat(at.dir(), at.name(), 0) != 0) {
    return std::unexpected(fail(errno, at.abs));
  }
  return {};
}

FsResult<void> StdFs::remove_dir(const RelPath& path) {
  auto found = locate_present_below_root(root_, *calls_, path, FsMessage::RemoveRoot);
  if (!found) {
    return std::unexpected(found.error());
  }
  const auto& [at, status] = *found;
  if (status.type != EntryType::Dir) {
    return std::unexpected(fs_error(FsMessage::NotAFolder, at.abs));
  }
  if (::unlinkat(at.dir(), at.name(), AT_REMOVEDIR) != 0) {
    const int err = errno;
    FsError error = fail(err, at.abs);
    if (err == EEXIST) {
      error.kind = FsErrorKind::DirNotEmpty;  // rmdir's other way of saying so
    }
    return std::unexpected(error);
  }
  return {};
}

FsResult<void> StdFs::delete_to_trash(const RelPath& path) {
  auto found = locate_present_below_root(root_, *calls_, path, FsMessage::TrashRoot);
  if (!found) {
    return std::unexpected(found.error());
  }
  const auto& [at, status] = *found;
  const bool is_dir = S_ISDIR(status.st.stx_mode);
  const std::optional<std::string>& area =
      trash_fallback_dir_ ? trash_fallback_dir_ : local_copies_dir_;
  if (!no_recycle_bin_) {
    // The entry moves from the folder reached beneath the root: nothing is walked again.
    auto trashed = std_fs::move_to_trash(std_fs::system_trash_places(), *calls_, at.dir(), at.last,
                                         status.st, at.abs, is_dir);
    if (trashed) {
      return {};
    }
    // A volume where no trash can be used is treated as one that has none, when there is an
    // area to take the entry.
    if (!trashed.error().no_trash || !area) {
      return std::unexpected(trash_unavailable_error(at.abs, trashed.error().reason));
    }
  } else if (!area) {
    return std::unexpected(fs_error(FsMessage::NoAreaOnVolume, at.abs));
  }
  auto moved = std_fs::move_into_area(*area, path, at.dir(), at.abs, is_dir, *calls_);
  if (!moved) {
    return std::unexpected(moved.error());
  }
  return {};
}

FsResult<void> StdFs::set_readonly(const RelPath& path, bool readonly) {
  auto found = locate_present(root_, *calls_, path);
  if (!found) {
    return std::unexpected(found.error());
  }
  const auto& [at, status] = *found;
  if (status.type != EntryType::File) {
    return std::unexpected(fs_error(FsMessage::NotAFile, at.abs));
  }
  // The mode is read and changed through one O_PATH descriptor, so a link swapped in under the
  // name meanwhile is refused rather than followed.
  UniqueFd entry(::openat(at.dir(), at.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.valid()) {
    return std::unexpected(errno == ENOENT ? fs_error(FsMessage::NotFound, at.abs)
                                           : fail(errno, at.abs));
  }
  auto st = std_fs::stat_at(entry.get(), "");
  if (!st) {
    return std::unexpected(fail(st.error(), at.abs));
  }
  if (std_fs::classify(*st, at.root.mount) != EntryType::File) {
    return std::unexpected(fs_error(FsMessage::NotAFile, at.abs));
  }
  std::uint32_t mode = st->stx_mode & 07777;
  mode = readonly ? (mode & ~std::uint32_t{S_IWUSR | S_IWGRP | S_IWOTH}) : (mode | S_IWUSR);
  if (int err = std_fs::change_mode(entry.get(), mode); err != 0) {
    return std::unexpected(fail(err, at.abs));
  }
  return {};
}

FsResult<std::string> StdFs::set_aside(const RelPath& path) {
  if (auto checked = check_components(path); !checked) {
    return std::unexpected(checked.error());
  }
  if (!local_copies_dir_) {
    return std::unexpected(fs_error(FsMessage::NoLocalCopiesArea));
  }
  auto found = locate_present_below_root(root_, *calls_, path, FsMessage::SetAsideRoot);
  if (!found) {
    return std::unexpected(found.error());
  }
  const auto& [at, status] = *found;
  return std_fs::move_into_area(*local_copies_dir_, path, at.dir(), at.abs,
                                S_ISDIR(status.st.stx_mode), *calls_);
}

std::size_t StdFs::root_len() const { return root_.size(); }

std::string StdFs::root_text() const { return display_text(root_); }

}  // namespace platform
