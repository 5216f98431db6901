#include "engine/job_runner.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/action_helpers.h"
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
  return nullptr;
}

constexpr const char* kSameKind =
    "internal error: entered unreachable code: esito e lavoro dello stesso tipo";

}  // namespace

std::size_t batch_worker_count(std::uint64_t parallel_max, std::size_t actions) {
  const std::uint64_t most = std::max<std::uint64_t>(parallel_max, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, std::max<std::size_t>(actions, 1)));
}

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
        limit = limit > 1 ? limit - 1 : 1;
        successes = 0;
        return;
      default:
        break;
    }
  }
  successes = successes + 1;
  if (successes >= limit && limit < parallel_max) {
    limit = limit + 1;
    successes = 0;
  }
}

JobRunner::JobRunner(Engine& engine, const protocol::NodeId& root_id, PassContext& pass,
                     transfer::JobChannel::Sender jobs, transfer::ResultChannel::Receiver results)
    : engine_(engine),
      root_id_(root_id),
      pass_(pass),
      jobs_(std::move(jobs)),
      results_(std::move(results)) {}

ItemOutcome JobRunner::run(std::vector<PlanAction>& batch) {
  auto next = batch.begin();
  for (;;) {
    while (!stopping() && next != batch.end() &&
           in_flight_.size() < std::max<std::uint64_t>(engine_.parallel_limit_, 1)) {
      take_action(std::move(*next));
      ++next;
    }
    hand_out();
    if (in_flight_.empty() && (stopping() || next == batch.end())) break;
    std::optional<JobResult> result = wait_for_result();
    if (!result) break;
    take_result(std::move(*result));
  }
  // Closing the job channel ends each worker once it has taken what was queued.
  jobs_.reset();
  return stop_.value_or(ItemOutcome::Done{});
}

void JobRunner::take_action(PlanAction action) {
  if (!action.is<PlanAction::Upload>() && !action.is<PlanAction::Download>()) {
    keep_stop(engine_.run_inline(action, root_id_, pass_));
    return;
  }
  std::optional<ItemRecord> record = item_record(action, pass_);
  pass_.retry = false;
  std::optional<TransferJob> job;
  PendingJob pending{JobKind::Upload, record};
  if (const auto* download = action.get_if<PlanAction::Download>()) {
    pending.kind = JobKind::Download;
    if (std::optional<DownloadJob> made = engine_.prepare_download_job(*download, pass_)) {
      job = TransferJob{next_id_, std::move(*made)};
    } else {
      book(record, ItemOutcome::Failed{});
    }
  } else {
    auto made = engine_.upload_job_for(*action.get_if<PlanAction::Upload>(), root_id_, pass_);
    if (made) {
      job = TransferJob{next_id_, std::move(*made)};
    } else {
      book(record, made.error());
    }
  }
  if (!job) return;
  in_flight_.emplace(next_id_, std::move(pending));
  ready_.push_back(std::move(*job));
  ++next_id_;
}

void JobRunner::hand_out() {
  std::vector<TransferJob> ready = std::exchange(ready_, {});
  // The ops rows of the uploads handed out together, and what was applied before them, share
  // one commit, which lands before any of the jobs leaves. A download's job guards nothing.
  const bool uploads = std::ranges::any_of(
      ready, [](const TransferJob& job) { return std::holds_alternative<UploadJob>(job.job); });
  if (auto committed = uploads ? engine_.commit_writes() : db::DbResult<void>{}; !committed) {
    for (const TransferJob& job : ready) in_flight_.erase(job.id);
    keep_stop(stop_with(std::move(committed.error())));
    return;
  }
  for (std::size_t i = 0; i < ready.size(); ++i) {
    const std::uint64_t id = ready[i].id;
    if (jobs_->send(std::move(ready[i]))) continue;
    // Every worker is gone: this job and the ones after it never leave.
    in_flight_.erase(id);
    for (std::size_t j = i + 1; j < ready.size(); ++j) in_flight_.erase(ready[j].id);
    keep_stop(ItemOutcome::Halted{});
    return;
  }
}

std::optional<JobResult> JobRunner::wait_for_result() {
  // What was applied so far is on disk before the coordinator blocks; results already waiting
  // are applied first, so that they share the commit. A failed commit stops the hand-out, and
  // the jobs in flight are still awaited.
  if (!results_.ready()) {
    if (auto committed = engine_.commit_writes(); !committed) {
      keep_stop(stop_with(std::move(committed.error())));
    }
  }
  if (engine_.seams_.awaiting_result) engine_.seams_.awaiting_result(in_flight_.size());
  return results_.recv();
}

void JobRunner::take_result(JobResult result) {
  const auto found = in_flight_.find(result.id);
  CHECK(found != in_flight_.end(), "lavoro distribuito");
  const PendingJob job = std::move(found->second);
  in_flight_.erase(found);

  if (auto* failure = std::get_if<transfer::WorkerFailure>(&result.result)) {
    if (!failure_) failure_ = std::move(*failure);
    return;
  }
  adapt_parallel_limit(engine_.parallel_max_, engine_.parallel_limit_, engine_.parallel_successes_,
                       client_failure(result));
  if (stopping()) return;
  const ItemOutcome outcome = apply(job, result);
  book(job.record, outcome);
}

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
  if (!outcome.is<ItemOutcome::Done>() && !outcome.is<ItemOutcome::Failed>() && !stop_) {
    stop_ = outcome;
  }
}

ItemOutcome Engine::run_transfer_batch(std::vector<PlanAction>& batch,
                                       const protocol::NodeId& root_id, PassContext& pass) {
  check_owner();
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
  result_sender = {};

  JobRunner runner(*this, root_id, pass, std::move(job_sender), std::move(result_receiver));
  const ItemOutcome outcome = runner.run(batch);
  batch.clear();
  for (std::thread& worker : workers) worker.join();

  if (const auto& failure = runner.worker_failure()) {
    platform::check_failed("worker failure", "a transfer worker failed: " + failure->message,
                           __FILE__, __LINE__);
  }
  CHECK(std::ranges::all_of(reported, [](char ended) { return ended != 0; }),
        "a transfer worker ended without reporting");
  return outcome;
}

}  // namespace engine
