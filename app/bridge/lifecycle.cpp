#include "app/bridge/lifecycle.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/bridge/start_config.h"
#include "app/core/app_state.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/settings/settings.h"
#include "engine/transfer/bandwidth.h"
#include "platform/check.h"
#include "service/command.h"
#include "service/error_view.h"
#include "service/logfile.h"
#include "service/run/service_handle.h"

namespace app {

StopCompletion::StopCompletion(std::future<void> done) : done_(std::move(done)) {}

bool StopCompletion::wait_for(std::chrono::milliseconds limit) {
  if (!done_.valid()) return true;
  return done_.wait_for(limit) == std::future_status::ready;
}

}  // namespace app

namespace app::bridge {
namespace {

using StartResult = std::expected<service::ServiceHandle, service::ServiceErrorView>;

// already_running means the previous service still holds the synced root's lock. It is on its
// way out, so a start asks again for a while (about 20 s) before it shows the failure.
constexpr int kLockedRootAttempts = 40;
constexpr std::uint64_t kLockedRootPauseMs = 500;
// A keychain that does not answer at start-up (the desktop's secret service not up yet, or
// locked) is waited for without end, ever more patiently.
constexpr std::uint64_t kKeychainFirstDelayS = 5;
constexpr std::uint64_t kKeychainLongestDelayS = 300;
// The keychain wait is slept in steps this long, so a stop or a restart ends it promptly.
constexpr std::uint64_t kKeychainWaitStepMs = 500;

// What the start thread owns.
struct StartJob {
  StopCompletion previous_stop;
  App app;
  std::uint64_t generation = 0;
  AccountBinding account;
};

template <typename Body>
void spawn_service_thread(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    CHECK(false, "failed to spawn thread");
  }
}

// Ends a taken service on a thread of its own, then tells `done`. The first "shutdown" is sent
// before the handle is dropped so that the fleet hears it even while the handle's own shutdown
// waits; whatever else was taken (nothing, a start failure) is simply let go.
void spawn_stop_worker(std::optional<service::ServiceHandle> taken, std::promise<void> done) {
  spawn_service_thread([taken = std::move(taken), done = std::move(done)]() mutable {
    if (taken) {
      taken->send(service::Command(service::Command::Shutdown{}));
      taken.reset();
    }
    done.set_value();
  });
}

// Writes a restart's own state into the slot. A service found there was published by a start
// that raced this restart from another thread after this restart's stop; it is stopped like
// any other, never dropped under the slot lock.
void replace_slot_content(const App& app, decltype(ServiceSlot::state) state) {
  std::optional<service::ServiceHandle> stray = app.state().service.with([&](ServiceSlot& slot) {
    std::optional<service::ServiceHandle> taken = slot.take_handle();
    slot.state = std::move(state);
    return taken;
  });
  if (stray) spawn_stop_worker(std::move(stray), std::promise<void>());
}

bool job_is_current(const StartJob& job) {
  return job.app.state().start_generation.load() == job.generation;
}

// Waits `ms` on the handle's monotonic clock in short steps; false as soon as the job's
// generation has passed.
bool wait_while_current(const StartJob& job, std::uint64_t ms) {
  platform::Clock& clock = job.app.clock();
  const std::uint64_t until = clock.now_ms() + ms;
  for (std::uint64_t now = clock.now_ms(); now < until; now = clock.now_ms()) {
    if (!job_is_current(job)) return false;
    clock.sleep(std::min(kKeychainWaitStepMs, until - now));
  }
  return true;
}

bool failed_with(const StartResult& result, service::ServiceErrorKind kind) {
  return !result && result.error().kind == kind;
}

// One series of attempts: repeated only while the root is still locked by the previous service.
// None when the generation passed before an attempt.
std::optional<StartResult> attempt_series(const StartJob& job) {
  StartResult last =
      std::unexpected(service::ServiceErrorView::of(service::ServiceErrorKind::Internal));
  for (int attempt = 0; attempt < kLockedRootAttempts; ++attempt) {
    if (!job_is_current(job)) return std::nullopt;
    last = build_service_config(job.app, job.account.server_url, job.account.email,
                                job.account.local_root);
    if (!failed_with(last, service::ServiceErrorKind::AlreadyRunning)) break;
    if (attempt + 1 < kLockedRootAttempts) job.app.clock().sleep(kLockedRootPauseMs);
  }
  return last;
}

void start_worker(StartJob job) {
  const Seams& seams = job.app.seams();
  // Whether the stop finished, was abandoned or is late, the attempts tell: a service still
  // holding the root answers already_running.
  (void)job.previous_stop.wait_for(seams.start_waits_for_stop.value_or(kStartWaitsForStop));
  std::uint64_t delay_s = kKeychainFirstDelayS;
  std::optional<StartResult> result;
  for (;;) {
    result = attempt_series(job);
    if (!result) return;
    if (!failed_with(*result, service::ServiceErrorKind::KeychainUnavailable)) break;
    const service::ServiceErrorView shown = result->error();
    const bool current = job.app.state().service.with([&](ServiceSlot& slot) {
      if (!job_is_current(job)) return false;
      slot.state = ServiceSlot::Failed{shown};
      return true;
    });
    if (!current) return;
    emit_service_changed(job.app);
    service::logfile::warn(
        fmt::format("portachiavi non disponibile all'avvio: nuovo tentativo fra {} s", delay_s));
    if (!wait_while_current(job, delay_s * 1000)) return;
    delay_s = std::min(2 * delay_s, kKeychainLongestDelayS);
  }
  const bool published = job.app.state().service.with([&](ServiceSlot& slot) {
    if (!job_is_current(job)) return false;
    if (*result) {
      slot.state = ServiceSlot::Running{std::move(**result)};
    } else {
      slot.state = ServiceSlot::Failed{result->error()};
    }
    return true;
  });
  if (published) emit_service_changed(job.app);
  // Otherwise a stop or a newer restart came first: the result goes with this thread, and a
  // service it holds is shut down here, its fleet thread joined on this thread.
}

}  // namespace

