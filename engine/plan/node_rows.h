// The nodes of one plan numbered densely, and maps keyed by node that keep their values in one
// array by that number. A plan asks several questions about every node (its rows, its
// placement, its local entry, its decision); each question through a string-keyed hash map
// hashes the id, follows a bucket list and allocates a node per entry, and over a large tree
// those misses and allocations were most of a quiet plan's time.
//
// The rules of a NodeRowIndex: every node that has a base or a remote row has exactly one
// number, numbers run from 0 in ascending id order, and a look-up allocates nothing. It points
// into the row maps, which stay unchanged while a plan is made; copies share one table.
//
// A NodeMap keeps its values for numbered nodes in an array of the index's size and those of
// any other id (the root without rows, a test's own ids) in a hash map beside it. Its values
// never move once inserted: a caller may hold a pointer to one while it inserts others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "platform/check.h"
#include "protocol/ids.h"

namespace engine::plan {

class NodeRowIndex {
 public:
  using NodeId = protocol::NodeId;

  void build(const db::BaseRows& base,
             const db::RemoteRows& remote);

  // The node's number; none for an id without rows.
  std::optional<std::size_t> index(const NodeId& node) const;
  std::size_t size() const { return table_ ? table_->nodes.size() : 0; }

  const NodeId& id(std::size_t index) const { return *table_->nodes[index].id; }
  const db::BaseRow* base(std::size_t index) const { return table_->nodes[index].base; }
  const db::RemoteRow* remote(std::size_t index) const { return table_->nodes[index].remote; }

  const db::BaseRow* base(const NodeId& node) const;
  const db::RemoteRow* remote(const NodeId& node) const;

 private:
  struct Node {
    const NodeId* id = nullptr;  // the key of whichever row it has
    const db::BaseRow* base = nullptr;
    const db::RemoteRow* remote = nullptr;
  };
  // Open addressing over at least 5/4 slots per node, so a probe always ends at a free slot.
  // A slot keeps the high bits of its node's hash, so a probe past another node compares no
  // id.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t node = 0;  // the number + 1; 0 when free
  };
  struct Table {
    std::vector<Node> nodes;
    std::vector<Slot> slots;  // a power of two in size
  };
  std::shared_ptr<const Table> table_;
  // The number last found: a plan asks about one node several times in a row, and comparing
  // with it touches only memory just read. Each copy keeps its own, so copies on one thread
  // never share it.
  mutable std::size_t last_ = 0;
};

template <class V>
class NodeMap {
 public:
  using NodeId = protocol::NodeId;

  NodeMap() = default;
  explicit NodeMap(const NodeRowIndex& rows) { bind(rows); }
  NodeMap(NodeMap&& other) noexcept { *this = std::move(other); }
  // The moved-from map is empty and unbound.
  NodeMap& operator=(NodeMap&& other) noexcept {
    rows_ = std::exchange(other.rows_, NodeRowIndex{});
    dense_ = std::exchange(other.dense_, {});
    others_ = std::exchange(other.others_, {});
    count_ = std::exchange(other.count_, 0);
    return *this;
  }
  NodeMap(const NodeMap&) = delete;
  NodeMap& operator=(const NodeMap&) = delete;

  // Numbers the map's nodes by `rows`; only before anything is inserted.
  void bind(const NodeRowIndex& rows) {
    CHECK(count_ == 0, "a node map bound after its first insert");
    rows_ = rows;
    dense_.clear();
    dense_.resize(rows.size());
  }

  V* find(const NodeId& node) { return const_cast<V*>(std::as_const(*this).find(node)); }
  const V* find(const NodeId& node) const {
    if (const std::optional<std::size_t> at = number(node)) return find_at(*at);
    const auto it = others_.find(node);
    return it == others_.end() ? nullptr : &it->second;
  }
  // By the node's number in the bound index.
  V* find_at(std::size_t index) { return dense_[index] ? &*dense_[index] : nullptr; }
  const V* find_at(std::size_t index) const { return dense_[index] ? &*dense_[index] : nullptr; }

  bool contains(const NodeId& node) const { return find(node) != nullptr; }
  const V& at(const NodeId& node) const {
    const V* value = find(node);
    CHECK(value != nullptr, "a node map asked for a node it does not hold");
    return *value;
  }

  // Keeps a value already there; true when `value` went in.
  std::pair<V*, bool> emplace(const NodeId& node, V value) {
    if (const std::optional<std::size_t> at = number(node)) {
      std::optional<V>& slot = dense_[*at];
      if (slot) return {&*slot, false};
      slot.emplace(std::move(value));
      ++count_;
      return {&*slot, true};
    }
    auto [it, fresh] = others_.try_emplace(node, std::move(value));
    if (fresh) ++count_;
    return {&it->second, fresh};
  }
  V& insert_or_assign(const NodeId& node, V value) {
    if (const std::optional<std::size_t> at = number(node)) {
      std::optional<V>& slot = dense_[*at];
      if (!slot) ++count_;
      slot = std::move(value);
      return *slot;
    }
    auto [it, fresh] = others_.insert_or_assign(node, std::move(value));
    if (fresh) ++count_;
    return it->second;
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Every node and its value: the numbered nodes in ascending id order, then the others.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < dense_.size(); ++i) {
      if (dense_[i]) f(rows_.id(i), *dense_[i]);
    }
    for (const auto& [node, value] : others_) f(node, value);
  }

 private:
  std::optional<std::size_t> number(const NodeId& node) const {
    return dense_.empty() ? std::nullopt : rows_.index(node);
  }

  NodeRowIndex rows_;
  std::vector<std::optional<V>> dense_;
  std::unordered_map<NodeId, V> others_;
  std::size_t count_ = 0;
};

}  // namespace engine::plan
