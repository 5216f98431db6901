#include "app/bridge/event_pump.h"

#include <string>

#include "app/shell.h"
#include "app/view/notice_json.h"

namespace app::bridge {

void engine_event_pump(const App& app, service::ServiceEvent event) {
  app.shell().emit_all(std::string(kEngineEventName), view::write_notice(event));
}

}  // namespace app::bridge
