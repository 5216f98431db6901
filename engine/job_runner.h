// The execution batch: a run of consecutive uploads and downloads of one plan, carried out by a
// small pool of worker threads while the pass's own thread, the coordinator, keeps every store
// write, every event and every engine field to itself. `Engine::run_transfer_batch` starts the
// workers, `JobRunner` is the coordinator's loop, and the batch ends with every worker joined.
//
// The coordinator turns the batch's actions into jobs in plan order and hands them out while
// fewer than the in-flight limit are outstanding; it applies each result as it arrives (in
// arrival order, not job order) and books the item. The limit adapts to the server: halved on
// rate_limited, lowered by one on file_temporarily_unavailable, maintenance or internal, raised
// by one after as many other outcomes as the limit itself, never above the maximum nor below 1.
// It lives in the engine and carries over to the next batch and pass.
//
// The first stop (a store error, or an item that halted the pass) ends the hand-out: the jobs
// in flight are awaited and still adapt the limit, but nothing of theirs is applied, so a
// finished download stays staged and an upload keeps its queued operation for the next pass.
// A worker's failure without an outcome also ends the hand-out; it is raised once every worker
// has ended, so the others finish the job in hand first.
//
// Invariants of the coordinator: the in-flight table holds exactly the jobs handed out and not
// yet answered, and their count never exceeds the limit in force when the last one was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/pass_types.h"
#include "engine/plan/plan_action.h"
#include "engine/transfer/worker_loop.h"
#include "protocol/client_error.h"
#include "protocol/ids.h"

namespace engine {

// The workers of a batch of `actions` actions under `parallel_max`: one per action, at most the
// maximum, and at least one.
std::size_t batch_worker_count(std::uint64_t parallel_max, std::size_t actions);

// The in-flight limit and its count of results after one transfer outcome; `failure` is the
// server's answer when the transfer failed with one (any other failure counts as a result).
void adapt_parallel_limit(std::uint64_t parallel_max, std::uint64_t& limit,
                          std::uint64_t& successes, const protocol::ClientError* failure);

enum class JobKind : std::uint8_t { Upload, Download };

// What the coordinator keeps of a job while its worker has it: the job itself travels.
struct PendingJob {
  JobKind kind = JobKind::Upload;
  std::optional<ItemRecord> record;
};

// The coordinator's loop over one batch. Owned by the pass's thread, for one batch.
class JobRunner {
 public:
  JobRunner(Engine& engine, const protocol::NodeId& root_id, PassContext& pass,
            transfer::JobChannel::Sender jobs, transfer::ResultChannel::Receiver results);

  // Carries the batch out and closes the job channel: Done, or the first stop or Halted. The
  // actions not taken are left where they are.
  ItemOutcome run(std::vector<plan::PlanAction>& batch);

  // The first failure a worker reported without an outcome.
  const std::optional<transfer::WorkerFailure>& worker_failure() const { return failure_; }

 private:
  friend class JobRunnerTestPeer;  // testing/engine_fixture.h

  bool stopping() const { return stop_.has_value() || failure_.has_value(); }
  // Takes one action: an inline one is carried out and booked, a transfer becomes a job ready
  // to be handed out, or yields the outcome that books it at once.
  void take_action(plan::PlanAction action);
  // Every job taken since the last hand-out goes to the workers, in job order.
  void hand_out();
  // Blocks until a worker sends a result; none once every worker has ended.
  std::optional<transfer::JobResult> wait_for_result();
  // A result against its pending job: the limit adapted, then the outcome applied and booked
  // unless the batch is stopping.
  void take_result(transfer::JobResult result);
  ItemOutcome apply(const PendingJob& job, const transfer::JobResult& result);
  // Books and counts the outcome of a finished item.
  void book(const std::optional<ItemRecord>& record, const ItemOutcome& outcome);
  // Anything but Done and Failed stops the batch; the first such outcome is the batch's.
  void keep_stop(const ItemOutcome& outcome);

  Engine& engine_;
  const protocol::NodeId& root_id_;
  PassContext& pass_;
  std::optional<transfer::JobChannel::Sender> jobs_;
  transfer::ResultChannel::Receiver results_;
  std::unordered_map<std::uint64_t, PendingJob> in_flight_;
  std::vector<transfer::TransferJob> ready_;
  std::uint64_t next_id_ = 0;
  std::optional<ItemOutcome> stop_;
  std::optional<transfer::WorkerFailure> failure_;
};

}  // namespace engine
