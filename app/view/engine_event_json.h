// An engine's events and states as the page receives them. The engine's own JSON form
// (`engine::to_json`) is the one writer of an event's "type" and members and of a state object;
// this unit places them: an event's members go into the open object of its envelope, after
// "perimeter" and "space", and a state object becomes the value of a named member.
#pragma once

#include <string_view>

#include "app/core/encodings.h"
#include "engine/engine_event.h"
#include "engine/sync_state.h"

namespace app::view {

// Appends "type" and the event's members, in order, to `object`, an open JSON object that already
// holds the envelope's members. Neither opens nor closes it.
void write_engine_event(const engine::EngineEvent& event, Json& object);

// Sets the member `name` of `object` to the state object: {"state":"idle"},
// {"state":"paused","reason":"user"}, {"state":"stopped","reason":"share_revoked"} ...
void write_service_state(Json& object, std::string_view name, const engine::SyncState& state);

// The reason's wire name as a JSON string: "quota_full" ... "space_not_configured". The tray
// picks the text of a paused state by it.
Json pause_reason_key(engine::PauseReason reason);

// Sets the member `name` of `object` to the action's wire name: "move", "delete" or "write".
void write_restricted_action(Json& object, std::string_view name, engine::RestrictedAction action);

}  // namespace app::view
