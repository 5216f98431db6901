// Execution batches on real worker threads. Every upload is held at its commit until the test
// lets it through, oldest first, from the coordinator's own thread each time the coordinator is
// about to wait for a result: so the jobs in flight, the limit and the jobs handed out are seen
// at exact points of the batch, and the order in which results arrive is the test's.

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/base_table.h"
#include "engine/db/queue_table.h"
#include "engine/engine.h"
#include "engine/job_runner.h"
#include "platform/encoding/sha256.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/gate.h"
#include "testing/mock_sync_api.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {
namespace {
namespace job_runner_tsan_test {

using plan::PlanAction;
using protocol::ClientError;
using protocol::NodeId;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::FakeSyncApi;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;
using Code = protocol::ErrorCode;
using Peer = EngineTestPeer;

const NodeId kRoot("0");
const http::Space kPersonal = http::Space::personal();
constexpr auto kPatience = std::chrono::seconds(20);

ClientError api(Code code) { return ClientError::api(test_support::api_error(code)); }

// Stands between the engine and the fake: every commit waits at `gate`; the k-th commit let
// through gets the k-th scripted answer (none: the fake's own). Other calls go straight on.
class CommitTurnstile {
 public:
  void script(std::vector<std::optional<ClientError>> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  // Runs after the fake has answered a commit, on the worker's thread.
  void on_answer(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    answered_ = std::move(hook);
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  http::SyncApiHandle wrap(std::shared_ptr<FakeSyncApi> fake) {
    using testing::_;
    auto mock = std::make_shared<testing::NiceMock<test_support::MockSyncApi>>();
    ON_CALL(*mock, account()).WillByDefault([fake] { return fake->account(); });
    ON_CALL(*mock, tree_page(_)).WillByDefault([fake](const auto& t) {
      return fake->tree_page(t);
    });
    ON_CALL(*mock, changes_page(_, _, _)).WillByDefault([fake](const auto& c, auto l, auto w) {
      return fake->changes_page(c, l, w);
    });
    ON_CALL(*mock, latest_cursor()).WillByDefault([fake] { return fake->latest_cursor(); });
    ON_CALL(*mock, create_folder(_, _)).WillByDefault([fake](const auto& r, const auto& k) {
      return fake->create_folder(r, k);
    });
    ON_CALL(*mock, open_upload(_, _)).WillByDefault([fake](const auto& r, const auto& k) {
      return fake->open_upload(r, k);
    });
    ON_CALL(*mock, upload_offset(_)).WillByDefault([fake](const auto& id) {
      return fake->upload_offset(id);
    });
    ON_CALL(*mock, upload_chunk(_, _, _)).WillByDefault([fake](const auto& id, auto o, auto b) {
      return fake->upload_chunk(id, o, b);
    });
    ON_CALL(*mock, download_content(_)).WillByDefault([fake](const auto& r) {
      return fake->download_content(r);
    });
    ON_CALL(*mock, commit_upload(_, _))
        .WillByDefault([this, fake](const auto& request, const auto& key) {
          return commit(*fake, request, key);
        });
    return mock;
  }

  test_support::Gate gate;

 private:
  http::ApiResult<protocol::Entry> commit(FakeSyncApi& fake, const protocol::CommitRequest& request,
                                          const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    gate.pass();
    std::optional<ClientError> answer;
    std::function<void()> answered;
    {
      std::lock_guard lock(mutex_);
      if (passed_ < answers_.size()) answer = answers_[passed_];
      ++passed_;
      answered = answered_;
    }
    http::ApiResult<protocol::Entry> result =
        answer ? http::ApiResult<protocol::Entry>(std::unexpected(*answer))
               : fake.commit_upload(request, key);
    if (answered) answered();
    return result;
  }

  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::optional<ClientError>> answers_;
  std::size_t passed_ = 0;
  std::function<void()> answered_;
  std::set<std::thread::id> threads_;
};

// What the coordinator looked like as it was about to wait for a result.
struct Wait {
  std::uint64_t in_flight = 0;
  std::uint64_t limit = 0;
  std::size_t handed_out = 0;  // commits that reached the gate so far
  friend bool operator==(const Wait&, const Wait&) = default;
};

void PrintTo(const Wait& w, std::ostream* out) {
  *out << "{in flight " << w.in_flight << ", limit " << w.limit << ", handed out " << w.handed_out
       << "}";
}

// An engine whose server commits pass the turnstile, and one pass context.
class BatchWorld {
 public:
  explicit BatchWorld(std::uint64_t max_parallel = 4) : f(options(max_parallel)) {
    f.open_or_fail();
  }

  Engine& e() { return f.engine(); }

  PlanAction upload(const std::string& name) {
    std::string content = "content of ";
    content += name;
    const RelPath path{name};
    EXPECT_THAT(f.fs().create_new_file(path), IsOk());
    EXPECT_THAT(f.fs().append_file(path, std::vector<std::uint8_t>(content.begin(), content.end())),
                IsOk());
    return PlanAction::Upload{path, std::nullopt, platform::sha256_hex(content),
                              **f.fs().metadata(path)};
  }
  std::vector<PlanAction> uploads(std::size_t count) {
    std::vector<PlanAction> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(upload(std::to_string(i) + ".txt"));
    return out;
  }

  // At every wait: once each job in flight is held at its commit, the coordinator is noted
  // and the oldest commit let through.
  void let_through_one_per_wait() {
    Peer::seams(e()).awaiting_result = [this](std::uint64_t in_flight) {
      EXPECT_TRUE(turnstile.gate.wait_for_held(in_flight, kPatience));
      EXPECT_EQ(turnstile.gate.held(), in_flight);
      waits.push_back(Wait{in_flight, e().parallel_limit(), turnstile.gate.arrived()});
      turnstile.gate.let_through(1);
    };
  }

  ItemOutcome run(std::vector<PlanAction> batch) {
    return Peer::run_transfer_batch(e(), batch, kRoot, pass);
  }

  std::vector<db::OpRow> ops() { return value_or_fail(db::load_ops(f.db())); }
  db::BaseRows base() { return value_or_fail(db::load_base(f.db())); }
  std::size_t server_files() {
    std::size_t files = 0;
    for (const protocol::Entry& entry : f.model().entries(kPersonal)) {
      if (entry.kind == protocol::NodeKind::File) ++files;
    }
    return files;
  }

  CommitTurnstile turnstile;
  EngineFixture f;
  PassContext pass;
  std::vector<Wait> waits;

 private:
  EngineFixture::Options options(std::uint64_t max_parallel) {
    EngineFixture::Options o;
    o.config.max_parallel_transfers = max_parallel;
    o.wrap_api = [this](std::shared_ptr<FakeSyncApi> fake) { return turnstile.wrap(fake); };
    return o;
  }
};

TEST(JobRunner, TenUploadsUnderAMaximumOfFourKeepFourInFlight) {
  BatchWorld w;
  w.let_through_one_per_wait();
  EXPECT_EQ(w.run(w.uploads(10)), ItemOutcome(ItemOutcome::Done{}));

  EXPECT_THAT(w.waits, ElementsAre(Wait{4, 4, 4}, Wait{4, 4, 5}, Wait{4, 4, 6}, Wait{4, 4, 7},
                                   Wait{4, 4, 8}, Wait{4, 4, 9}, Wait{4, 4, 10}, Wait{3, 4, 10},
                                   Wait{2, 4, 10}, Wait{1, 4, 10}));
  EXPECT_EQ(w.turnstile.threads().size(), 4u);
  EXPECT_FALSE(w.turnstile.threads().contains(std::this_thread::get_id()));
  EXPECT_EQ(w.pass.report.done, 10u);
  EXPECT_EQ(w.pass.report.failed, 0u);
  EXPECT_THAT(w.ops(), IsEmpty());
  EXPECT_EQ(w.base().size(), 10u);
  EXPECT_EQ(w.server_files(), 10u);
  // At the maximum the results go on counting.
  EXPECT_EQ(Peer::parallel_successes(w.e()), 10u);
}

TEST(JobRunner, LoweredLimitHoldsTheHandOutUntilFewerAreInFlight) {
  BatchWorld w;
  w.turnstile.script({api(Code::FileTemporarilyUnavailable), api(Code::Internal)});
  w.let_through_one_per_wait();
  EXPECT_EQ(w.run(w.uploads(10)), ItemOutcome(ItemOutcome::Done{}));

  // 4 -> 3 -> 2 with nothing handed out meanwhile; then one more job for each result below the
  // limit, the limit climbing back by one after two and then three results.
  EXPECT_THAT(w.waits, ElementsAre(Wait{4, 4, 4}, Wait{3, 3, 4}, Wait{2, 2, 4}, Wait{2, 2, 5},
                                   Wait{3, 3, 7}, Wait{3, 3, 8}, Wait{3, 3, 9}, Wait{3, 4, 10},
                                   Wait{2, 4, 10}, Wait{1, 4, 10}));
  EXPECT_EQ(w.pass.report.done, 8u);
  EXPECT_EQ(w.pass.report.failed, 2u);
  EXPECT_EQ(w.e().parallel_limit(), 4u);
  EXPECT_EQ(Peer::parallel_successes(w.e()), 3u);
  // The two refused uploads keep their queued operation for a later pass.
  EXPECT_EQ(w.ops().size(), 2u);
}

TEST(JobRunner, RateLimitedHalvesAtOnceAndTheStopDrainsTheRestUnapplied) {
  BatchWorld w;
  w.turnstile.script({api(Code::RateLimited)});
  w.let_through_one_per_wait();
  EXPECT_EQ(w.run(w.uploads(6)), ItemOutcome(ItemOutcome::Halted{}));

  // The answer backs the engine off, which halts the batch: nothing more is handed out, and the
  // three transfers still in flight finish and still move the limit.
  EXPECT_THAT(w.waits, ElementsAre(Wait{4, 4, 4}, Wait{3, 2, 4}, Wait{2, 2, 4}, Wait{1, 3, 4}));
  EXPECT_EQ(w.e().parallel_limit(), 3u);
  EXPECT_EQ(Peer::parallel_successes(w.e()), 1u);
  EXPECT_GT(Peer::backoff_until(w.e()), w.f.clock().now_ms());
  // Three files reached the server, but none of them the store: every job handed out keeps its
  // queued operation, and the two never handed out have none.
  EXPECT_EQ(w.server_files(), 3u);
  EXPECT_THAT(w.base(), IsEmpty());
  EXPECT_EQ(w.ops().size(), 4u);
  EXPECT_EQ(w.pass.report.done, 0u);
}

TEST(JobRunner, ALimitLeftLowByAnEarlierBatchBoundsTheNext) {
  BatchWorld w;
  Peer::parallel_limit(w.e()) = 1;
  w.let_through_one_per_wait();
  EXPECT_EQ(w.run(w.uploads(4)), ItemOutcome(ItemOutcome::Done{}));
  // Four workers, but one job at a time until the limit rises: 1, then 2 after one result, then
  // 3 after two more.
  EXPECT_THAT(w.waits, ElementsAre(Wait{1, 1, 1}, Wait{2, 2, 3}, Wait{2, 2, 4}, Wait{1, 3, 4}));
}

TEST(JobRunner, TransfersRunOnWorkersOnlyWhenTheMaximumAllowsTwo) {
  for (const std::uint64_t max : {1u, 4u}) {
    SCOPED_TRACE("maximum " + std::to_string(max));
    BatchWorld w(max);
    w.turnstile.gate.open();
    (void)w.upload("a.txt");
    ASSERT_THAT(w.e().sync_pass(), IsOk());
    EXPECT_EQ(w.server_files(), 1u);
    ASSERT_EQ(w.turnstile.threads().size(), 1u);
    EXPECT_EQ(w.turnstile.threads().contains(std::this_thread::get_id()), max == 1);
  }
}

// The first applied outcome is a store error while a download, an upload and another download
// are in flight: they finish, nothing of theirs reaches the store or the tree, and the next pass
// settles all four from the staged files and the queued operations.
TEST(JobRunner, AStopWithThreeInFlightLeavesThemForTheNextPass) {
  BatchWorld w;
  for (const char* name : {"up-1.txt", "up-2.txt"}) (void)w.upload(name);
  for (const char* name : {"down-1.txt", "down-2.txt"}) {
    ASSERT_THAT(w.f.model().put_file(kPersonal, kRoot, name,
                                     test_support::Content::text(std::string("server ") + name)),
                IsOk());
  }
  auto downloads = w.f.api().hooks().shut_gate(ApiOp::DownloadContent);
  ASSERT_THAT(test_support::add_abort_trigger(w.f.db().connection(), "keep_ops", "ops",
                                              test_support::TriggerEvent::Delete),
              IsOk());
  std::vector<std::uint64_t> in_flight;
  Peer::seams(w.e()).awaiting_result = [&](std::uint64_t n) {
    in_flight.push_back(n);
    if (in_flight.size() == 1) {
      EXPECT_TRUE(w.turnstile.gate.wait_for_held(2, kPatience));
      EXPECT_TRUE(downloads->wait_for_held(2, kPatience));
      w.turnstile.gate.let_through(1);  // its base row cannot replace the ops row: a stop
    } else if (in_flight.size() == 2) {
      w.turnstile.gate.open();
      downloads->open();
    }
  };

  EXPECT_FALSE(w.e().sync_pass().has_value());
  EXPECT_THAT(in_flight, ElementsAre(4u, 3u, 2u, 1u));
  EXPECT_EQ(w.server_files(), 4u);  // both uploads were committed on the server
  EXPECT_THAT(w.base(), IsEmpty());
  EXPECT_EQ(w.ops().size(), 2u);
  for (const char* name : {"down-1.txt", "down-2.txt"}) {
    EXPECT_THAT(w.f.fs().metadata(RelPath{name}), IsOkAndHolds(std::nullopt)) << name;
  }
  EXPECT_THAT(w.f.fs().read_dir(RelPath{".~sync-staging"}), IsOkAndHolds(SizeIs(2)));
  const std::size_t fetched = w.f.api().hooks().count_of(ApiOp::DownloadContent);

  ASSERT_THAT(test_support::drop_trigger(w.f.db().connection(), "keep_ops"), IsOk());
  Peer::seams(w.e()).awaiting_result = nullptr;
  ASSERT_THAT(w.e().run_passes(5), IsOk());
  EXPECT_EQ(w.f.api().hooks().count_of(ApiOp::DownloadContent), fetched);
  EXPECT_EQ(w.base().size(), 4u);
  EXPECT_THAT(w.ops(), IsEmpty());
  EXPECT_EQ(w.server_files(), 4u);
  for (const char* name : {"down-1.txt", "down-2.txt"}) {
    const std::string content = std::string("server ") + name;
    EXPECT_THAT(w.f.fs().read_at(RelPath{name}, 0, 100),
                IsOkAndHolds(std::vector<std::uint8_t>(content.begin(), content.end())));
  }
  EXPECT_THAT(w.f.fs().read_dir(RelPath{".~sync-staging"}), IsOkAndHolds(IsEmpty()));
  EXPECT_EQ(w.f.model().check_invariants(), std::nullopt);
}

// Two uploads, the second failing inside its worker without an outcome.
void run_with_a_failing_worker() {
  BatchWorld w;
  std::vector<PlanAction> batch;
  batch.push_back(w.upload("a.txt"));
  batch.push_back(w.upload("b.txt"));
  w.f.fault_fs().set_before_hook([](const test_support::FsCall& call) {
    if (call.op == test_support::FsOp::ReadAt && call.path == RelPath{"b.txt"}) {
      throw std::runtime_error("the disk went away");
    }
  });
  w.turnstile.on_answer([] { std::fputs("the commit of a.txt answered\n", stderr); });
  // Once the failure is in, the other job is let on.
  Peer::seams(w.e()).awaiting_result = [&](std::uint64_t in_flight) {
    if (in_flight == 1) w.turnstile.gate.let_through(1);
  };
  (void)w.run(std::move(batch));
}

// The failure ends the hand-out; the other worker's job is finished before the batch ends, and
// the failure is raised then.
TEST(JobRunnerDeathTest, AWorkerFailureIsRaisedAfterTheOtherJobsFinish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_with_a_failing_worker(),
               "the commit of a.txt answered.*a transfer worker failed: the disk went away");
}

}  // namespace job_runner_tsan_test
}  // namespace
}  // namespace engine
