/*
 * Carries out a batch of planned uploads and downloads, on worker threads or one by one on the
 * calling thread. TransferWindow prepares a few transfers at a time and commits their database
 * rows together before any of them leaves. JobRunner sends them to the workers over one channel,
 * takes results from another and applies each to the engine. Workers get the channels, the server
 * API, the file system and a chunk size but not the engine, so applying and booking stay on the
 * calling thread. The first outcome other than Done or Failed ends the handing out, while jobs
 * already in flight are still waited for.
 */
#include "engine/job_runner.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/actions/action_helpers.h"
#include "engine/db/placement_table.h"
#include "engine/db/queue_table.h"
#include "engine/actions/upload.h"
#include "platform/check.h"
#include "protocol/error_code.h"

namespace engine {
namespace {

using plan::PlanAction;
using transfer::JobResult;
using transfer::TransferJob;
using Code = protocol::ErrorCode;

// The server's answer a transfer failed with, if it failed with one.
const protocol::ClientError* client_failure(const JobResult& result) {
  if (const auto* upload = std::get_if<transfer::UploadResult>(&result.result)) {
    if (const auto* server = upload->outcome.get_if<UploadOutcome::ServerFailure>()) {
      return &server->error;
    }
    // An upload can also be refused at its commit, and that answer steers the parallel limit just
    // as the other one does.
    if (const auto* commit = upload->outcome.get_if<UploadOutcome::CommitFailure>()) {
      return &commit->error;
    }
    return nullptr;
  }
  if (const auto* download = std::get_if<transfer::DownloadResult>(&result.result)) {
    if (const auto* server = download->outcome.get_if<DownloadOutcome::ServerFailure>()) {
      return &server->error;
    }
  }
  // Null covers success as well as failures that carry no answer from the server.
  return nullptr;
}

constexpr const char* kSameKind =
    "internal error: entered unreachable code: esito e lavoro dello stesso tipo";

}  // namespace

// Never more workers than actions and never fewer than one: a maximum of 4 gives 4 workers for 10
// actions and 2 for 2, and a maximum of 0 still gives 1.
std::size_t batch_worker_count(std::uint64_t parallel_max, std::size_t actions) {
  const std::uint64_t most = std::max<std::uint64_t>(parallel_max, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, std::max<std::size_t>(actions, 1)));
}

// Moves the number of parallel transfers with the server's answers. Rate limiting halves it, so 8
// becomes 4; after that, 4 results in a row without a listed error raise it to 5 if parallel_max
// allows. A null failure or an unlisted code counts as a success, so a transfer that failed for a
// local reason does not slow the others.
void adapt_parallel_limit(std::uint64_t parallel_max, std::uint64_t& limit,
                          std::uint64_t& successes, const protocol::ClientError* failure) {
  if (failure != nullptr && failure->kind() == protocol::ClientError::Kind::Api) {
    switch (failure->api_error().code) {
      case Code::RateLimited:
        limit = std::max<std::uint64_t>(limit / 2, 1);
        successes = 0;
        return;
      case Code::FileTemporarilyUnavailable:
      case Code::Maintenance:
      case Code::Internal:
        // Trouble on the server's side costs one step rather than half, and the limit never falls
        // below 1.
        limit = limit > 1 ? limit - 1 : 1;
        successes = 0;
        return;
      default:
        break;
    }
  }
  successes = successes + 1;
  // At parallel_max the count of successes simply goes on growing; both ways of lowering the limit
  // set it back to 0, so an old run of successes cannot raise it again at once.
  if (successes >= limit && limit < parallel_max) {
    limit = limit + 1;
    successes = 0;
  }
}

TransferWindow::TransferWindow(Engine& engine, const protocol::NodeId& root_id,
                               PassContext& pass)
    : engine_(engine), root_id_(root_id), pass_(pass) {}

// Transfers prepared but never taken, as after a stop, have their rows and new staged files undone
// here.
TransferWindow::~TransferWindow() {
  for (const PreparedTransfer& prepared : ready_) release(prepared);
}

// Advances next past each action it takes, so the following call goes on where this one ended. A
// returned outcome means the commit failed and the window is empty again.
std::optional<ItemOutcome> TransferWindow::fill(std::vector<PlanAction>::iterator& next,
                                                std::vector<PlanAction>::iterator end) {
  for (std::size_t taken = 0; taken < kSize && next != end; ++taken, ++next) {
    ready_.push_back(prepare(*next));
    const auto* outcome = std::get_if<ItemOutcome>(&ready_.back().work);
    // Nothing after a Stop would run, so preparing more is pointless. The Stop stays queued behind
    // the earlier transfers and is booked in its turn. The break skips the loop's own increment,
    // hence the one here.
    if (outcome != nullptr && outcome->is<ItemOutcome::Stop>()) {
      ++next;
      break;
    }
  }
  // The rows must be committed before a transfer can leave. If that fails, all of them are
  // released, and clearing the window keeps the destructor from releasing them a second time.
  if (auto committed = engine_.commit_writes(); !committed) {
    for (const PreparedTransfer& prepared : ready_) release(prepared);
    ready_.clear();
    return stop_with(std::move(committed.error()));
  }
  return std::nullopt;
}

