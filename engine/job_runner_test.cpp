/*
 * Checks the pieces of the batch coordinator that need no worker threads. The sizing of the worker
 * pool and the adaptation of the in-flight limit are plain functions, driven by tables of cases.
 * The coordinator's two hard checks on an incoming result, that its job is in flight and that both
 * are of the same kind, are driven by death tests that place a pending job by hand and then pass a
 * result straight to `take_result`.
 */
#include "engine/job_runner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/harness/engine_fixture.h"

namespace engine {
namespace {
namespace job_runner_test {

using protocol::ClientError;
using Code = protocol::ErrorCode;

TEST(BatchWorkerCount, OnePerActionWithinTheMaximum) {
  struct Case {
    std::uint64_t max;
    std::size_t actions;
    std::size_t workers;
  };
  // The last three cases hold the lower bound: a maximum of 0 or an empty batch still gives one
  // worker.
  const std::vector<Case> cases = {
      {4, 1, 1}, {4, 10, 4}, {4, 4, 4}, {8, 3, 3}, {1, 5, 1}, {0, 5, 1}, {4, 0, 1}, {0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch_worker_count(c.max, c.actions), c.workers)
        << "maximum " << c.max << ", " << c.actions << " actions";
  }
}

// One step of a scripted sequence: the outcome's failure (none: a success) and the limit and
// the count of results expected after it.
struct Step {
  std::optional<ClientError> failure;
  std::uint64_t limit;
  std::uint64_t successes;
};

ClientError api(Code code) { return ClientError::api(test_support::api_error(code)); }

TEST(AdaptParallelLimit, FollowsScriptedOutcomeSequences) {
  struct Case {
    const char* what;
    std::uint64_t max;
    std::uint64_t limit;
    std::uint64_t successes;
    std::vector<Step> steps;
  };
  const std::optional<ClientError> ok;
  // A raise takes as many results as the current limit and sets the count back to 0. In the first
  // case the limit falls 4, 2, 1; one success then makes it 2, two more make it 3, and three more
  // make it 4.
  const std::vector<Case> cases = {
      {"halved twice, then climbing back by one per limit's worth of results",
       4,
       4,
       0,
       {{api(Code::RateLimited), 2, 0},
        {api(Code::RateLimited), 1, 0},
        {ok, 2, 0},
        {ok, 2, 1},
        {ok, 3, 0},
        {ok, 3, 1},
        {ok, 3, 2},
        {ok, 4, 0}}},
      {"each of the three codes lowers by one and forgets the count",
       4,
       4,
       3,
       {{api(Code::FileTemporarilyUnavailable), 3, 0},
        {ok, 3, 1},
        {api(Code::Maintenance), 2, 0},
        {ok, 2, 1},
        {api(Code::Internal), 1, 0}}},
      {"two maintenance answers lower twice",
       4,
       4,
       0,
       {{api(Code::Maintenance), 3, 0}, {api(Code::Maintenance), 2, 0}}},
      {"at 1 nothing lowers it further",
       4,
       1,
       0,
       {{api(Code::Internal), 1, 0},
        {api(Code::RateLimited), 1, 0},
        {api(Code::FileTemporarilyUnavailable), 1, 0},
        {api(Code::Maintenance), 1, 0}}},
      {"halving rounds down", 7, 7, 0, {{api(Code::RateLimited), 3, 0}}},
      {"at the maximum results go on counting and are never reset",
       4,
       4,
       0,
       {{ok, 4, 1}, {ok, 4, 2}, {ok, 4, 3}, {ok, 4, 4}, {ok, 4, 5}}},
      {"other failures count as results",
       4,
       2,
       0,
       {{api(Code::NotFound), 2, 1},
        {ClientError::network("reset"), 3, 0},
        {ClientError::protocol("bad body"), 3, 1},
        {api(Code::StorageFull), 3, 2},
        {ClientError::keychain("locked"), 4, 0}}},
      {"a limit of 0 becomes 1", 4, 0, 0, {{api(Code::Internal), 1, 0}}},
      {"a maximum of 1 never raises", 1, 1, 0, {{ok, 1, 1}, {ok, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both values carry over from step to step, as they do between results, so one wrong step also
    // shows up in the steps after it.
    std::uint64_t limit = c.limit;
    std::uint64_t successes = c.successes;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      adapt_parallel_limit(c.max, limit, successes, step.failure ? &*step.failure : nullptr);
      EXPECT_EQ(limit, step.limit) << "after step " << i;
      EXPECT_EQ(successes, step.successes) << "after step " << i;
    }
  }
}

// A coordinator with no workers, fed results by hand.
struct Coordinator {
  Coordinator() {
    f.open_or_fail();
    // The other two channel ends close when the constructor returns; the tests bypass the
    // channels, so nothing is sent or awaited.
    auto [job_sender, job_receiver] = transfer::JobChannel::open();
    auto [result_sender, result_receiver] = transfer::ResultChannel::open();
    runner.emplace(f.engine(), root, pass, std::move(job_sender), std::move(result_receiver));
  }

  test_support::EngineFixture f;
  const protocol::NodeId root{"0"};
  PassContext pass;
  // Declared last so that it is destroyed first: the runner keeps references to the engine, `root`
  // and `pass`. It is optional because the engine must be opened before it is built.
  std::optional<JobRunner> runner;
};

// Only the id and the upload or download alternative matter to these tests; the job stays empty.
transfer::JobResult upload_result(std::uint64_t id) {
  return transfer::JobResult{id, transfer::UploadResult{UploadJob{}, UploadOutcome::Restart{}}};
}

transfer::JobResult download_result(std::uint64_t id) {
  return transfer::JobResult{id,
                             transfer::DownloadResult{DownloadJob{}, DownloadOutcome::Mismatch{}}};
}

// Job 0, of `kind`, is in flight when `result` comes in.
void take(JobKind kind, transfer::JobResult result) {
  // Built inside the death-test statement, so the engine and the abort belong to the child
  // process.
  Coordinator c;
  JobRunnerTestPeer::expect_job(*c.runner, 0, PendingJob{kind, std::nullopt});
  JobRunnerTestPeer::take_result(*c.runner, std::move(result));
}

constexpr const char* kOtherKind =
    "internal error: entered unreachable code: esito e lavoro dello stesso tipo";

TEST(JobRunnerDeathTest, AResultForAJobNotHandedOutAborts) {
  // The kinds agree here, so only the unknown id 1 can cause the abort.
  EXPECT_DEATH(take(JobKind::Upload, upload_result(1)), "lavoro distribuito");
}

TEST(JobRunnerDeathTest, AnOutcomeOfAnotherKindThanItsJobAborts) {
  // The id 0 is in flight, so the lookup succeeds and the abort comes from the kinds; both
  // directions are tried.
  EXPECT_DEATH(take(JobKind::Download, upload_result(0)), kOtherKind);
  EXPECT_DEATH(take(JobKind::Upload, download_result(0)), kOtherKind);
}

}  // namespace job_runner_test
}  // namespace
}  // namespace engine
