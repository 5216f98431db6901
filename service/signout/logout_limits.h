// How long a sign-out waits for what it cannot hurry: the fleet thread to end after "shutdown",
// asked again every step, and the server to answer the sign-out request. A sign-out blocks its
// caller for at most the two waits plus the local deletions; what is late is left to finish
// alone. Tests pass short waits.
#pragma once

#include <chrono>

namespace service {

struct LogoutLimits {
  std::chrono::milliseconds engine_wait{15'000};
  std::chrono::milliseconds engine_step{50};
  std::chrono::milliseconds server_wait{10'000};
};

}  // namespace service
