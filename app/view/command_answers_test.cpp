#include "app/view/command_answers.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/golden_json.h"

namespace app::view {
namespace {
namespace view_command_answers_test {

using ::test_support::expect_golden_text;
using testing_support::IsErrorThat;
using testing_support::IsOkAndHolds;

service::AccountView small_account() {
  service::AccountView account;
  account.email = "a@b.example";
  account.display_name = "A";
  account.tenant_name = "T";
  account.sync_enabled = true;
  return account;
}

constexpr const char* kSmallAccount =
    R"({"email":"a@b.example","display_name":"A","tenant_name":"T","sync_enabled":true,"quota_used":0,"quota_total":null,"organization":null,"groups":[],"quota":{"used":0,"total":null,"scope":null,"files":null,"versions":null,"trash":null,"unlimited":false,"configured":null},"features":[]})";

TEST(CommandAnswers, GoldenLoginOutcomes) {
  using service::LoginOutcome;
  expect_golden_text(write_login_outcome(LoginOutcome{LoginOutcome::LoggedIn{small_account()}}),
                     std::string(R"({"result":"logged_in","account":)") + kSmallAccount + "}",
                     "signed in: no challenge");
  expect_golden_text(
      write_login_outcome(LoginOutcome{LoginOutcome::TwoFactorRequired{
          "c-1", {protocol::TwoFactorMethod::RecoveryCode, protocol::TwoFactorMethod::Totp}}}),
      R"({"result":"two_factor_required","challenge_id":"c-1","methods":["recovery_code","totp"]})",
      "a second step: no account");
}

TEST(CommandAnswers, GoldenServerCheck) {
  service::ServerCheckView check;
  check.auth_methods = {{"pw", protocol::AuthMethodKind::Password, "Password", std::nullopt, false},
                        {"sso", protocol::AuthMethodKind::WebFlow, "Accesso aziendale",
                         "https://a.example/sso", true}};
  check.min_client_version = "1.5.0";
  check.client_supported = true;
  check.browser_login = true;
  expect_golden_text(
      write_server_check(check),
      R"({"tenant_name":null,"auth_methods":[{"id":"pw","kind":"password","label":"Password","start_url":null,"requires_external_browser":false},{"id":"sso","kind":"web_flow","label":"Accesso aziendale","start_url":"https://a.example/sso","requires_external_browser":true}],"password_reset_url":null,"min_client_version":"1.5.0","client_supported":true,"browser_login":true})",
      "server check");
}

TEST(CommandAnswers, GoldenTrash) {
  expect_golden_text(write_trash_page(TrashPageView{}),
                     R"({"items":[],"next_cursor":null,"has_more":false})", "an empty last page");

  TrashPageView page;
  page.items = {{"t1", protocol::NodeKind::Folder, "Foto", "Documenti/Foto", "f9", 4096, 12,
                 "2026-03-01T10:00:00Z", protocol::DeletedFrom::OtherDevice, std::nullopt},
                {"t2", protocol::NodeKind::File, "a.txt", "a.txt", std::nullopt, 3, std::nullopt,
                 "2026-03-02T10:00:00Z", std::nullopt, std::string(64, 'a')}};
  page.next_cursor = "k2";
  page.has_more = true;
  expect_golden_text(
      write_trash_page(page),
      R"({"items":[{"id":"t1","kind":"folder","name":"Foto","original_path":"Documenti/Foto","original_parent_id":"f9","size":4096,"item_count":12,"deleted_at":"2026-03-01T10:00:00Z","deleted_from":"other_device","sha256":null},{"id":"t2","kind":"file","name":"a.txt","original_path":"a.txt","original_parent_id":null,"size":3,"item_count":null,"deleted_at":"2026-03-02T10:00:00Z","deleted_from":null,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}],"next_cursor":"k2","has_more":true})",
      "a page with more");

  protocol::Entry entry;
  entry.id = protocol::NodeId("n5");
  entry.parent_id = protocol::NodeId("0");
  entry.name = "a (1).txt";
  entry.path = "a (1).txt";
  entry.size = 3;
  entry.revision = protocol::Revision("r2");
  entry.downloadable = true;
  entry.modified_at = protocol::Timestamp("2026-03-02T10:00:00Z");
  const std::vector<protocol::TrashRestoreResult> results = {
      {"t2", protocol::RestoreStatus::Restored, std::nullopt, true, false, 1, entry},
      {"t1", protocol::RestoreStatus::Error, protocol::RestoreError::FolderTooDeep, false, false, 0,
       std::nullopt},
  };
  expect_golden_text(
      write_restore_results(results),
      R"([{"id":"t2","status":"restored","error":null,"renamed":true,"relocated":false,"restored_items":1,"entry":{"id":"n5","parent_id":"0","name":"a (1).txt","path":"a (1).txt","kind":"file","size":3,"sha256":null,"revision":"r2","status":"available","read_only":null,"downloadable":true,"modified_at":"2026-03-02T10:00:00Z","shared_with_others":false,"web_url":null}},{"id":"t1","status":"error","error":"folder_too_deep","renamed":false,"relocated":false,"restored_items":0,"entry":null}])",
      "one restored, one refused");
  expect_golden_text(write_restore_results({}), "[]", "nothing restored");
}

TEST(CommandAnswers, GoldenSelection) {
  expect_golden_text(
      write_selection(service::SelectionView{}),
      R"({"first_choice":false,"ready":false,"folders":[],"root_files_size":0,"root_files":0,"total_size":0,"total_files":0,"total_local":0,"workspaces_available":false,"spaces":[],"free_disk":null})",
      "nothing known yet");
  service::SelectionView selection;
  selection.first_choice = true;
  selection.ready = true;
  selection.folders = {{"11", std::nullopt, "Documenti", 300, 3, 100, false},
                       {"12", "11", "Vecchi", 200, 2, 0, true}};
  selection.root_files_size = 10;
  selection.root_files = 1;
  selection.total_size = 310;
  selection.total_files = 4;
  selection.total_local = 110;
  selection.workspaces_available = true;
  selection.spaces = {{"7", "Team", true, 5000, 40, false}, {"8", "Altro", false, {}, {}, true}};
  selection.free_disk = 123456789;
  expect_golden_text(
      write_selection(selection),
      R"({"first_choice":true,"ready":true,"folders":[{"id":"11","parent":null,"name":"Documenti","size":300,"files":3,"local_size":100,"online_only":false},{"id":"12","parent":"11","name":"Vecchi","size":200,"files":2,"local_size":0,"online_only":true}],"root_files_size":10,"root_files":1,"total_size":310,"total_files":4,"total_local":110,"workspaces_available":true,"spaces":[{"id":"7","name":"Team","selected":true,"size":5000,"files":40,"freeing":false},{"id":"8","name":"Altro","selected":false,"size":null,"files":null,"freeing":true}],"free_disk":123456789})",
      "a tree and two workspaces");
  // Names the writer must escape, and a byte that starts no UTF-8 sequence (written as U+FFFD).
  service::SelectionView odd;
  odd.folders = {{"1", std::nullopt, "say \"hi\"\\\t\x01", 0, 0, 0, false},
                 {"2", "1", "bad \xff byte", 18446744073709551615u, 0, 0, false}};
  expect_golden_text(
      write_selection(odd),
      R"({"first_choice":false,"ready":false,"folders":[{"id":"1","parent":null,"name":"say \"hi\"\\\t\u0001","size":0,"files":0,"local_size":0,"online_only":false},{"id":"2","parent":"1","name":"bad � byte","size":18446744073709551615,"files":0,"local_size":0,"online_only":false}],"root_files_size":0,"root_files":0,"total_size":0,"total_files":0,"total_local":0,"workspaces_available":false,"spaces":[],"free_disk":null})",
      "escaped names");
}

