// The archive server's behaviour, once, in memory: the account, its spaces (the personal
// archive, workspaces, shares, the Plesk backup folder) with their node trees, change feeds,
// trash and idempotency records, the upload sessions, the ransomware list and the reports the
// server received. `FakeSyncApi` calls it in process; the loopback archive server serves the same
// model over HTTPS. Tests seed it, change it as another device would, and inspect it.
//
// Each operation answers what the server decided: a record as the real client holds it after
// reading the answer (a top-level node names the space's root as its parent), or the server's
// `ApiError` (code, message and the members the code carries; the HTTP status and the rest of
// the origin are the transport's and are left out).
//
// Rules the model keeps in every space, checked by `check_invariants`:
// - the root exists, is a folder and has no parent; every other node's parent is a folder of
//   the same space, and following parents always ends at the root;
// - no two nodes of one folder carry the same name;
// - a node's path is its parent's path, "/" and its name ("/" for the root);
// - a file's digest is the SHA-256 of its content, its size the content's length; a folder has
//   size 0 and no digest;
// - the change feed's sequence numbers increase, and the feed's compaction point is not after
//   its last change.
//
// Thread-safe: one mutex (`model_mutex_`) guards everything, and it is never held while a call
// waits on the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/sync_api.h"
#include "platform/clock.h"
#include "protocol/account_status.h"
#include "protocol/api_error.h"
#include "protocol/entry.h"
#include "protocol/error_code.h"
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

namespace test_support {

class ModelOps;

template <class T>
using ModelResult = std::expected<T, protocol::ApiError>;

// The HTTP status the archive server answers with for `code`.
std::uint16_t http_status_for(protocol::ErrorCode code);

// A server error with its code and message, every other member empty.
protocol::ApiError api_error(protocol::ErrorCode code, std::string message = {});

// The content of a file: bytes held in memory, or a synthetic content of any size whose bytes
// are made from its seed when read, so a large file costs no memory. A plain value.
class Content {
 public:
  Content() = default;
  static Content bytes(std::vector<std::uint8_t> bytes);
  // Bytes whose digest was just computed (an upload's check), so that it is not computed again.
  static Content bytes(std::vector<std::uint8_t> bytes, std::string sha256);
  static Content text(std::string_view text);
  static Content synthetic(std::uint64_t size, std::uint64_t seed);

  std::uint64_t size() const;
  // The bytes [offset, offset + length), cut at the end of the content.
  std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t length) const;
  std::vector<std::uint8_t> all() const { return read(0, size()); }
  // The bytes from `offset` into `out`, which must lie within the content.
  void copy(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // A synthetic content's seed; none for bytes.
  std::optional<std::uint64_t> synthetic_seed() const;
  // Lower-case hex SHA-256 of the whole content: the digest it was made with, if any.
  std::string sha256() const;
  // The same computed over the bytes, whatever digest the content was made with.
  std::string recomputed_sha256() const;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;  // null for a synthetic content
  std::string sha256_;                                      // when known; empty otherwise
  std::uint64_t synthetic_size_ = 0;
  std::uint64_t seed_ = 0;
};

// A byte of the synthetic content of `seed` at `position`; a pure function, so tests can
// rebuild any range.
std::uint8_t synthetic_byte(std::uint64_t seed, std::uint64_t position);

// What a download answer carries: the content range and the revision the answer's ETag names.
struct ContentAnswer {
  http::DownloadedContent content;
  protocol::Revision revision;
};

// The same answer with its bytes left in the content, read as they are sent: a large range is
// never copied whole. A damaged answer has a wrong byte or a shorter length.
struct ContentSource {
  Content content;
  std::uint64_t offset = 0;  // of the first byte sent, in the content
  std::uint64_t length = 0;  // of the bytes sent
  std::uint64_t total_size = 0;
  std::optional<std::string> sha256;
  protocol::Revision revision;
  std::optional<std::uint64_t> flipped;  // the sent byte, counted from `offset`, that is wrong

