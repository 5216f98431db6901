#include "engine/local_scan.h"

#include <algorithm>
#include <utility>

#include "platform/check.h"
#include "platform/text/render.h"

namespace engine {

void render_to(std::string& out, const LocalEntry& entry) {
  platform::render::RecordWriter(out, "LocalEntry")
      .field("path", entry.path)
      .field("meta", entry.meta)
      .finish();
}

// One walk over the root. Folders wait on an explicit stack with their listings, so the depth
// of a tree costs heap, never the thread's stack.
class ScanWalk {
 public:
  ScanWalk(platform::FileSystem& fs, const platform::NameRules& names,
           const Exclusions& exclusions, const std::set<RelPath>& deselected)
      : fs_(fs), names_(names), exclusions_(exclusions), deselected_(deselected) {}

  platform::FsResult<LocalScan> run() {
    platform::FsResult<platform::DirListing> root = fs_.read_dir_detailed(RelPath{});
    if (!root) return std::unexpected(std::move(root.error()));
    stack_.push_back(Pending{RelPath{}, std::nullopt, kNoFolder, std::move(*root)});
    while (!stack_.empty()) {
      Pending folder = std::move(stack_.back());
      stack_.pop_back();
      handle(folder);
    }
    finish_indexes();
#ifndef NDEBUG
    // The check walks every path once more; release builds trust the walk above.
    CHECK(scan_.well_formed(), "the local scan broke its own rules");
#endif
    return std::move(scan_);
  }

 private:
  static constexpr std::uint32_t kNoFolder = UINT32_MAX;

  struct Pending {
    RelPath path;
    std::optional<RelPath> key;  // none: the key is the path itself
    std::uint32_t position;      // the folder's own entry; kNoFolder for the root
    platform::DirListing listing;
  };

  // The normalised key of `name` inside `folder`, or none when it equals the child's path.
  std::optional<RelPath> child_key(const Pending& folder, std::string_view name) {
    std::string normal = names_.normalize_name(name);
    if (!folder.key && normal == name) return std::nullopt;
    RelPath key = folder.key ? *folder.key : folder.path;
    key.push_back(std::move(normal));
    return key;
  }

  bool is_deselected(const RelPath& path, const std::optional<RelPath>& key) const {
    return deselected_.contains(key ? *key : path);
  }

  void handle(Pending& folder) {
    for (std::string& name : folder.listing.links) {
      if (names_.is_os_junk(name)) continue;
      RelPath path = child_path(folder.path, name);
      if (is_excluded(exclusions_, path, false)) continue;
      if (!deselected_.empty() && is_deselected(path, child_key(folder, name))) continue;
      scan_.held_back_.push_back(path);
      scan_.links_.push_back(std::move(path));
    }

    std::vector<platform::DirEntry>& listed = folder.listing.entries;
    std::sort(listed.begin(), listed.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) {
                return a.name < b.name;
              });
    const auto begin = static_cast<std::uint32_t>(scan_.entries_.size());
    for (platform::DirEntry& entry : listed) {
      const std::string& name = entry.name;
      if (folder.path.is_root() && name == kStagingFolderName) continue;
      const bool temp_move = name.starts_with(kTempMovePrefix);
      if (!temp_move && names_.is_os_junk(name)) continue;
      const bool is_dir = entry.meta.kind == platform::FsEntryKind::Dir;
      RelPath path = child_path(folder.path, name);
      if (is_excluded(exclusions_, path, is_dir)) continue;
      std::optional<RelPath> key = child_key(folder, name);
      if (!deselected_.empty() && is_deselected(path, key)) continue;

      CHECK(scan_.entries_.size() < kNoFolder, "a local scan of more than 4 billion entries");
      const auto position = static_cast<std::uint32_t>(scan_.entries_.size());
      note_key(path, key);
      if (is_dir) {
        platform::FsResult<platform::DirListing> inner = fs_.read_dir_detailed(path);
        if (inner) {
          stack_.push_back(Pending{path, std::move(key), position, std::move(*inner)});
        } else {
          // Unknown content, never to be read as deleted; the error itself is not needed.
          scan_.held_back_.push_back(path);
        }
      }
      scan_.entries_.push_back(LocalEntry{std::move(path), entry.meta});
    }
    const auto end = static_cast<std::uint32_t>(scan_.entries_.size());
    if (begin == end) return;
    if (folder.position == kNoFolder) {
      scan_.root_run_ = LocalScan::ChildRun{kNoFolder, begin, end};
    } else {
      scan_.runs_.push_back(LocalScan::ChildRun{folder.position, begin, end});
    }
  }

