// Every catalogue key the native side forms has a text in both languages. The dynamic keys are
// enumerated from the landed tables (pause and stop reasons, item-error sources, server error
// codes, file-system error kinds, name issues, web-link kinds, mass changes), so a case added to
// one of them without a text fails here; the fixed keys of the tray, the notifications, the
// browser sign-in pages and the folder names are listed.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_event.h"
#include "engine/state_json.h"
#include "engine/sync_state.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/name_policy.h"
#include "protocol/error_code.h"
#include "protocol/wire_enums.h"
#include "service/state/folder_names.h"
#include "ui_text/ui_text.h"

namespace service {
namespace {
namespace ui_text_keys_test {

using engine::StopReason;
using engine::SyncError;

// The name a variant case takes in JSON: the text itself, or the one member of its object.
std::string case_name(const nlohmann::ordered_json& value, const char* member = nullptr) {
  const nlohmann::ordered_json& named = member == nullptr ? value : value.at(member);
  if (named.is_string()) return named.get<std::string>();
  return named.begin().key();
}

template <typename OneOf, std::size_t... I>
std::vector<OneOf> every_case(std::index_sequence<I...>) {
  return {OneOf(std::variant_alternative_t<I, typename OneOf::Case>{})...};
}

template <typename OneOf>
std::vector<OneOf> every_case() {
  return every_case<OneOf>(std::make_index_sequence<OneOf::kCaseCount>());
}

std::vector<std::string> formed_keys() {
  std::vector<std::string> keys;
  const auto add = [&](std::string prefix, std::string_view name) {
    keys.push_back(std::move(prefix.append(name)));
  };

  // The tray's items, tooltip, status lines and web to-do entries.
  for (const char* item :
       {"open_app", "open_folder", "open_web", "sync_now", "settings", "logout", "pause", "resume",
        "quit", "tooltip", "tooltip_attention", "not_configured", "web_todo"}) {
    add("tray.", item);
  }
  for (const char* key :
       {"app.name", "state.idle", "state.syncing", "state.offline", "state.keychain_unavailable",
        "main.not_running", "panel.title", "state.stopped.client_too_old_version",
        "state.stopped.archive_moved_url"}) {
    keys.emplace_back(key);
  }
  for (std::size_t i = 0; i < engine::kPauseReasonCount; ++i) {
    add("state.paused.", engine::wire_name(static_cast<engine::PauseReason>(i)));
  }
  for (const StopReason& reason : every_case<StopReason>()) {
    add("state.stopped.", case_name(engine::to_json(reason)));
  }
  for (std::string_view kind : protocol::WebLinkKindDef::kWireNames) add("web_links.", kind);

  // The reason of a failed item, by the error's source.
  for (const SyncError& error : every_case<SyncError>()) {
    const std::string source = case_name(engine::to_json(error), "source");
    if (source == "server") {
      keys.emplace_back("server_error.unknown");
    } else if (source == "local_fs") {
      keys.emplace_back("fs_error.other");
    } else if (source != "blocked") {
      add("item_error.", source);
    }
  }
  for (std::size_t i = 0; i < engine::kBlockedReasonCount; ++i) {
    const std::string_view reason = engine::wire_name(static_cast<engine::BlockedReason>(i));
    add("item_error.blocked.", reason);
    add("event.blocked.", reason);
  }
  for (std::size_t i = 0; i < protocol::ErrorCode::kCount; ++i) {
    add("server_error.",
        protocol::ErrorCode(static_cast<protocol::ErrorCode::Value>(i)).wire_name());
  }
  for (std::size_t i = 0; i < platform::kFsErrorKindCount; ++i) {
    add("fs_error.", platform::wire_name(static_cast<platform::FsErrorKind>(i)));
  }
  using Kind = platform::NameIssue::Kind;
  for (auto kind = static_cast<std::size_t>(Kind::Empty);
       kind <= static_cast<std::size_t>(Kind::Collision); ++kind) {
    platform::NameIssue issue;
    issue.kind = static_cast<Kind>(kind);
    add("name_issue.", engine::to_json(issue).at("code").get<std::string>());
  }
  for (std::string_view kind : protocol::MassChangeKindDef::kWireNames) {
    for (std::string_view direction : protocol::ChangeDirectionDef::kWireNames) {
      add("event.mass_change_pending.", std::string(kind) + "." + std::string(direction));
    }
  }

  // The notifications' keys of engine events and service notices, their title and the others.
  for (const char* key : {"notification.title",
                          "notification.test",
                          "update.available",
                          "notify.device_wiped",
                          "notify.plesk_backup_no_space",
                          "event.conflict",
                          "event.incompatible_name",
                          "event.rejected_infected",
                          "event.rejected_too_large_to_scan",
                          "event.rejected",
                          "event.quota_full",
                          "mass_delete.shared_one",
                          "mass_delete.shared_many",
                          "event.upload_guard_ransomware",
                          "event.upload_guard_encrypted",
                          "event.upload_guard_triggered",
                          "event.blocked.ransomware_family",
                          "event.retries_exhausted",
                          "event.item_error",
                          "event.modified_while_removed",
                          "event.renamed_to_excluded",
                          "event.role_restricted_write",
                          "event.role_restricted",
                          "event.local_copy_set_aside",
                          "event.selective_set_aside",
                          "event.workspace_archived.revoked",
                          "event.workspace_archived.deselected",
                          "event.workspaces_unavailable",
                          "event.shares_added",
                          "event.shares_added_many",
                          "event.share_revoked",
                          "event.share_rights_changed.edit",
                          "event.share_rights_changed.view",
                          "event.share_folder_removed",
                          "event.plesk_backup_removed",
                          "event.plesk_backup_folder_removed",
                          "event.plesk_backup_choice",
                          "event.plesk_backup_archived",
                          "event.module_disabled.shared",
                          "event.module_disabled.trash"}) {
    keys.emplace_back(key);
  }

  // The browser sign-in's result pages, the proposed folder and the service's names.
  for (const char* key :
       {"browser_login.page_done", "browser_login.page_cancelled", "browser_login.page_expired",
        "browser_login.page_invalid", "browser_login.page_failed", "setup.default_folder_name",
        "engine.conflict_label", "engine.recovered_name", "workspaces.folder_name",
        "workspaces.archive_folder_name", "shared.folder_name", "shared.aside_folder_name",
        "shared.item_folder_name", "plesk_backup.aside_folder_name"}) {
    keys.emplace_back(key);
  }
  return keys;
}

TEST(NativeKeys, EveryFormedKeyHasATextInBothLanguages) {
  const std::vector<std::string> keys = formed_keys();
  for (const std::string& key : keys) {
    EXPECT_TRUE(ui_text::has_key(key)) << key;
  }
}

// The service's built-in folder names are the Italian catalogue's, so the catalogue and the
// fallback for a blank text never disagree.
TEST(NativeKeys, BuiltInFolderNamesAreTheItalianTexts) {
  const auto it = [](std::string_view key) {
    return ui_text::text(ui_text::UiLanguage::Italian, key);
  };
  const FolderNames names = FolderNames::default_();
  EXPECT_EQ(names.workspaces_folder, it("workspaces.folder_name"));
  EXPECT_EQ(names.app_name, it("app.name"));
  EXPECT_EQ(names.archived_folder, it("workspaces.archive_folder_name"));
  EXPECT_EQ(names.shares_folder, it("shared.folder_name"));
  EXPECT_EQ(names.shares_aside_folder, it("shared.aside_folder_name"));
  EXPECT_EQ(names.share_item_template, it("shared.item_folder_name"));
  EXPECT_EQ(names.plesk_aside_folder, it("plesk_backup.aside_folder_name"));
}

}  // namespace ui_text_keys_test
}  // namespace
}  // namespace service
