// What reaches the application from the fleet: every forwarded engine event and every fleet
// notice, in one envelope that names the member it concerns. The fleet-wide state travels as a
// `StateChanged` with neither member nor space.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/engine_event.h"
#include "service/notice_view.h"

namespace service {

struct ServiceEvent {
  std::optional<std::string> perimeter;  // the member key; absent for the fleet-wide state
  std::optional<std::string> space;      // the member's display name
  std::variant<engine::EngineEvent, NoticeView> payload;

  friend bool operator==(const ServiceEvent&, const ServiceEvent&) = default;
};

// The application's callback, called on the fleet thread with no fleet lock held; it may read
// `ServiceShared`. Shared by every member sink and the fleet.
using EventCallback = std::shared_ptr<const std::function<void(ServiceEvent)>>;

}  // namespace service
