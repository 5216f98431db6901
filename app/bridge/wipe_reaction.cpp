#include "app/bridge/wipe_reaction.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/bridge/lifecycle.h"
#include "app/bridge/start_config.h"
#include "app/bridge/status.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/settings/settings.h"
#include "platform/check.h"
#include "service/logfile.h"
#include "service/wipe/pending.h"

namespace app::bridge {
namespace {

// Slept before the second to the ninth attempt: about an hour in all.
constexpr std::uint64_t kWipeRetryDelaysS[] = {30, 60, 120, 300, 600, 900, 900, 900};
constexpr std::string_view kDeviceWipedKey = "notify.device_wiped";

// The folder as the file system reaches it: links, "." and ".." resolved as far as it exists, and
// no trailing separator.
std::filesystem::path resolved_folder(const std::string& folder) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) resolved = std::filesystem::path(folder).lexically_normal();
  if (resolved.has_relative_path() && !resolved.has_filename()) resolved = resolved.parent_path();
  return resolved;
}

// True when `inner` is `outer` or lies below it.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto [outer_at, inner_at] =
      std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  (void)inner_at;
  return outer_at == outer.end();
}

service::PendingAccess pending_access(const App& app, const std::string& data_dir) {
  const std::string app_id(product::kAppId);
  const Seams& seams = app.seams();
  if (!seams.wipe_keychain) return service::PendingAccess::desktop(data_dir, app_id);
  return service::PendingAccess{data_dir, app_id, seams.wipe_keychain, app.shared_clock()};
}

}  // namespace

service::WipeScope wipe_scope(const App& app) {
  const AppFolders& folders = app.folders();
  service::WipeScope scope;
  std::vector<std::filesystem::path> ours;
  for (const std::optional<std::string>* folder :
       {&folders.local_data_dir(), &folders.data_dir(), &folders.config_dir()}) {
    if (!*folder) continue;
    std::filesystem::path resolved = resolved_folder(**folder);
    if (std::ranges::find(ours, resolved) != ours.end()) continue;
    ours.push_back(std::move(resolved));
    scope.app_folders.push_back(**folder);
  }
  if (const std::optional<std::string>& cache = folders.cache_dir()) {
    const std::filesystem::path resolved = resolved_folder(*cache);
    // Emptying a cache that is, or holds, one of our folders would take the settings or the
    // record of the confirmation with it.
    const bool holds_ours = std::ranges::any_of(
        ours, [&](const std::filesystem::path& folder) { return is_within(folder, resolved); });
    if (!holds_ours) scope.clear_folders.push_back(*cache);
  }
  scope.home = folders.home_dir();
  scope.keychain = app.seams().wipe_keychain;
  scope.clock = app.shared_clock();
  return scope;
}

void on_service_event(const App& app) {
  AppState& state = app.state();
  // First, so that a start under way gives up instead of publishing over the wipe.
  state.start_generation.fetch_add(1);
  std::optional<service::ServiceHandle> handle = state.service.with([](ServiceSlot& slot) {
    std::optional<service::ServiceHandle> taken = slot.take_handle();
    slot.state = ServiceSlot::Stopped{};
    return taken;
  });
  if (!handle) return;

  service::WipeOutcome outcome = std::move(*handle).execute_remote_wipe(wipe_scope(app));
  handle.reset();
  // The data is gone whether or not the settings could be saved; the next start finds the
  // record and forgets the account then.
  (void)Settings::forget_account_after_wipe(app);
  state.last_state.with([](std::optional<engine::SyncState>& last) { last.reset(); });
  Shell& shell = app.shell();
  shell.update_nav_pane_entry(std::nullopt);
  clear_attention(app);
  emit_service_changed(app);
  shell.show_translated(std::string(kDeviceWipedKey), {});
  shell.show_main_window();
  if (!service::confirm_wipe_now(std::move(outcome))) retry_wipe_confirmation(app);
}

void device_wipe_worker(App app) {
  try {
    on_service_event(app);
  } catch (...) {
    // What the fault says is not written: it may come from anywhere, a token included.
    service::logfile::write_line(service::logfile::kError,
                                 "reazione alla cancellazione a distanza interrotta");
  }
  app.state().wipe_reaction_running.store(false);
}

void retry_wipe_confirmation(const App& app) {
  const std::optional<std::string>& data_dir = app.folders().local_data_dir();
  if (!data_dir) return;
  std::optional<protocol::DeviceInfo> device;
  if (std::expected<protocol::DeviceInfo, platform::RandomError> info = device_info(app)) {
    device = std::move(*info);
  }
  const std::string app_id(product::kAppId);
  const ConfirmPendingWipe& confirm = app.seams().confirm_pending_wipe;
  service::WipeConfirmation outcome = confirm(*data_dir, device, app_id);
  for (const std::uint64_t delay_s : kWipeRetryDelaysS) {
    if (outcome != service::WipeConfirmation::RetryLater) return;
    app.clock().sleep(delay_s * 1000);
    outcome = confirm(*data_dir, device, app_id);
  }
}

void start_at_setup(const App& app) {
  const std::optional<std::string>& data_dir = app.folders().local_data_dir();
  if (!data_dir || !service::wipe_pending_exists(*data_dir)) return;
  const Settings settings = Settings::load(app);
  if (settings.server_url && settings.email) {
    std::shared_ptr<protocol::CredentialStore> store =
        app.seams().open_store(std::string(product::kAppId), *settings.server_url, *settings.email);
    const std::optional<protocol::StoredCredentials> credentials =
        store ? store->load() : std::nullopt;
    if (credentials &&
        service::pending_wipe_matches(pending_access(app, *data_dir), *credentials)) {
      store->delete_();
      (void)Settings::forget_account_after_wipe(app);
    }
  }
  try {
    std::thread([app] { retry_wipe_confirmation(app); }).detach();
  } catch (const std::system_error&) {
    CHECK(false, "failed to spawn thread");
  }
}

}  // namespace app::bridge
