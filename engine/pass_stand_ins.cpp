// Stages of the sync pass whose own work is not built yet. Each keeps the interface and the
// place in the pass that its real form will have, does the least that keeps the pass sound,
// and is replaced whole when its stage is built:
//   run_transfer_batch                  carrying out the plan's transfers in parallel
// None of them changes a file, a row or the server.

#include "engine/engine.h"

namespace engine {

// Runs the batch's items inline, one by one, in plan order.
ItemOutcome Engine::run_transfer_batch(std::vector<plan::PlanAction>& batch,
                                       const protocol::NodeId& root_id, PassContext& pass) {
  for (const plan::PlanAction& action : batch) {
    ItemOutcome outcome = run_inline(action, root_id, pass);
    if (outcome.is<ItemOutcome::Halted>() || outcome.is<ItemOutcome::Stop>()) return outcome;
  }
  return ItemOutcome::Done{};
}

}  // namespace engine
