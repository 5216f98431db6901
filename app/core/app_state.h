// The application's one shared state: what the main thread, the commands, the tray, the
// service's event callback and the short-lived start, stop and wipe threads all reach through
// the application handle.
//
// Rules:
// - Each guarded field has a mutex of its own and is reached only through `Guarded::with` (or
//   `try_with`), for a short read or change. No thread holds two of these locks at once; debug
//   builds count them per thread and abort on a second. The one nesting allowed is the service
//   slot before the running service's own shared state (a status snapshot or a command send
//   under the slot lock).
// - Nothing under these locks emits to the page, refreshes the tray or joins a thread. Dropping
//   a running service's handle joins its fleet thread, so code that stops a service takes the
//   handle out of the slot first and drops it elsewhere.
// - `start_generation` only grows: every stop, restart, sign-out and wipe reaction adds one
//   before it takes the service out of the slot, and a start publishes only while the
//   generation it was made for is still current (compared under the slot lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/update_status.h"
#include "engine/sync_state.h"
#include "service/error_view.h"
#include "service/notice_view.h"
#include "service/run/service_handle.h"
#include "service/service_event.h"

namespace app {

namespace bridge::detail {

// The per-thread count of held application-state locks (debug builds check it).
class StateLockMark {
 public:
  StateLockMark();
  ~StateLockMark();
  StateLockMark(const StateLockMark&) = delete;
  StateLockMark& operator=(const StateLockMark&) = delete;
};

}  // namespace bridge::detail

// One field of the state behind a mutex of its own.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn` on the value under the lock and gives its result.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    const bridge::detail::StateLockMark mark;
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

  // The same without waiting: none when another thread holds the lock.
  template <typename Fn>
  auto try_with(Fn&& fn) -> std::optional<decltype(std::forward<Fn>(fn)(std::declval<T&>()))> {
    const bridge::detail::StateLockMark mark;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return std::forward<Fn>(fn)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// One remembered event of the attention map or the activity list.
struct ActivityEntry {
  service::ServiceEvent event;
  std::int64_t at = 0;      // wall-clock ms since 1970 when it arrived; 0 before 1970
  std::uint32_t count = 1;  // how many equal events in a row it stands for

  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

// Whether a service runs and, when none does, why.
struct ServiceSlot {
  struct Stopped {};   // no service, no start under way: the first state and the one after a stop
  struct Starting {};  // a start thread was spawned and has not published yet
  struct Running {
    service::ServiceHandle handle;
  };
  // The last start attempt failed; keychain_unavailable while the start keeps retrying.
  struct Failed {
    service::ServiceErrorView error;
  };

  std::variant<Stopped, Starting, Running, Failed> state;

  template <typename S>
  bool is() const {
    return std::holds_alternative<S>(state);
  }
  // The running service's handle, leaving the slot stopped; none when no service runs.
  std::optional<service::ServiceHandle> take_handle();
  // Failed with any kind but keychain_unavailable (which is a retry under way).
  bool holds_start_failure() const;
};

// The account a sign-in confirmed and the setup has not yet stored.
struct PendingAccount {
  std::string server_url;
  std::string email;

  friend bool operator==(const PendingAccount&, const PendingAccount&) = default;
};

struct AppState {
  // At most this many activity entries are kept.
  static constexpr std::size_t kMaxActivity = 200;

  Guarded<updates::UpdateStatus> update_status;
  // The fleet's overall state as it last reported it.
  Guarded<std::optional<engine::SyncState>> last_state;
  Guarded<std::optional<updates::PendingUpdate>> pending_update;
  Guarded<std::optional<std::string>> password_reset_url;
  // Key: the item's path relative to the synced root.
  Guarded<std::map<std::string, ActivityEntry>> attention;
  Guarded<std::vector<service::WebTodoItem>> web_todos;
  Guarded<std::optional<std::shared_ptr<std::atomic<bool>>>> browser_login_cancel;
  Guarded<ServiceSlot> service;
  Guarded<std::optional<PendingAccount>> pending_account;
  std::atomic<std::uint64_t> start_generation{0};
  // Newest first.
  Guarded<std::deque<ActivityEntry>> activity;
  // Set while a remote-wipe reaction runs, so that only one runs at a time.
  std::atomic<bool> wipe_reaction_running{false};
};

}  // namespace app
