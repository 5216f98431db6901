/*
 * Checks the notification rules through tables of inputs and expected results, with no desktop and
 * no real clock. Small builders wrap events and notices into service events, and decide runs each
 * one with fresh settings and a fresh limiter, so the order of table rows cannot change a result.
 * The later tests take the stages apart: stop reasons, error sentences, categories, then switches
 * and snooze. The last two keep one limiter across several calls on purpose, because what they
 * check is how one event affects the next, so their steps must stay in order.
 */
#include "app/notify/decision.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace notify_decision_test {

using app::Settings;
using app::notify::Category;
using app::notify::ErrorLimit;
using app::notify::SettingsOnce;
using app::notify::TextArgs;
using app::notify::TextRequest;
using engine::SyncError;
using E = engine::EngineEvent;
using N = service::NoticeView;
using Stop = engine::StopReason;

// Repeated here because the constant in decision.cpp sits in an unnamed namespace and cannot be
// reached from this file.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The language is fixed because some expected values are whole English sentences. Every other
// setting keeps its default, and request_for does not look at the switches anyway.
Settings english() {
  Settings settings;
  settings.language = "en";
  return settings;
}

// Wraps an engine event as the payload. Of the other two members only the space can reach a
// result, through the role-restricted texts; request_for does not read the one set to "personal".
service::ServiceEvent engine_event(engine::EngineEvent event,
                                   std::optional<std::string> space = std::nullopt) {
  return {std::string("personal"), std::move(space), std::move(event)};
}

// The notice counterpart: the first member stays empty, and the space is given only where the test
// wants it in the text.
service::ServiceEvent notice(service::NoticeView notice,
                             std::optional<std::string> space = std::nullopt) {
  return {std::nullopt, std::move(space), std::move(notice)};
}

// Fresh settings and a fresh limiter for each call. With a shared limiter, the "local error" row
// would be held back by the "server error" row before it, since both run at time 0.
std::optional<TextRequest> decide(const service::ServiceEvent& event, std::uint64_t now_ms = 0) {
  SettingsOnce settings(english());
  ErrorLimit limit;
  return app::notify::request_for(event, settings, limit, now_ms);
}

// Stopped is converted to the general state on return, so a table row can give just the reason.
engine::SyncState stopped(Stop reason) { return engine::SyncState::Stopped{std::move(reason)}; }

// Shortens the expected side of the tables. Requests are compared by key and by arguments, so an
// argument that is missing or extra fails the row.
TextRequest req(std::string key, TextArgs args = {}) { return {std::move(key), std::move(args)}; }

// Fills the event member by member, so a row need only give what the key and arguments depend on:
// kind, direction, count and shared folders.
E::MassChangePending mass(protocol::MassChangeKind kind, protocol::ChangeDirection direction,
                          std::uint64_t count, std::vector<std::string> shared) {
  E::MassChangePending event;
  event.kind = kind;
  event.direction = direction;
  event.count = count;
  event.shared_folders = std::move(shared);
  return event;
}

E::UploadGuardTriggered guard(std::uint64_t ransomware, std::uint64_t encrypted) {
  E::UploadGuardTriggered event;
  // Any number would do: the choice of text looks only at the ransomware and encrypted counts.
  event.modified = 40;
  event.ransomware = ransomware;
  event.encrypted = encrypted;
  return event;
}

// The family is optional so that rows can cover ransomware with and without one, and a family on a
// reason that must ignore it.
SyncError blocked(engine::BlockedReason reason, std::optional<std::string> family) {
  SyncError::Blocked error;
  error.reason = reason;
  error.family = std::move(family);
  return error;
}

// One case: `name` is printed when it fails, and an empty `expected` means the event must give no
// notification.
struct Row {
  const char* name;
  service::ServiceEvent event;
  std::optional<TextRequest> expected;
};

