// FileSystem is an engine's only view of its synced root: eighteen operations on paths relative
// to the root, each giving a value or an FsError. The real implementation sits on the Linux
// file system; tests use an in-memory one; the service wraps either to hide its own member
// folders. Nothing above the platform layer touches the disk any other way.
//
// What every implementation guarantees (callers rely on it, the shared contract tests check it):
// - Every path is checked (check_components) before any disk access.
// - Links are never followed, at any depth below the root, and never listed as entries:
//   read_dir_detailed gives their names apart, read_dir drops them, metadata fails with Other.
// - Names that are not valid UTF-8 are left out of listings, so they never reach a record, an
//   event or a database row.
// - Nothing is ever replaced: creating or renaming onto a taken name fails with AlreadyExists,
//   except the respelling of one and the same entry (a letter-case change on a volume that
//   treats the two spellings as one name).
// - The root itself cannot be renamed, removed, set aside or trashed (PermissionDenied).
//
// Thread safety: an implementation is called from the engine's coordinating thread and its
// transfer workers at once. Operations on different paths do not interfere; two callers on one
// path race as they would on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/fs/fs_error.h"
#include "platform/fs/rel_path.h"

namespace platform {

enum class FsEntryKind : std::uint8_t {
  File = 0,  // anything that is not a directory
  Dir = 1,
};

std::string_view variant_name(FsEntryKind kind);
void render_to(std::string& out, FsEntryKind kind);

struct FsMeta {
  FsEntryKind kind = FsEntryKind::File;
  std::uint64_t size = 0;     // bytes; always 0 for a directory
  std::int64_t mtime_ns = 0;  // last write, ns since 1970-01-01 UTC; negative before
  std::uint64_t file_id = 0;  // survives a rename or a move within the volume (the inode)
  bool readonly = false;      // no write permission bits

  friend bool operator==(const FsMeta&, const FsMeta&) = default;
};

// FsMeta { kind: File, size: 3, mtime_ns: 5, file_id: 7, readonly: false }
void render_to(std::string& out, const FsMeta& meta);

struct DirEntry {
  std::string name;
  FsMeta meta;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

struct DirListing {
  std::vector<DirEntry> entries;
  std::vector<std::string> links;  // names of links (and mount points) held back
};

// What FolderReader::read_file gives: the bytes, and the file's metadata taken once they were
// read (none when nothing stands at the name any more), so that a caller comparing it with an
// earlier listing can tell a file that changed while it was read.
struct FileRead {
  std::vector<std::uint8_t> bytes;
  std::optional<FsMeta> meta;
};

// The files of one folder, read by name with the folder reached once instead of once a read:
// reading many small files of one folder then costs little more than the reads themselves.
// It must not outlive the FileSystem that opened it. Like the FileSystem, it may be called from
// several threads at once.
class FolderReader {
 public:
  virtual ~FolderReader() = default;

  // As read_at on the entry `name` of the folder (one path component, checked like a path),
  // with the errors read_at gives for that path, then the entry's metadata.
  [[nodiscard]] virtual FsResult<FileRead> read_file(const std::string& name, std::uint64_t offset,
                                                     std::uint64_t length) = 0;

  // True when reads of several files at once, from other threads, finish sooner than one
  // after the other (a disk that overlaps them); false where they would only contend for a
  // lock, or where the order of calls matters to the caller (a test's injected faults).
  virtual bool reads_in_parallel() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // 1. The direct entries of a directory, without "." and "..", links and non-UTF-8 names, in
  // the order the volume gives them (sort them where order matters). An entry that vanishes
  // while it is read is left out; any other failure on one entry fails the call.
  [[nodiscard]] virtual FsResult<std::vector<DirEntry>> read_dir(const RelPath& path) = 0;

  // 2. As read_dir, plus the names of the links found there.
  [[nodiscard]] virtual FsResult<DirListing> read_dir_detailed(const RelPath& path) = 0;