  // The sent bytes from `at` (counted from `offset`) into `out`, which must lie within them.
  void read(std::uint64_t at, std::span<std::uint8_t> out) const;
};

// The error the client makes of a download whose answer names another revision.
protocol::ApiError download_revision_conflict(std::string_view etag_as_received,
                                              const protocol::Revision& expected);

// A trashed node as the model keeps it, with what restoring it needs.
struct TrashRecord {
  protocol::TrashItem item;
  std::optional<std::string> operation_id;  // as the trash request gave it
};

// Settings of a model, fixed at its creation.
struct ModelOptions {
  std::string personal_root_id = "0";
  std::size_t tree_page_size = 100;
  std::uint64_t upload_expiry_ms = 24 * 3600 * 1000;   // an upload session's life
  std::uint64_t direct_upload_max = 16 * 1024 * 1024;  // bytes
  std::size_t max_folder_depth = 64;                   // folders below the root
  std::size_t max_name_bytes = 255;
  std::uint64_t wait_step_ms = 100;  // how often a waiting change request looks again
};

// A workspace as the account lists it; its own root id and permissions.
struct WorkspaceSeed {
  std::string id;
  std::string name;
  std::string root_id;
  protocol::WorkspaceRole role = protocol::WorkspaceRole::Editor;
  protocol::WorkspacePermissions permissions = all_permissions();

  static protocol::WorkspacePermissions all_permissions();
};

class ArchiveModel {
 public:
  // `clock` gives the time of modifications, session expiry and the wait of change requests;
  // it must outlive the model.
  explicit ArchiveModel(platform::Clock& clock, ModelOptions options = {});
  ~ArchiveModel();
  ArchiveModel(const ArchiveModel&) = delete;
  ArchiveModel& operator=(const ArchiveModel&) = delete;

  // --- The operations, as the server carries them out -------------------------------------

  ModelResult<protocol::AccountStatus> account();
  ModelResult<protocol::TreePage> tree_page(const http::Space& space,
                                            const std::optional<std::string>& page_token);
  // Blocks up to `wait` seconds on the clock while the feed has nothing after `cursor`.
  ModelResult<protocol::ChangesPage> changes_page(const http::Space& space,
                                                  const std::string& cursor, std::uint32_t limit,
                                                  std::uint32_t wait);
  ModelResult<std::string> latest_cursor(const http::Space& space);
  ModelResult<protocol::Entry> create_folder(const http::Space& space,
                                             const http::FolderRequest& request,
                                             const std::string& idempotency_key);
  ModelResult<protocol::UploadSession> open_upload(const http::Space& space,
                                                   const protocol::UploadOpenRequest& request,
                                                   const std::string& idempotency_key);
  // Upload sessions are addressed by their id alone, whatever space they belong to.
  ModelResult<std::uint64_t> upload_offset(const protocol::UploadId& upload_id);
  ModelResult<std::uint64_t> upload_chunk(const protocol::UploadId& upload_id, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes);
  ModelResult<protocol::Entry> commit_upload(const protocol::CommitRequest& request,
                                             const std::string& idempotency_key);
  ModelResult<protocol::Entry> move_node(const http::Space& space, const http::MoveRequest& request,
                                         const std::string& idempotency_key);
  ModelResult<void> trash_node(const http::Space& space, const http::TrashRequest& request,
                               const std::string& idempotency_key);
  // The current content from the request's offset up to its size; the answer names the current
  // revision, whatever the request expected (the client compares).
  ModelResult<ContentAnswer> download_content(const http::Space& space,
                                              const http::DownloadRequest& request);
  // The same answer, its bytes read as they are sent; it counts as one download answer.
  ModelResult<ContentSource> content_source(const http::Space& space,
                                            const http::DownloadRequest& request);
  ModelResult<void> report_mass_change(const protocol::MassChangeReport& report);
  ModelResult<protocol::Entry> direct_upload(const http::Space& space,
                                             const protocol::DirectUploadMetadata& metadata,
                                             std::span<const std::uint8_t> bytes,
                                             const std::string& idempotency_key);
  ModelResult<protocol::TrashPage> trash_page(const http::Space& space, std::uint32_t limit,
                                              const std::optional<std::string>& cursor);
  ModelResult<std::vector<protocol::TrashRestoreResult>> restore_from_trash(
      const http::Space& space, std::span<const std::string> ids,
      const std::string& idempotency_key);
  ModelResult<std::vector<protocol::WorkspaceInfo>> workspaces();
  ModelResult<std::vector<protocol::SharedFolder>> shared_folders();
  ModelResult<protocol::RansomwareList> ransomware_list();
  // The list with its ETag header value, or unchanged when `etag` is the current one.
  ModelResult<http::RansomwareFetch> ransomware_list_if_changed(
      const std::optional<std::string>& etag);
  ModelResult<protocol::SecurityPauseResult> report_security_pause(
      const protocol::SecurityPauseReport& report);
  ModelResult<std::optional<protocol::PleskBackupFolder>> plesk_backup();
  ModelResult<void> confirm_wipe_done(const protocol::WipeDoneReport& report);
  ModelResult<void> logout();

