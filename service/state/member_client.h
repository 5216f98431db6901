// The client a workspace, share or Plesk backup engine talks to: the account's client bound to
// the member's space, seen through the member's own root.
//
// Everything an engine does with its space passes through unchanged, answers and errors alike.
// The account answer carries the member's root instead of the personal archive's, and only the
// used bytes of the quota: the account's limits are the personal archive's business, and a
// member engine must not pause for them. What only the account's own client may do is refused:
// listing shared folders or the Plesk backup folder and handing out clients for them, and
// confirming a remote wipe.
//
// It holds no state of its own beyond its two constant members, so the engine's workers may
// call it at once, as they may call the client inside.
#pragma once

#include <string>
#include <string_view>

#include "http/sync_api.h"

namespace service {

// The messages of the refusals, as the engines log and show them.
inline constexpr std::string_view kMemberSharedFoldersRefused =
    "cartelle condivise non disponibili";
inline constexpr std::string_view kMemberPleskBackupRefused =
    "cartella Backup Plesk non disponibile";
inline constexpr std::string_view kMemberWipeDoneRefused =
    "cancellazione a distanza non disponibile";

class MemberClient final : public http::SyncApi {
 public:
  // `root_id`: the workspace's or the Plesk backup folder's root id, "0" for a share.
  MemberClient(std::string root_id, http::SyncApiHandle inner);

  http::ApiResult<protocol::AccountStatus> account() override;
  http::ApiResult<protocol::TreePage> tree_page(
      const std::optional<std::string>& page_token) override;
  http::ApiResult<protocol::ChangesPage> changes_page(const std::string& cursor,
                                                      std::uint32_t limit,
                                                      std::uint32_t wait) override;
  http::ApiResult<std::string> latest_cursor() override;
  http::ApiResult<protocol::Entry> create_folder(const http::FolderRequest& request,
                                                 const std::string& idempotency_key) override;
  http::ApiResult<protocol::UploadSession> open_upload(const protocol::UploadOpenRequest& request,
                                                       const std::string& idempotency_key) override;
  http::ApiResult<std::uint64_t> upload_offset(const protocol::UploadId& upload_id) override;
  http::ApiResult<std::uint64_t> upload_chunk(const protocol::UploadId& upload_id,
                                              std::uint64_t offset,
                                              std::span<const std::uint8_t> bytes) override;
  http::ApiResult<protocol::Entry> commit_upload(const protocol::CommitRequest& request,
                                                 const std::string& idempotency_key) override;
  http::ApiResult<protocol::Entry> move_node(const http::MoveRequest& request,
                                             const std::string& idempotency_key) override;
  http::ApiResult<void> trash_node(const http::TrashRequest& request,
                                   const std::string& idempotency_key) override;
  http::ApiResult<http::DownloadedContent> download_content(
      const http::DownloadRequest& request) override;
  http::ApiResult<void> report_mass_change(const protocol::MassChangeReport& report) override;
  http::ApiResult<protocol::Entry> direct_upload(const protocol::DirectUploadMetadata& metadata,
                                                 std::span<const std::uint8_t> bytes,
                                                 const std::string& idempotency_key) override;
  http::ApiResult<protocol::TrashPage> trash_page(
      std::uint32_t limit, const std::optional<std::string>& cursor) override;
  http::ApiResult<std::vector<protocol::TrashRestoreResult>> restore_from_trash(
      std::span<const std::string> ids, const std::string& idempotency_key) override;
  http::ApiResult<std::vector<protocol::WorkspaceInfo>> workspaces() override;
  http::SyncApiHandle for_workspace(const std::string& workspace_id) override;
  // Refused: feature_disabled.
  http::ApiResult<std::vector<protocol::SharedFolder>> shared_folders() override;
  // Always null.
  http::SyncApiHandle for_shared(const std::string& share_id) override;
  http::ApiResult<protocol::RansomwareList> ransomware_list() override;
  http::ApiResult<http::RansomwareFetch> ransomware_list_if_changed(
      const std::optional<std::string>& etag) override;
  http::ApiResult<protocol::SecurityPauseResult> report_security_pause(
      const protocol::SecurityPauseReport& report) override;
  // Refused: feature_disabled.
  http::ApiResult<std::optional<protocol::PleskBackupFolder>> plesk_backup() override;
  // Always null.
  http::SyncApiHandle for_plesk_backup() override;
  // Refused: not_found.
  http::ApiResult<void> confirm_wipe_done(const protocol::WipeDoneReport& report) override;
  http::ApiResult<void> logout() override;

 private:
  const std::string root_id_;
  const http::SyncApiHandle inner_;
};

}  // namespace service
