#include "service/signout/logout.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "service/branding/logo_cache.h"
#include "service/limited_call.h"
#include "service/logfile.h"
#include "service/root/folder_walks.h"
#include "service/run/service_handle.h"
#include "service/signin/client_profile.h"

namespace service {
namespace {

using LogoutOutcome = std::expected<void, ServiceErrorView>;

constexpr std::string_view kServerLate =
    "disconnessione: il server non ha risposto in tempo, la sessione del dispositivo può restare "
    "attiva";

LogoutOutcome outcome_of(http::ApiResult<void> answer) {
  if (!answer) return std::unexpected(map_client_error(std::move(answer.error())));
  return {};
}

// Waits at most the limit for the server's sign-out made by `work` on a worker of its own. No
// answer in time counts as done: locally nothing is left to do either way, but the device's
// session may stay open on the server, which the log records.
template <typename Work>
LogoutOutcome tell_server(std::chrono::milliseconds limit, Work work) {
  std::optional<LogoutOutcome> answer = run_limited_call<LogoutOutcome>(limit, std::move(work));
  if (!answer) {
    logfile::warn(kServerLate);
    return {};
  }
  return std::move(*answer);
}

// The name of a state folder within "stati", the last component of its path.
std::string_view folder_name(std::string_view state_folder) {
  const std::size_t slash = state_folder.rfind('/');
  return slash == std::string_view::npos ? state_folder : state_folder.substr(slash + 1);
}

// Holds the late fleet thread and the root lock until the thread has ended, then removes what is
// left of the state folder and only then lets the lock go. Until then the root stays locked, so
// no new service starts on a root the late engine still works in. The waiter owns everything it
// touches. When no thread can be started, the lock stays held for the rest of the process: the
// safe side of the two.
void wait_for_late_engine(platform::NamedThread thread, RootLock lock, std::string data_dir) {
  struct Held {
    platform::NamedThread thread;
    RootLock lock;
    std::string data_dir;
  };
  auto held = std::make_shared<Held>(Held{std::move(thread), std::move(lock), std::move(data_dir)});
  try {
    std::thread([held]() mutable {
      if (held->thread.joinable()) held->thread.join();
      remove_state_folder(held->data_dir, folder_name(held->lock.state_folder()));
      held.reset();  // the lock goes last, with the rest of what the waiter held
    }).detach();
  } catch (const std::system_error&) {
    static std::mutex kept_mutex;
    static auto* kept = new std::vector<std::shared_ptr<Held>>();
    const std::lock_guard lock(kept_mutex);
    kept->push_back(std::move(held));
  }
}

// The local clean-up both sign-outs end with, after the session has left the store.
void remove_local_state(const std::string& data_dir, std::string_view server_url,
                        std::string_view email, const std::string* local_root,
                        std::string_view held_folder) {
  delete_account_state(data_dir, server_url, email, held_folder);
  if (local_root != nullptr) remove_markers(*local_root, 0);
  branding::delete_logos(data_dir);
}

}  // namespace

LogoutOutcome logout_stopped(std::string_view server_url, const protocol::DeviceInfo& device,
                             std::shared_ptr<protocol::CredentialStore> store,
                             const std::string& data_dir, std::string_view email,
                             const std::optional<std::string>& local_root, LogoutLimits limits) {
  return logout_stopped(server_url, device, std::move(store), data_dir, email, local_root, limits,
                        http::ClientEnvironment::system());
}

LogoutOutcome logout_stopped(std::string_view server_url, const protocol::DeviceInfo& device,
                             std::shared_ptr<protocol::CredentialStore> store,
                             const std::string& data_dir, std::string_view email,
                             const std::optional<std::string>& local_root, LogoutLimits limits,
                             http::ClientEnvironment environment) {
  logfile::info("disconnessione (servizio fermo): richiesta");
  LogoutOutcome result = tell_server(
      limits.server_wait,
      [address = std::string(server_url), device, store,
       environment = std::move(environment)]() -> LogoutOutcome {
        auto client = http::ApiClient::new_(address, client_profile(device), store, environment);
        if (!client) return std::unexpected(map_client_error(std::move(client.error())));
        return outcome_of((*client)->logout());
      });
  store->delete_();
  remove_local_state(data_dir, server_url, email, local_root ? &*local_root : nullptr, {});
  logfile::info("disconnessione (servizio fermo): credenziali e stato locale eliminati");
  return result;
}

LogoutOutcome ServiceHandle::logout(LogoutLimits limits) && {
  logfile::info("disconnessione: richiesta");
  send(Command(Command::Shutdown{}));
  std::optional<platform::NamedThread> late_thread;
  if (std::optional<platform::NamedThread> thread = std::exchange(fleet_thread_, std::nullopt)) {
    const auto since = std::chrono::steady_clock::now();
    while (!thread->finished() && std::chrono::steady_clock::now() - since < limits.engine_wait) {
      std::this_thread::sleep_for(limits.engine_step);
    }
    if (thread->finished()) {
      if (thread->joinable()) thread->join();
    } else {
      logfile::warn("disconnessione: il motore non si è fermato in tempo, si prosegue");
      late_thread = std::move(thread);
    }
  }
  watcher_.reset();

  LogoutOutcome result;
  if (api_) {
    result = tell_server(limits.server_wait,
                         [api = api_]() -> LogoutOutcome { return outcome_of(api->logout()); });
  }
  if (client_) client_->api().forget_session();

  // With the engine late, the lock stays held (and its file in place) until the thread has
  // ended: a free lock would let a second service start on a root the engine still works in.
  std::optional<RootLock> held_lock;
  if (late_thread) {
    held_lock = std::exchange(root_lock_, std::nullopt);
  } else {
    root_lock_.reset();
  }
  const std::string_view held_folder =
      held_lock ? folder_name(held_lock->state_folder()) : std::string_view();
  remove_local_state(data_dir_, server_url_, email_, local_root_.empty() ? nullptr : &local_root_,
                     held_folder);
  logfile::info(late_thread
                    ? "disconnessione: credenziali e stato locale dell'account eliminati (motore "
                      "fermato in ritardo)"
                    : "disconnessione: credenziali e stato locale dell'account eliminati");
  if (late_thread && held_lock) {
    wait_for_late_engine(std::move(*late_thread), std::move(*held_lock), data_dir_);
  }
  // A late thread without a lock to hold is left to end alone when its handle goes.
  tear_down();
  return result;
}

}  // namespace service
