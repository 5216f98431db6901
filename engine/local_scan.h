// The local picture of a synced root that every planning pass starts from: each file and
// folder that takes part in synchronisation with the metadata its folder listing gave, and the
// places the picture could not cover (links, folders that could not be listed), which must
// never be read as deleted.
//
// What the scan leaves out, with everything below it: the staging folder in the root, names
// that operating systems and common programs leave behind (the engine's marker files among
// them, but not its temporary move names), whatever the user's exclusion rules exclude, and the
// folders deselected for this device. None of these can ever become an upload.
//
// The rules of a LocalScan:
// - `entries` come in scan order: the entries of one folder together, in bytewise name order,
//   the root's first; of the subfolders met in a folder, the one with the greatest name is
//   walked next. An entry is identified elsewhere by its position in `entries`.
// - Each folder's entries are one run of consecutive positions, so `children` is a range.
// - `links` are the links and mount points among `held_back`, in the order found; `held_back`
//   also holds every folder below the root whose listing failed (the folder itself is still
//   an entry, its content unknown).
// - Key look-ups use the normalised key: each component of the path through the name rules'
//   normalize_name. Where two entries share a key the later one is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exclusions.h"
#include "engine/rel_path_ops.h"
#include "platform/fs/file_system.h"
#include "platform/fs/name_rules.h"

namespace engine {

// The staging folder directly in the root, where downloads are assembled.
inline constexpr std::string_view kStagingFolderName = ".~sync-staging";
// The start of the planner's temporary move names; such names stay visible to the scan.
inline constexpr std::string_view kTempMovePrefix = ".~sync-mv-";

struct LocalEntry {
  RelPath path;
  platform::FsMeta meta;  // as the folder listing gave it

  friend bool operator==(const LocalEntry&, const LocalEntry&) = default;
};

// LocalEntry { path: "a/b.txt", meta: FsMeta { ... } }
void render_to(std::string& out, const LocalEntry& entry);

// A positions range in `entries`.
using EntryPositions = std::ranges::iota_view<std::size_t, std::size_t>;

// An immutable value once built; safe to read from several threads.
class LocalScan {
 public:
  // Every scanned entry in scan order.
  const std::vector<LocalEntry>& entries() const { return entries_; }
  // Paths that were not scanned and must not be read as deleted: links and mount points that
  // passed the filters, and folders whose listing failed.
  const std::vector<RelPath>& held_back() const { return held_back_; }
  // The links among held_back, in the order found.
  const std::vector<RelPath>& links() const { return links_; }

  // The position of the entry at exactly `path`.
  std::optional<std::size_t> position(const RelPath& path) const;
  // The position of the (later) entry whose normalised key is `key`.
  std::optional<std::size_t> position_by_key(const RelPath& key) const;
  // The positions of the entries directly inside `folder` (the root is the empty path), in scan
  // order; empty for a folder without scanned entries or that is no scanned folder.
  EntryPositions children(const RelPath& folder) const;
  // The position of the folder holding each entry, in scan order: kInRoot for the root's own
  // entries and for the root itself.
  static constexpr std::uint32_t kInRoot = 0xFFFFFFFF;
  std::vector<std::uint32_t> folder_positions() const;
  // True when `path` is one of `held_back` or lies below one. The root only when the root
  // itself is held back.
  bool is_held_back(const RelPath& path) const;

  // The rules above hold (checked where a scan is built and in tests).
  bool well_formed() const;

 private:
  friend class ScanWalk;

  std::vector<LocalEntry> entries_;
  std::vector<RelPath> held_back_;
  std::vector<RelPath> links_;

  // The positions of one folder's entries: a run, in name order.
  struct ChildRun {
    std::uint32_t folder;  // the folder's position in `entries`
    std::uint32_t begin;
    std::uint32_t end;
  };

  std::optional<std::size_t> find_in_run(std::uint32_t begin, std::uint32_t end,
                                         std::string_view name) const;

  // The look-ups walk the runs down from the root: no path is stored twice.
  ChildRun root_run_{0, 0, 0};
  std::vector<ChildRun> runs_;  // the other folders' runs, sorted by folder
  // The key of each entry, kept only when some key differs from its path (never under the
  // Linux rules, where normalize_name changes nothing); then also the positions sorted by key,
  // one per key, the later entry kept.
  std::vector<RelPath> keys_;
  std::vector<std::uint32_t> by_key_;
};

// Walks the synced root through `fs` and returns its picture. `deselected` holds normalised
// keys (the form of the key look-ups); an entry whose key is in it is left out with its
// subtree. Only a failure to list the root fails the scan, with that error; a folder below it
// that cannot be listed is held back. Runs on the calling thread and keeps no state.
[[nodiscard]] platform::FsResult<LocalScan> scan_local_tree(platform::FileSystem& fs,
                                                            const platform::NameRules& names,
                                                            const Exclusions& exclusions,
                                                            const std::set<RelPath>& deselected);

}  // namespace engine
