/*
 * Pins the JSON text of engine events against literal strings. A single table pairs each event
 * with the exact text expected from `to_json_text`, and one loop compares them all while noting
 * which variant each row covers. A second loop then fails for any variant that no row used, so the
 * table has to grow along with the variant list. Nested values such as states, stop reasons, name
 * issues and item errors are checked through the events that carry them, which also covers the
 * conversions those events rely on.
 */
#include "engine/engine_event.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/state_json.h"
#include "protocol/compact_json.h"

namespace engine {
namespace {
namespace engine_event_test {

using protocol::ChangeDirection;
using protocol::ErrorCode;
using protocol::MassChangeKind;
using protocol::ReadOnlyReason;
using E = EngineEvent;
using platform::FsErrorKind;
using platform::NameIssue;

// One row of the table. Rows are written as plain brace lists, so the order of the two members
// matters: the event comes first, its text second. Staying an aggregate is what lets a row be
// written without a constructor call.
struct Case {
  // Rows name a single case such as `E::Locked{...}`, which converts to the whole event here. The
  // active alternative set by that conversion is what `index()` reports later on.
  EngineEvent event;
  // Mostly written as raw literals, so backslashes and quotes stand exactly as they appear in the
  // output. In the last row the event holds a real line break, while the expected text holds a
  // backslash followed by the letter n.
  std::string json;
};

// Saves spelling out the nesting of a reason inside a stopped state inside an event. A reason
// without data is expected as a bare text, such as "not_enabled"; one with data becomes an object
// keyed by its name, as in {"client_too_old":{"min_version":"2.0"}}. When that data is absent the
// object stays and its member is null.
SyncState stopped(StopReason reason) { return SyncState::Stopped{std::move(reason)}; }

// Gives every item error the same path, so the rows differ only in the "error" object. The path
// contains a slash, which must come out unescaped: the expected text reads "a/b.txt".
E::ItemError item_error(SyncError error) { return {"a/b.txt", std::move(error)}; }

// The comparison is on text, not on parsed JSON, so member order, the lack of spaces and the
// difference between a null member and a missing one all count. Reordering members in a layout
// therefore fails here even though a JSON parser would see an equivalent object. When the format
// changes on purpose, the front end that reads these texts has to change with the expected
// strings.
TEST(EngineEventJson, EveryVariantIsWrittenAsTheFrontEndReadsIt) {
  // Several rows exist for their edge values. The quota row with 18446744073709551615, the largest
  // 64-bit unsigned number, fails if a count ever passes through a signed or floating-point type.
  // A total of 0 and an absent total must stay distinct, as 0 and null. Absent members follow two
  // rules: the conflict copy of a read-only violation is written as null, while the reason of a
  // rejection disappears. A blocked error mixes both, with a null message but no "family" or
  // "blocked_by" when they are absent.
  const std::vector<Case> cases = {
      // The states, pause reasons and stop reasons.
      {E::StateChanged{SyncState::Idle{}}, R"({"type":"state_changed","state":{"state":"idle"}})"},
      {E::StateChanged{SyncState::Syncing{}}, R"({"type":"state_changed","state":{"state":"syncing"}})"},
      {E::StateChanged{SyncState::Offline{}}, R"({"type":"state_changed","state":{"state":"offline"}})"},
      {E::StateChanged{SyncState::KeychainUnavailable{}},
       R"({"type":"state_changed","state":{"state":"keychain_unavailable"}})"},
      {E::StateChanged{SyncState::Paused{PauseReason::QuotaFull}},
       R"({"type":"state_changed","state":{"state":"paused","reason":"quota_full"}})"},
      {E::StateChanged{SyncState::Paused{PauseReason::StorageFull}},
       R"({"type":"state_changed","state":{"state":"paused","reason":"storage_full"}})"},
      {E::StateChanged{SyncState::Paused{PauseReason::Maintenance}},
       R"({"type":"state_changed","state":{"state":"paused","reason":"maintenance"}})"},
      {E::StateChanged{SyncState::Paused{PauseReason::MassChangePending}},
       R"({"type":"state_changed","state":{"state":"paused","reason":"mass_change_pending"}})"},
      {E::StateChanged{SyncState::Paused{PauseReason::User}},
       R"({"type":"state_changed","state":{"state":"paused","reason":"user"}})"},
      {E::StateChanged{SyncState::Paused{PauseReason::SpaceNotConfigured}},
       R"({"type":"state_changed","state":{"state":"paused","reason":"space_not_configured"}})"},
      {E::StateChanged{stopped(StopReason::NotEnabled{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"not_enabled"}})"},
      {E::StateChanged{stopped(StopReason::DeviceRevoked{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"device_revoked"}})"},
      {E::StateChanged{stopped(StopReason::DeviceWipe{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"device_wipe"}})"},
      {E::StateChanged{stopped(StopReason::LoginRequired{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"login_required"}})"},
      {E::StateChanged{stopped(StopReason::ClientTooOld{"2.0"})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"client_too_old":{"min_version":"2.0"}}}})"},
      {E::StateChanged{stopped(StopReason::ClientTooOld{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"client_too_old":{"min_version":null}}}})"},
      {E::StateChanged{stopped(StopReason::ArchiveMoved{"https://nuovo.example"})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"archive_moved":{"new_url":"https://nuovo.example"}}}})"},
      {E::StateChanged{stopped(StopReason::ArchiveMoved{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"archive_moved":{"new_url":null}}}})"},
      {E::StateChanged{stopped(StopReason::LocalRootUnavailable{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"local_root_unavailable"}})"},
      {E::StateChanged{stopped(StopReason::TwoFactorSetupRequired{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"two_factor_setup_required"}})"},
      {E::StateChanged{stopped(StopReason::EmailNotVerified{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"email_not_verified"}})"},
      {E::StateChanged{stopped(StopReason::ServerError{ErrorCode::Internal, {}, 500, {}})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"server_error":{"code":"internal","raw_code":null,"http_status":500,"message":null}}}})"},
      {E::StateChanged{stopped(StopReason::ServerError{ErrorCode::Unknown, "weird", 418, "Niente tè"})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"server_error":{"code":"unknown","raw_code":"weird","http_status":418,"message":"Niente tè"}}}})"},
      {E::StateChanged{stopped(StopReason::SyncUnavailable{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"sync_unavailable"}})"},
      {E::StateChanged{stopped(StopReason::TwoFactorReauthRequired{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"two_factor_reauth_required"}})"},
      {E::StateChanged{stopped(StopReason::OrganizationSuspended{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"organization_suspended"}})"},
      {E::StateChanged{stopped(StopReason::IpNotAllowed{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"ip_not_allowed"}})"},
      {E::StateChanged{stopped(StopReason::LegalAcceptanceRequired{"https://x.example/termini"})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"legal_acceptance_required":{"url":"https://x.example/termini"}}}})"},
      {E::StateChanged{stopped(StopReason::LegalAcceptanceRequired{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":{"legal_acceptance_required":{"url":null}}}})"},
      {E::StateChanged{stopped(StopReason::WorkspaceAccessRevoked{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"workspace_access_revoked"}})"},
      {E::StateChanged{stopped(StopReason::ShareRevoked{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"share_revoked"}})"},
      {E::StateChanged{stopped(StopReason::PleskBackupDisabled{})},
       R"({"type":"state_changed","state":{"state":"stopped","reason":"plesk_backup_disabled"}})"},

      {E::Progress{2, 1, 0, 5},
       R"({"type":"progress","pending_uploads":2,"pending_downloads":1,"bytes_done":0,"bytes_total":5})"},
      {E::AttentionResolved{"docs/old"}, R"({"type":"attention_resolved","path":"docs/old"})"},
      {E::ItemSynced{"a.txt", ChangeDirection::Upload, SyncAction::Created},
       R"({"type":"item_synced","path":"a.txt","direction":"upload","action":"created"})"},
      {E::ItemSynced{"a.txt", ChangeDirection::Download, SyncAction::Modified},
       R"({"type":"item_synced","path":"a.txt","direction":"download","action":"modified"})"},
      {E::ItemSynced{"b", ChangeDirection::Download, SyncAction::Moved},
       R"({"type":"item_synced","path":"b","direction":"download","action":"moved"})"},
      {E::ItemSynced{"b", ChangeDirection::Upload, SyncAction::Deleted},
       R"({"type":"item_synced","path":"b","direction":"upload","action":"deleted"})"},
      {E::Conflict{"a.txt", "a (copia).txt"},
       R"({"type":"conflict","path":"a.txt","conflict_copy":"a (copia).txt"})"},

      // Name issues, each code; the parent members only when present.
      {E::IncompatibleName{"/x/a:b", NameIssue::forbidden_char(U':'), "n7", "https://w.example/n7"},
       R"({"type":"incompatible_name","remote_path":"/x/a:b","issue":{"code":"forbidden_char","ch":":"},"remote_parent_id":"n7","remote_parent_web_url":"https://w.example/n7"})"},
      {E::IncompatibleName{"/x/a", NameIssue::empty(), {}, {}},
       R"({"type":"incompatible_name","remote_path":"/x/a","issue":{"code":"empty"}})"},
      {E::IncompatibleName{"/a", NameIssue::dot_name(), "0", {}},
       R"({"type":"incompatible_name","remote_path":"/a","issue":{"code":"dot_name"},"remote_parent_id":"0"})"},
      {E::IncompatibleName{"/a", NameIssue::forbidden_char(U'è'), {}, "https://w.example"},
       R"({"type":"incompatible_name","remote_path":"/a","issue":{"code":"forbidden_char","ch":"è"},"remote_parent_web_url":"https://w.example"})"},
      {E::IncompatibleName{"/a", [] { auto i = NameIssue::control_char(); i.ch = 1; return i; }(), {}, {}},
       R"({"type":"incompatible_name","remote_path":"/a","issue":{"code":"control_char"}})"},
      {E::IncompatibleName{"/CON", NameIssue::reserved_name(), {}, {}},
       R"({"type":"incompatible_name","remote_path":"/CON","issue":{"code":"reserved_name"}})"},
      {E::IncompatibleName{"/a.", NameIssue::trailing_dot_or_space(), {}, {}},
       R"({"type":"incompatible_name","remote_path":"/a.","issue":{"code":"trailing_dot_or_space"}})"},
      {E::IncompatibleName{"/a", NameIssue::name_too_long(300, 255), {}, {}},
       R"({"type":"incompatible_name","remote_path":"/a","issue":{"code":"name_too_long","len":300,"max":255}})"},
      {E::IncompatibleName{"/a", NameIssue::path_too_long(5000, 4095), {}, {}},
       R"({"type":"incompatible_name","remote_path":"/a","issue":{"code":"path_too_long","len":5000,"max":4095}})"},
      {E::IncompatibleName{"/A", NameIssue::collision("a"), {}, {}},
       R"({"type":"incompatible_name","remote_path":"/A","issue":{"code":"collision","other":"a"}})"},

      {E::Scanning{"v.mp4"}, R"({"type":"scanning","path":"v.mp4"})"},
      {E::Rejected{"x.exe", RejectReason::Infected},
       R"({"type":"rejected","path":"x.exe","reason":"infected"})"},
      {E::Rejected{"big.zip", RejectReason::TooLargeToScan},
       R"({"type":"rejected","path":"big.zip","reason":"too_large_to_scan"})"},
      {E::Rejected{"x.exe", {}}, R"({"type":"rejected","path":"x.exe"})"},
      {E::ReadOnlyViolation{"c.pdf", ReadOnlyReason::LegalHold, "c (copia).pdf"},
       R"({"type":"read_only_violation","path":"c.pdf","reason":"legal_hold","conflict_copy":"c (copia).pdf"})"},
      {E::ReadOnlyViolation{"c.pdf", ReadOnlyReason::PleskBackup, {}},
       R"({"type":"read_only_violation","path":"c.pdf","reason":"plesk_backup","conflict_copy":null})"},
      {E::QuotaFull{10, 20}, R"({"type":"quota_full","used":10,"total":20})"},
      {E::QuotaFull{10, {}}, R"({"type":"quota_full","used":10,"total":null})"},
      {E::QuotaUpdated{18446744073709551615ull, 0},
       R"({"type":"quota_updated","used":18446744073709551615,"total":0})"},
      {E::QuotaUpdated{0, {}}, R"({"type":"quota_updated","used":0,"total":null})"},

      // "paths" is never written; "shared_folders" only when there are some.
      {E::MassChangePending{"m1", MassChangeKind::Delete, ChangeDirection::Upload, 60, {"a", "b"},
                            {"Condivisa"}, {"a", "b", "c"}},
       R"({"type":"mass_change_pending","id":"m1","kind":"delete","direction":"upload","count":60,"sample_paths":["a","b"],"shared_folders":["Condivisa"]})"},
      {E::MassChangePending{"m2", MassChangeKind::Modify, ChangeDirection::Download, 0, {}, {}, {"a"}},
       R"({"type":"mass_change_pending","id":"m2","kind":"modify","direction":"download","count":0,"sample_paths":[]})"},

      {E::UploadGuardTriggered{52, 1, 2, 3, {"a.docx", "b.docx"}},
       R"({"type":"upload_guard_triggered","modified":52,"suspicious":1,"ransomware":2,"encrypted":3,"sample_paths":["a.docx","b.docx"]})"},
      {E::Locked{"open.xlsx"}, R"({"type":"locked","path":"open.xlsx"})"},

      // Every item error source, with present and absent optionals.
      {item_error(SyncError::Server{ErrorCode::NameConflict}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"server","code":"name_conflict"}})"},
      {item_error(SyncError::ServerUnknown{"x_new", 499, "Nuovo"}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"server_unknown","raw_code":"x_new","http_status":499,"message":"Nuovo"}})"},
      {item_error(SyncError::ServerUnknown{}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"server_unknown","raw_code":null,"http_status":null,"message":null}})"},
      {item_error(SyncError::Blocked{BlockedReason::Ransomware, {}, "lockbit", "av"}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"blocked","reason":"ransomware","message":null,"family":"lockbit","blocked_by":"av"}})"},
      {item_error(SyncError::Blocked{BlockedReason::OfficeMacros, "Macro", {}, {}}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"blocked","reason":"office_macros","message":"Macro"}})"},
      {item_error(SyncError::Blocked{BlockedReason::FileType, {}, {}, "policy"}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"blocked","reason":"file_type","message":null,"blocked_by":"policy"}})"},
      {item_error(SyncError::Blocked{BlockedReason::Unknown, {}, {}, {}}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"blocked","reason":"unknown","message":null}})"},
      {item_error(SyncError::RetriesExhausted{10}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"retries_exhausted","attempts":10}})"},
      {item_error(SyncError::RepeatedConflict{3}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"repeated_conflict","copies":3}})"},
      {item_error(SyncError::Network{}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"network"}})"},
      {item_error(SyncError::Protocol{}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"protocol"}})"},
      {item_error(SyncError::LocalFs{FsErrorKind::Symlink}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"local_fs","kind":"symlink"}})"},
      {item_error(SyncError::LocalFs{FsErrorKind::PermissionDenied}),
       R"({"type":"item_error","path":"a/b.txt","error":{"source":"local_fs","kind":"permission_denied"}})"},