PreparedTransfer TransferWindow::take() {
  CHECK(!ready_.empty(), "a transfer taken from an empty window");
  PreparedTransfer prepared = std::move(ready_.front());
  ready_.pop_front();
  if (const auto* upload = std::get_if<UploadJob>(&prepared.work)) {
    // Asked again at the moment of leaving, because the window may have been filled several
    // results ago.
    if (engine_.upload_held_back(upload->size, pass_)) {
      // Held back by now: the upload never leaves, and a later pass plans the file again.
      auto dropped = db::delete_op(engine_.db_, upload->op_id);
      // Failed concerns this item only and lets the batch go on; a database error stops it.
      prepared.work = dropped ? ItemOutcome(ItemOutcome::Failed{})
                              : stop_with(std::move(dropped.error()));
    }
  }
  return prepared;
}

// The work starts out as Failed, which is what a download gets when prepare_download_job returns
// no job.
PreparedTransfer TransferWindow::prepare(PlanAction& action) {
  PreparedTransfer prepared{item_record(action, pass_), ItemOutcome(ItemOutcome::Failed{})};
  // The flag is shared by the whole pass, so a value left by the previous item must not count for
  // this one.
  pass_.retry = false;
  if (const auto* upload = action.get_if<PlanAction::Upload>()) {
    auto made = engine_.upload_job_for(*upload, root_id_, pass_);
    if (made) {
      prepared.work = std::move(*made);
    } else {
      // The error is already an ItemOutcome and takes the job's place in the queue, to be booked
      // without a transfer.
      prepared.work = std::move(made.error());
    }
    return prepared;
  }
  const auto* download = action.get_if<PlanAction::Download>();
  CHECK(download != nullptr, "a transfer run holds only uploads and downloads");
  std::optional<DownloadJob> job = engine_.prepare_download_job(*download, pass_);
  if (!job) return prepared;
  // The staged file is made here, so that its placements row can go with the window's commit.
  // Whatever goes wrong with it is left to the download itself, which places its file with a
  // commit of its own.
  platform::FileSystem& fs = *engine_.fs_;
  auto meta = fs.metadata(job->staging);
  // The outer value says whether the look-up worked, the inner one whether anything is there. A
  // file is made only when nothing is; a staged file found in place leaves made_staging false, so
  // release will not delete it.
  if (meta && !meta->has_value() && fs.create_new_file(job->staging)) {
    prepared.made_staging = true;
    meta = fs.metadata(job->staging);
  }
  if (meta && meta->has_value() && (*meta)->kind == platform::FsEntryKind::File) {
    if (auto recorded = db::upsert_placement(engine_.db_, job->node, (*meta)->file_id);
        !recorded) {
      // Only a file made just now is removed; one that was there before stays.
      if (prepared.made_staging) (void)fs.remove_file(job->staging);
      prepared.work = stop_with(std::move(recorded.error()));
      return prepared;
    }
    // Set only after the row was written, because release takes it as the sign that there is a row
    // to delete.
    job->placement = (*meta)->file_id;
  }
  prepared.work = std::move(*job);
  return prepared;
}

void TransferWindow::release(const PreparedTransfer& prepared) {
  // The pass ends with a stop here; a row that cannot be dropped now is dropped by a later pass
  // (an ops row is sent again under its keys, a placements row naming no placed file goes).
  if (const auto* upload = std::get_if<UploadJob>(&prepared.work)) {
    (void)db::delete_op(engine_.db_, upload->op_id);
  } else if (const auto* download = std::get_if<DownloadJob>(&prepared.work)) {
    if (download->placement) (void)db::delete_placement(engine_.db_, download->node);
    if (prepared.made_staging) (void)engine_.fs_->remove_file(download->staging);
  }
}

// The runner takes over the job sender, so resetting it in run closes the channel. The window
// belongs to the runner too and releases what is left when the runner goes.
JobRunner::JobRunner(Engine& engine, const protocol::NodeId& root_id, PassContext& pass,
                     transfer::JobChannel::Sender jobs, transfer::ResultChannel::Receiver results)
    : engine_(engine),
      root_id_(root_id),
      pass_(pass),
      jobs_(std::move(jobs)),
      results_(std::move(results)),
      window_(engine, root_id, pass) {}

