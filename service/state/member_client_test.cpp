#include "service/state/member_client.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/manual_clock.h"
#include "testing/mock_sync_api.h"

namespace service {
namespace {
namespace state_member_client_test {

using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Truly;
using testing_support::IsOkAndHolds;
using Mock = StrictMock<test_support::MockSyncApi>;
using Bytes = std::vector<std::uint8_t>;

// An error with every member the client may fill, so that a change to any of them shows.
protocol::ClientError inner_error() {
  protocol::ApiError error;
  error.code = protocol::ErrorCode::RateLimited;
  error.message = "troppe richieste";
  error.retry_after_s = 30;
  error.current_offset = 5;
  error.set_origin_http_status(429);
  error.set_origin_url("https://archivio.example/api/sync/v1/x");
  return protocol::ClientError::api(std::move(error));
}

template <class T>
http::ApiResult<T> answer(bool fail, T value) {
  if (fail) return std::unexpected(inner_error());
  return value;
}

http::ApiResult<void> answer(bool fail) {
  if (fail) return std::unexpected(inner_error());
  return {};
}

protocol::Entry entry(std::string id) {
  protocol::Entry e;
  e.id = protocol::NodeId(std::move(id));
  e.name = "a.txt";
  return e;
}

// One forwarded operation: sets the call the inner client must receive, with the row's
// arguments and an answer that succeeds or fails, then makes the same call through the member
// client and checks that the very answer comes back.
struct Forwarded {
  std::string_view name;
  std::function<void(Mock& inner, MemberClient& client, bool fail)> run;
};

std::vector<Forwarded> forwarded() {
  return {
      {"tree_page",
       [](Mock& inner, MemberClient& client, bool fail) {
         const std::optional<std::string> token = "L1:100";
         const auto result = answer(fail, protocol::TreePage{{entry("n1")}, "L1:200", "c7"});
         EXPECT_CALL(inner, tree_page(token)).WillOnce(Return(result));
         EXPECT_EQ(client.tree_page(token), result);
       }},
      {"changes_page",
       [](Mock& inner, MemberClient& client, bool fail) {
         const auto result = answer(fail, protocol::ChangesPage{{}, "c9", true});
         EXPECT_CALL(inner, changes_page("c8", 5000u, 30u)).WillOnce(Return(result));
         EXPECT_EQ(client.changes_page("c8", 5000, 30), result);
       }},
      {"latest_cursor",
       [](Mock& inner, MemberClient& client, bool fail) {
         const auto result = answer(fail, std::string("c3"));
         EXPECT_CALL(inner, latest_cursor()).WillOnce(Return(result));
         EXPECT_EQ(client.latest_cursor(), result);
       }},
      {"create_folder",
       [](Mock& inner, MemberClient& client, bool fail) {
         const http::FolderRequest request{protocol::NodeId("p1"), "Nuova"};
         const auto result = answer(fail, entry("f1"));
         EXPECT_CALL(inner, create_folder(request, "k1")).WillOnce(Return(result));
         EXPECT_EQ(client.create_folder(request, "k1"), result);
       }},
      {"open_upload",
       [](Mock& inner, MemberClient& client, bool fail) {
         protocol::UploadOpenRequest request;
         request.name = "a.txt";
         request.sha256 = "ab";
         request.size = 12;
         const auto result = answer(
             fail, protocol::UploadSession{protocol::UploadId("u1"), 4, protocol::Timestamp("t")});
         EXPECT_CALL(inner, open_upload(request, "k2")).WillOnce(Return(result));
         EXPECT_EQ(client.open_upload(request, "k2"), result);
       }},
      {"upload_offset",
       [](Mock& inner, MemberClient& client, bool fail) {
         const auto result = answer(fail, std::uint64_t{77});
         EXPECT_CALL(inner, upload_offset(protocol::UploadId("u2"))).WillOnce(Return(result));
         EXPECT_EQ(client.upload_offset(protocol::UploadId("u2")), result);
       }},
      {"upload_chunk",
       [](Mock& inner, MemberClient& client, bool fail) {
         const Bytes bytes{1, 2, 3};
         const auto same_bytes = [&](std::span<const std::uint8_t> got) {
           return std::ranges::equal(got, bytes);
         };
         const auto result = answer(fail, std::uint64_t{13});
         EXPECT_CALL(inner, upload_chunk(protocol::UploadId("u3"), 10u, Truly(same_bytes)))
             .WillOnce(Return(result));
         EXPECT_EQ(client.upload_chunk(protocol::UploadId("u3"), 10, bytes), result);
       }},
      {"commit_upload",
       [](Mock& inner, MemberClient& client, bool fail) {
         const protocol::CommitRequest request{
             protocol::CommitTarget::Overwrite{protocol::NodeId("n2"), protocol::Revision("r4")},
             protocol::UploadId("u4")};
         const auto result = answer(fail, entry("n2"));
         EXPECT_CALL(inner, commit_upload(request, "k3")).WillOnce(Return(result));
         EXPECT_EQ(client.commit_upload(request, "k3"), result);
       }},
      {"move_node",
       [](Mock& inner, MemberClient& client, bool fail) {
         const http::MoveRequest request{protocol::NodeId("n3"), protocol::Revision("r1"),
                                         protocol::NodeId("p2"), "b.txt"};
         const auto result = answer(fail, entry("n3"));
         EXPECT_CALL(inner, move_node(request, "k4")).WillOnce(Return(result));
         EXPECT_EQ(client.move_node(request, "k4"), result);
       }},
      {"trash_node",
       [](Mock& inner, MemberClient& client, bool fail) {
         const http::TrashRequest request{protocol::NodeId("n4"), protocol::Revision("r2"), "op1",
                                          true};
         const auto result = answer(fail);
         EXPECT_CALL(inner, trash_node(request, "k5")).WillOnce(Return(result));
         EXPECT_EQ(client.trash_node(request, "k5"), result);
       }},
      {"download_content",
       [](Mock& inner, MemberClient& client, bool fail) {
         const http::DownloadRequest request{protocol::NodeId("n5"), protocol::Revision("r3"), 4,
                                             8};
         const auto result = answer(fail, http::DownloadedContent{{9, 8, 7, 6}, 20, "cd"});
         EXPECT_CALL(inner, download_content(request)).WillOnce(Return(result));
         EXPECT_EQ(client.download_content(request), result);
       }},
      {"report_mass_change",
       [](Mock& inner, MemberClient& client, bool fail) {
         protocol::MassChangeReport report;
         report.report_id = "m1";
         report.count = 300;
         report.sample_paths = {"a", "b"};
         const auto result = answer(fail);
         EXPECT_CALL(inner, report_mass_change(report)).WillOnce(Return(result));
         EXPECT_EQ(client.report_mass_change(report), result);
       }},
      {"direct_upload",
       [](Mock& inner, MemberClient& client, bool fail) {
         const protocol::DirectUploadMetadata metadata{
             protocol::CommitTarget::NewFile{protocol::NodeId("p3"), "c.txt"}, "c.txt", 2, "ef"};
         const Bytes bytes{4, 5};
         const auto same_bytes = [&](std::span<const std::uint8_t> got) {
           return std::ranges::equal(got, bytes);
         };
         const auto result = answer(fail, entry("n6"));
         EXPECT_CALL(inner, direct_upload(metadata, Truly(same_bytes), "k6"))
             .WillOnce(Return(result));
         EXPECT_EQ(client.direct_upload(metadata, bytes, "k6"), result);
       }},
      {"trash_page",
       [](Mock& inner, MemberClient& client, bool fail) {
         const std::optional<std::string> cursor = "t2";
         protocol::TrashPage page;
         page.next_cursor = "t3";
         const auto result = answer(fail, page);
         EXPECT_CALL(inner, trash_page(50u, cursor)).WillOnce(Return(result));
         EXPECT_EQ(client.trash_page(50, cursor), result);
       }},
      {"restore_from_trash",
       [](Mock& inner, MemberClient& client, bool fail) {
         const std::vector<std::string> ids{"i2", "i1"};
         const auto same_ids = [&](std::span<const std::string> got) {
           return std::ranges::equal(got, ids);
         };
         protocol::TrashRestoreResult restored;
         restored.id = "i2";
         const auto result = answer(fail, std::vector{restored});
         EXPECT_CALL(inner, restore_from_trash(Truly(same_ids), "k7")).WillOnce(Return(result));
         EXPECT_EQ(client.restore_from_trash(ids, "k7"), result);
       }},
      {"workspaces",
       [](Mock& inner, MemberClient& client, bool fail) {
         protocol::WorkspaceInfo workspace;
         workspace.id = "w1";
         const auto result = answer(fail, std::vector{workspace});
         EXPECT_CALL(inner, workspaces()).WillOnce(Return(result));
         EXPECT_EQ(client.workspaces(), result);
       }},
      {"ransomware_list",
       [](Mock& inner, MemberClient& client, bool fail) {
         protocol::RansomwareList list;
         list.extensions = {".locky"};
         const auto result = answer(fail, list);
         EXPECT_CALL(inner, ransomware_list()).WillOnce(Return(result));
         EXPECT_EQ(client.ransomware_list(), result);
       }},
      {"ransomware_list_if_changed",
       [](Mock& inner, MemberClient& client, bool fail) {
         const std::optional<std::string> etag = "W/\"e1\"";
         const auto result = answer(fail, http::RansomwareFetch{std::nullopt, "e1"});
         EXPECT_CALL(inner, ransomware_list_if_changed(etag)).WillOnce(Return(result));
         EXPECT_EQ(client.ransomware_list_if_changed(etag), result);
       }},
      {"report_security_pause",
       [](Mock& inner, MemberClient& client, bool fail) {
         protocol::SecurityPauseReport report;
         report.reason = "mass_changes";
         report.changes = 400;
         protocol::SecurityPauseResult paused;
         paused.result = "paused";
         const auto result = answer(fail, paused);
         EXPECT_CALL(inner, report_security_pause(report)).WillOnce(Return(result));
         EXPECT_EQ(client.report_security_pause(report), result);
       }},
      {"logout",
       [](Mock& inner, MemberClient& client, bool fail) {
         const auto result = answer(fail);
         EXPECT_CALL(inner, logout()).WillOnce(Return(result));
         EXPECT_EQ(client.logout(), result);
       }},
  };
}

TEST(MemberClientTest, ForwardsEveryOtherOperationWithItsArgumentsAndAnswer) {
  for (const Forwarded& op : forwarded()) {
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(std::string(op.name) + (fail ? " failing" : " answering"));
      auto inner = std::make_shared<Mock>();
      MemberClient client("w-root", inner);
      op.run(*inner, client, fail);
      ::testing::Mock::VerifyAndClearExpectations(inner.get());
    }
  }
}

TEST(MemberClientTest, ForwardsTheWorkspaceBinding) {
  auto inner = std::make_shared<Mock>();
  auto bound = std::make_shared<Mock>();
  EXPECT_CALL(*inner, for_workspace("w9")).WillOnce(Return(bound));
  MemberClient client("w-root", inner);
  EXPECT_EQ(client.for_workspace("w9"), bound);
}

TEST(MemberClientTest, RefusesWhatOnlyTheAccountsClientMayDo) {
  // A strict mock: none of these reaches the inner client.
  auto inner = std::make_shared<Mock>();
  MemberClient client("0", inner);
  const auto refused = [](protocol::ErrorCode code, std::string_view message) {
    protocol::ApiError error;
    error.code = code;
    error.message = std::string(message);
    return protocol::ClientError::api(std::move(error));
  };
  EXPECT_EQ(client.shared_folders().error(),
            refused(protocol::ErrorCode::FeatureDisabled, "cartelle condivise non disponibili"));
  EXPECT_EQ(client.plesk_backup().error(),
            refused(protocol::ErrorCode::FeatureDisabled, "cartella Backup Plesk non disponibile"));
  EXPECT_EQ(client.confirm_wipe_done({3, 1}).error(),
            refused(protocol::ErrorCode::NotFound, "cancellazione a distanza non disponibile"));
  EXPECT_EQ(client.for_shared("42"), nullptr);
  EXPECT_EQ(client.for_plesk_backup(), nullptr);
}

TEST(MemberClientTest, AccountCarriesTheMembersRootAndOnlyTheUsedBytes) {
  protocol::AccountStatus status;
  status.user_id = "u1";
  status.email = "anna@example.test";
  status.root_id = "personal-root";
  status.features = {"shared"};
  status.quota = {1234, 5000, protocol::QuotaScope::User, 10, 20, 30, true, true};
  auto inner = std::make_shared<Mock>();
  EXPECT_CALL(*inner, account()).WillOnce(Return(status)).WillOnce(Return(answer(true, status)));
  MemberClient client("w-root", inner);

  protocol::AccountStatus expected = status;
  expected.root_id = "w-root";
  expected.quota = protocol::Quota{};
  expected.quota.used = 1234;
  EXPECT_THAT(client.account(), IsOkAndHolds(expected));
  // A failure is the inner client's, unchanged.
  EXPECT_EQ(client.account().error(), inner_error());
}

TEST(MemberClientTest, AccountsOfRealMembers) {
  test_support::ManualClock clock;
  test_support::ArchiveModel model(clock, {.personal_root_id = "p-root"});
  model.set_quota_total(1'000'000);
  ASSERT_TRUE(model.put_file(http::Space::personal(), protocol::NodeId("p-root"), "a.bin",
                             test_support::Content::bytes(Bytes(300, 7))));
  model.add_workspace({.id = "w1", .name = "Progetti", .root_id = "w-root"});
  model.add_share("42", "Foto", true);
  model.add_plesk_backup();
  const auto account_client = test_support::FakeSyncApi::create(model, clock);
  const auto personal = account_client->account();
  ASSERT_THAT(personal, testing_support::IsOk());
  ASSERT_EQ(personal->root_id, "p-root");
  ASSERT_EQ(personal->quota.used, 300u);
  ASSERT_EQ(personal->quota.total, 1'000'000u);

  struct Case {
    std::string root_id;
    http::SyncApiHandle bound;
  };
  const Case cases[] = {
      {"w-root", account_client->for_workspace("w1")},
      {"0", account_client->for_shared("42")},
      {*model.root_id(http::Space::plesk_backup()), account_client->for_plesk_backup()}};
  for (const Case& c : cases) {
    ASSERT_NE(c.bound, nullptr);
    MemberClient member(c.root_id, c.bound);
    protocol::AccountStatus expected = *personal;
    expected.root_id = c.root_id;
    expected.quota.total.reset();
    EXPECT_THAT(member.account(), IsOkAndHolds(expected)) << c.root_id;
  }
}

}  // namespace state_member_client_test
}  // namespace
}  // namespace service
