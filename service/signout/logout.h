// Signing out ends the account's use of this computer: the server is told that the device's
// session ends, the session leaves the credential store, and everything the service keeps of
// the account goes: its state folders (bindings, locks, engine databases, layouts and caches),
// the logo cache and the markers in the synced root. The synced files stay where they are, and
// so does the log, which never holds a secret.
//
// The local clean-up happens whatever the server answers: a user who signs out is signed out
// here. A server that does not answer within the limit is not waited for; its sign-out counts as
// done, and a warning records that the device's session may stay open on the server.
//
// The running service's sign-out is `ServiceHandle::logout` (service/run/), built from the steps
// in `signout`; `logout_stopped` is the one for when no service runs (after a failed start, or
// before the first one). Both run on the caller's thread and never throw.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/core/client_config.h"
#include "http/sync_api.h"
#include "platform/named_thread.h"
#include "protocol/credentials.h"
#include "protocol/sign_in.h"
#include "service/error_view.h"
#include "service/root/root_lock.h"
#include "service/signout/account_state.h"
#include "service/signout/logout_limits.h"

namespace service {

namespace signout {

// Tells the server through the running client `api` that the device's session ends, waiting at
// most `limit` on a worker of its own. No answer in time counts as done: locally nothing is left
// to do either way, but the device's session may stay open on the server, which the log records.
[[nodiscard]] std::expected<void, ServiceErrorView> tell_server(const http::SyncApiHandle& api,
                                                                std::chrono::milliseconds limit);

// The local clean-up every sign-out ends with, after the session has left the store: the
// account's state folders (but for the one of `held_lock`, which a late engine still works in),
// the markers of `local_root` when one is given, and the logo cache.
void remove_local_state(const std::string& data_dir, std::string_view server_url,
                        std::string_view email, const std::string* local_root,
                        const RootLock* held_lock);

// Holds the late fleet thread and the root lock until the thread has ended, then removes what is
// left of the state folder and only then lets the lock go. Until then the root stays locked, so
// no new service starts on a root the late engine still works in. The waiter owns everything it
// touches. When no thread can be started, the lock stays held for the rest of the process: the
// safe side of the two.
void wait_for_late_engine(platform::NamedThread thread, RootLock lock, std::string data_dir);

}  // namespace signout

// Tells the server on a client made from `device` and `store` (with the system's trust), then
// deletes the session from `store`, the account's state folders, the markers of `local_root`
// when one is given, and the logo cache. The error is why the server-side sign-out failed; the
// local clean-up has happened in every case.
[[nodiscard]] std::expected<void, ServiceErrorView> logout_stopped(
    std::string_view server_url, const protocol::DeviceInfo& device,
    std::shared_ptr<protocol::CredentialStore> store, const std::string& data_dir,
    std::string_view email, const std::optional<std::string>& local_root, LogoutLimits limits = {});
// The same with the client environment given (tests trust their own certificate authority).
[[nodiscard]] std::expected<void, ServiceErrorView> logout_stopped(
    std::string_view server_url, const protocol::DeviceInfo& device,
    std::shared_ptr<protocol::CredentialStore> store, const std::string& data_dir,
    std::string_view email, const std::optional<std::string>& local_root, LogoutLimits limits,
    http::ClientEnvironment environment);

}  // namespace service
