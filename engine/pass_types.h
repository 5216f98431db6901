// What one sync pass carries between its stages and hands back: the report the cycle and the
// fleet read (`PassReport`), the outcome of one plan item (`ItemOutcome`) and the working
// context of the pass (`PassContext`), created empty at its start and dropped at its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "engine/local_scan.h"
#include "engine/rel_path_ops.h"
#include "engine/sync_state.h"
#include "protocol/ids.h"

namespace engine {

struct PassReport {
  // The engine's state when the pass ended Stopped (also by the standing stop).
  std::optional<SyncState> stop;
  std::uint64_t planned = 0;   // actions of the final plan plus `held`
  std::uint64_t done = 0;      // items carried out
  std::uint64_t failed = 0;    // items failed, not planned, or dropped for lack of the write right
  std::uint64_t deferred = 0;  // the planner's second count
  std::uint64_t held = 0;      // held back by the upload guard and mass-change detection
  std::uint64_t skipped = 0;   // left for a later pass
  bool halted = false;         // a stage ended the pass early after setting the state
  bool full_resync = false;    // the remote intake listed the whole tree

  friend bool operator==(const PassReport&, const PassReport&) = default;
};

// The cases of `ItemOutcome`, in declaration order.
struct ItemOutcomeCases {
  struct Done {
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Failed {
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // The item ended the pass after setting the engine's state.
  struct Halted {
    friend bool operator==(const Halted&, const Halted&) = default;
  };
  // A store error that ends the pass.
  struct Stop {
    db::DbError error;
    friend bool operator==(const Stop&, const Stop&) = default;
  };

  using Variant = std::variant<Done, Failed, Halted, Stop>;

  friend bool operator==(const ItemOutcomeCases&, const ItemOutcomeCases&) = default;
};

// The node of each local path of the base tree. A plan hands the nodes over by scan position;
// the map by path is built on the first question about it, which a quiet pass never asks, so
// such a pass copies no path. Until then the scan's entries must stay where they are: the pass
// keeps its scan for as long as it keeps this, and a copy or a move builds the map first.
class NodesByPath {
 public:
  using Map = std::map<RelPath, protocol::NodeId>;

  NodesByPath() = default;
  NodesByPath(const NodesByPath& other) : map_(other.map()) {}
  NodesByPath(NodesByPath&& other) : map_(std::move(other.map())) { other.clear(); }
  NodesByPath& operator=(const NodesByPath& other) {
    if (this != &other) {
      Map copy = other.map();
      clear();
      map_ = std::move(copy);
    }
    return *this;
  }
  NodesByPath& operator=(NodesByPath&& other) {
    if (this != &other) {
      Map taken = std::move(other.map());
      other.clear();
      clear();
      map_ = std::move(taken);
    }
    return *this;
  }

  // Replaces the content with the node of each entry of `scan` (by position; none for an entry
  // without a node).
  void assign(const LocalScan& scan, std::vector<std::optional<protocol::NodeId>> by_position) {
    clear();
    entries_ = scan.entries();
    pending_ = std::move(by_position);
  }

  Map::iterator find(const RelPath& path) { return map().find(path); }
  Map::const_iterator find(const RelPath& path) const { return map().find(path); }
  Map::iterator begin() { return map().begin(); }
  Map::iterator end() { return map().end(); }
  Map::const_iterator begin() const { return map().begin(); }
  Map::const_iterator end() const { return map().end(); }
  const protocol::NodeId& at(const RelPath& path) const { return map().at(path); }
  protocol::NodeId& operator[](const RelPath& path) { return map()[path]; }
  void insert_or_assign(const RelPath& path, protocol::NodeId node) {
    map().insert_or_assign(path, std::move(node));
  }
  std::size_t erase(const RelPath& path) { return map().erase(path); }
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    return std::erase_if(map(), pred);
  }
  bool contains(const RelPath& path) const { return map().contains(path); }
  bool empty() const { return map().empty(); }
  std::size_t size() const { return map().size(); }

  friend bool operator==(const NodesByPath& a, const NodesByPath& b) { return a.map() == b.map(); }

