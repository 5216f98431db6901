// The sync API of the archive server as the rest of the system sees it: one interface through
// which the engines, the fleet and the service do all their work with the server except signing
// in. An object addresses one space of the archive (the personal archive, a workspace, a folder
// shared with the user, or the organisation's Plesk backup folder); the binding operations hand
// out objects for the other spaces of the same account.
//
// Objects are held through `SyncApiHandle` and called from any thread, any number of calls at
// once; each call blocks its thread until the answer or the failure. Every operation gives its
// result or the `protocol::ClientError` of the failure.
//
// Idempotency keys are made by the caller, one per planned remote operation, and passed again
// unchanged whenever that operation is repeated, so that the server recognises the repeat.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/account_status.h"
#include "protocol/client_error.h"
#include "protocol/entry.h"
#include "protocol/ids.h"
#include "protocol/pages.h"
#include "protocol/plesk_backup.h"
#include "protocol/ransomware.h"
#include "protocol/report_bodies.h"
#include "protocol/shared_folder.h"
#include "protocol/trash.h"
#include "protocol/upload_bodies.h"
#include "protocol/upload_session.h"
#include "protocol/workspace.h"

namespace http {

template <class T>
using ApiResult = std::expected<T, protocol::ClientError>;

// Which part of the archive a client addresses. A plain value, copied freely; ordered so it can
// key a map.
class Space {
 public:
  enum class Kind : std::uint8_t { Personal, Workspace, Shared, PleskBackup };

  static Space personal() { return Space(Kind::Personal, {}); }
  static Space workspace(std::string workspace_id) {
    return Space(Kind::Workspace, std::move(workspace_id));
  }
  static Space shared(std::string share_id) { return Space(Kind::Shared, std::move(share_id)); }
  static Space plesk_backup() { return Space(Kind::PleskBackup, {}); }

  Kind kind() const { return kind_; }
  // The workspace's or the share's id; empty for the personal and the Plesk backup space.
  const std::string& id() const { return id_; }

  // The request path segments of this space followed by `segments`: nothing for the personal
  // space, "workspaces" and the id, "shared" and the id, or "plesk-backup".
  std::vector<std::string> write_path_prefix(std::span<const std::string> segments) const;

  // "personal", "workspace 12", "shared 0042", "plesk-backup": for logs and test failures.
  std::string text() const;

  friend bool operator==(const Space&, const Space&) = default;
  friend std::strong_ordering operator<=>(const Space& a, const Space& b) {
    if (auto order = a.kind_ <=> b.kind_; order != 0) return order;
    return a.id_.compare(b.id_) <=> 0;
  }

 private:
  Space(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

  Kind kind_;
  std::string id_;
};

struct FolderRequest {
  protocol::NodeId parent_id;
  std::string name;
  friend bool operator==(const FolderRequest&, const FolderRequest&) = default;
};

struct MoveRequest {
  protocol::NodeId node_id;
  protocol::Revision if_match;  // the node's revision as the caller knows it
  protocol::NodeId new_parent_id;
  std::string new_name;
  friend bool operator==(const MoveRequest&, const MoveRequest&) = default;
};

struct TrashRequest {
  protocol::NodeId node_id;
  protocol::Revision if_match;
  std::optional<std::string> operation_id;
  bool recursive = false;
  friend bool operator==(const TrashRequest&, const TrashRequest&) = default;
};

// The content from `offset` up to `size`. The engine asks for one chunk at a time and passes the
// chunk's end as `size`; the answer never holds more than `size - offset` bytes.
struct DownloadRequest {
  protocol::NodeId node_id;
  protocol::Revision revision;  // the server refuses another revision with conflict
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const DownloadRequest&, const DownloadRequest&) = default;
};

struct DownloadedContent {
  std::vector<std::uint8_t> data;     // from the request's offset on
  std::uint64_t total_size = 0;       // the whole content's size, as the answer states it
  std::optional<std::string> sha256;  // of the whole content: trimmed, ASCII lower-case
  friend bool operator==(const DownloadedContent&, const DownloadedContent&) = default;
};

// The answer to a conditional fetch of the ransomware list: unchanged since the ETag the caller
// holds, or the list with the ETag to send next time (none when the server gave no usable one).
struct RansomwareFetch {
  std::optional<protocol::RansomwareList> list;  // none: unchanged
  std::optional<std::string> etag;

  bool unchanged() const { return !list.has_value(); }
  friend bool operator==(const RansomwareFetch&, const RansomwareFetch&) = default;
};

// Whether `id` names a share as the server names them: one or more ASCII digits.
bool is_share_id(std::string_view id);

class SyncApi;
// Shared by every holder; the object lives as long as its last handle.
using SyncApiHandle = std::shared_ptr<SyncApi>;

// Safe to share between threads: every operation may be called from any thread at once.
class SyncApi {
 public:
  virtual ~SyncApi() = default;

