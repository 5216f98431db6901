// An in-memory FileSystem for tests: the eighteen operations with the same kinds and messages as
// the real Linux one, on a tree held in memory under a fixed absolute root ("/mem" unless told
// otherwise), so messages name absolute paths exactly as they would on disk.
//
// Beyond the interface it offers what tests need to set up and to break things: links as a kind
// of entry (held back from listings, never followed), a case-insensitive mode for the cases of a
// volume that treats "Report.txt" and "REPORT.TXT" as one name, a volume without a recycle bin,
// faults injected by operation, path and n-th call, a failing recycle bin, and a hook that
// changes a file while read_at reads it.
//
// One mutex guards the tree, the counters and the faults, so the object may be called from
// several threads at once like the real one. The read hook runs outside that lock and may call
// the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"

namespace test_support {

// The operations that take a path, for fault injection and call counts.
enum class FsOp : std::uint8_t {
  ReadDir,
  ReadDirDetailed,
  Metadata,
  ReadAt,
  CreateNewFile,
  AppendFile,
  SyncFile,
  CreateDir,
  Rename,
  RemoveFile,
  RemoveDir,
  DeleteToTrash,
  SetReadonly,
  SetAside,
  OpenFolder,
};
inline constexpr std::size_t kFsOpCount = 15;

class MemFs final : public platform::FileSystem {
 public:
  struct Options {
    std::string root = "/mem";      // absolute; created with its parents
    bool case_insensitive = false;  // names compare by the Windows fold
    bool no_recycle_bin = false;    // deletions go to the areas, as on a network volume
    // A removed entry's file id is handed out again first, the most recent one first, as
    // ext4 does with inode numbers.
    bool reuse_freed_ids = false;
    // Its folder readers say they read in parallel, so that a test runs the engine's reads
    // ahead against it as against the disk (they still go through read_at and metadata).
    bool parallel_reads = false;
  };

  MemFs();
  explicit MemFs(Options options);
  ~MemFs() override;
  MemFs(const MemFs&) = delete;
  MemFs& operator=(const MemFs&) = delete;

  // The areas, absolute paths in the same in-memory volume (created when first used). Set them
  // before sharing the object, as the owner of the real one does.
  void set_local_copies_dir(std::string absolute);
  void set_trash_fallback_dir(std::string absolute);

  platform::FsResult<std::vector<platform::DirEntry>> read_dir(
      const platform::RelPath& path) override;
  platform::FsResult<platform::DirListing> read_dir_detailed(
      const platform::RelPath& path) override;
  platform::FsResult<std::optional<platform::FsMeta>> metadata(
      const platform::RelPath& path) override;
  platform::FsResult<std::vector<std::uint8_t>> read_at(const platform::RelPath& path,
                                                        std::uint64_t offset,
                                                        std::uint64_t length) override;
  platform::FsResult<void> create_new_file(const platform::RelPath& path) override;
  platform::FsResult<void> append_file(const platform::RelPath& path,
                                       std::span<const std::uint8_t> bytes) override;
  platform::FsResult<void> sync_file(const platform::RelPath& path) override;
  platform::FsResult<void> create_dir(const platform::RelPath& path) override;
  platform::FsResult<void> rename(const platform::RelPath& from,
                                  const platform::RelPath& to) override;
  platform::FsResult<void> remove_file(const platform::RelPath& path) override;
  platform::FsResult<void> remove_dir(const platform::RelPath& path) override;
  platform::FsResult<void> delete_to_trash(const platform::RelPath& path) override;
  platform::FsResult<void> set_readonly(const platform::RelPath& path, bool readonly) override;
  platform::FsResult<std::string> set_aside(const platform::RelPath& path) override;
  std::size_t root_len() const override;
  std::string root_text() const override;
  // Checks the folder as a listing would, then reads each file through read_at and metadata,
  // so their faults, counts and read hook apply to the reads as well.
  platform::FsResult<std::unique_ptr<platform::FolderReader>> open_folder(
      const platform::RelPath& path) override;

