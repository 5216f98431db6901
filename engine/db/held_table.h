// The local paths held back from uploading (table `held`), each with the content digest it had
// when it was held and the reason. A hold keys on the path below the synced root joined with
// "/"; reasons are the engine's own lower-case texts, kept and given back exactly as written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"

namespace engine::db {

struct HeldRow {
  std::optional<std::string> sha256;  // lower-case hex content digest, when it was known
  std::string reason;

  friend bool operator==(const HeldRow&, const HeldRow&) = default;
};

// Every held path, in ascending byte order of the path text.
[[nodiscard]] DbResult<std::map<std::string, HeldRow>> load_held(StateDb& db);

// Holds `path`, or replaces the digest and reason of its hold (an absent digest replaces a
// stored one too).
[[nodiscard]] DbResult<void> upsert_held(StateDb& db, std::string_view path,
                                         std::optional<std::string_view> sha256,
                                         std::string_view reason);

// Releases the hold of `path`; a path without one is no error.
[[nodiscard]] DbResult<void> delete_held(StateDb& db, std::string_view path);

}  // namespace engine::db
