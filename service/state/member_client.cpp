#include "service/state/member_client.h"

#include <utility>

#include "platform/check.h"

namespace service {
namespace {

protocol::ClientError refusal(protocol::ErrorCode code, std::string_view message) {
  protocol::ApiError error;
  error.code = code;
  error.message = std::string(message);
  return protocol::ClientError::api(std::move(error));
}

}  // namespace

MemberClient::MemberClient(std::string root_id, http::SyncApiHandle inner)
    : root_id_(std::move(root_id)), inner_(std::move(inner)) {
  CHECK(inner_ != nullptr);
}

http::ApiResult<protocol::AccountStatus> MemberClient::account() {
  auto status = inner_->account();
  if (!status) return status;
  status->root_id = root_id_;
  protocol::Quota used_only;
  used_only.used = status->quota.used;
  status->quota = used_only;
  return status;
}

http::ApiResult<protocol::TreePage> MemberClient::tree_page(
    const std::optional<std::string>& page_token) {
  return inner_->tree_page(page_token);
}

http::ApiResult<protocol::ChangesPage> MemberClient::changes_page(const std::string& cursor,
                                                                  std::uint32_t limit,
                                                                  std::uint32_t wait) {
  return inner_->changes_page(cursor, limit, wait);
}

http::ApiResult<std::string> MemberClient::latest_cursor() { return inner_->latest_cursor(); }

http::ApiResult<protocol::Entry> MemberClient::create_folder(const http::FolderRequest& request,
                                                             const std::string& idempotency_key) {
  return inner_->create_folder(request, idempotency_key);
}

http::ApiResult<protocol::UploadSession> MemberClient::open_upload(
    const protocol::UploadOpenRequest& request, const std::string& idempotency_key) {
  return inner_->open_upload(request, idempotency_key);
}

http::ApiResult<std::uint64_t> MemberClient::upload_offset(const protocol::UploadId& upload_id) {
  return inner_->upload_offset(upload_id);
}

http::ApiResult<std::uint64_t> MemberClient::upload_chunk(const protocol::UploadId& upload_id,
                                                          std::uint64_t offset,
                                                          std::span<const std::uint8_t> bytes) {
  return inner_->upload_chunk(upload_id, offset, bytes);
}

http::ApiResult<protocol::Entry> MemberClient::commit_upload(const protocol::CommitRequest& request,
                                                             const std::string& idempotency_key) {
  return inner_->commit_upload(request, idempotency_key);
}

http::ApiResult<protocol::Entry> MemberClient::move_node(const http::MoveRequest& request,
                                                         const std::string& idempotency_key) {
  return inner_->move_node(request, idempotency_key);
}

http::ApiResult<void> MemberClient::trash_node(const http::TrashRequest& request,
                                               const std::string& idempotency_key) {
  return inner_->trash_node(request, idempotency_key);
}

http::ApiResult<http::DownloadedContent> MemberClient::download_content(
    const http::DownloadRequest& request) {
  return inner_->download_content(request);
}

http::ApiResult<void> MemberClient::report_mass_change(const protocol::MassChangeReport& report) {
  return inner_->report_mass_change(report);
}

http::ApiResult<protocol::Entry> MemberClient::direct_upload(
    const protocol::DirectUploadMetadata& metadata, std::span<const std::uint8_t> bytes,
    const std::string& idempotency_key) {
  return inner_->direct_upload(metadata, bytes, idempotency_key);
}

http::ApiResult<protocol::TrashPage> MemberClient::trash_page(
    std::uint32_t limit, const std::optional<std::string>& cursor) {
  return inner_->trash_page(limit, cursor);
}

http::ApiResult<std::vector<protocol::TrashRestoreResult>> MemberClient::restore_from_trash(
    std::span<const std::string> ids, const std::string& idempotency_key) {
  return inner_->restore_from_trash(ids, idempotency_key);
}

http::ApiResult<std::vector<protocol::WorkspaceInfo>> MemberClient::workspaces() {
  return inner_->workspaces();
}

http::SyncApiHandle MemberClient::for_workspace(const std::string& workspace_id) {
  return inner_->for_workspace(workspace_id);
}

http::ApiResult<std::vector<protocol::SharedFolder>> MemberClient::shared_folders() {
  return std::unexpected(
      refusal(protocol::ErrorCode::FeatureDisabled, kMemberSharedFoldersRefused));
}

http::SyncApiHandle MemberClient::for_shared(const std::string&) { return nullptr; }

http::ApiResult<protocol::RansomwareList> MemberClient::ransomware_list() {
  return inner_->ransomware_list();
}

http::ApiResult<http::RansomwareFetch> MemberClient::ransomware_list_if_changed(
    const std::optional<std::string>& etag) {
  return inner_->ransomware_list_if_changed(etag);
}

http::ApiResult<protocol::SecurityPauseResult> MemberClient::report_security_pause(
    const protocol::SecurityPauseReport& report) {
  return inner_->report_security_pause(report);
}

http::ApiResult<std::optional<protocol::PleskBackupFolder>> MemberClient::plesk_backup() {
  return std::unexpected(refusal(protocol::ErrorCode::FeatureDisabled, kMemberPleskBackupRefused));
}

http::SyncApiHandle MemberClient::for_plesk_backup() { return nullptr; }

http::ApiResult<void> MemberClient::confirm_wipe_done(const protocol::WipeDoneReport&) {
  return std::unexpected(refusal(protocol::ErrorCode::NotFound, kMemberWipeDoneRefused));
}

http::ApiResult<void> MemberClient::logout() { return inner_->logout(); }

}  // namespace service
