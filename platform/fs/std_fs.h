// StdFs is the FileSystem of one synced root on the local disk. Every operation opens the root
// afresh from its path and reaches the entry from there one folder at a time, never through a
// link, a special file or a mount point, so that nothing a sync does can land outside the root
// and a link swapped in mid-path never reads as a deleted file. Nothing replaces an existing
// entry; entries placed or renamed are made durable by syncing their folders; deletions go to
// the desktop's trash, or into a set-aside area on volumes that have none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/fs/file_system.h"
#include "platform/fs/posix_move.h"
#include "platform/fs/posix_volume.h"

namespace platform {

namespace std_fs {

// The system calls of StdFs between which another program may act: the status read before an
// entry is opened or moved, and the moves. Tests put themselves in between through them (a link
// swapped in after the check, a name taken between two moves). Safe to share between threads.
class FsCalls : public MoveSyscalls {
 public:
  // The status of `name` inside `dir`, read without following anything (stat_at).
  virtual std::expected<struct statx, int> status(int dir, const char* name) const;
};

// The real calls.
const FsCalls& system_fs_calls();

}  // namespace std_fs

// Thread safety: once the owner has set the areas, any number of threads may call it at once;
// it keeps no state that an operation changes.
class StdFs final : public FileSystem {
 public:
  // A root that is a link to a folder is accepted. Fails with the system's error for the root,
  // or "la radice non è una cartella" when it is no folder. Whether the volume has a trash is
  // decided here, once, by `probe`.
  static FsResult<StdFs> new_(std::string root);
  static FsResult<StdFs> new_(std::string root, const std_fs::VolumeProbe& probe);
  // `calls` outlives the object.
  static FsResult<StdFs> new_(std::string root, const std_fs::VolumeProbe& probe,
                              const std_fs::FsCalls& calls);

  // The areas, absolute paths on the root's volume; set before the object is shared.
  void set_local_copies_dir(std::string dir) { local_copies_dir_ = std::move(dir); }
  void set_trash_fallback_dir(std::string dir) { trash_fallback_dir_ = std::move(dir); }

  // True when the root lies on a network or removable volume: deletions then go to an area.
  bool no_recycle_bin() const { return no_recycle_bin_; }

  FsResult<std::vector<DirEntry>> read_dir(const RelPath& path) override;
  FsResult<DirListing> read_dir_detailed(const RelPath& path) override;
  FsResult<std::optional<FsMeta>> metadata(const RelPath& path) override;
  FsResult<std::vector<std::uint8_t>> read_at(const RelPath& path, std::uint64_t offset,
                                              std::uint64_t length) override;
  FsResult<void> create_new_file(const RelPath& path) override;
  FsResult<void> append_file(const RelPath& path, std::span<const std::uint8_t> bytes) override;
  FsResult<void> sync_file(const RelPath& path) override;
  FsResult<void> create_dir(const RelPath& path) override;
  FsResult<void> rename(const RelPath& from, const RelPath& to) override;
  FsResult<void> place_staged(const RelPath& from, const RelPath& to) override;
  FsResult<void> remove_file(const RelPath& path) override;
  FsResult<void> remove_dir(const RelPath& path) override;
  FsResult<void> delete_to_trash(const RelPath& path) override;
  FsResult<void> set_readonly(const RelPath& path, bool readonly) override;
  FsResult<std::string> set_aside(const RelPath& path) override;
  std::size_t root_len() const override;
  std::string root_text() const override;
  // Holds the folder open; its files are opened from it, never through a link.
  FsResult<std::unique_ptr<FolderReader>> open_folder(const RelPath& path) override;

 private:
  StdFs(std::string root, bool no_recycle_bin, const std_fs::FsCalls& calls)
      : root_(std::move(root)), no_recycle_bin_(no_recycle_bin), calls_(&calls) {}

  // rename, with the source's folder flushed too when the move leaves it (`flush_source`).
  FsResult<void> move_entry(const RelPath& from, const RelPath& to, bool flush_source);

  std::string root_;  // as given, not made canonical
  std::optional<std::string> local_copies_dir_;
  std::optional<std::string> trash_fallback_dir_;
  bool no_recycle_bin_ = false;
  const std_fs::FsCalls* calls_;  // outlives the object
};

}  // namespace platform
