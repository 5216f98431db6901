/*
 * Turns a configuration and an account into a running service through steps that each need the one
 * before. The root is checked or made, then locked, and the lock names the state folder where the
 * personal database goes. The shared state is given to both the fleet and the handle; the
 * channel's sender serves the watcher and the handle, while its receiver goes to the thread.
 * Pieces of the configuration are copied while later steps still need them and moved out at their
 * last use.
 */
#include "service/run/bring_up.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/fs/posix_area.h"
#include "service/branding/logo_cache.h"
#include "service/fleet/account_client.h"
#include "service/fleet/start_fleet.h"
#include "service/logfile.h"
#include "service/own_folder.h"
#include "service/root/ownership.h"
#include "service/root/root_lock.h"
#include "service/run/engine_settings.h"
#include "service/run/fleet_thread.h"
#include "service/run/watch_callback.h"
#include "service/state/identity.h"
#include "service/state/markers.h"

namespace service {
namespace {

inline constexpr std::string_view kPersonalDatabase = "stato.db";

std::unexpected<ServiceErrorView> failed(ServiceErrorKind kind) {
  return std::unexpected(ServiceErrorView::of(kind));
}

// A link to a folder counts as a folder. With the error-code form nothing is thrown: a path that
// cannot be looked at gives false, just like a missing one.
bool is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The synced root with its missing parents, as the user's own folders are made; false when no
// folder stands there, since one of the names may already be taken by a file.
bool make_local_root(const std::string& path) {
  return platform::std_fs::make_dirs(path) == 0 && is_folder(path);
}

// None when no logo is saved for this server, email and variant; the light and dark variants are
// looked up separately.
std::optional<std::string> saved_logo_hash(const ServiceConfig& config, const std::string& email,
                                           bool dark) {
  auto saved = branding::load_saved_logo(config.data_dir, dark, config.server_url, email);
  if (!saved) return std::nullopt;
  return std::move(saved->hash);
}

// What the front end sees until the fleet reports: syncing, nothing known about the account.
std::shared_ptr<ServiceShared> first_shared_state(const ServiceConfig& config,
                                                  const std::string& email,
                                                  const std::optional<protocol::ServerInfo>& info) {
  SharedState state;
  state.state = engine::SyncState(engine::SyncState::Syncing{});
  state.account_kind = AccountKind::Unknown;
  if (info) state.account_settings_url = info->account_settings_url;
  state.logo = saved_logo_hash(config, email, false);
  state.logo_dark = saved_logo_hash(config, email, true);
  return std::make_shared<ServiceShared>(std::move(state));
}

std::string start_line(const ServiceConfig& config) {
  return "servizio avviato: versione " + config.device.client_version + ", archivio " +
         config.server_url + ", dispositivo " + config.device.device_id;
}

}  // namespace

std::expected<ServiceHandle, ServiceErrorView> bring_up(
    ServiceConfig config, std::optional<protocol::ServerInfo> server_info, std::string email,
    http::SyncApiHandle api, std::shared_ptr<http::SpaceClient> client, EventCallback events) {
  // The data folder holds account data: it is the owner's alone.
  if (auto made = make_own_folder_logged(config.data_dir); !made) {
    return std::unexpected(discard_io_error(std::move(made.error())));
  }
  // The same binding serves the search for an earlier one and the opening of the root below, so
  // both speak of the same server, account and folder.
  const state::Binding binding =
      state::Binding::for_root(config.server_url, email, config.local_root);

  if (!is_folder(config.local_root)) {
    // A root bound before and gone now is a removed folder or an absent drive: making a new
    // empty one would have the engine delete everything on the server as removed locally.
    if (binding_exists(config.data_dir, binding)) {
      logfile::warn("cartella sincronizzata non raggiungibile: non viene ricreata");
      return failed(ServiceErrorKind::LocalFolder);
    }
    // Reached only when binding_exists found nothing for this root, so a new empty folder does not
    // stand in for content synced earlier.
    if (!make_local_root(config.local_root)) {
      return failed(ServiceErrorKind::LocalFolder);
    }
  }

  // Kept as a local until the handle takes it over. The fleet reads state_folder() from it below,
  // so the move into the handle has to come after that.
  auto lock = open_local_root(config.data_dir, binding);
  if (!lock) return std::unexpected(std::move(lock.error()));

  std::shared_ptr<ServiceShared> shared = first_shared_state(config, email, server_info);
  logfile::info(start_line(config));

  PersonalEngineSettings personal = personal_engine_settings(config.engine, server_info);
  std::optional<protocol::TrashLimits> trash_limits;
  if (server_info) trash_limits = server_info->trash_limits_if_supported();
  if (personal.log_line) logfile::info(*personal.log_line);

  fleet::FleetEnvironment environment = std::move(config.fleet_environment);
  // An account client already present in the configured environment wins. Otherwise one is built
  // on `client`, and with neither the field stays empty.
  if (!environment.account && client) {
    environment.account = std::make_shared<fleet::ApiAccountClient>(client);
  }
  // The owner marker carries the normalised server address and email, while the thread and the
  // handle get both as they were given. `api`, `shared` and the root's path are copied here
  // because the handle still needs them.
  auto fleet = fleet::start_fleet(FleetStart{
      .engine = std::move(personal.engine),
      .server_info = server_info,
      .local_root = config.local_root,
      .account_dir = lock->state_folder(),
      .database = (std::filesystem::path(lock->state_folder()) / kPersonalDatabase).string(),
      .folder_names = config.folder_names,
      .owner = state::RootMarker{normalize_server_url(config.server_url), normalize_email(email)},
      .protection =
          ProtectionSettings{config.delete_threshold, config.confirm_deletes, config.exclusions},
      .api = api,
      .shared = shared,
      .events = events,
      .environment = std::move(environment),
  });
  if (!fleet) return std::unexpected(std::move(fleet.error()));

  auto [sender, receiver] = make_fleet_channel();
  // Having no watcher is not a failure: the bring-up goes on and the handle carries the empty
  // optional. The sender is still needed for the handle, which takes it by move at the end.
  std::optional<platform::DirWatcher> watcher =
      watch_synced_root(config.local_root, sender, config.watch_syscalls);

  FleetTimings timings = std::move(config.timings);
  // A fingerprint set directly on the configuration replaces the one inside the timings; without
  // it the timings keep their own.
  if (config.network_fingerprint) {
    timings.network_fingerprint = std::move(config.network_fingerprint);
  }
  // The closure owns the inputs, so nothing in it refers to this function's locals. It is mutable
  // because thread_main takes the inputs by move, which also means that it can run them only once.
  auto thread = fleet::spawn_fleet_thread([inputs = fleet::FleetThreadInputs{
                                               .receiver = std::move(receiver),
                                               .data_dir = config.data_dir,
                                               .server_url = config.server_url,
                                               .email = email,
                                               .timings = std::move(timings),
                                               .client = client,
                                               .context = std::move(*fleet),
                                           }]() mutable { fleet::thread_main(std::move(inputs)); });
  if (!thread) return std::unexpected(std::move(thread.error()));

  return ServiceHandle(ServiceHandle::Parts{
      .commands = std::move(sender),
      .watcher = std::move(watcher),
      .data_dir = std::move(config.data_dir),
      .local_root = std::move(config.local_root),
      .server_url = std::move(config.server_url),
      .email = std::move(email),
      .keychain_service = std::move(config.keychain_service),
      .root_lock = std::move(*lock),
      .shared = std::move(shared),
      .api = std::move(api),
      .fleet_thread = std::move(*thread),
      .client = std::move(client),
      .trash_limits = std::move(trash_limits),
  });
}

}  // namespace service
