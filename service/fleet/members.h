// The bookkeeping over the fleet's members as a group: the deletion protection every kind of
// member gets, forgetting and dropping workspace members, the user's pause switch and the
// protection settings applied to every engine, whether a remote wipe is pending, and the
// workspace view for the front end.
//
// Every operation runs on the thread that owns the context (checked) and locks `ServiceShared`
// only for the copy or removal it serves; none logs, calls the callback or an engine under it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "engine/engine_config.h"
#include "engine/exclusions.h"
#include "protocol/workspace.h"
#include "service/command.h"
#include "service/fleet/account_client.h"
#include "service/fleet/root_folders.h"
#include "service/views/account_summary_view.h"

namespace service::fleet {

class FleetContext;
struct FleetFlags;
struct MemberOpener;
struct ServerPicture;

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

// The fleet's members: the personal one, the workspace and share tables (ordered by id in byte
// order; lookups are by exact id) and the Plesk backup member.
struct MemberTable {
  explicit MemberTable(engine::Engine personal_engine) : personal(std::move(personal_engine)) {}

  engine::Engine personal;
  std::map<std::string, WorkspaceMember> workspace_members;
  std::map<std::string, ShareMember> share_members;
  std::optional<engine::Engine> plesk_member;
  std::string plesk_cursor;  // the cursor of the last folder handed to the open Plesk member
};

enum class MemberKind : std::uint8_t { Personal, Workspace, Share, Plesk };

// The fleet's deletion settings of one member. `confirmation`: 0 deletions go ahead, 1 deletions
// over the threshold wait for the user, 2 not applicable (the member never deletes on the
// server).
struct DeletionSettings {
  std::uint64_t threshold = 0;
  std::uint64_t window_ms = 0;
  std::uint8_t confirmation = 0;

  friend bool operator==(const DeletionSettings&, const DeletionSettings&) = default;
};

inline constexpr std::uint64_t kMinDeleteThreshold = 5;
inline constexpr std::uint64_t kMaxDeleteThreshold = 500;
inline constexpr std::uint64_t kDeleteWindowMs = 30'000;

// The threshold clamped to 5..500 and the window; shares and the Plesk backup copy 2; the
// personal archive and workspaces 1 unless the account is a personal one, whose user may turn
// confirmation off. An account kind not known yet asks for confirmation.
DeletionSettings deletion_settings(const ProtectionSettings& protection, AccountKind kind,
                                   MemberKind member);

// What the engine takes of them: confirmation on only for 1.
engine::MassChangeRule mass_change_rule(const DeletionSettings& settings);

// The user's exclusion rules for the member whose folder is `member_path` below the synced root
// ("" for the synced root itself), so that rules written against the synced root also match
// inside the member.
engine::Exclusions member_exclusions(const ProtectionSettings& protection,
                                     std::string_view member_path);

// What one member engine is given to protect the user's files: its deletion settings, whether
// the upload guard watches it (the personal archive and workspaces: the members that send the
// user's changes) and its exclusions.
struct MemberProtection {
  DeletionSettings deletion;
  bool upload_guard = false;
  engine::Exclusions exclusions;

  friend bool operator==(const MemberProtection&, const MemberProtection&) = default;
};

MemberProtection member_protection(const ProtectionSettings& protection, AccountKind kind,
                                   MemberKind member, std::string_view member_path);

void install_protection(engine::Engine& engine, const MemberProtection& protection);

// Installs the member's deletion rule, upload-guard switch and exclusions.
void install_protection(engine::Engine& engine, const ProtectionSettings& protection,
                        AccountKind kind, MemberKind member, std::string_view member_path);

// A workspace member's folder below the synced root: the workspaces folder (empty when there
// is none) and the member's folder, as the member's paths are shown.
std::string workspace_folder_text(const RootLayouts& roots, std::string_view folder);
// The same for a share member.
std::string share_folder_text(const RootLayouts& roots, std::string_view folder);

// "ws:{id}" leaves the cross-move board and the status map; the member table is not touched.
void forget_workspace_member(const MemberOpener& opener, std::string_view id);

// The server no longer offers workspaces: every workspace member closes and is forgotten, the
// server's list too; the folders and the layout stay. The notice `WorkspacesUnavailable` goes
// out once, when anything was there.
void drop_workspace_members(MemberTable& members, ServerPicture& server, const RootLayouts& roots,
                            FleetFlags& flags, const MemberOpener& opener);

// The user's pause switch, kept and given to every engine.
void set_all_user_paused(FleetContext& fleet, bool paused);

// The protection settings, or the account kind, changed: every engine gets its member's.
void apply_protection(FleetContext& fleet);

// Whether the server asked for a remote wipe: recorded by the account's client, or, on a server
// that supports it, shown by a member stopped for it.
bool remote_wipe_requested(FleetContext& fleet, const AccountClient* client);

// Replaces the workspace part of `ServiceShared` as a whole.
void publish_workspace_view(const FleetFlags& flags, const ServerPicture& server,
                            const RootLayouts& roots, const MemberOpener& opener);

// Saves "spazi.json"; a failure is logged at ERRORE and the layout in memory stays.
void save_layout(const RootLayouts& roots);

}  // namespace service::fleet
