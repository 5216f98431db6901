// What opening, retiring and publishing a member reads beside the fleet's four parts (the
// members, the server picture, the roots and the flags): what the machine gives
// (`FleetEnvironment`), the settings every engine starts from, the account's marker, the name
// policy, the objects the engines share with the fleet and the application, and the owner
// check of the context they belong to.
//
// `MemberOpener` holds nothing of its own: it is a view over a `FleetContext`
// (`FleetContext::opener`), made for one call on the fleet thread, so that a function shows by
// its parameters which parts of the fleet it touches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/cross_move_board.h"
#include "engine/engine_config.h"
#include "http/sync_api.h"
#include "platform/clock.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/name_policy.h"
#include "platform/fs/std_fs.h"
#include "platform/owner_thread.h"
#include "service/command.h"
#include "service/fleet/account_client.h"
#include "service/service_event.h"
#include "service/service_shared.h"
#include "service/state/markers.h"
#include "service/state/ransomware_cache.h"
#include "service/state/special_folders.h"

namespace service::fleet {

// What the fleet reads from the machine and the account beside the engines' own calls. Each
// member has a production default (`FleetEnvironment::system`); tests put their own in place.
struct FleetEnvironment {
  using FreeSpace = std::function<platform::FsResult<std::uint64_t>(const std::string& path)>;

  // A new clock for every engine opening.
  std::function<std::shared_ptr<platform::Clock>()> new_clock;
  // The loop's clock, for its deadlines and wall-clock readings.
  std::shared_ptr<platform::Clock> loop_clock;
  // The bytes the user may still write on the volume holding a path.
  FreeSpace free_space;
  // The account's own calls; none when the fleet runs without the account's client.
  std::shared_ptr<AccountClient> account;
  // The system calls of the fleet's own moves of member folders to the recycle bin, between
  // which another program may act. Outlives the fleet.
  const platform::std_fs::FsCalls* fs_calls = &platform::std_fs::system_fs_calls();

  // The machine's clocks and disk, and the given account client.
  static FleetEnvironment system(std::shared_ptr<AccountClient> account);
};

inline constexpr std::string_view kOffFleetThread = "fleet operation called off the fleet thread";

struct MemberOpener {
  const engine::EngineConfig& engine_config;
  const ProtectionSettings& protection;
  const FleetEnvironment& environment;
  const state::RootMarker& account;
  const state::RansomwareCacheHolder& ransomware;
  const std::shared_ptr<SpecialFolders>& special_folders;
  const std::shared_ptr<engine::CrossMoveBoard>& cross_moves;
  const platform::NamePolicy& names;
  const http::SyncApiHandle& client;
  const std::shared_ptr<ServiceShared>& shared;
  const EventCallback& events;
  const platform::OwnerThread& owner;

  // Aborts unless the calling thread owns the fleet context.
  void check_owner() const { owner.check(kOffFleetThread); }
};

}  // namespace service::fleet
