/*
 * Turns a service error into the tagged object the page reads, and into text made from that same
 * object, so the two forms cannot drift apart.
 */
#include "app/core/service_error_json.h"

#include "protocol/compact_json.h"

namespace app::view {

Json write_service_error(const service::ServiceErrorView& error) {
  using Kind = service::ServiceErrorKind;
  Json out = Json::object();
  out["kind"] = error.kind.wire_name();
  switch (error.kind) {
    case Kind::Server: {
      // A server kind built without its data still writes the members the page expects.
      const service::ServerErrorView server = error.server.value_or(service::ServerErrorView{});
      out["code"] = server.code.wire_name();
      // Assigned without a condition, unlike the optional members below, so the page finds the
      // member even when there is no delay.
      out["retry_after_s"] = or_null(server.retry_after_s);
      if (server.url) out["url"] = *server.url;
      if (server.message) out["message"] = *server.message;
      if (server.raw_code) out["raw_code"] = *server.raw_code;
      if (server.http_status) out["http_status"] = *server.http_status;
      break;
    }
    case Kind::ClientTooOld:
      out["min_version"] = error.min_version;
      break;
    case Kind::ArchiveMoved:
      out["new_url"] = error.new_url;
      break;
    // Other kinds, including one added later, are written with their kind alone; a kind that
    // carries data needs its own case above.
    default:
      break;
  }
  return out;
}

std::string write_service_error_text(const service::ServiceErrorView& error) {
  return protocol::compact_json(write_service_error(error));
}

}  // namespace app::view
