// The application's only ways to the running service: commands sent to its fleet thread and
// snapshots asked of its handle, each through the service slot. When no service runs, commands
// are dropped and queries answer empty.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "http/handoff_error.h"
#include "service/command.h"
#include "service/service_shared.h"
#include "service/trash/trash_context.h"

namespace app {

// Where a command came from, for the log line of a pause or a resume.
enum class CommandSource { MainWindow, TrayPanel, TrayMenu };

}  // namespace app

namespace app::bridge {

// Sends `command` to the running service; nothing when none runs. Never blocks.
void forward_command(const App& app, service::Command command);
// Forwards `command`, first logging a pause or a resume with where it came from.
void dispatch_command(const App& app, service::Command command, CommandSource source);

// The running service's selection, or the empty view.
service::SelectionView selection_view(const App& app);
// The running service's pending mass changes, or none.
std::vector<service::MassChangeView> pending_mass_changes(const App& app);
// What a request to the server trash of the personal space (no id) or of a workspace needs;
// none without a running service, a client, or trash limits from the server.
std::optional<service::TrashContext> trash_access(const App& app,
                                                  std::optional<std::string> workspace_id);

// The one-time address that opens `target` of the web application signed in, asked of the
// server within `limit`.
std::expected<std::string, http::HandoffError> auto_login_link(const App& app, std::string target,
                                                               std::chrono::milliseconds limit);

}  // namespace app::bridge
