// The JSON forms of an engine's state, of its pause and stop reasons and of an item's error, as
// the front end receives them inside engine events:
//   {"state":"paused","reason":"quota_full"}
//   {"state":"stopped","reason":{"server_error":{"code":"internal","raw_code":null,
//    "http_status":500,"message":null}}}
//   {"source":"blocked","reason":"ransomware","message":null,"family":"lockbit"}
// A stop reason without data is its name as a string; one with data is an object with one
// member named after the case. Absent optionals are null, except "family" and "blocked_by" of a
// blocked file, which are written only when present. Members keep the order shown.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "engine/sync_state.h"

namespace engine {

std::string_view wire_name(PauseReason reason);
std::string_view wire_name(BlockedReason reason);
// "not_enabled" ... "plesk_backup_disabled", whatever data the case carries.
std::string_view wire_name(const StopReason& reason);

// The value, or null when it is absent.
template <typename T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const SyncState& state);
nlohmann::ordered_json to_json(const StopReason& reason);
nlohmann::ordered_json to_json(const SyncError& error);

}  // namespace engine