  // 3. None when nothing is there (also under a missing parent or a parent that is a file);
  // an Other error for a link.
  [[nodiscard]] virtual FsResult<std::optional<FsMeta>> metadata(const RelPath& path) = 0;

  // 4. At most `length` bytes from `offset`: fewer at the end, none at or past it. A directory
  // gives IsADirectory.
  [[nodiscard]] virtual FsResult<std::vector<std::uint8_t>> read_at(const RelPath& path,
                                                                    std::uint64_t offset,
                                                                    std::uint64_t length) = 0;

  // 5. A new empty file; AlreadyExists when anything has the name. Never truncates.
  [[nodiscard]] virtual FsResult<void> create_new_file(const RelPath& path) = 0;

  // 6. Writes all of `bytes` at the end of an existing file (NotFound when missing,
  // IsADirectory for a directory, PermissionDenied when read-only). Does not flush.
  [[nodiscard]] virtual FsResult<void> append_file(const RelPath& path,
                                                   std::span<const std::uint8_t> bytes) = 0;

  // 7. Makes the file's data durable.
  [[nodiscard]] virtual FsResult<void> sync_file(const RelPath& path) = 0;

  // 8. Exactly one directory; the parent must exist (NotFound); AlreadyExists when taken.
  [[nodiscard]] virtual FsResult<void> create_dir(const RelPath& path) = 0;

  // 9. Moves an entry anywhere inside the root without replacing another (AlreadyExists).
  // Onto itself: success, no effect. A respelling of the same entry is carried out.
  [[nodiscard]] virtual FsResult<void> rename(const RelPath& from, const RelPath& to) = 0;

  // 10. As rename, for a file leaving a scratch folder (a finished download's staged copy): only
  // the folder it lands in is made durable. After a crash the file may still be found under its
  // scratch name, never lost from its new place once the call succeeded. An implementation
  // that makes no folder durable has nothing to tell apart, hence the default.
  [[nodiscard]] virtual FsResult<void> place_staged(const RelPath& from, const RelPath& to) {
    return rename(from, to);
  }

  // 11. Deletes a file or a link (never its target). IsADirectory for a directory,
  // PermissionDenied for a read-only file (clear it with set_readonly first).
  [[nodiscard]] virtual FsResult<void> remove_file(const RelPath& path) = 0;

  // 12. Removes an empty directory (DirNotEmpty otherwise); NotADirectory for files and links.
  [[nodiscard]] virtual FsResult<void> remove_dir(const RelPath& path) = 0;

  // 13. Sends a file or a whole tree to the trash, or into a set-aside area on volumes without
  // one. On success the entry is gone from its place.
  [[nodiscard]] virtual FsResult<void> delete_to_trash(const RelPath& path) = 0;

  // 14. Sets or clears read-only on a file; directories and links give IsADirectory.
  [[nodiscard]] virtual FsResult<void> set_readonly(const RelPath& path, bool readonly) = 0;

  // 15. Moves a file or a tree out of the root into the local-copies area, under the same
  // relative folder and a free name ("a (2).txt"), read-only cleared in the moved copy.
  // Gives the new absolute path as display text. PermissionDenied without an area.
  [[nodiscard]] virtual FsResult<std::string> set_aside(const RelPath& path) = 0;

  // 16. The root path's length in the unit of the host's name policy (UTF-8 bytes on Linux),
  // the base for NamePolicy::check_path_length.
  virtual std::size_t root_len() const = 0;

  // 17. The root path as display text (valid UTF-8).
  virtual std::string root_text() const = 0;

  // 18. A reader of the files of the folder at `path`. Fails when the path is refused or, for
  // an implementation that opens the folder at once, with the error a listing of it would give;
  // the default opens nothing and reads each file through read_at and metadata.
  [[nodiscard]] virtual FsResult<std::unique_ptr<FolderReader>> open_folder(const RelPath& path);
};

}  // namespace platform
