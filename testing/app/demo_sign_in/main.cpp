// Signs the demonstration archive's account in and chooses the synced folder, through the
// application's own commands (`login`, `check_setup_folder`, `finish_setup`, then the first
// choice's `set_selection` with the whole archive, as the selection dialog's "download all"
// sends it) as the window's page sends them, so the program then opens on the status page with
// the service running and syncing
// (scripts/run --sign-in). Once the first choice is made, it selects the team workspace, both
// shared folders and the Plesk backup folder as the user would in the selection dialog, and
// leaves the second workspace for the user to select later. Its messages follow the program's
// language. It runs in the program's own world: the XDG folders and the session
// bus of its environment, the session kept in that bus's keyring, and the demonstration's
// authority (VELUCARTA_DEMO_CA_FILE) trusted alone. Test support: never installed.
//   velucarta_demo_sign_in READY_FILE FOLDER
// READY_FILE is the demonstration archive's (address, e-mail, password); the password never
// appears on a command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/bridge/lifecycle.h"
#include "app/core/app.h"
#include "app/core/seams.h"
#include "app/gtk/demo_authority.h"
#include "app/settings/settings.h"
#include "platform/clock.h"
#include "service/logfile.h"
#include "service/signin/first_choice.h"
#include "testing/app/app_harness.h"
#include "testing/app/fake_shell.h"
#include "testing/harness/demo_world.h"
#include "testing/eventually.h"
#include "testing/wait_limit.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

