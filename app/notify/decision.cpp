/*
 * Turns an engine event or a service notice into a catalogue key with its placeholder values, and
 * separately decides whether a key may appear under the user's settings. request_for picks the
 * visitor for the payload, and the overload for the concrete event builds the request or returns
 * none. Texts nested inside a request, such as the reason an item failed, are translated here, so
 * only those overloads load the settings for their language. may_show sees nothing but the key:
 * category_of maps it to a switch by prefix, so renaming a key can move it to another switch. The
 * error limit is the one piece of state that lasts from one event to the next.
 */
#include "app/notify/decision.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "app/view/item_error_json.h"
#include "engine/state_json.h"

namespace app::notify {
namespace {

using Engine = engine::EngineEvent;
using Notice = service::NoticeView;

// Removed once before the category rows are compared; keys with another first word, such as
// "notify." or "state.", are compared whole.
constexpr std::string_view kEventPrefix = "event.";

// A row covers every key that begins with its prefix: "conflict" covers "event.conflict" once
// "event." is gone. The array size must equal the number of rows written, because a missing row
// would be filled with an empty prefix, which every key begins with, and with the first category,
// AlwaysShown.
struct CategoryRow {
  std::string_view prefix;
  Category category;
};

// The first row whose prefix begins the key's rest decides.
constexpr std::array<CategoryRow, 13> kCategoryRows{{
    {"mass_change_pending", Category::AlwaysShown},
    {"mass_delete", Category::AlwaysShown},
    {"upload_guard", Category::AlwaysShown},
    {"shares_added", Category::Shares},
    {"share_rights_changed", Category::Shares},
    {"share_revoked", Category::Revoked},
    {"share_folder_removed", Category::Revoked},
    {"plesk_backup_removed", Category::Revoked},
    {"plesk_backup_folder_removed", Category::Revoked},
    {"conflict", Category::Conflicts},
    {"local_copy_set_aside", Category::Conflicts},
    {"selective_set_aside", Category::Conflicts},
    {"read_only_violation", Category::Conflicts},
}};

// A remote wipe is told whatever the switches: the files are gone.
constexpr std::string_view kDeviceWipedKey = "notify.device_wiped";

std::string decimal(std::uint64_t value) { return std::to_string(value); }

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Dividing first and adding one for a remainder cannot overflow, as adding kGiB - 1 before the
// division could. 5 GiB plus one byte gives "6", exactly 2 GiB gives "2".
std::string gib_rounded_up(std::uint64_t bytes) {
  return decimal(bytes / kGiB + (bytes % kGiB != 0 ? 1 : 0));
}

// The folder's own name: the last non-empty piece of its path, or the whole path when it has none.
std::string last_piece(const std::string& path) {
  // Trailing slashes go first, or "Team/Offerte/" would give an empty name instead of "Offerte". A
  // path made of slashes alone, such as "//", is returned unchanged so the text still has
  // something to show.
  std::string_view rest(path);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return path;
  const std::size_t slash = rest.rfind('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

// A JSON member as a placeholder's value: a text as it is, anything else as its JSON text.
std::string member_text(const view::Json& value) {
  // dump() on a string would put JSON quotes around it, and they would show in the sentence.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The errors that share the one limiter. ItemError handles blocked files and exhausted retries
// before asking this, so an error answered false here gives no notification at all.
bool generic_item_error(const engine::SyncError& error) {
  return error.is<engine::SyncError::Server>() || error.is<engine::SyncError::ServerUnknown>() ||
         error.is<engine::SyncError::RepeatedConflict>() || error.is<engine::SyncError::LocalFs>();
}

// Visitor for one engine event. It keeps references to the event's space, the settings and the
// limiter, so it must not outlive the call to request_for that creates it.
struct EngineRequest {
  const std::optional<std::string>& space;
  SettingsOnce& settings;
  ErrorLimit& limit;
  std::uint64_t now_ms;

  using Out = std::optional<TextRequest>;

  static Out of(std::string key, TextArgs args = {}) {
    return TextRequest{std::move(key), std::move(args)};
  }
  std::string space_text() const { return space.value_or(std::string()); }

  Out operator()(const Engine::StateChanged& e) const {
    // Only a stop is worth a notification; pausing or going offline gives none. The resulting
    // "state.stopped." key matches no category row, so the errors switch governs it.
    const auto* stopped = e.state.get_if<engine::SyncState::Stopped>();
    if (stopped == nullptr) return std::nullopt;
    return state_detail_args(stopped->reason);
  }
  Out operator()(const Engine::Conflict& e) const {
    return of("event.conflict", {{"path", e.path}, {"conflict_copy", e.conflict_copy}});
  }
  Out operator()(const Engine::IncompatibleName& e) const {
    // The reason is a finished sentence in the user's language, not a key, which is why this
    // overload needs the settings.
    return of("event.incompatible_name",
              {{"remote_path", e.remote_path},
               {"reason", name_issue_text(settings.language(), e.issue)}});
  }
  Out operator()(const Engine::Rejected& e) const {
    // Without a reason the plain key is used; with one, its wire name completes the key, as in
    // "event.rejected_infected". A new reason therefore needs a catalogue entry of its own.
    if (!e.reason) return of("event.rejected", {{"path", e.path}});
    return of(std::string("event.rejected_") + std::string(e.reason->wire_name()),
              {{"path", e.path}});
  }
  Out operator()(const Engine::QuotaFull&) const { return of("event.quota_full"); }
  Out operator()(const Engine::MassChangePending& e) const {
    // With no shared folder involved, kind and direction are part of the key, as in
    // "event.mass_change_pending.delete.upload", and count is the number of changes.
    if (e.shared_folders.empty()) {
      return of(std::string("event.mass_change_pending.") + std::string(e.kind.wire_name()) + "." +
                    std::string(e.direction.wire_name()),
                {{"count", decimal(e.count)}});
    }
    if (e.shared_folders.size() == 1) {
      return of("mass_delete.shared_one", {{"name", last_piece(e.shared_folders.front())}});
    }
    // Here count is the number of shared folders, not of changes: 9 changes touching "A" and "B/C"
    // give "2".
    return of("mass_delete.shared_many", {{"count", decimal(e.shared_folders.size())}});
  }
  Out operator()(const Engine::UploadGuardTriggered& e) const {
    // Ransomware outranks encryption: with 1 ransomware and 3 encrypted files the ransomware text
    // is chosen.
    if (e.ransomware != 0) return of("event.upload_guard_ransomware");
    if (e.encrypted != 0) return of("event.upload_guard_encrypted");
    return of("event.upload_guard_triggered");
  }
  Out operator()(const Engine::ItemError& e) const {
    if (const auto* blocked = e.error.get_if<engine::SyncError::Blocked>()) {
      // A family is used only for ransomware. Any other blocked reason ignores it and takes the
      // key made from its wire name.
      if (blocked->reason == engine::BlockedReason::Ransomware && blocked->family) {
        return of("event.blocked.ransomware_family",
                  {{"path", e.path}, {"family", *blocked->family}});
      }
      return of(std::string("event.blocked.") + std::string(engine::wire_name(blocked->reason)),
                {{"path", e.path}});
    }
    if (e.error.is<engine::SyncError::RetriesExhausted>()) {
      return of("event.retries_exhausted", {{"path", e.path}});
    }
    // The order matters: the limiter is asked only about generic errors, so a network error cannot
    // use up the minute's turn. The text is built after the limiter agrees, so an error held back
    // does not load the settings.
    if (!generic_item_error(e.error) || !limit.pass(now_ms)) return std::nullopt;
    return of("event.item_error",
              {{"path", e.path}, {"reason", error_detail_text(settings.language(), e.error)}});
  }
  Out operator()(const Engine::ModifiedWhileRemoved& e) const {
    return of("event.modified_while_removed", {{"path", e.path}});
  }
  Out operator()(const Engine::RenamedToExcluded& e) const {
    return of("event.renamed_to_excluded", {{"path", e.path}, {"new_name", e.new_name}});
  }
  Out operator()(const Engine::RoleRestricted& e) const {
    // Only a refused write has its own key; delete and move share the general one.
    const bool write = e.action == engine::RestrictedAction::Write;
    return of(write ? "event.role_restricted_write" : "event.role_restricted",
              {{"space", space_text()}, {"path", e.path}});
  }
  Out operator()(const Engine::LocalCopySetAside& e) const {
    return of("event.local_copy_set_aside", {{"path", e.path}, {"aside", e.aside}});
  }
  Out operator()(const Engine::SelectiveSetAside& e) const {
    return of("event.selective_set_aside", {{"path", e.path}, {"aside", e.aside}});
  }
  // Progress, items synchronised, scans and the other reports the window shows on its own.
  template <typename Other>
  Out operator()(const Other&) const {
    // Overload resolution prefers the exact overloads above, so this takes whatever they don't
    // name. An event type added later lands here silently and shows nothing until it gets an
    // overload.
    return std::nullopt;
  }
};

// The same scheme for service notices. These texts need neither language nor limiter, so the
// visitor holds only the event's space.
struct NoticeRequest {
  const std::optional<std::string>& space;

  using Out = std::optional<TextRequest>;
  static Out of(std::string key, TextArgs args = {}) {
    return TextRequest{std::move(key), std::move(args)};
  }

  Out operator()(const Notice::WorkspaceArchived& n) const {
    return of(std::string("event.workspace_archived.") + std::string(n.reason.wire_name()),
              {{"space", space.value_or(std::string())}, {"path", n.path}});
  }
  Out operator()(const Notice::WorkspacesUnavailable&) const {
    return of("event.workspaces_unavailable");
  }
  Out operator()(const Notice::SharesAdded& n) const {
    // The single-share text names the share and its owner. Any other count, zero included, takes
    // the counted text.
    if (n.count == 1) return of("event.shares_added", {{"name", n.name}, {"owner", n.owner}});
    return of("event.shares_added_many", {{"count", decimal(n.count)}});
  }
  Out operator()(const Notice::ShareRevoked& n) const {
    return of("event.share_revoked", {{"name", n.name}});
  }
  Out operator()(const Notice::ShareRightsChanged& n) const {
    return of(n.edit ? "event.share_rights_changed.edit" : "event.share_rights_changed.view",
              {{"name", n.name}});
  }
  Out operator()(const Notice::ShareFolderRemoved& n) const {
    return of("event.share_folder_removed", {{"name", n.name}});
  }
  Out operator()(const Notice::PleskBackupRemoved&) const {
    return of("event.plesk_backup_removed");
  }
  Out operator()(const Notice::PleskBackupFolderRemoved&) const {
    return of("event.plesk_backup_folder_removed");
  }
  // The need is rounded up and the room down, so the text never promises more space than there is.
  Out operator()(const Notice::PleskBackupNoSpace& n) const {
    return of("notify.plesk_backup_no_space", {{"required", gib_rounded_up(n.required)},
                                               {"available", decimal(n.available / kGiB)}});
  }
  Out operator()(const Notice::PleskBackupChoice&) const { return of("event.plesk_backup_choice"); }
  Out operator()(const Notice::PleskBackupArchived& n) const {
    return of("event.plesk_backup_archived", {{"path", n.path}});
  }
  Out operator()(const Notice::ModuleDisabled& n) const {
    // The module's name ends the key, so "trash" gives "event.module_disabled.trash" and each
    // module needs its own catalogue entry.
    return of("event.module_disabled." + n.module);
  }
  // A rename, workspaces coming back, a wipe request (its own reaction tells the user) and the
  // web to-do list (the tray shows it).
  template <typename Other>
  Out operator()(const Other&) const {
    return std::nullopt;
  }
};

bool switch_on(const std::optional<bool>& value) { return value.value_or(true); }

}  // namespace

Category category_of(std::string_view key) {
  // This key is compared whole, so "notify.device_wiped_later" does not count as always shown.
  if (key == kDeviceWipedKey) return Category::AlwaysShown;
  std::string_view rest = key;
  if (key.starts_with(kEventPrefix)) rest.remove_prefix(kEventPrefix.size());
  for (const CategoryRow& row : kCategoryRows) {
    if (rest.starts_with(row.prefix)) return row.category;
  }
  // Anything unmatched falls under the errors switch, including keys such as "update.available"
  // and the empty key.
  return Category::Errors;
}

bool may_show(const Settings& settings, std::string_view key, std::uint64_t unix_ms) {
  const Category category = category_of(key);
  // Must come before the master switch and the snooze, which would otherwise silence these keys
  // too.
  if (category == Category::AlwaysShown) return true;
  if (!switch_on(settings.notifications)) return false;
  if (settings.notify_snooze_until_ms) {
    // The snooze time is signed. A clock value above the signed maximum would turn negative when
    // cast and seem to lie before any snooze, so it is capped first.
    const auto now = static_cast<std::int64_t>(
        std::min<std::uint64_t>(unix_ms, std::numeric_limits<std::int64_t>::max()));
    // The comparison is strict: at the exact millisecond the snooze ends, notifications show
    // again.
    if (now < *settings.notify_snooze_until_ms) return false;
  }
  switch (category) {
    case Category::Shares:
      return switch_on(settings.notify_shares);
    case Category::Revoked:
      return switch_on(settings.notify_revoked);
    case Category::Conflicts:
      return switch_on(settings.notify_conflicts);
    case Category::Errors:
      return switch_on(settings.notify_errors);
    // Already returned above; the case is listed so the switch names every category.
    case Category::AlwaysShown:
      break;
  }
  return true;
}

TextRequest state_detail_args(const engine::StopReason& reason) {
  using Stop = engine::StopReason;
  if (const auto* old = reason.get_if<Stop::ClientTooOld>()) {
    // An empty version counts as none and falls through to the plain key at the end, so the
    // sentence never has a blank where the version belongs.
    if (old->min_version && !old->min_version->empty()) {
      return {"state.stopped.client_too_old_version", {{"min_version", *old->min_version}}};
    }
  }
  if (const auto* moved = reason.get_if<Stop::ArchiveMoved>()) {
    // Unlike the version, an address that is present but empty still selects the key with the
    // address.
    if (moved->new_url) return {"state.stopped.archive_moved_url", {{"new_url", *moved->new_url}}};
  }
  return {std::string("state.stopped.") + std::string(engine::wire_name(reason)), {}};
}

std::string error_detail_text(ui_text::UiLanguage language, const engine::SyncError& error) {
  // The key is chosen from the error's JSON view, so it depends on the member names and values
  // that view writes; changing them changes which sentence is found.
  const view::Json item = view::write_item_error(error);
  const auto text_member = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = item.find(name);
    if (found == item.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  std::string key;
  const std::optional<std::string> source = text_member("source");
  if (!source) {
    key = "item_error.";
  } else if (*source == "server") {
    // A missing code or kind falls back to a general entry, "unknown" here and "other" for local
    // file errors, so the key is never left without its last part.
    key = "server_error." + text_member("code").value_or("unknown");
  } else if (*source == "server_unknown") {
    key = "item_error.server_unknown";
  } else if (*source == "local_fs") {
    key = "fs_error." + text_member("kind").value_or("other");
  } else {
    key = "item_error." + *source;
  }
  // The attempts value is passed for every error, as "null" when the view has none, whether or not
  // the sentence uses it. Seven attempts arrive as "7".
  const auto attempts_member = item.find("attempts");
  const std::string attempts = attempts_member == item.end() ? "null" : attempts_member->dump();
  return ui_text::text(language, key, {{"attempts", attempts}});
}

std::string name_issue_text(ui_text::UiLanguage language, const platform::NameIssue& issue) {
  const view::Json view = view::write_name_issue(issue);
  std::string code;
  std::vector<std::pair<std::string, std::string>> values;
  // "code" selects the sentence; every other member becomes a placeholder under its own name, so a
  // new member reaches the catalogue without a change here.
  for (const auto& [name, value] : view.items()) {
    if (name == "code") {
      if (value.is_string()) code = value.get<std::string>();
      continue;
    }
    values.emplace_back(name, member_text(value));
  }
  // Built only once `values` is complete, so its strings no longer move while the parameters and
  // the text call use them.
  std::vector<ui_text::TextParam> params;
  params.reserve(values.size());
  for (const auto& [name, value] : values) params.emplace_back(name, value);
  return ui_text::text(language, "name_issue." + code, params);
}

std::optional<TextRequest> request_for(const service::ServiceEvent& event, SettingsOnce& settings,
                                       ErrorLimit& limit, std::uint64_t now_ms) {
  // A payload that is not an engine event is taken to be a notice; std::get throws if it is
  // neither. The caller still has to ask may_show about the returned key, since no switch is
  // looked at here.
  if (const auto* engine_event = std::get_if<engine::EngineEvent>(&event.payload)) {
    return std::visit(EngineRequest{event.space, settings, limit, now_ms}, engine_event->value());
  }
  return std::visit(NoticeRequest{event.space},
                    std::get<service::NoticeView>(event.payload).value());
}

}  // namespace app::notify
