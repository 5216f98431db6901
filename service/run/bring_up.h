// Bringing the service up once the session is read and the account's client is built: the data
// folder, the synced root checked, bound and locked, the shared state, the personal engine's
// settings, the fleet, the watcher and, last of all, the fleet thread. All or nothing: a failure
// ends the bring-up at once, and since the fleet thread comes last nothing keeps running after
// one (the watcher, the senders and the shared state are dropped and the lock on the root is
// released; the folders created and what the root's opening wrote stay).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/client/space_client.h"
#include "http/sync_api.h"
#include "protocol/server_info.h"
#include "service/error_view.h"
#include "service/run/service_config.h"
#include "service/run/service_handle.h"
#include "service/service_event.h"

namespace service {

// `client` is the same client as `api` as its concrete type, or none. Blocks for everything the
// fleet's opening does.
[[nodiscard]] std::expected<ServiceHandle, ServiceErrorView> bring_up(
    ServiceConfig config, std::optional<protocol::ServerInfo> server_info, std::string email,
    http::SyncApiHandle api, std::shared_ptr<http::SpaceClient> client, EventCallback events);

}  // namespace service
