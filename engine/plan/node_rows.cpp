#include "engine/plan/node_rows.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

namespace engine::plan {
namespace {

std::uint64_t hash_of(const protocol::NodeId& node) {
  return std::hash<std::string_view>{}(node.text());
}

// The slot's tag: the hash's high half, never 0 so that no tag reads as a free slot's.
std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32) | 1u; }

}  // namespace

void NodeRowIndex::build(const db::BaseRows& base, const db::RemoteRows& remote) {
  auto table = std::make_shared<Table>();
  std::vector<Node>& nodes = table->nodes;
  nodes.reserve(std::max(base.size(), remote.size()));
  // Both maps are in ascending id order: one merge numbers every node once.
  auto b = base.begin();
  auto r = remote.begin();
  while (b != base.end() || r != remote.end()) {
    Node node;
    // One comparison a step: most nodes have both rows, whose ids are then read once each.
    const int order = r == remote.end() ? -1
                      : b == base.end() ? 1
                                        : b->first.text().compare(r->first.text());
    if (order < 0) {
      node = Node{&b->first, &b->second, nullptr};
      ++b;
    } else if (order > 0) {
      node = Node{&r->first, nullptr, &r->second};
      ++r;
    } else {
      node = Node{&b->first, &b->second, &r->second};
      ++b;
      ++r;
    }
    nodes.push_back(node);
  }
  const std::size_t n = nodes.size();
  table->slots.assign(std::bit_ceil(std::max<std::size_t>(16, n + n / 4 + 1)), Slot{});
  const std::size_t mask = table->slots.size() - 1;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t hash = hash_of(*nodes[k].id);
    std::size_t i = hash & mask;
    while (table->slots[i].node != 0) i = (i + 1) & mask;
    table->slots[i] = Slot{tag_of(hash), static_cast<std::uint32_t>(k + 1)};
  }
  table_ = std::move(table);
}

std::optional<std::size_t> NodeRowIndex::index(const NodeId& node) const {
  if (!table_) return std::nullopt;
  // Callers mostly pass a row's own key back, which matches by address with no compare.
  if (last_ < table_->nodes.size()) {
    const NodeId* last = table_->nodes[last_].id;
    if (last == &node || *last == node) return last_;
  }
  const std::vector<Slot>& slots = table_->slots;
  const std::size_t mask = slots.size() - 1;
  const std::uint64_t hash = hash_of(node);
  const std::uint32_t tag = tag_of(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.node == 0) return std::nullopt;
    const NodeId* id = slot.tag == tag ? table_->nodes[slot.node - 1].id : nullptr;
    if (id != nullptr && (id == &node || *id == node)) {
      last_ = slot.node - 1;
      return last_;
    }
  }
}

const db::BaseRow* NodeRowIndex::base(const NodeId& node) const {
  const std::optional<std::size_t> at = index(node);
  return at ? base(*at) : nullptr;
}

const db::RemoteRow* NodeRowIndex::remote(const NodeId& node) const {
  const std::optional<std::size_t> at = index(node);
  return at ? remote(*at) : nullptr;
}

std::vector<protocol::NodeId> NodeChildren::List::ids() const {
  return std::vector<protocol::NodeId>(begin(), end());
}

void NodeChildren::build(const NodeRowIndex& rows, Side side) {
  rows_ = rows;
  const std::size_t n = rows.size();
  first_.assign(n + 1, 0);
  children_.clear();
  others_.clear();
  const auto parent_of = [&](std::size_t k) -> const NodeId* {
    if (side == Side::Base) {
      const db::BaseRow* base = rows.base(k);
      return base == nullptr ? nullptr : &base->parent_id;
    }
    const db::RemoteRow* remote = rows.remote(k);
    return remote == nullptr || !remote->parent_id ? nullptr : &*remote->parent_id;
  };
  // The parent's number for each node, or kNone (no parent on this side) or kOther (a parent
  // without a number); siblings lie near one another, so most look-ups hit the index's last.
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  constexpr std::uint32_t kOther = 0xFFFFFFFE;
  std::vector<std::uint32_t> parent(n, kNone);
  for (std::size_t k = 0; k < n; ++k) {
    const NodeId* id = parent_of(k);
    if (id == nullptr) continue;
    if (const std::optional<std::size_t> at = rows.index(*id)) {
      parent[k] = static_cast<std::uint32_t>(*at);
      ++first_[*at + 1];
    } else {
      parent[k] = kOther;
      others_[*id].push_back(static_cast<std::uint32_t>(k));
    }
  }
  for (std::size_t p = 0; p < n; ++p) first_[p + 1] += first_[p];
  children_.resize(first_[n]);
  // Filled in ascending id order: each list comes out sorted.
  std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    if (parent[k] < kOther) children_[next[parent[k]]++] = static_cast<std::uint32_t>(k);
  }
}

std::optional<NodeChildren::List> NodeChildren::find(const NodeId& parent) const {
  if (first_.empty()) return std::nullopt;
  if (const std::optional<std::size_t> at = rows_.index(parent)) {
    if (first_[*at] == first_[*at + 1]) return std::nullopt;
    return List(&rows_, children_.data() + first_[*at], children_.data() + first_[*at + 1]);
  }
  const auto it = others_.find(parent);
  if (it == others_.end()) return std::nullopt;
  return List(&rows_, it->second.data(), it->second.data() + it->second.size());
}

}  // namespace engine::plan
