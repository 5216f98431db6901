// The sync API client of one space of a signed-in account: the `SyncApi` the engines, the fleet
// and the service call. It binds the account's shared `ApiClient` (token, refresh, pacing,
// proxies) to one space and keeps the space's root id once resolved.
//
// Every request with a bearer token goes through `send_authorized`: a fresh token, pacing, the
// proxy router's current agent, and one refresh and repeat after the server refused the token;
// a revoked device deletes the stored session, a wipe answer goes to the remote-wipe check.
// Nothing else is retried here: time-outs, 429 and 5xx answers go back to the caller.
//
// The root-id guard. Operations that write into or read from the space's tree resolve its root
// id first (`guard_space`): shares and the Plesk backup folder are rooted at "0"; the personal
// space takes it from the account status, which every successful `account` call on it stores;
// a workspace from its entry in the workspace list, read until one resolution succeeds. A
// workspace no longer listed stops the operation before anything is sent.
//
// Safe to share between threads; `root_id_mutex_` guards the cached root id and is never held
// while a request is in flight.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client/api_client.h"
#include "http/sync_api.h"
#include "http/transport/agent.h"

namespace http {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The method and body of an authorised request. A JSON body goes out as compact text with
// members in ascending byte order; bytes go out as they are, their Content-Type among the
// operation's extra headers. The bytes are not copied: they must outlive the answer's reading.
class RequestKind {
 public:
  enum class Code : std::uint8_t { Get, Head, Delete, PostJson, PatchJson, PatchBytes, PostBytes };

  static RequestKind get() { return RequestKind(Code::Get, {}); }
  static RequestKind head() { return RequestKind(Code::Head, {}); }
  static RequestKind delete_() { return RequestKind(Code::Delete, {}); }
  static RequestKind post_json(const nlohmann::json& body);
  static RequestKind patch_json(const nlohmann::json& body);
  static RequestKind patch_bytes(std::span<const std::uint8_t> bytes);
  static RequestKind post_bytes(std::span<const std::uint8_t> bytes);

  Code code() const { return code_; }
  transport::Method method() const;
  bool is_json() const { return code_ == Code::PostJson || code_ == Code::PatchJson; }
  // The body as sent; empty for the kinds without one.
  std::string_view body() const;

 private:
  RequestKind(Code code, std::string json_text) : code_(code), json_text_(std::move(json_text)) {}

  Code code_;
  std::string json_text_;
  std::span<const std::uint8_t> bytes_;
};

class SpaceClient final : public SyncApi {
 public:
  // A client of `space` on the account's shared client, with the root id already known or not.
  SpaceClient(Space space, std::shared_ptr<ApiClient> api,
              std::optional<std::string> root_id = std::nullopt);

  const Space& space() const { return space_; }
  // The account's client, for what is not part of SyncApi: the session, the wipe flags.
  ApiClient& api() const { return *api_; }
  const std::shared_ptr<ApiClient>& shared_api() const { return api_; }

  // The answer, unread, to an authorised request for the endpoint of `path` (segments, each
  // encoded on its own) with `query` appended and `headers` after the four every request
  // carries: Authorization, Accept, Accept-Language, X-Client-Version. A refused token is
  // refreshed once and the request sent again; a 401 after that is given back unread. The
  // errors: no token to be had, a path segment refused, a transport failure, a 401 that is not
  // about the token, and every 403.
  [[nodiscard]] std::expected<transport::Response, protocol::ClientError> send_authorized(
      const RequestKind& kind, std::span<const std::string> path, const QueryPairs& query = {},
      const HeaderPairs& headers = {});

  // The space's root id, resolved as the header says.
  [[nodiscard]] ApiResult<std::string> guard_space();
  // The root id this client holds, if it has resolved one.
  std::optional<std::string> cached_root_id() const;
  // The one entry of a write's success answer, completed against the space's root id and then
  // decoded; the root id is resolved first and its failure returned.
  [[nodiscard]] ApiResult<protocol::Entry> read_entry_response(nlohmann::json value);

