#include "testing/fake_sync_api.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/encoding/sha256.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/manual_clock.h"

namespace test_support {
namespace {
namespace fake_sync_api_test {

using testing_support::IsApiError;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

using protocol::ClientError;
using protocol::CommitTarget;
using protocol::Entry;
using protocol::ErrorCode;
using protocol::NodeId;
using protocol::Revision;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Optional;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

protocol::UploadOpenRequest open_request(const CommitTarget& target, std::string_view content) {
  protocol::UploadOpenRequest request;
  request.target = target;
  request.name = target.new_file() ? target.new_file()->name : "";
  request.sha256 = platform::sha256_hex(content);
  request.size = content.size();
  return request;
}

std::vector<ApiOp> ops_of(const FakeHooks& hooks) {
  std::vector<ApiOp> ops;
  for (const auto& call : hooks.calls()) ops.push_back(call.op);
  return ops;
}

class FakeSyncApiTest : public ::testing::Test {
 protected:
  explicit FakeSyncApiTest(std::string root_id = "0")
      : model_(clock_, ModelOptions{.personal_root_id = std::move(root_id)}),
        api_(FakeSyncApi::create(model_, clock_)) {}

  void TearDown() override { EXPECT_EQ(model_.check_invariants(), std::nullopt); }

  NodeId root() const { return NodeId(model_.personal_root_id()); }

