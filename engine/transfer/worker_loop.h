// The body of each worker thread of an execution batch, and the two messages it exchanges with
// the batch's coordinating thread: a `TransferJob` in, a `JobResult` out. A job carries all its
// worker needs and its result all the coordinator needs, so nothing is shared between the two
// while a job runs; the worker never touches the state store, the engine or its events.
//
// A worker takes one job at a time from the job channel the batch's workers share, runs the
// upload or download with a checkpoint that records nothing, sends word of the bytes in place
// after each chunk, and sends back the job with its progress and the outcome. It has no cancellation: it finishes the job in hand, pacing sleeps
// included, and ends when the job channel is closed and empty or the coordinator no longer
// receives. Nothing thrown below a worker escapes its thread: the job it ended goes back as a
// `WorkerFailure`, which the coordinator raises once the batch is over, and the worker ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "engine/transfer/channel.h"
#include "engine/transfer/transfer.h"
#include "http/sync_api.h"
#include "platform/fs/file_system.h"

namespace engine::transfer {

// One job of a batch; ids count from 0 in the order the jobs are sent.
struct TransferJob {
  std::uint64_t id = 0;
  std::variant<UploadJob, DownloadJob> job;
};

// What ended a job inside its worker without an outcome.
struct WorkerFailure {
  std::string message;
  friend bool operator==(const WorkerFailure&, const WorkerFailure&) = default;
};

// An upload after its transfer: the session and commit progress it reached, and its outcome.
struct UploadResult {
  UploadJob job;
  UploadOutcome outcome;
};

struct DownloadResult {
  DownloadJob job;
  DownloadOutcome outcome;
};

// Word from a job still running: the bytes of its file in place so far (`TransferMoved`).
struct JobMoving {
  std::uint64_t bytes = 0;
};

// The result of job `id`, or word from it while it runs (any number, before its result).
struct JobResult {
  std::uint64_t id = 0;
  std::variant<UploadResult, DownloadResult, WorkerFailure, JobMoving> result;
};

using JobChannel = Channel<TransferJob>;
using ResultChannel = Channel<JobResult>;

// What one worker is given for the life of its batch. The server client and the file system
// are the engine's own, shared with every worker and the coordinator; both are safe to call
// from several threads at once.
struct WorkerContext {
  std::shared_ptr<SharedReceiver<TransferJob>> jobs;
  ResultChannel::Sender results;
  http::SyncApi& api;
  platform::FileSystem& fs;
  std::uint64_t max_chunk_size = 0;
};

// Runs jobs until the job channel is closed and empty, the result receiver is gone, or a job
// failed without an outcome. The context's ends are dropped on return, so the result channel
// closes once every worker has returned.
void worker_loop(WorkerContext context);

}  // namespace engine::transfer