  ApiResult<protocol::AccountStatus> account() override;
  ApiResult<protocol::TreePage> tree_page(const std::optional<std::string>& page_token) override;
  ApiResult<protocol::ChangesPage> changes_page(const std::string& cursor, std::uint32_t limit,
                                                std::uint32_t wait) override;
  ApiResult<std::string> latest_cursor() override;
  ApiResult<protocol::Entry> create_folder(const FolderRequest& request,
                                           const std::string& idempotency_key) override;
  ApiResult<protocol::UploadSession> open_upload(const protocol::UploadOpenRequest& request,
                                                 const std::string& idempotency_key) override;
  ApiResult<std::uint64_t> upload_offset(const protocol::UploadId& upload_id) override;
  ApiResult<std::uint64_t> upload_chunk(const protocol::UploadId& upload_id, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) override;
  ApiResult<protocol::Entry> commit_upload(const protocol::CommitRequest& request,
                                           const std::string& idempotency_key) override;
  ApiResult<protocol::Entry> move_node(const MoveRequest& request,
                                       const std::string& idempotency_key) override;
  ApiResult<void> trash_node(const TrashRequest& request,
                             const std::string& idempotency_key) override;
  ApiResult<DownloadedContent> download_content(const DownloadRequest& request) override;
  ApiResult<void> report_mass_change(const protocol::MassChangeReport& report) override;
  ApiResult<protocol::Entry> direct_upload(const protocol::DirectUploadMetadata& metadata,
                                           std::span<const std::uint8_t> bytes,
                                           const std::string& idempotency_key) override;
  ApiResult<protocol::TrashPage> trash_page(std::uint32_t limit,
                                            const std::optional<std::string>& cursor) override;
  ApiResult<std::vector<protocol::TrashRestoreResult>> restore_from_trash(
      std::span<const std::string> ids, const std::string& idempotency_key) override;
  ApiResult<std::vector<protocol::WorkspaceInfo>> workspaces() override;
  SyncApiHandle for_workspace(const std::string& workspace_id) override;
  ApiResult<std::vector<protocol::SharedFolder>> shared_folders() override;
  SyncApiHandle for_shared(const std::string& share_id) override;
  ApiResult<protocol::RansomwareList> ransomware_list() override;
  ApiResult<RansomwareFetch> ransomware_list_if_changed(
      const std::optional<std::string>& etag) override;
  ApiResult<protocol::SecurityPauseResult> report_security_pause(
      const protocol::SecurityPauseReport& report) override;
  ApiResult<std::optional<protocol::PleskBackupFolder>> plesk_backup() override;
  SyncApiHandle for_plesk_backup() override;
  ApiResult<void> confirm_wipe_done(const protocol::WipeDoneReport& report) override;
  ApiResult<void> logout() override;

 private:
  // GET of an account-level `path`, decoded as record R.
  template <typename R>
  ApiResult<R> get_record(std::span<const std::string> path);
  // An authorised request whose success answer is not read.
  ApiResult<void> send_without_answer(const RequestKind& kind, std::span<const std::string> path,
                                      const QueryPairs& query = {},
                                      const HeaderPairs& headers = {});
  // An authorised request whose success answer is read as one JSON value.
  ApiResult<nlohmann::json> send_reading_json(const RequestKind& kind,
                                              std::span<const std::string> path,
                                              const QueryPairs& query = {},
                                              const HeaderPairs& headers = {});
  // `tail` under this client's space prefix.
  std::vector<std::string> space_path(std::initializer_list<std::string> tail) const;
  void cache_root_id(std::string root_id);

  const Space space_;
  const std::shared_ptr<ApiClient> api_;
  mutable std::mutex root_id_mutex_;  // guards root_id_cache_
  std::optional<std::string> root_id_cache_;
};

}  // namespace http
