/*
 * Keeps a count of holding members for each distinct item, so a question about other members needs
 * no walk over their lists. A put withdraws the member's old share and adds the new one under a
 * single lock, so no reader sees it half replaced.
 */
#include "engine/cross_move_board.h"

#include <functional>

namespace engine {

std::size_t CrossMoveItemHash::operator()(const plan::CrossMoveItem& item) const {
  std::size_t h = std::hash<std::string>{}(item.name);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::uint64_t>{}(item.size));
  mix(std::hash<std::int64_t>{}(item.modified));
  return h;
}

void CrossMoveBoard::put(std::string_view member, std::vector<plan::CrossMoveItem> items) {
  std::lock_guard lock(board_mutex_);
  remove_locked(member);
  if (items.empty()) return;
  MemberItems entry;
  entry.distinct.reserve(items.size());
  for (const plan::CrossMoveItem& item : items) {
    // A repeated item counts once per member: {a, a} adds 1, and remove_locked, walking the same
    // set, takes 1 back.
    if (entry.distinct.insert(item).second) ++holders_[item];
  }
  entry.items = std::move(items);
  members_.emplace(std::string(member), std::move(entry));
}

bool CrossMoveBoard::get(std::string_view member, const plan::CrossMoveItem& item) const {
  std::lock_guard lock(board_mutex_);
  const auto held = holders_.find(item);
  if (held == holders_.end()) return false;
  std::size_t others = held->second;
  const auto own = members_.find(std::string(member));
  // The asker's own share is taken off: a count of 2 leaves 1, true; the asker alone leaves 0,
  // false.
  if (own != members_.end() && own->second.distinct.contains(item)) --others;
  return others > 0;
}

void CrossMoveBoard::clear_member(std::string_view member) {
  std::lock_guard lock(board_mutex_);
  remove_locked(member);
}

// The caller must already hold board_mutex_, which is not recursive.
void CrossMoveBoard::remove_locked(std::string_view member) {
  const auto found = members_.find(std::string(member));
  if (found == members_.end()) return;
  for (const plan::CrossMoveItem& item : found->second.distinct) {
    const auto held = holders_.find(item);
    if (--held->second == 0) holders_.erase(held);
  }
  members_.erase(found);
}

}  // namespace engine
