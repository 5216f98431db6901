// The recent deletions and modifications the engine remembers (table `recent`), one row per
// change seen, with the time it was seen on the engine's monotonic clock. Mass-change detection
// counts them over a sliding window.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/db/mass_table.h"
#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"

namespace engine::db {

struct RecentEvent {
  std::int64_t at_ms = 0;  // monotonic milliseconds (Clock) when the change was seen
  MassCategory category = MassCategory::DeleteUpload;

  friend bool operator==(const RecentEvent&, const RecentEvent&) = default;
};

// Every remembered change, in the table's storage order.
[[nodiscard]] DbResult<std::vector<RecentEvent>> load_recent(StateDb& db);

[[nodiscard]] DbResult<void> insert_recent(StateDb& db, std::int64_t at_ms, MassCategory category);

// Forgets the changes seen more than `window_ms` before `now_ms`: those older than
// now_ms - window_ms, a difference that stops at 0 (a window longer than the time since the
// clock started forgets nothing seen since then).
[[nodiscard]] DbResult<void> prune_recent(StateDb& db, std::uint64_t now_ms,
                                          std::uint64_t window_ms);

// Counts every remembered change as seen at `now_ms`. Monotonic times of an earlier run mean
// nothing to this one, so opening the store restarts every change's window from now.
[[nodiscard]] DbResult<void> retime_recent(StateDb& db, std::uint64_t now_ms);

}  // namespace engine::db
