// What the fleet thread receives: a front-end command, a local change under the synced root
// (from the folder watcher, carrying no data), or the watcher's report that it reached the
// system's watch limit.
#pragma once

#include <variant>

#include "engine/sync_state.h"
#include "service/command.h"

namespace service {

struct FleetMessageCases {
  struct LocalChange {
    friend bool operator==(const LocalChange&, const LocalChange&) = default;
  };
  struct WatchLimited {
    friend bool operator==(const WatchLimited&, const WatchLimited&) = default;
  };

  using Variant = std::variant<Command, LocalChange, WatchLimited>;

  friend bool operator==(const FleetMessageCases&, const FleetMessageCases&) = default;
};

class FleetMessage : public FleetMessageCases, public engine::OneOf<FleetMessageCases::Variant> {
 public:
  using OneOf::OneOf;
  FleetMessage() = default;

  friend bool operator==(const FleetMessage&, const FleetMessage&) = default;
};

}  // namespace service
