// What the update check and the updater take from the program rather than from the settings: the
// built-in update site, the configured key packages are verified with, the running copy (found
// once at start), and the size and time limits of its transfers. The program uses `system()`; a
// test gives its own site, key and copy of a program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/running_copy.h"
#include "app/core/signature.h"
#include "http/transport/low_speed.h"

namespace http {
struct HttpClientConfig;
}  // namespace http

namespace app::updates {

// How long one transfer of the update check or the updater may take. The stall rule ends a
// transfer from a server that stopped sending within its window; the overall limit bounds one
// that keeps trickling just fast enough.
struct TransferLimits {
  // Name resolution and, separately, connection set-up (TLS and a proxy's tunnel included).
  std::chrono::milliseconds connect;
  http::transport::LowSpeedLimit low_speed;
  // From the request to the end of its body.
  std::chrono::milliseconds overall;
};

// A line that cannot move a kibibyte a second for half a minute is not going to finish; a
// working one, even a poor mobile one, does far better.
inline constexpr http::transport::LowSpeedLimit kStalled{.bytes_per_second = 1024,
                                                         .window = std::chrono::seconds(30)};
inline constexpr std::uint64_t kPackageLimit = 512ULL * 1024 * 1024;

// Manifests and signatures are at most 256 KiB: the client's ordinary minute is ample.
inline constexpr TransferLimits kCheckLimits{.connect = std::chrono::seconds(20),
                                             .low_speed = kStalled,
                                             .overall = std::chrono::seconds(60)};
// The largest package accepted must fit at 1 Mbit/s (about 72 minutes for 512 MiB), with a
// minute to spare.
inline constexpr TransferLimits kDownloadLimits{
    .connect = std::chrono::seconds(20),
    .low_speed = kStalled,
    .overall = std::chrono::seconds(kPackageLimit * 8 / 1'000'000 + 60)};

struct UpdaterSetup {
  // The site used when the setting names none that may be used: an https origin.
  std::string builtin_site;
  // The key of the embedded configuration; none keeps every package from verifying.
  std::optional<UpdatePublicKey> key;
  RunningCopy running_copy;
  std::uint64_t package_limit = kPackageLimit;
  // The manifests' and signatures' fetches, the updater's included.
  TransferLimits check_limits = kCheckLimits;
  // The package's.
  TransferLimits download_limits = kDownloadLimits;

  // The embedded configuration's site and key, and this process's copy.
  static UpdaterSetup system();
};

// Puts `limits` on a request profile.
void limit_transfers(http::HttpClientConfig& profile, const TransferLimits& limits);

}  // namespace app::updates
