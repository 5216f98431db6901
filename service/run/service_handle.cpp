/*
 * Owns the parts of a running service and ends it in one of three ways: by dropping the handle, by
 * signing out or by a remote wipe. Each sends the shutdown command first and deals with the fleet
 * thread before it touches what that thread may be using, and each finishes in tear_down, which
 * accepts fields that are already empty. Sign-out and wipe therefore take out early what they need
 * to keep or hand on. The snapshots and trash contexts only read the handle.
 */
#include "service/run/service_handle.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/check.h"
#include "service/logfile.h"
#include "service/signout/logout.h"
#include "service/snapshots.h"
#include "service/web_view_folder.h"
#include "service/wipe/remote_wipe.h"

namespace service {
namespace {

// Moving out of an optional leaves it engaged with a moved-from value. The exchange leaves it
// empty, so tests such as `if (commands_)` tell the truth afterwards.
template <typename T>
std::optional<T> take(std::optional<T>& held) {
  return std::exchange(held, std::nullopt);
}

// Swapping with a temporary gives the buffer back at once, where clear() may keep the capacity.
void release(std::string& text) { std::string().swap(text); }

}  // namespace

ServiceHandle::ServiceHandle(Parts parts)
    : commands_(std::move(parts.commands)),
      watcher_(std::move(parts.watcher)),
      data_dir_(std::move(parts.data_dir)),
      local_root_(std::move(parts.local_root)),
      server_url_(std::move(parts.server_url)),
      email_(std::move(parts.email)),
      keychain_service_(std::move(parts.keychain_service)),
      root_lock_(std::move(parts.root_lock)),
      shared_(std::move(parts.shared)),
      api_(std::move(parts.api)),
      fleet_thread_(std::move(parts.fleet_thread)),
      client_(std::move(parts.client)),
      trash_limits_(std::move(parts.trash_limits)) {
  CHECK(shared_ != nullptr, "a running service has its shared state");
}

ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept { take_from(other); }

ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept {
  if (this != &other) {
    // The old service must be stopped before its fields are overwritten; the self-assignment test
    // above keeps a handle from stopping its own service.
    tear_down();
    take_from(other);
  }
  return *this;
}

ServiceHandle::~ServiceHandle() { tear_down(); }

void ServiceHandle::take_from(ServiceHandle& other) noexcept {
  // A moved-from handle holds nothing, so dropping it stops nothing.
  commands_ = take(other.commands_);
  watcher_ = take(other.watcher_);
  data_dir_ = std::exchange(other.data_dir_, {});
  local_root_ = std::exchange(other.local_root_, {});
  server_url_ = std::exchange(other.server_url_, {});
  email_ = std::exchange(other.email_, {});
  keychain_service_ = std::exchange(other.keychain_service_, {});
  root_lock_ = take(other.root_lock_);
  shared_ = std::exchange(other.shared_, nullptr);
  api_ = std::exchange(other.api_, nullptr);
  fleet_thread_ = take(other.fleet_thread_);
  client_ = std::exchange(other.client_, nullptr);
  trash_limits_ = take(other.trash_limits_);
}

void ServiceHandle::send(Command command) const {
  // A closed channel means the fleet thread has ended: the command has nobody to reach.
  if (commands_) (void)commands_->send(FleetMessage(std::move(command)));
}

void ServiceHandle::shutdown() {
  send(Command(Command::Shutdown{}));
  // Taken out of the field before the join, so a later call, tear_down's included, finds no thread
  // and does not join twice.
  std::optional<platform::NamedThread> thread = take(fleet_thread_);
  if (thread && thread->joinable()) thread->join();
}

void ServiceHandle::tear_down() noexcept {
  // Comes before the sender is dropped, because the shutdown command travels through it; on a
  // moved-from handle it finds neither sender nor thread and returns at once.
  shutdown();
  // The order matters beyond tidiness: the lock on the synced root goes only after the fleet
  // thread, the watcher and every holder of the client have let go of the root.
  commands_.reset();
  shared_.reset();
  // shutdown has already emptied this field, so normally there is nothing here to detach.
  if (std::optional<platform::NamedThread> thread = take(fleet_thread_)) {
    if (thread->joinable()) thread->detach();
  }
  watcher_.reset();
  api_.reset();
  client_.reset();
  root_lock_.reset();
  release(data_dir_);
  release(local_root_);
  release(server_url_);
  release(email_);
  release(keychain_service_);
  trash_limits_.reset();
}

StatusView ServiceHandle::status_snapshot() const {
  // A moved-from handle has no shared state to read: the CHECK ends the process here instead of
  // following a null pointer.
  CHECK(shared_ != nullptr, "status of a moved-from service handle");
  return service::status_snapshot(*shared_);
}

SelectionView ServiceHandle::selection_snapshot() const {
  CHECK(shared_ != nullptr, "selection of a moved-from service handle");
  return service::selection_snapshot(*shared_);
}

std::vector<MassChangeView> ServiceHandle::pending_mass_changes() const {
  CHECK(shared_ != nullptr, "mass changes of a moved-from service handle");
  return pending_mass_changes_snapshot(*shared_);
}

FleetSender ServiceHandle::commands() const {
  CHECK(commands_.has_value(), "command sender of a moved-from service handle");
  return *commands_;
}

std::optional<TrashContext> ServiceHandle::trash_context() const {
  // Tested before commands() is called: a moved-from handle has neither limits nor client, so it
  // gets none here instead of failing the CHECK in commands().
  if (!trash_limits_ || !api_) return std::nullopt;
  return trash_context_for(commands(), std::nullopt, api_, *trash_limits_);
}

std::optional<TrashContext> ServiceHandle::workspace_trash_context(
    const std::string& workspace_id) const {
  if (!trash_limits_ || !api_) return std::nullopt;
  // The workspace's own client goes in with its id; trash_context above passes the account's
  // client and no id.
  return trash_context_for(commands(), workspace_id, api_->for_workspace(workspace_id),
                           *trash_limits_);
}

std::expected<void, ServiceErrorView> ServiceHandle::logout(LogoutLimits limits) && {
  logfile::info("disconnessione: richiesta");
  send(Command(Command::Shutdown{}));
  std::optional<platform::NamedThread> late_thread;
  // Emptying the field matters for the end of this method: tear_down then has no thread to join
  // and cannot wait for a late engine beyond the limit.
  if (std::optional<platform::NamedThread> thread = std::exchange(fleet_thread_, std::nullopt)) {
    const auto since = std::chrono::steady_clock::now();
    // Polls because the wait needs a limit, which a plain join does not have. The time is checked
    // before each sleep, so the wait may overrun by about one step; with a limit of zero a running
    // thread counts as late at once.
    while (!thread->finished() && std::chrono::steady_clock::now() - since < limits.engine_wait) {
      std::this_thread::sleep_for(limits.engine_step);
    }
    // The loop ends for either reason, finished or out of time, so the thread is asked again; the
    // join is then short.
    if (thread->finished()) {
      if (thread->joinable()) thread->join();
    } else {
      logfile::warn("disconnessione: il motore non si è fermato in tempo, si prosegue");
      late_thread = std::move(thread);
    }
  }
  watcher_.reset();

  // Starts as success, which is also the answer when there is no client to tell the server with.
  std::expected<void, ServiceErrorView> result;
  // The server is told before the session is forgotten below. A failure is only kept for the
  // return value and does not stop the local clean-up.
  if (api_) result = signout::tell_server(api_, limits.server_wait);
  if (client_) client_->api().forget_session();

  // With the engine late, the lock stays held (and its file in place) until the thread has
  // ended: a free lock would let a second service start on a root the engine still works in.
  std::optional<RootLock> held_lock;
  if (late_thread) {
    held_lock = std::exchange(root_lock_, std::nullopt);
  } else {
    // The engine has ended or was never there, so nothing works in the root any more and the
    // clean-up below gets a null lock.
    root_lock_.reset();
  }
  signout::remove_local_state(data_dir_, server_url_, email_,
                              local_root_.empty() ? nullptr : &local_root_,
                              held_lock ? &*held_lock : nullptr);
  logfile::info(late_thread
                    ? "disconnessione: credenziali e stato locale dell'account eliminati (motore "
                      "fermato in ritardo)"
                    : "disconnessione: credenziali e stato locale dell'account eliminati");
  // Thread and lock are handed over together, so that the lock can outlast the thread. data_dir_
  // is still filled here, because tear_down comes after.
  if (late_thread && held_lock) {
    signout::wait_for_late_engine(std::move(*late_thread), std::move(*held_lock), data_dir_);
  }
  // A late thread without a lock to hold is left to end alone when its handle goes.
  tear_down();
  return result;
}

WipeOutcome ServiceHandle::execute_remote_wipe(const WipeScope& scope) && {
  // Waits without a limit, unlike logout: files are deleted only once the engine can no longer
  // write to them.
  shutdown();
  watcher_.reset();
  root_lock_.reset();

  const state::FolderOwner owner = state::FolderOwner::for_account(server_url_, email_);
  const WipeResult result = wipe_local_data(local_root_, owner, scope.home, scope.app_folders);
  const protocol::WipeDoneReport counts = result.report();

  // The texts are copied, as data_dir_ is needed again below. A scope without its own keychain or
  // clock gets the system's.
  PendingAccess record{data_dir_, keychain_service_,
                       scope.keychain ? scope.keychain : std::make_shared<platform::OsKeychain>(),
                       scope.clock ? scope.clock : std::make_shared<platform::SystemClock>(),
                       scope.keychain_limit};
  // Set only when a save was tried and failed. Without a client, a session or a pending record
  // nothing is saved, and no warning follows.
  std::optional<PendingSaveError> not_saved;
  if (client_) {
    if (std::optional<protocol::StoredCredentials> session = client_->api().session_snapshot()) {
      if (std::optional<Pending> pending =
              Pending::from_session(*session, counts.removed_files, counts.errors, *record.clock)) {
        auto saved = Pending::save(record, *pending);
        if (!saved) not_saved = saved.error();
      }
    }
  }

  // These two names survive the clearing of the data folder; the scope's other folders are cleared
  // with no exceptions.
  const std::string_view keep[] = {kWebViewDataFolder, kPendingWipeFile};
  // A folder is emptied only if may_clear_folder accepts it against the scope's home; a refused
  // one is skipped and the wipe goes on.
  if (may_clear_folder(data_dir_, scope.home)) clear_folder(data_dir_, keep);
  for (const std::string& folder : scope.clear_folders) {
    if (may_clear_folder(folder, scope.home)) clear_folder(folder, {});
  }
  report_wipe_result(result);
  if (not_saved) {
    logfile::warn(fmt::format("conferma della cancellazione a distanza non salvata: {}",
                              save_error_words(*not_saved)));
  }

  // The clients move into the outcome before tear_down, which would otherwise drop this handle's
  // shares of them; the confirmation still needs them.
  WipeOutcome outcome{std::move(record), std::move(api_), std::move(client_), counts.removed_files,
                      counts.errors};
  tear_down();
  return outcome;
}

}  // namespace service
