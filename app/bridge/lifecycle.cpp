// A first form of the start, restart and stop: one attempt per start, no retries. The issue
// that owns this file replaces it.
#include "app/bridge/lifecycle.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/bridge/app_state.h"
#include "app/bridge/service_config.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "engine/transfer/bandwidth.h"

namespace app {

StopCompletion::StopCompletion(std::future<void> done) : done_(std::move(done)) {}

bool StopCompletion::wait_for(std::chrono::milliseconds limit) {
  if (!done_.valid()) return true;
  return done_.wait_for(limit) == std::future_status::ready;
}

}  // namespace app

namespace app::bridge {

void emit_service_changed(const App& app) {
  app.shell().emit_all("service-changed", std::nullopt);
  app.shell().refresh_tray();
}

StopCompletion stop_service(const App& app) {
  std::promise<void> done;
  StopCompletion completion(done.get_future());
  app.state().start_generation.fetch_add(1);
  std::optional<service::ServiceHandle> handle = app.state().service.with([](ServiceSlot& slot) {
    std::optional<service::ServiceHandle> taken = slot.take_handle();
    slot.state = ServiceSlot::Stopped{};
    return taken;
  });
  app.state().last_state.with([](auto& state) { state.reset(); });
  std::thread([handle = std::move(handle), done = std::move(done)]() mutable {
    if (handle) {
      handle->send(service::Command(service::Command::Shutdown{}));
      handle.reset();
    }
    done.set_value();
  }).detach();
  return completion;
}

void restart_service(const App& app) {
  const Settings settings = Settings::load(app);
  engine::bandwidth::set_limits(settings.bandwidth_up_kbps.value_or(0),
                                settings.bandwidth_down_kbps.value_or(0));
  std::optional<AccountBinding> account = settings.account_binding();
  app.shell().update_nav_pane_entry(account ? std::optional(account->local_root) : std::nullopt);
  if (!account) {
    (void)stop_service(app);
    app.state().service.with([](ServiceSlot& slot) { slot.state = ServiceSlot::Stopped{}; });
    emit_service_changed(app);
    return;
  }
  StopCompletion completion = stop_service(app);
  const std::uint64_t generation = app.state().start_generation.fetch_add(1) + 1;
  app.state().service.with([](ServiceSlot& slot) { slot.state = ServiceSlot::Starting{}; });
  emit_service_changed(app);
  std::thread([app, completion = std::move(completion), generation,
               account = std::move(*account)]() mutable {
    (void)completion.wait_for(kStartWaitsForStop);
    if (app.state().start_generation.load() != generation) return;
    auto result = build_service_config(app, account.server_url, account.email, account.local_root);
    const bool published = app.state().service.with([&](ServiceSlot& slot) {
      if (app.state().start_generation.load() != generation) return false;
      if (result) {
        slot.state = ServiceSlot::Running{std::move(*result)};
      } else {
        slot.state = ServiceSlot::Failed{result.error()};
      }
      return true;
    });
    // A start that came too late is dropped here, which shuts its service down on this thread.
    if (published) emit_service_changed(app);
  }).detach();
}

}  // namespace app::bridge
