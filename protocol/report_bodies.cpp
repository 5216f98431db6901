/*
 * Builds the JSON forms of the three reports. nlohmann::json sorts its keys, so the order of
 * assignment does not affect the bodies; ordered_json keeps insertion order, which makes it matter
 * for the stored pause text. Both pause forms come from one template and so hold the same members.
 */
#include "protocol/report_bodies.h"

#include "protocol/compact_json.h"

namespace protocol {
namespace {

// The pause report's members, present ones only, into a value of either member order.
template <typename Json>
Json pause_report_value(const SecurityPauseReport& report) {
  // A default value would be null, so a report without members needs this to give {}.
  Json value = Json::object();
  // Presence decides, not the value: a changes count of 0 is written.
  if (report.reason) value["reason"] = *report.reason;
  if (report.changes) value["changes"] = *report.changes;
  if (report.window_seconds) value["window_seconds"] = *report.window_seconds;
  if (report.paused_at) value["paused_at"] = *report.paused_at;
  return value;
}

}  // namespace

nlohmann::json WipeDoneReport::to_json_value() const {
  nlohmann::json value = nlohmann::json::object();
  value["removed_files"] = removed_files;
  value["errors"] = errors;
  return value;
}

nlohmann::json MassChangeReport::to_json_value() const {
  nlohmann::json value = nlohmann::json::object();
  value["report_id"] = report_id;
  value["kind"] = kind.wire_name();
  value["direction"] = direction.wire_name();
  value["count"] = count;
  value["window_s"] = window_s;
  value["sample_paths"] = sample_paths;
  value["decision"] = decision.wire_name();
  return value;
}

nlohmann::json SecurityPauseReport::to_json_value() const {
  return pause_report_value<nlohmann::json>(*this);
}

std::string SecurityPauseReport::serialize() const {
  return compact_json(pause_report_value<nlohmann::ordered_json>(*this));
}

}  // namespace protocol