  ManualClock clock_;
  ArchiveModel model_;
  std::shared_ptr<FakeSyncApi> api_;
};

TEST_F(FakeSyncApiTest, SessionUploadAfterALostChunkAnswerAppearsInTreeFeedAndQuota) {
  const std::string content = "hello, archive";
  auto listing = api_->tree_page(std::nullopt);
  ASSERT_THAT(listing, IsOk());
  const std::string snapshot = listing->snapshot_cursor;

  const CommitTarget target = CommitTarget::NewFile{root(), "hello.txt"};
  auto session = api_->open_upload(open_request(target, content), "k-c");
  ASSERT_THAT(session, IsOk());
  EXPECT_EQ(session->offset, 0u);

  // The first chunk is applied but its answer is lost.
  api_->hooks().add_fault({.op = ApiOp::UploadChunk,
                           .error = ClientError::network("connection reset"),
                           .point = FaultPoint::After});
  const auto all = bytes_of(content);
  const std::span<const std::uint8_t> first(all.data(), 5);
  EXPECT_THAT(api_->upload_chunk(session->upload_id, 0, first), IsErrorThat(::testing::_));
  auto offset = api_->upload_offset(session->upload_id);
  ASSERT_THAT(offset, IsOkAndHolds(5u));
  EXPECT_THAT(api_->upload_chunk(session->upload_id, *offset,
                                 std::span<const std::uint8_t>(all).subspan(5)),
              IsOkAndHolds(all.size()));
  auto entry = api_->commit_upload({target, session->upload_id}, "k-m");
  ASSERT_THAT(entry, IsOk());
  EXPECT_EQ(entry->name, "hello.txt");
  EXPECT_EQ(entry->size, content.size());
  EXPECT_EQ(entry->sha256, platform::sha256_hex(content));
  EXPECT_THAT(entry->parent_id, Optional(root()));

  EXPECT_EQ(model_.entry_at(http::Space::personal(), "/hello.txt"), *entry);
  EXPECT_EQ(model_.content(http::Space::personal(), entry->id)->all(), all);
  auto changes = api_->changes_page(snapshot, 100, 0);
  ASSERT_THAT(changes, IsOk());
  ASSERT_EQ(changes->changes.size(), 1u);
  EXPECT_EQ(changes->changes[0].kind, protocol::ChangeKind::Upsert);
  EXPECT_EQ(changes->changes[0].entry, *entry);
  EXPECT_FALSE(changes->has_more);
  EXPECT_THAT(api_->account(), IsOkAndHolds(Field(&protocol::AccountStatus::quota,
                                                  Field(&protocol::Quota::used, content.size()))));
  EXPECT_EQ(model_.open_uploads(), 0u);
}

TEST_F(FakeSyncApiTest, LostCommitAnswerRepeatedWithItsKeyMakesOneFile) {
  const std::string content = "once";
  const CommitTarget target = CommitTarget::NewFile{root(), "once.txt"};
  auto session = api_->open_upload(open_request(target, content), "k-c");
  ASSERT_THAT(session, IsOk());
  ASSERT_THAT(api_->upload_chunk(session->upload_id, 0, bytes_of(content)), IsOk());
  api_->hooks().add_fault({.op = ApiOp::CommitUpload,
                           .error = ClientError::network("timeout"),
                           .point = FaultPoint::After});
  EXPECT_THAT(api_->commit_upload({target, session->upload_id}, "k-m"), IsErrorThat(::testing::_));
  auto repeated = api_->commit_upload({target, session->upload_id}, "k-m");
  ASSERT_THAT(repeated, IsOk());
  EXPECT_EQ(model_.entries(http::Space::personal()).size(), 2u);  // the root and the file
  EXPECT_EQ(model_.entry_at(http::Space::personal(), "/once.txt"), *repeated);
  // Another key for the same, spent session finds nothing.
  EXPECT_THAT(api_->commit_upload({target, session->upload_id}, "k-other"),
              IsApiError(ErrorCode::UploadNotFound));
}

TEST_F(FakeSyncApiTest, RepeatedWritesWithOneKeyChangeNothing) {
  auto folder = api_->create_folder({root(), "Docs"}, "k1");
  ASSERT_THAT(folder, IsOk());
  EXPECT_THAT(api_->create_folder({root(), "Docs"}, "k1"), IsOkAndHolds(*folder));
  auto moved = api_->move_node({folder->id, folder->revision, root(), "Papers"}, "k2");
  ASSERT_THAT(moved, IsOk());
  EXPECT_THAT(api_->move_node({folder->id, folder->revision, root(), "Papers"}, "k2"),
              IsOkAndHolds(*moved));
  ASSERT_THAT(api_->trash_node({folder->id, folder->revision, std::nullopt, true}, "k3"), IsOk());
  EXPECT_THAT(api_->trash_node({folder->id, folder->revision, std::nullopt, true}, "k3"), IsOk());
  EXPECT_EQ(model_.trash(http::Space::personal()).size(), 1u);
  auto feed = model_.latest_cursor(http::Space::personal());
  EXPECT_THAT(feed, IsOkAndHolds(std::string("c3")));  // create, move, delete
}

TEST_F(FakeSyncApiTest, StaleRevisionAndTakenNameCarryTheCurrentEntry) {
  auto file = model_.put_file(http::Space::personal(), root(), "a.txt", Content::text("v1"));
  ASSERT_THAT(file, IsOk());
  auto newer = model_.replace_content(http::Space::personal(), file->id, Content::text("v2"));
  ASSERT_THAT(newer, IsOk());

  auto stale = api_->move_node({file->id, file->revision, root(), "b.txt"}, "k1");
  ASSERT_THAT(stale, IsApiError(ErrorCode::Conflict));
  const protocol::ApiError& conflict = stale.error().api_error();
  ASSERT_TRUE(conflict.current);
  EXPECT_EQ(conflict.current->revision, newer->revision);
  EXPECT_EQ(conflict.current->parent_id, std::nullopt);  // top level, as the server sends it
  EXPECT_EQ(conflict.origin->http_status, 412);

  auto taken = api_->create_folder({root(), "a.txt"}, "k2");
  ASSERT_THAT(taken, IsApiError(ErrorCode::NameConflict));
  EXPECT_EQ(taken.error().api_error().current->id, file->id);
  EXPECT_EQ(taken.error().api_error().origin->http_status, 409);
}

TEST_F(FakeSyncApiTest, ChunkAtTheWrongOffsetGivesTheServersOffset) {
  const std::string content = "0123456789";
  const CommitTarget target = CommitTarget::NewFile{root(), "n.bin"};
  auto session = api_->open_upload(open_request(target, content), "k-c");
  ASSERT_THAT(session, IsOk());
  ASSERT_THAT(api_->upload_chunk(session->upload_id, 0, bytes_of("0123")), IsOkAndHolds(4u));
  auto wrong = api_->upload_chunk(session->upload_id, 2, bytes_of("23456789"));
  ASSERT_THAT(wrong, IsApiError(ErrorCode::OffsetMismatch));
  EXPECT_EQ(wrong.error().api_error().current_offset, 4u);
  EXPECT_THAT(api_->commit_upload({target, session->upload_id}, "k-m"),
              IsApiError(ErrorCode::UploadIncomplete));
}

TEST_F(FakeSyncApiTest, TrashedFolderIsRestoredWithItsChildren) {
  auto folder = api_->create_folder({root(), "Docs"}, "k1");
  ASSERT_THAT(folder, IsOk());
  ASSERT_THAT(model_.put_file(http::Space::personal(), folder->id, "a.txt", Content::text("a")),
              IsOk());
  ASSERT_THAT(model_.put_folder(http::Space::personal(), folder->id, "Sub"), IsOk());
  const auto before = model_.entries(http::Space::personal());

  EXPECT_THAT(api_->trash_node({folder->id, folder->revision, "op-1", false}, "k2"),
              IsApiError(ErrorCode::FolderNotEmpty));
  ASSERT_THAT(api_->trash_node({folder->id, folder->revision, "op-1", true}, "k3"), IsOk());
  EXPECT_EQ(model_.entries(http::Space::personal()).size(), 1u);
  auto page = api_->trash_page(10, std::nullopt);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].original_path, "/Docs");
  EXPECT_EQ(page->items[0].item_count, 2u);
  EXPECT_EQ(model_.trash(http::Space::personal())[0].operation_id, "op-1");

