// The stall rule of a transfer: one that moves fewer than `bytes_per_second` for `window` on end
// fails as timed out. It catches a server that stopped sending (or trickles a byte now and then)
// long before an overall limit sized for the largest answer would. A transfer paused because its
// reader has not taken what arrived is not judged while paused.
#pragma once

#include <chrono>
#include <cstdint>

namespace http::transport {

struct LowSpeedLimit {
  std::uint32_t bytes_per_second = 1;
  std::chrono::seconds window{60};

  friend bool operator==(const LowSpeedLimit&, const LowSpeedLimit&) = default;
};

}  // namespace http::transport
