/*
 * Turns the operations on one space into authorised HTTP requests and their answers into records
 * or errors. Requests all pass through send_authorized, which supplies the token, repeats a
 * request once after a refused token and turns a 403 into an error; the callers above it read
 * whatever other status comes back. Clients made for a workspace, a share or the backup share one
 * ApiClient, so a refresh or a sign-out affects them all. Each keeps its own root id, guarded by a
 * mutex.
 */
#include "http/client/space_client.h"

#include <algorithm>

#include "http/client/space_client_detail.h"
#include "http/core/answers.h"
#include "platform/check.h"
#include "protocol/compact_json.h"
#include "protocol/latest_cursor.h"
#include "protocol/ransomware.h"

namespace http {
namespace {

using protocol::ClientError;
using protocol::ErrorCode;

// The longest ETag worth keeping; a longer one is not a tag this server means to match.
constexpr std::size_t kEtagMaxBytes = 200;

using space_detail::failed;
using space_detail::is_success;

// The kind is tested first, so api_error() is read only from an error of kind Api; a network
// failure simply gives false.
bool has_code(const ClientError& error, ErrorCode code) {
  return error.kind() == ClientError::Kind::Api && error.api_error().code == code;
}

// name=value pairs joined by "&", each side encoded as a path segment is.
std::string query_text(const QueryPairs& query) {
  std::string text;
  for (const auto& [name, value] : query) {
    // The first pair brings the "?", so an empty query adds nothing to the URL. One pair gives
    // "?a=1", two give "?a=1&b=2".
    text += text.empty() ? '?' : '&';
    text += encode_segment(name);
    text += '=';
    text += encode_segment(value);
  }
  return text;
}

std::vector<std::string> segments(std::initializer_list<const char*> words) {
  return std::vector<std::string>(words.begin(), words.end());
}

}  // namespace

// The body becomes text once, here, so a request repeated after a 401 sends the same bytes as the
// first.
RequestKind RequestKind::post_json(const nlohmann::json& body) {
  return RequestKind(Code::PostJson, protocol::compact_json(body));
}

RequestKind RequestKind::patch_json(const nlohmann::json& body) {
  return RequestKind(Code::PatchJson, protocol::compact_json(body));
}

// Keeps a view and copies nothing: the caller's bytes must stay alive and unchanged until
// send_authorized returns, including a possible second attempt.
RequestKind RequestKind::patch_bytes(std::span<const std::uint8_t> bytes) {
  RequestKind kind(Code::PatchBytes, {});
  kind.bytes_ = bytes;
  return kind;
}

RequestKind RequestKind::post_bytes(std::span<const std::uint8_t> bytes) {
  RequestKind kind(Code::PostBytes, {});
  kind.bytes_ = bytes;
  return kind;
}

transport::Method RequestKind::method() const {
  // There is no default label, so a compiler can warn when a new code is not handled. The return
  // after the switch is for a value outside the listed codes.
  switch (code_) {
    case Code::Get:
      return transport::Method::Get;
    case Code::Head:
      return transport::Method::Head;
    case Code::Delete:
      return transport::Method::Delete;
    case Code::PostJson:
    case Code::PostBytes:
      return transport::Method::Post;
    case Code::PatchJson:
    case Code::PatchBytes:
      return transport::Method::Patch;
  }
  return transport::Method::Get;
}

// The view points into this object for JSON and into the caller's buffer for bytes, so both must
// outlive the request built from it.
std::string_view RequestKind::body() const {
  if (is_json()) return json_text_;
  return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

SpaceClient::SpaceClient(Space space, std::shared_ptr<ApiClient> api,
                         std::optional<std::string> root_id)
    : space_(std::move(space)), api_(std::move(api)), root_id_cache_(std::move(root_id)) {
  // Tests the member, because the parameter has already been moved from.
  CHECK(api_ != nullptr, "a space client needs its account's client");
}

std::expected<std::shared_ptr<SpaceClient>, ClientError> ApiClient::new_(
    std::string_view address, HttpClientConfig config,
    std::shared_ptr<protocol::CredentialStore> store) {
  return new_(address, std::move(config), std::move(store), ClientEnvironment::system());
}

std::expected<std::shared_ptr<SpaceClient>, ClientError> ApiClient::new_(
    std::string_view address, HttpClientConfig config,
    std::shared_ptr<protocol::CredentialStore> store, ClientEnvironment environment) {
  auto api = create(address, std::move(config), std::move(store), std::move(environment));
  if (!api) return failed<std::shared_ptr<SpaceClient>>(std::move(api.error()));
  // The first client is always the personal space, with no root id yet; clients for other spaces
  // are derived from it.
  return std::make_shared<SpaceClient>(Space::personal(), std::move(*api));
}

// Method, URL and body are built once and only the headers are rebuilt for each attempt. The loop
// runs at most twice: a first 401 about the token leads to a refresh and one repeat, while a
// second 401 falls through and goes back to the caller unread. Failures to send are returned at
// once without a repeat.
std::expected<transport::Response, ClientError> SpaceClient::send_authorized(
    const RequestKind& kind, std::span<const std::string> path, const QueryPairs& query,
    const HeaderPairs& headers) {
  HttpCore& core = api_->core();
  // Gives a save still owed to the keychain its chance on ordinary traffic; it does not wait for a
  // running refresh.
  api_->retry_keychain_save();
  // Read before the token, so a refresh that ends between the two calls counts as later than this
  // epoch and is not overlooked.
  const std::uint64_t epoch = api_->refresh_epoch();
  auto token = api_->ensure_fresh_token(epoch);
  if (!token) return failed<transport::Response>(std::move(token.error()));

  const std::vector<std::string_view> views(path.begin(), path.end());
  auto endpoint = core.endpoint_url(views);
  if (!endpoint) return failed<transport::Response>(std::move(endpoint.error()));
  transport::Request request;
  request.method = kind.method();
  request.url = std::move(*endpoint) + query_text(query);
  request.body = kind.body();

  for (int attempt = 1;; ++attempt) {
    // The one place the bearer text exists outside the token cache and the store.
    request.headers = {{"Authorization", "Bearer " + *token},
                       {"Accept", "application/json"},
                       {"Accept-Language", core.config().language},
                       {"X-Client-Version", core.config().client_version}};
    // The caller's headers follow the client's four. Only JSON gets a Content-Type below, so
    // whoever sends bytes must pass one here.
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    if (kind.is_json()) request.headers.emplace_back("Content-Type", kJsonContentType);

    auto answer = core.send(request);
    if (!answer) return answer;
    if (answer->status() == 401 && attempt == 1) {
      ClientError error = read_response(*answer);
      // Any other code means a new token would not help. The body has been read by now, so the
      // result is the error and not the answer.
      if (!has_code(error, ErrorCode::TokenExpired) &&
          !has_code(error, ErrorCode::Unauthenticated)) {
        return failed<transport::Response>(std::move(error));
      }
      // The connection goes back to the pool before the wait for a refresh, which may last
      // close to a minute.
      { const transport::Response read = std::move(*answer); }
      std::expected<std::string, ClientError> fresh;
      {
        // The inner block releases the run before the request is sent again, so other threads
        // queue only for the refresh itself.
        RefreshRun run = api_->lock_refresh();
        // The refused token and its epoch go along so that a thread which queued behind another's
        // run takes that run's result, be it a token or a failure, without a second refresh
        // request.
        fresh = api_->refresh_session(run, *token, epoch);
      }
      if (!fresh) return failed<transport::Response>(std::move(fresh.error()));
      token = std::move(fresh);
      continue;
    }
    // Checked on both attempts. A 403 always ends as an error: a revoked device also loses its
    // stored credentials, and a wipe order is replaced by whatever check_wipe_request makes of it.
    if (answer->status() == 403) {
      ClientError error = read_response(*answer);
      if (has_code(error, ErrorCode::DeviceRevoked)) {
        api_->delete_credentials();
      } else if (has_code(error, ErrorCode::DeviceWipe)) {
        error = api_->check_wipe_request(std::move(error));
      }
      return failed<transport::Response>(std::move(error));
    }
    return std::move(*answer);
  }
}

std::optional<std::string> SpaceClient::cached_root_id() const {
  // Returns a copy made under the lock, so a thread storing a new id cannot change it under the
  // reader.
  const std::lock_guard lock(root_id_mutex_);
  return root_id_cache_;
}

void SpaceClient::cache_root_id(std::string root_id) {
  const std::lock_guard lock(root_id_mutex_);
  root_id_cache_ = std::move(root_id);
}

// Finds the space's root id, at the cost of a request only when it is not cached: a shared folder
// and the backup have the fixed id "0", the personal space asks for the account, and a workspace
// is looked up in the list.
ApiResult<std::string> SpaceClient::guard_space() {
  if (auto cached = cached_root_id()) return std::move(*cached);
  switch (space_.kind()) {
    case Space::Kind::Shared:
    case Space::Kind::PleskBackup:
      return std::string("0");
    case Space::Kind::Personal: {
      // account() caches the id itself for a personal space, so this branch does not.
      auto status = account();
      if (!status) return failed<std::string>(std::move(status.error()));
      return std::move(status->root_id);
    }
    case Space::Kind::Workspace:
      break;
  }
  auto listed = workspaces();
  if (!listed) return failed<std::string>(std::move(listed.error()));
  const auto found = std::find_if(
      listed->begin(), listed->end(),
      [&](const protocol::WorkspaceInfo& workspace) { return workspace.id == space_.id(); });
  // A workspace missing from the list, or an empty list, is reported as revoked access. The error
  // is made here; the request itself succeeded.
  if (found == listed->end()) {
    protocol::ApiError error;
    error.code = ErrorCode::WorkspaceAccessRevoked;
    error.message = "spazio di lavoro non più nell'elenco";
    return failed<std::string>(ClientError::api(std::move(error)));
  }
  // The copy for the cache has to come before the move in the next line, which empties the string.
  cache_root_id(found->root_id);
  return std::move(found->root_id);
}

template <typename R>
ApiResult<R> SpaceClient::get_record(std::span<const std::string> path) {
  auto answer = send_authorized(RequestKind::get(), path);
  if (!answer) return failed<R>(std::move(answer.error()));
  return read_record_response<R>(*answer);
}

ApiResult<void> SpaceClient::send_without_answer(const RequestKind& kind,
                                                 std::span<const std::string> path,
                                                 const QueryPairs& query,
                                                 const HeaderPairs& headers) {
  auto answer = send_authorized(kind, path, query, headers);
  if (!answer) return failed<void>(std::move(answer.error()));
  // A success is reported without reading its body; only a refusal is read, to build the error.
  if (!is_success(*answer)) return failed<void>(read_response(*answer));
  return {};
}

ApiResult<nlohmann::json> SpaceClient::send_reading_json(const RequestKind& kind,
                                                         std::span<const std::string> path,
                                                         const QueryPairs& query,
                                                         const HeaderPairs& headers) {
  auto answer = send_authorized(kind, path, query, headers);
  if (!answer) return failed<nlohmann::json>(std::move(answer.error()));
  return read_json_response(*answer);
}

std::vector<std::string> SpaceClient::space_path(std::initializer_list<std::string> tail) const {
  const std::vector<std::string> segments(tail);
  // The prefix depends on the space, so the same operation reaches a different path for each.
  // Account-wide operations use segments() instead and have one path for all clients.
  return space_.write_path_prefix(segments);
}

ApiResult<protocol::AccountStatus> SpaceClient::account() {
  auto status = get_record<protocol::AccountStatus>(segments({"account"}));
  // The status carries the personal space's root. A workspace client may call this too, and
  // caching the id there would give it the wrong root.
  if (status && space_.kind() == Space::Kind::Personal) cache_root_id(status->root_id);
  return status;
}

ApiResult<std::string> SpaceClient::latest_cursor() {
  auto cursor = get_record<protocol::LatestCursor>(space_path({"changes", "latest"}));
  if (!cursor) return failed<std::string>(std::move(cursor.error()));
  return std::move(cursor->cursor);
}

ApiResult<std::vector<protocol::WorkspaceInfo>> SpaceClient::workspaces() {
  auto list = get_record<protocol::WorkspaceList>(segments({"workspaces"}));
  if (!list) return failed<std::vector<protocol::WorkspaceInfo>>(std::move(list.error()));
  return std::move(list->workspaces);
}

SyncApiHandle SpaceClient::for_workspace(const std::string& workspace_id) {
  // No root id is passed, so the first guard_space() has to list the workspaces, and that is also
  // where an unknown id comes to light.
  return std::make_shared<SpaceClient>(Space::workspace(workspace_id), api_);
}

ApiResult<std::vector<protocol::SharedFolder>> SpaceClient::shared_folders() {
  auto list = get_record<protocol::SharedList>(segments({"shared"}));
  if (!list) return failed<std::vector<protocol::SharedFolder>>(std::move(list.error()));
  return std::move(list->shared);
}

SyncApiHandle SpaceClient::for_shared(const std::string& share_id) {
  // A malformed id gives a null handle and no request, so the caller must test the result before
  // using it.
  if (!is_share_id(share_id)) return nullptr;
  return std::make_shared<SpaceClient>(Space::shared(share_id), api_, "0");
}

ApiResult<protocol::RansomwareList> SpaceClient::ransomware_list() {
  return get_record<protocol::RansomwareList>(segments({"ransomware-list"}));
}

// Pass the tag from the previous fetch to make the request conditional. With no tag the list is
// requested in full.
ApiResult<RansomwareFetch> SpaceClient::ransomware_list_if_changed(
    const std::optional<std::string>& etag) {
  HeaderPairs headers;
  if (etag) headers.emplace_back("If-None-Match", *etag);
  auto answer = send_authorized(RequestKind::get(), segments({"ransomware-list"}), {}, headers);
  if (!answer) return failed<RansomwareFetch>(std::move(answer.error()));
  // Must come before the body is read, since a 304 carries none. The default fetch tells the
  // caller to keep the list and tag it has.
  if (answer->status() == 304) return RansomwareFetch{};
  RansomwareFetch fetch;
  // A tag that is absent, unprintable, empty or over 200 bytes is dropped without failing the
  // call. The list still comes back, and the next request is then unconditional.
  if (const auto tag = printable_header(answer->header("ETag"));
      tag && !tag->empty() && tag->size() <= kEtagMaxBytes) {
    fetch.etag = std::string(*tag);
  }
  auto list = read_ransomware_list(*answer);
  if (!list) return failed<RansomwareFetch>(std::move(list.error()));
  fetch.list = std::move(*list);
  return fetch;
}

ApiResult<protocol::SecurityPauseResult> SpaceClient::report_security_pause(
    const protocol::SecurityPauseReport& report) {
  const RequestKind kind = RequestKind::post_json(report.to_json_value());
  auto answer = send_authorized(kind, segments({"security-pause"}));
  if (!answer) return failed<protocol::SecurityPauseResult>(std::move(answer.error()));
  return read_record_response<protocol::SecurityPauseResult>(*answer);
}

ApiResult<void> SpaceClient::report_mass_change(const protocol::MassChangeReport& report) {
  return send_without_answer(RequestKind::post_json(report.to_json_value()),
                             segments({"reports", "mass-change"}));
}

ApiResult<std::optional<protocol::PleskBackupFolder>> SpaceClient::plesk_backup() {
  auto info = get_record<protocol::PleskBackupInfo>(segments({"plesk-backup"}));
  if (!info) return failed<std::optional<protocol::PleskBackupFolder>>(std::move(info.error()));
  return std::move(info->plesk_backup);
}

SyncApiHandle SpaceClient::for_plesk_backup() {
  return std::make_shared<SpaceClient>(Space::plesk_backup(), api_, "0");
}

ApiResult<void> SpaceClient::confirm_wipe_done(const protocol::WipeDoneReport& report) {
  return send_without_answer(RequestKind::post_json(report.to_json_value()),
                             segments({"device", "wipe-done"}));
}

ApiResult<void> SpaceClient::logout() {
  const RequestKind kind = RequestKind::post_json(nlohmann::json::object());
  // Sent before the credentials are deleted, because the request needs the token. The caller can
  // therefore get an error and be signed out on this device all the same.
  auto answer = send_authorized(kind, segments({"auth", "logout"}));
  // Signed out here whatever the server said: a user who signs out must not stay signed in
  // because the server could not be reached.
  api_->delete_credentials();
  if (!answer) return failed<void>(std::move(answer.error()));
  if (!is_success(*answer)) return failed<void>(read_response(*answer));
  return {};
}

}  // namespace http
