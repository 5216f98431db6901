// Stand-in until command forwarding and the service queries land.
#include <utility>

#include "app/bridge/app_state.h"
#include "app/bridge/forwarding.h"
#include "http/handoff_error.h"

namespace app::bridge {

// The command is moved only in the running branch, while the slot is held. In any other state it
// is dropped, and the caller gets no sign of it because nothing is returned.
void forward_command(const App& app, service::Command command) {
  app.state().service.with([&](ServiceSlot& slot) {
    if (auto* running = std::get_if<ServiceSlot::Running>(&slot.state)) {
      running->handle.send(std::move(command));
    }
  });
}

void dispatch_command(const App& app, service::Command command, CommandSource) {
  forward_command(app, std::move(command));
}

// A slot that is not running gives a default-constructed view, so the caller cannot tell that case
// from a snapshot that happens to equal it.
service::SelectionView selection_view(const App& app) {
  return app.state().service.with([](ServiceSlot& slot) {
    auto* running = std::get_if<ServiceSlot::Running>(&slot.state);
    return running != nullptr ? running->handle.selection_snapshot() : service::SelectionView{};
  });
}

// The list is empty both when nothing waits and when no service runs.
std::vector<service::MassChangeView> pending_mass_changes(const App& app) {
  return app.state().service.with([](ServiceSlot& slot) {
    auto* running = std::get_if<ServiceSlot::Running>(&slot.state);
    return running != nullptr ? running->handle.pending_mass_changes()
                              : std::vector<service::MassChangeView>{};
  });
}

std::optional<service::TrashContext> trash_access(const App&, std::optional<std::string>) {
  return std::nullopt;
}

std::expected<std::string, http::HandoffError> auto_login_link(const App&, std::string,
                                                                std::chrono::milliseconds) {
  // The answer is the same for whatever arguments come in; none of them is read.
  return std::unexpected(http::HandoffError{http::HandoffError::NoSession{}});
}

}  // namespace app::bridge
