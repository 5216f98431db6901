/*
 * Signs an account out: it asks the server to end the session on a worker with a time limit, then
 * clears the session from the store and deletes the account's local data. `logout_stopped` runs
 * the whole sequence and keeps the server's result aside until the clean-up is done, so an error
 * never cuts it short. `tell_server` and `remove_local_state` offer the steps singly to a caller
 * that has a running client. When an engine outlives the sign-out, `wait_for_late_engine` takes
 * over its thread and root lock and later removes the folder that the clean-up had to leave.
 */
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
LogoutOutcome wait_for_server(std::chrono::milliseconds limit, Work work) {
  // The outer optional is empty only when time ran out. A refusal that arrives in time is a set
  // value holding an error and is returned as such, while lateness turns into success.
  std::optional<LogoutOutcome> answer = run_limited_call<LogoutOutcome>(limit, std::move(work));
  if (!answer) {
    logfile::warn(kServerLate);
    return {};
  }
  return std::move(*answer);
}

// The name of a state folder within "stati", the last component of its path.
std::string_view folder_name(std::string_view state_folder) {
  // "/d/stati/ab12" gives "ab12", and a name without a slash comes back whole. The result is a
  // view into the argument and must not outlive it.
  const std::size_t slash = state_folder.rfind('/');
  return slash == std::string_view::npos ? state_folder : state_folder.substr(slash + 1);
}

}  // namespace

namespace signout {

LogoutOutcome tell_server(const http::SyncApiHandle& api, std::chrono::milliseconds limit) {
  // The handle is captured by copy, because the call may still be running after the limit, when
  // the caller's reference may be gone.
  return wait_for_server(limit, [api]() -> LogoutOutcome { return outcome_of(api->logout()); });
}

void remove_local_state(const std::string& data_dir, std::string_view server_url,
                        std::string_view email, const std::string* local_root,
                        const RootLock* held_lock) {
  // An empty name means that no folder is held, so every folder bound to the account goes whole.
  const std::string_view held_folder =
      held_lock != nullptr ? folder_name(held_lock->state_folder()) : std::string_view();
  delete_account_state(data_dir, server_url, email, held_folder);
  if (local_root != nullptr) remove_markers(*local_root, 0);
  branding::delete_logos(data_dir);
}

void wait_for_late_engine(platform::NamedThread thread, RootLock lock, std::string data_dir) {
  struct Held {
    platform::NamedThread thread;
    RootLock lock;
    std::string data_dir;
  };
  // Shared between the waiter and this function: if the thread cannot start, the copy here still
  // owns the engine thread and the lock and can be put away below.
  auto held = std::make_shared<Held>(Held{std::move(thread), std::move(lock), std::move(data_dir)});
  try {
    std::thread([held]() mutable {
      // Blocks the detached waiter, not the caller of the sign-out. The folder may only go after
      // this, since the engine works in it until it ends.
      if (held->thread.joinable()) held->thread.join();
      remove_state_folder(held->data_dir, folder_name(held->lock.state_folder()));
      held.reset();  // the lock goes last, with the rest of what the waiter held
    }).detach();
  } catch (const std::system_error&) {
    // The vector is never freed, so the end of the program does not run the destructors of what it
    // keeps. The mutex covers sign-outs that fail here at the same time.
    static std::mutex kept_mutex;
    static auto* kept = new std::vector<std::shared_ptr<Held>>();
    const std::lock_guard lock(kept_mutex);
    kept->push_back(std::move(held));
  }
}


}  // namespace signout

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
  // The work owns copies of all it uses, with the address turned from a view into a string, since
  // it may outlive this call. `store` is copied and not moved because it is needed again below.
  LogoutOutcome result = wait_for_server(
      limits.server_wait,
      [address = std::string(server_url), device, store,
       environment = std::move(environment)]() -> LogoutOutcome {
        auto client = http::ApiClient::new_(address, client_profile(device), store, environment);
        // Without a client no request is sent. The error only becomes the result, and the clean-up
        // below still runs.
        if (!client) return std::unexpected(map_client_error(std::move(client.error())));
        return outcome_of((*client)->logout());
      });
  // Comes after the wait because the client of the request is made from this same store.
  store->delete_();
  // The last argument is null because no service runs: there is no late engine whose folder would
  // have to stay.
  signout::remove_local_state(data_dir, server_url, email, local_root ? &*local_root : nullptr,
                              nullptr);
  logfile::info("disconnessione (servizio fermo): credenziali e stato locale eliminati");
  return result;
}

}  // namespace service
