/*
 * Binds the setup steps to the real application and runs them. `default_steps` only packs
 * closures, which hold their own copy of `app` where they need it, and takes four more steps from
 * the desktop; nothing happens until `setup` calls them one after the other. Steps that need the
 * settings load them when they run, so they see what is stored at that moment. The results of the
 * update, tray and panel steps decide a warning and nothing else.
 */
#include "app/gtk/setup.h"

#include <string_view>
#include <thread>
#include <utility>

#include "app/autostart/autostart.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/wipe_reaction.h"
#include "app/core/embedded_config.h"
#include "app/core/product.h"
#include "app/gtk/options.h"
#include "app/settings/settings.h"
#include "app/updates/check.h"
#include "service/logfile.h"
#include "service/signin/client_profile.h"
#include "ui_text/ui_text.h"

namespace app::main {

std::string start_line() {
  std::string line = "avvio di ";
  line += product::kName;
  line += ' ';
  line += product::kVersion;
  line += " (";
  line += kSystemFamily;
  line += ')';
  return line;
}

// Both must hold: with "--minimized" but no account the window stays, so `starts_hidden(false,
// {"--minimized"})` is false.
bool starts_hidden(bool account_configured, std::span<const std::string> arguments) {
  return account_configured && has_option(arguments, kMinimizedOption);
}

SetupSteps default_steps(const App& app, std::vector<std::string> arguments, DesktopSteps desktop) {
  SetupSteps steps;
  steps.open_log = [app] {
    // A log that cannot be opened stays closed: its lines are dropped, and nothing else would
    // read the report.
    if (const auto& local = app.folders().local_data_dir()) {
      (void)service::logfile::init(*local + "/logs");
    }
    // Now that the log can tell of it.
    app.folders().close_existing();
  };
  steps.write_start_line = [] { service::logfile::info(start_line()); };
  steps.apply_proxy = [app] { service::set_proxy(Settings::load(app).proxy_setting()); };
  steps.apply_language = [app] {
    // A setting that does not resolve to English gives "it", so the service layer is handed one of
    // two codes.
    const bool english = ui_text::language_from_setting(Settings::load(app).language) ==
                         ui_text::UiLanguage::English;
    service::set_language(english ? "en" : "it");
  };
  steps.prepare_updates = [app] {
    const bool enabled = updater_pubkey().has_value();
    updates::init_status(app, enabled);
    return enabled;
  };
  steps.write_run_entry = [app] { commands::write_run_entry(app); };
  steps.create_tray = std::move(desktop.create_tray);
  steps.restore_geometry = std::move(desktop.restore_main_geometry);
  steps.create_panel = std::move(desktop.create_panel);
  steps.migrate_run_entry = [app] { migration::migrate_run_entry(app); };
  steps.start_daily_updates = [app] {
    auto key = updater_pubkey();
    // `setup` calls this step even when `prepare_updates` said no, so a missing key has to end it
    // here.
    if (!key) return;
    // Never joined and never stopped: it lives as long as the process.
    std::thread([app, key = *std::move(key)] { updates::daily_check_loop(app, key); }).detach();
  };
  steps.resume_wipe_confirmation = [app] { bridge::start_at_setup(app); };
  // The closure takes over the arguments and the desktop's step, since both parameters are gone
  // when it runs.
  steps.hide_if_minimized = [app, arguments = std::move(arguments),
                             hide = std::move(desktop.hide_main_window)] {
    if (starts_hidden(Settings::load(app).account_binding().has_value(), arguments)) hide();
  };
  steps.start_service = [app] { bridge::restart_service(app); };
  return steps;
}

// Each step must be set, as calling an empty `std::function` throws and would end the run at that
// step.
void setup(const SetupSteps& steps) {
  steps.open_log();
  steps.write_start_line();
  steps.apply_proxy();
  steps.apply_language();
  if (!steps.prepare_updates()) {
    service::logfile::warn("aggiornamenti automatici disattivati: chiave pubblica non configurata");
  }
  steps.write_run_entry();
  if (auto tray = steps.create_tray(); !tray) {
    service::logfile::warn("icona nella barra di sistema non disponibile: " + tray.error());
  }
  steps.restore_geometry();
  if (auto panel = steps.create_panel(); !panel) {
    service::logfile::warn("pannello della barra non disponibile: " + panel.error());
  }
  steps.migrate_run_entry();
  steps.start_daily_updates();
  steps.resume_wipe_confirmation();
  steps.hide_if_minimized();
  steps.start_service();
}

}  // namespace app::main
