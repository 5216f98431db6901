// Stages of the sync pass whose own work is not built yet. Each keeps the interface and the
// place in the pass that its real form will have, does the least that keeps the pass sound,
// and is replaced whole when its stage is built:
//   replay_intents, run_queued_ops      crash-safe renames and queued server operations
//   run_eviction, clean_staging         eviction of online-only copies, staging clean-up
//   run_transfer_batch                  carrying out the plan's transfers in parallel
// None of them changes a file, a row or the server.

#include <variant>

#include "engine/db/queue_table.h"
#include "engine/engine.h"

namespace engine {

// Leaves interrupted replacements as they are: their asides stay where they lie.
db::DbResult<StageFlow> Engine::replay_intents() { return StageFlow::Go; }

// Sends nothing: every queued row waits. The rows are still noted, so that the plan neither
// redoes a queued change nor touches its files.
db::DbResult<StageFlow> Engine::run_queued_ops(PassContext& pass) {
  auto ops = db::load_ops(db_);
  if (!ops) return std::unexpected(std::move(ops.error()));
  for (const db::OpRow& row : *ops) {
    std::visit(
        [&](const auto& op) {
          using Op = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<Op, OpKind::CreateFolder>) {
            pass.queued_paths.insert(op.local_path);
            if (op.dir_file_id) pass.queued_file_ids.insert(*op.dir_file_id);
          } else if constexpr (std::is_same_v<Op, OpKind::Upload>) {
            pass.queued_paths.insert(op.local_path);
            pass.queued_file_ids.insert(op.stat.file_id);
            pass.queued_digests.insert(op.sha256);
          } else {
            pass.queued_nodes.insert(op.node);
          }
        },
        row.op.get());
    pass.report.skipped = pass.report.skipped + 1;
  }
  return StageFlow::Go;
}

// Evicts nothing and keeps no local path out of the scan.
db::DbResult<std::set<RelPath>> Engine::run_eviction(PassContext&, const protocol::NodeId&) {
  return std::set<RelPath>{};
}

// Leaves the staging folder as it is.
db::DbResult<void> Engine::clean_staging(PassContext&) { return {}; }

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
