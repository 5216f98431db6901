// A `SyncApi` in process over an `ArchiveModel`, giving what the real client gives after it has
// read the server's answer, plus the means to make it misbehave: faults by operation and call,
// latency on a clock, gates that hold calls until the test releases them, and a log of every
// call with its space and arguments.
//
// It keeps the client's own rules: the root id of a personal or workspace space is read through
// `account` or `workspaces` (logged like any call) before the first operation that needs it; a
// workspace no longer listed fails with workspace_access_revoked before anything reaches the
// model; `for_shared` refuses ids that are not all digits; the changes limit is clamped to
// 1..1000; `upload_offset` turns what the server answers with 404 or 410 into upload_not_found
// (its answer to a HEAD has no body); a download
// whose answer names another revision fails with the client's conflict. Server errors reach the
// caller as `ClientError::api` with the HTTP status in their origin, and an entry they carry is
// as the client decodes it, without entry completion (a top-level node names no parent).
//
// Where it differs from the real client: no transport (no Network or Protocol failures unless a
// fault injects them), no tokens or refresh, no pacing, and `logout` deletes no credentials.
//
// Every handle bound from another shares the model, the faults, the gates and the log. Safe to
// call from any thread at once; the hooks' mutex is never held while a call sleeps or waits.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/sync_api.h"
#include "platform/clock.h"
#include "protocol/client_error.h"
#include "testing/model/archive_model.h"
#include "testing/gate.h"

namespace test_support {

// The operations of `SyncApi`, in its order.
enum class ApiOp : std::uint8_t {
  Account,
  TreePage,
  ChangesPage,
  LatestCursor,
  CreateFolder,
  OpenUpload,
  UploadOffset,
  UploadChunk,
  CommitUpload,
  MoveNode,
  TrashNode,
  DownloadContent,
  ReportMassChange,
  DirectUpload,
  TrashPage,
  RestoreFromTrash,
  Workspaces,
  ForWorkspace,
  SharedFolders,
  ForShared,
  RansomwareList,
  RansomwareListIfChanged,
  ReportSecurityPause,
  PleskBackup,
  ForPleskBackup,
  ConfirmWipeDone,
  Logout,
};

// "tree_page", "upload_chunk", …
std::string_view op_name(ApiOp op);

// One call as the fake received it; only the members the operation has are set.
struct ApiCall {
  ApiOp op = ApiOp::Account;
  http::Space space = http::Space::personal();
  std::optional<std::string> idempotency_key;
  std::optional<std::string> text;  // page token, cursor, upload id, share or workspace id, ETag
  std::optional<std::uint64_t> offset;  // chunk offset, download offset
  std::optional<std::uint64_t> size;    // download size
  std::optional<std::uint32_t> limit;   // changes and trash limit, as sent (clamped for changes)
  std::optional<std::uint32_t> wait;
  std::vector<std::uint8_t> bytes;  // chunk or direct upload body
  std::vector<std::string> ids;     // restore ids
  std::optional<http::FolderRequest> folder;
  std::optional<http::MoveRequest> move;
  std::optional<http::TrashRequest> trash;
  std::optional<protocol::UploadOpenRequest> open;
  std::optional<protocol::CommitRequest> commit;
  std::optional<protocol::DirectUploadMetadata> direct;
  std::optional<http::DownloadRequest> download;
  std::optional<protocol::MassChangeReport> mass_change;
  std::optional<protocol::SecurityPauseReport> security_pause;
  std::optional<protocol::WipeDoneReport> wipe_done;
};

// When an injected fault strikes: before the call reaches the model, or after the model applied
// it (the answer is lost on the way back).
enum class FaultPoint : std::uint8_t { Before, After };

struct Fault {
  ApiOp op = ApiOp::Account;
  protocol::ClientError error = protocol::ClientError::network("fault");
  std::size_t nth = 1;    // the first call it strikes, counting this operation's calls from 1
  std::size_t count = 1;  // how many calls in a row from there
  FaultPoint point = FaultPoint::Before;
};

// The faults, latencies, gates and log that all handles of one fake share.
class FakeHooks {
 public:
  // Runs for every call once it is logged, outside the hooks' mutex, before the faults are
  // looked at; a fault it gives strikes the call (its op, nth and count are not read). For a
  // test that decides per call, a simulated crash from a chosen call on, say.
  using CallHook = std::function<std::optional<Fault>(const ApiCall&)>;

  explicit FakeHooks(platform::Clock& clock) : clock_(clock) {}