 private:
  void clear() {
    entries_ = {};
    pending_.clear();
    map_.clear();
  }
  Map& map() const {
    if (!pending_.empty()) {
      // Scan order lists a folder before its entries, not in path order: no insertion hint.
      const std::size_t n = std::min(entries_.size(), pending_.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (pending_[i]) map_.insert_or_assign(entries_[i].path, std::move(*pending_[i]));
      }
      pending_.clear();
      pending_.shrink_to_fit();
      entries_ = {};
    }
    return map_;
  }

  mutable std::span<const LocalEntry> entries_;
  mutable std::vector<std::optional<protocol::NodeId>> pending_;
  mutable Map map_;
};

class ItemOutcome : public ItemOutcomeCases, public OneOf<ItemOutcomeCases::Variant> {
 public:
  using OneOf::OneOf;
  ItemOutcome() = default;

  friend bool operator==(const ItemOutcome&, const ItemOutcome&) = default;
};

// The plan's transfers not yet carried out, as the pass announces them: each by its item key,
// with its direction and its bytes (the local file's for an upload, the remote row's for a
// download). A transfer's bytes count as they reach their place, chunk by chunk; it leaves when
// its item is booked, and the bytes of one that did not succeed leave the total.
struct TransferProgress {
  struct Left {
    bool upload = false;
    std::uint64_t bytes = 0;
  };
  std::map<std::string, Left, std::less<>> left;
  std::uint64_t uploads = 0;
  std::uint64_t downloads = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  // The bytes already in place of the transfers under way, by item key, and their sum: counted
  // as done in what the pass announces, until their item is booked.
  std::map<std::string, std::uint64_t, std::less<>> moving;
  std::uint64_t moving_bytes = 0;
  // The item whose transfer runs on the pass's own thread, while one does.
  std::optional<std::string> inline_item;
};

// Owned by the pass's thread; worker threads never see it.
struct PassContext {
  PassReport report;
  // Filled just before execution, emptied as the items are booked.
  TransferProgress progress;
  // Loaded after the remote intake and kept in step by the stages.
  db::RemoteRows remote_rows;
  db::BaseRows base_rows;
  // The store's stamp when the two maps were filled, from which the store's journal notes the
  // rows written (engine/db/row_journal.h): the next pass takes the maps with those applied.
  std::optional<db::RowsStamp> rows_stamp;
  // Set when rows were left out of `base_rows` that the table still holds (those of online-only
  // folders): such a map is not handed on, since the next pass's eviction and a changed
  // selection must find them.
  bool base_rows_trimmed = false;
  // This pass's local scan; the plan's UpdateBase actions name its positions.
  LocalScan local_scan;
  // The node of each local path of the base tree, and the nodes this pass's plan moves.
  NodesByPath node_by_path;
  std::set<protocol::NodeId> moving_nodes;
  // The paths of the final plan's server trashes; empty until just before execution.
  std::set<RelPath> trashed_paths;
  // The trash operation id of each top trashed path of this pass.
  std::map<RelPath, std::string> trash_operations;
  // Paths (joined) that got a conflict-copy attempt in this pass.
  std::set<std::string> conflicted_paths;
  // The nodes of queued moves and trashes, and the joined paths of queued uploads and folder
  // creations.
  std::set<protocol::NodeId> queued_nodes;
  std::set<std::string> queued_paths;
  // The local file ids of queued uploads and folder creations, and the digests of queued
  // uploads: the plan neither touches those files nor downloads a copy a waiting upload made.
  std::set<std::uint64_t> queued_file_ids;
  std::set<std::string> queued_digests;
  // Network failures met in this pass.
  std::uint32_t network_failures = 0;
  // A quota_exceeded refusal was met in this pass.
  bool quota_refused = false;
  // Set for a transient server fault, so the failure the caller reports gets a retry time.
  bool retry = false;

  // Leaves the rows of `nodes` out of `base_rows`, the table untouched.
  void leave_out_base_rows(const std::set<protocol::NodeId>& nodes) {
    for (const protocol::NodeId& node : nodes) {
      if (base_rows.erase(node) != 0) base_rows_trimmed = true;
    }
  }
};

}  // namespace engine
