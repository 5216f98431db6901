// What the page reads after every "service-changed": whether an account is set up, whether a
// start is under way, the running service's status, and the failure that keeps it from running.
// A plain value; app/bridge/status.h fills it, app/view/status_reply_json.h writes it.
#pragma once

#include <optional>

#include "service/error_view.h"
#include "service/views/status_view.h"

namespace app {

struct StatusReply {
  // The settings hold a complete account (server URL, e-mail and synced root).
  bool configured = false;
  // A start thread has not published yet.
  bool starting = false;
  // The running service's status; none in every other case.
  std::optional<service::StatusView> status;
  // The start failure the slot holds, or the failure of the snapshot.
  std::optional<service::ServiceErrorView> error;

  friend bool operator==(const StatusReply&, const StatusReply&) = default;
};

}  // namespace app
