// The running service as the application holds it in its service slot: the sender of the
// fleet's channel, the fleet thread's join handle, the watcher of the synced root, the lock on
// it, the state shared with the fleet and the account's client. One handle per running service;
// it is moved, never copied.
//
// Stopping: `shutdown` sends "shutdown" and waits, without a time limit, until the fleet thread
// has ended; a second call finds no thread and only sends again. Dropping a handle does the same
// first, so it blocks until the fleet loop has returned, and then lets go of the rest in a fixed
// order: the sender, the shared state, a thread handle somehow still held (detached), the
// watcher, the client as `SyncApi`, then as `SpaceClient`, the root lock (which releases
// "servizio.lock"), the paths and texts, and the trash limits. The application therefore drops a
// handle on a stop thread of its own and bounds its wait there.
//
// Owned by one thread at a time (the application guards it with its slot's lock); `send` and the
// snapshots may be called from whichever thread holds it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "http/client/space_client.h"
#include "http/sync_api.h"
#include "platform/named_thread.h"
#include "platform/watch/dir_watcher.h"
#include "protocol/server_info.h"
#include "service/command.h"
#include "service/error_view.h"
#include "service/fleet_channel.h"
#include "service/root/root_lock.h"
#include "service/service_shared.h"
#include "service/signout/logout_limits.h"
#include "service/trash/trash_context.h"
#include "service/views/member_views.h"
#include "service/views/selection_view.h"
#include "service/views/status_view.h"

namespace service {

class ServiceHandle {
 public:
  // What bring-up hands over.
  struct Parts {
    FleetSender commands;
    std::optional<platform::DirWatcher> watcher;
    std::string data_dir;
    std::string local_root;
    std::string server_url;        // as configured
    std::string email;             // of the stored session
    std::string keychain_service;  // the credential store's service name
    std::optional<RootLock> root_lock;
    std::shared_ptr<ServiceShared> shared;
    http::SyncApiHandle api;
    std::optional<platform::NamedThread> fleet_thread;
    std::shared_ptr<http::SpaceClient> client;  // the same client as `api`, when it is one
    std::optional<protocol::TrashLimits> trash_limits;
  };

  explicit ServiceHandle(Parts parts);
  ServiceHandle(ServiceHandle&& other) noexcept;
  // Stops this handle's service first, as dropping it would.
  ServiceHandle& operator=(ServiceHandle&& other) noexcept;
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle();

  // Hands the command to the fleet; dropped without notice once the fleet thread has ended.
  // Never blocks.
  void send(Command command) const;
  // Sends "shutdown" and waits until the fleet thread has ended; an end by a fatal error of the
  // thread counts as an end.
  void shutdown();

  // Signs out with the service running and consumes the handle: "shutdown" is sent and the fleet
  // thread waited for at most `limits.engine_wait`, the server told within
  // `limits.server_wait`, then the session, the account's state folders, the root's markers and
  // the logo cache deleted (service/signout/logout.h). A fleet thread that has not ended by then
  // keeps the root locked until it does: its state folder, emptied but for the lock file, goes
  // with the lock once the thread has ended. The error says why the server-side sign-out
  // failed; the local clean-up has happened in every case.
  [[nodiscard]] std::expected<void, ServiceErrorView> logout(LogoutLimits limits = {}) &&;

  StatusView status_snapshot() const;
  SelectionView selection_snapshot() const;
  std::vector<MassChangeView> pending_mass_changes() const;

  // What one request to a space's server trash needs, taken from the running service: none when
  // the server offers no trash, or (for a workspace) when the client cannot address it. The
  // context owns its share of everything and no longer needs the handle.
  std::optional<TrashContext> trash_context() const;
  std::optional<TrashContext> workspace_trash_context(const std::string& workspace_id) const;

  // A copy of the fleet's command sender, for work that outlives a call on the handle.
  FleetSender commands() const;
  const http::SyncApiHandle& api() const { return api_; }
  const std::shared_ptr<http::SpaceClient>& client() const { return client_; }
  const std::shared_ptr<ServiceShared>& shared() const { return shared_; }
  const std::optional<protocol::TrashLimits>& trash_limits() const { return trash_limits_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& local_root() const { return local_root_; }
  const std::string& server_url() const { return server_url_; }
  const std::string& email() const { return email_; }
  const std::string& keychain_service() const { return keychain_service_; }

  // The remote wipe (service/wipe/remote_wipe.h, which declares both types): stops the service,
  // deletes the account's files below the synced root, keeps the record of what went, clears
  // the data folder and the scope's folders, and gives what the confirmation needs. Whatever
  // else the handle held is released; the handle is left empty.
  struct WipeOutcome execute_remote_wipe(const struct WipeScope& scope) &&;

 private:
  // Stops the service and releases everything, in the order the header states.
  void tear_down() noexcept;
  void take_from(ServiceHandle& other) noexcept;

  std::optional<FleetSender> commands_;  // none only once released (or moved from)
  std::optional<platform::DirWatcher> watcher_;
  std::string data_dir_;
  std::string local_root_;
  std::string server_url_;
  std::string email_;
  std::string keychain_service_;
  std::optional<RootLock> root_lock_;
  std::shared_ptr<ServiceShared> shared_;
  http::SyncApiHandle api_;
  std::optional<platform::NamedThread> fleet_thread_;
  std::shared_ptr<http::SpaceClient> client_;
  std::optional<protocol::TrashLimits> trash_limits_;
};

}  // namespace service
