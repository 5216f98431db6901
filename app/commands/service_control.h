// The bodies of the commands that steer the running service and read its state: the commands
// to the fleet (send_command and the selection choices), the service's views (selection,
// pending mass changes, status, attention, recent activity, update status), the service's
// restart, the two navigations of the main window, and quitting.
//
// A command to the fleet answers null whether or not a service runs: with none it is dropped,
// and the page learns of the service from its status, not from these answers.
#pragma once

#include <string_view>

#include "app/bridge/forwarding.h"
#include "app/commands/dispatcher.h"

namespace app::commands {

// The source send_command reports: the tray panel only for the panel window's label, byte for
// byte; any other window is the main window.
CommandSource source_for_window(std::string_view window_label);

// The screens the protection dialog may show.
inline constexpr std::string_view kUploadGuardScreen = "upload_guard";
inline constexpr std::string_view kMassChangeScreen = "mass_change";
inline constexpr std::string_view kSettingsScreen = "settings";

void send_command(Call& call);
void set_selection(Call& call);
void set_workspace_selected(Call& call);
void set_share_selected(Call& call);
void plesk_backup_choice(Call& call);
void set_plesk_backup_selected(Call& call);
void selection_view(Call& call);
void pending_mass_changes(Call& call);
void status(Call& call);
void attention(Call& call);
void recent_activity(Call& call);
void restart_service(Call& call);
void update_status(Call& call);
void open_settings(Call& call);
void open_protection_dialog(Call& call);
void quit_app(Call& call);

}  // namespace app::commands
