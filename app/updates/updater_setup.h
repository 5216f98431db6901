// What the update check and the updater take from the program rather than from the settings: the
// built-in update site, the configured key packages are verified with, the running copy (found
// once at start), and the limits of a package's download. The program uses `system()`; a test
// gives its own site, key and copy of a program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/updates/running_copy.h"
#include "app/updates/signature.h"

namespace app::updates {

struct UpdaterSetup {
  // The site used when the setting names none that may be used: an https origin.
  std::string builtin_site;
  // The key of the embedded configuration; none keeps every package from verifying.
  std::optional<UpdatePublicKey> key;
  RunningCopy running_copy;
  std::uint64_t package_limit = 512ULL * 1024 * 1024;
  // From the package's request to the end of its body.
  std::chrono::milliseconds download_time_limit{std::chrono::minutes(30)};

  // The embedded configuration's site and key, and this process's copy.
  static UpdaterSetup system();
};

}  // namespace app::updates
