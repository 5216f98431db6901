// The fleet-wide board of files that newly appeared in a member's folder. The personal engine
// and the workspace engines each put their list once per pass under their member key; each asks,
// through a probe bound to its own key, whether an equal file stands on the board for another
// member (the same file moved across members). Nothing of it is stored.
//
// Invariants: a member key never maps to an empty list; `holders_` counts, for every distinct
// item, the members whose list holds it, and has no zero entries. So `get` is one lookup in the
// counts and one in the asker's own set, whatever the board's size, and `put` costs the old and
// the new list's length.
//
// Shared by the engines and the fleet through std::shared_ptr; one mutex, held for one
// operation only.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/plan/cross_probe.h"

namespace engine {

struct CrossMoveItemHash {
  std::size_t operator()(const plan::CrossMoveItem& item) const;
};

class CrossMoveBoard {
 public:
  // A non-empty list replaces whatever the member held; an empty one removes the member.
  void put(std::string_view member, std::vector<plan::CrossMoveItem> items);
  // True when a member other than `member` holds an equal item.
  bool get(std::string_view member, const plan::CrossMoveItem& item) const;
  void clear_member(std::string_view member);

 private:
  struct MemberItems {
    std::vector<plan::CrossMoveItem> items;  // as put, in scan order
    std::unordered_set<plan::CrossMoveItem, CrossMoveItemHash> distinct;
  };

  void remove_locked(std::string_view member);

  mutable std::mutex board_mutex_;  // guards everything below
  std::unordered_map<std::string, MemberItems> members_;
  std::unordered_map<plan::CrossMoveItem, std::size_t, CrossMoveItemHash> holders_;
};

// The planner's view of the board for one member.
class BoardProbe final : public plan::CrossProbe {
 public:
  BoardProbe(const CrossMoveBoard& board, std::string member)
      : board_(board), member_(std::move(member)) {}

  bool held_elsewhere(const plan::CrossMoveItem& item) const override {
    return board_.get(member_, item);
  }

 private:
  const CrossMoveBoard& board_;
  std::string member_;
};

}  // namespace engine