  // --- setting up (no faults, no counting; missing parent folders are created) ---
  // Names may be any bytes except "/" and the empty name, so a test can make names that are
  // not UTF-8.
  void add_dir(const platform::RelPath& path);
  void add_file(const platform::RelPath& path, std::string_view content, bool readonly = false);
  void add_link(const platform::RelPath& path, std::string target = {});
  void set_mtime(const platform::RelPath& path, std::int64_t mtime_ns);
  // Every change stamps the time and then moves it on by one millisecond.
  void set_now_ns(std::int64_t now_ns);

  // --- looking (links are not followed) ---
  std::optional<platform::FsMeta> stat_absolute(std::string_view absolute) const;
  std::optional<std::string> read_absolute(std::string_view absolute) const;
  // The contents of every file at or below `absolute` (a folder of any area), in name order.
  std::vector<std::string> contents_below(std::string_view absolute) const;
  // The absolute paths sent to the recycle bin, oldest first.
  std::vector<std::string> trashed() const;

  // --- breaking things ---
  // The recycle bin refuses every entry with `reason` (none: it works again).
  void set_recycle_bin_failure(std::optional<std::string> reason);
  // The `nth` call (counting from 1; 0: every call) of `op` on `path` (none: on any path; for
  // rename, the source) fails with `error`, after the path check and before anything else.
  void inject_fault(FsOp op, std::optional<platform::RelPath> path, std::uint64_t nth,
                    platform::FsError error);
  void clear_faults();
  // Calls of `op` so far, faulted ones and refused paths included.
  std::uint64_t calls(FsOp op) const;

  // Runs after read_at has taken its bytes and before it returns them, outside the lock: the
  // hook may change the file, as another program would while it is being read.
  using ReadHook = std::function<void(const platform::RelPath& path, std::uint64_t offset)>;
  void set_read_hook(ReadHook hook);

  struct Node;

 private:
  struct Walk;
  struct Fault {
    FsOp op;
    std::optional<platform::RelPath> path;
    std::uint64_t nth;
    platform::FsError error;
    std::uint64_t seen = 0;
  };

  std::string key(std::string_view name) const;
  std::vector<std::string> parts_of(const platform::RelPath& path) const;
  std::string abs(const platform::RelPath& path) const;
  Walk walk(const std::vector<std::string>& parts) const;
  // The refusals of a link, as the real file system words them: one met on the way names the
  // link itself, not the path asked for; a walk broken otherwise names the path.
  platform::FsError link_on_the_way(const platform::RelPath& path, const Walk& w) const;
  platform::FsError broken_walk(const platform::RelPath& path, const Walk& w) const;
  platform::FsError link_at(const platform::RelPath& path) const;
  // The walk to an entry that must exist: a link on the way fails, nothing there is NotFound.
  platform::FsResult<Walk> existing(const platform::RelPath& path) const;
  // The child folder `name` of `parent`, created when missing (whatever is there otherwise).
  Node& dir_child(Node& parent, const std::string& name);
  std::optional<platform::FsError> begin(FsOp op, const platform::RelPath& path);
  platform::FsResult<platform::DirListing> list(FsOp op, const platform::RelPath& path);
  std::int64_t tick();
  std::uint64_t new_file_id();
  void free_file_id(std::uint64_t id);
  platform::FsResult<std::string> move_into_area(const std::string& area,
                                                 const platform::RelPath& path, Walk& source);
  // The node at `path`, made with its missing parents; none, with the test failed, when the
  // path cannot be set up.
  Node* add_node(const platform::RelPath& path);

  const Options options_;
  const std::vector<std::string> root_parts_;
  std::string local_copies_dir_;
  std::string trash_fallback_dir_;

  mutable std::mutex tree_mutex_;  // guards everything below
  std::unique_ptr<Node> volume_;
  std::int64_t now_ns_;
  std::uint64_t next_file_id_ = 1;
  std::vector<std::uint64_t> freed_ids_;
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> trash_;
  std::optional<std::string> recycle_failure_;
  std::vector<Fault> faults_;
  std::uint64_t calls_[kFsOpCount] = {};
  std::shared_ptr<const ReadHook> read_hook_;
};

}  // namespace test_support