  void add_fault(Fault fault);
  // Removes every fault added so far; the count of calls goes on.
  void clear_faults();
  // None to remove.
  void set_call_hook(CallHook hook);
  // Every call of `op` first sleeps `ms` on the clock.
  void set_latency(ApiOp op, std::uint64_t ms);
  // A shut gate for `op`: its calls wait until the test opens it.
  std::shared_ptr<Gate> shut_gate(ApiOp op);

  // Pages answered in place of the model's, one per call of their operation in the order
  // scripted (a fault still strikes first); the model answers again once they run out. For
  // servers the model cannot play: a listing that repeats itself, a feed that does not advance.
  void script_tree_page(protocol::TreePage page);
  void script_changes_page(protocol::ChangesPage page);
  std::optional<protocol::TreePage> take_tree_page();
  std::optional<protocol::ChangesPage> take_changes_page();

  // Changes every restore answer of the model before it reaches the caller, for servers that
  // count what they restored otherwise than the model (which counts a node and its content).
  // None to remove. It runs outside the hooks' mutex and must not call the fake.
  using RestoreEdit = std::function<void(std::vector<protocol::TrashRestoreResult>&)>;
  void set_restore_edit(RestoreEdit edit);
  void edit_restore(std::vector<protocol::TrashRestoreResult>& results) const;

  // Whether the log keeps the bytes of chunks and direct uploads (it does unless told): a
  // benchmark that moves gigabytes keeps only the calls.
  void set_log_bodies(bool on);
  bool log_bodies() const;

  std::vector<ApiCall> calls() const;
  std::vector<ApiCall> calls_of(ApiOp op) const;
  std::size_t count_of(ApiOp op) const;

  // Logs the call, then sleeps and waits as set; gives the fault that strikes this call, if any.
  std::optional<Fault> enter(ApiCall call);

 private:
  platform::Clock& clock_;
  mutable std::mutex hooks_mutex_;  // guards everything below
  std::vector<Fault> faults_;
  std::shared_ptr<const CallHook> call_hook_;
  std::vector<std::pair<ApiOp, std::uint64_t>> latencies_;
  std::vector<std::pair<ApiOp, std::shared_ptr<Gate>>> gates_;
  std::vector<ApiCall> calls_;
  // Calls of each operation so far, by its value.
  std::array<std::size_t, static_cast<std::size_t>(ApiOp::Logout) + 1> op_counts_{};
  bool log_bodies_ = true;
  std::deque<protocol::TreePage> tree_pages_;
  std::deque<protocol::ChangesPage> changes_pages_;
  std::shared_ptr<const RestoreEdit> restore_edit_;
};

class FakeSyncApi final : public http::SyncApi {
 public:
  // A client of the personal space. `model` and `clock` must outlive every handle.
  static std::shared_ptr<FakeSyncApi> create(ArchiveModel& model, platform::Clock& clock);

  FakeHooks& hooks() { return *hooks_; }
  const http::Space& space() const { return space_; }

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
  http::ApiResult<std::vector<protocol::SharedFolder>> shared_folders() override;
  http::SyncApiHandle for_shared(const std::string& share_id) override;
  http::ApiResult<protocol::RansomwareList> ransomware_list() override;
  http::ApiResult<http::RansomwareFetch> ransomware_list_if_changed(
      const std::optional<std::string>& etag) override;
  http::ApiResult<protocol::SecurityPauseResult> report_security_pause(
      const protocol::SecurityPauseReport& report) override;
  http::ApiResult<std::optional<protocol::PleskBackupFolder>> plesk_backup() override;
  http::SyncApiHandle for_plesk_backup() override;
  http::ApiResult<void> confirm_wipe_done(const protocol::WipeDoneReport& report) override;
  http::ApiResult<void> logout() override;

  // The root id this client holds, if it has resolved one.
  std::optional<std::string> cached_root_id() const;

 private:
  FakeSyncApi(ArchiveModel& model, platform::Clock& clock, std::shared_ptr<FakeHooks> hooks,
              http::Space space, std::optional<std::string> root_id);

  ApiCall call(ApiOp op) const;
  // The space's root id as the client resolves it before its own request.
  http::ApiResult<std::string> guard_space();
  // The model's answer turned into the client's, with `call`'s fault applied.
  template <class T, class Run>
  http::ApiResult<T> run(ApiCall call, Run&& body);
  protocol::ClientError client_error(protocol::ApiError error) const;

  ArchiveModel& model_;
  platform::Clock& clock_;
  std::shared_ptr<FakeHooks> hooks_;
  const http::Space space_;
  mutable std::mutex root_id_mutex_;  // guards root_id_
  std::optional<std::string> root_id_;
};

}  // namespace test_support