// Each round fills the free slots and then waits for one message. The limit is read afresh every
// time, since a result may have changed it: if it drops from 4 to 2 with 3 jobs in flight, nothing
// leaves until only 1 is left.
ItemOutcome JobRunner::run(std::vector<PlanAction>& batch) {
  auto next = batch.begin();
  for (;;) {
    while (!stopping() &&
           in_flight_.size() < std::max<std::uint64_t>(engine_.parallel_limit_, 1)) {
      if (window_.empty()) {
        if (next == batch.end()) break;
        // On failure the stop is kept, and the continue below brings the loop back to its
        // stopping() test.
        if (std::optional<ItemOutcome> failed = window_.fill(next, batch.end())) {
          keep_stop(*failed);
        }
        continue;
      }
      hand_out(window_.take());
    }
    // After a stop the loop still drains the jobs in flight, but what waits in the window or the
    // batch is left alone.
    if (in_flight_.empty() && (stopping() || (next == batch.end() && window_.empty()))) break;
    std::optional<JobResult> result = wait_for_result();
    if (!result) break;
    take_result(std::move(*result));
  }
  // Closing the job channel ends each worker once it has taken what was queued.
  jobs_.reset();
  return stop_.value_or(ItemOutcome::Done{});
}

void JobRunner::hand_out(PreparedTransfer prepared) {
  // The record is moved out first, since every branch needs it; the kind is corrected below for a
  // download.
  PendingJob pending{JobKind::Upload, std::move(prepared.record)};
  std::optional<TransferJob> job;
  if (auto* upload = std::get_if<UploadJob>(&prepared.work)) {
    job = TransferJob{next_id_, std::move(*upload)};
  } else if (auto* download = std::get_if<DownloadJob>(&prepared.work)) {
    pending.kind = JobKind::Download;
    job = TransferJob{next_id_, std::move(*download)};
  } else {
    // An outcome settled during preparation is booked right away and uses neither an id nor a
    // slot.
    book(pending.record, std::get<ItemOutcome>(prepared.work));
    return;
  }
  const std::uint64_t id = next_id_++;
  // Entered before sending, so that a result can be matched to its job. If the send fails the
  // entry has to go again, or run would wait for a result that cannot come.
  in_flight_.emplace(id, std::move(pending));
  if (jobs_->send(std::move(*job))) return;
  // Every worker is gone: this job never leaves.
  in_flight_.erase(id);
  keep_stop(ItemOutcome::Halted{});
}

std::optional<JobResult> JobRunner::wait_for_result() {
  if (engine_.seams_.awaiting_result) engine_.seams_.awaiting_result(in_flight_.size());
  return results_.recv();
}

void JobRunner::take_result(JobResult result) {
  const auto found = in_flight_.find(result.id);
  CHECK(found != in_flight_.end(), "lavoro distribuito");
  // A progress message does not end the job: it stays in flight and keeps its slot.
  if (const auto* moving = std::get_if<transfer::JobMoving>(&result.result)) {
    if (found->second.record && !stopping()) {
      engine_.note_moved(found->second.record->key, moving->bytes, pass_);
    }
    return;
  }
  // Moved out before the erase, which ends the life of the entry found points to.
  const PendingJob job = std::move(found->second);
  in_flight_.erase(found);

  if (auto* failure = std::get_if<transfer::WorkerFailure>(&result.result)) {
    // Only the first failure is kept; run_transfer_batch raises it after the workers are joined.
    if (!failure_) failure_ = std::move(*failure);
    return;
  }
  adapt_parallel_limit(engine_.parallel_max_, engine_.parallel_limit_, engine_.parallel_successes_,
                       client_failure(result));
  // Once stopping, a result has still adjusted the limit above but is neither applied nor booked.
  if (stopping()) return;
  const ItemOutcome outcome = apply(job, result);
  book(job.record, outcome);
}

// The kind noted at hand-out must agree with the type of the result; a difference means ids were
// mixed up, and the check fails.
ItemOutcome JobRunner::apply(const PendingJob& job, const JobResult& result) {
  if (const auto* upload = std::get_if<transfer::UploadResult>(&result.result)) {
    CHECK(job.kind == JobKind::Upload, kSameKind);
    return engine_.apply_upload_outcome(upload->job, upload->outcome, pass_, root_id_);
  }
  const auto& download = std::get<transfer::DownloadResult>(result.result);
  CHECK(job.kind == JobKind::Download, kSameKind);
  return engine_.place_download(download.job, download.outcome, root_id_, pass_);
}

