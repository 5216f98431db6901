#include "app/view/engine_event_json.h"

#include <string>

#include "engine/state_json.h"

namespace app::view {

void write_engine_event(const engine::EngineEvent& event, Json& object) {
  Json members = engine::to_json(event);
  for (auto& [name, value] : members.items()) object[name] = std::move(value);
}

void write_service_state(Json& object, std::string_view name, const engine::SyncState& state) {
  object[std::string(name)] = engine::to_json(state);
}

Json pause_reason_key(engine::PauseReason reason) { return engine::wire_name(reason); }

void write_restricted_action(Json& object, std::string_view name, engine::RestrictedAction action) {
  object[std::string(name)] = action.wire_name();
}

}  // namespace app::view
