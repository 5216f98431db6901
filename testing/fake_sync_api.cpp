/*
 * Stands in for the server client by answering from an ArchiveModel, with hooks that log calls and
 * bend their outcome. A request describes itself in an ApiCall and goes through run, which lets
 * the hooks log, delay or fail it around the model's answer. Many requests first need the root id
 * of their space, which guard_space finds with further logged requests and then caches. Handles
 * made for other spaces share the same hooks, so one log and one set of faults covers them all.
 */
#include "testing/fake_sync_api.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/check.h"

namespace test_support {

using protocol::ClientError;
using protocol::ErrorCode;

// The names are looked up by the numeric value of the operation, so their order must follow ApiOp.
// A name left out still compiles: the later ones shift and the last entry becomes empty. A value
// past the end throws from at().
std::string_view op_name(ApiOp op) {
  static constexpr std::array<std::string_view, 27> kNames{
      "account",
      "tree_page",
      "changes_page",
      "latest_cursor",
      "create_folder",
      "open_upload",
      "upload_offset",
      "upload_chunk",
      "commit_upload",
      "move_node",
      "trash_node",
      "download_content",
      "report_mass_change",
      "direct_upload",
      "trash_page",
      "restore_from_trash",
      "workspaces",
      "for_workspace",
      "shared_folders",
      "for_shared",
      "ransomware_list",
      "ransomware_list_if_changed",
      "report_security_pause",
      "plesk_backup",
      "for_plesk_backup",
      "confirm_wipe_done",
      "logout",
  };
  return kNames.at(static_cast<std::size_t>(op));
}

// --- Hooks ----------------------------------------------------------------------------------

void FakeHooks::set_log_bodies(bool on) {
  std::lock_guard lock(hooks_mutex_);
  log_bodies_ = on;
}

bool FakeHooks::log_bodies() const {
  std::lock_guard lock(hooks_mutex_);
  return log_bodies_;
}

// Faults stay until clear_faults. Their numbering runs over all calls of the operation since the
// hooks were made, not since the fault was added: after three calls, a fault with nth 1 and count
// 1 no longer strikes.
void FakeHooks::add_fault(Fault fault) {
  CHECK(fault.nth >= 1, "calls are counted from 1");
  std::lock_guard lock(hooks_mutex_);
  faults_.push_back(std::move(fault));
}

void FakeHooks::clear_faults() {
  std::lock_guard lock(hooks_mutex_);
  faults_.clear();
}

void FakeHooks::set_call_hook(CallHook hook) {
  std::lock_guard lock(hooks_mutex_);
  // Held by shared pointer so that enter can take a reference under the lock and run the hook
  // after releasing it. Replacing the hook meanwhile does not destroy the one still running.
  call_hook_ = hook ? std::make_shared<const CallHook>(std::move(hook)) : nullptr;
}

void FakeHooks::set_latency(ApiOp op, std::uint64_t ms) {
  std::lock_guard lock(hooks_mutex_);
  // Adds to earlier latencies instead of replacing them: 20 ms and then 30 ms for one operation
  // make its calls sleep 50 ms.
  latencies_.emplace_back(op, ms);
}

std::shared_ptr<Gate> FakeHooks::shut_gate(ApiOp op) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard lock(hooks_mutex_);
  // The gate stays registered, so later calls of the operation go through it too, whichever
  // space's handle makes them. Several gates on one operation are passed in the order they were
  // shut.
  gates_.emplace_back(op, gate);
  return gate;
}

std::vector<ApiCall> FakeHooks::calls() const {
  std::lock_guard lock(hooks_mutex_);
  return calls_;
}

std::vector<ApiCall> FakeHooks::calls_of(ApiOp op) const {
  std::lock_guard lock(hooks_mutex_);
  std::vector<ApiCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [&](const ApiCall& call) { return call.op == op; });
  return out;
}

// Read from the counter that enter advances to number the calls, so after N calls the next one is
// number N + 1 for a fault.
std::size_t FakeHooks::count_of(ApiOp op) const {
  std::lock_guard lock(hooks_mutex_);
  return op_counts_[static_cast<std::size_t>(op)];
}

void FakeHooks::script_tree_page(protocol::TreePage page) {
  std::lock_guard lock(hooks_mutex_);
  tree_pages_.push_back(std::move(page));
}

