/*
 * Drives the worker loop on the test's own thread, so no test depends on timing: jobs are queued,
 * the worker runs until it returns, and then both channels are inspected. What is left in the job
 * channel shows where the worker stopped, and a closed result channel shows that it let go of its
 * sending end. The three tests cover the three ways the loop ends.
 */
#include "engine/transfer/worker_loop.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/fs/fault_fs.h"
#include "testing/manual_clock.h"
#include "testing/fs/mem_fs.h"
#include "testing/transfer_jobs.h"
#include "testing/virtual_pacing_clock.h"

namespace engine::transfer {
namespace {
namespace transfer_worker_loop_test {

using test_support::ApiOp;
using testing_support::IsOk;

// A server, a local root behind a fault decorator, and one worker's channels, the worker run on
// the test's own thread once the jobs are queued.
struct World {
  // Each channel's two ends are kept apart because the tests drop them separately: a dropped job
  // sender closes the queue, and a dropped result receiver makes the worker's sends fail.
  World() {
    EXPECT_THAT(mem->create_dir(RelPath{".~sync-staging"}), IsOk());
    auto [jobs_in, jobs_out] = JobChannel::open();
    auto [results_in, results_out] = ResultChannel::open();
    job_sender = std::move(jobs_in);
    jobs = std::make_shared<SharedReceiver<TransferJob>>(std::move(jobs_out));
    result_sender = std::move(results_in);
    results.emplace(std::move(results_out));
  }

  // Writes the source file through the memory file system itself, not the fault decorator, so a
  // hook set on the decorator sees the worker's calls and not this setup.
  UploadJob upload_job(const std::string& name, const std::string& content) {
    return test_support::top_level_upload(*mem, model, name, content);
  }
  DownloadJob download_job(const std::string& name, const std::string& content) {
    return test_support::top_level_download(model, name, content);
  }

  void queue(TransferJob job) { EXPECT_TRUE(job_sender.send(std::move(job))); }

  // Runs one worker until it returns; the test's own job sender is dropped first.
  void run_worker() {
    // With this sender alive the job channel would never count as closed, and the loop would not
    // end after the last job. Everything must therefore be queued before the run, and a World
    // serves one run.
    job_sender = {};
    // Moves the result sender out of the World, leaving no second one behind: the result channel
    // can close when the worker returns, and a later recv comes back empty.
    WorkerContext context{jobs, std::exchange(result_sender, {}), *api, faults, 4'194'304};
    worker_loop(std::move(context));
  }

  test_support::ManualClock clock{1'000};
  test_support::ArchiveModel model{clock};
  std::shared_ptr<test_support::FakeSyncApi> api = test_support::FakeSyncApi::create(model, clock);
  std::shared_ptr<test_support::MemFs> mem = std::make_shared<test_support::MemFs>();
  test_support::FaultFs faults{mem};
  test_support::PacingSandbox pacing;
  JobChannel::Sender job_sender;
  std::shared_ptr<SharedReceiver<TransferJob>> jobs;
  ResultChannel::Sender result_sender;
  std::optional<ResultChannel::Receiver> results;
};

TEST(WorkerLoop, RunsEachJobInTurnAndEndsWhenTheChannelCloses) {
  World w;
  w.queue(TransferJob{0, w.upload_job("a.txt", "up")});
  w.queue(TransferJob{1, w.download_job("b.txt", "down")});
  w.run_worker();

  std::optional<JobResult> first = w.results->recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->id, 0u);
  const auto* upload = std::get_if<UploadResult>(&first->result);
  ASSERT_NE(upload, nullptr);
  EXPECT_TRUE(upload->outcome.is<UploadOutcome::Committed>());
  // The job comes back with the progress it reached, which the coordinator stores.
  EXPECT_TRUE(upload->job.upload_id.has_value());
  EXPECT_TRUE(upload->job.committing);

  std::optional<JobResult> second = w.results->recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, 1u);
  const auto* download = std::get_if<DownloadResult>(&second->result);
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->outcome, DownloadOutcome(DownloadOutcome::Staged{}));
  EXPECT_EQ(download->job.target, RelPath{"b.txt"});

  // The worker's sending end went with it.
  EXPECT_FALSE(w.results->recv().has_value());
}

TEST(WorkerLoop, EndsWhenNobodyReceivesItsResults) {
  World w;
  w.queue(TransferJob{0, w.upload_job("a.txt", "one")});
  w.queue(TransferJob{1, w.upload_job("b.txt", "two")});
  // The worker learns of this only when it sends. It has already taken and committed job 0 by
  // then, so one commit is expected, not none.
  w.results.reset();
  w.run_worker();
  // The first job ran; the second was left in the channel.
  EXPECT_EQ(w.api->hooks().count_of(ApiOp::CommitUpload), 1u);
  // The World holds its own share of the receiving end, so the queue outlives the worker's context
  // and can still be read.
  std::optional<TransferJob> left = w.jobs->take();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->id, 1u);
}

TEST(WorkerLoop, AJobThatThrowsComesBackAsAFailureAndTheWorkerTakesNoOther) {
  World w;
  w.queue(TransferJob{0, w.upload_job("a.txt", "one")});
  w.queue(TransferJob{1, w.upload_job("b.txt", "two")});
  // Throws from inside the upload's first read of its source. The exception passes through upload
  // and is caught around the job, which is how its text becomes the failure's message.
  w.faults.set_before_hook([](const test_support::FsCall& call) {
    if (call.op == test_support::FsOp::ReadAt) throw std::runtime_error("out of memory");
  });
  w.run_worker();

  std::optional<JobResult> result = w.results->recv();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->id, 0u);
  const auto* failure = std::get_if<WorkerFailure>(&result->result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "out of memory");
  EXPECT_FALSE(w.results->recv().has_value());
  std::optional<TransferJob> left = w.jobs->take();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->id, 1u);
}

}  // namespace transfer_worker_loop_test
}  // namespace
}  // namespace engine::transfer
