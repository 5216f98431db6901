#include "engine/transfer/worker_loop.h"

#include <exception>
#include <optional>
#include <utility>

namespace engine::transfer {
namespace {

JobResult run_job(WorkerContext& context, TransferJob job) {
  const std::uint64_t id = job.id;
  // A coordinator that no longer receives gets the job's result refused as well.
  const TransferMoved moved = [&context, id](std::uint64_t bytes) {
    (void)context.results.send(JobResult{id, JobMoving{bytes}});
  };
  try {
    if (auto* upload_job = std::get_if<UploadJob>(&job.job)) {
      UploadOutcome outcome = upload(context.api, context.fs, context.max_chunk_size, *upload_job,
                                     no_checkpoint(), moved);
      return JobResult{id, UploadResult{std::move(*upload_job), std::move(outcome)}};
    }
    auto& download_job = std::get<DownloadJob>(job.job);
    DownloadOutcome outcome =
        download(context.api, context.fs, context.max_chunk_size, download_job, moved);
    return JobResult{id, DownloadResult{std::move(download_job), std::move(outcome)}};
  } catch (const std::exception& thrown) {
    return JobResult{id, WorkerFailure{thrown.what()}};
  } catch (...) {
    return JobResult{id, WorkerFailure{"an exception that is not a std::exception"}};
  }
}

}  // namespace

void worker_loop(WorkerContext context) {
  while (std::optional<TransferJob> job = context.jobs->take()) {
    JobResult result = run_job(context, std::move(*job));
    const bool failed = std::holds_alternative<WorkerFailure>(result.result);
    if (!context.results.send(std::move(result))) return;
    // What threw may have left this thread's transfer state anywhere: it takes no further job.
    if (failed) return;
  }
}

}  // namespace engine::transfer