  // Keys are kept apart only from the first one that differs from its path on; the entries
  // before it had their paths as keys.
  void note_key(const RelPath& path, const std::optional<RelPath>& key) {
    if (key && scan_.keys_.empty()) {
      scan_.keys_.reserve(scan_.entries_.size() + 1);
      for (const LocalEntry& earlier : scan_.entries_) scan_.keys_.push_back(earlier.path);
    }
    if (key || !scan_.keys_.empty()) scan_.keys_.push_back(key ? *key : path);
  }

  void finish_indexes() {
    // The scan lives through the whole pass beside the rows: the room the entries grew into
    // (up to half of it) is handed back at the cost of one move of each entry.
    scan_.entries_.shrink_to_fit();
    std::sort(scan_.runs_.begin(), scan_.runs_.end(),
              [](const LocalScan::ChildRun& a, const LocalScan::ChildRun& b) {
                return a.folder < b.folder;
              });
    if (scan_.keys_.empty()) return;
    std::vector<std::uint32_t>& by_key = scan_.by_key_;
    by_key.resize(scan_.keys_.size());
    for (std::uint32_t i = 0; i < by_key.size(); ++i) by_key[i] = i;
    const std::vector<RelPath>& keys = scan_.keys_;
    // Equal keys end up in position order; the last of each run is the one the look-up finds.
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    std::vector<std::uint32_t> kept;
    kept.reserve(by_key.size());
    for (std::size_t i = 0; i < by_key.size(); ++i) {
      if (i + 1 < by_key.size() && keys[by_key[i]] == keys[by_key[i + 1]]) continue;
      kept.push_back(by_key[i]);
    }
    by_key = std::move(kept);
  }

  platform::FileSystem& fs_;
  const platform::NameRules& names_;
  const Exclusions& exclusions_;
  const std::set<RelPath>& deselected_;
  std::vector<Pending> stack_;
  LocalScan scan_;
};

platform::FsResult<LocalScan> scan_local_tree(platform::FileSystem& fs,
                                              const platform::NameRules& names,
                                              const Exclusions& exclusions,
                                              const std::set<RelPath>& deselected) {
  return ScanWalk(fs, names, exclusions, deselected).run();
}

std::optional<std::size_t> LocalScan::find_in_run(std::uint32_t begin, std::uint32_t end,
                                                  std::string_view name) const {
  const auto first = entries_.begin() + begin;
  const auto last = entries_.begin() + end;
  const auto it = std::lower_bound(first, last, name, [](const LocalEntry& e, std::string_view n) {
    return e.path.components().back() < n;
  });
  if (it == last || it->path.components().back() != name) return std::nullopt;
  return static_cast<std::size_t>(it - entries_.begin());
}

std::optional<std::size_t> LocalScan::position(const RelPath& path) const {
  if (path.is_root()) return std::nullopt;
  ChildRun run = root_run_;
  std::optional<std::size_t> found;
  for (const std::string_view name : path.components()) {
    if (found) {
      const auto it =
          std::lower_bound(runs_.begin(), runs_.end(), *found,
                           [](const ChildRun& r, std::size_t folder) { return r.folder < folder; });
      if (it == runs_.end() || it->folder != *found) return std::nullopt;
      run = *it;
    }
    found = find_in_run(run.begin, run.end, name);
    if (!found) return std::nullopt;
  }
  return found;
}

