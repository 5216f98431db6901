/*
 * Turns page invokes into calls on the bridge, the shared state and the shell, and answers each
 * through its resolver. Commands with arguments decode them first and stop if that gives nothing;
 * those for the fleet then hand a command over and answer null. The readers copy what they need
 * out of the shared state and write the JSON from the copy. Quitting is the one body whose steps
 * depend on a bounded wait.
 */
#include "app/commands/service_control.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/bridge/lifecycle.h"
#include "app/bridge/status.h"
#include "app/commands/take_args.h"
#include "app/core/app_state.h"
#include "app/core/shell.h"
#include "app/core/update_status.h"
#include "app/view/command_answers.h"
#include "app/view/status_json.h"
#include "app/view/status_reply_json.h"
#include "protocol/compact_json.h"

namespace app::commands {
namespace {

// Shared ending of the selection commands. It passes no source, whereas send_command goes through
// dispatch_command with the one derived from the window's label.
void forward_and_answer(Call& call, service::Command command) {
  bridge::forward_command(call.app, std::move(command));
  resolve_null(call.resolver);
}

}  // namespace

CommandSource source_for_window(std::string_view window_label) {
  return window_label == kPanelWindowLabel ? CommandSource::TrayPanel : CommandSource::MainWindow;
}

void send_command(Call& call) {
  auto args = take_args(call, ipc::kSendCommandArgs);
  if (!args) return;
  auto [command] = std::move(*args);
  bridge::dispatch_command(call.app, std::move(command), source_for_window(call.window_label));
  resolve_null(call.resolver);
}

void set_selection(Call& call) {
  auto args = take_args(call, ipc::kSetSelectionArgs);
  if (!args) return;
  // The names refer to parts of a local object that now owns the decoded values, so the moves
  // below hand the lists on without copying them.
  auto [online_only, workspaces] = std::move(*args);
  forward_and_answer(call, service::Command(service::Command::SetSelection{std::move(online_only),
                                                                           std::move(workspaces)}));
}

void set_workspace_selected(Call& call) {
  auto args = take_args(call, ipc::kSetWorkspaceSelectedArgs);
  if (!args) return;
  auto [id, selected] = std::move(*args);
  forward_and_answer(
      call, service::Command(service::Command::SetWorkspaceSelected{std::move(id), selected}));
}

void set_share_selected(Call& call) {
  auto args = take_args(call, ipc::kSetShareSelectedArgs);
  if (!args) return;
  auto [id, selected] = std::move(*args);
  forward_and_answer(call,
                     service::Command(service::Command::SetShareSelected{std::move(id), selected}));
}

void plesk_backup_choice(Call& call) {
  auto args = take_args(call, ipc::kPleskBackupChoiceArgs);
  if (!args) return;
  auto [keep] = *args;
  forward_and_answer(call, service::Command(service::Command::PleskBackupChoice{keep}));
}

void set_plesk_backup_selected(Call& call) {
  auto args = take_args(call, ipc::kSetPleskBackupSelectedArgs);
  if (!args) return;
  auto [selected] = *args;
  forward_and_answer(call, service::Command(service::Command::SetPleskBackupSelected{selected}));
}

void selection_view(Call& call) {
  call.resolver.resolve(view::write_selection(bridge::selection_view(call.app)));
}

void pending_mass_changes(Call& call) {
  call.resolver.resolve(view::write_mass_changes(bridge::pending_mass_changes(call.app)));
}

void status(Call& call) {
  call.resolver.resolve(view::write_status_reply(bridge::current_status(call.app)));
}

void attention(Call& call) {
  // Comes before the copy, so the answer reflects the attention state as this call leaves it.
  bridge::attention_items(call.app);
  std::vector<ActivityEntry> entries =
      call.app.state().attention.with([](const std::map<std::string, ActivityEntry>& items) {
        std::vector<ActivityEntry> copied;
        copied.reserve(items.size());
        for (const auto& [path, entry] : items) copied.push_back(entry);
        return copied;
      });
  call.resolver.resolve(view::write_activity_entries(entries));
}

void recent_activity(Call& call) {
  std::vector<ActivityEntry> entries =
      call.app.state().activity.with([](const std::deque<ActivityEntry>& list) {
        return std::vector<ActivityEntry>(list.begin(), list.end());
      });
  call.resolver.resolve(view::write_activity_entries(entries));
}

void restart_service(Call& call) {
  bridge::restart_service(call.app);
  resolve_null(call.resolver);
}

void update_status(Call& call) {
  // The status is returned by value, so no reference into the guarded state outlives the callback.
  const updates::UpdateStatus copy =
      call.app.state().update_status.with([](const updates::UpdateStatus& s) { return s; });
  call.resolver.resolve(protocol::compact_json(view::write_update_status(copy)));
}

void open_settings(Call& call) {
  call.app.shell().hide_panel();
  call.app.shell().navigate_main_window(std::string(kSettingsScreen));
  resolve_null(call.resolver);
}

void open_protection_dialog(Call& call) {
  auto args = take_args(call, ipc::kOpenProtectionDialogArgs);
  if (!args) return;
  auto [screen] = std::move(*args);
  // A name outside these two, "settings" for instance, touches no window and is still answered
  // with null, so the page cannot steer the main window to arbitrary screens through this command.
  if (screen == kUploadGuardScreen || screen == kMassChangeScreen) {
    call.app.shell().show_main_window();
    call.app.shell().navigate_main_window(std::move(screen));
  }
  resolve_null(call.resolver);
}

void quit_app(Call& call) {
  // Starts the stop and keeps its completion; the wait below drops its result, so a finished stop
  // and a timeout continue in the same way.
  StopCompletion stopped = bridge::stop_service(call.app);
  // Past the limit the program ends without the service: its state is written as it goes, and
  // a hung shutdown must not keep the user from quitting.
  (void)stopped.wait_for(bridge::kQuitWaitsForStop);
  // Must precede exit, since nothing after that call is sure to run.
  call.app.shell().flush_window_geometry();
  call.app.shell().exit(0);
  // Reached only if exit returns; the invoke is then answered like the others.
  resolve_null(call.resolver);
}

}  // namespace app::commands
