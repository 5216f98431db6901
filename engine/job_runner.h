// The execution batch: a run of consecutive uploads and downloads of one plan, carried out by a
// small pool of worker threads while the pass's own thread, the coordinator, keeps every store
// write, every event and every engine field to itself. `Engine::run_transfer_batch` starts the
// workers, `JobRunner` is the coordinator's loop, and the batch ends with every worker joined.
//
// The coordinator turns the batch's actions into jobs in plan order, a window of them at a time
// (`TransferWindow`): the rows that must be on disk before a job leaves (an upload's ops row
// with its key, a download's placements row naming its staged file) are written for the whole
// window and share one commit, which also carries the results applied before it. It hands the
// jobs out while fewer than the in-flight limit are outstanding; it applies each result as it
// arrives (in arrival order, not job order) and books the item. A result's rows need no commit
// of their own: after a crash before the next one, the uploaded file's ops row finds the file
// on the server and the placed file's placements row names it, so the next pass adopts both
// without a transfer. The limit adapts to the server: halved on rate_limited, lowered by one on
// file_temporarily_unavailable, maintenance or internal, raised by one after as many other
// outcomes as the limit itself, never above the maximum nor below 1. It lives in the engine and
// carries over to the next batch and pass.
//
// The first stop (a store error, or an item that halted the pass) ends the hand-out: the jobs
// in flight are awaited and still adapt the limit, but nothing of theirs is applied, so a
// finished download stays staged and an upload keeps its queued operation for the next pass;
// the window's jobs that never left give their rows back. A worker's failure without an outcome
// also ends the hand-out; it is raised once every worker has ended, so the others finish the
// job in hand first.
//
// Invariants of the coordinator: the in-flight table holds exactly the jobs handed out and not
// yet answered, and their count never exceeds the limit in force when the last one was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <variant>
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

// A transfer made ready ahead of its turn: the job with its guarding row written, or the
// outcome that books the item without a transfer.
struct PreparedTransfer {
  std::optional<ItemRecord> record;
  std::variant<UploadJob, DownloadJob, ItemOutcome> work;
  // The empty staged file was made for the job, and goes if the job never leaves.
  bool made_staging = false;
};

// The next transfers of a run, prepared a window at a time so that the rows guarding their
// effects share one commit. Owned by the pass's thread, for one run.
class TransferWindow {
 public:
  // Transfers prepared together: enough to keep every worker busy between two commits.
  static constexpr std::size_t kSize = 64;

  TransferWindow(Engine& engine, const protocol::NodeId& root_id, PassContext& pass);
  // The prepared transfers not taken give their rows back.
  ~TransferWindow();
  TransferWindow(const TransferWindow&) = delete;
  TransferWindow& operator=(const TransferWindow&) = delete;

  // Prepares the actions from `next` on, up to the window's size or the first store error, and
  // commits their rows together with whatever the pass wrote before; `next` moves past them.
  // The commit's failure is the Stop it gives, the prepared transfers dropped.
  std::optional<ItemOutcome> fill(std::vector<plan::PlanAction>::iterator& next,
                                  std::vector<plan::PlanAction>::iterator end);
  bool empty() const { return ready_.empty(); }
  // The next transfer in plan order. An upload that the upload gates hold back by now (a
  // refusal that came back meanwhile) gives its ops row back and fails.
  PreparedTransfer take();

 private:
  PreparedTransfer prepare(plan::PlanAction& action);
  // Undoes what preparing wrote for a transfer that never leaves.
  void release(const PreparedTransfer& prepared);

  Engine& engine_;
  const protocol::NodeId& root_id_;
  PassContext& pass_;
  std::deque<PreparedTransfer> ready_;
};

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
  friend class JobRunnerTestPeer;  // testing/harness/engine_fixture.h

  bool stopping() const { return stop_.has_value() || failure_.has_value(); }
  // Hands the window's next transfer to the workers, or books the outcome it came with.
  void hand_out(PreparedTransfer prepared);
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
  TransferWindow window_;
  std::unordered_map<std::uint64_t, PendingJob> in_flight_;
  std::uint64_t next_id_ = 0;
  std::optional<ItemOutcome> stop_;
  std::optional<transfer::WorkerFailure> failure_;
};

}  // namespace engine
