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
// The running service's sign-out is `ServiceHandle::logout`; this is the one for when no service
// runs (after a failed start, or before the first one). Both run on the caller's thread and
// never throw.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/core/client_config.h"
#include "protocol/credentials.h"
#include "protocol/sign_in.h"
#include "service/error_view.h"
#include "service/signout/account_state.h"
#include "service/signout/logout_limits.h"

namespace service {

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