void emit_service_changed(const App& app) {
  app.shell().emit_all(std::string(kServiceChangedName), std::nullopt);
  app.shell().refresh_tray();
}

StopCompletion stop_service(const App& app) {
  std::promise<void> done;
  StopCompletion completion(done.get_future());
  app.state().start_generation.fetch_add(1);
  std::optional<service::ServiceHandle> taken = app.state().service.with([](ServiceSlot& slot) {
    std::optional<service::ServiceHandle> handle = slot.take_handle();
    slot.state = ServiceSlot::Stopped{};
    return handle;
  });
  app.state().last_state.with([](std::optional<engine::SyncState>& state) { state.reset(); });
  spawn_stop_worker(std::move(taken), std::move(done));
  return completion;
}

void restart_service(const App& app) {
  const Settings settings = Settings::load(app);
  engine::bandwidth::set_limits(settings.bandwidth_up_kbps.value_or(0),
                                settings.bandwidth_down_kbps.value_or(0));
  std::optional<AccountBinding> account = settings.account_binding();
  app.shell().update_nav_pane_entry(account ? std::optional(account->local_root) : std::nullopt);
  if (!account) {
    // Nobody waits for this stop: nothing is started after it.
    (void)stop_service(app);
    replace_slot_content(app, ServiceSlot::Stopped{});
    emit_service_changed(app);
    return;
  }
  StopCompletion previous_stop = stop_service(app);
  const std::uint64_t generation = app.state().start_generation.fetch_add(1) + 1;
  replace_slot_content(app, ServiceSlot::Starting{});
  emit_service_changed(app);
  spawn_service_thread(
      [job = StartJob{.previous_stop = std::move(previous_stop),
                      .app = app,
                      .generation = generation,
                      .account = std::move(*account)}]() mutable { start_worker(std::move(job)); });
}

}  // namespace app::bridge
