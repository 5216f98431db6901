/*
 * Assembles a service configuration from the stored settings, the catalogue's texts and the
 * device's description, then starts the service through the application's seams.
 * build_service_config drives the path: make_service_config fills the record, the credential store
 * is opened under the keychain name in it, and the start takes both by move. Folder names pass
 * through text_or_default, which puts a built-in name wherever the catalogue has nothing usable.
 * The code keeps no state between attempts, but the first one may store a new device identifier.
 */
#include "app/bridge/start_config.h"

#include <memory>
#include <utility>

#include "app/bridge/event_pump.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/settings/settings.h"
#include "engine/engine_config.h"
#include "platform/fs/rel_path.h"
#include "platform/system_info.h"
#include "platform/text/unicode.h"
#include "service/app_version.h"
#include "service/fleet_timings.h"
#include "service/own_folder.h"
#include "service/run/start.h"

namespace app::bridge {
namespace {

service::ServiceErrorView internal_error() {
  return service::ServiceErrorView::of(service::ServiceErrorKind::Internal);
}

// The folder that holds the service's state, made with its parents for its owner alone.
bool make_local_data_dir(const App& app, std::string& out) {
  const std::optional<std::string>& dir = app.folders().local_data_dir();
  // `out` is written only once the folder exists, so on failure the caller's string is untouched.
  if (!dir || !service::make_own_folder_logged(*dir)) return false;
  out = *dir;
  return true;
}

// The lambda holds its own copy of the application handle, because the service may call it long
// after the reference passed here has ended.
service::EventCallback event_callback(const App& app) {
  return std::make_shared<const std::function<void(service::ServiceEvent)>>(
      [app](service::ServiceEvent event) { engine_event_pump(app, std::move(event)); });
}

}  // namespace

Catalogue Catalogue::compiled() {
  return Catalogue{
      .has_key = [](std::string_view key) { return ui_text::has_key(key); },
      .text = [](ui_text::UiLanguage language,
                 std::string_view key) { return ui_text::text(language, key); },
  };
}

std::string text_or_default(ui_text::UiLanguage language, std::string_view key,
                            std::string fallback) {
  return text_or_default(language, key, std::move(fallback), Catalogue::compiled());
}

std::string text_or_default(ui_text::UiLanguage language, std::string_view key,
                            std::string fallback, const Catalogue& catalogue) {
  // The key is checked before the text is fetched, so a catalogue's `text` is never asked for a
  // key it lacks; one that looks keys up with `at` would throw.
  if (!catalogue.has_key(key)) return fallback;
  std::string found = catalogue.text(language, key);
  // Trimming only decides whether the text is usable; what is returned is the untrimmed one. "
  // Cartelle \t" comes back with its spaces, while " \t\n" trims to nothing and gives the
  // fallback.
  if (platform::unicode::trim_white_space(found).empty()) return fallback;
  return found;
}

service::FolderNames english_folder_names() {
  return service::FolderNames{
      .workspaces_folder = "Workspaces",
      .app_name = "Velucarta",
      .archived_folder = "No longer synced",
      .shares_folder = "Shared with me",
      .shares_aside_folder = "Unsynced local copies",
      .share_item_template = "{name} (from {owner})",
      .plesk_aside_folder = "Backup Plesk - local copies",
  };
}

service::FolderNames folder_names(ui_text::UiLanguage language, const Catalogue& catalogue) {
  // The record starts with the built-in names, so each field already holds its own fallback before
  // the catalogue is asked. Every language other than English starts from the default ones.
  service::FolderNames names = language == ui_text::UiLanguage::English
                                   ? english_folder_names()
                                   : service::FolderNames::default_();
  // The field's current value is passed as the fallback, so a missing or blank text leaves it as
  // it was.
  const auto take = [&](std::string& field, std::string_view key) {
    field = text_or_default(language, key, field, catalogue);
  };
  take(names.workspaces_folder, "workspaces.folder_name");
  take(names.app_name, "app.name");
  take(names.archived_folder, "workspaces.archive_folder_name");
  take(names.shares_folder, "shared.folder_name");
  take(names.shares_aside_folder, "shared.aside_folder_name");
  take(names.plesk_aside_folder, "plesk_backup.aside_folder_name");
  // The template is held in a local first because it has a second test to pass. "{owner}" is not
  // blank but lacks "{name}", so the built-in template stays; "{owner}: {name}" is taken.
  std::string share_template =
      text_or_default(language, "shared.item_folder_name", names.share_item_template, catalogue);
  if (share_template.find("{name}") != std::string::npos) {
    names.share_item_template = std::move(share_template);
  }
  return names;
}

std::string device_name() { return platform::display_text(platform::host_name()); }

std::expected<protocol::DeviceInfo, platform::RandomError> device_info(const App& app) {
  // Drawing the identifier is the one step here with an error to report, and it goes to the caller
  // unchanged.
  std::expected<std::string, platform::RandomError> id = Settings::ensure_device_id(app);
  if (!id) return std::unexpected(id.error());
  return protocol::DeviceInfo{
      .device_id = std::move(*id),
      .name = device_name(),
      .os = protocol::DeviceOs::Linux,
      .os_version = platform::os_description(),
      .client_version = std::string(service::kAppVersion),
  };
}

std::expected<service::ServiceConfig, service::ServiceErrorView> make_service_config(
    const App& app, std::string_view server_url, std::string local_root) {
  service::ServiceConfig config;
  // The folder comes first: if it cannot be made, the attempt ends before an identifier is drawn
  // or the settings are loaded.
  if (!make_local_data_dir(app, config.data_dir)) return std::unexpected(internal_error());
  config.keychain_service = std::string(product::kAppId);
  config.server_url = std::string(server_url);
  config.local_root = std::move(local_root);
  std::expected<protocol::DeviceInfo, platform::RandomError> device = device_info(app);
  if (!device) return std::unexpected(internal_error());
  config.device = std::move(*device);

  const Settings settings = Settings::load(app);
  const ui_text::UiLanguage language = ui_text::language_from_setting(settings.language);
  config.engine = engine::EngineConfig::default_();
  // This copies the name out of `config.device`, so the device must have been filled in above.
  config.engine.device_label = config.device.name;
  config.engine.conflict_label = ui_text::text(language, "engine.conflict_label");
  config.engine.recovered_name = ui_text::text(language, "engine.recovered_name");
  config.folder_names = folder_names(language, Catalogue::compiled());

  // `value_or` replaces only an absent setting. A stored empty list, a stored threshold of 0 and a
  // stored false are all kept as they are.
  config.exclusions = settings.exclusions.value_or(Settings::Texts{});
  // Passed as stored: the fleet decides what a threshold means, nothing is clamped here.
  config.delete_threshold = settings.delete_threshold.value_or(10);
  config.confirm_deletes = settings.confirm_deletes.value_or(true);
  config.network_fingerprint = &service::network_fingerprint;
  config.timings = service::FleetTimings::standard(&service::network_fingerprint);
  config.client_environment = app.seams().client_environment;
  return config;
}

std::expected<service::ServiceHandle, service::ServiceErrorView> build_service_config(
    const App& app, std::string_view server_url, std::string_view email, std::string local_root) {
  std::expected<service::ServiceConfig, service::ServiceErrorView> config =
      make_service_config(app, server_url, std::move(local_root));
  if (!config) return std::unexpected(config.error());
  const Seams& seams = app.seams();
  try {
    std::shared_ptr<protocol::CredentialStore> store =
        seams.open_store(config->keychain_service, server_url, email);
    // The store has to be opened before this call, since its keychain name is read from the
    // configuration that is moved away here. Building the callback also lies inside the try, so an
    // exception from it becomes internal too.
    return seams.start(std::move(*config), std::move(store), event_callback(app));
  } catch (...) {
    // A start that throws instead of answering must not take the start thread down with it.
    return std::unexpected(internal_error());
  }
}

}  // namespace app::bridge
