// Signs the demonstration archive's account in and chooses the synced folder, through the
// application's own commands (`login`, `check_setup_folder`, `finish_setup`, then the first
// choice's `set_selection` with the whole archive, as the selection dialog's "download all"
// sends it) as the window's page sends them, so the program then opens on the status page with
// the service running and syncing
// (scripts/run --sign-in). It runs in the program's own world: the XDG folders and the session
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

#include "app/app.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/seams.h"
#include "app/shell/demo_authority.h"
#include "platform/clock.h"
#include "service/logfile.h"
#include "service/signin/first_choice.h"
#include "testing/app/app_harness.h"
#include "testing/app/fake_shell.h"
#include "testing/eventually.h"
#include "testing/run_counts.h"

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

// The command's answer when it resolved; the reason on standard error otherwise. Only the
// command's name and the answer's kind are printed: the arguments hold the password.
bool resolved(const std::optional<test_support::ReplayAnswer>& answer, const char* name) {
  if (answer && answer->kind == app::shell::AnswerKind::Resolve) return true;
  std::fprintf(stderr, "velucarta_demo_sign_in: %s non riuscito: %s\n", name,
               answer ? answer->json.c_str() : "nessuna risposta");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: velucarta_demo_sign_in FILE_PRONTO CARTELLA\n");
    return kUsage;
  }
  const auto ready = read_ready(argv[1]);
  const std::string folder = std::filesystem::absolute(argv[2]).lexically_normal().string();
  if (!ready.contains("indirizzo") || !ready.contains("email") || !ready.contains("password")) {
    std::fprintf(stderr, "velucarta_demo_sign_in: %s non è il file dell'archivio dimostrativo\n",
                 argv[1]);
    return kFailed;
  }
  auto authority = app::shell::demo_authority(std::getenv(app::shell::kDemoCaVariable));
  if (!authority || !*authority) {
    std::fprintf(stderr, "velucarta_demo_sign_in: %s\n",
                 authority ? "VELUCARTA_DEMO_CA_FILE non è impostata" : authority.error().c_str());
    return kFailed;
  }
  const std::chrono::seconds wait(testing_support::runs_from_env(
      "VELUCARTA_E2E_WAIT_SECONDS", test_support::AppHarness::kDefaultWaitSeconds));

  http::ClientEnvironment environment = http::ClientEnvironment::system();
  environment.trusted_ca_pem = (*authority)->pem;
  app::bridge::Seams seams = app::bridge::Seams::system();
  seams.client_environment = std::move(environment);
  const app::App app(app::AppFolders::from_environment(), std::make_shared<platform::SystemClock>(),
                     std::make_shared<test_support::FakeShell>(), std::move(seams));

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
            (void)test_support::replay_on(app, "set_selection",
                                          R"({"onlineOnly":[],"workspaces":{}})", "main", wait);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return false;
        },
        wait);
    if (!done) std::fprintf(stderr, "velucarta_demo_sign_in: la prima scelta non è stata presa\n");
  }
  // The service finish_setup started gives way to the program's own.
  app::StopCompletion stopped = app::bridge::stop_service(app);
  (void)stopped.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
  if (!done) return kFailed;
  std::printf("accesso dimostrativo eseguito per %s, cartella %s\n", ready.at("email").c_str(),
              folder.c_str());
  return 0;
}
