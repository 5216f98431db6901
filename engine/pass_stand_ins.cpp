// Stages of the sync pass whose own work is not built yet. Each keeps the interface and the
// place in the pass that its real form will have, does the least that keeps the pass sound,
// and is replaced whole when its stage is built:
//   run_eviction                        eviction of online-only copies
// None of them changes a file, a row or the server.

#include "engine/engine.h"

namespace engine {

// Evicts nothing and keeps no local path out of the scan.
db::DbResult<std::set<RelPath>> Engine::run_eviction(PassContext&, const protocol::NodeId&) {
  return std::set<RelPath>{};
}

}  // namespace engine
