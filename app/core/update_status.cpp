/*
 * Writes the update status as a JSON object whose member order is the order of the assignments
 * below, because ordered_json keeps insertion order.
 */
#include "app/core/update_status.h"

namespace app::view {

nlohmann::ordered_json write_update_status(const updates::UpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = status.enabled;
  out["checking"] = status.checking;
  out["last_check"] = status.last_check ? nlohmann::ordered_json(*status.last_check) : nullptr;
  out["result"] = status.result ? status.result->wire_name() : std::string_view();
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nullptr;
  // Made an object first, so that an empty map is written as {} and not as null.
  nlohmann::ordered_json notes = nlohmann::ordered_json::object();
  for (const auto& [language, text] : status.notes) notes[language] = text;
  out["notes"] = std::move(notes);
  out["channel"] = status.channel ? status.channel->wire_name() : std::string_view();
  out["manual"] = status.manual;
  return out;
}

}  // namespace app::view