  // The account behind every space; on the personal space also the source of its root id.
  [[nodiscard]] virtual ApiResult<protocol::AccountStatus> account() = 0;
  // One page of the space's whole tree; no token asks for the first.
  [[nodiscard]] virtual ApiResult<protocol::TreePage> tree_page(
      const std::optional<std::string>& page_token) = 0;
  // Changes after `cursor`; `limit` is clamped to 1..1000, `wait` (seconds) lets the server
  // hold the answer until something changes. An expired cursor fails with cursor_expired.
  [[nodiscard]] virtual ApiResult<protocol::ChangesPage> changes_page(const std::string& cursor,
                                                                      std::uint32_t limit,
                                                                      std::uint32_t wait) = 0;
  [[nodiscard]] virtual ApiResult<std::string> latest_cursor() = 0;
  [[nodiscard]] virtual ApiResult<protocol::Entry> create_folder(
      const FolderRequest& request, const std::string& idempotency_key) = 0;
  [[nodiscard]] virtual ApiResult<protocol::UploadSession> open_upload(
      const protocol::UploadOpenRequest& request, const std::string& idempotency_key) = 0;
  // The bytes the session holds; a session the server no longer knows fails with
  // upload_not_found.
  [[nodiscard]] virtual ApiResult<std::uint64_t> upload_offset(
      const protocol::UploadId& upload_id) = 0;
  // The offset after the chunk as the server answers it; a chunk at another offset than the
  // session's fails with offset_mismatch, carrying current_offset when the server gives it.
  [[nodiscard]] virtual ApiResult<std::uint64_t> upload_chunk(
      const protocol::UploadId& upload_id, std::uint64_t offset,
      std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual ApiResult<protocol::Entry> commit_upload(
      const protocol::CommitRequest& request, const std::string& idempotency_key) = 0;
  [[nodiscard]] virtual ApiResult<protocol::Entry> move_node(
      const MoveRequest& request, const std::string& idempotency_key) = 0;
  [[nodiscard]] virtual ApiResult<void> trash_node(const TrashRequest& request,
                                                   const std::string& idempotency_key) = 0;
  // A revision that is no longer current fails with conflict.
  [[nodiscard]] virtual ApiResult<DownloadedContent> download_content(
      const DownloadRequest& request) = 0;
  [[nodiscard]] virtual ApiResult<void> report_mass_change(
      const protocol::MassChangeReport& report) = 0;
  [[nodiscard]] virtual ApiResult<protocol::Entry> direct_upload(
      const protocol::DirectUploadMetadata& metadata, std::span<const std::uint8_t> bytes,
      const std::string& idempotency_key) = 0;
  [[nodiscard]] virtual ApiResult<protocol::TrashPage> trash_page(
      std::uint32_t limit, const std::optional<std::string>& cursor) = 0;
  [[nodiscard]] virtual ApiResult<std::vector<protocol::TrashRestoreResult>> restore_from_trash(
      std::span<const std::string> ids, const std::string& idempotency_key) = 0;
  [[nodiscard]] virtual ApiResult<std::vector<protocol::WorkspaceInfo>> workspaces() = 0;
  // A client of the same account bound to the workspace; the id is not checked here.
  [[nodiscard]] virtual SyncApiHandle for_workspace(const std::string& workspace_id) = 0;
  [[nodiscard]] virtual ApiResult<std::vector<protocol::SharedFolder>> shared_folders() = 0;
  // A client bound to the share; null when the id is not all decimal digits.
  [[nodiscard]] virtual SyncApiHandle for_shared(const std::string& share_id) = 0;
  [[nodiscard]] virtual ApiResult<protocol::RansomwareList> ransomware_list() = 0;
  // `etag` is the one a previous fetch gave, sent back exactly as given.
  [[nodiscard]] virtual ApiResult<RansomwareFetch> ransomware_list_if_changed(
      const std::optional<std::string>& etag) = 0;
  [[nodiscard]] virtual ApiResult<protocol::SecurityPauseResult> report_security_pause(
      const protocol::SecurityPauseReport& report) = 0;
  [[nodiscard]] virtual ApiResult<std::optional<protocol::PleskBackupFolder>> plesk_backup() = 0;
  // A client bound to the Plesk backup folder; a decorating client may give null.
  [[nodiscard]] virtual SyncApiHandle for_plesk_backup() = 0;
  [[nodiscard]] virtual ApiResult<void> confirm_wipe_done(
      const protocol::WipeDoneReport& report) = 0;
  // Signs the device out; the stored credentials are gone afterwards whatever the answer.
  [[nodiscard]] virtual ApiResult<void> logout() = 0;
};

}  // namespace http
