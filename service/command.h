// The front end's commands to the fleet, one case each, in the order the bridge lists them.
// A command reaches the fleet unchanged inside a `FleetMessage`; the bridge decodes it from JSON
// tagged "command" with the names of `kCommandNames`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/sync_state.h"
#include "platform/text/render.h"

namespace service {

// The user's protection settings: the deletion threshold and its confirmation, and the
// exclusion patterns every member applies.
struct ProtectionSettings {
  std::uint64_t delete_threshold = 0;
  bool confirm_deletes = false;
  std::vector<std::string> exclusions;

  friend bool operator==(const ProtectionSettings&, const ProtectionSettings&) = default;
};

// As log lines show it: `ProtectionSettings { delete_threshold: 50, confirm_deletes: true,
// exclusions: ["*.tmp"] }`.
inline void render_to(std::string& out, const ProtectionSettings& settings) {
  platform::render::RecordWriter(out, "ProtectionSettings")
      .field("delete_threshold", settings.delete_threshold)
      .field("confirm_deletes", settings.confirm_deletes)
      .field("exclusions", settings.exclusions)
      .finish();
}

struct CommandCases {
  struct SyncNow {
    friend bool operator==(const SyncNow&, const SyncNow&) = default;
  };
  struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
  };
  struct Resume {
    friend bool operator==(const Resume&, const Resume&) = default;
  };
  struct ResolveMassChange {
    std::string id;
    bool accept = false;
    friend bool operator==(const ResolveMassChange&, const ResolveMassChange&) = default;
  };
  struct RetryUploads {
    friend bool operator==(const RetryUploads&, const RetryUploads&) = default;
  };
  struct RetryFailedItems {
    friend bool operator==(const RetryFailedItems&, const RetryFailedItems&) = default;
  };
  struct SetSelection {
    std::vector<std::string> online_only;    // folder paths of the personal archive
    std::map<std::string, bool> workspaces;  // workspace id → selected
    friend bool operator==(const SetSelection&, const SetSelection&) = default;
  };
  struct SetWorkspaceSelected {
    std::string id;
    bool selected = false;
    friend bool operator==(const SetWorkspaceSelected&, const SetWorkspaceSelected&) = default;
  };
  struct SetShareSelected {
    std::string id;
    bool selected = false;
    friend bool operator==(const SetShareSelected&, const SetShareSelected&) = default;
  };
  struct SetPleskBackupSelected {
    bool selected = false;
    friend bool operator==(const SetPleskBackupSelected&, const SetPleskBackupSelected&) = default;
  };
  struct PleskBackupChoice {
    bool keep = false;
    friend bool operator==(const PleskBackupChoice&, const PleskBackupChoice&) = default;
  };
  struct LegalPageOpened {
    friend bool operator==(const LegalPageOpened&, const LegalPageOpened&) = default;
  };
  struct SetProtection {
    ProtectionSettings protection;
    friend bool operator==(const SetProtection&, const SetProtection&) = default;
  };
  struct ResolveUploadGuard {
    bool resume = false;
    friend bool operator==(const ResolveUploadGuard&, const ResolveUploadGuard&) = default;
  };
  struct Shutdown {
    friend bool operator==(const Shutdown&, const Shutdown&) = default;
  };

  using Variant =
      std::variant<SyncNow, Pause, Resume, ResolveMassChange, RetryUploads, RetryFailedItems,
                   SetSelection, SetWorkspaceSelected, SetShareSelected, SetPleskBackupSelected,
                   PleskBackupChoice, LegalPageOpened, SetProtection, ResolveUploadGuard, Shutdown>;

  friend bool operator==(const CommandCases&, const CommandCases&) = default;
};

class Command : public CommandCases, public engine::OneOf<CommandCases::Variant> {
 public:
  using OneOf::OneOf;
  Command() = default;

  // The snake_case name the front end sends as "command".
  std::string_view name() const;
  // As log lines show it: the case's name, with its data in braces when it has any, e.g.
  // `Pause` or `SetShareSelected { id: "s1", selected: true }`.
  std::string debug_text() const;

  friend bool operator==(const Command&, const Command&) = default;
};

// The names of the cases, in case order; used both ways by the bridge.
inline constexpr std::array<std::string_view, Command::kCaseCount> kCommandNames{
    "sync_now",
    "pause",
    "resume",
    "resolve_mass_change",
    "retry_uploads",
    "retry_failed_items",
    "set_selection",
    "set_workspace_selected",
    "set_share_selected",
    "set_plesk_backup_selected",
    "plesk_backup_choice",
    "legal_page_opened",
    "set_protection",
    "resolve_upload_guard",
    "shutdown",
};

inline std::string_view Command::name() const { return kCommandNames[index()]; }

}  // namespace service
