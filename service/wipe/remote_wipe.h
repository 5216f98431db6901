// The remote wipe the server orders, and its confirmation. The application calls
// `ServiceHandle::execute_remote_wipe` once, on a thread of its own: it stops the service,
// deletes the account's files below the synced root (service/wipe/wipe_tree.h), keeps the
// record of what it did (service/wipe/pending.h), clears the data folder but the web view's data
// and that record, and clears the folders the application names. The application then sends
// the counts with `confirm_wipe_now`; after a passing failure it retries on its own schedule
// with `confirm_remote_wipe`, which works from the record alone, also after a restart.
//
// Passing failures keep the record for a later try: the client's network, keychain and protocol
// failures (a TLS failure, a captive portal's page, an answer not understood: none of them is
// the server's word), and the server's codes "file_not_available", "file_temporarily_unavailable",
// "rate_limited", "maintenance" and "internal". Any other server code is a final refusal: the
// record goes, and the server is not asked again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/client/space_client.h"
#include "http/sync_api.h"
#include "platform/clock.h"
#include "platform/keychain/keychain.h"
#include "protocol/client_error.h"
#include "protocol/credentials.h"
#include "protocol/sign_in.h"
#include "service/error_view.h"
#include "service/run/service_handle.h"
#include "service/wipe/pending.h"
#include "service/wipe/wipe_tree.h"

namespace service {

// What the application hands to the wipe.
struct WipeScope {
  // The application's own folders, which a synced root may neither lie in nor hold.
  std::vector<std::string> app_folders;
  // Further folders whose whole content goes.
  std::vector<std::string> clear_folders;
  // The user's home folder, which is never a synced root.
  std::optional<std::string> home;
  // Where the record's token is kept and what dates it: the desktop's keychain and the system
  // clock when none is given.
  std::shared_ptr<platform::KeychainBackend> keychain;
  std::shared_ptr<platform::Clock> clock;
  std::chrono::milliseconds keychain_limit{8000};
};

// What the wipe gives the application to confirm with.
struct WipeOutcome {
  // The record's place: the data folder, the keychain entry, the clock.
  PendingAccess record;
  http::SyncApiHandle api;                    // the personal space's client
  std::shared_ptr<http::SpaceClient> client;  // the account's client, when the service had one
  std::uint64_t removed = 0;
  std::uint64_t errors = 0;
};

enum class WipeConfirmation : std::uint8_t {
  NothingPending,  // no record
  Finished,        // the server accepted or refused the confirmation for good; the record is gone
  Dropped,         // the record was unreadable or too old and is gone; nothing was sent
  RetryLater,      // a passing failure; the record stays as it was
};

// True for the failures after which the confirmation is tried again later.
bool is_passing_failure(const protocol::ClientError& error);

// The folders the wipe empties are the application's own; one that the local-root rules refuse
// outright (no parent, the home folder itself, a system folder) is no folder of ours and is left.
bool may_clear_folder(const std::string& folder, const std::optional<std::string>& home);

// Sends the counts through the service's own client, then forgets the stored session whatever
// the answer. Success, or the passing failure as the front end shows it (the record stays).
[[nodiscard]] std::expected<void, ServiceErrorView> confirm_wipe_now(WipeOutcome outcome);

// The client a later confirmation sends through: built for the record's server address on the
// given store, which holds only the record's device credentials.
using WipeClientMaker = std::function<std::expected<http::SyncApiHandle, protocol::ClientError>(
    const std::string& server_url, std::shared_ptr<protocol::CredentialStore> store)>;

// Confirms the record in `access`, with a client `make_client` builds.
WipeConfirmation confirm_pending_wipe(const PendingAccess& access,
                                      const WipeClientMaker& make_client);

// The same from the data folder, on the desktop's keychain under the application identifier,
// with a client of the device `device` on the system's network and trust.
WipeConfirmation confirm_remote_wipe(const std::string& data_dir,
                                     const std::optional<protocol::DeviceInfo>& device,
                                     const std::string& keychain_service);

}  // namespace service