TEST(CommandAnswers, GoldenAppInfo) {
  AppInfoView empty;
  empty.version = "1.7.3";
  empty.device_name = "portatile";
  empty.links = {{"website", "https://velucarta.example"},
                 {"guide", "https://velucarta.example/app"},
                 {"company", "https://maker.example"}};
  EXPECT_THAT(
      write_app_info(empty),
      IsOkAndHolds(std::string(
          R"({"version":"1.7.3","language":"system","server_url":null,"email":null,"local_root":null,"last_server_url":null,"autostart":false,"update_version":null,"device_name":"portatile","channel":"stable","notifications":true,"proxy_mode":"system","proxy_url":null,"links":{"company":"https://maker.example","guide":"https://velucarta.example/app","website":"https://velucarta.example"},"theme":"system","bandwidth_up_kbps":0,"bandwidth_down_kbps":0,"proxy_host":null,"proxy_port":null,"proxy_user":null,"proxy_has_password":false,"notify_shares":true,"notify_revoked":true,"notify_conflicts":true,"notify_errors":true,"notify_snooze_until_ms":null,"welcome_shown":true,"wiped":false,"share_review_dismissed_ms":null,"os":"linux","tray_available":true,"keychain_missing":false,"linux_package":null,"preview":null})")));

  AppInfoView set = empty;
  set.language = "it";
  set.server_url = "https://archivio.example";
  set.email = "anna@example.com";
  set.local_root = "/home/anna/Velucarta è";
  set.proxy_mode = "manual";
  set.proxy_host = "proxy.example";
  set.proxy_port = 65535;
  set.proxy_has_password = true;
  set.notify_snooze_until_ms = 1700000000000;
  set.share_review_dismissed_ms = -5;
  set.links["support"] = "https://brand.example/assistenza";
  const std::string golden =
      R"({"version":"1.7.3","language":"it","server_url":"https://archivio.example","email":"anna@example.com","local_root":"/home/anna/Velucarta è","last_server_url":null,"autostart":false,"update_version":null,"device_name":"portatile","channel":"stable","notifications":true,"proxy_mode":"manual","proxy_url":null,)"
      R"("links":{"company":"https://maker.example","guide":"https://velucarta.example/app","support":"https://brand.example/assistenza","website":"https://velucarta.example"},)"
      R"("theme":"system","bandwidth_up_kbps":0,"bandwidth_down_kbps":0,"proxy_host":"proxy.example","proxy_port":65535,"proxy_user":null,"proxy_has_password":true,"notify_shares":true,"notify_revoked":true,"notify_conflicts":true,"notify_errors":true,"notify_snooze_until_ms":1700000000000,"welcome_shown":true,"wiped":false,"share_review_dismissed_ms":-5,"os":"linux","tray_available":true,"keychain_missing":false,"linux_package":null,"preview":null})";
  const auto text = write_app_info(set);
  ASSERT_THAT(text, IsOkAndHolds(golden));
  expect_golden_text(*text, golden, "a configured account");
}

TEST(CommandAnswers, AppInfoWithARootThatIsNotUtf8WritesNothing) {
  AppInfoView info;
  info.local_root = std::string("/home/anna/\xff\xfe");
  EXPECT_THAT(write_app_info(info),
              IsErrorThat(std::string("path contains invalid UTF-8 characters")));
}

TEST(CommandAnswers, GoldenProtection) {
  ProtectionView protection;
  protection.delete_threshold = 25;
  protection.confirm_deletes = false;
  protection.exclusions = {"*.bak", "build/"};
  expect_golden_text(
      write_protection(protection),
      R"({"delete_threshold":25,"confirm_deletes":false,"exclusions":["*.bak","build/"],"default_exclusions":["~$*",".~lock.*#",".DS_Store","Thumbs.db","desktop.ini","*.tmp","*.part","*.crdownload",".Trash*","$RECYCLE.BIN","Icon\\r"],"threshold_min":5,"threshold_max":500})",
      "protection");
  EXPECT_EQ(kDefaultExclusions.back().size(), 6u);
}

TEST(CommandAnswers, GoldenKeychainAndLegalPages) {
  const std::pair<KeychainState, const char*> states[] = {
      {KeychainState::Ok, R"({"state":"ok","saved":true})"},
      {KeychainState::NoService, R"({"state":"no_service","saved":true})"},
      {KeychainState::NoCollection, R"({"state":"no_collection","saved":true})"},
      {KeychainState::Locked, R"({"state":"locked","saved":true})"},
      {KeychainState::Unknown, R"({"state":"unknown","saved":true})"},
  };
  for (const auto& [state, golden] : states) {
    expect_golden_text(write_keychain_status(state, true), golden, golden);
  }
  expect_golden_text(write_keychain_status(KeychainState::Ok, false),
                     R"({"state":"ok","saved":false})", "kept in memory only");

  const std::pair<KeychainFixOutcome, const char*> outcomes[] = {
      {KeychainFixOutcome::Done, R"("done")"},
      {KeychainFixOutcome::Dismissed, R"("dismissed")"},
      {KeychainFixOutcome::TimedOut, R"("timed_out")"},
      {KeychainFixOutcome::Failed, R"("failed")"},
  };
  for (const auto& [outcome, golden] : outcomes) {
    expect_golden_text(write_keychain_fix_outcome(outcome), golden, golden);
  }

  expect_golden_text(write_legal_pages(std::nullopt), "null", "a server without legal pages");
  expect_golden_text(
      write_legal_pages(protocol::LegalUrls{"https://a.example/t", "https://a.example/p",
                                            "https://a.example/c", "https://a.example/r",
                                            "https://a.example/accetta"}),
      R"({"cookie":"https://a.example/c","privacy":"https://a.example/p","rules":"https://a.example/r","terms":"https://a.example/t"})",
      "the four pages, no acceptance page");
}

}  // namespace view_command_answers_test
}  // namespace
}  // namespace app::view