std::optional<std::size_t> LocalScan::position_by_key(const RelPath& key) const {
  if (keys_.empty()) return position(key);
  const auto it = std::lower_bound(
      by_key_.begin(), by_key_.end(), key,
      [this](std::uint32_t p, const RelPath& k) { return keys_[p] < k; });
  if (it == by_key_.end() || keys_[*it] != key) return std::nullopt;
  return *it;
}

EntryPositions LocalScan::children(const RelPath& folder) const {
  if (folder.is_root()) return EntryPositions(root_run_.begin, root_run_.end);
  const std::optional<std::size_t> at = position(folder);
  if (!at) return EntryPositions(0, 0);
  const auto it =
      std::lower_bound(runs_.begin(), runs_.end(), *at,
                       [](const ChildRun& r, std::size_t f) { return r.folder < f; });
  if (it == runs_.end() || it->folder != *at) return EntryPositions(0, 0);
  return EntryPositions(it->begin, it->end);
}

std::vector<std::uint32_t> LocalScan::folder_positions() const {
  std::vector<std::uint32_t> out(entries_.size(), kInRoot);
  for (const ChildRun& run : runs_) {
    for (std::uint32_t i = run.begin; i < run.end; ++i) out[i] = run.folder;
  }
  return out;
}

bool LocalScan::is_held_back(const RelPath& path) const {
  return std::any_of(held_back_.begin(), held_back_.end(), [&](const RelPath& held) {
    return held == path || is_ancestor(held, path);
  });
}

bool LocalScan::well_formed() const {
  // Every entry lies in exactly one run, the runs tile the entries in order, and a run's
  // entries sit directly in its folder in strictly ascending name order.
  std::vector<const ChildRun*> ordered;
  ordered.reserve(runs_.size() + 1);
  if (root_run_.begin != root_run_.end) ordered.push_back(&root_run_);
  for (const ChildRun& run : runs_) ordered.push_back(&run);
  std::sort(ordered.begin(), ordered.end(),
            [](const ChildRun* a, const ChildRun* b) { return a->begin < b->begin; });
  std::size_t next = 0;
  for (const ChildRun* run : ordered) {
    if (run->begin != next || run->end <= run->begin || run->end > entries_.size()) return false;
    const bool in_root = run == &root_run_;
    if (!in_root && (run->folder >= run->begin ||
                     entries_[run->folder].meta.kind != platform::FsEntryKind::Dir)) {
      return false;
    }
    const RelPath& folder = in_root ? RelPath{} : entries_[run->folder].path;
    for (std::size_t p = run->begin; p < run->end; ++p) {
      const RelPath& path = entries_[p].path;
      if (path.size() != folder.size() + 1 || !(folder.is_root() || is_ancestor(folder, path))) {
        return false;
      }
      if (p > run->begin &&
          !(entries_[p - 1].path.components().back() < path.components().back())) {
        return false;
      }
    }
    next = run->end;
  }
  if (next != entries_.size()) return false;
  for (std::size_t i = 1; i < runs_.size(); ++i) {
    if (!(runs_[i - 1].folder < runs_[i].folder)) return false;
  }

  // Links are held back, in the order found.
  std::size_t held = 0;
  for (const RelPath& link : links_) {
    while (held < held_back_.size() && held_back_[held] != link) ++held;
    if (held == held_back_.size()) return false;
    ++held;
  }

  // Keys are kept for every entry or for none; one look-up position per distinct key.
  if (keys_.empty()) return by_key_.empty();
  if (keys_.size() != entries_.size()) return false;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].size() != entries_[i].path.size()) return false;
  }
  for (std::size_t i = 1; i < by_key_.size(); ++i) {
    if (!(keys_[by_key_[i - 1]] < keys_[by_key_[i]])) return false;
  }
  return true;
}

}  // namespace engine
