/*
 * Fills the setup from the embedded configuration and the probed system; the download limits keep
 * their default values.
 */
#include "app/updates/updater_setup.h"

#include "app/config/embedded_config.h"

namespace app::updates {

UpdaterSetup UpdaterSetup::system() {
  UpdaterSetup setup;
  setup.builtin_site = std::string(config::kUpdateSite);
  setup.key = main::updater_pubkey();
  setup.running_copy = detect_running_copy(CopyProbe::of_system());
  return setup;
}

}  // namespace app::updates
