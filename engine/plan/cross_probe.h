// What the planner may ask about the other members of the fleet: whether a file it knows has
// just appeared, new, in another member's folder (the same file moved across members). The
// fleet-wide board answers it; the planner only sees this query.
#pragma once

#include <cstdint>
#include <string>

namespace engine::plan {

// One file that newly appeared in a member's folder, as its local scan saw it.
struct CrossMoveItem {
  std::string name;           // the last component of the file's path
  std::uint64_t size = 0;     // bytes
  std::int64_t modified = 0;  // ms since 1970: the scan's mtime_ns / 1,000,000, rounded down

  // Equal when all three are (names byte for byte).
  friend bool operator==(const CrossMoveItem&, const CrossMoveItem&) = default;
};

class CrossProbe {
 public:
  virtual ~CrossProbe() = default;

  // True when another member (never the asking one) has an equal item among its new files.
  virtual bool held_elsewhere(const CrossMoveItem& item) const = 0;
};

}  // namespace engine::plan
