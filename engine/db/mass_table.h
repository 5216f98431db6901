// Mass changes (table `mass`): deletions or modifications that arrived in large numbers and
// wait for the user's decision, or carry it. A record keeps the affected node ids (`items`) and
// their paths (`sample`) as two parallel lists, and the shared folders the change touches.
// Also home of the two small enums the mass-change bookkeeping shares with the table `recent`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"

namespace engine::db {

// What changed and which way it would travel: towards the server (upload) or towards the local
// folder (download). Declared in the order mass-change detection walks the categories.
enum class MassCategory : std::uint8_t {
  DeleteUpload,
  DeleteDownload,
  ModifyUpload,
  ModifyDownload
};

inline constexpr std::array<MassCategory, 4> kMassCategories{
    MassCategory::DeleteUpload, MassCategory::DeleteDownload, MassCategory::ModifyUpload,
    MassCategory::ModifyDownload};

enum class MassState : std::uint8_t { Pending, Approved, Rejected };

// The stored texts: "delete_upload", ...; "pending", "approved", "rejected".
std::string_view mass_category_text(MassCategory category);
std::string_view mass_state_text(MassState state);

// Reading is forgiving, so that a text written by another version never costs a load: an
// unknown category reads as delete_upload, an unknown state as pending.
MassCategory mass_category_from_text(std::string_view text);
MassState mass_state_from_text(std::string_view text);

struct MassChange {
  std::string id;  // a StateDb::new_uuid identifier
  MassCategory category = MassCategory::DeleteUpload;
  MassState state = MassState::Pending;
  std::vector<std::string> items;   // node ids
  std::vector<std::string> sample;  // paths of the same nodes, position for position
  std::vector<std::string> shared;  // names of the shared folders the change touches

  friend bool operator==(const MassChange&, const MassChange&) = default;
};

// Every record in the order it was first stored. A list column that is not a JSON array of
// texts reads as the empty list, and the record's other members as stored; so the two parallel
// lists of a damaged record may differ in length.
[[nodiscard]] DbResult<std::vector<MassChange>> load_mass(StateDb& db);

// Stores `change`, or replaces the state and the three lists of the record with its id; the
// category stays as first stored.
[[nodiscard]] DbResult<void> upsert_mass(StateDb& db, const MassChange& change);

// Drops the record `id`; an id that is not stored is no error.
[[nodiscard]] DbResult<void> delete_mass(StateDb& db, std::string_view id);

}  // namespace engine::db
