// The trash access of a running service: the contexts the handle gives, a page of the trash,
// and a restore that tells the fleet to sync, with the fleet's stand-in loop on its own thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/logfile.h"
#include "service/trash/trash_context.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"
#include "testing/mock_sync_api.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/fs/sqlite_fault.h"

namespace service {
namespace {
namespace trash_trash_context_tsan_test {

using protocol::ClientError;
using protocol::NodeId;
using protocol::RestoreStatus;
using protocol::TrashLimits;
using test_support::ApiOp;
using test_support::Content;
using test_support::TestService;
using test_support::TestServiceOptions;
using testing::Contains;
using testing::ElementsAre;
using testing_support::IsOk;

constexpr std::chrono::milliseconds kPatience{10'000};
const FleetMessage kSyncNow = FleetMessage(Command(Command::SyncNow{}));
const FleetMessage kShutdown = FleetMessage(Command(Command::Shutdown{}));

// The default of 500 is above the largest page that is asked for, so a test that doesn't pass a
// size runs with the upper bound in force.
TrashLimits limits_with_header(std::uint32_t page_max = 500) {
  TrashLimits limits;
  limits.page_max = page_max;
  limits.operation_id_header = "Idempotency-Key";
  return limits;
}

// Each test gets its own log directory, clock, archive model and fake server. Items are prepared
// in the model, a service is started over the fake, and the outcome is read from the model, the
// calls the fake recorded, the log lines or the fleet's messages.
class TrashContextTest : public testing::Test {
 protected:
  // The log is opened before a test starts a service, so that log() can read back what a restore
  // writes.
  void SetUp() override { ASSERT_THAT(logfile::init(logs_.path().string()), IsOk()); }

  // Passing nullopt starts a service whose server has no trash limits, which is a different case
  // from limits with a zero page size.
  TestService start(std::optional<TrashLimits> limits = limits_with_header()) {
    return TestService(options(api_, std::move(limits)));
  }
  // The client is a parameter so that a test can put a mock in place of the fixture's fake.
  static TestServiceOptions options(http::SyncApiHandle api, std::optional<TrashLimits> limits) {
    TestServiceOptions options;
    options.api = std::move(api);
    options.trash_limits = std::move(limits);
    return options;
  }

  // A file put in the space and trashed by another device; gives its trash id.
  std::string trashed(const http::Space& space, const NodeId& parent, const std::string& name) {
    // The file's content is its own name, so files made with different names also differ in
    // content.
    auto file = model_.put_file(space, parent, name, Content::text(name));
    CHECK(file.has_value(), "the file is made");
    CHECK(model_.trash_as_other(space, file->id).has_value(), "the file is trashed");
    // The id is read from the last trash entry, which relies on the model appending the item
    // trashed just before.
    return model_.trash(space).back().item.id;
  }

  std::vector<std::string> log() const { return test_support::log_lines_in(logs_.path()); }

  // The order of these members matters: the model is built on the clock and the fake on both, so
  // each must be declared after what it uses.
  test_support::ScratchDir logs_;
  test_support::ManualClock clock_{0};
  test_support::ArchiveModel model_{clock_};
  std::shared_ptr<test_support::FakeSyncApi> api_ =
      test_support::FakeSyncApi::create(model_, clock_);
};

TEST_F(TrashContextTest, NoContextWithoutTrashLimitsOrWithoutAClientForTheWorkspace) {
  TestService without_trash = start(std::nullopt);
  EXPECT_FALSE(without_trash.handle->trash_context().has_value());
  EXPECT_FALSE(without_trash.handle->workspace_trash_context("w1").has_value());
  // The count is taken after both requests, so it shows that missing limits end the workspace
  // request before a client is looked up.
  EXPECT_EQ(api_->hooks().count_of(ApiOp::ForWorkspace), 0u) << "nothing is asked of the client";

  // The strict mock fails the test on any call besides the one expected lookup, whose null answer
  // stands for a workspace without a client.
  auto mock = std::make_shared<testing::StrictMock<test_support::MockSyncApi>>();
  EXPECT_CALL(*mock, for_workspace("w1")).WillOnce(testing::Return(nullptr));
  TestService no_workspace_client(options(mock, limits_with_header()));
  EXPECT_FALSE(no_workspace_client.handle->workspace_trash_context("w1").has_value());
  // The same service still gives the personal context, so the null answer affects the workspace
  // alone.
  EXPECT_TRUE(no_workspace_client.handle->trash_context().has_value());
}

TEST_F(TrashContextTest, ThePageSizeIsTheServersBoundToOneToOneHundred) {
  struct Case {
    std::uint32_t page_max;
    std::uint32_t sent;
  };
  // The pairs cover both edges and what lies beyond them: 0 is raised to 1, 100 stays as it is,
  // and 101 is cut to 100.
  const Case cases[] = {{0, 1}, {1, 1}, {37, 37}, {100, 100}, {101, 100}, {500, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page_max);
    TestService running = start(limits_with_header(c.page_max));
    const auto context = running.handle->trash_context();
    ASSERT_TRUE(context.has_value());
    EXPECT_FALSE(context->workspace_id.has_value());
    ASSERT_THAT(trash_list(*context, "p0"), IsOk());
    // The services of all rounds share one fake, so the newest recorded call is the one that
    // belongs to this round.
    const auto calls = api_->hooks().calls_of(ApiOp::TrashPage);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().limit, c.sent);
    EXPECT_EQ(calls.back().text, "p0");
  }
}

TEST_F(TrashContextTest, AFailedListingIsTheServiceErrorOfItsClientError) {
  TestService running = start();
  const ClientError error = ClientError::network("connessione rifiutata");
  // The fault gets a copy of the error, which leaves the original for the comparison below.
  api_->hooks().add_fault({.op = ApiOp::TrashPage, .error = error});
  const auto page = trash_list(*running.handle->trash_context(), std::nullopt);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), map_client_error(error));
}

TEST_F(TrashContextTest, ARestoreLogsWhatCameBackRestoredAndAsksTheFleetForOneSync) {
  TestService running = start();
  std::vector<std::string> ids;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    ids.push_back(trashed(http::Space::personal(), NodeId("0"), name));
  }
  // This id names no trashed item. It must come back as an error at its own position, index 3,
  // while the call succeeds and the other three files are restored.
  ids.push_back("missing");