  // --- Set-up -----------------------------------------------------------------------------

  // The personal root id given at creation.
  std::string personal_root_id() const;
  // The root id of a space that exists (listed or removed); none for an unknown space.
  std::optional<std::string> root_id(const http::Space& space) const;

  void set_sync_enabled(bool enabled);
  // Applied to every account answer after the model has filled its own members, for what the
  // model leaves at its defaults (the organisation's default for new workspaces, tenant,
  // organisation, account kind, modules, features). Replaces the edit set before; none to
  // remove it. It runs under the model's lock and must not call the model.
  void edit_account(std::function<void(protocol::AccountStatus&)> edit);
  // None: no limit. The used figure is the size of the personal space's files.
  void set_quota_total(std::optional<std::uint64_t> total);
  // The workspace's space; its tree holds only its root.
  http::Space add_workspace(WorkspaceSeed seed);
  void set_workspace_permissions(const std::string& workspace_id,
                                 protocol::WorkspacePermissions permissions);
  // The workspace's name in the list changes; its space and tree stay.
  void rename_workspace(const std::string& workspace_id, std::string name);
  // The workspace leaves the list; its space answers workspace_access_revoked from then on.
  void remove_workspace(const std::string& workspace_id);
  // A share whose id is `share_id` (digits, as the server names shares); root id "0".
  http::Space add_share(const std::string& share_id, const std::string& name, bool can_edit);
  // The share's listing as its owner changes it: its name, the owner's display name (first
  // "Collega") and the user's edit right.
  void edit_share(const std::string& share_id, const std::string& name, const std::string& owner,
                  bool can_edit);
  // The share leaves the list; its space answers share_revoked.
  void remove_share(const std::string& share_id);
  // The organisation's read-only Plesk backup folder, root id "0".
  http::Space add_plesk_backup();
  // The folder leaves the account; its space answers plesk_backup_disabled.
  void remove_plesk_backup();
  // The folder made anew on the server: listed under a new id, with a new root id and an empty
  // tree; gives the space, whose old nodes are gone.
  http::Space renew_plesk_backup();
  // A new list; its ETag changes.
  void set_ransomware_list(protocol::RansomwareList list);
  // What the server answers the next security-pause reports.
  void set_security_pause_answer(ModelResult<protocol::SecurityPauseResult> answer);
  // Forgets the space's feed up to now: cursors from before fail with cursor_expired.
  void compact_changes(const http::Space& space);

  // --- Another device ---------------------------------------------------------------------
  // These take any name, hostile ones included ("..", "a/b", control characters, overlong,
  // reserved, decomposed), as other clients may have stored them; they fail only where the
  // tree itself would break (an unknown parent, a name taken in the folder).

