// A gmock `SyncApi`, for tests of what wraps or decorates a client: each call's arguments and
// answer are set by the test. Tests of what a client does with the server use `FakeSyncApi`.
#pragma once

#include <gmock/gmock.h>

#include "http/sync_api.h"

namespace test_support {

// Replaces each server call with a gmock method, so a test states which arguments it expects and
// which answer comes back. It holds no tree, cursor or session: two calls are related only as far
// as the test's expectations relate them, by a sequence for instance. Each method is marked
// `override`, so a signature that drifts from the interface stops compiling instead of leaving a
// call unmocked. Expectations have to be set before the code under test makes the calls, as gmock
// requires.
class MockSyncApi : public http::SyncApi {
 public:
  MOCK_METHOD(http::ApiResult<protocol::AccountStatus>, account, (), (override));
  MOCK_METHOD(http::ApiResult<protocol::TreePage>, tree_page,
              (const std::optional<std::string>& page_token), (override));
  MOCK_METHOD(http::ApiResult<protocol::ChangesPage>, changes_page,
              (const std::string& cursor, std::uint32_t limit, std::uint32_t wait), (override));
  MOCK_METHOD(http::ApiResult<std::string>, latest_cursor, (), (override));
  MOCK_METHOD(http::ApiResult<protocol::Entry>, create_folder,
              (const http::FolderRequest& request, const std::string& idempotency_key), (override));
  // The idempotency key is an ordinary argument here. A repeat with the same key is a second call
  // that needs an answer of its own; nothing replays the first one.
  MOCK_METHOD(http::ApiResult<protocol::UploadSession>, open_upload,
              (const protocol::UploadOpenRequest& request, const std::string& idempotency_key),
              (override));
  MOCK_METHOD(http::ApiResult<std::uint64_t>, upload_offset, (const protocol::UploadId& upload_id),
              (override));
  // `bytes` is a view of the caller's buffer. An action that keeps the chunk for a later check has
  // to copy the bytes, not the span.
  MOCK_METHOD(http::ApiResult<std::uint64_t>, upload_chunk,
              (const protocol::UploadId& upload_id, std::uint64_t offset,
               std::span<const std::uint8_t> bytes),
              (override));
  MOCK_METHOD(http::ApiResult<protocol::Entry>, commit_upload,
              (const protocol::CommitRequest& request, const std::string& idempotency_key),
              (override));
  MOCK_METHOD(http::ApiResult<protocol::Entry>, move_node,
              (const http::MoveRequest& request, const std::string& idempotency_key), (override));
  MOCK_METHOD(http::ApiResult<void>, trash_node,
              (const http::TrashRequest& request, const std::string& idempotency_key), (override));
  MOCK_METHOD(http::ApiResult<http::DownloadedContent>, download_content,
              (const http::DownloadRequest& request), (override));
  MOCK_METHOD(http::ApiResult<void>, report_mass_change, (const protocol::MassChangeReport& report),
              (override));
  MOCK_METHOD(http::ApiResult<protocol::Entry>, direct_upload,
              (const protocol::DirectUploadMetadata& metadata, std::span<const std::uint8_t> bytes,
               const std::string& idempotency_key),
              (override));
  MOCK_METHOD(http::ApiResult<protocol::TrashPage>, trash_page,
              (std::uint32_t limit, const std::optional<std::string>& cursor), (override));
  // `ids` is a view as well; match it during the call, or copy its strings to look at them
  // afterwards.
  MOCK_METHOD(http::ApiResult<std::vector<protocol::TrashRestoreResult>>, restore_from_trash,
              (std::span<const std::string> ids, const std::string& idempotency_key), (override));
  MOCK_METHOD(http::ApiResult<std::vector<protocol::WorkspaceInfo>>, workspaces, (), (override));
  // Gives back another API handle, so a test of code that switches space sets this call to return
  // the client it wants used from there on.
  MOCK_METHOD(http::SyncApiHandle, for_workspace, (const std::string& workspace_id), (override));
  MOCK_METHOD(http::ApiResult<std::vector<protocol::SharedFolder>>, shared_folders, (), (override));
  MOCK_METHOD(http::SyncApiHandle, for_shared, (const std::string& share_id), (override));
  MOCK_METHOD(http::ApiResult<protocol::RansomwareList>, ransomware_list, (), (override));
  MOCK_METHOD(http::ApiResult<http::RansomwareFetch>, ransomware_list_if_changed,
              (const std::optional<std::string>& etag), (override));
  MOCK_METHOD(http::ApiResult<protocol::SecurityPauseResult>, report_security_pause,
              (const protocol::SecurityPauseReport& report), (override));
  // The parentheses round the return type are gmock's way to take a type that the macro could
  // otherwise split at a comma; it removes them again.
  MOCK_METHOD((http::ApiResult<std::optional<protocol::PleskBackupFolder>>), plesk_backup, (),
              (override));
  MOCK_METHOD(http::SyncApiHandle, for_plesk_backup, (), (override));
  MOCK_METHOD(http::ApiResult<void>, confirm_wipe_done, (const protocol::WipeDoneReport& report),
              (override));
  MOCK_METHOD(http::ApiResult<void>, logout, (), (override));
};

}  // namespace test_support