  const std::vector<std::string> ids{page->items[0].id, "t-unknown"};
  auto restored = api_->restore_from_trash(ids, "k4");
  ASSERT_THAT(restored, IsOk());
  ASSERT_EQ(restored->size(), 2u);
  EXPECT_EQ((*restored)[0].status, protocol::RestoreStatus::Restored);
  EXPECT_EQ((*restored)[0].restored_items, 3u);
  EXPECT_EQ((*restored)[0].entry->path, "/Docs");
  EXPECT_EQ((*restored)[1].status, protocol::RestoreStatus::Error);
  EXPECT_EQ((*restored)[1].error, protocol::RestoreError::NotFound);
  EXPECT_EQ(model_.entries(http::Space::personal()), before);
  EXPECT_TRUE(model_.trash(http::Space::personal()).empty());
}

TEST_F(FakeSyncApiTest, RemovedWorkspaceStopsWritesBeforeTheyReachTheModel) {
  const http::Space space = model_.add_workspace({.id = "ws1", .name = "Team", .root_id = "500"});
  auto workspace = api_->for_workspace("ws1");
  ASSERT_THAT(workspace->tree_page(std::nullopt), IsOk());
  model_.remove_workspace("ws1");

  // This client resolved its root id already; the server refuses it.
  EXPECT_THAT(workspace->create_folder({NodeId("500"), "x"}, "k1"),
              IsApiError(ErrorCode::WorkspaceAccessRevoked));

  // A client made afterwards notices the list and sends nothing.
  auto later = api_->for_workspace("ws1");
  auto refused = later->create_folder({NodeId("500"), "y"}, "k2");
  ASSERT_THAT(refused, IsApiError(ErrorCode::WorkspaceAccessRevoked));
  EXPECT_EQ(refused.error().api_error().message, "spazio di lavoro non più nell'elenco");
  EXPECT_EQ(refused.error().api_error().origin, std::nullopt);
  EXPECT_EQ(api_->hooks().count_of(ApiOp::CreateFolder), 1u);
  EXPECT_EQ(model_.entries(space).size(), 1u);
  EXPECT_THAT(ops_of(api_->hooks()),
              ElementsAre(ApiOp::ForWorkspace, ApiOp::Workspaces, ApiOp::TreePage,
                          ApiOp::CreateFolder, ApiOp::ForWorkspace, ApiOp::Workspaces));
}

TEST_F(FakeSyncApiTest, DownloadGivesExactlyItsRangeAndRefusesAStaleRevision) {
  const Content content = Content::synthetic(1000, 7);
  auto file = model_.put_file(http::Space::personal(), root(), "big.bin", content);
  ASSERT_THAT(file, IsOk());
  struct Case {
    std::uint64_t offset, size, expected_bytes;
  };
  for (const Case& c : {Case{0, 1000, 1000}, Case{100, 200, 100}, Case{990, 5000, 10},
                        Case{1000, 1000, 0}, Case{300, 300, 0}}) {
    auto got = api_->download_content({file->id, file->revision, c.offset, c.size});
    ASSERT_THAT(got, IsOk()) << c.offset << "-" << c.size;
    EXPECT_EQ(got->data, content.read(c.offset, c.expected_bytes)) << c.offset << "-" << c.size;
    EXPECT_EQ(got->total_size, 1000u);
    EXPECT_EQ(got->sha256, content.sha256());
  }
  ASSERT_THAT(model_.replace_content(http::Space::personal(), file->id, Content::text("new")),
              IsOk());
  auto stale = api_->download_content({file->id, file->revision, 0, 1000});
  ASSERT_THAT(stale, IsApiError(ErrorCode::Conflict));
  EXPECT_EQ(stale.error().api_error().message,
            "revisione cambiata durante lo scaricamento (ETag \"r2\", attesa r1)");
  EXPECT_EQ(stale.error().api_error().origin, std::nullopt);
}

TEST_F(FakeSyncApiTest, RootIdIsReadOnceBeforeTheFirstOperationNeedingIt) {
  ASSERT_THAT(api_->latest_cursor(), IsOk());  // needs none
  ASSERT_THAT(api_->tree_page(std::nullopt), IsOk());
  ASSERT_THAT(api_->changes_page("c0", 0, 0), IsOk());
  EXPECT_THAT(ops_of(api_->hooks()), ElementsAre(ApiOp::LatestCursor, ApiOp::Account,
                                                 ApiOp::TreePage, ApiOp::ChangesPage));
  EXPECT_EQ(api_->hooks().calls_of(ApiOp::ChangesPage)[0].limit, 1u);
  EXPECT_EQ(api_->cached_root_id(), "0");
}

TEST_F(FakeSyncApiTest, AFaultOnTheRootReadStopsTheOperation) {
  api_->hooks().add_fault({.op = ApiOp::Account, .error = ClientError::network("down")});
  EXPECT_THAT(api_->create_folder({root(), "x"}, "k"), IsErrorThat(ClientError::network("down")));
  EXPECT_EQ(api_->hooks().count_of(ApiOp::CreateFolder), 0u);
  EXPECT_THAT(api_->create_folder({root(), "x"}, "k"), IsOk());
}

TEST_F(FakeSyncApiTest, TheCallHookDecidesEachCallAfterItIsLogged) {
  ASSERT_THAT(api_->account(), IsOk());
  std::vector<std::string> seen_names;
  bool dead = false;
  api_->hooks().set_call_hook([&](const ApiCall& call) -> std::optional<Fault> {
    if (call.folder) seen_names.push_back(call.folder->name);
    if (call.op != ApiOp::CreateFolder) return std::nullopt;
    // The first folder is made and its answer lost; every call after it fails unmade.
    const bool first = !dead;
    dead = true;
    return Fault{.op = ApiOp::Account,
                 .error = ClientError::network("gone"),
                 .nth = 7,
                 .point = first ? FaultPoint::After : FaultPoint::Before};
  });
  EXPECT_THAT(api_->create_folder({root(), "made"}, "k1"),
              IsErrorThat(ClientError::network("gone")));
  EXPECT_THAT(api_->create_folder({root(), "unmade"}, "k2"),
              IsErrorThat(ClientError::network("gone")));
  EXPECT_THAT(seen_names, ElementsAre("made", "unmade"));
  EXPECT_TRUE(model_.entry_at(http::Space::personal(), "/made").has_value());
  EXPECT_FALSE(model_.entry_at(http::Space::personal(), "/unmade").has_value());
  EXPECT_EQ(api_->hooks().count_of(ApiOp::CreateFolder), 2u);

  api_->hooks().set_call_hook({});
  EXPECT_THAT(api_->create_folder({root(), "unmade"}, "k3"), IsOk());
}

TEST_F(FakeSyncApiTest, ClearedFaultsStrikeNoMore) {
  api_->hooks().add_fault(
      {.op = ApiOp::CreateFolder, .error = ClientError::network("down"), .nth = 1, .count = 5});
  EXPECT_THAT(api_->create_folder({root(), "a"}, "k1"), IsErrorThat(ClientError::network("down")));
  api_->hooks().clear_faults();
  EXPECT_THAT(api_->create_folder({root(), "a"}, "k2"), IsOk());
}

TEST_F(FakeSyncApiTest, SharesAndPleskBindingFollowTheClientsRules) {
  model_.add_share("0042", "Contratti", false);
  EXPECT_EQ(api_->for_shared(""), nullptr);
  EXPECT_EQ(api_->for_shared("12a"), nullptr);
  EXPECT_EQ(api_->for_shared("-5"), nullptr);
  auto share = api_->for_shared("0042");
  ASSERT_NE(share, nullptr);
  EXPECT_THAT(share->tree_page(std::nullopt), IsOk());
  EXPECT_THAT(share->create_folder({NodeId("0"), "x"}, "k"), IsApiError(ErrorCode::ReadOnly));

  model_.add_plesk_backup();
  auto plesk = api_->for_plesk_backup();
  EXPECT_THAT(plesk->tree_page(std::nullopt), IsOk());
  EXPECT_EQ(api_->hooks().count_of(ApiOp::Account), 0u);  // both roots are "0" from the start
  auto refused = plesk->create_folder({NodeId("0"), "x"}, "k");
  ASSERT_THAT(refused, IsApiError(ErrorCode::ReadOnly));
  EXPECT_EQ(refused.error().api_error().origin->http_status, 423);
  model_.remove_plesk_backup();
  EXPECT_THAT(plesk->tree_page(std::nullopt), IsApiError(ErrorCode::PleskBackupDisabled));
  EXPECT_THAT(api_->plesk_backup(), IsOkAndHolds(std::nullopt));
}

TEST_F(FakeSyncApiTest, UploadOffsetRewritesNotFoundAndCursorExpired) {
  for (ErrorCode code : {ErrorCode::NotFound, ErrorCode::CursorExpired}) {
    api_->hooks().add_fault({.op = ApiOp::UploadOffset,
                             .error = ClientError::api(api_error(code, "gone")),
                             .nth = api_->hooks().count_of(ApiOp::UploadOffset) + 1});
    auto offset = api_->upload_offset(protocol::UploadId("u9"));
    ASSERT_THAT(offset, IsApiError(ErrorCode::UploadNotFound));
    EXPECT_EQ(offset.error().api_error(), api_error(ErrorCode::UploadNotFound));
  }
  EXPECT_THAT(api_->upload_offset(protocol::UploadId("u9")), IsApiError(ErrorCode::UploadNotFound));
}

TEST_F(FakeSyncApiTest, ReportsAndRansomwareList) {
  protocol::MassChangeReport mass;
  mass.report_id = "m1";
  ASSERT_THAT(api_->report_mass_change(mass), IsOk());
  EXPECT_THAT(model_.mass_change_reports(), ElementsAre(mass));
  protocol::SecurityPauseResult answer;
  answer.result = "paused";
  answer.notified = false;
  answer.restore_point_url = std::optional<std::string>();  // present but unusable
  model_.set_security_pause_answer(answer);
  protocol::SecurityPauseReport report;
  report.reason = "rename burst";
  EXPECT_THAT(api_->report_security_pause(report), IsOkAndHolds(answer));
  EXPECT_THAT(model_.security_pause_reports(), ElementsAre(report));
  EXPECT_EQ(api_->hooks().calls_of(ApiOp::ReportSecurityPause)[0].security_pause, report);

  auto first = api_->ransomware_list_if_changed(std::nullopt);
  ASSERT_THAT(first, IsOk());
  ASSERT_FALSE(first->unchanged());
  ASSERT_TRUE(first->etag);
  EXPECT_THAT(api_->ransomware_list_if_changed(first->etag),
              IsOkAndHolds(Field(&http::RansomwareFetch::list, std::nullopt)));
  protocol::RansomwareList list;
  list.extensions = {".crypt"};
  model_.set_ransomware_list(list);
  auto changed = api_->ransomware_list_if_changed(first->etag);
  ASSERT_THAT(changed, IsOk());
  EXPECT_EQ(changed->list, list);
  EXPECT_NE(changed->etag, first->etag);
}

class OtherRootTest : public FakeSyncApiTest {
 protected:
  OtherRootTest() : FakeSyncApiTest("7") {}
};

TEST_F(OtherRootTest, TopLevelNodesNameTheConfiguredRoot) {
  auto folder = api_->create_folder({NodeId("7"), "Docs"}, "k");
  ASSERT_THAT(folder, IsOk());
  EXPECT_EQ(folder->parent_id, NodeId("7"));
  auto listing = api_->tree_page(std::nullopt);
  ASSERT_THAT(listing, IsOk());
  ASSERT_EQ(listing->entries.size(), 2u);
  EXPECT_EQ(listing->entries[0].id, NodeId("7"));
  EXPECT_EQ(listing->entries[0].path, "/");
  EXPECT_EQ(listing->entries[0].revision, Revision("r0"));
  EXPECT_THAT(api_->create_folder({NodeId("0"), "x"}, "k2"), IsApiError(ErrorCode::ParentNotFound));
}

}  // namespace fake_sync_api_test
}  // namespace
}  // namespace test_support
