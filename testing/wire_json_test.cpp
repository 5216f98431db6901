/*
 * Checks the JSON writers mostly by round trip: a record is filled by hand, written, serialised to
 * text and decoded by the protocol's own from_value or body_from_text, which must give back an
 * equal record. Where the point is which members are written, the tests look at the written object
 * itself, because a decoder that completes missing members would hide the difference. file_entry
 * and folder_entry supply the sample nodes, which single tests then adjust.
 */
#include "testing/wire_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/account_status.h"
#include "protocol/pages.h"
#include "protocol/plesk_backup.h"
#include "protocol/ransomware.h"
#include "protocol/server_info.h"
#include "protocol/shared_folder.h"
#include "protocol/trash.h"
#include "protocol/upload_session.h"
#include "protocol/workspace.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"

namespace test_support {
namespace {
namespace wire_json_test {

using protocol::NodeId;
using testing::Eq;
using testing_support::IsOkAndHolds;

// What the client parses from the written text.
nlohmann::json reparsed(const nlohmann::ordered_json& written) {
  // Going through text also changes the JSON type: nlohmann::json sorts its keys, so the decoders
  // are shown to work without the declaration order that ordered_json keeps.
  return nlohmann::json::parse(written.dump());
}

// A file whose size, digest, time, path and read-only reason all differ from the values a sparse
// entry may leave out. The status stays at its default, which the sparse test relies on being
// Available.
protocol::Entry file_entry() {
  protocol::Entry entry;
  entry.id = NodeId("101");
  entry.parent_id = NodeId("100");
  entry.name = "a.txt";
  entry.path = "/Docs/a.txt";
  entry.kind = protocol::NodeKind::File;
  entry.size = 5;
  // Sixty-four hexadecimal digits are the length of a SHA-256 digest written as text.
  entry.sha256 = std::string(64, 'a');
  entry.revision = protocol::Revision("r3");
  entry.read_only = protocol::ReadOnlyReason::Permission;
  entry.downloadable = true;
  entry.modified_at = protocol::Timestamp("2026-01-02T03:04:05Z");
  entry.shared_with_others = true;
  entry.web_url = "https://archive.test/f/101";
  return entry;
}

// A folder with as much as possible at the values that sparse writing drops: size, digest, status
// and read-only reason stay at their defaults and the time is the epoch. The path is "/Docs"
// whatever ids are passed, so it is the member that survives.
protocol::Entry folder_entry(std::string id, std::string parent) {
  protocol::Entry entry;
  entry.id = NodeId(std::move(id));
  entry.parent_id = NodeId(std::move(parent));
  entry.name = "Docs";
  entry.path = "/Docs";
  entry.kind = protocol::NodeKind::Folder;
  entry.revision = protocol::Revision("r1");
  entry.downloadable = true;
  entry.modified_at = protocol::Timestamp("1970-01-01T00:00:00Z");
  return entry;
}

TEST(WireJson, EntriesReadBackAsWritten) {
  // Neither parent, "100" or "3", is the root "0", so parent_id is written for both. A top-level
  // entry would come back without its parent and could not compare equal here.
  for (const auto& entry : {file_entry(), folder_entry("7", "3")}) {
    EXPECT_THAT(protocol::Entry::from_value(reparsed(entry_json(entry, {.root_id = "0"}))),
                IsOkAndHolds(Eq(entry)));
  }
}

// A missing parent_id and a null one say different things. The entry below the root has its parent
// erased by entry_json, while the root has no parent to compare, so the null written for its kept
// place stays.
TEST(WireJson, TopLevelEntryNamesNoParentAndTheRootKeepsNull) {
  const auto top = entry_json(folder_entry("7", "0"), {.root_id = "0"});
  EXPECT_FALSE(top.contains("parent_id"));
  protocol::Entry root = folder_entry("0", "0");
  // folder_entry sets a parent in every case, so it has to be removed to make a root.
  root.parent_id.reset();
  const auto written = entry_json(root, {.root_id = "0"});
  ASSERT_TRUE(written.contains("parent_id"));
  EXPECT_TRUE(written["parent_id"].is_null());
  // Below another folder the parent is named.
  EXPECT_EQ(entry_json(folder_entry("8", "7"), {.root_id = "0"})["parent_id"], "7");
}

TEST(WireJson, SparseEntryLeavesOutOnlyWhatCompletionGivesBack) {
  // The parent "0" is the root given in the shape, so parent_id goes by the top-level rule; the
  // other members go because of sparse.
  const auto folder = entry_json(folder_entry("7", "0"), {.root_id = "0", .sparse = true});
  for (const char* gone :
       {"size", "sha256", "downloadable", "status", "read_only", "modified_at", "parent_id"}) {
    EXPECT_FALSE(folder.contains(gone)) << gone;
  }
  EXPECT_EQ(folder["path"], "/Docs");
  // A file keeps its size, digest, time and read-only reason.
  const auto file = entry_json(file_entry(), {.root_id = "0", .sparse = true});
  // Each of these holds a value that completion could not restore, such as size 5 or the
  // Permission reason.
  for (const char* kept : {"size", "sha256", "modified_at", "read_only", "path"}) {
    EXPECT_TRUE(file.contains(kept)) << kept;
  }
  EXPECT_FALSE(file.contains("status"));
}

TEST(WireJson, PagesAndListsReadBackAsWritten) {
  protocol::TrashItem item;
  item.id = "t1";
  item.name = "a.txt";
  item.original_path = "/a.txt";
  item.original_parent_id = "0";
  item.size = 5;
  item.deleted_at = "2026-01-02T03:04:05Z";
  item.deleted_from = protocol::DeletedFrom::Web;
  protocol::TrashPage trash{{item}, "p1", true};
  EXPECT_THAT(protocol::TrashPage::from_value(reparsed(wire_json(trash))), IsOkAndHolds(Eq(trash)));

  protocol::TrashRestoreResult restored;
  restored.id = "t1";
  restored.renamed = true;
  restored.restored_items = 1;
  restored.entry = file_entry();
  // The two results use opposite optional members: the restored one carries an entry and no error,
  // the failed one an error and no entry.
  protocol::TrashRestoreResult failed;
  failed.id = "t2";
  failed.status = protocol::RestoreStatus::Error;
  failed.error = protocol::RestoreError::NotFound;
  for (const auto& result : {restored, failed}) {
    EXPECT_THAT(protocol::TrashRestoreResult::from_value(reparsed(wire_json(result))),
                IsOkAndHolds(Eq(result)));
  }

  protocol::UploadSession session{protocol::UploadId("u1"), 42,
                                  protocol::Timestamp("2026-01-03T00:00:00Z")};
  EXPECT_THAT(protocol::UploadSession::from_value(reparsed(wire_json(session))),
              IsOkAndHolds(Eq(session)));

  protocol::WorkspaceInfo workspace;
  workspace.id = "w1";
  workspace.name = "Squadra";
  workspace.role = protocol::WorkspaceRole::Editor;
  workspace.permissions = WorkspaceSeed::all_permissions();
  workspace.root_id = "500";
  workspace.cursor = "c3";
  workspace.size_bytes = 10;
  protocol::WorkspaceList workspaces{{workspace}};
  // body_from_text takes the serialised text itself, so reparsed is needed only for from_value.
  EXPECT_THAT(protocol::WorkspaceList::body_from_text(wire_json(workspaces).dump()),
              IsOkAndHolds(Eq(workspaces)));

  protocol::PleskBackupFolder plesk;
  plesk.id = "plesk";
  plesk.size = 9;
  plesk.files = 2;
  plesk.cursor = "c1";
  // The default-built info covers the answer in which no backup folder is given.
  for (const auto& info : {protocol::PleskBackupInfo{plesk}, protocol::PleskBackupInfo{}}) {
    EXPECT_THAT(protocol::PleskBackupInfo::body_from_text(wire_json(info).dump()),
                IsOkAndHolds(Eq(info)));
  }

  protocol::RansomwareList list;
  list.version = "4";
  list.extensions = {".locky"};
  list.ransom_notes = {"README.txt"};
  EXPECT_THAT(protocol::RansomwareList::body_from_text(wire_json(list).dump()),
              IsOkAndHolds(Eq(list)));

  // The three states of the restore link survive: absent, present without a link, a link.
  protocol::SecurityPauseResult pause;
  pause.result = "paused";
  // write_member leaves out the empty outer optional. An outer one holding an empty inner passes
  // that test and value_json then writes null, and the third is written as its text. Merging the
  // last two layers would make the first two states equal after decoding.
  for (std::optional<std::optional<std::string>> link :
       {std::optional<std::optional<std::string>>(),
        std::optional<std::optional<std::string>>(std::optional<std::string>()),
        std::optional<std::optional<std::string>>(std::string("https://archive.test/r"))}) {
    pause.restore_point_url = link;
    EXPECT_THAT(protocol::SecurityPauseResult::body_from_text(wire_json(pause).dump()),
                IsOkAndHolds(Eq(pause)));
  }
}

TEST(WireJson, AccountAndServerInformationReadBackAsWritten) {
  protocol::AccountStatus status;
  status.user_id = "u1";
  status.email = "utente@example.test";
  status.display_name = "Utente";
  status.tenant = {"42", "Studio"};
  status.sync_enabled = true;
  status.root_id = "7";
  status.quota.used = 3;
  status.quota.total = 100;
  status.device = {"d1", "Portatile"};
  status.organization = "Studio Rossi";
  // Role and label are both set so that both optional branches of the group writer run.
  status.groups = {{"g1", "Soci", protocol::WorkspaceRole::Admin, "Socio"}};
  status.features = {"trash"};
  status.logo = protocol::OrgLogo{"https://archive.test/logo.png", "h1", "image/png", "upload"};
  status.account_type = protocol::AccountType::Aziendale;
  // An empty list that is present must be written as an empty array; if it were left out, it would
  // read back as absent and the comparison would fail.
  status.modules = std::vector<std::string>{};
  status.web_links = {{protocol::WebLinkKind::Activity, "https://archive.test/activity"}};
  status.module_counts = {{protocol::WebLinkKind::Approvals, 3}};
  status.share_review = 2;
  // False is the telling value: a writer that tested the setting instead of its presence would
  // drop the member, and the status would not read back equal.
  status.workspaces_default_sync = false;
  EXPECT_THAT(protocol::AccountStatus::body_from_text(wire_json(status).dump()),
              IsOkAndHolds(Eq(status)));

  protocol::ServerInfo info;
  info.api_version = "1";
  info.server_version = "9";
  info.min_client_version = "1.0";
  info.features = {"tus"};
  info.upload.tus_endpoint = "/u";
  info.upload.max_chunk_size = 1024;
  info.longpoll_max_wait_s = 30;
  // Limits that are present but all at their defaults must still be written, or they would read
  // back as absent.
  info.trash = protocol::TrashLimits();
  info.delete_ = protocol::DeleteInfo{true, "2.0"};
  info.device_wipe = true;
  EXPECT_THAT(protocol::ServerInfo::body_from_text(wire_json(info).dump()), IsOkAndHolds(Eq(info)));
}

TEST(WireJson, SignInAnswersReadBackAsWritten) {
  protocol::TokenPair pair{"at", 3600, "rt", "d1", std::nullopt};
  protocol::TwoFactorChallenge challenge{"ch1", {protocol::TwoFactorMethod::Totp}, 300};
  // One response for each branch of login_response_json, so both the token members and the
  // challenge members are merged beside "result".
  for (const auto& response : {protocol::LoginResponse{pair}, protocol::LoginResponse{challenge}}) {
    EXPECT_THAT(protocol::LoginResponse::body_from_text(login_response_json(response).dump()),
                IsOkAndHolds(Eq(response)));
  }
}

TEST(WireJson, ErrorObjectCarriesWhatTheCodeCarries) {
  protocol::ApiError error = api_error(protocol::ErrorCode::OffsetMismatch, "offset");
  error.current_offset = 1024;
  error.retry_after_s = 5;
  // The root id matters only for a "current" entry, and this error has none.
  const auto written = error_object_json(error, "0");
  EXPECT_THAT(protocol::ApiError::from_value(reparsed(written)), IsOkAndHolds(Eq(error)));

  protocol::ApiError conflict = api_error(protocol::ErrorCode::Conflict, "revisione");
  conflict.current = folder_entry("7", "0");
  const auto with_current = error_object_json(conflict, "0");
  EXPECT_FALSE(with_current["current"].contains("parent_id"));
  EXPECT_EQ(with_current["current"]["size"], 0);  // whole: nothing left for completion
  // The same conflict under another root: the parent "0" is no longer the root "9", so it is
  // named.
  EXPECT_EQ(error_object_json(conflict, "9")["current"]["parent_id"], "0");
}

}  // namespace wire_json_test
}  // namespace
}  // namespace test_support
