/*
 * Checks the setup sequence in two ways: `recording` builds steps that only note their names,
 * which shows the order and the warnings without a desktop, and the remaining cases call single
 * steps out of `default_steps` on a test application. The fixture opens the log under that
 * application's home before each case, so the lines that `setup` writes can be read back and
 * compared.
 */
#include "app/gtk/setup.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"

namespace app::main {
namespace {
namespace gtk_setup_test {

using Fails = std::expected<void, std::string>;
using testing_support::IsOk;

// Every step records its name; the tray and the panel fail as the case says.
SetupSteps recording(std::vector<std::string>& calls, bool key, bool tray_fails, bool panel_fails) {
  // The step holds `calls` by reference, so the vector must outlive the returned steps.
  const auto step = [&calls](const char* name) {
    return [&calls, name] { calls.push_back(name); };
  };
  // A failing step still records its name first; its error is "no " and that name, so
  // "create_tray" gives "no create_tray" in the log line.
  const auto fallible = [&calls](const char* name, bool fails) {
    return [&calls, name, fails]() -> Fails {
      calls.push_back(name);
      if (fails) return std::unexpected(std::string("no ") + name);
      return {};
    };
  };
  SetupSteps steps;
  steps.open_log = step("open_log");
  steps.write_start_line = step("write_start_line");
  steps.apply_proxy = step("apply_proxy");
  steps.apply_language = step("apply_language");
  // Stands for the key's presence: false makes `setup` write the warning about updates.
  steps.prepare_updates = [&calls, key] {
    calls.push_back("prepare_updates");
    return key;
  };
  steps.write_run_entry = step("write_run_entry");
  steps.create_tray = fallible("create_tray", tray_fails);
  steps.restore_geometry = step("restore_geometry");
  steps.create_panel = fallible("create_panel", panel_fails);
  steps.migrate_run_entry = step("migrate_run_entry");
  steps.start_daily_updates = step("start_daily_updates");
  steps.resume_wipe_confirmation = step("resume_wipe_confirmation");
  steps.hide_if_minimized = step("hide_if_minimized");
  steps.start_service = step("start_service");
  return steps;
}

// One entry for each member of `SetupSteps`; a step added there needs its place here and in
// `recording`.
const std::vector<std::string> kOrder = {
    "open_log",          "write_start_line",  "apply_proxy",         "apply_language",
    "prepare_updates",   "write_run_entry",   "create_tray",         "restore_geometry",
    "create_panel",      "migrate_run_entry", "start_daily_updates", "resume_wipe_confirmation",
    "hide_if_minimized", "start_service"};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(service::logfile::init(logs_.string()), IsOk()); }
  std::vector<std::string> lines() const { return test_support::log_lines_in(logs_); }

  // Declared before `logs_`, whose initialiser reads this object's home path.
  test_support::BridgeApp world_;
  std::filesystem::path logs_ = std::filesystem::path(world_.home.path()) / "logs";
};

TEST_F(SetupTest, EveryStepRunsInOrderWhateverFailsBefore) {
  struct Case {
    bool key, tray_fails, panel_fails;
    std::vector<std::string> lines;
  };
  const std::string no_key =
      "AVVISO aggiornamenti automatici disattivati: chiave pubblica non configurata";
  // Key, tray and panel outcomes with the warnings they must leave, from none at all to the three
  // together in step order.
  const Case cases[] = {
      {true, false, false, {}},
      {false, false, false, {no_key}},
      {true, true, false, {"AVVISO icona nella barra di sistema non disponibile: no create_tray"}},
      {false,
       true,
       true,
       {no_key, "AVVISO icona nella barra di sistema non disponibile: no create_tray",
        "AVVISO pannello della barra non disponibile: no create_panel"}},
  };
  for (const Case& c : cases) {
    // Without this the third case would still find the key warning that the second one logged.
    std::filesystem::remove(logs_ / std::string(service::logfile::kFileName));
    std::vector<std::string> calls;
    setup(recording(calls, c.key, c.tray_fails, c.panel_fails));
    EXPECT_EQ(calls, kOrder);
    EXPECT_EQ(lines(), c.lines);
  }
}

TEST_F(SetupTest, OpensTheLogAndWritesTheStartLine) {
  // An empty `DesktopSteps` is enough, as the four steps it would fill are not called here.
  SetupSteps steps = default_steps(world_.app, {"velucarta"}, DesktopSteps{});
  steps.open_log();
  steps.write_start_line();
  // `open_log` picks the folder itself, so the line is looked for under the local data folder
  // rather than in `logs_`.
  const auto local = world_.app.folders().local_data_dir();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(test_support::log_lines_in(std::filesystem::path(*local) / "logs"),
            std::vector<std::string>{"INFO avvio di Velucarta 1.7.3 (linux)"});
}

TEST_F(SetupTest, UpdatesStayOffWithoutAKey) {
  SetupSteps steps = default_steps(world_.app, {"velucarta"}, DesktopSteps{});
  EXPECT_FALSE(steps.prepare_updates());
  // Returns a copy, so the checks below read it outside the call.
  const auto status = world_.app.state().update_status.with([](auto& s) { return s; });
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(status.result, updates::UpdateResult(updates::UpdateResult::Never));
}

TEST_F(SetupTest, HidesTheMainWindowOnlyForAConfiguredAccountStartedMinimized) {
  struct Case {
    bool account;
    std::vector<std::string> arguments;
    bool hidden;
  };
  // The option counts at any position, even the first, but only in its exact spelling and only
  // with an account.
  const Case cases[] = {
      {true, {"velucarta", "--minimized"}, true},   {true, {"--minimized", "velucarta"}, true},
      {false, {"velucarta", "--minimized"}, false}, {true, {"velucarta"}, false},
      {true, {"velucarta", "--Minimized"}, false},
  };
  for (const Case& c : cases) {
    ASSERT_THAT(Settings::update(world_.app,
                                 [&](Settings& s) {
                                   // The server address alone decides the case: the email and the
                                   // folder are set each time, and without the address there is no
                                   // account binding.
                                   s.server_url =
                                       c.account
                                           ? std::optional<std::string>("https://archive.example")
                                           : std::nullopt;
                                   s.email = "user@example.org";
                                   s.local_root = "/tmp/velucarta-root";
                                 }),
                IsOk());
    int hides = 0;
    DesktopSteps desktop;
    desktop.hide_main_window = [&] { ++hides; };
    default_steps(world_.app, c.arguments, std::move(desktop)).hide_if_minimized();
    EXPECT_EQ(hides, c.hidden ? 1 : 0) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace gtk_setup_test
}  // namespace
}  // namespace app::main
