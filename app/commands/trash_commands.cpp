#include "app/commands/trash_commands.h"

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/bridge/forwarding.h"
#include "app/commands/take_args.h"
#include "app/view/command_answers.h"
#include "protocol/error_code.h"
#include "service/trash/trash_context.h"

namespace app::commands {
namespace {

// One trash request: the context borrowed from the running service, or the rejection without
// it; then the service call, where a fault that escapes becomes internal, as the page must always
// have an answer it can show. The context is let go before the answer goes out.
template <typename Request, typename Write>
void run_trash_request(Call& call, std::optional<std::string> workspace, Request&& request,
                       Write&& write) {
  std::optional<service::TrashContext> context =
      bridge::trash_access(call.app, std::move(workspace));
  if (!context) {
    reject_service_error(call.resolver, no_trash_error());
    return;
  }
  using Outcome = std::invoke_result_t<Request, const service::TrashContext&>;
  std::optional<Outcome> outcome;
  try {
    outcome.emplace(std::forward<Request>(request)(*context));
  } catch (...) {
    outcome.emplace(
        std::unexpected(service::ServiceErrorView::of(service::ServiceErrorKind::Internal)));
  }
  context.reset();
  answer_outcome(call.resolver, *outcome, std::forward<Write>(write));
}

}  // namespace

service::ServiceErrorView no_trash_error() {
  service::ServerErrorView server;
  server.code = protocol::ErrorCode::NotFound;
  return service::ServiceErrorView::server_error(std::move(server));
}

void trash_available(Call& call) {
  auto args = take_args(call, ipc::kTrashAvailableArgs);
  if (!args) return;
  auto [workspace] = std::move(*args);
  const bool available = bridge::trash_access(call.app, std::move(workspace)).has_value();
  call.resolver.resolve(available ? "true" : "false");
}

void trash_list(Call& call) {
  auto args = take_args(call, ipc::kTrashListArgs);
  if (!args) return;
  auto [cursor, workspace] = std::move(*args);
  run_trash_request(
      call, std::move(workspace),
      [&](const service::TrashContext& context) { return service::trash_list(context, cursor); },
      view::write_trash_page);
}

void trash_restore(Call& call) {
  auto args = take_args(call, ipc::kTrashRestoreArgs);
  if (!args) return;
  auto [ids, workspace] = std::move(*args);
  run_trash_request(
      call, std::move(workspace),
      [&](const service::TrashContext& context) {
        return service::trash_restore(context, ids, call.app.clock());
      },
      view::write_restore_results);
}

}  // namespace app::commands
