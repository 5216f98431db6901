/*
 * Holds the status writers to their exact output. Each test fills a view by hand, passes it
 * through a writer and compares the result with a golden JSON text that spells out every member,
 * including those left at their defaults. A member that is added, renamed or given another default
 * therefore has to be changed here too. The views are mostly filled by position, so the order of
 * their fields matters to these tests as well.
 */
#include "app/view/status_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/golden_json.h"

namespace app::view {
namespace {
namespace view_status_json_test {

using engine::SyncState;
using protocol::WebLinkKind;
using S = engine::SyncStateCases;
using ::test_support::expect_golden;
using ::test_support::expect_golden_text;

// What bring-up shows before the fleet has reported anything: every list empty, every block an
// object, account and capabilities null.
TEST(StatusJson, GoldenStatusWithoutAccount) {
  // Only the state is set. The rest of the golden text shows the defaults of StatusView and its
  // blocks, so a changed default shows up here even when no writer was touched.
  service::StatusView status;
  status.state = SyncState(S::Syncing{});
  const std::string golden =
      R"({"state":{"state":"syncing"},"paused":false,"quota_used":null,"quota_total":null,"pending_mass_changes":0,"next_retry_at_ms":null,"local_watch_limited":false,"account":null,"perimeters":[],"workspaces":{"available":false,"disabled":false,"folder_name":null,"archive_name":null,"spaces":[],"archived":[]},"shares":{"available":false,"folder_name":null,"aside_folder":null,"shares":[]},"plesk_backup":{"available":false,"selected":false,"ask_continue":false,"size":0,"files":0,"folder":null,"aside_folder":null,"no_space":null},"account_kind":"unknown","upload_guard":null,"capabilities":null,"pending_deletes":0,"account_settings_url":null,"logo":null,"logo_dark":null,"wipe_requested":false,"first_choice":false})";
  // The value and the text are checked one after the other: the second check shows that
  // write_status yields the members of status_value in the same order, without spaces or line
  // breaks.
  expect_golden(status_value(status), golden, "without account");
  EXPECT_EQ(write_status(status), golden);
}

// Fills most of the record, but leaves some optional members empty beside filled ones, so that one
// golden text covers both the written and the null form.
TEST(StatusJson, GoldenStatusOfARunningFleet) {
  service::StatusView status;
  status.state = SyncState(S::Syncing{});
  status.paused = true;
  status.quota_used = 500;
  status.quota_total = 1000;
  status.pending_mass_changes = 1;
  status.next_retry_at_ms = 1700000060000;
  status.local_watch_limited = true;
  // Only three members are set. The golden account keeps quota_used 0 although the status says
  // 500, since each figure is copied from its own view and the two are not reconciled.
  service::AccountView account;
  account.email = "a@b.example";
  account.display_name = "A";
  account.tenant_name = "T";
  status.account = account;
  // By position: perimeter, workspace_id, share_id, name, folder, role, role_label, state,
  // pending_mass_changes. An empty pair of braces is an absent value and comes out as null, so the
  // personal entry has six nulls in a row and the workspace entry only one, its share_id.
  status.perimeters = {
      {"personal", {}, {}, {}, {}, {}, {}, SyncState(S::Paused{engine::PauseReason::User}), 1},
      {"ws:7",
       "7",
       {},
       "Team",
       "Spazi di lavoro/Team",
       protocol::WorkspaceRole::Editor,
       "Redattore",
       SyncState(S::Idle{}),
       0},
  };
  status.workspaces.available = true;
  status.workspaces.folder_name = "Spazi di lavoro";
  status.workspaces.archive_name = "Non più sincronizzati";
  // After the role label come selected, folder, can_delete, can_move and can_restore. The lone
  // false is can_delete, so mixing it up with either of the other two rights changes the text.
  status.workspaces.spaces = {{"7", "Team", protocol::WorkspaceRole::Editor, "Redattore", true,
                               "Spazi di lavoro/Team", false, true, true}};
  // The closing 5 is the time, written as at_ms, and the reason goes out by its wire name,
  // "revoked".
  status.workspaces.archived = {
      {"8", "Vecchio", "Non più sincronizzati/Vecchio", service::state::ArchiveReason::Revoked, 5}};
  status.shares.available = true;
  status.shares.folder_name = "Condivisi con me";
  // The first share has every member. The second lacks the date, the folder, the size and the file
  // count, and all four must come out as null instead of an empty string or 0. The block's
  // aside_folder is never set and is null too.
  status.shares.shares = {{"s1", "Bilanci", "Marco", "2026-01-02T03:04:05Z", true, true,
                           "Condivisi con me/Bilanci", 2048, 3},
                          {"s2", "Foto", "Eva", {}, false, false, {}, {}, {}}};
  status.account_kind = service::AccountKind::Business;
  // A guard that is present but holds only defaults is written as an object of zeros, not as null.
  // Null is left for the empty optional, as in the test above.
  status.upload_guard = service::UploadGuardView{};
  service::AccountSummaryView summary;
  // The kind is held twice, here and in status.account_kind, and each is written from its own
  // field, so both have to be set for the golden text to say "business" in both places.
  summary.kind = service::AccountKind::Business;
  summary.display_name = "A";
  summary.email = "a@b.example";
  summary.shared = true;
  summary.quota_used = 500;
  summary.quota_total = 1000;
  summary.trash = true;
  summary.web_links = {{WebLinkKind::Trash, "https://w.example/cestino"}};
  summary.old_links = 4;
  summary.root_web_url = "https://w.example/drive";
  // Filled out of order: the writer follows the kinds' declaration order, not insertion.
  summary.module_counts[WebLinkKind::RestorePoint] = 1;
  summary.module_counts[WebLinkKind::Trash] = 2;
  // Inserted as 1, 2, 9 the counts come out as 9, 2, 1: shared_by_me, trash, restore_point.
  summary.module_counts[WebLinkKind::SharedByMe] = 9;
  status.capabilities = summary;
  // Separate from pending_mass_changes, which is 1 above: the writer copies both and derives
  // neither from the other.
  status.pending_deletes = 60;
  status.account_settings_url = "https://w.example/account-settings";
  // Only one of the two logos is set, so logo_dark must be null and not fall back to this one.
  status.logo = "abc123";
  status.wipe_requested = false;
  status.first_choice = true;
  // The neighbouring raw literals join into one text. Each piece but the last ends with its comma
  // inside the quotes, so a new piece needs one too or the joined text is no longer valid JSON.
  const std::string golden =
      R"({"state":{"state":"syncing"},"paused":true,"quota_used":500,"quota_total":1000,"pending_mass_changes":1,"next_retry_at_ms":1700000060000,"local_watch_limited":true,)"
      R"("account":{"email":"a@b.example","display_name":"A","tenant_name":"T","sync_enabled":false,"quota_used":0,"quota_total":null,"organization":null,"groups":[],"quota":{"used":0,"total":null,"scope":null,"files":null,"versions":null,"trash":null,"unlimited":false,"configured":null},"features":[]},)"
      R"("perimeters":[{"perimeter":"personal","workspace_id":null,"share_id":null,"name":null,"folder":null,"role":null,"role_label":null,"state":{"state":"paused","reason":"user"},"pending_mass_changes":1},{"perimeter":"ws:7","workspace_id":"7","share_id":null,"name":"Team","folder":"Spazi di lavoro/Team","role":"editor","role_label":"Redattore","state":{"state":"idle"},"pending_mass_changes":0}],)"
      R"("workspaces":{"available":true,"disabled":false,"folder_name":"Spazi di lavoro","archive_name":"Non più sincronizzati","spaces":[{"id":"7","name":"Team","role":"editor","role_label":"Redattore","selected":true,"folder":"Spazi di lavoro/Team","can_delete":false,"can_move":true,"can_restore":true}],"archived":[{"id":"8","name":"Vecchio","path":"Non più sincronizzati/Vecchio","reason":"revoked","at_ms":5}]},)"
      R"("shares":{"available":true,"folder_name":"Condivisi con me","aside_folder":null,"shares":[{"id":"s1","name":"Bilanci","owner":"Marco","shared_at":"2026-01-02T03:04:05Z","edit":true,"selected":true,"folder":"Condivisi con me/Bilanci","size":2048,"files":3},{"id":"s2","name":"Foto","owner":"Eva","shared_at":null,"edit":false,"selected":false,"folder":null,"size":null,"files":null}]},)"
      R"("plesk_backup":{"available":false,"selected":false,"ask_continue":false,"size":0,"files":0,"folder":null,"aside_folder":null,"no_space":null},"account_kind":"business",)"
      R"("upload_guard":{"modified":0,"suspicious":0,"ransomware":0,"encrypted":0,"reported":false,"restore_point_url":null,"restore_point_known":false,"paths":[]},)"
      R"("capabilities":{"kind":"business","display_name":"A","email":"a@b.example","organization":null,"shared":true,"workspaces":false,"quota_used":500,"quota_total":1000,"purchase_url":null,"show_purchase":false,"delete_confirm_optional":false,"trash":true,"web_links":[{"kind":"trash","url":"https://w.example/cestino"}],"old_links":4,"restore_point":false,"root_web_url":"https://w.example/drive","module_counts":{"shared_by_me":9,"trash":2,"restore_point":1}},)"
      R"("pending_deletes":60,"account_settings_url":"https://w.example/account-settings","logo":"abc123","logo_dark":null,"wipe_requested":false,"first_choice":true})";
  expect_golden(status_value(status), golden, "a running fleet");
}

// Checks the wire name of five account kinds on an otherwise nearly empty summary, whose missing
// counts must give "module_counts":{} and not null.
TEST(StatusJson, AccountKindsAndEmptyCounts) {
  const std::pair<service::AccountKind, const char*> kinds[] = {
      {service::AccountKind::Personal, "personal"},
      {service::AccountKind::Business, "business"},
      {service::AccountKind::PublicAdmin, "public_admin"},
      {service::AccountKind::Organization, "organization"},
      {service::AccountKind::Unknown, "unknown"},
  };
  for (const auto& [kind, name] : kinds) {
    service::AccountSummaryView summary;
    summary.kind = kind;
    // The test sets this flag for one kind so that both values occur. The writer only copies it
    // and doesn't work it out from the kind.
    summary.delete_confirm_optional = kind == service::AccountKind::Personal;
    // The first piece is made a std::string because + cannot join two character pointers. For
    // Personal the text starts {"kind":"personal","display_name":"" and has true for the flag; the
    // other four have false.
    const std::string golden =
        std::string(R"({"kind":")") + name +
        R"(","display_name":"","email":"","organization":null,"shared":false,"workspaces":false,"quota_used":0,"quota_total":null,"purchase_url":null,"show_purchase":false,"delete_confirm_optional":)" +
        (summary.delete_confirm_optional ? "true" : "false") +
        R"(,"trash":false,"web_links":[],"old_links":0,"restore_point":false,"root_web_url":null,"module_counts":{}})";
    expect_golden(write_account_summary(summary), golden, name);
  }
}

TEST(StatusJson, GoldenMassChanges) {
  expect_golden_text(write_mass_changes({}), "[]", "none pending");
  // By position: id, kind, direction, paths, perimeter, space, shared_folders, whole_folder. The
  // first change has no space and no shared folders, giving null and []; the second fills both.
  // The bar in "ws:7|m2" and the slash ending "b/" must pass through unchanged.
  const std::vector<service::MassChangeView> changes = {
      {"m1",
       protocol::MassChangeKind::Delete,
       protocol::ChangeDirection::Upload,
       {"a", "b/"},
       "personal",
       std::nullopt,
       {},
       false},
      {"ws:7|m2",
       protocol::MassChangeKind::Modify,
       protocol::ChangeDirection::Download,
       {"Team/x"},
       "ws:7",
       "Team",
       {"Condivisi con me/Q"},
       true},
  };
  expect_golden_text(
      write_mass_changes(changes),
      R"([{"id":"m1","kind":"delete","direction":"upload","paths":["a","b/"],"perimeter":"personal","space":null,"shared_folders":[],"whole_folder":false},{"id":"ws:7|m2","kind":"modify","direction":"download","paths":["Team/x"],"perimeter":"ws:7","space":"Team","shared_folders":["Condivisi con me/Q"],"whole_folder":true}])",
      "two pending");
}

}  // namespace view_status_json_test
}  // namespace
}  // namespace app::view
