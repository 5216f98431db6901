// Crash-safe local replacements (table `intents`): before the engine moves a local item aside to
// put another in its place, it records where the item went, where it came from and, when known,
// the digest of its content; the row goes once the replacement is finished, and a row left over
// by a crash tells the next pass what to put back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"

namespace engine::db {

struct IntentRow {
  std::int64_t id = 0;                  // increasing in the order the intents were written
  std::string aside;                    // relative path, joined with "/", of the item set aside
  std::string original;                 // relative path it came from
  std::optional<std::string> expected;  // lower-case hex SHA-256 of what was set aside

  friend bool operator==(const IntentRow&, const IntentRow&) = default;
};

// Every intent, oldest first.
[[nodiscard]] DbResult<std::vector<IntentRow>> load_intents(StateDb& db);

// Records one intent and gives its id.
[[nodiscard]] DbResult<std::int64_t> insert_intent(StateDb& db, std::string_view aside,
                                                   std::string_view original,
                                                   std::optional<std::string_view> expected);

// Drops the intent `id`; an id that is not stored is no error.
[[nodiscard]] DbResult<void> delete_intent(StateDb& db, std::int64_t id);

}  // namespace engine::db