std::map<std::string, std::string> read_ready(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

bool english = true;

// The text in the program's language.
const char* say(const char* italian, const char* in_english) {
  return english ? in_english : italian;
}

// The command's answer when it resolved; the reason on standard error otherwise. Only the
// command's name and the answer's kind are printed: the arguments hold the password.
bool resolved(const std::optional<test_support::ReplayAnswer>& answer, const char* name) {
  if (answer && answer->kind == app::shell::AnswerKind::Resolve) return true;
  std::fprintf(stderr, "velucarta_demo_sign_in: %s %s: %s\n", name,
               say("non riuscito", "failed"),
               answer ? answer->json.c_str() : say("nessuna risposta", "no answer"));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velucarta_demo_sign_in READY_FILE FOLDER\n");
    return kUsage;
  }
  // The system's language until the program's settings are read.
  english = ui_text::system_language() == ui_text::UiLanguage::English;
  const auto ready = read_ready(argv[1]);
  const std::string folder = std::filesystem::absolute(argv[2]).lexically_normal().string();
  if (!ready.contains("indirizzo") || !ready.contains("email") || !ready.contains("password")) {
    std::fprintf(stderr, "velucarta_demo_sign_in: %s %s\n", argv[1],
                 say("non è il file dell'archivio dimostrativo",
                     "is not the demonstration archive's ready file"));
    return kFailed;
  }
  auto authority = app::shell::demo_authority(std::getenv(app::shell::kDemoCaVariable));
  if (!authority || !*authority) {
    std::fprintf(stderr, "velucarta_demo_sign_in: %s\n",
                 authority ? say("VELUCARTA_DEMO_CA_FILE non è impostata",
                                 "VELUCARTA_DEMO_CA_FILE is not set")
                           : authority.error().c_str());
    return kFailed;
  }
  const std::chrono::seconds wait = test_support::wait_limit();

  http::ClientEnvironment environment = http::ClientEnvironment::system();
  environment.trusted_ca_pem = (*authority)->pem;
  app::bridge::Seams seams = app::bridge::Seams::system();
  seams.client_environment = std::move(environment);
  const app::App app(app::AppFolders::from_environment(), std::make_shared<platform::SystemClock>(),
                     std::make_shared<test_support::FakeShell>(), std::move(seams));
  english = ui_text::language_from_setting(app::Settings::load(app).language) ==
            ui_text::UiLanguage::English;

  // The program's own log, as the window's start opens it.
  if (const auto& local = app.folders().local_data_dir()) {
    (void)service::logfile::init(*local + "/logs");
  }

  const nlohmann::json login{{"url", ready.at("indirizzo")},
                             {"email", ready.at("email")},
                             {"password", ready.at("password")}};
  const nlohmann::json chosen{{"localRoot", folder}};
  bool done =
      resolved(test_support::replay_on(app, "login", login.dump(), "main", wait), "login") &&
      resolved(test_support::replay_on(app, "check_setup_folder", chosen.dump(), "main", wait),
               "check_setup_folder") &&
      resolved(test_support::replay_on(app, "finish_setup", chosen.dump(), "main", wait),
               "finish_setup");
  if (done) {
    // The service finish_setup started holds the first pass back until the first choice is
    // made, which it can take only once it runs and shows the choice in its status; the
    // marker that holds it back goes when the choice is taken.
    const std::string marker =
        app.folders().local_data_dir().value_or("") + "/" + std::string(service::kFirstChoiceFile);
    int turns = 0;
    done = test_support::eventually(
        [&] {
          if (!std::filesystem::exists(marker)) return true;
          const auto status = test_support::replay_on(app, "status", "{}", "main", wait);
          const nlohmann::json view =
              status ? nlohmann::json::parse(status->json, nullptr, false) : nlohmann::json();
          // Asked again every two seconds while the choice is shown and not yet taken.
          if (view.is_object() && view["status"].is_object() &&
              view["status"]["first_choice"] == true && turns++ % 40 == 0) {
            const nlohmann::json selection{
                {"onlineOnly", nlohmann::json::array()},
                {"workspaces",
                 {{test_support::DemoWorld::kTeamWorkspaceId, true},
                  {test_support::DemoWorld::kSecondWorkspaceId, false}}}};
            (void)test_support::replay_on(app, "set_selection", selection.dump(), "main", wait);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return false;
        },
        wait);
    if (!done) {
      std::fprintf(stderr, "velucarta_demo_sign_in: %s\n",
                   say("la prima scelta non è stata presa", "the first choice was not taken"));
    }
  }
  if (done) {
    // The spaces are listed once the first choice is made; each is asked for once it shows
    // unselected, and asked again every two seconds until the status shows it selected.
    int turns = 0;
    done = test_support::eventually(
        [&] {
          const auto status = test_support::replay_on(app, "status", "{}", "main", wait);
          const nlohmann::json view =
              status ? nlohmann::json::parse(status->json, nullptr, false) : nlohmann::json();
          if (!view.is_object() || !view["status"].is_object()) return false;
          const nlohmann::json& at = view["status"];
          const bool ask = turns++ % 40 == 0;
          bool all = true;
          auto want = [&](const char* command, nlohmann::json arguments, bool selected) {
            if (selected) return;
            all = false;
            if (ask) (void)test_support::replay_on(app, command, arguments.dump(), "main", wait);
          };
          bool team_listed = false;
          if (at["workspaces"].is_object() && at["workspaces"]["spaces"].is_array()) {
            for (const auto& space : at["workspaces"]["spaces"]) {
              if (space.value("id", "") != test_support::DemoWorld::kTeamWorkspaceId) continue;
              team_listed = true;
              want("set_workspace_selected",
                   {{"id", test_support::DemoWorld::kTeamWorkspaceId}, {"selected", true}},
                   space.value("selected", false));
            }
          }
          std::size_t shares = 0;
          if (at["shares"].is_object() && at["shares"]["shares"].is_array()) {
            for (const auto& share : at["shares"]["shares"]) {
              ++shares;
              want("set_share_selected", {{"id", share.value("id", "")}, {"selected", true}},
                   share.value("selected", false));
            }
          }
          const nlohmann::json& plesk = at["plesk_backup"];
          const bool plesk_listed = plesk.is_object() && plesk.value("available", false);
          if (plesk_listed) {
            want("set_plesk_backup_selected", {{"selected", true}}, plesk.value("selected", false));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return all && team_listed && shares == 2 && plesk_listed;
        },
        wait);
    if (!done) {
      std::fprintf(stderr, "velucarta_demo_sign_in: %s\n",
                   say("gli spazi di lavoro, le condivisioni e il Backup Plesk non sono stati scelti",
                       "the workspace, the shares and the Plesk backup were not chosen"));
    }
  }
  // The service finish_setup started gives way to the program's own.
  app::StopCompletion stopped = app::bridge::stop_service(app);
  (void)stopped.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
  if (!done) return kFailed;
  std::printf("%s %s, %s %s\n",
              say("accesso dimostrativo eseguito per", "demonstration sign-in done for"),
              ready.at("email").c_str(), say("cartella", "folder"), folder.c_str());
  return 0;
}
