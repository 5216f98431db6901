// How the fleet keeps in step with the server's view of the account between its cycles: the
// re-check of new legal terms, the wait after an address denial with its watch on the network,
// the account refresh and all it derives (the account view and summary, the root web address,
// the organisation's choice for new workspaces, the account kind the protections follow, the
// web to-do items, switched-off features, the three modules, the logos), the daily cursor reset,
// the refresh of the workspace, share and Plesk members, and the ransomware list.
//
// Every server call blocks the fleet thread; messages wait in the channel meanwhile. An answer
// that fails is logged (here or by the unit it belongs to) and changes nothing; an account answer
// changes only what it carries, so an empty features list switches nothing off.
//
// Fleet thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/plesk_backup.h"
#include "protocol/server_info.h"
#include "protocol/shared_folder.h"
#include "protocol/workspace.h"
#include "service/fleet/loop_state.h"
#include "service/notice_view.h"
#include "service/views/account_summary_view.h"

namespace service::fleet {

class FleetContext;
struct MemberOpener;
struct MemberTable;
struct RootLayouts;

// What the server last said about the Plesk backup folder.
struct PleskOffer {
  enum class Kind : std::uint8_t { NotAsked, None, Folder };
  Kind kind = Kind::NotAsked;
  std::optional<protocol::PleskBackupFolder> folder;  // set for Folder only
};

// What the server last said about the account: its information, its workspace and share lists
// (none until the first account refresh), and what the last account refreshes said, to tell what
// changed: the web to-do items and the last features list that was not empty (an empty one
// stands for an older server, not for every feature switched off).
struct ServerPicture {
  std::optional<protocol::ServerInfo> server_info;
  std::optional<std::vector<protocol::WorkspaceInfo>> server_workspaces;
  std::optional<std::vector<protocol::SharedFolder>> server_shares;
  std::optional<std::vector<WebTodoItem>> web_todos;
  std::optional<std::vector<std::string>> account_features;
  PleskOffer plesk_folder;
};

// Only while a re-check is set: Wait, with `timeout`, until it is due; when due, asks whether
// acceptance is still required, and Waits its next interval while it is. Otherwise (accepted,
// no answer, no account client) requests a cycle.
TurnFlow recheck_legal(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs);

// Only while an address denial holds: Wait, with `timeout`, until its retry time passes or the
// network fingerprint changes; then forgets it and requests a cycle.
TurnFlow check_ip_denial(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs);

// Reads the account and brings everything that follows from it up to date. The loop keeps the
// refresh's deadline.
void refresh_account(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs);

// Every member's change cursor forgotten, so each lists its whole tree again.
void reset_daily(FleetContext& fleet);

// Workspaces, then shares, then the Plesk backup copy brought in line with the server.
void refresh_members(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                     FleetFlags& flags, const MemberOpener& opener);

// Refreshes the cached ransomware list when the server offers one, and hands it to the engines
// that watch uploads (personal and workspaces) when it is new or they never had it.
void refresh_ransomware_list(FleetContext& fleet);

// The name an account kind has in the log.
std::string_view account_kind_log_name(AccountKind kind);

// The web to-do items of an account summary: its links whose kind has a count above zero, in
// link order.
std::vector<WebTodoItem> web_todo_items(const AccountSummaryView& summary);

}  // namespace service::fleet