  const auto results = trash_restore(*running.handle->trash_context(), ids, clock_);

  ASSERT_THAT(results, IsOk());
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ(results->at(3).status, RestoreStatus::Error);
  EXPECT_THAT(log(), Contains("INFO ripristino dal cestino: 3 su 4 elementi"));
  // The fleet reads its messages on another thread, so the sync is awaited before the handle is
  // dropped.
  ASSERT_TRUE(running.fleet->wait_for_messages(1, kPatience));
  // Dropping the handle ends the fleet with a Shutdown. The exact list then proves that four ids
  // led to a single sync, not one for each item.
  running.handle.reset();
  EXPECT_THAT(running.fleet->messages(), ElementsAre(kSyncNow, kShutdown));
}

TEST_F(TrashContextTest, AWorkspaceRestoreGoesToTheWorkspaceAndNamesIt) {
  const http::Space workspace =
      model_.add_workspace({.id = "w1", .name = "Ufficio", .root_id = "w1-root"});
  const std::string id = trashed(workspace, NodeId("w1-root"), "a.txt");
  TestService running = start();

  const auto context = running.handle->workspace_trash_context("w1");
  ASSERT_TRUE(context.has_value());
  // The id in the context is what puts the workspace's name into the log line checked below.
  EXPECT_EQ(context->workspace_id, "w1");
  // The temporary vector lives until the call returns, which is as long as the span over it is
  // used.
  const auto results = trash_restore(*context, std::vector<std::string>{id}, clock_);

  ASSERT_THAT(results, IsOk());
  EXPECT_EQ(results->at(0).status, RestoreStatus::Restored);
  EXPECT_TRUE(model_.entry_at(workspace, "/a.txt").has_value());
  // The recorded space shows that the request itself went to the workspace; the log line alone
  // would not prove that.
  EXPECT_EQ(api_->hooks().calls_of(ApiOp::RestoreFromTrash).at(0).space, workspace);
  EXPECT_THAT(log(), Contains("INFO ripristino dal cestino dello spazio w1: 1 su 1 elementi"));
  EXPECT_TRUE(running.fleet->wait_for_messages(1, kPatience));
}

TEST_F(TrashContextTest, AFailedRestoreLogsNoCountAndSendsNothing) {
  TestService running = start();
  const std::string id = trashed(http::Space::personal(), NodeId("0"), "a.txt");
  api_->hooks().add_fault({.op = ApiOp::RestoreFromTrash, .error = ClientError::network("giù")});

  const auto results =
      trash_restore(*running.handle->trash_context(), std::vector<std::string>{id}, clock_);

  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error(), map_client_error(ClientError::network("giù")));
  // The prefix is common to the personal and the workspace wording, so neither form of the count
  // can slip through.
  for (const auto& line : log()) {
    EXPECT_FALSE(line.starts_with("INFO ripristino dal cestino")) << line;
  }
  // The Shutdown marks the end of the messages, so a missing sync is proved without waiting for a
  // timeout.
  running.handle.reset();
  EXPECT_THAT(running.fleet->messages(), ElementsAre(kShutdown));
}

TEST_F(TrashContextTest, AContextStillAnswersAfterItsServiceIsGone) {
  const std::string id = trashed(http::Space::personal(), NodeId("0"), "a.txt");
  // Declared outside the block so that it outlives the service, which is destroyed at the closing
  // brace.
  std::optional<TrashContext> context;
  {
    TestService running = start();
    context = running.handle->trash_context();
    ASSERT_TRUE(context.has_value());
  }

  const auto page = trash_list(*context, std::nullopt);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->items.size(), 1u);
  // The sync request has no running fleet to reach here; its result is ignored, so the restore
  // still reports success.
  const auto results = trash_restore(*context, std::vector<std::string>{id}, clock_);
  ASSERT_THAT(results, IsOk());
  EXPECT_EQ(results->at(0).status, RestoreStatus::Restored);
}

}  // namespace trash_trash_context_tsan_test
}  // namespace
}  // namespace service