  ModelResult<protocol::Entry> put_folder(const http::Space& space, const protocol::NodeId& parent,
                                          std::string name);
  ModelResult<protocol::Entry> put_file(const http::Space& space, const protocol::NodeId& parent,
                                        std::string name, Content content);
  // A new revision of a file's content.
  ModelResult<protocol::Entry> replace_content(const http::Space& space,
                                               const protocol::NodeId& node, Content content);
  ModelResult<protocol::Entry> move_as_other(const http::Space& space, const protocol::NodeId& node,
                                             const protocol::NodeId& new_parent,
                                             std::string new_name);
  ModelResult<void> trash_as_other(const http::Space& space, const protocol::NodeId& node);
  // The space's trash emptied, as its web page does: its items can no longer be restored.
  void empty_trash_as_other(const http::Space& space);
  // Where the trash record `trash_id` of the space says its node was deleted from, for origins
  // no helper here makes (the web, the system, none); the record must exist.
  void set_trash_deleted_from(const http::Space& space, const std::string& trash_id,
                              std::optional<protocol::DeletedFrom> from);

  // --- A faulty server --------------------------------------------------------------------

  // How a download answer goes wrong: bytes other than the content its digest names (one byte
  // changed), or a body cut short (fewer bytes than the range asked for, the rest never sent),
  // while the digest and the total size still name the whole content.
  enum class DownloadDamage : std::uint8_t { WrongBytes, ShortBody };
  // The next `count` download answers that carry bytes are damaged so; 0 ends the damage.
  void damage_downloads(DownloadDamage damage, std::size_t count);

  // --- Inspection -------------------------------------------------------------------------

  // The space's nodes, root first, then by path.
  std::vector<protocol::Entry> entries(const http::Space& space) const;
  std::optional<protocol::Entry> entry(const http::Space& space,
                                       const protocol::NodeId& node) const;
  // The node at `path` ("/" for the root, "/Docs/a.txt" below it).
  std::optional<protocol::Entry> entry_at(const http::Space& space, std::string_view path) const;
  std::optional<Content> content(const http::Space& space, const protocol::NodeId& node) const;
  std::vector<TrashRecord> trash(const http::Space& space) const;
  // The digest of every file in the space's trash, those inside trashed folders included.
  std::vector<std::string> trashed_digests(const http::Space& space) const;
  // Whether the server takes this name in a client's request (another device's helpers above
  // take any).
  bool accepts_name(std::string_view name) const;
  // Upload sessions that are open (not committed, not expired).
  std::size_t open_uploads() const;

  std::vector<protocol::MassChangeReport> mass_change_reports() const;
  std::vector<protocol::SecurityPauseReport> security_pause_reports() const;
  std::vector<protocol::WipeDoneReport> wipe_done_reports() const;
  std::size_t logouts() const;

  // The rules of the header's opening paragraph, for every space; the first broken one.
  std::optional<std::string> check_invariants() const;

  // --- The lasting state (the demonstration archive keeps it between runs) -----------------

  // The spaces (trees, change feeds, trash, listing records), the listed spaces and the
  // counters, as one JSON document of this model's own. A file's content is written as `keep`
  // gives it (which stores the bytes wherever it likes). Upload sessions, idempotency records,
  // tree listings in progress, reports and the account's edit are left out: a client meets them
  // as after a real server's restart.
  nlohmann::json lasting_state(const std::function<nlohmann::json(const Content&)>& keep) const;
  // Replaces the lasting state by one `lasting_state` wrote, each content read back by `find`
  // (none: it cannot be had). A document that cannot be read whole, or whose tree breaks the
  // rules above, leaves the model as it was and gives why.
  std::expected<void, std::string> restore_lasting_state(
      const nlohmann::json& document,
      const std::function<std::optional<Content>(const nlohmann::json&)>& find);

 private:
  friend class ModelOps;
  struct State;
  struct Node;
  struct SpaceState;

  mutable std::mutex model_mutex_;  // guards *state_ and the download damage
  DownloadDamage damage_ = DownloadDamage::WrongBytes;
  std::size_t damaged_left_ = 0;
  platform::Clock& clock_;
  const ModelOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace test_support
