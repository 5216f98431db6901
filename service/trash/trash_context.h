// The front end's access to a space's server trash while the service runs. A `TrashContext` is
// taken from the running service once per request and then owns what the request needs (a copy
// of the fleet's command sender, the space's client, the server's trash limits), so a listing
// or a restore may go on after the service has stopped; its `sync_now` then goes nowhere.
//
// `trash_list` and `trash_restore` run on a command worker thread, block on the server and take
// no lock of the service; a context may be shared by several of them at once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "http/sync_api.h"
#include "platform/clock.h"
#include "protocol/server_info.h"
#include "protocol/trash.h"
#include "service/error_view.h"
#include "service/fleet_channel.h"

namespace service {

struct TrashContext {
  FleetSender commands;
  std::optional<std::string> workspace_id;              // none: the personal archive
  http::SyncApiHandle client;                           // never null
  std::shared_ptr<const protocol::TrashLimits> limits;  // never null
};

// The context of one request to the trash of the personal space (`workspace_id` none) or of a
// workspace, over `client`; none when there is no client.
std::optional<TrashContext> trash_context_for(FleetSender commands,
                                              std::optional<std::string> workspace_id,
                                              http::SyncApiHandle client,
                                              const protocol::TrashLimits& limits);

// One page of the space's trash: the server's page size bound to 1..100.
[[nodiscard]] std::expected<protocol::TrashPage, ServiceErrorView> trash_list(
    const TrashContext& context, const std::optional<std::string>& cursor);

// Restores the items and asks the fleet for a sync so that they come down at once. Items that
// could not be restored are results with an error, not a failure of the call.
[[nodiscard]] std::expected<std::vector<protocol::TrashRestoreResult>, ServiceErrorView>
trash_restore(const TrashContext& context, std::span<const std::string> ids,
              platform::Clock& clock);

}  // namespace service
