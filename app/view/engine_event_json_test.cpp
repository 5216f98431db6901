#include "app/view/engine_event_json.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/view/notice_json.h"
#include "service/service_event.h"
#include "testing/golden_json.h"

namespace app::view {
namespace {
namespace view_engine_event_json_test {

using engine::EngineEvent;
using engine::PauseReason;
using engine::StopReason;
using engine::SyncState;
using E = engine::EngineEventCases;
using S = engine::SyncStateCases;
using R = engine::StopReasonCases;
using platform::NameIssue;
using protocol::ChangeDirection;
using protocol::ErrorCode;
using ::test_support::expect_golden;

service::ServiceEvent member_event(EngineEvent event) {
  return {"personal", std::nullopt, std::move(event)};
}

// Each row is what the page reads from "engine-event" for one engine event.
TEST(PageEventJson, GoldenEvents) {
  struct Case {
    const char* label;
    service::ServiceEvent event;
    std::string golden;
  };
  const std::vector<Case> cases = {
      {"the fleet's own state has no envelope",
       {std::nullopt, std::nullopt, EngineEvent(E::StateChanged{SyncState(S::Idle{})})},
       R"({"type":"state_changed","state":{"state":"idle"}})"},
      {"a member's event: perimeter, space, then the engine's form",
       {"ws:7", "Team", EngineEvent(E::Locked{"Team/a.docx"})},
       R"({"perimeter":"ws:7","space":"Team","type":"locked","path":"Team/a.docx"})"},
      {"full_resync has no member after type", member_event(E::FullResync{}),
       R"({"perimeter":"personal","type":"full_resync"})"},
      {"progress counts", member_event(E::Progress{3, 4, 1, 10}),
       R"({"perimeter":"personal","type":"progress","pending_uploads":3,"pending_downloads":4,"bytes_done":1,"bytes_total":10})"},
      {"item_synced's action is a local change kind",
       member_event(E::ItemSynced{"a.txt", ChangeDirection::Download, engine::SyncAction::Moved}),
       R"({"perimeter":"personal","type":"item_synced","path":"a.txt","direction":"download","action":"moved"})"},
      {"role_restricted's action is a restricted action",
       member_event(E::RoleRestricted{"a.txt", engine::RestrictedAction::Delete}),
       R"({"perimeter":"personal","type":"role_restricted","path":"a.txt","action":"delete"})"},
      {"incompatible_name without a parent leaves both parent members out",
       member_event(E::IncompatibleName{"x/a:b", NameIssue::forbidden_char(U':'), {}, {}}),
       R"({"perimeter":"personal","type":"incompatible_name","remote_path":"x/a:b","issue":{"code":"forbidden_char","ch":":"}})"},
      {"incompatible_name with its parent",
       member_event(
           E::IncompatibleName{"x/a", NameIssue::collision("A"), "n7", "https://w.example/n7"}),
       R"({"perimeter":"personal","type":"incompatible_name","remote_path":"x/a","issue":{"code":"collision","other":"A"},"remote_parent_id":"n7","remote_parent_web_url":"https://w.example/n7"})"},
      {"a forbidden character outside the first plane is four bytes of UTF-8",
       member_event(E::IncompatibleName{"x", NameIssue::forbidden_char(U'\U0001F600'), {}, {}}),
       "{\"perimeter\":\"personal\",\"type\":\"incompatible_name\",\"remote_path\":\"x\",\"issue\":"
       "{\"code\":\"forbidden_char\",\"ch\":\"\xF0\x9F\x98\x80\"}}"},
      {"a control character is never written",
       member_event(E::IncompatibleName{"x",
                                        [] {
                                          auto i = NameIssue::control_char();
                                          i.ch = 7;
                                          return i;
                                        }(),
                                        {},
                                        {}}),
       R"({"perimeter":"personal","type":"incompatible_name","remote_path":"x","issue":{"code":"control_char"}})"},
      {"rejected without a verdict has only its path",
       member_event(E::Rejected{"x.exe", std::nullopt}),
       R"({"perimeter":"personal","type":"rejected","path":"x.exe"})"},
      {"rejected with its verdict",
       member_event(E::Rejected{"big.zip", engine::RejectReason::TooLargeToScan}),
       R"({"perimeter":"personal","type":"rejected","path":"big.zip","reason":"too_large_to_scan"})"},
      {"read_only_violation writes an absent conflict copy as null",
       member_event(E::ReadOnlyViolation{"a", protocol::ReadOnlyReason::LegalHold, std::nullopt}),
       R"({"perimeter":"personal","type":"read_only_violation","path":"a","reason":"legal_hold","conflict_copy":null})"},
      {"quota_full without a total writes null", member_event(E::QuotaFull{5, std::nullopt}),
       R"({"perimeter":"personal","type":"quota_full","used":5,"total":null})"},
      {"mass_change_pending without shared folders leaves them out",
       member_event(E::MassChangePending{"m1",
                                         protocol::MassChangeKind::Delete,
                                         ChangeDirection::Upload,
                                         60,
                                         {"a", "b"},
                                         {},
                                         {"a", "b", "c"}}),
       R"({"perimeter":"personal","type":"mass_change_pending","id":"m1","kind":"delete","direction":"upload","count":60,"sample_paths":["a","b"]})"},
      {"mass_change_pending with one shared folder",
       member_event(E::MassChangePending{"m2",
                                         protocol::MassChangeKind::Modify,
                                         ChangeDirection::Download,
                                         1,
                                         {},
                                         {"Condivisi con me/Q"},
                                         {}}),
       R"({"perimeter":"personal","type":"mass_change_pending","id":"m2","kind":"modify","direction":"download","count":1,"sample_paths":[],"shared_folders":["Condivisi con me/Q"]})"},
      {"an item error inside its event",
       member_event(E::ItemError{"a", engine::SyncError(engine::SyncErrorCases::LocalFs{
                                          platform::FsErrorKind::NoSpace})}),
       R"({"perimeter":"personal","type":"item_error","path":"a","error":{"source":"local_fs","kind":"no_space"}})"},
      {"texts are escaped once, the standard way",
       member_event(E::Conflict{"a\"b\\c\nd\x01.txt", "è €.txt"}),
       "{\"perimeter\":\"personal\",\"type\":\"conflict\",\"path\":\"a\\\"b\\\\c\\nd\\u0001.txt\","
       "\"conflict_copy\":\"è €.txt\"}"},
      {"the pause reason and the event share a text but not a place",
       member_event(E::StateChanged{SyncState(S::Paused{PauseReason::MassChangePending})}),
       R"({"perimeter":"personal","type":"state_changed","state":{"state":"paused","reason":"mass_change_pending"}})"},
  };
  for (const Case& c : cases) expect_golden(service_event_value(c.event), c.golden, c.label);
}

TEST(PageEventJson, GoldenStates) {
  const auto stopped = [](StopReason reason) { return SyncState(S::Stopped{std::move(reason)}); };
  struct Case {
    SyncState state;
    std::string golden;
  };
  const std::vector<Case> cases = {
      {SyncState(S::Idle{}), R"({"state":"idle"})"},
      {SyncState(S::Syncing{}), R"({"state":"syncing"})"},
      {SyncState(S::Offline{}), R"({"state":"offline"})"},
      {SyncState(S::KeychainUnavailable{}), R"({"state":"keychain_unavailable"})"},
      {SyncState(S::Paused{PauseReason::QuotaFull}), R"({"state":"paused","reason":"quota_full"})"},
      {SyncState(S::Paused{PauseReason::SpaceNotConfigured}),
       R"({"state":"paused","reason":"space_not_configured"})"},
      {stopped(R::NotEnabled{}), R"({"state":"stopped","reason":"not_enabled"})"},
      {stopped(R::DeviceRevoked{}), R"({"state":"stopped","reason":"device_revoked"})"},
      {stopped(R::DeviceWipe{}), R"({"state":"stopped","reason":"device_wipe"})"},
      {stopped(R::LoginRequired{}), R"({"state":"stopped","reason":"login_required"})"},
      {stopped(R::ClientTooOld{"1.9.0"}),
       R"({"state":"stopped","reason":{"client_too_old":{"min_version":"1.9.0"}}})"},
      {stopped(R::ClientTooOld{}),
       R"({"state":"stopped","reason":{"client_too_old":{"min_version":null}}})"},
      {stopped(R::ArchiveMoved{}),
       R"({"state":"stopped","reason":{"archive_moved":{"new_url":null}}})"},
      {stopped(R::ArchiveMoved{"https://nuovo.example"}),
       R"({"state":"stopped","reason":{"archive_moved":{"new_url":"https://nuovo.example"}}})"},
      {stopped(R::LocalRootUnavailable{}),
       R"({"state":"stopped","reason":"local_root_unavailable"})"},
      {stopped(R::TwoFactorSetupRequired{}),
       R"({"state":"stopped","reason":"two_factor_setup_required"})"},
      {stopped(R::EmailNotVerified{}), R"({"state":"stopped","reason":"email_not_verified"})"},
      {stopped(R::ServerError{ErrorCode::Internal, std::nullopt, 500, std::nullopt}),
       R"({"state":"stopped","reason":{"server_error":{"code":"internal","raw_code":null,"http_status":500,"message":null}}})"},
      {stopped(R::ServerError{ErrorCode::match_wire_name("quota_warp"), "quota_warp", 409,
                              "Spazio riservato"}),
       R"({"state":"stopped","reason":{"server_error":{"code":"unknown","raw_code":"quota_warp","http_status":409,"message":"Spazio riservato"}}})"},
      {stopped(R::SyncUnavailable{}), R"({"state":"stopped","reason":"sync_unavailable"})"},
      {stopped(R::TwoFactorReauthRequired{}),
       R"({"state":"stopped","reason":"two_factor_reauth_required"})"},
      {stopped(R::OrganizationSuspended{}),
       R"({"state":"stopped","reason":"organization_suspended"})"},
      {stopped(R::IpNotAllowed{}), R"({"state":"stopped","reason":"ip_not_allowed"})"},
      {stopped(R::LegalAcceptanceRequired{"https://a.example/termini"}),
       R"({"state":"stopped","reason":{"legal_acceptance_required":{"url":"https://a.example/termini"}}})"},
      {stopped(R::WorkspaceAccessRevoked{}),
       R"({"state":"stopped","reason":"workspace_access_revoked"})"},
      {stopped(R::ShareRevoked{}), R"({"state":"stopped","reason":"share_revoked"})"},
      {stopped(R::PleskBackupDisabled{}),
       R"({"state":"stopped","reason":"plesk_backup_disabled"})"},
  };
  for (const Case& c : cases) {
    Json object = Json::object();
    write_service_state(object, "state", c.state);
    expect_golden(object["state"], c.golden, c.golden);
  }
}

TEST(PageEventJson, PauseReasonKeysAndRestrictedActions) {
  const std::vector<std::pair<PauseReason, std::string>> reasons = {
      {PauseReason::QuotaFull, "quota_full"},
      {PauseReason::StorageFull, "storage_full"},
      {PauseReason::Maintenance, "maintenance"},
      {PauseReason::MassChangePending, "mass_change_pending"},
      {PauseReason::User, "user"},
      {PauseReason::SpaceNotConfigured, "space_not_configured"},
  };
  for (const auto& [reason, name] : reasons) EXPECT_EQ(pause_reason_key(reason), Json(name));

  Json object = Json::object();
  write_restricted_action(object, "a", engine::RestrictedAction::Move);
  write_restricted_action(object, "b", engine::RestrictedAction::Delete);
  write_restricted_action(object, "c", engine::RestrictedAction::Write);
  expect_golden(object, R"({"a":"move","b":"delete","c":"write"})", "restricted actions");
}

}  // namespace view_engine_event_json_test
}  // namespace
}  // namespace app::view
