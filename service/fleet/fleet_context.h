// Everything the fleet thread owns, in named parts: the member engines (`MemberTable`,
// service/fleet/members.h), what the server last said (`ServerPicture`,
// service/fleet/server_state.h), the synced root with its layouts (`RootLayouts`,
// service/fleet/root_folders.h) and the fleet's flags (`FleetFlags`, service/fleet/loop_state.h);
// beside them the objects every engine shares (special folders, cross-move board, name policy,
// client, `ServiceShared`, event callback) and the protection settings, which the functions that
// open members read through a `MemberOpener` (service/fleet/member_opener.h).
//
// Ownership: one thread owns a context. Start-up builds it on the service's bring-up thread;
// `bind_to_this_thread` hands it, once, to the fleet thread, together with every engine and
// its sink. Every fleet operation begins with `check_owner`, which aborts when any other thread
// calls in, in every build: an engine called from two threads would corrupt its store.
//
// A member's status is not held here: it lives in `ServiceShared`'s status map under its member
// key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cross_move_board.h"
#include "engine/engine.h"
#include "engine/engine_config.h"
#include "http/sync_api.h"
#include "platform/clock.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/name_policy.h"
#include "platform/fs/std_fs.h"
#include "platform/owner_thread.h"
#include "protocol/plesk_backup.h"
#include "protocol/server_info.h"
#include "protocol/shared_folder.h"
#include "protocol/workspace.h"
#include "service/command.h"
#include "service/fleet/account_client.h"
#include "service/fleet/loop_state.h"
#include "service/fleet/member_opener.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/server_state.h"
#include "service/notice_view.h"
#include "service/service_event.h"
#include "service/service_shared.h"
#include "service/state/folder_names.h"
#include "service/state/layout.h"
#include "service/state/markers.h"
#include "service/state/plesk_layout.h"
#include "service/state/ransomware_cache.h"
#include "service/state/shares_layout.h"
#include "service/state/special_folders.h"
#include "service/views/account_summary_view.h"

namespace service::fleet {

// The member keys.
inline constexpr std::string_view kPersonalKey = "personal";
inline constexpr std::string_view kPleskKey = "plesk";
std::string workspace_key(std::string_view id);  // "ws:{id}"
std::string share_key(std::string_view id);      // "sh:{id}"

class FleetContext {
 public:
  // Owned by the calling thread until `bind_to_this_thread`.
  explicit FleetContext(engine::Engine personal_engine);
  FleetContext(FleetContext&&) = default;
  FleetContext& operator=(FleetContext&&) = default;

  // Hands the context and every engine in it to the calling thread. Once only.
  void bind_to_this_thread();
  // Aborts unless the calling thread owns the context.
  void check_owner() const;
  // What opening, retiring and publishing a member reads beside the four parts, for one call.
  MemberOpener opener() const;

  // The member engines.
  MemberTable members;
  // What the server last said about the account.
  ServerPicture server;
  // Where the members live below the synced root, and the layouts that name their folders.
  RootLayouts roots;
  // What the fleet has learnt of the account and of its own progress.
  FleetFlags flags;

  // Configuration, as start-up took it over.
  engine::EngineConfig engine_config;
  std::string personal_db;
  std::optional<std::string> first_choice_marker;  // "prima-scelta.json", when it has a folder
  state::RootMarker account;
  ProtectionSettings protection;
  FleetEnvironment environment;

  // The ransomware list cache.
  state::RansomwareCacheHolder ransomware;

  // Shared with the engines and the application.
  std::shared_ptr<SpecialFolders> special_folders;
  std::shared_ptr<engine::CrossMoveBoard> cross_moves;
  platform::NamePolicy names{platform::NamePlatform::Linux};
  http::SyncApiHandle client;
  std::shared_ptr<ServiceShared> shared;
  EventCallback events;

 private:
  platform::OwnerThread owner_;
};

}  // namespace service::fleet
