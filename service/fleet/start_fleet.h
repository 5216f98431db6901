// Fleet start-up: the configuration the service's bring-up hands over becomes the fleet context
// the fleet thread will own. It loads the three layouts, adopts the member-holding folders
// already in the synced root by this account's markers, runs the two one-time migrations of
// older layouts, opens the personal member's engine, applies the first-choice rule and
// publishes the first views. Workspace, share and Plesk backup members are opened later by the
// fleet loop.
//
// Runs on the bring-up thread, before the folder watcher and the fleet thread exist. It either
// gives a complete context or an error, after which the service does not start: the synced
// root unusable as a folder is `LocalFolder` (before any engine opens), a personal store that
// cannot be opened is `Internal` (with nothing of it left open). Layout files saved before a
// failure keep their changes. Nothing here retries and nothing throws.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "engine/engine_config.h"
#include "http/sync_api.h"
#include "protocol/server_info.h"
#include "service/command.h"
#include "service/error_view.h"
#include "service/fleet/fleet_context.h"
#include "service/service_event.h"
#include "service/service_shared.h"
#include "service/state/folder_names.h"
#include "service/state/markers.h"

namespace service {

// What the service's bring-up hands to the fleet.
struct FleetStart {
  engine::EngineConfig engine;  // the personal member's; every member opens with a copy
  std::optional<protocol::ServerInfo> server_info;
  std::string local_root;   // the synced root
  std::string account_dir;  // the state folder of the binding
  std::string database;     // the personal member's store, "stato.db" in the state folder
  FolderNames folder_names;
  state::RootMarker owner;  // the account identity every member-holding marker must carry
  ProtectionSettings protection;
  http::SyncApiHandle api;  // the account's personal client
  std::shared_ptr<ServiceShared> shared;
  EventCallback events;
  fleet::FleetEnvironment environment = fleet::FleetEnvironment::system(nullptr);
};

}  // namespace service

namespace service::fleet {

inline constexpr std::string_view kFirstChoiceFile = "prima-scelta.json";

// "prima-scelta.json" in the folder two levels above the state folder; none when the state
// folder has fewer than two ancestors.
std::optional<std::string> first_choice_marker_path(const std::string& state_folder);

[[nodiscard]] std::expected<FleetContext, ServiceErrorView> start_fleet(FleetStart start);

}  // namespace service::fleet