void FakeHooks::script_changes_page(protocol::ChangesPage page) {
  std::lock_guard lock(hooks_mutex_);
  changes_pages_.push_back(std::move(page));
}

// Takes the oldest scripted page, or none once the script is used up, at which point tree_page
// goes back to the model.
std::optional<protocol::TreePage> FakeHooks::take_tree_page() {
  std::lock_guard lock(hooks_mutex_);
  if (tree_pages_.empty()) return std::nullopt;
  protocol::TreePage page = std::move(tree_pages_.front());
  tree_pages_.pop_front();
  return page;
}

std::optional<protocol::ChangesPage> FakeHooks::take_changes_page() {
  std::lock_guard lock(hooks_mutex_);
  if (changes_pages_.empty()) return std::nullopt;
  protocol::ChangesPage page = std::move(changes_pages_.front());
  changes_pages_.pop_front();
  return page;
}

void FakeHooks::set_restore_edit(RestoreEdit edit) {
  std::lock_guard lock(hooks_mutex_);
  restore_edit_ = edit ? std::make_shared<const RestoreEdit>(std::move(edit)) : nullptr;
}

void FakeHooks::edit_restore(std::vector<protocol::TrashRestoreResult>& results) const {
  std::shared_ptr<const RestoreEdit> edit;
  {
    std::lock_guard lock(hooks_mutex_);
    edit = restore_edit_;
  }
  // Runs without hooks_mutex_, so the edit may itself use the hooks, for example to read the
  // logged calls.
  if (edit) (*edit)(results);
}

// Everything a call needs is gathered under one lock, so its log entry, number and fault belong
// together even with parallel transfers. Hook, sleep and gates follow without the lock; otherwise
// one slow call would hold up the rest. The fault is returned, not applied: the caller decides
// what it does.
std::optional<Fault> FakeHooks::enter(ApiCall call) {
  const ApiOp op = call.op;
  std::optional<Fault> strikes;
  std::uint64_t latency = 0;
  std::vector<std::shared_ptr<Gate>> gates;
  std::shared_ptr<const CallHook> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    hook = call_hook_;
    // The call is copied only when a hook will still read it afterwards; moving it would hand the
    // hook an emptied one.
    if (hook) {
      calls_.push_back(call);
    } else {
      calls_.push_back(std::move(call));
    }
    const std::size_t nth = ++op_counts_[static_cast<std::size_t>(op)];
    for (const auto& fault : faults_) {
      // With nth 2 and count 3 the fault strikes calls 2, 3 and 4. If several faults cover the
      // same call, the one added first wins.
      if (fault.op == op && nth >= fault.nth && nth < fault.nth + fault.count) {
        strikes = fault;
        break;
      }
    }
    for (const auto& [each, ms] : latencies_) {
      if (each == op) latency += ms;
    }
    for (const auto& [each, gate] : gates_) {
      if (each == op) gates.push_back(gate);
    }
  }
  if (hook) {
    // A fault decided by the hook replaces a scripted one; when the hook returns none, the
    // scripted fault still stands.
    if (std::optional<Fault> decided = (*hook)(call)) strikes = std::move(decided);
  }
  if (latency > 0) clock_.sleep(latency);
  // The call is already logged and numbered while it waits, so a test can see it has begun before
  // opening the gate.
  for (const auto& gate : gates) gate->pass();
  return strikes;
}

// --- The client -----------------------------------------------------------------------------

namespace {

template <class T>
http::ApiResult<T> failed(ClientError error) {
  return std::unexpected(std::move(error));
}

}  // namespace

// Starts with fresh hooks and the personal space, whose root id is still unknown. Handles for
// other spaces are derived from this one and take over its hooks.
std::shared_ptr<FakeSyncApi> FakeSyncApi::create(ArchiveModel& model, platform::Clock& clock) {
  return std::shared_ptr<FakeSyncApi>(new FakeSyncApi(
      model, clock, std::make_shared<FakeHooks>(clock), http::Space::personal(), std::nullopt));
}

FakeSyncApi::FakeSyncApi(ArchiveModel& model, platform::Clock& clock,
                         std::shared_ptr<FakeHooks> hooks, http::Space space,
                         std::optional<std::string> root_id)
    : model_(model),
      clock_(clock),
      hooks_(std::move(hooks)),
      space_(std::move(space)),
      root_id_(std::move(root_id)) {}

