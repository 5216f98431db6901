/*
 * Fills the three seams that have no initialiser of their own; the others keep their declared
 * defaults.
 */
#include "app/core/seams.h"

#include "service/keychain/keychain_store.h"
#include "service/run/start.h"

namespace app::bridge {

Seams Seams::system() {
  return Seams{.start = &service::start,
               .open_store = &service::keychain::open_store,
               .client_environment = http::ClientEnvironment::system()};
}

}  // namespace app::bridge
