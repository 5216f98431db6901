// How a member's engine comes to exist, the same for every kind: a damaged store is set aside
// first, then the engine opens on its store, its file-system view, its name rules, its client,
// a new clock and its `MemberSink`, with its own copy of the engine settings. The openers of the
// kinds differ only in what they hand in (and in what a failure means to them).
//
// Member stores live in the state folder: the personal one where the configuration says
// ("stato.db"), one per workspace in "spazi", one per share in "condivisi", each named by the
// member's id (`state::member_db_stem`), and "backup-plesk.db". A store is deleted only while
// no member of its id is open: an open engine's database is never unlinked under it.
//
// Fleet thread (and the bring-up thread during start-up).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/db/state_db.h"
#include "engine/engine.h"
#include "engine/engine_config.h"
#include "engine/event_sink.h"
#include "http/sync_api.h"
#include "platform/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/name_rules.h"
#include "service/fleet/fleet_context.h"

namespace service::fleet {

inline constexpr std::string_view kWorkspaceStores = "spazi";
inline constexpr std::string_view kShareStores = "condivisi";
inline constexpr std::string_view kPleskStore = "backup-plesk.db";

// What one opening takes.
struct MemberRecipe {
  std::string db_path;
  std::unique_ptr<platform::FileSystem> fs;
  std::shared_ptr<const platform::NameRules> names;
  http::SyncApiHandle client;
  std::unique_ptr<engine::EventSink> sink;
  engine::EngineConfig config;
};

// Sets a damaged store aside (with the environment's wall clock), creates the store's folder
// when missing, and opens the engine with a new clock of the environment. The store's error
// otherwise; nothing is left open.
[[nodiscard]] engine::db::DbResult<engine::Engine> open_member_engine(
    MemberRecipe recipe, const FleetEnvironment& environment);

// Renames the store at `db_path` aside, with its companions, when SQLite finds it damaged, and
// logs the new name at AVVISO. A sound or missing store is left alone, silently.
void set_aside_corrupt_state(const std::string& db_path, platform::Clock& clock);

// "{state folder}/{kind folder}/{stem}.db".
std::string member_db_path(const std::string& state_folder, std::string_view kind_folder,
                           std::string_view id);

// Removes the store and its "-wal", "-shm" and "-journal" companions; every failure, a missing
// file included, is ignored and nothing is logged.
void remove_store_files(const std::string& db_path);

// The store of the workspace `id`, unless a member of that id is open.
void delete_member_db(const MemberTable& members, const RootLayouts& roots, std::string_view id);

}  // namespace service::fleet
