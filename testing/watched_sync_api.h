// A client that forwards every call to the one inside and lets a hook look at each call of the
// archive's tree, changes and contents before it goes and once its answer is in: where a test
// ends the process that runs the engine, or counts the calls that change the server. The calls
// of the account's other services pass through unwatched.
//
// Safe to share between threads as the inner client is, when the hook is.
#pragma once

#include <functional>
#include <type_traits>

#include "http/sync_api.h"
#include "testing/fake_sync_api.h"

namespace test_support {

// Each override passes its arguments to `inner_` unchanged and returns the answer as it came. The
// watched ones go through `watch`, which puts one hook call before the inner call and one after
// it. The hook learns the operation and the phase, but neither the arguments nor the outcome. An
// upload made of open, one chunk and commit is seen as OpenUpload, UploadChunk and CommitUpload,
// each first with false and then with true.
class WatchedSyncApi final : public http::SyncApi {
 public:
  using Hook = std::function<void(ApiOp op, bool answered)>;
  // Both must be usable: `inner_` is dereferenced without a check, and calling an empty
  // `std::function` throws std::bad_function_call.
  WatchedSyncApi(http::SyncApiHandle inner, Hook hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  http::ApiResult<protocol::AccountStatus> account() override {
    return watch(ApiOp::Account, [&] { return inner_->account(); });
  }
  http::ApiResult<protocol::TreePage> tree_page(const std::optional<std::string>& token) override {
    return watch(ApiOp::TreePage, [&] { return inner_->tree_page(token); });
  }
  http::ApiResult<protocol::ChangesPage> changes_page(const std::string& cursor,
                                                      std::uint32_t limit,
                                                      std::uint32_t wait) override {
    return watch(ApiOp::ChangesPage, [&] { return inner_->changes_page(cursor, limit, wait); });
  }
  http::ApiResult<std::string> latest_cursor() override {
    return watch(ApiOp::LatestCursor, [&] { return inner_->latest_cursor(); });
  }
  http::ApiResult<protocol::Entry> create_folder(const http::FolderRequest& request,
                                                 const std::string& key) override {
    return watch(ApiOp::CreateFolder, [&] { return inner_->create_folder(request, key); });
  }
  http::ApiResult<protocol::UploadSession> open_upload(const protocol::UploadOpenRequest& request,
                                                       const std::string& key) override {
    return watch(ApiOp::OpenUpload, [&] { return inner_->open_upload(request, key); });
  }
  http::ApiResult<std::uint64_t> upload_offset(const protocol::UploadId& id) override {
    return watch(ApiOp::UploadOffset, [&] { return inner_->upload_offset(id); });
  }
  // Each chunk is a watched call of its own, so a hook that counts calls can act between two
  // chunks of the same upload. `bytes` is only a view, and the caller's buffer must last until
  // this returns.
  http::ApiResult<std::uint64_t> upload_chunk(const protocol::UploadId& id, std::uint64_t offset,
                                              std::span<const std::uint8_t> bytes) override {
    return watch(ApiOp::UploadChunk, [&] { return inner_->upload_chunk(id, offset, bytes); });
  }
  // The two phases differ most for calls that change the server. A process ended at false has not
  // sent the commit; one ended at true may leave a commit that the server has carried out but the
  // engine never learned of.
  http::ApiResult<protocol::Entry> commit_upload(const protocol::CommitRequest& request,
                                                 const std::string& key) override {
    return watch(ApiOp::CommitUpload, [&] { return inner_->commit_upload(request, key); });
  }
  http::ApiResult<protocol::Entry> move_node(const http::MoveRequest& request,
                                             const std::string& key) override {
    return watch(ApiOp::MoveNode, [&] { return inner_->move_node(request, key); });
  }
  http::ApiResult<void> trash_node(const http::TrashRequest& request,
                                   const std::string& key) override {
    return watch(ApiOp::TrashNode, [&] { return inner_->trash_node(request, key); });
  }
  http::ApiResult<http::DownloadedContent> download_content(
      const http::DownloadRequest& request) override {
    return watch(ApiOp::DownloadContent, [&] { return inner_->download_content(request); });
  }
  // Goes straight to the inner client, so a hook that counts calls does not see this report.
  http::ApiResult<void> report_mass_change(const protocol::MassChangeReport& report) override {
    return inner_->report_mass_change(report);
  }
  http::ApiResult<protocol::Entry> direct_upload(const protocol::DirectUploadMetadata& metadata,
                                                 std::span<const std::uint8_t> bytes,
                                                 const std::string& key) override {
    return watch(ApiOp::DirectUpload, [&] { return inner_->direct_upload(metadata, bytes, key); });
  }
  // Listing the trash is not watched, while restoring from it below is, since that changes the
  // tree.
  http::ApiResult<protocol::TrashPage> trash_page(
      std::uint32_t limit, const std::optional<std::string>& cursor) override {
    return inner_->trash_page(limit, cursor);
  }
  http::ApiResult<std::vector<protocol::TrashRestoreResult>> restore_from_trash(
      std::span<const std::string> ids, const std::string& key) override {
    return watch(ApiOp::RestoreFromTrash, [&] { return inner_->restore_from_trash(ids, key); });
  }
  http::ApiResult<std::vector<protocol::WorkspaceInfo>> workspaces() override {
    return inner_->workspaces();
  }
  // The inner client's handle is returned without a wrapper, so this hook is not added to the
  // calls made through it. The same holds for `for_shared` and `for_plesk_backup`. A test that
  // needs to watch such a handle has to wrap it in a client of its own.
  http::SyncApiHandle for_workspace(const std::string& id) override {
    return inner_->for_workspace(id);
  }
  http::ApiResult<std::vector<protocol::SharedFolder>> shared_folders() override {
    return inner_->shared_folders();
  }
  http::SyncApiHandle for_shared(const std::string& id) override { return inner_->for_shared(id); }
  http::ApiResult<protocol::RansomwareList> ransomware_list() override {
    return inner_->ransomware_list();
  }
  http::ApiResult<http::RansomwareFetch> ransomware_list_if_changed(
      const std::optional<std::string>& etag) override {
    return inner_->ransomware_list_if_changed(etag);
  }
  http::ApiResult<protocol::SecurityPauseResult> report_security_pause(
      const protocol::SecurityPauseReport& report) override {
    return inner_->report_security_pause(report);
  }
  http::ApiResult<std::optional<protocol::PleskBackupFolder>> plesk_backup() override {
    return inner_->plesk_backup();
  }
  http::SyncApiHandle for_plesk_backup() override { return inner_->for_plesk_backup(); }
  http::ApiResult<void> confirm_wipe_done(const protocol::WipeDoneReport& report) override {
    return inner_->confirm_wipe_done(report);
  }
  http::ApiResult<void> logout() override { return inner_->logout(); }

 private:
  // Runs `call` between the two hook calls, on the calling thread. The lambdas capture the
  // method's parameters by reference, which works because `call` has finished before the method
  // returns; it must not be stored or run later.
  template <class Call>
  std::invoke_result_t<Call&> watch(ApiOp op, Call call) {
    // An exception thrown by the hook here keeps the inner call from being made at all.
    hook_(op, false);
    auto answer = call();
    // Reached for failed answers too, because an error comes back as a value; only an exception
    // from the inner call skips it. A hook that counts calls should therefore count one phase
    // only, or each call counts twice.
    hook_(op, true);
    return answer;
  }

  http::SyncApiHandle inner_;
  // Called without any lock, so calls from several threads can run it at the same time.
  Hook hook_;
};

}  // namespace test_support
