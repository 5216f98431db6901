// Every interval of the fleet loop, in milliseconds, with the function that tells the current
// network fingerprint. The application passes `FleetTimings::standard`; tests pass shorter ones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace service {

// Answers the current network fingerprint, or none when it cannot be told. Called on the fleet
// thread, only while an address denial is pending.
using NetworkFingerprint = std::function<std::optional<std::string>()>;

struct FleetTimings {
  NetworkFingerprint network_fingerprint;
  std::uint64_t interval_ms = 0;
  std::uint64_t jitter_ms = 0;
  std::uint64_t backoff_cap_ms = 0;
  std::uint64_t full_scan_ms = 0;
  std::uint64_t full_scan_limited_ms = 0;
  std::uint64_t ip_retry_ms = 0;
  std::uint64_t network_check_ms = 0;
  std::uint64_t legal_recheck_ms = 0;
  std::uint64_t legal_recheck_fast_ms = 0;
  std::uint64_t legal_fast_window_ms = 0;

  // The application's values.
  static FleetTimings standard(NetworkFingerprint fingerprint) {
    return FleetTimings{std::move(fingerprint),
                        30'000,
                        10'000,
                        600'000,
                        600'000,
                        60'000,
                        900'000,
                        20'000,
                        900'000,
                        60'000,
                        1'800'000};
  }
};

}  // namespace service