void JobRunner::book(const std::optional<ItemRecord>& record, const ItemOutcome& outcome) {
  engine_.book_item(record, outcome, pass_);
  keep_stop(outcome);
}

void JobRunner::keep_stop(const ItemOutcome& outcome) {
  // Done and Failed concern a single item. Of the other outcomes the first is kept, so later ones
  // cannot replace the reason for the stop.
  if (!outcome.is<ItemOutcome::Done>() && !outcome.is<ItemOutcome::Failed>() && !stop_) {
    stop_ = outcome;
  }
}

// Uses the same window as the threaded run, so rows are committed and released by the same rules,
// but each transfer is finished and booked before the next is taken.
ItemOutcome Engine::run_transfers_inline(std::vector<PlanAction>& batch,
                                         const protocol::NodeId& root_id, PassContext& pass) {
  check_owner();
  TransferWindow window(*this, root_id, pass);
  auto next = batch.begin();
  ItemOutcome outcome = ItemOutcome::Done{};
  while (!window.empty() || next != batch.end()) {
    if (window.empty()) {
      if (std::optional<ItemOutcome> failed = window.fill(next, batch.end())) return *failed;
      continue;
    }
    PreparedTransfer prepared = window.take();
    // Filling the window has prepared other items since this one, so the flag is cleared again
    // before the transfer.
    pass.retry = false;
    if (prepared.record) pass.progress.inline_item = prepared.record->key;
    ItemOutcome done;
    if (auto* upload = std::get_if<UploadJob>(&prepared.work)) {
      done = send_stored_upload(*this, std::move(*upload), pass, root_id);
    } else if (const auto* download = std::get_if<DownloadJob>(&prepared.work)) {
      const DownloadOutcome staged =
          transfer::download(*api_, *fs_, config_.max_chunk_size, *download, inline_moved(pass));
      done = place_download(*download, staged, root_id, pass);
    } else {
      done = std::move(std::get<ItemOutcome>(prepared.work));
    }
    book_item(prepared.record, done, pass);
    // Leaving the loop here lets the window's destructor release the transfers not yet taken.
    if (!done.is<ItemOutcome::Done>() && !done.is<ItemOutcome::Failed>()) {
      outcome = std::move(done);
      break;
    }
  }
  batch.clear();
  return outcome;
}

ItemOutcome Engine::run_transfer_batch(std::vector<PlanAction>& batch,
                                       const protocol::NodeId& root_id, PassContext& pass) {
  check_owner();
  // Counted from the maximum rather than the current limit, because the limit can rise while the
  // batch runs.
  const std::size_t count = batch_worker_count(parallel_max_, batch.size());
  auto [job_sender, job_receiver] = transfer::JobChannel::open();
  auto [result_sender, result_receiver] = transfer::ResultChannel::open();
  auto shared_jobs =
      std::make_shared<transfer::SharedReceiver<TransferJob>>(std::move(job_receiver));

  // Each worker writes only its own flag, and the coordinator reads them after the join.
  std::vector<char> reported(count, 0);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    transfer::WorkerContext context{shared_jobs, result_sender, *api_, *fs_,
                                    config_.max_chunk_size};
    try {
      // The flag is a reference into reported, which keeps its size and is read only after the
      // join. Its elements are char because vector<bool> packs its flags into shared bytes, and
      // workers writing neighbouring ones would race.
      workers.emplace_back([context = std::move(context), &ended = reported[i]]() mutable {
        try {
          transfer::worker_loop(std::move(context));
          ended = 1;
        } catch (...) {
          // Ended without a word to the coordinator; the batch fails when it sees the flag.
        }
      });
    } catch (const std::system_error& error) {
      CHECK(false, std::string("a transfer worker could not be started: ") + error.what());
    }
  }
  // The workers hold the only other ends: the result channel closes once they have all ended.
  shared_jobs.reset();
  // If these two ends were kept here, recv would block forever once all workers had died, and send
  // could not tell that nobody is left to read.
  result_sender = {};

  JobRunner runner(*this, root_id, pass, std::move(job_sender), std::move(result_receiver));
  const ItemOutcome outcome = runner.run(batch);
  batch.clear();
  // Joining works only after run has closed the job channel, which is what lets idle workers end.
  for (std::thread& worker : workers) worker.join();

  // Looked at before the flags, since a reported failure carries a message, while a missing flag
  // shows only that some worker ended without one.
  if (const auto& failure = runner.worker_failure()) {
    platform::check_failed("worker failure", "a transfer worker failed: " + failure->message,
                           __FILE__, __LINE__);
  }
  CHECK(std::ranges::all_of(reported, [](char ended) { return ended != 0; }),
        "a transfer worker ended without reporting");
  return outcome;
}

}  // namespace engine
