// The nodes of one plan numbered densely, maps keyed by node that keep their values in one
// array by that number, and the children of each folder as lists of those numbers. A plan asks several questions about every node (its rows, its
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
// never move once inserted: a caller may hold a pointer to one while it inserts others. A
// numbered node holding one of the value type's shared instances (SharedValues) costs one
// pointer and no value of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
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

// The children of every parent named by one side's rows, as lists of node numbers in one array:
// a folder's list costs four bytes a child, and the nodes' ids are not copied. Each list is in
// ascending id order. A parent without a number of its own (an id no row has) keeps its list
// beside the others.
class NodeChildren {
 public:
  using NodeId = protocol::NodeId;
  enum class Side { Base, Remote };

  // One parent's children; it reads the ids from the index it was built from.
  class List {
   public:
    class Iterator {
     public:
      using value_type = NodeId;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const NodeRowIndex* rows, const std::uint32_t* at) : rows_(rows), at_(at) {}
      const NodeId& operator*() const { return rows_->id(*at_); }
      std::size_t index() const { return *at_; }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++at_;
        return before;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

     private:
      const NodeRowIndex* rows_ = nullptr;
      const std::uint32_t* at_ = nullptr;
    };

    List(const NodeRowIndex* rows, const std::uint32_t* begin, const std::uint32_t* end)
        : rows_(rows), begin_(begin), end_(end) {}
    Iterator begin() const { return Iterator(rows_, begin_); }
    Iterator end() const { return Iterator(rows_, end_); }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    bool empty() const { return begin_ == end_; }
    // The children's ids, in order.
    std::vector<NodeId> ids() const;

   private:
    const NodeRowIndex* rows_;
    const std::uint32_t* begin_;
    const std::uint32_t* end_;
  };

  // The children by the parent each row of `side` names.
  void build(const NodeRowIndex& rows, Side side);

  // None for a parent without children. The list reads through this object: it is valid while
  // this stays where it is; the ids it gives live as long as the rows.
  std::optional<List> find(const NodeId& parent) const;

 private:
  NodeRowIndex rows_;  // shares the numbering's table
  // The children of numbered parent p are children_[first_[p]] .. children_[first_[p + 1]].
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> children_;
  std::unordered_map<NodeId, std::vector<std::uint32_t>> others_;
};

// The values many nodes of a plan share (a quiet node's decision, a placeable node's verdict),
// kept once each: a node holding one costs its map one pointer. A value type names its shared
// instances by specialising this; `of` gives the instance equal to `value`, or null.
template <class V>
struct SharedValues {
  static const V* of(const V&) { return nullptr; }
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
    owned_ = std::exchange(other.owned_, {});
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
    dense_.resize(rows.size(), nullptr);
  }

  // Whether the map numbers nodes by an index of at least one node.
  bool bound() const { return !dense_.empty(); }

  // Values are read-only through the map: one may be a shared instance.
  const V* find(const NodeId& node) const {
    if (const std::optional<std::size_t> at = number(node)) return find_at(*at);
    const auto it = others_.find(node);
    return it == others_.end() ? nullptr : &it->second;
  }
  // By the node's number in the bound index.
  const V* find_at(std::size_t index) const { return dense_[index]; }

  bool contains(const NodeId& node) const { return find(node) != nullptr; }
  const V& at(const NodeId& node) const {
    const V* value = find(node);
    CHECK(value != nullptr, "a node map asked for a node it does not hold");
    return *value;
  }

  // Keeps a value already there; true when `value` went in.
  std::pair<const V*, bool> emplace(const NodeId& node, V value) {
    if (const std::optional<std::size_t> at = number(node)) {
      const V*& slot = dense_[*at];
      if (slot != nullptr) return {slot, false};
      slot = keep(std::move(value));
      ++count_;
      return {slot, true};
    }
    auto [it, fresh] = others_.try_emplace(node, std::move(value));
    if (fresh) ++count_;
    return {&it->second, fresh};
  }
  // A value of the map's own (no shared instance) is assigned where it is.
  const V& insert_or_assign(const NodeId& node, V value) {
    if (const std::optional<std::size_t> at = number(node)) return assign_at(*at, std::move(value));
    auto [it, fresh] = others_.insert_or_assign(node, std::move(value));
    if (fresh) ++count_;
    return it->second;
  }
  const V& assign_at(std::size_t index, V value) {
    const V*& slot = dense_[index];
    if (slot == nullptr) {
      ++count_;
    } else if (SharedValues<V>::of(*slot) != slot) {
      // Only this map refers to its own values.
      *const_cast<V*>(slot) = std::move(value);
      return *slot;
    }
    slot = keep(std::move(value));
    return *slot;
  }

  // The value of a numbered node, moved out of the map's own store (a shared one is copied);
  // the node keeps a value that may only be dropped with the map.
  V take_at(std::size_t index) {
    const V* value = dense_[index];
    CHECK(value != nullptr, "a node map asked for a node it does not hold");
    if (SharedValues<V>::of(*value) == value) {
      if constexpr (std::is_copy_constructible_v<V>) {
        return *value;
      } else {
        return value->clone();
      }
    }
    return std::move(*const_cast<V*>(value));
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Every node and its value: the numbered nodes in ascending id order, then the others.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < dense_.size(); ++i) {
      if (dense_[i] != nullptr) f(rows_.id(i), *dense_[i]);
    }
    for (const auto& [node, value] : others_) f(node, value);
  }

 private:
  std::optional<std::size_t> number(const NodeId& node) const {
    return dense_.empty() ? std::nullopt : rows_.index(node);
  }
  const V* keep(V value) {
    if (const V* shared = SharedValues<V>::of(value)) return shared;
    return &owned_.emplace_back(std::move(value));
  }

  NodeRowIndex rows_;
  // One pointer per numbered node: into `owned_` (a deque never moves what it holds) or to a
  // shared instance.
  std::vector<const V*> dense_;
  std::deque<V> owned_;
  std::unordered_map<NodeId, V> others_;
  std::size_t count_ = 0;
};

}  // namespace engine::plan
