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

void NodeRowIndex::build(const db::BaseRows& base,
                         const db::RemoteRows& remote) {
  auto table = std::make_shared<Table>();
  std::vector<Node>& nodes = table->nodes;
  nodes.reserve(std::max(base.size(), remote.size()));
  // Both maps are in ascending id order: one merge numbers every node once.
  auto b = base.begin();
  auto r = remote.begin();
  while (b != base.end() || r != remote.end()) {
    Node node;
    if (r == remote.end() || (b != base.end() && b->first < r->first)) {
      node = Node{&b->first, &b->second, nullptr};
      ++b;
    } else if (b == base.end() || r->first < b->first) {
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
  if (last_ < table_->nodes.size() && *table_->nodes[last_].id == node) return last_;
  const std::vector<Slot>& slots = table_->slots;
  const std::size_t mask = slots.size() - 1;
  const std::uint64_t hash = hash_of(node);
  const std::uint32_t tag = tag_of(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.node == 0) return std::nullopt;
    if (slot.tag == tag && *table_->nodes[slot.node - 1].id == node) {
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

}  // namespace engine::plan
