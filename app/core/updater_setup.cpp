/*
 * Fills the updater's setup from the embedded configuration and the running process, and copies
 * transfer limits onto a request profile.
 */
#include "app/core/updater_setup.h"

#include "app/core/embedded_config.h"
#include "http/core/client_config.h"

namespace app::updates {

UpdaterSetup UpdaterSetup::system() {
  // The package size and the transfer limits keep the struct's defaults.
  UpdaterSetup setup;
  setup.builtin_site = std::string(config::kUpdateSite);
  setup.key = main::updater_pubkey();
  setup.running_copy = detect_running_copy(CopyProbe::of_system());
  return setup;
}

void limit_transfers(http::HttpClientConfig& profile, const TransferLimits& limits) {
  profile.connect_timeout = limits.connect;
  profile.low_speed = limits.low_speed;
  profile.request_timeout = limits.overall;
}

}  // namespace app::updates
