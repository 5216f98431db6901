// Everything the fleet thread owns: the member engines (the personal one, the workspace and
// share tables, the Plesk backup member), the three layouts, the objects every engine shares
// (special folders, cross-move board, name policy, client, `ServiceShared`, event callback),
// the protection settings and the fleet's flags.
//
// Ownership: one thread owns a context. Start-up builds it on the service's bring-up thread;
// `bind_to_this_thread` hands it, once, to the fleet thread, together with every engine and
// its sink. Every fleet operation begins with `check_owner`, which aborts when any other thread
// calls in, in every build: an engine called from two threads would corrupt its store.
//
// The member tables are ordered by id in byte order; lookups are by exact id. A member's status
// is not held here: it lives in `ServiceShared`'s status map under its member key.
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
#include "platform/fs/posix_move.h"
#include "platform/fs/std_fs.h"
#include "platform/owner_thread.h"
#include "protocol/plesk_backup.h"
#include "protocol/server_info.h"
#include "protocol/shared_folder.h"
#include "protocol/workspace.h"
#include "service/command.h"
#include "service/fleet/account_client.h"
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
  // The system calls of the fleet's own moves of member folders (to the recycle bin, renames),
  // between which another program may act. Outlives the fleet.
  const platform::std_fs::FsCalls* fs_calls = &platform::std_fs::system_fs_calls();
  // The system calls of the fleet's folder moves; tests make them fail.
  const platform::std_fs::MoveSyscalls* moves = &platform::std_fs::system_move_syscalls();

  // The machine's clocks and disk, and the given account client.
  static FleetEnvironment system(std::shared_ptr<AccountClient> account);
};

// One workspace member.
struct WorkspaceMember {
  engine::Engine engine;
  std::string name;    // the workspace's server name
  std::string folder;  // its folder inside the workspaces folder
  std::optional<std::string> role_label;
  std::optional<std::string> cursor;  // the workspace's cursor in the latest server list
  engine::PerimeterRights rights;
  protocol::WorkspaceRole role = protocol::WorkspaceRole::Unknown;
};

// One share member.
struct ShareMember {
  engine::Engine engine;
  std::string label;   // the share's display label
  std::string folder;  // its folder inside the shares folder
  std::optional<std::string> list_cursor;
};

// What the server last said about the Plesk backup folder.
struct PleskOffer {
  enum class Kind : std::uint8_t { NotAsked, None, Folder };
  Kind kind = Kind::NotAsked;
  std::optional<protocol::PleskBackupFolder> folder;  // set for Folder only
};

// The free-space shortage of the Plesk backup copy, in bytes.
struct PleskShortage {
  std::uint64_t required = 0;
  std::uint64_t available = 0;

  friend bool operator==(const PleskShortage&, const PleskShortage&) = default;
};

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

  // Configuration, as start-up took it over.
  engine::EngineConfig engine_config;
  std::optional<protocol::ServerInfo> server_info;
  std::string synced_root;
  std::string state_folder;
  std::string personal_db;
  std::optional<std::string> first_choice_marker;  // "prima-scelta.json", when it has a folder
  FolderNames folder_names;
  state::RootMarker account;
  ProtectionSettings protection;
  FleetEnvironment environment;

  // The persisted layouts and the ransomware list cache.
  state::Layout layout;
  state::SharesLayout shares_layout;
  state::PleskLayout plesk_layout;
  state::RansomwareCacheHolder ransomware;

  // The members.
  engine::Engine personal;
  std::map<std::string, WorkspaceMember> workspace_members;
  std::map<std::string, ShareMember> share_members;
  std::optional<engine::Engine> plesk_member;
  std::string plesk_cursor;  // the cursor of the last folder handed to the open Plesk member

  // Shared with the engines and the application.
  std::shared_ptr<SpecialFolders> special_folders;
  std::shared_ptr<engine::CrossMoveBoard> cross_moves;
  platform::NamePolicy names{platform::NamePlatform::Linux};
  http::SyncApiHandle client;
  std::shared_ptr<ServiceShared> shared;
  EventCallback events;

  // The server's last lists; none until the first account refresh.
  std::optional<std::vector<protocol::WorkspaceInfo>> server_workspaces;
  std::optional<std::vector<protocol::SharedFolder>> server_shares;

  // What the last account refreshes said, to tell what changed: the web to-do items, and the
  // last features list that was not empty (an empty one stands for an older server, not for
  // every feature switched off).
  std::optional<std::vector<WebTodoItem>> web_todos;
  std::optional<std::vector<std::string>> account_features;
  // The cached ransomware list went to the engines that watch uploads.
  bool ransomware_given = false;

  // Flags.
  bool user_paused = false;
  AccountKind account_kind = AccountKind::Unknown;  // for the protection settings
  std::optional<bool> workspaces_active;
  // The organisation's choice for new workspaces, and whether the account data were read so
  // that it is known (until then new workspaces stay undecided).
  std::optional<bool> workspaces_default_sync;
  // Whether the account's shares module is usable; none until the first account refresh.
  std::optional<bool> shares_active;
  bool workspaces_default_known = false;
  bool workspaces_unavailable_notified = false;
  // Nothing is brought to this computer until the user's first choice of folders.
  bool first_choice = false;
  // The personal member's turn has ended done at least once.
  bool first_sync_done = false;

  // The Plesk backup member's fields beside its engine.
  PleskOffer plesk_folder;
  std::optional<bool> plesk_module;
  std::optional<PleskShortage> plesk_no_space;

 private:
  platform::OwnerThread owner_;
};

}  // namespace service::fleet
