/*
 * Answers the application's service starts from a test's script and reads back what the
 * application made of them. The closure from `seam` forwards each start to `answer`, which numbers
 * the attempt and picks its reply and gate under the script's mutex, then waits and replies
 * outside it. A success leaves its `TestService` in `started_` while the handle goes to the
 * caller, so later queries still reach the service. `LifecycleWorld` wires that seam and a manual
 * clock into an `App`. A script or gate must be set before its attempt arrives, since `answer`
 * looks them up once.
 */
#include "testing/app/lifecycle_world.h"

#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "app/bridge/lifecycle.h"
#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "platform/check.h"
#include "protocol/credentials.h"
#include "testing/eventually.h"

namespace test_support {

void ScriptedStart::script(std::vector<Reply> first, Reply then) {
  std::lock_guard lock(script_mutex_);
  // Counted from the attempts already made, so a script set mid-run speaks of the next ones.
  first_.assign(roots_.size(), Reply::OtherError);
  // After two attempts, a script of {AlreadyRunning, Success} is stored as {OtherError,
  // OtherError, AlreadyRunning, Success}: attempts 2 and 3 get the new replies, attempt 4 gets
  // `then`. The padding is never answered, because attempt numbers only grow.
  first_.insert(first_.end(), first.begin(), first.end());
  then_ = then;
}

Gate& ScriptedStart::hold(std::size_t attempt) {
  std::lock_guard lock(script_mutex_);
  std::shared_ptr<Gate>& gate = gates_[attempt];
  // A second call for the same attempt gives the same gate. The returned reference stays good
  // because entries of `gates_` are not erased.
  if (!gate) gate = std::make_shared<Gate>();
  return *gate;
}

void ScriptedStart::hold_service_ends(bool hold) {
  std::lock_guard lock(script_mutex_);
  hold_ends_ = hold;
}

std::size_t ScriptedStart::attempts() const {
  std::lock_guard lock(script_mutex_);
  return roots_.size();
}

bool ScriptedStart::wait_for_attempts(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(script_mutex_);
  // The condition is checked before waiting, so attempts that arrived earlier count at once.
  return arrived_.wait_for(lock, timeout, [&] { return roots_.size() >= count; });
}

std::vector<std::string> ScriptedStart::roots() const {
  std::lock_guard lock(script_mutex_);
  return roots_;
}

std::size_t ScriptedStart::alive() const {
  std::lock_guard lock(script_mutex_);
  std::size_t count = 0;
  // Ended services stay in `started_`, so its size would count too many.
  for (const Started& started : started_) count += started.service->fleet->ended() ? 0 : 1;
  return count;
}

std::vector<std::shared_ptr<RecordingFleet>> ScriptedStart::fleets() const {
  std::lock_guard lock(script_mutex_);
  std::vector<std::shared_ptr<RecordingFleet>> fleets;
  for (const Started& started : started_) fleets.push_back(started.service->fleet);
  return fleets;
}

std::optional<std::size_t> ScriptedStart::attempt_of(const service::ServiceHandle& handle) const {
  std::lock_guard lock(script_mutex_);
  for (const Started& started : started_) {
    // The handle was moved out to the caller, so its address says nothing; what both sides hold as
    // `shared` identifies the service.
    if (started.service->shared == handle.shared()) return started.attempt;
  }
  return std::nullopt;
}

std::expected<service::ServiceHandle, service::ServiceErrorView> ScriptedStart::answer(
    std::string local_root) {
  std::size_t attempt = 0;
  Reply reply = Reply::OtherError;
  std::shared_ptr<Gate> gate;
  bool hold_end = false;
  {
    // Number, reply and gate are taken in one locked step: concurrent attempts get different
    // numbers, and a script set while this one is held does not change its reply.
    std::lock_guard lock(script_mutex_);
    hold_end = hold_ends_;
    attempt = roots_.size();
    roots_.push_back(std::move(local_root));
    reply = attempt < first_.size() ? first_[attempt] : then_;
    if (auto found = gates_.find(attempt); found != gates_.end()) gate = found->second;
  }
  // Told before the gate, so a test can wait for an attempt that is being held. The gate is passed
  // without the mutex; otherwise every query of the script would block until it opens.
  arrived_.notify_all();
  if (gate) gate->pass();
  switch (reply) {
    case Reply::Success: {
      TestServiceOptions options;
      options.hold_end = hold_end;
      auto service = std::make_unique<TestService>(std::move(options));
      service::ServiceHandle handle = std::move(*service->handle);
      service->handle.reset();
      std::lock_guard lock(script_mutex_);
      // Stored in the order the starts finish: if attempt 0 is held while attempt 1 succeeds,
      // attempt 1 comes first. That is why each entry carries its number.
      started_.push_back(Started{.attempt = attempt, .service = std::move(service)});
      return handle;
    }
    case Reply::AlreadyRunning:
      return std::unexpected(
          service::ServiceErrorView::of(service::ServiceErrorKind::AlreadyRunning));
    case Reply::KeychainUnavailable:
      return std::unexpected(
          service::ServiceErrorView::of(service::ServiceErrorKind::KeychainUnavailable));
    case Reply::OtherError:
      return std::unexpected(service::ServiceErrorView::of(kOtherKind));
    case Reply::Throw:
      throw std::runtime_error("the scripted start throws");
  }
  CHECK(false, "every reply is answered");
  return std::unexpected(service::ServiceErrorView::of(service::ServiceErrorKind::Internal));
}

app::bridge::StartService ScriptedStart::seam(std::shared_ptr<ScriptedStart> self) {
  // The event callback holds an application handle, which holds this seam: it is let go at once.
  return [self = std::move(self)](
             service::ServiceConfig config, std::shared_ptr<protocol::CredentialStore>,
             service::EventCallback) { return self->answer(std::move(config.local_root)); };
}

// Members are initialised in the order they are declared: the clock, shell and start exist before
// `app` takes them, and `clock_holders_` is counted after `app`, so it includes the application's
// own holders.
LifecycleWorld::LifecycleWorld(std::optional<std::chrono::milliseconds> start_waits_for_stop)
    : app(app::AppFolders::from(app::FolderEnvironment{home.path(), home.path() + "/conf",
                                                       home.path() + "/data", std::nullopt}),
          clock, shell,
          app::bridge::Seams{
              .start = ScriptedStart::seam(start),
              .open_store =
                  [](std::string, std::string_view, std::string_view) {
                    return std::make_shared<protocol::MemoryCredentialStore>();
                  },
              .client_environment = http::ClientEnvironment::system(),
              .start_waits_for_stop = start_waits_for_stop,
          }),
      clock_holders_(clock.use_count()) {}

void LifecycleWorld::set_account(const std::string& local_root, bool complete) {
  auto saved = app::Settings::update(app, [&](app::Settings& settings) {
    settings.server_url = "https://archivio.example";
    settings.email = "anna@example.it";
    if (complete) {
      settings.local_root = local_root;
    } else {
      // The settings being updated may still hold a root from an earlier call, so it is cleared
      // rather than left alone.
      settings.local_root.reset();
    }
  });
  CHECK(saved.has_value(), "the test's settings are saved");
}

std::size_t LifecycleWorld::service_changes() const {
  std::size_t count = 0;
  for (const ShellCall& call : shell->calls_of("emit_all")) {
    count += call.args.at(0) == app::bridge::kServiceChangedName ? 1 : 0;
  }
  return count;
}

std::string LifecycleWorld::slot() const {
  return app.state().service.with([](app::ServiceSlot& slot) -> std::string {
    if (slot.is<app::ServiceSlot::Stopped>()) return "stopped";
    if (slot.is<app::ServiceSlot::Starting>()) return "starting";
    if (slot.is<app::ServiceSlot::Running>()) return "running";
    // Only `Failed` is left here; `std::get` would throw on any other state.
    return "failed " +
           std::string(std::get<app::ServiceSlot::Failed>(slot.state).error.kind.wire_name());
  });
}

std::optional<std::size_t> LifecycleWorld::running_attempt() const {
  return app.state().service.with([&](app::ServiceSlot& slot) -> std::optional<std::size_t> {
    const auto* running = std::get_if<app::ServiceSlot::Running>(&slot.state);
    if (running == nullptr) return std::nullopt;
    return start->attempt_of(running->handle);
  });
}

bool LifecycleWorld::wait_until_starts_ended(std::chrono::milliseconds limit) const {
  // Polled, as a use count notifies nobody. The match is exact, so a test that keeps its own copy
  // of `clock` makes this run into the limit.
  return eventually([&] { return clock.use_count() == clock_holders_; }, limit);
}

bool LifecycleWorld::await_sleep(std::size_t nth, std::chrono::milliseconds limit) {
  // Measured in real time, because the manual clock does not move by itself.
  const auto until = std::chrono::steady_clock::now() + limit;
  // A sleeper just woken still counts until it runs again, so the count of sleeps tells which
  // sleep is under way.
  while (clock->sleeps().size() < nth || clock->sleepers() == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Waits in slices of 10 ms so the deadline is looked at again. When a sleeper just woken makes
    // this return at once, the yield lets that thread run on to its next sleep.
    if (!clock->wait_for_sleepers(1, std::chrono::milliseconds(10))) continue;
    std::this_thread::yield();
  }
  return true;
}

bool LifecycleWorld::pass_sleep(std::size_t nth, std::chrono::milliseconds limit) {
  if (!await_sleep(nth, limit)) return false;
  // Counted from 1, hence the index: with sleeps of 500 ms and 1000 ms, `nth` 2 advances by 1000
  // ms. An `nth` of 0 would make `at` throw.
  clock->advance(clock->sleeps().at(nth - 1));
  return true;
}

}  // namespace test_support
