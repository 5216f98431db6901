/*
 * Replays a fixed table of shell commands against one harness with a running service and a
 * loopback server, comparing every answer with expected JSON. For each row the replay test runs
 * the preparation step, fills in the server's address, sends the command, matches the answer and
 * then polls for the effect, where the row has one. The rows share the harness, so their order is
 * part of the test: sign-in comes before the service starts, and logout and quitting come last. A
 * second test builds the same table without running it, to check that no command lacks a row.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/diagnostics.h"
#include "app/commands/dispatcher.h"
#include "app/commands/settings_commands.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/settings/settings.h"
#include "service/signin/client_profile.h"
#include "testing/app/app_harness.h"
#include "testing/model/archive_model.h"

namespace app::commands {
namespace {
namespace commands_replay_e2e_test {

using shell::AnswerKind;
using test_support::AppHarness;
using test_support::ReplayAnswer;
using test_support::ShellCall;

// The named placeholders of an expected answer: "<size>" is any integer (the free space of
// this machine's disk), "<time>" any time in milliseconds since 1970 and "<count>" any count from
// 1 (how often an event came: the engine may report a full listing again while the rows run);
// "<text>" any text (the scratch home's paths, the loopback server's address, the host's name).
// Everything else must be equal, objects member for member in the same order.
bool matches(const nlohmann::ordered_json& actual, const nlohmann::ordered_json& expected,
             const std::string& at, std::string& why) {
  // Placeholders count only where the expected value is a string. One whose type does not fit
  // falls through to the equality check at the end: "<size>" against null fails there with a
  // message.
  if (expected.is_string()) {
    const std::string& text = expected.get_ref<const std::string&>();
    if (text == "<size>" && actual.is_number_integer()) return true;
    // The parser stores integers without a minus sign as unsigned, so 5 fits here while -5 and 5.0
    // do not.
    if (text == "<time>" && actual.is_number_unsigned()) return true;
    if (text == "<text>" && actual.is_string()) return true;
    if (text == "<count>" && actual.is_number_unsigned() && actual.get<std::uint64_t>() >= 1) {
      return true;
    }
  }
  if (expected.is_object() && actual.is_object()) {
    // The sizes must agree before the walk below, which moves both iterators but tests only the
    // expected one for its end.
    if (expected.size() != actual.size()) {
      why = at + ": " + actual.dump() + " has other members than " + expected.dump();
      return false;
    }
    auto a = actual.begin();
    // Walking both objects in step makes the order count: {"a":1,"b":2} against {"b":2,"a":1}
    // fails at the first member, although the contents are the same.
    for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
      if (a.key() != e.key()) {
        why = at + ": member " + a.key() + " where " + e.key() + " was expected";
        return false;
      }
      // The path grows with each level, as in "answer.status.paused". The innermost failing call
      // writes `why`, and the callers return at once so that its message is kept.
      if (!matches(a.value(), e.value(), at + "." + e.key(), why)) return false;
    }
    return true;
  }
  if (expected.is_array() && actual.is_array()) {
    if (expected.size() != actual.size()) {
      why = at + ": " + actual.dump() + " is not as long as " + expected.dump();
      return false;
    }
    // Elements are compared by position, and the index joins the path: the first item of a trash
    // listing is "answer.items[0]".
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!matches(actual[i], expected[i], at + "[" + std::to_string(i) + "]", why)) return false;
    }
    return true;
  }
  // Plain values end up here, and so do values of different kinds, such as null where an object
  // was expected. Numbers compare by value, so 5 and 5.0 would be equal.
  if (actual != expected) {
    why = at + ": " + actual.dump() + " where " + expected.dump() + " was expected";
    return false;
  }
  return true;
}

// The account as a sign-in answers it.
constexpr std::string_view kReplayAccount =
    R"({"email":"utente@example.test","display_name":"Utente di prova",)"
    R"("tenant_name":"","sync_enabled":true,"quota_used":0,"quota_total":null,)"
    R"("organization":null,"groups":[],"quota":{"used":0,"total":null,"scope":null,)"
    R"("files":null,"versions":null,"trash":null,"unlimited":false,"configured":null},)"
    R"("features":["shared","workspaces","trash"]})";

// One step of the replay: a command to send, the answer it must give and two optional functions
// around it. An empty function converts to false, and the replay loop then skips it.
struct ReplayRow {
  // The effect comes ahead of `before` in the parameters, so a row that needs only preparation
  // must pass {} for the effect.
  ReplayRow(std::string name, std::string arguments, std::string label, AnswerKind kind,
            std::string answer, std::function<bool(AppHarness&)> effect = {},
            std::function<void(AppHarness&)> before = {})
      : name(std::move(name)),
        arguments(std::move(arguments)),
        label(std::move(label)),
        kind(kind),
        answer(std::move(answer)),
        effect(std::move(effect)),
        before(std::move(before)) {}

  // Has to be a name that find_command knows, because EveryCommandHasARow dereferences the result
  // without a check.
  std::string name;
  // JSON text in which each "<server>" is replaced just before the call. The table can thus be
  // built while no server address is known.
  std::string arguments;
  std::string label;
  // Checked apart from the JSON, so a row fails if the right text comes back through the wrong
  // kind of answer.
  AnswerKind kind;
  // The answer's JSON with placeholders.
  std::string answer;
  // Whether the row's effect has come; none for a row whose answer is its whole effect.
  std::function<bool(AppHarness&)> effect;
  // Runs just before the row: the model or the state as the row needs it.
  std::function<void(AppHarness&)> before;
};

// Sends the status command the same way the rows do and unwraps its inner "status" object. The
// result is empty when there is no answer or when that member is null, as the table expects before
// restart_service. The effects below therefore also use a present value as the sign that the
// service is running.
std::optional<nlohmann::json> running_status(AppHarness& harness) {
  const std::optional<ReplayAnswer> got = harness.replay("status");
  if (!got) return std::nullopt;
  nlohmann::json reply = nlohmann::json::parse(got->json);
  // On a non-const object, operator[] adds a null member for a missing key, so an answer without
  // "status" also returns nullopt here.
  if (!reply["status"].is_object()) return std::nullopt;
  return reply["status"];
}

// True when each wanted call equals some recorded one. Order and number are not compared: a call
// listed twice is satisfied by a single record, and an empty list gives true.
bool has_calls(const AppHarness& harness, const std::vector<ShellCall>& calls) {
  // Holding the result in one local makes both iterators passed to std::find belong to the same
  // vector.
  const std::vector<ShellCall> seen = harness.shell->calls();
  for (const ShellCall& call : calls) {
    if (std::find(seen.begin(), seen.end(), call) == seen.end()) return false;
  }
  return true;
}

// The exclusions are pasted in as JSON text, so the caller passes a whole array such as [] or
// ["*.bak"], brackets and quotes included.
std::string protection_answer(int threshold, std::string_view exclusions) {
  // The members must stay in the order the command writes them, since matches() compares order. In
  // this raw string Icon\\r is a JSON escape for a backslash followed by the letter r, not for a
  // carriage return.
  return R"({"delete_threshold":)" + std::to_string(threshold) +
         R"(,"confirm_deletes":true,"exclusions":)" + std::string(exclusions) +
         R"(,"default_exclusions":["~$*",".~lock.*#",".DS_Store","Thumbs.db","desktop.ini",)"
         R"("*.tmp","*.part","*.crdownload",".Trash*","$RECYCLE.BIN","Icon\\r"],)"
         R"("threshold_min":5,"threshold_max":500})";
}

// The harness's settings as the first screen reads them: before the setters, and after them with
// a manual proxy.
std::string app_info_answer(bool manual_proxy) {
  // An ordered object keeps the links in the sequence built_in_links() gives. A plain json object
  // would sort them by key, and matches() would then compare them in a different order.
  nlohmann::ordered_json links = nlohmann::ordered_json::object();
  for (const auto& [key, url] : built_in_links()) links[key] = url;
  // The one flag stands for all the setter rows between the two app_info rows, not just the proxy.
  // With true it also expects language "it", theme "dark" and a time for the dismissed share
  // review. A setter row that changes another of these values needs its counterpart here.
  return R"({"version":")" + std::string(product::kVersion) + R"(","language":)" +
         (manual_proxy ? R"("it")" : R"("system")") +
         R"(,"server_url":"<text>","email":"anna@example.test",)"
         R"("local_root":"<text>","last_server_url":"<text>","autostart":false,)"
         R"("update_version":null,"device_name":"<text>","channel":"stable",)"
         R"("notifications":true,"proxy_mode":)" +
         (manual_proxy ? R"("manual")" : R"("system")") + R"(,"proxy_url":null,"links":)" +
         links.dump() + R"(,"theme":)" + (manual_proxy ? R"("dark")" : R"("system")") +
         R"(,"bandwidth_up_kbps":0,"bandwidth_down_kbps":0,"proxy_host":)" +
         (manual_proxy ? R"("127.0.0.1","proxy_port":9,"proxy_user":"bob")"
                       : R"(null,"proxy_port":null,"proxy_user":null)") +
         R"(,"proxy_has_password":)" + (manual_proxy ? "true" : "false") +
         R"(,"notify_shares":true,"notify_revoked":true,"notify_conflicts":true,)"
         R"("notify_errors":true,"notify_snooze_until_ms":null,"welcome_shown":true,)"
         R"("wiped":false,"share_review_dismissed_ms":)" +
         (manual_proxy ? R"("<time>")" : "null") +
         R"(,"os":"linux","tray_available":true,"keychain_missing":false,)"
         R"("linux_package":null,"preview":null})";
}

// The row's effect: the shell was asked to open `page` on the loopback server.
std::function<bool(AppHarness&)> opened_on_server(std::string page) {
  // The server's address is read when the effect runs, because no harness exists while the table
  // is being built. The page is appended with no separator, so it must begin with a slash, as
  // "/drive/trash" does.
  return [page = std::move(page)](AppHarness& harness) {
    return has_calls(harness, {{"open_url", {harness.account.server->typed_url() + page}}});
  };
}

// Only builds the rows and runs none of their functions, so a home that does not exist will do
// when nothing is replayed. The sync_now row keeps a reference to requests_before, which must
// outlive the returned vector; the home path is copied into the rows that use it.
std::vector<ReplayRow> family_rows(std::size_t& requests_before, const std::string& home) {
  // The inner function copies the flag, because the parameter is gone by the time the row runs. A
  // missing status counts as not yet there, which keeps the wait going.
  const auto paused_is = [](bool paused) {
    return [paused](AppHarness& harness) {
      const std::optional<nlohmann::json> status = running_status(harness);
      return status && (*status)["paused"] == paused;
    };
  };
  // For rows that answer null and name no visible change: it asks only that the service still
  // reports a status after the command.
  const auto still_running = [](AppHarness& harness) {
    return running_status(harness).has_value();
  };
  const std::string root = home + "/Velucarta";
  // The target of change_folder. It differs from `root`, so the effect can tell the new folder
  // from the old one, and its space goes through the JSON arguments as well.
  const std::string other = home + "/Altra cartella";
  // Building the object and dumping it escapes the path where needed. With home "/home/anna",
  // `root` becomes {"localRoot":"/home/anna/Velucarta"}.
  const auto folder_args = [](const std::string& folder) {
    return nlohmann::json{{"localRoot", folder}}.dump();
  };
  // Checks what login leaves behind for the later steps. The login row sends the address with a
  // space on either side, while this compares it with the bare one, so the stored address must be
  // trimmed.
  const auto pending_is = [](std::string email) {
    return [email](AppHarness& harness) {
      return harness.app().state().pending_account.with(
          [&](const std::optional<PendingAccount>& account) {
            // With no pending account the test stops at its first operand and gives false, so the
            // fields are read only when there is something to read.
            return account && account->server_url == harness.account.server->typed_url() &&
                   account->email == email;
          });
    };
  };
  // Each entry follows the constructor: name, arguments, label, kind, answer, then the optional
  // effect and preparation. Moving or adding a row can change what later rows see, for example the
  // exact status expected after restart_service or the pending account that the setup rows use.
  return {
      // The sign-in screen, before any service runs ("<server>" is the server's address).
      {"check_server", R"({"url":" <server>/ "})", "main", AnswerKind::Resolve,
       R"({"tenant_name":null,"auth_methods":[{"id":"password","kind":"password",)"
       R"("label":"Email e password","start_url":null,"requires_external_browser":false}],)"
       R"("password_reset_url":null,"min_client_version":"1.0.0","client_supported":true,)"
       R"("browser_login":true})"},
      {"legal_pages", R"({"server":"<server>"})", "main", AnswerKind::Resolve, "null"},
      {"login", R"({"url":"<server>","email":" anna@example.test ","password":"sbagliata"})",
       "main", AnswerKind::Reject,
       R"({"kind":"server","code":"invalid_credentials","retry_after_s":null,"http_status":401})"},
      {"login", R"({"url":"<server>","email":"anna@example.test","password":"giusta"})", "main",
       AnswerKind::Resolve,
       R"({"result":"logged_in","account":)" + std::string(kReplayAccount) + "}",
       pending_is("anna@example.test")},
      {"verify_two_factor",
       R"({"url":"<server>","email":"anna@example.test","challengeId":"nessuna",)"
       R"("method":"totp","code":"000000"})",
       "main", AnswerKind::Reject,
       R"({"kind":"server","code":"challenge_expired","retry_after_s":null,"http_status":401})"},
      {"resume_login", R"({"url":"<server>","email":"anna@example.test"})", "main",
       AnswerKind::Resolve, std::string(kReplayAccount)},
      {"keychain_status", "{}", "main", AnswerKind::Resolve, R"({"state":"ok","saved":true})"},
      {"keychain_fix", R"({"action":"unlock"})", "main", AnswerKind::Resolve, R"("failed")"},
      {"browser_login", R"({"url":"http://127.0.0.1"})", "main", AnswerKind::Reject,
       R"({"kind":"insecure_url"})"},
      {"cancel_browser_login", "{}", "main", AnswerKind::Resolve, "null"},
      {"status", "{}", "main", AnswerKind::Resolve,
       R"({"configured":true,"starting":false,"status":null,"error":null})"},
      // The first cycle's end: from then on the status only moves with the commands below.
      {"restart_service", "{}", "main", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         const std::optional<nlohmann::json> status = running_status(harness);
         // The status is dereferenced only once it is known to exist. An empty perimeter list is
         // refused here because the loop below would accept it without checking anything.
         if (!status || (*status)["account"].is_null() || (*status)["perimeters"].empty() ||
             (*status)["state"]["state"] != "idle") {
           return false;
         }
         // The overall state alone is not enough: each perimeter must be idle too, since the next
         // row compares the whole status, perimeter states included.
         for (const nlohmann::json& perimeter : (*status)["perimeters"]) {
           if (perimeter["state"]["state"] != "idle") return false;
         }
         return true;
       }},
      // The account of the model, as the first cycle loaded it.
      {"status", "{}", "main", AnswerKind::Resolve,
       R"({"configured":true,"starting":false,"status":{"state":{"state":"idle"},)"
       R"("paused":false,"quota_used":0,"quota_total":null,"pending_mass_changes":0,)"
       R"("next_retry_at_ms":null,"local_watch_limited":false,)"
       R"("account":{"email":"utente@example.test","display_name":"Utente di prova",)"
       R"("tenant_name":"","sync_enabled":true,"quota_used":0,"quota_total":null,)"
       R"("organization":null,"groups":[],"quota":{"used":0,"total":null,"scope":null,)"
       R"("files":null,"versions":null,"trash":null,"unlimited":false,"configured":null},)"
       R"("features":["shared","workspaces","trash"]},)"
       R"("perimeters":[{"perimeter":"personal","workspace_id":null,"share_id":null,)"
       R"("name":null,"folder":null,"role":null,"role_label":null,"state":{"state":"idle"},)"
       R"("pending_mass_changes":0}],)"
       R"("workspaces":{"available":true,"disabled":false,"folder_name":null,)"
       R"("archive_name":null,"spaces":[],"archived":[]},)"
       R"("shares":{"available":true,"folder_name":null,"aside_folder":null,"shares":[]},)"
       R"("plesk_backup":{"available":false,"selected":false,"ask_continue":false,"size":0,)"
       R"("files":0,"folder":null,"aside_folder":null,"no_space":null},)"
       R"("account_kind":"personal","upload_guard":null,)"
       R"("capabilities":{"kind":"personal","display_name":"Utente di prova",)"
       R"("email":"utente@example.test","organization":null,"shared":true,"workspaces":true,)"
       R"("quota_used":0,"quota_total":null,"purchase_url":null,"show_purchase":false,)"
       R"("delete_confirm_optional":true,"trash":true,"web_links":[],"old_links":0,)"
       R"("restore_point":false,"root_web_url":null,"module_counts":{}},)"
       R"("pending_deletes":0,"account_settings_url":null,"logo":null,"logo_dark":null,)"
       R"("wipe_requested":false,"first_choice":false},"error":null})"},
      {"send_command", R"({"command":{"command":"sync_now"}})", "main", AnswerKind::Resolve, "null",
       [&requests_before](AppHarness& harness) {
         // Compares with the count taken just before the command, so requests of earlier rows do
         // not pass for this one. If 40 were recorded then, the 41st satisfies it, whatever its
         // path.
         return harness.account.server->requests().size() > requests_before;
       },
       [&requests_before](AppHarness& harness) {
         // The baseline is stored outside the row because the preparation and the effect are
         // separate functions with nothing else in common.
         requests_before = harness.account.server->requests().size();
       }},
      {"send_command", R"({"command":{"command":"pause"}})", "pannello", AnswerKind::Resolve,
       "null", paused_is(true)},
      {"send_command", R"({"command":{"command":"resume"}})", "main", AnswerKind::Resolve, "null",
       paused_is(false)},
      {"set_selection", R"({"onlineOnly":[],"workspaces":{}})", "main", AnswerKind::Resolve, "null",
       still_running},
      {"set_workspace_selected", R"({"id":"ws-1","selected":false})", "main", AnswerKind::Resolve,
       "null", still_running},
      {"set_share_selected", R"({"id":"sh-1","selected":false})", "main", AnswerKind::Resolve,
       "null", still_running},
      {"plesk_backup_choice", R"({"keep":false})", "main", AnswerKind::Resolve, "null",
       still_running},
      {"set_plesk_backup_selected", R"({"selected":false})", "main", AnswerKind::Resolve, "null",
       still_running},
      {"selection_view", "{}", "main", AnswerKind::Resolve,
       R"({"first_choice":false,"ready":true,"folders":[],"root_files_size":0,"root_files":0,)"
       R"("total_size":0,"total_files":0,"total_local":0,"workspaces_available":true,)"
       R"("spaces":[],"free_disk":"<size>"})"},
      {"pending_mass_changes", "{}", "main", AnswerKind::Resolve, "[]"},
      {"attention", "{}", "main", AnswerKind::Resolve, "[]"},
      // The first pass of a new start lists the whole archive again, which the page is told.
      {"recent_activity", "{}", "main", AnswerKind::Resolve,
       R"([{"at":"<time>","event":{"perimeter":"personal","type":"full_resync"},)"
       R"("count":"<count>"}])"},
      {"update_status", "{}", "main", AnswerKind::Resolve,
       R"({"enabled":false,"checking":false,"last_check":null,"result":"","version":null,)"
       R"("notes":{},"channel":"","manual":false})"},
      // A build without the maker's key checks nothing: the stored status, with no request.
      {"check_updates", "{}", "main", AnswerKind::Resolve,
       R"({"enabled":false,"checking":false,"last_check":null,"result":"","version":null,)"
       R"("notes":{},"channel":"","manual":false})"},
      {"install_update", "{}", "main", AnswerKind::Resolve, "null"},
      {"open_settings", "{}", "pannello", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         // Both calls are required, the panel hidden and the main window sent to the settings, but
         // has_calls does not check which came first.
         return has_calls(harness, {{"hide_panel", {}}, {"navigate_main_window", {"settings"}}});
       }},
      {"open_protection_dialog", R"({"screen":"mass_change"})", "main", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         // The screen named in the arguments must reach the shell unchanged as the navigation
         // target, after or before the window is shown.
         return has_calls(harness,
                          {{"show_main_window", {}}, {"navigate_main_window", {"mass_change"}}});
       }},
      // The web pages open on the server's own address, signed in through its hand-off.
      {"open_web", "{}", "main", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         // Both halves are needed: the opened address alone would not show that the hand-off was
         // requested, and the request alone would not show that a page was opened.
         return harness.account.server->count("POST web-handoff") >= 1 &&
                has_calls(harness, {{"open_url", {harness.account.server->typed_url() + "/"}}});
       }},
      {"open_server_page", R"({"page":"trash"})", "main", AnswerKind::Resolve, "true",
       opened_on_server("/drive/trash")},
      {"open_server_page", R"({"page":"Trash"})", "main", AnswerKind::Resolve, "false"},
      {"open_account_settings", "{}", "main", AnswerKind::Resolve, "true",
       opened_on_server("/account-settings")},
      {"open_web_link", R"({"kind":"activity"})", "main", AnswerKind::Resolve, "false"},
      {"open_web_folder", R"({"parentId":"0"})", "main", AnswerKind::Resolve, "true",
       opened_on_server("/drive")},
      {"open_restore_point", "{}", "main", AnswerKind::Resolve, "false"},
      {"open_purchase", "{}", "main", AnswerKind::Resolve, "null"},
      {"open_password_reset", "{}", "main", AnswerKind::Resolve, "null"},
      {"open_guide", "{}", "main", AnswerKind::Resolve, "true",
       opened_on_server("/guida/app-desktop")},
      {"open_shared_guide", "{}", "main", AnswerKind::Resolve, "true",
       opened_on_server("/guida/cartelle-condivise-app-desktop")},
      {"open_legal_page", R"({"url":"https://legale.example/termini"})", "main",
       AnswerKind::Resolve, "true",
       [](AppHarness& harness) {
         // The address lies outside the server and must be opened exactly as given. The open_link
         // row below sends the same address and expects "false", so the two commands differ in
         // what they accept.
         return has_calls(harness, {{"open_url", {"https://legale.example/termini"}}});
       }},
      {"open_legal_acceptance", R"({"url":"https://legale.example/accetta"})", "main",
       AnswerKind::Resolve, "true",
       [](AppHarness& harness) {
         // This address differs from the one in the row above, so the call recorded there cannot
         // satisfy this effect.
         return has_calls(harness, {{"open_url", {"https://legale.example/accetta"}}});
       }},
      {"open_link", R"({"url":"https://legale.example/termini"})", "main", AnswerKind::Resolve,
       "false"},
      {"open_download_page", "{}", "main", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         // The expected address comes from the product constant rather than from the signed-in
         // server.
         return has_calls(harness, {{"open_url", {std::string(product::kDownloadPageUrl)}}});
       }},
      {"open_folder", "{}", "main", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         // Expects the harness's own folder, which holds at this place in the table because
         // change_folder comes later.
         return has_calls(harness, {{"open_folder", {harness.local_root()}}});
       }},
      {"reveal_path", R"({"path":"../fuori"})", "main", AnswerKind::Resolve, "null"},
      {"account_logo", "{}", "main", AnswerKind::Resolve, "null"},
      {"app_info", "{}", "main", AnswerKind::Resolve, app_info_answer(false)},
      {"set_language", R"({"language":"en"})", "main", AnswerKind::Resolve, "null",
       [](AppHarness&) { return service::client_profile(std::nullopt).language == "en"; }},
      {"set_language", R"({"language":"it"})", "main", AnswerKind::Resolve, "null"},
      {"set_theme", R"({"theme":"dark"})", "main", AnswerKind::Resolve, "null"},
      {"set_notifications", R"({"enabled":true})", "main", AnswerKind::Resolve, "null"},
      {"set_notify_prefs", R"({"shares":true,"revoked":true,"conflicts":true,"errors":true})",
       "main", AnswerKind::Resolve, "null"},
      {"snooze_notifications", R"({"untilMs":null})", "main", AnswerKind::Resolve, "null"},
      {"dismiss_share_review", "{}", "main", AnswerKind::Resolve, "null"},
      {"set_welcome_shown", R"({"shown":true})", "main", AnswerKind::Resolve, "null"},
      {"set_bandwidth", R"({"upKbps":0,"downKbps":0})", "main", AnswerKind::Resolve, "null"},
      {"get_protection", "{}", "main", AnswerKind::Resolve, protection_answer(10, "[]")},
      {"set_protection", R"({"deleteThreshold":20,"confirmDeletes":true,"exclusions":["*.bak"]})",
       "main", AnswerKind::Resolve, protection_answer(20, R"(["*.bak"])")},
      {"set_autostart", R"({"enabled":false})", "main", AnswerKind::Resolve, "false"},
      {"test_notification", "{}", "main", AnswerKind::Resolve, "null"},
      // The password goes to the desktop's keychain; the restart then meets a proxy that is not
      // there, and the next row puts the direct way back and the service running again.
      {"set_proxy_manual", R"({"host":"127.0.0.1","port":9,"user":"bob","password":"pw"})", "main",
       AnswerKind::Resolve, "null"},
      {"app_info", "{}", "main", AnswerKind::Resolve, app_info_answer(true)},
      {"set_proxy_manual", R"({"host":"127.0.0.1","port":9,"user":"bob","password":""})", "main",
       AnswerKind::Resolve, "null"},
      {"set_proxy", R"({"mode":"system","url":null})", "main", AnswerKind::Resolve, "null",
       still_running},
      // The setup and folder commands on the running service. By now the root holds the
      // account's marker and the service's binding, so a new setup may adopt it again.
      {"test_connection", "{}", "main", AnswerKind::Resolve, "null"},
      {"pick_folder",
       "{}",
       "main",
       AnswerKind::Resolve,
       nlohmann::json(root).dump(),
       {},
       [root](AppHarness& harness) { harness.shell->answer_folder_picks({"file://" + root}); }},
      // With no sign-in in progress (the sign-in rows above left one), the setup has no account.
      {"check_setup_folder",
       folder_args(root),
       "main",
       AnswerKind::Reject,
       R"({"kind":"login_required"})",
       {},
       [](AppHarness& harness) {
         // Clears the state directly, without a command. It stays empty until the default_folder
         // row puts an account back, so a row placed between the two would also find none.
         harness.app().state().pending_account.with(
             [](std::optional<PendingAccount>& pending) { pending.reset(); });
       }},
      {"default_folder",
       "{}",
       "main",
       AnswerKind::Resolve,
       nlohmann::json(root).dump(),
       {},
       [](AppHarness& harness) {
         // Restores the account for the rows that follow: check_setup_folder, rejected a moment
         // ago for this same folder, must now answer true, and finish_setup needs an account to
         // consume.
         harness.app().state().pending_account.with([&](std::optional<PendingAccount>& pending) {
           pending = PendingAccount{harness.account.server->typed_url(),
                                    test_support::SignedInAccount::kEmail};
         });
       }},
      {"check_setup_folder", folder_args(root), "main", AnswerKind::Resolve, "true"},
      {"finish_setup", folder_args(root), "main", AnswerKind::Resolve, "null",
       [home](AppHarness& harness) {
         // The setup must use up the pending account, so the effect waits until the optional is
         // empty.
         const bool pending_gone = !harness.app().state().pending_account.with(
             [](const std::optional<PendingAccount>& pending) { return pending.has_value(); });
         // While the file does not exist the stream yields an empty string. The comparison below
         // then fails and the wait tries again.
         std::ifstream file(*harness.app().folders().local_data_dir() + "/prima-scelta.json");
         // The extra parentheses around the first iterator keep the compiler from reading this
         // line as a function declaration.
         const std::string first_choice((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
         // The text must match to the byte, including the space after the colon and the final
         // newline. A file caught half written does not match either.
         return pending_gone && first_choice == "{\"pending\": true}\n" &&
                running_status(harness).has_value();
       }},
      {"check_change_folder", folder_args(other), "main", AnswerKind::Resolve, "true"},
      {"change_folder", folder_args(other), "main", AnswerKind::Resolve, "null",
       [other](AppHarness& harness) {
         // The restart names the new root to the file manager: the settings hold it.
         const std::vector<ShellCall> entries = harness.shell->calls_of("update_nav_pane_entry");
         // Only the last entry counts, because earlier ones may name the old root. The emptiness
         // test has to come first, as back() on an empty vector is undefined.
         return !entries.empty() && entries.back() == ShellCall{"update_nav_pane_entry", {other}} &&
                running_status(harness).has_value();
       }},
      // The server trash of the running service: a file another device put there is listed and
      // brought back, beside an id the server does not know.
      {"trash_available", R"({"workspace":null})", "main", AnswerKind::Resolve, "true"},
      {"trash_list",
       "{}",
       "main",
       AnswerKind::Resolve,
       R"({"items":[{"id":"t1","kind":"file","name":"cestinato.txt",)"
       R"("original_path":"/cestinato.txt","original_parent_id":"<text>","size":11,)"
       R"("item_count":null,"deleted_at":"<text>","deleted_from":"other_device",)"
       R"("sha256":"<text>"}],"next_cursor":null,"has_more":false})",
       {},
       [](AppHarness& harness) {
         test_support::ArchiveModel& model = harness.account.model;
         const http::Space personal = http::Space::personal();
         // The text "nel cestino" is 11 bytes long, which is the "size":11 expected in the listing
         // and again after the restore.
         auto made = model.put_file(personal, protocol::NodeId(model.personal_root_id()),
                                    "cestinato.txt", test_support::Content::text("nel cestino"));
         // ASSERT_TRUE leaves only this function, not the test, so the row is still sent after a
         // failure. It must precede the next line, which reads made->id.
         ASSERT_TRUE(made.has_value());
         // Deleting as another device is what the listing must show as
         // "deleted_from":"other_device". The restore row then names this item by the id "t1".
         ASSERT_TRUE(model.trash_as_other(personal, made->id).has_value());
       }},
      {"trash_restore", R"({"ids":["t1","nessuno"]})", "main", AnswerKind::Resolve,
       R"([{"id":"t1","status":"restored","error":null,"renamed":false,"relocated":false,)"
       R"("restored_items":1,"entry":{"id":"<text>","parent_id":"<text>","name":"cestinato.txt",)"
       R"("path":"/cestinato.txt","kind":"file","size":11,"sha256":"<text>","revision":"<text>",)"
       R"("status":"available","read_only":null,"downloadable":true,"modified_at":"<text>",)"
       R"("shared_with_others":false,"web_url":null}},)"
       R"({"id":"nessuno","status":"error","error":"not_found","renamed":false,)"
       R"("relocated":false,"restored_items":0,"entry":null}])",
       [](AppHarness& harness) {
         // Asks the server's model rather than the answer, so the file must really be back at its
         // original path.
         return harness.account.model.entry_at(http::Space::personal(), "/cestinato.txt")
             .has_value();
       }},
      // The report names the running service's server and status; both exports write their file.
      {"diagnostics", "{}", "main", AnswerKind::Resolve, R"("<text>")",
       [](AppHarness& harness) {
         const std::string text = diagnostics_text(harness.app());
         // The report is built afresh here, because "<text>" in the answer accepts any string. The
         // newlines on both sides of the address make it match a whole line, and the brace after
         // "Stato: " asks for an object there.
         return text.starts_with("Velucarta ") &&
                text.find("\nArchivio: " + harness.account.server->typed_url() + "\n") !=
                    std::string::npos &&
                text.find("\nStato: {") != std::string::npos;
       }},
      {"save_diagnostics", "{}", "main", AnswerKind::Resolve, "true",
       [home](AppHarness&) {
         // A missing or empty file makes getline fail, so the effect stays false and is tried
         // again. Only the first line is looked at.
         std::ifstream file(home + "/diagnostica.txt");
         std::string first;
         return std::getline(file, first) && first.starts_with("Velucarta ");
       },
       [home](AppHarness& harness) {
         harness.shell->answer_save_dialogs({home + "/diagnostica.txt"});
       }},
      {"save_log", "{}", "main", AnswerKind::Resolve, "true",
       [home](AppHarness&) { return std::filesystem::exists(home + "/registro.txt"); },
       [home](AppHarness& harness) {
         harness.shell->answer_save_dialogs({"file://" + home + "/registro.txt"});
       }},
      // Signing out of the running service: the settings forget the account.
      {"logout", "{}", "main", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         const Settings settings = Settings::load(harness.app());
         // The account's address, email and folder must be gone, while the last server address
         // must remain. The service must have stopped too, so an answer alone does not end the
         // wait.
         return !settings.server_url && !settings.email && !settings.local_root &&
                settings.last_server_url == harness.account.server->typed_url() &&
                harness.app().state().service.with(
                    [](ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); });
       }},
      {"quit_app", "{}", "main", AnswerKind::Resolve, "null",
       [](AppHarness& harness) {
         const bool stopped = harness.app().state().service.with(
             [](ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); });
         // The logout row has already stopped the service, so this checks that it stays stopped.
         // The exit code is compared as the text "0", like the other call arguments.
         return stopped && has_calls(harness, {{"flush_window_geometry", {}}, {"exit", {"0"}}});
       }},
  };
}

// A missing answer ends the whole test, since later rows build on this one. A wrong kind, a
// mismatch or an absent effect is only recorded, so one run can report several failing rows.
TEST(Replay, ServiceControlAgainstTheRealService) {
  AppHarness harness;
  std::size_t requests_before = 0;
  // The loop keeps the returned vector alive until it ends, so the row references held by the
  // effects stay valid.
  for (const ReplayRow& row : family_rows(requests_before, harness.home.path())) {
    SCOPED_TRACE(row.name + " " + row.arguments);
    if (row.before) row.before(harness);
    std::string arguments = row.arguments;
    // The search resumes where the address was just put in, so several placeholders in one text
    // are all replaced. It ends because an address does not itself contain "<server>".
    for (std::size_t at = arguments.find("<server>"); at != std::string::npos;
         at = arguments.find("<server>", at)) {
      // The 8 is the length of "<server>". In {"url":"<server>"} the match starts at index 8, and
      // characters 8 to 15 give way to the address.
      arguments.replace(at, 8, harness.account.server->typed_url());
    }
    const std::optional<ReplayAnswer> got = harness.replay(row.name, arguments, row.label);
    ASSERT_TRUE(got.has_value()) << "no answer";
    EXPECT_EQ(got->kind, row.kind);
    std::string why;
    // Both texts are parsed into ordered objects, because the default json type would sort the
    // members and hide a difference in order.
    EXPECT_TRUE(matches(nlohmann::ordered_json::parse(got->json),
                        nlohmann::ordered_json::parse(row.answer), "answer", why))
        << why;
    if (row.effect) {
      // The service works on after the command has answered, so the effect is polled instead of
      // tested once. Waiting here also keeps the next row from starting on a half-finished change.
      EXPECT_TRUE(harness.wait_until([&] { return row.effect(harness); })) << "no effect";
    }
  }
}

// Guards the table's coverage: a command added to command_table() without a row fails here, with
// no harness or server needed.
TEST(Replay, EveryCommandHasARow) {
  // Needed only for the signature. No row function runs in this test, so the value stays 0.
  std::size_t unused = 0;
  std::set<std::string_view> replayed;
  // The set stores views of the command entry's name, not of row.name, because the rows are
  // destroyed when this loop ends. Commands with several rows, such as login, count once.
  for (const ReplayRow& row : family_rows(unused, "/home/anna"))
    replayed.insert(find_command(row.name)->name);
  std::set<std::string_view> without_row;
  for (const CommandEntry& entry : command_table()) {
    if (!replayed.contains(entry.name)) without_row.insert(entry.name);
  }
  // Comparing the whole set rather than stopping at the first gap makes the failure message list
  // all the names without a row.
  EXPECT_THAT(without_row, testing::IsEmpty());
}

}  // namespace commands_replay_e2e_test
}  // namespace
}  // namespace app::commands
