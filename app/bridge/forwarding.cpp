#include "app/bridge/forwarding.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/core/app_state.h"
#include "service/logfile.h"

namespace app::bridge {
namespace {

std::string_view source_text(CommandSource source) {
  switch (source) {
    case CommandSource::MainWindow:
      return "finestra principale";
    case CommandSource::TrayPanel:
      return "pannello dell'icona";
    case CommandSource::TrayMenu:
      return "menu dell'icona";
  }
  return "?";
}

}  // namespace

void forward_command(const App& app, service::Command command) {
  // Sent under the slot lock, so a command never reaches a service that a stop has already
  // taken out of the slot; the send itself never blocks.
  app.state().service.with([&](ServiceSlot& slot) {
    if (const auto* running = std::get_if<ServiceSlot::Running>(&slot.state)) {
      running->handle.send(std::move(command));
    }
  });
}

void dispatch_command(const App& app, service::Command command, CommandSource source) {
  // A pause or resume is the user's own choice, worth finding in the log even when no service
  // runs to obey it.
  if (command.is<service::Command::Pause>() || command.is<service::Command::Resume>()) {
    std::string line = "comando ";
    line += command.debug_text();
    line += " da: ";
    line += source_text(source);
    service::logfile::info(line);
  }
  forward_command(app, std::move(command));
}

}  // namespace app::bridge
