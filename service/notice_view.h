// The fleet's own notices: what concerns the fleet rather than one engine (a workspace archived
// or renamed, shares added or revoked, the Plesk backup folder gone or short of space, a remote
// wipe, a module switched off, the web to-do items). They reach the application in the same
// `ServiceEvent` envelope as engine events; the front end receives each tagged by "type" with
// the names of `kNoticeTags`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/sync_state.h"
#include "service/state/layout.h"

namespace service {

// One entry of the web application's to-do list.
struct WebTodoItem {
  std::string kind;
  std::uint64_t count = 0;
  std::string url;

  friend bool operator==(const WebTodoItem&, const WebTodoItem&) = default;
};

void render_to(std::string& out, const WebTodoItem& item);

struct NoticeViewCases {
  struct WorkspaceArchived {
    std::string path;
    state::ArchiveReason reason = state::ArchiveReason::Revoked;
    friend bool operator==(const WorkspaceArchived&, const WorkspaceArchived&) = default;
  };
  struct WorkspaceRenamed {
    std::string from;
    std::string to;
    friend bool operator==(const WorkspaceRenamed&, const WorkspaceRenamed&) = default;
  };
  struct WorkspacesUnavailable {
    friend bool operator==(const WorkspacesUnavailable&, const WorkspacesUnavailable&) = default;
  };
  struct WorkspacesAvailable {
    friend bool operator==(const WorkspacesAvailable&, const WorkspacesAvailable&) = default;
  };
  struct SharesAdded {
    std::uint64_t count = 0;
    std::string name;
    std::string owner;
    friend bool operator==(const SharesAdded&, const SharesAdded&) = default;
  };
  struct ShareRevoked {
    std::string name;
    friend bool operator==(const ShareRevoked&, const ShareRevoked&) = default;
  };
  struct ShareRightsChanged {
    std::string name;
    bool edit = false;
    friend bool operator==(const ShareRightsChanged&, const ShareRightsChanged&) = default;
  };
  struct ShareFolderRemoved {
    std::string name;
    friend bool operator==(const ShareFolderRemoved&, const ShareFolderRemoved&) = default;
  };
  struct PleskBackupRemoved {
    friend bool operator==(const PleskBackupRemoved&, const PleskBackupRemoved&) = default;
  };
  struct PleskBackupFolderRemoved {
    friend bool operator==(const PleskBackupFolderRemoved&,
                           const PleskBackupFolderRemoved&) = default;
  };
  struct PleskBackupNoSpace {
    std::uint64_t required = 0;
    std::uint64_t available = 0;
    friend bool operator==(const PleskBackupNoSpace&, const PleskBackupNoSpace&) = default;
  };
  struct PleskBackupChoice {
    friend bool operator==(const PleskBackupChoice&, const PleskBackupChoice&) = default;
  };
  struct PleskBackupArchived {
    std::string path;
    friend bool operator==(const PleskBackupArchived&, const PleskBackupArchived&) = default;
  };
  struct DeviceWipeRequested {
    friend bool operator==(const DeviceWipeRequested&, const DeviceWipeRequested&) = default;
  };
  struct ModuleDisabled {
    std::string module;
    friend bool operator==(const ModuleDisabled&, const ModuleDisabled&) = default;
  };
  struct WebTodo {
    std::vector<WebTodoItem> items;
    friend bool operator==(const WebTodo&, const WebTodo&) = default;
  };

  using Variant = std::variant<WorkspaceArchived, WorkspaceRenamed, WorkspacesUnavailable,
                               WorkspacesAvailable, SharesAdded, ShareRevoked, ShareRightsChanged,
                               ShareFolderRemoved, PleskBackupRemoved, PleskBackupFolderRemoved,
                               PleskBackupNoSpace, PleskBackupChoice, PleskBackupArchived,
                               DeviceWipeRequested, ModuleDisabled, WebTodo>;

  friend bool operator==(const NoticeViewCases&, const NoticeViewCases&) = default;
};

class NoticeView : public NoticeViewCases, public engine::OneOf<NoticeViewCases::Variant> {
 public:
  using OneOf::OneOf;
  NoticeView() = default;

  // The case name, as the debug form starts.
  std::string_view variant_name() const;
  // The snake_case "type" of the front end's form.
  std::string_view tag() const;

  friend bool operator==(const NoticeView&, const NoticeView&) = default;
};

inline constexpr std::array<std::string_view, NoticeView::kCaseCount> kNoticeTags{
    "workspace_archived",     "workspace_renamed",
    "workspaces_unavailable", "workspaces_available",
    "shares_added",           "share_revoked",
    "share_rights_changed",   "share_folder_removed",
    "plesk_backup_removed",   "plesk_backup_folder_removed",
    "plesk_backup_no_space",  "plesk_backup_choice",
    "plesk_backup_archived",  "device_wipe_requested",
    "module_disabled",        "web_todo",
};

void render_to(std::string& out, const NoticeView& notice);

}  // namespace service
