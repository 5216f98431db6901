#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/bridge/forwarding.h"
#include "app/core/app_state.h"
#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "service/limited_call.h"

namespace app::bridge {
namespace {

// The running service's handle under the slot lock, or `otherwise` when none runs.
template <typename Result, typename Fn>
Result ask_running(const App& app, Fn&& ask, Result otherwise) {
  return app.state().service.with([&](ServiceSlot& slot) -> Result {
    const auto* running = std::get_if<ServiceSlot::Running>(&slot.state);
    if (running == nullptr) return std::move(otherwise);
    return ask(running->handle);
  });
}

}  // namespace

service::SelectionView selection_view(const App& app) {
  return ask_running(
      app, [](const service::ServiceHandle& handle) { return handle.selection_snapshot(); },
      service::SelectionView{});
}

std::vector<service::MassChangeView> pending_mass_changes(const App& app) {
  return ask_running(
      app, [](const service::ServiceHandle& handle) { return handle.pending_mass_changes(); },
      std::vector<service::MassChangeView>{});
}

std::optional<service::TrashContext> trash_access(const App& app,
                                                  std::optional<std::string> workspace_id) {
  // The context owns its shares of the client and the limits, so the request runs after the
  // slot is unlocked, and may outlive the service.
  return ask_running(
      app,
      [&](const service::ServiceHandle& handle) {
        return workspace_id ? handle.workspace_trash_context(*workspace_id)
                            : handle.trash_context();
      },
      std::optional<service::TrashContext>{});
}

std::expected<std::string, http::HandoffError> auto_login_link(const App& app, std::string target,
                                                               std::chrono::milliseconds limit) {
  using Answer = std::expected<std::string, http::HandoffError>;
  std::shared_ptr<http::SpaceClient> client = ask_running(
      app, [](const service::ServiceHandle& handle) { return handle.client(); },
      std::shared_ptr<http::SpaceClient>{});
  if (client == nullptr)
    return std::unexpected(http::HandoffError{http::HandoffError::NoSession{}});

  // The worker keeps its own share of the client: a service stopped meanwhile cannot free what
  // a request still in flight uses, and a slow server keeps only the worker waiting.
  std::optional<Answer> answer = service::run_limited_call<Answer>(
      limit, [client = std::move(client), target = std::move(target), limit] {
        return client->api().web_handoff(*client, target, limit);
      });
  if (!answer) return std::unexpected(http::HandoffError{http::HandoffError::Timeout{}});
  return std::move(*answer);
}

}  // namespace app::bridge
