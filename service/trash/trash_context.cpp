/*
 * Lists and restores the items of one trash through a context that bundles a client, limits and a
 * command sender. The context has to be made first, and with a client, because both operations
 * dereference the client and the limits unchecked. A client failure comes back mapped to a service
 * error; a restore logs its count and sends a sync request when the call as a whole succeeded.
 */
#include "service/trash/trash_context.h"

#include <algorithm>
#include <string>
#include <utility>

#include "service/command.h"
#include "service/logfile.h"
#include "service/trash/restore.h"

namespace service {

std::optional<TrashContext> trash_context_for(FleetSender commands,
                                              std::optional<std::string> workspace_id,
                                              http::SyncApiHandle client,
                                              const protocol::TrashLimits& limits) {
  if (!client) return std::nullopt;
  // The limits are copied into a shared constant object, so the context doesn't depend on the
  // caller's reference and its copies share one snapshot.
  return TrashContext{.commands = std::move(commands),
                      .workspace_id = std::move(workspace_id),
                      .client = std::move(client),
                      .limits = std::make_shared<const protocol::TrashLimits>(limits)};
}

std::expected<protocol::TrashPage, ServiceErrorView> trash_list(
    const TrashContext& context, const std::optional<std::string>& cursor) {
  const std::uint32_t page_size =
      std::clamp<std::uint32_t>(context.limits->page_max, 1, trash::kMaxPageSize);
  auto page = context.client->trash_page(page_size, cursor);
  if (!page) return std::unexpected(map_client_error(std::move(page.error())));
  return std::move(*page);
}

std::expected<std::vector<protocol::TrashRestoreResult>, ServiceErrorView> trash_restore(
    const TrashContext& context, std::span<const std::string> ids, platform::Clock& clock) {
  auto results = trash::restore(*context.client, *context.limits, ids, clock);
  if (!results) return std::unexpected(map_client_error(std::move(results.error())));
  // Results with another status don't count, so three restored out of four ids logs "3 su 4".
  const auto restored = std::count_if(results->begin(), results->end(), [](const auto& result) {
    return result.status == protocol::RestoreStatus::Restored;
  });
  const std::string space =
      context.workspace_id ? " dello spazio " + *context.workspace_id : std::string();
  logfile::info("ripristino dal cestino" + space + ": " + std::to_string(restored) + " su " +
                std::to_string(ids.size()) + " elementi");
  // The fleet may have stopped meanwhile; the items then come down with its next start.
  (void)context.commands.send(FleetMessage(Command(Command::SyncNow{})));
  return std::move(*results);
}

}  // namespace service