      {E::FullResync{}, R"({"type":"full_resync"})"},
      {E::ModifiedWhileRemoved{"d.txt"}, R"({"type":"modified_while_removed","path":"d.txt"})"},
      {E::RenamedToExcluded{"e.txt", "e.tmp"},
       R"({"type":"renamed_to_excluded","path":"e.txt","new_name":"e.tmp"})"},
      {E::RoleRestricted{"f", RestrictedAction::Move},
       R"({"type":"role_restricted","path":"f","action":"move"})"},
      {E::RoleRestricted{"f", RestrictedAction::Delete},
       R"({"type":"role_restricted","path":"f","action":"delete"})"},
      {E::RoleRestricted{"f", RestrictedAction::Write},
       R"({"type":"role_restricted","path":"f","action":"write"})"},
      {E::LocalCopySetAside{"g.txt", "/copie/g.txt"},
       R"({"type":"local_copy_set_aside","path":"g.txt","aside":"/copie/g.txt"})"},
      {E::CrossPerimeterMove{"h.txt", true},
       R"({"type":"cross_perimeter_move","path":"h.txt","waiting":true})"},
      {E::CrossPerimeterMove{"h.txt", false},
       R"({"type":"cross_perimeter_move","path":"h.txt","waiting":false})"},
      {E::SelectiveSetAside{"i", "/copie/i"},
       R"({"type":"selective_set_aside","path":"i","aside":"/copie/i"})"},
      {E::SpaceFreed{3, 4096}, R"({"type":"space_freed","files":3,"bytes":4096})"},
      // Texts are escaped as JSON strings.
      {E::Locked{"quote\"back\\slash\nline"}, R"({"type":"locked","path":"quote\"back\\slash\nline"})"},
  };

  // One flag per alternative, sized from `kCaseCount` rather than from the table, so a variant
  // without a row still has a flag that stays false. Many rows may share a flag: all the state
  // rows set number 0.
  std::vector<bool> variant_seen(EngineEvent::kCaseCount, false);
  // Rows are independent of each other, so their order in the table carries no meaning and a new
  // row can go next to its relatives.
  for (const Case& c : cases) {
    // A mismatch is recorded and the loop goes on, so one run lists every row that differs instead
    // of stopping at the first. The failure prints both texts, which is enough to find the row,
    // since the loop adds no row number.
    EXPECT_EQ(to_json_text(c.event), c.json);
    // Set whether or not the texts matched, because the flag records only that a row exists. A
    // wrong text is thus reported once, by the comparison, and not a second time as a missing
    // variant.
    variant_seen[c.event.index()] = true;
  }
  // Catches a variant that was added to the list, the name tables and the layouts but got no row
  // here. If the only SpaceFreed row were removed, for example, every remaining comparison could
  // still pass, and flag 22 would be the one left false. The check is per variant: it does not
  // notice a missing enum value, reason or optional combination, so those rows have to be added by
  // hand.
  for (std::size_t i = 0; i < variant_seen.size(); ++i) {
    // The number printed is the zero-based position in `EngineEventCases::Variant`: 0 is
    // StateChanged, 15 is FullResync and 22 is SpaceFreed. The same number indexes the name
    // tables, so it can be looked up there as well.
    EXPECT_TRUE(variant_seen[i]) << "no case for variant " << i;
  }
}

}  // namespace engine_event_test
}  // namespace
}  // namespace engine