// Covers the overloads of both visitors and events that fall to their catch-all templates. An
// event or notice that gains a text should get a row here, because the catch-all would otherwise
// let a forgotten overload pass unnoticed.
TEST(NotifyDecision, EveryEventAndNoticeGivesItsKeyAndArguments) {
  using protocol::ChangeDirection;
  using protocol::MassChangeKind;
  // The rows sit on the edges of the rules. A shared folder "//" keeps its whole path, and zero
  // added shares takes the counted text. For disk space, a need of 5 GiB plus one byte reads "6"
  // while 5.9 GiB free reads "5", and one byte less than 1 GiB free reads "0". Events expected to
  // give nothing are listed too, so a notification added by accident fails.
  const std::vector<Row> rows = {
      {"stopped", engine_event(E::StateChanged{stopped(Stop::LoginRequired{})}),
       req("state.stopped.login_required")},
      {"stopped, too old with a version",
       engine_event(E::StateChanged{stopped(Stop::ClientTooOld{"2.0.0"})}),
       req("state.stopped.client_too_old_version", {{"min_version", "2.0.0"}})},
      {"paused", engine_event(E::StateChanged{engine::SyncState::Paused{}}), std::nullopt},
      {"offline", engine_event(E::StateChanged{engine::SyncState::Offline{}}), std::nullopt},
      {"conflict", engine_event(E::Conflict{"a/b.txt", "a/b (conflitto).txt"}),
       req("event.conflict", {{"path", "a/b.txt"}, {"conflict_copy", "a/b (conflitto).txt"}})},
      {"incompatible name",
       engine_event(
           E::IncompatibleName{"x/a?b", platform::NameIssue::forbidden_char(U'?'), {}, {}}),
       req("event.incompatible_name",
           {{"remote_path", "x/a?b"},
            {"reason", "it contains the character ?, which is not allowed"}})},
      {"incompatible name, sized issue",
       engine_event(E::IncompatibleName{"n", platform::NameIssue::name_too_long(300, 255), {}, {}}),
       req("event.incompatible_name",
           {{"remote_path", "n"}, {"reason", "the name is too long for this computer"}})},
      {"rejected infected", engine_event(E::Rejected{"v.exe", engine::RejectReason::Infected}),
       req("event.rejected_infected", {{"path", "v.exe"}})},
      {"rejected too large",
       engine_event(E::Rejected{"big.iso", engine::RejectReason::TooLargeToScan}),
       req("event.rejected_too_large_to_scan", {{"path", "big.iso"}})},
      {"rejected", engine_event(E::Rejected{"r.doc", std::nullopt}),
       req("event.rejected", {{"path", "r.doc"}})},
      {"quota full", engine_event(E::QuotaFull{10, 10}), req("event.quota_full")},
      {"mass change", engine_event(mass(MassChangeKind::Delete, ChangeDirection::Upload, 120, {})),
       req("event.mass_change_pending.delete.upload", {{"count", "120"}})},
      {"mass change modify download",
       engine_event(mass(MassChangeKind::Modify, ChangeDirection::Download, 7, {})),
       req("event.mass_change_pending.modify.download", {{"count", "7"}})},
      {"mass change, one shared folder",
       engine_event(mass(MassChangeKind::Delete, ChangeDirection::Upload, 9, {"Team/Contratti"})),
       req("mass_delete.shared_one", {{"name", "Contratti"}})},
      {"mass change, shared folder with a trailing slash",
       engine_event(mass(MassChangeKind::Delete, ChangeDirection::Upload, 9, {"Team/Offerte/"})),
       req("mass_delete.shared_one", {{"name", "Offerte"}})},
      {"mass change, shared folder without a name",
       engine_event(mass(MassChangeKind::Delete, ChangeDirection::Upload, 9, {"//"})),
       req("mass_delete.shared_one", {{"name", "//"}})},
      {"mass change, two shared folders",
       engine_event(mass(MassChangeKind::Delete, ChangeDirection::Download, 9, {"A", "B/C"})),
       req("mass_delete.shared_many", {{"count", "2"}})},
      {"guard ransomware", engine_event(guard(1, 3)), req("event.upload_guard_ransomware")},
      {"guard encrypted", engine_event(guard(0, 3)), req("event.upload_guard_encrypted")},
      {"guard", engine_event(guard(0, 0)), req("event.upload_guard_triggered")},
      {"blocked ransomware family",
       engine_event(E::ItemError{"f", blocked(engine::BlockedReason::Ransomware, "lockbit")}),
       req("event.blocked.ransomware_family", {{"path", "f"}, {"family", "lockbit"}})},
      {"blocked ransomware",
       engine_event(E::ItemError{"f", blocked(engine::BlockedReason::Ransomware, std::nullopt)}),
       req("event.blocked.ransomware", {{"path", "f"}})},
      {"blocked macros, a family is only the ransomware's",
       engine_event(E::ItemError{"f", blocked(engine::BlockedReason::OfficeMacros, "x")}),
       req("event.blocked.office_macros", {{"path", "f"}})},
      {"blocked file type",
       engine_event(E::ItemError{"f", blocked(engine::BlockedReason::FileType, std::nullopt)}),
       req("event.blocked.file_type", {{"path", "f"}})},
      {"retries exhausted", engine_event(E::ItemError{"f", SyncError::RetriesExhausted{5}}),
       req("event.retries_exhausted", {{"path", "f"}})},
      {"network", engine_event(E::ItemError{"f", SyncError::Network{}}), std::nullopt},
      {"protocol", engine_event(E::ItemError{"f", SyncError::Protocol{}}), std::nullopt},
      {"server error",
       engine_event(E::ItemError{"f", SyncError::Server{protocol::ErrorCode::QuotaExceeded}}),
       req("event.item_error", {{"path", "f"}, {"reason", "The archive is full."}})},
      {"local error",
       engine_event(E::ItemError{"f", SyncError::LocalFs{platform::FsErrorKind::PermissionDenied}}),
       req("event.item_error", {{"path", "f"}, {"reason", "access denied"}})},
      {"modified while removed", engine_event(E::ModifiedWhileRemoved{"m"}),
       req("event.modified_while_removed", {{"path", "m"}})},
      {"renamed to excluded", engine_event(E::RenamedToExcluded{"a.tmp", "a.tmp (1)"}),
       req("event.renamed_to_excluded", {{"path", "a.tmp"}, {"new_name", "a.tmp (1)"}})},
      {"role restricted write",
       engine_event(E::RoleRestricted{"p", engine::RestrictedAction::Write}, "Marketing"),
       req("event.role_restricted_write", {{"space", "Marketing"}, {"path", "p"}})},
      {"role restricted delete, no space",
       engine_event(E::RoleRestricted{"p", engine::RestrictedAction::Delete}),
       req("event.role_restricted", {{"space", ""}, {"path", "p"}})},
      {"role restricted move",
       engine_event(E::RoleRestricted{"p", engine::RestrictedAction::Move}, "Team"),
       req("event.role_restricted", {{"space", "Team"}, {"path", "p"}})},
      {"local copy set aside", engine_event(E::LocalCopySetAside{"p", "Aside/p"}),
       req("event.local_copy_set_aside", {{"path", "p"}, {"aside", "Aside/p"}})},
      {"selective set aside", engine_event(E::SelectiveSetAside{"p", "Aside/p"}),
       req("event.selective_set_aside", {{"path", "p"}, {"aside", "Aside/p"}})},
      {"progress", engine_event(E::Progress{1, 2, 3, 4}), std::nullopt},
      {"item synced", engine_event(E::ItemSynced{}), std::nullopt},
      {"read-only violation", engine_event(E::ReadOnlyViolation{}), std::nullopt},
      {"locked", engine_event(E::Locked{"l"}), std::nullopt},
      {"space freed", engine_event(E::SpaceFreed{1, 2}), std::nullopt},

      {"workspace archived",
       notice(N::WorkspaceArchived{"Archivio/Team", service::state::ArchiveReason::Deselected},
              "Team"),
       req("event.workspace_archived.deselected", {{"space", "Team"}, {"path", "Archivio/Team"}})},
      {"workspace revoked, no space",
       notice(N::WorkspaceArchived{"A/T", service::state::ArchiveReason::Revoked}),
       req("event.workspace_archived.revoked", {{"space", ""}, {"path", "A/T"}})},
      {"workspaces unavailable", notice(N::WorkspacesUnavailable{}),
       req("event.workspaces_unavailable")},
      {"one share added", notice(N::SharesAdded{1, "Offerte", "Bruno"}),
       req("event.shares_added", {{"name", "Offerte"}, {"owner", "Bruno"}})},
      {"no share added", notice(N::SharesAdded{0, "", ""}),
       req("event.shares_added_many", {{"count", "0"}})},
      {"shares added", notice(N::SharesAdded{3, "x", "y"}),
       req("event.shares_added_many", {{"count", "3"}})},
      {"share revoked", notice(N::ShareRevoked{"Condivisi/Offerte"}),
       req("event.share_revoked", {{"name", "Condivisi/Offerte"}})},
      {"rights edit", notice(N::ShareRightsChanged{"S", true}),
       req("event.share_rights_changed.edit", {{"name", "S"}})},
      {"rights view", notice(N::ShareRightsChanged{"S", false}),
       req("event.share_rights_changed.view", {{"name", "S"}})},
      {"share folder removed", notice(N::ShareFolderRemoved{"Condivisi/S"}),
       req("event.share_folder_removed", {{"name", "Condivisi/S"}})},
      {"plesk removed", notice(N::PleskBackupRemoved{}), req("event.plesk_backup_removed")},
      {"plesk folder removed", notice(N::PleskBackupFolderRemoved{}),
       req("event.plesk_backup_folder_removed")},
      {"plesk no space, just past a unit",
       notice(N::PleskBackupNoSpace{5 * kGiB + 1, 5 * kGiB + 9 * kGiB / 10}),
       req("notify.plesk_backup_no_space", {{"required", "6"}, {"available", "5"}})},
      {"plesk no space, whole units", notice(N::PleskBackupNoSpace{2 * kGiB, kGiB - 1}),
       req("notify.plesk_backup_no_space", {{"required", "2"}, {"available", "0"}})},
      {"plesk choice", notice(N::PleskBackupChoice{}), req("event.plesk_backup_choice")},
      {"plesk archived", notice(N::PleskBackupArchived{"Archivio/Backup"}),
       req("event.plesk_backup_archived", {{"path", "Archivio/Backup"}})},
      {"module disabled", notice(N::ModuleDisabled{"trash"}), req("event.module_disabled.trash")},
      {"workspace renamed", notice(N::WorkspaceRenamed{"a", "b"}), std::nullopt},
      {"workspaces available", notice(N::WorkspacesAvailable{}), std::nullopt},
      {"wipe requested", notice(N::DeviceWipeRequested{}), std::nullopt},
      {"web to-do", notice(N::WebTodo{}), std::nullopt},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, so one run shows every
  // broken case by name.
  for (const Row& row : rows) {
    EXPECT_EQ(decide(row.event), row.expected) << row.name;
  }
}

// Calls state_detail_args directly, since the tray's status line relies on the same result as the
// notification does.
TEST(NotifyDecision, StoppedStatesNameTheirReasonOrWhatTheyCarry) {
  // The two optional details differ when they are empty. An empty minimum version gives the plain
  // key, as if none had been sent, while an empty new address still gives the key with the address
  // and an empty value. The legal acceptance row carries an address as well, but its key stays
  // plain and takes no argument.
  const std::vector<std::pair<Stop, TextRequest>> rows = {
      {Stop::NotEnabled{}, req("state.stopped.not_enabled")},
      {Stop::ClientTooOld{}, req("state.stopped.client_too_old")},
      {Stop::ClientTooOld{""}, req("state.stopped.client_too_old")},
      {Stop::ClientTooOld{"1.9"},
       req("state.stopped.client_too_old_version", {{"min_version", "1.9"}})},
      {Stop::ArchiveMoved{}, req("state.stopped.archive_moved")},
      {Stop::ArchiveMoved{""}, req("state.stopped.archive_moved_url", {{"new_url", ""}})},
      {Stop::ArchiveMoved{"https://n.example"},
       req("state.stopped.archive_moved_url", {{"new_url", "https://n.example"}})},
      {Stop::ServerError{}, req("state.stopped.server_error")},
      {Stop::LegalAcceptanceRequired{"https://t.example"},
       req("state.stopped.legal_acceptance_required")},
      {Stop::PleskBackupDisabled{}, req("state.stopped.plesk_backup_disabled")},
  };
  // The variant's name marks the failing row. Several rows share a reason, so the expected and
  // actual requests in the message tell them apart.
  for (const auto& [reason, expected] : rows) {
    EXPECT_EQ(app::notify::state_detail_args(reason), expected) << reason.variant_name();
  }
}

// Goes through the real catalogue, so it checks both the key chosen from the error's JSON view and
// the sentence stored under it. Rewording one of these sentences means updating the test.
TEST(NotifyDecision, ErrorDetailPicksTheKeyFromTheErrorsView) {
  const auto en = ui_text::UiLanguage::English;
  // One row for each way of building the key: from the server's code, from the fixed entry for
  // unknown server errors, from the kind of local failure, and from the source name itself for a
  // repeated conflict.
  const std::vector<std::pair<SyncError, std::string>> rows = {
      {SyncError::Server{protocol::ErrorCode::QuotaExceeded}, "The archive is full."},
      {SyncError::ServerUnknown{}, "unexpected archive error"},
      {SyncError::LocalFs{platform::FsErrorKind::Other}, "disk error"},
      {SyncError::RepeatedConflict{3},
       "the file went into conflict several times in a row: Velucarta waits for you to sort it "
       "out"},
  };
  // Compares the whole sentence, unlike the attempts check after the loop, which looks only for
  // the part containing the number.
  for (const auto& [error, expected] : rows) {
    EXPECT_EQ(app::notify::error_detail_text(en, error), expected) << error.variant_name();
  }
  // The attempts reach the text as their JSON form.
  EXPECT_NE(app::notify::error_detail_text(en, SyncError::RetriesExhausted{7}).find("(7 attempts"),
            std::string::npos);
}

// Keys are written out as plain strings here instead of being taken from request_for, so the
// mapping is also checked for keys that other parts may pass, such as "update.available".
TEST(NotifyDecision, CategoriesFollowTheKeysRest) {
  // Near misses matter as much as matches. "notify.device_wiped_later" must not pass for the wipe
  // key, "notify.conflict" keeps its first word and so misses the "conflict" row, and "event"
  // without its dot is not stripped. All three end in Errors, as does the empty key.
  const std::vector<std::pair<std::string, Category>> rows = {
      {"event.mass_change_pending.delete.upload", Category::AlwaysShown},
      {"mass_delete.shared_one", Category::AlwaysShown},
      {"mass_delete.shared_many", Category::AlwaysShown},
      {"event.upload_guard_triggered", Category::AlwaysShown},
      {"event.upload_guard_ransomware", Category::AlwaysShown},
      {"notify.device_wiped", Category::AlwaysShown},
      {"notify.device_wiped_later", Category::Errors},
      {"event.shares_added_many", Category::Shares},
      {"event.share_rights_changed.view", Category::Shares},
      {"event.share_revoked", Category::Revoked},
      {"event.share_folder_removed", Category::Revoked},
      {"event.plesk_backup_removed", Category::Revoked},
      {"event.plesk_backup_folder_removed", Category::Revoked},
      {"event.conflict", Category::Conflicts},
      {"event.local_copy_set_aside", Category::Conflicts},
      {"event.selective_set_aside", Category::Conflicts},
      {"event.item_error", Category::Errors},
      {"event.quota_full", Category::Errors},
      {"update.available", Category::Errors},
      {"notify.plesk_backup_no_space", Category::Errors},
      {"state.stopped.login_required", Category::Errors},
      // The rest of a key outside "event." is the whole key.
      {"conflict", Category::Conflicts},
      {"notify.conflict", Category::Errors},
      {"event", Category::Errors},
      {"", Category::Errors},
  };
  // The key itself labels a failure, which is enough because no key appears twice in the table.
  for (const auto& [key, expected] : rows) {
    EXPECT_EQ(app::notify::category_of(key), expected) << key;
  }
}

// Each row changes the settings in one respect and then asks about three groups of keys: those it
// must let through, those it must silence, and the always-shown ones, which no row may silence.
TEST(NotifyDecision, SwitchesAndSnoozeSilenceAllButTheAlwaysShownKeys) {
  // A fixed time in milliseconds, passed to may_show in place of a clock, so the snooze rows can
  // be placed exactly before, at and after it.
  constexpr std::uint64_t kNow = 1'700'000'000'000;
  // Starts from default settings, where every switch is absent and counts as on, and applies a
  // single change. Whatever a row silences is therefore due to that change alone.
  const auto with = [](auto change) {
    Settings settings;
    change(settings);
    return settings;
  };
  // `shown` and `silenced` need not cover all the keys; they name the ones that tell this row's
  // rule from its neighbours'. An empty list skips that check.
  struct SwitchRow {
    const char* name;
    Settings settings;
    std::vector<std::string> shown;
    std::vector<std::string> silenced;
  };
  // Tested against every row, including the master switch off and an active snooze, the two that
  // silence everything else. One key stands for each always-shown family.
  const std::vector<std::string> always = {"event.upload_guard_triggered", "mass_delete.shared_one",
                                           "event.mass_change_pending.modify.download",
                                           "notify.device_wiped"};
  // The snooze rows mark out the boundary: an hour ahead silences, while a snooze ending exactly
  // at kNow, one millisecond earlier, or at a negative time does not. The rows that turn off a
  // single category also list a key from another category as shown, to prove that each switch
  // silences only its own.
  const std::vector<SwitchRow> rows = {
      {"every switch absent",
       Settings{},
       {"event.conflict", "event.share_revoked", "event.shares_added", "event.item_error",
        "update.available"},
       {}},
      {"all switched on explicitly",
       with([](Settings& s) {
         s.notifications = s.notify_shares = s.notify_revoked = true;
         s.notify_conflicts = s.notify_errors = true;
       }),
       {"event.conflict", "event.share_revoked", "event.shares_added", "event.item_error"},
       {}},
      {"master off",
       with([](Settings& s) { s.notifications = false; }),
       {},
       {"event.conflict", "event.share_revoked", "event.item_error", "update.available"}},
      {"snoozed an hour ahead",
       with([&](Settings& s) { s.notify_snooze_until_ms = kNow + 3'600'000; }),
       {},
       {"event.conflict", "event.item_error", "event.shares_added"}},
      {"snoozed until this very moment",
       with([&](Settings& s) { s.notify_snooze_until_ms = kNow; }),
       {"event.conflict"},
       {}},
      {"snooze in the past",
       with([&](Settings& s) { s.notify_snooze_until_ms = kNow - 1; }),
       {"event.conflict", "event.item_error"},
       {}},
      {"snooze negative",
       with([](Settings& s) { s.notify_snooze_until_ms = -5; }),
       {"event.conflict"},
       {}},
      {"conflicts off",
       with([](Settings& s) { s.notify_conflicts = false; }),
       {"event.item_error", "event.share_revoked"},
       {"event.conflict", "event.local_copy_set_aside", "event.selective_set_aside"}},
      {"errors off",
       with([](Settings& s) { s.notify_errors = false; }),
       {"event.conflict"},
       {"event.item_error", "event.quota_full", "update.available", "notify.plesk_backup_no_space",
        "state.stopped.client_too_old_version"}},
      {"shares off",
       with([](Settings& s) { s.notify_shares = false; }),
       {"event.share_revoked"},
       {"event.shares_added", "event.share_rights_changed.edit"}},
      {"revoked off",
       with([](Settings& s) { s.notify_revoked = false; }),
       {"event.shares_added"},
       {"event.share_revoked", "event.share_folder_removed", "event.plesk_backup_removed"}},
  };
  // Row name and key are both printed, since one row checks many keys.
  for (const SwitchRow& row : rows) {
    for (const std::string& key : row.shown) {
      EXPECT_TRUE(app::notify::may_show(row.settings, key, kNow)) << row.name << ": " << key;
    }
    // Repeated for each row instead of once, because the promise is that these keys show under any
    // combination of settings tried here.
    for (const std::string& key : always) {
      EXPECT_TRUE(app::notify::may_show(row.settings, key, kNow)) << row.name << ": " << key;
    }
    // The same time is used as for the shown keys, so only the settings and the key can account
    // for the different answer.
    for (const std::string& key : row.silenced) {
      EXPECT_FALSE(app::notify::may_show(row.settings, key, kNow)) << row.name << ": " << key;
    }
  }
}

// Follows one limiter through a timeline of mixed errors. The calls depend on each other: moving
// or removing one changes what the later ones should answer.
TEST(NotifyDecision, GenericItemErrorsAreLimitedToOneAMinute) {
  SettingsOnce settings(english());
  // Kept for the whole test, unlike in decide, because the limit shows only when the same limiter
  // sees several errors.
  ErrorLimit limit;
  // Four kinds of generic error on four different paths, to show that they share a single limit
  // instead of having one per kind or per file.
  const auto server = engine_event(E::ItemError{"a", SyncError::Server{}});
  const auto local = engine_event(E::ItemError{"b", SyncError::LocalFs{}});
  const auto conflict = engine_event(E::ItemError{"c", SyncError::RepeatedConflict{2}});
  const auto unknown = engine_event(E::ItemError{"d", SyncError::ServerUnknown{}});
  // These two lie outside the limit for opposite reasons: exhausted retries always give a text, a
  // network error never does.
  const auto exhausted = engine_event(E::ItemError{"e", SyncError::RetriesExhausted{3}});
  const auto network = engine_event(E::ItemError{"f", SyncError::Network{}});
  // Reduces the answer to whether there is a request. The time goes to the limiter as given, so no
  // test has to wait.
  const auto decided = [&](const service::ServiceEvent& event, std::uint64_t at) {
    return app::notify::request_for(event, settings, limit, at).has_value();
  };
  // The first generic error passes at once and starts the minute that the next checks measure
  // from.
  EXPECT_TRUE(decided(server, 1'000));
  EXPECT_FALSE(decided(local, 31'000));  // 30 s later
  // Neither counts against the limit nor is held back by it.
  EXPECT_TRUE(decided(exhausted, 32'000));
  // No text here comes from the error being a network one, not from the limiter: it would give
  // none at any time.
  EXPECT_FALSE(decided(network, 33'000));
  EXPECT_FALSE(decided(conflict, 60'999));  // 59.999 s after the first: not a whole minute
  // This pass starts a new minute at 62'000. The error refused at 60'999 did not push the wait
  // further, or this one would be refused too.
  EXPECT_TRUE(decided(unknown, 62'000));    // 61 s after the first
  // The same millisecond as the pass just before it, so the wait already applies with no time
  // elapsed.
  EXPECT_FALSE(decided(server, 62'000));
  // Exactly 60'000 ms after the last pass at 62'000: a full minute is enough, it need not be
  // exceeded.
  EXPECT_TRUE(decided(conflict, 122'000));
}

// Makes sure that deciding about frequent events, such as progress reports, does not load the
// settings. The check is about when they are loaded, not about which text comes out.
TEST(NotifyDecision, OnlyEventsThatGiveATextReadTheSettings) {
  // Shared by all the calls below, because the last check needs the limiter already used by the
  // one before it.
  ErrorLimit limit;
  const auto read_for = [&](const service::ServiceEvent& event) {
    // Built from a loading function on purpose: SettingsOnce made from ready settings reports them
    // as loaded from the start, and every check would be true.
    SettingsOnce settings([] { return english(); });
    (void)app::notify::request_for(event, settings, limit, 0);
    // Turns true only when something asked for the settings during request_for, here for the
    // language of an error's sentence.
    return settings.loaded();
  };
  // Has no overload of its own, so it ends in the catch-all without touching settings or limiter.
  EXPECT_FALSE(read_for(engine_event(E::Progress{1, 2, 3, 4})));
  EXPECT_FALSE(read_for(engine_event(E::Conflict{"a", "b"})));  // its text needs no language
  // The first generic error at time 0 passes the limiter and needs a translated reason, so the
  // settings are loaded. It also uses up the turn, which is what makes the same event at the same
  // time fail to load them in the next check.
  EXPECT_TRUE(read_for(engine_event(E::ItemError{"a", SyncError::Server{}})));
  // Held back by the limit: nothing to write, nothing read.
  EXPECT_FALSE(read_for(engine_event(E::ItemError{"a", SyncError::Server{}})));
}

}  // namespace notify_decision_test
}  // namespace
