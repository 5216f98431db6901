/*
 * Opens a member's engine on its database file, and names and deletes such files. Opening sets a
 * corrupt store aside, makes the parent folder and then moves the recipe's parts into the engine,
 * so a recipe serves one opening.
 */
#include "service/fleet/member_recipe.h"

#include <filesystem>
#include <utility>

#include <unistd.h>

#include "engine/db/quarantine.h"
#include "platform/check.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_status.h"
#include "service/logfile.h"
#include "service/own_folder.h"
#include "service/state/folder_names.h"

namespace service::fleet {

void set_aside_corrupt_state(const std::string& db_path, platform::Clock& clock) {
  auto moved = engine::db::quarantine_if_corrupt(db_path, clock.unix_ms());
  if (!moved) return;
  log_line(logfile::kWarning,
           "stato locale rovinato: messo da parte come " + moved->filename().string());
}

engine::db::DbResult<engine::Engine> open_member_engine(MemberRecipe recipe,
                                                        const FleetEnvironment& environment) {
  CHECK(environment.new_clock && environment.loop_clock, "a fleet environment has its clocks");
  // Has to come before the open, or the engine would already hold the file being moved.
  set_aside_corrupt_state(recipe.db_path, *environment.loop_clock);
  const std::filesystem::path parent = std::filesystem::path(recipe.db_path).parent_path();
  // A bare file name has an empty parent path, so there is no folder to make.
  if (!parent.empty()) {
    // A folder that cannot be made shows as the store's own failure to open.
    (void)make_own_folder_logged(parent.string());
  }
  return engine::Engine::open(recipe.db_path, std::move(recipe.fs), std::move(recipe.names),
                              std::move(recipe.client), environment.new_clock(),
                              std::move(recipe.sink), std::move(recipe.config));
}

std::string member_db_path(const std::string& state_folder, std::string_view kind_folder,
                           std::string_view id) {
  return (std::filesystem::path(state_folder) / kind_folder / (state::member_db_stem(id) + ".db"))
      .string();
}

void remove_store_files(const std::string& db_path) {
  // SQLite keeps its log, shared memory and rollback journal beside the database under these
  // suffixes; one left behind could be taken for part of a new store of the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((db_path + suffix).c_str());
  }
}

void delete_member_db(const MemberTable& members, const RootLayouts& roots, std::string_view id) {
  // A workspace still in the table has an engine that uses these files, so its store stays.
  if (members.workspace_members.contains(std::string(id))) return;
  remove_store_files(member_db_path(roots.state_folder, kWorkspaceStores, id));
}

}  // namespace service::fleet