std::optional<std::string> FakeSyncApi::cached_root_id() const {
  std::lock_guard lock(root_id_mutex_);
  return root_id_;
}

// Stamps the space on the call, which is how entries from different handles can be told apart in
// the shared log.
ApiCall FakeSyncApi::call(ApiOp op) const {
  ApiCall call;
  call.op = op;
  call.space = space_;
  return call;
}

ClientError FakeSyncApi::client_error(protocol::ApiError error) const {
  error.set_origin_http_status(http_status_for(error.code));
  // The server names no parent for a top-level node; only entry completion adds it, and the
  // client does not complete an entry carried by an error.
  if (error.current && error.current->parent_id &&
      error.current->parent_id->text() == model_.root_id(space_)) {
    error.current->parent_id.reset();
  }
  return ClientError::api(std::move(error));
}

// The common path of a request. A fault at FaultPoint::Before means the model never saw the
// request. With any other point the model does its work first and the answer is dropped, as when a
// connection breaks after the server has acted: the folder exists, yet the caller gets an error.
template <class T, class Run>
http::ApiResult<T> FakeSyncApi::run(ApiCall call, Run&& body) {
  const auto fault = hooks_->enter(std::move(call));
  if (fault && fault->point == FaultPoint::Before) return failed<T>(fault->error);
  auto answer = body();
  // Checked before the model's own answer, so the fault's error is reported even when the model
  // refused the request.
  if (fault) return failed<T>(fault->error);
  if (!answer) return failed<T>(client_error(std::move(answer.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*answer);
  }
}

// Finds the root id of the space, asking for it only when it is not cached. The lookup is an
// ordinary logged request, so the first guarded call on a personal handle shows up as account and
// then the call itself, and a fault on account fails that call before it is logged. A failed
// lookup caches nothing, so the next call asks again.
http::ApiResult<std::string> FakeSyncApi::guard_space() {
  if (auto cached = cached_root_id()) return *cached;
  switch (space_.kind()) {
    case http::Space::Kind::Shared:
    case http::Space::Kind::PleskBackup:
      return std::string("0");
    case http::Space::Kind::Personal: {
      // Called without root_id_mutex_, because account takes that lock itself to store the root
      // id.
      auto status = account();
      if (!status) return failed<std::string>(std::move(status.error()));
      return status->root_id;
    }
    case http::Space::Kind::Workspace:
      break;
  }
  auto listed = workspaces();
  if (!listed) return failed<std::string>(std::move(listed.error()));
  for (const auto& workspace : *listed) {
    if (workspace.id != space_.id()) continue;
    std::lock_guard lock(root_id_mutex_);
    // Once cached, the list is not asked for again, so a workspace that leaves it later is noticed
    // here only by a handle that has not found its root yet.
    root_id_ = workspace.root_id;
    return workspace.root_id;
  }
  return failed<std::string>(ClientError::api(
      api_error(ErrorCode::WorkspaceAccessRevoked, "spazio di lavoro non più nell'elenco")));
}

http::ApiResult<protocol::AccountStatus> FakeSyncApi::account() {
  auto status =
      run<protocol::AccountStatus>(call(ApiOp::Account), [&] { return model_.account(); });
  // Only a personal handle keeps this root id. On a handle for another space it would be the wrong
  // root, and guard_space would then return it from the cache.
  if (status && space_.kind() == http::Space::Kind::Personal) {
    std::lock_guard lock(root_id_mutex_);
    root_id_ = status->root_id;
  }
  return status;
}

http::ApiResult<protocol::TreePage> FakeSyncApi::tree_page(
    const std::optional<std::string>& page_token) {
  if (auto root = guard_space(); !root) return failed<protocol::TreePage>(root.error());
  ApiCall logged = call(ApiOp::TreePage);
  logged.text = page_token;
  return run<protocol::TreePage>(std::move(logged), [&]() -> ModelResult<protocol::TreePage> {
    // The script is read inside the body, so a Before fault leaves the page queued for the next
    // attempt, while a later fault uses it up.
    if (auto scripted = hooks_->take_tree_page()) return std::move(*scripted);
    return model_.tree_page(space_, page_token);
  });
}

http::ApiResult<protocol::ChangesPage> FakeSyncApi::changes_page(const std::string& cursor,
                                                                 std::uint32_t limit,
                                                                 std::uint32_t wait) {
  if (auto root = guard_space(); !root) return failed<protocol::ChangesPage>(root.error());
  // A limit of 0 is sent as 1 and 5000 as 1000. The log holds the limit as sent, not as the caller
  // gave it.
  const std::uint32_t sent = std::clamp<std::uint32_t>(limit, 1, 1000);
  ApiCall logged = call(ApiOp::ChangesPage);
  logged.text = cursor;
  logged.limit = sent;
  logged.wait = wait;
  return run<protocol::ChangesPage>(std::move(logged), [&]() -> ModelResult<protocol::ChangesPage> {
    if (auto scripted = hooks_->take_changes_page()) return std::move(*scripted);
    return model_.changes_page(space_, cursor, sent, wait);
  });
}

// Needs no root id, so on a new handle this logs a single call.
http::ApiResult<std::string> FakeSyncApi::latest_cursor() {
  return run<std::string>(call(ApiOp::LatestCursor), [&] { return model_.latest_cursor(space_); });
}

http::ApiResult<protocol::Entry> FakeSyncApi::create_folder(const http::FolderRequest& request,
                                                            const std::string& idempotency_key) {
  if (auto root = guard_space(); !root) return failed<protocol::Entry>(root.error());
  ApiCall logged = call(ApiOp::CreateFolder);
  logged.idempotency_key = idempotency_key;
  logged.folder = request;
  // The idempotency key goes to the model as well as the log, so a retry with the same key can be
  // recognized there after its first answer was lost.
  return run<protocol::Entry>(
      std::move(logged), [&] { return model_.create_folder(space_, request, idempotency_key); });
}

http::ApiResult<protocol::UploadSession> FakeSyncApi::open_upload(
    const protocol::UploadOpenRequest& request, const std::string& idempotency_key) {
  if (auto root = guard_space(); !root) return failed<protocol::UploadSession>(root.error());
  ApiCall logged = call(ApiOp::OpenUpload);
  logged.idempotency_key = idempotency_key;
  logged.open = request;
  return run<protocol::UploadSession>(
      std::move(logged), [&] { return model_.open_upload(space_, request, idempotency_key); });
}

http::ApiResult<std::uint64_t> FakeSyncApi::upload_offset(const protocol::UploadId& upload_id) {
  ApiCall logged = call(ApiOp::UploadOffset);
  logged.text = upload_id.text();
  auto offset =
      run<std::uint64_t>(std::move(logged), [&] { return model_.upload_offset(upload_id); });
  // Applies to injected faults as well as the model's errors: an Api error whose code maps to 404
  // or 410 comes out as UploadNotFound. Other errors pass through unchanged.
  if (!offset && offset.error().kind() == ClientError::Kind::Api) {
    // The answer to a HEAD has no body: a server's 404 or 410 reaches the client as its status
    // alone, whatever code the server meant.
    const std::uint16_t status = http_status_for(offset.error().api_error().code);
    if (status == 404 || status == 410) {
      return failed<std::uint64_t>(ClientError::api(api_error(ErrorCode::UploadNotFound)));
    }
  }
  return offset;
}

http::ApiResult<std::uint64_t> FakeSyncApi::upload_chunk(const protocol::UploadId& upload_id,
                                                         std::uint64_t offset,
                                                         std::span<const std::uint8_t> bytes) {
  ApiCall logged = call(ApiOp::UploadChunk);
  logged.text = upload_id.text();
  logged.offset = offset;
  // Bodies are left out unless asked for, so long runs do not keep a copy of every chunk. An empty
  // bytes field in the log therefore does not mean an empty chunk.
  if (hooks_->log_bodies()) logged.bytes.assign(bytes.begin(), bytes.end());
  return run<std::uint64_t>(std::move(logged),
                            [&] { return model_.upload_chunk(upload_id, offset, bytes); });
}

http::ApiResult<protocol::Entry> FakeSyncApi::commit_upload(const protocol::CommitRequest& request,
                                                            const std::string& idempotency_key) {
  // The model finds the upload without being told the space, but the root is still looked up
  // first, so a commit can fail on that lookup.
  if (auto root = guard_space(); !root) return failed<protocol::Entry>(root.error());
  ApiCall logged = call(ApiOp::CommitUpload);
  logged.idempotency_key = idempotency_key;
  logged.text = request.upload_id.text();
  logged.commit = request;
  return run<protocol::Entry>(std::move(logged),
                              [&] { return model_.commit_upload(request, idempotency_key); });
}

http::ApiResult<protocol::Entry> FakeSyncApi::move_node(const http::MoveRequest& request,
                                                        const std::string& idempotency_key) {
  if (auto root = guard_space(); !root) return failed<protocol::Entry>(root.error());
  ApiCall logged = call(ApiOp::MoveNode);
  logged.idempotency_key = idempotency_key;
  logged.move = request;
  return run<protocol::Entry>(std::move(logged),
                              [&] { return model_.move_node(space_, request, idempotency_key); });
}

http::ApiResult<void> FakeSyncApi::trash_node(const http::TrashRequest& request,
                                              const std::string& idempotency_key) {
  ApiCall logged = call(ApiOp::TrashNode);
  logged.idempotency_key = idempotency_key;
  logged.trash = request;
  // There is no root lookup before this, so trashing works as the first request of a handle and
  // logs nothing else.
  return run<void>(std::move(logged),
                   [&] { return model_.trash_node(space_, request, idempotency_key); });
}

http::ApiResult<http::DownloadedContent> FakeSyncApi::download_content(
    const http::DownloadRequest& request) {
  ApiCall logged = call(ApiOp::DownloadContent);
  logged.download = request;
  logged.offset = request.offset;
  logged.size = request.size;
  auto answer = run<ContentAnswer>(std::move(logged),
                                   [&] { return model_.download_content(space_, request); });
  if (!answer) return failed<http::DownloadedContent>(std::move(answer.error()));
  // Compared after run, so the call is logged and any fault has had its turn. If the request names
  // one revision and the model answers with another, the caller gets a conflict and none of the
  // content.
  if (answer->revision != request.revision) {
    // The answer's ETag is the quoted revision; the client refuses it before reading the body.
    return failed<http::DownloadedContent>(ClientError::api(
        download_revision_conflict("\"" + answer->revision.text() + "\"", request.revision)));
  }
  return std::move(answer->content);
}

http::ApiResult<void> FakeSyncApi::report_mass_change(const protocol::MassChangeReport& report) {
  ApiCall logged = call(ApiOp::ReportMassChange);
  logged.mass_change = report;
  return run<void>(std::move(logged), [&] { return model_.report_mass_change(report); });
}

http::ApiResult<protocol::Entry> FakeSyncApi::direct_upload(
    const protocol::DirectUploadMetadata& metadata, std::span<const std::uint8_t> bytes,
    const std::string& idempotency_key) {
  if (auto root = guard_space(); !root) return failed<protocol::Entry>(root.error());
  ApiCall logged = call(ApiOp::DirectUpload);
  logged.idempotency_key = idempotency_key;
  logged.direct = metadata;
  if (hooks_->log_bodies()) logged.bytes.assign(bytes.begin(), bytes.end());
  return run<protocol::Entry>(std::move(logged), [&] {
    // Metadata and bytes arrive in one request here, so a fault after the model ran can leave a
    // finished file behind while the caller sees a failure.
    return model_.direct_upload(space_, metadata, bytes, idempotency_key);
  });
}

http::ApiResult<protocol::TrashPage> FakeSyncApi::trash_page(
    std::uint32_t limit, const std::optional<std::string>& cursor) {
  // Only the lower bound is applied, unlike in changes_page: 0 becomes 1, but 5000 reaches the
  // model as 5000.
  const std::uint32_t sent = std::max<std::uint32_t>(limit, 1);
  ApiCall logged = call(ApiOp::TrashPage);
  logged.limit = sent;
  logged.text = cursor;
  return run<protocol::TrashPage>(std::move(logged),
                                  [&] { return model_.trash_page(space_, sent, cursor); });
}

http::ApiResult<std::vector<protocol::TrashRestoreResult>> FakeSyncApi::restore_from_trash(
    std::span<const std::string> ids, const std::string& idempotency_key) {
  using Results = std::vector<protocol::TrashRestoreResult>;
  if (auto root = guard_space(); !root) return failed<Results>(root.error());
  ApiCall logged = call(ApiOp::RestoreFromTrash);
  logged.idempotency_key = idempotency_key;
  logged.ids.assign(ids.begin(), ids.end());
  return run<Results>(std::move(logged), [&] {
    auto answer = model_.restore_from_trash(space_, ids, idempotency_key);
    // The edit changes what the caller is told after the model has done the restore, so a test can
    // make the two disagree. It is skipped when the model refuses the request.
    if (answer) hooks_->edit_restore(*answer);
    return answer;
  });
}

http::ApiResult<std::vector<protocol::WorkspaceInfo>> FakeSyncApi::workspaces() {
  // Must not call guard_space, which itself uses this list to find a workspace's root and would
  // recurse.
  return run<std::vector<protocol::WorkspaceInfo>>(call(ApiOp::Workspaces),
                                                   [&] { return model_.workspaces(); });
}

http::SyncApiHandle FakeSyncApi::for_workspace(const std::string& workspace_id) {
  ApiCall logged = call(ApiOp::ForWorkspace);
  logged.text = workspace_id;
  (void)hooks_->enter(std::move(logged));
  // The result of enter is dropped, so a fault cannot fail the making of a handle, though latency
  // and gates still hold it up. The id is not checked here either: an unknown workspace fails at
  // the new handle's first guarded call.
  return std::shared_ptr<FakeSyncApi>(
      new FakeSyncApi(model_, clock_, hooks_, http::Space::workspace(workspace_id), std::nullopt));
}

http::ApiResult<std::vector<protocol::SharedFolder>> FakeSyncApi::shared_folders() {
  return run<std::vector<protocol::SharedFolder>>(call(ApiOp::SharedFolders),
                                                  [&] { return model_.shared_folders(); });
}

http::SyncApiHandle FakeSyncApi::for_shared(const std::string& share_id) {
  ApiCall logged = call(ApiOp::ForShared);
  logged.text = share_id;
  (void)hooks_->enter(std::move(logged));
  // A malformed id gives a null handle, but the attempt is already in the log by then.
  if (!http::is_share_id(share_id)) return nullptr;
  // The root id is known from the start, so guarded calls on this handle make no lookup request of
  // their own.
  return std::shared_ptr<FakeSyncApi>(
      new FakeSyncApi(model_, clock_, hooks_, http::Space::shared(share_id), "0"));
}

http::ApiResult<protocol::RansomwareList> FakeSyncApi::ransomware_list() {
  return run<protocol::RansomwareList>(call(ApiOp::RansomwareList),
                                       [&] { return model_.ransomware_list(); });
}

http::ApiResult<http::RansomwareFetch> FakeSyncApi::ransomware_list_if_changed(
    const std::optional<std::string>& etag) {
  ApiCall logged = call(ApiOp::RansomwareListIfChanged);
  logged.text = etag;
  auto fetch = run<http::RansomwareFetch>(std::move(logged),
                                          [&] { return model_.ransomware_list_if_changed(etag); });
  // A 304 answer is dropped unread: the client keeps no ETag from it.
  if (fetch && fetch->unchanged()) fetch->etag.reset();
  return fetch;
}

http::ApiResult<protocol::SecurityPauseResult> FakeSyncApi::report_security_pause(
    const protocol::SecurityPauseReport& report) {
  ApiCall logged = call(ApiOp::ReportSecurityPause);
  logged.security_pause = report;
  return run<protocol::SecurityPauseResult>(std::move(logged),
                                            [&] { return model_.report_security_pause(report); });
}

http::ApiResult<std::optional<protocol::PleskBackupFolder>> FakeSyncApi::plesk_backup() {
  // An account without such a folder is a success holding none, not an error.
  return run<std::optional<protocol::PleskBackupFolder>>(call(ApiOp::PleskBackup),
                                                         [&] { return model_.plesk_backup(); });
}

http::SyncApiHandle FakeSyncApi::for_plesk_backup() {
  (void)hooks_->enter(call(ApiOp::ForPleskBackup));
  return std::shared_ptr<FakeSyncApi>(
      new FakeSyncApi(model_, clock_, hooks_, http::Space::plesk_backup(), "0"));
}

http::ApiResult<void> FakeSyncApi::confirm_wipe_done(const protocol::WipeDoneReport& report) {
  ApiCall logged = call(ApiOp::ConfirmWipeDone);
  logged.wipe_done = report;
  return run<void>(std::move(logged), [&] { return model_.confirm_wipe_done(report); });
}

http::ApiResult<void> FakeSyncApi::logout() {
  // The cached root id survives a logout, so later guarded calls on this handle do not ask for the
  // account again.
  return run<void>(call(ApiOp::Logout), [&] { return model_.logout(); });
}

}  // namespace test_support
