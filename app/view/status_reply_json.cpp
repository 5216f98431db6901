/*
 * Writes the reply to the status command and the list of remembered events as compact JSON,
 * leaving the status, error and event objects to their own writers.
 */
#include "app/view/status_reply_json.h"

#include "app/core/service_error_json.h"
#include "app/view/notice_json.h"
#include "app/view/status_json.h"
#include "protocol/compact_json.h"

namespace app::view {

std::string write_status_reply(const StatusReply& reply) {
  Json out = record(4);
  out["configured"] = reply.configured;
  out["starting"] = reply.starting;
  // Status and error are independent: either, both or neither can be null, and the keys are there
  // in every case.
  out["status"] = or_null(reply.status, status_value);
  out["error"] = or_null(reply.error, write_service_error);
  return protocol::compact_json(out);
}

Json activity_entry_value(const ActivityEntry& entry) {
  Json out = record(3);
  out["at"] = entry.at;
  out["event"] = service_event_value(entry.event);
  out["count"] = entry.count;
  return out;
}

std::string write_activity_entries(const std::vector<ActivityEntry>& entries) {
  return protocol::compact_json(array_of(entries, activity_entry_value));
}

}  // namespace app::view
