/*
 * Plays the sync server in memory: each space holds a tree of nodes, a numbered change feed, a
 * trash and the first answers given to idempotency keys. A request on a space locks the model,
 * passes the space's access rules, checks the tree, then edits it and appends to the feed that
 * cursors point into. ModelOps carries the steps shared by those requests and by the calls that
 * play another device, which skip the access rules. Uploads live beside the spaces until
 * commit_upload turns them into files. lasting_state and restore_lasting_state write the state to
 * JSON and read it back.
 */
#include "testing/model/archive_model.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <sys/mman.h>

#include "engine/naming/utc_time.h"
#include "platform/check.h"
#include "platform/encoding/sha256.h"
#include "protocol/json_value/record.h"
#include "testing/wire_json.h"

namespace test_support {

using protocol::ApiError;
using protocol::Entry;
using protocol::ErrorCode;
using protocol::NodeId;
using protocol::Revision;

// The switch has no default label, so a compiler's switch warning can point out a code added to
// the enum and not listed here; the return after it answers 500 for a value that matches no case.
// Note the two kinds of conflict: a name already taken is 409, a stale revision is 412.
std::uint16_t http_status_for(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidRequest:
    case ErrorCode::InvalidCode:
      return 400;
    case ErrorCode::Unauthenticated:
    case ErrorCode::TokenExpired:
    case ErrorCode::InvalidRefreshToken:
    case ErrorCode::InvalidCredentials:
    case ErrorCode::InvalidTwoFactorCode:
    case ErrorCode::ChallengeExpired:
      return 401;
    case ErrorCode::NotFound:
    case ErrorCode::ParentNotFound:
    case ErrorCode::UploadNotFound:
      return 404;
    case ErrorCode::NameConflict:
    case ErrorCode::FolderNotEmpty:
    case ErrorCode::OffsetMismatch:
    case ErrorCode::UploadIncomplete:
    case ErrorCode::StateConflict:
    case ErrorCode::WipeNotRequested:
      return 409;
    case ErrorCode::CursorExpired:
    case ErrorCode::WipeWindowExpired:
    case ErrorCode::ArchiveMoved:
      return 410;
    case ErrorCode::Conflict:
      return 412;
    case ErrorCode::PayloadTooLarge:
      return 413;
    case ErrorCode::InvalidName:
    case ErrorCode::HashMismatch:
    case ErrorCode::FolderTooDeep:
    case ErrorCode::FileInfected:
      return 422;
    case ErrorCode::ReadOnly:
      return 423;
    case ErrorCode::ClientTooOld:
      return 426;
    case ErrorCode::RateLimited:
      return 429;
    case ErrorCode::Maintenance:
    case ErrorCode::FileNotAvailable:
    case ErrorCode::FileTemporarilyUnavailable:
      return 503;
    case ErrorCode::QuotaExceeded:
    case ErrorCode::StorageFull:
    case ErrorCode::SpaceNotConfigured:
      return 507;
    case ErrorCode::Internal:
    case ErrorCode::Unknown:
      return 500;
    // Access refusals: the device, the account, the organisation or the space's rules.
    case ErrorCode::Forbidden:
    case ErrorCode::DeviceRevoked:
    case ErrorCode::DeviceWipe:
    case ErrorCode::BrowserLoginRequired:
    case ErrorCode::NotEnabled:
    case ErrorCode::TwoFactorSetupRequired:
    case ErrorCode::EmailNotVerified:
    case ErrorCode::TwoFactorReauthRequired:
    case ErrorCode::OrganizationSuspended:
    case ErrorCode::IpNotAllowed:
    case ErrorCode::LegalAcceptanceRequired:
    case ErrorCode::WorkspaceRoleForbidden:
    case ErrorCode::WorkspaceAccessRevoked:
    case ErrorCode::ShareRevoked:
    case ErrorCode::PleskBackupDisabled:
    case ErrorCode::CrossSpaceMoveForbidden:
    case ErrorCode::FeatureDisabled:
    case ErrorCode::FileBlockedPolicy:
      return 403;
  }
  return 500;
}

ApiError api_error(ErrorCode code, std::string message) {
  ApiError error;
  error.code = code;
  error.message = std::move(message);
  return error;
}

// Uses the same code as a stale if_match, but has no `current` entry: the caller knows only the
// tag it received and the revision it expected, and both go into the message.
ApiError download_revision_conflict(std::string_view etag_as_received, const Revision& expected) {
  return api_error(ErrorCode::Conflict, "revisione cambiata durante lo scaricamento (ETag " +
                                            std::string(etag_as_received) + ", attesa " +
                                            expected.text() + ")");
}

// --- Content --------------------------------------------------------------------------------

namespace {

// splitmix64 over the seed and the index of an 8-byte word: the word's bytes, lowest first.
std::uint64_t synthetic_word(std::uint64_t seed, std::uint64_t word) {
  // The arithmetic is meant to wrap at 64 bits. A word depends only on the seed and its own index,
  // so any part of a synthetic content can be made without the parts before it.
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (word + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::uint8_t synthetic_byte(std::uint64_t seed, std::uint64_t position) {
  // The upper bits of the position pick the word and the lowest three the byte in it: position 13
  // is word 1, byte 5, so the word is shifted right by 40 bits.
  return static_cast<std::uint8_t>(synthetic_word(seed, position >> 3) >> (8 * (position & 7)));
}

Content Content::bytes(std::vector<std::uint8_t> bytes) {
  Content content;
  // The buffer is shared and const, so copying a Content costs no copy of its bytes, and a copy
  // handed out earlier keeps its bytes when the file is replaced.
  content.bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return content;
}

Content Content::bytes(std::vector<std::uint8_t> bytes, std::string sha256) {
  Content content = Content::bytes(std::move(bytes));
  // The digest is taken as given, to spare hashing bytes the caller has just hashed. sha256() will
  // return it unchecked; recomputed_sha256() ignores it, which is how check_invariants notices a
  // wrong one.
  content.sha256_ = std::move(sha256);
  return content;
}

Content Content::text(std::string_view text) {
  return bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Stores no bytes, only the size and the seed. An empty `bytes_` pointer is what marks a content
// as synthetic in the methods below.
Content Content::synthetic(std::uint64_t size, std::uint64_t seed) {
  Content content;
  content.synthetic_size_ = size;
  content.seed_ = seed;
  return content;
}

std::uint64_t Content::size() const { return bytes_ ? bytes_->size() : synthetic_size_; }

std::optional<std::uint64_t> Content::synthetic_seed() const {
  if (bytes_) return std::nullopt;
  return seed_;
}

// Shortens the range to what exists: of a 10-byte content, offset 8 and length 5 give 2 bytes. An
// offset at or past the end gives an empty result, where copy would fail its check.
std::vector<std::uint8_t> Content::read(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t total = size();
  if (offset >= total) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min(length, total - offset)));
  copy(offset, out);
  return out;
}

void Content::copy(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Written with a subtraction because offset + out.size() could wrap round and pass.
  CHECK(offset <= size() && out.size() <= size() - offset, "a content copy stays within it");
  // An empty range's pointers may be null, which memcpy must not be given even for no bytes.
  if (out.empty()) return;
  if (bytes_) {
    std::memcpy(out.data(), bytes_->data() + offset, out.size());
    return;
  }
  // A word at a time: a large download makes its bytes as it sends them.
  std::size_t at = 0;
  // Whole words are copied where the position is a multiple of 8 and at least 8 bytes are still
  // wanted; the rest goes byte by byte. For 20 bytes from offset 5: bytes 5 to 7 singly, words 1
  // and 2 whole, then the first byte of word 3, so 3 + 8 + 8 + 1.
  while (at < out.size()) {
    const std::uint64_t position = offset + at;
    const std::uint64_t word = synthetic_word(seed_, position >> 3);
    // Copying the word as it lies in memory puts its lowest byte first only on a little-endian
    // machine; elsewhere the byte loop below does all the work and gives the same result.
    if constexpr (std::endian::native == std::endian::little) {
      if ((position & 7) == 0 && out.size() - at >= 8) {
        std::memcpy(out.data() + at, &word, 8);
        at += 8;
        continue;
      }
    }
    for (unsigned k = position & 7; k < 8 && at < out.size(); ++k, ++at) {
      out[at] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
}

// An empty `sha256_` means no digest was given. The result is not remembered, so each call on such
// a content hashes it all again; nodes keep their own copy of the digest for that reason.
std::string Content::sha256() const { return sha256_.empty() ? recomputed_sha256() : sha256_; }

std::string Content::recomputed_sha256() const {
  if (bytes_) return platform::sha256_hex(*bytes_);
  platform::Sha256 hasher;
  constexpr std::uint64_t kPiece = 1 << 20;
  // Hashes 1 MiB at a time, so a synthetic content of any size needs one small buffer. read()
  // shortens the last piece, and a size of 0 skips the loop and gives the digest of no bytes.
  for (std::uint64_t offset = 0; offset < synthetic_size_; offset += kPiece) {
    hasher.update(read(offset, kPiece));
  }
  return hasher.finish();
}

protocol::WorkspacePermissions WorkspaceSeed::all_permissions() {
  protocol::WorkspacePermissions permissions;
  permissions.view = permissions.download = permissions.create = permissions.update = true;
  permissions.delete_ = permissions.move = permissions.restore = true;
  return permissions;
}

// --- State ----------------------------------------------------------------------------------

namespace {

// The modification time of each space's root, fixed so that it does not depend on the clock the
// test supplies.
constexpr std::string_view kEpoch = "1970-01-01T00:00:00Z";
// The most an upload session reserves ahead of its chunks, whatever size it declared.
constexpr std::uint64_t kReservedUploadBytes = 2ull << 30;

// Asks for the untouched buffer's pages 2 MiB at a time where the kernel allows it: on a virtual
// machine the first touch of each 4 KiB page costs more than copying a large upload into it.
void prefer_huge_pages(const std::uint8_t* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  // Rounds the start up and the end down, so that only whole 2 MiB blocks inside the buffer are
  // advised. A buffer from 3 MiB to 7 MiB gives the block from 4 to 6 MiB; one too small to hold a
  // whole block gives end <= begin and no call. The advice is a hint, so its result is ignored.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) {
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

// Revision 3 is written "r3" and sequence number 12 "c12". Revisions are compared in this text
// form, cursors are parsed back by cursor_seq.
std::string revision_text(std::uint64_t revision) { return "r" + std::to_string(revision); }
std::string cursor_text(std::uint64_t seq) { return "c" + std::to_string(seq); }

std::optional<std::uint64_t> parse_number(std::string_view digits) {
  std::uint64_t value = 0;
  if (digits.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Accepts only a string that is digits to its end: "12x", "-1" and a number too large for 64
  // bits all give none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_lower_hex_digest(std::string_view text) {
  // Upper-case hex is refused as well, because digests are compared as text with the lower-case
  // ones the model computes.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// What a request does to a space, for the space's access rules.
enum class Need { Read, Download, Create, Update, Delete, Move, Restore };

}  // namespace

// The tree is kept twice over: each node names its parent, and each folder maps its children's
// names to ids. Whatever adds, moves or removes a node has to change both sides, and the map's key
// has to equal the child's name; check_invariants compares the two.
struct ArchiveModel::Node {
  std::string id;
  std::optional<std::string> parent;  // none only for the root
  std::string name;
  bool folder = false;
  Content content;
  std::string sha256;          // of a file's content
  // Counts changes of content only: a move or a restore leaves it alone, so an if_match taken
  // before them still matches.
  std::uint64_t revision = 1;  // the root's is 0
  std::string modified_at;
  std::map<std::string, std::string> children;  // name -> id
};

// All that belongs to one space. The feed, the trash and the remembered answers are separate for
// each space, so the same idempotency key used in two spaces means two requests.
struct ArchiveModel::SpaceState {
  http::Space space = http::Space::personal();
  std::string root_id;
  // A removed space stays in the map with its contents; requests on it are refused, while the
  // inspection calls can still read it.
  bool removed = false;
  std::map<std::string, Node> nodes;

  // One tree listing, frozen when its first page was asked for, with the cursor of that same
  // moment.
  struct Listing {
    std::vector<Entry> entries;
    std::string snapshot_cursor;
  };
  // Changes with their sequence numbers, strictly rising. Unless it is empty, its last number is
  // last_seq.
  std::vector<std::pair<std::uint64_t, protocol::Change>> feed;
  std::uint64_t last_seq = 0;
  // Cursors below this number have lost changes they would need and are answered as expired.
  std::uint64_t compacted_through = 0;
  std::map<std::uint64_t, Listing> listings;

  struct Trashed {
    TrashRecord record;
    std::vector<Node> nodes;  // the trashed node first, then its descendants, parents first
  };
  std::vector<Trashed> trash;  // oldest first
  // Lets a second restore of the same record be told apart from an id the trash never held or has
  // since lost.
  std::set<std::string> restored_trash_ids;

  // First results by (operation, idempotency key).
  std::map<std::pair<std::string, std::string>, Entry> entry_results;
  // The key alone is enough here, since one kind of request uses this map; entry_results is shared
  // by several and adds the operation's name.
  std::map<std::string, protocol::UploadSession> open_results;
  // A successful trashing has no value to give back, so remembering the key is enough.
  std::set<std::string> trash_results;
  std::map<std::string, std::vector<protocol::TrashRestoreResult>> restore_results;

  // The listing records of a workspace, a share or the Plesk backup folder.
  protocol::WorkspaceInfo workspace;
  // Decides both whether writes are refused and whether entries are marked read-only.
  bool share_can_edit = false;
  std::string share_name;
  std::string share_owner = "Collega";
};

// Everything restore_lasting_state replaces in one step. The counters serve all spaces together,
// so a node, upload, listing or trash id handed out in one space is not handed out again in
// another; root ids are chosen apart from them.
struct ArchiveModel::State {
  std::uint64_t next_node = 100;
  std::uint64_t next_upload = 1;
  std::uint64_t next_listing = 1;
  std::uint64_t next_trash = 1;
  bool sync_enabled = true;
  std::optional<std::uint64_t> quota_total;
  std::function<void(protocol::AccountStatus&)> edit_account;
  std::map<http::Space, SpaceState> spaces;
  // The order in which spaces were added, which the listing calls follow; the map above would give
  // its own order. Each id here must have its space in that map.
  std::vector<std::string> workspace_order;
  std::vector<std::string> share_order;
  bool plesk_listed = false;
  std::uint64_t plesk_generation = 1;  // the folder's id and root id change with each renewal

  // An upload in progress. The size of `received` is the session's offset, and `expires_ms` is on
  // the monotonic clock, so setting the wall clock does not end a session.
  struct Session {
    http::Space space = http::Space::personal();
    protocol::UploadOpenRequest request;
    std::vector<std::uint8_t> received;
    std::uint64_t expires_ms = 0;
  };
  std::map<std::string, Session> uploads;
  // Kept outside the session because a successful commit erases the session, and a retry still has
  // to find its answer.
  std::map<std::pair<std::string, std::string>, Entry> commit_results;  // (upload id, key)

  protocol::RansomwareList ransomware;
  std::uint64_t ransomware_version = 1;
  // May hold an error as well, when a test wants the report refused.
  ModelResult<protocol::SecurityPauseResult> pause_answer;

  std::vector<protocol::MassChangeReport> mass_reports;
  std::vector<protocol::SecurityPauseReport> pause_reports;
  std::vector<protocol::WipeDoneReport> wipe_reports;
  std::size_t logouts = 0;
};

// The helpers below work on the state with the model's mutex held by the caller.
namespace {

// Whether a client's request may give a node this name.
bool name_accepted(std::string_view name, std::size_t max_bytes) {
  // The limit counts bytes, not characters, so an accented letter in UTF-8 uses two of them.
  return !name.empty() && name != "." && name != ".." && name.size() <= max_bytes &&
         std::none_of(name.begin(), name.end(), [](char c) {
           // Made unsigned first: where char is signed, the bytes of non-ASCII letters are
           // negative and would pass for control characters.
           const auto byte = static_cast<unsigned char>(c);
           return byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7f;
         });
}

}  // namespace

// A short-lived view of the state for the length of one locked call. It holds references and
// copies nothing, so making one is cheap, and it must not outlive the lock.
class ModelOps {
 public:
  using Node = ArchiveModel::Node;
  using SpaceState = ArchiveModel::SpaceState;
  using State = ArchiveModel::State;

  ModelOps(State& state, platform::Clock& clock, const ModelOptions& options)
      : state_(state), clock_(clock), options_(options) {}

  template <class F>
  static auto in_space(ArchiveModel& model, const http::Space& space, Need need, F&& operation)
      -> decltype(operation(std::declval<ModelOps&>(), std::declval<SpaceState&>()));

  std::string now_text() {
    return engine::naming::format_utc(static_cast<std::int64_t>(clock_.unix_secs()));
  }

  // A new space holds its root and nothing else. The root is not recorded in the feed, so last_seq
  // starts at 0, "c0" is a valid cursor, and the first change gets number 1.
  static SpaceState make_space(const http::Space& space, std::string root_id) {
    SpaceState state;
    state.space = space;
    state.root_id = root_id;
    Node root;
    root.id = std::move(root_id);
    root.folder = true;
    root.revision = 0;
    root.modified_at = std::string(kEpoch);
    state.nodes.emplace(root.id, std::move(root));
    return state;
  }

  // The space a request addresses, or the refusal the server gives for it.
  ModelResult<SpaceState*> space_for(const http::Space& space, Need need) {
    auto it = state_.spaces.find(space);
    // A space that was removed and one that never existed get the same refusal, which depends only
    // on the kind of space addressed.
    if (it == state_.spaces.end() || it->second.removed) {
      switch (space.kind()) {
        case http::Space::Kind::Workspace:
          return std::unexpected(api_error(ErrorCode::WorkspaceAccessRevoked,
                                           "accesso allo spazio di lavoro revocato"));
        case http::Space::Kind::Shared:
          return std::unexpected(api_error(ErrorCode::ShareRevoked, "condivisione revocata"));
        case http::Space::Kind::PleskBackup:
          return std::unexpected(
              api_error(ErrorCode::PleskBackupDisabled, "backup Plesk non disponibile"));
        case http::Space::Kind::Personal:
          break;
      }
      // Only the personal space reaches this. The constructor creates it, and
      // restore_lasting_state refuses a document without it.
      CHECK(false, "the personal space always exists");
    }
    // Comes after the look-up, so a revoked space reports its own code even while synchronisation
    // is off. account() does not pass through here and keeps answering.
    if (!state_.sync_enabled) {
      return std::unexpected(
          api_error(ErrorCode::NotEnabled, "sincronizzazione disattivata per l'account"));
    }
    SpaceState& target = it->second;
    if (auto refusal = refusal_for(target, need)) return std::unexpected(std::move(*refusal));
    return &target;
  }

  std::optional<ApiError> refusal_for(const SpaceState& space, Need need) {
    // Everything that is neither listing nor downloading counts as a write, so a new kind of need
    // is refused on read-only spaces unless it is named here.
    const bool write = need != Need::Read && need != Need::Download;
    switch (space.space.kind()) {
      case http::Space::Kind::Personal:
        return std::nullopt;
      case http::Space::Kind::PleskBackup:
        if (write) return api_error(ErrorCode::ReadOnly, "il backup Plesk è di sola lettura");
        return std::nullopt;
      case http::Space::Kind::Shared:
        if (write && !space.share_can_edit) {
          return api_error(ErrorCode::ReadOnly, "condivisione di sola lettura");
        }
        return std::nullopt;
      case http::Space::Kind::Workspace:
        break;
    }
    // Workspaces have one right for each kind of request; the other kinds of space were settled in
    // the switch above.
    const auto& p = space.workspace.permissions;
    const bool allowed = [&] {
      switch (need) {
        case Need::Read:
          return p.view;
        case Need::Download:
          // Downloading needs the right to view as well, so taking `view` away also stops
          // downloads.
          return p.view && p.download;
        case Need::Create:
          return p.create;
        case Need::Update:
          return p.update;
        case Need::Delete:
          return p.delete_;
        case Need::Move:
          return p.move;
        case Need::Restore:
          return p.restore;
      }
      return false;
    }();
    if (allowed) return std::nullopt;
    return api_error(ErrorCode::WorkspaceRoleForbidden, "il ruolo non consente l'operazione");
  }

  // Built by walking up to the root and joining the names in reverse, so "b" in "a" under the root
  // gives "/a/b". Paths are not stored, which is why renaming a folder needs no change to the
  // nodes below it. The node's ancestors must still be in the space: trash() asks for the path
  // before it takes nodes out.
  std::string path_of(const SpaceState& space, const Node& node) const {
    if (!node.parent) return "/";
    std::vector<const std::string*> names;
    const Node* at = &node;
    while (at->parent) {
      names.push_back(&at->name);
      at = &space.nodes.at(*at->parent);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
    return path;
  }

  // Folders from the root down to `node`, the root not counted.
  std::size_t depth_of(const SpaceState& space, const Node& node) const {
    std::size_t depth = 0;
    // A node directly under the root has depth 1, the root itself 0.
    for (const Node* at = &node; at->parent; at = &space.nodes.at(*at->parent)) ++depth;
    return depth;
  }

  // Folder levels of the subtree under `node`, itself counted (a file counts 0).
  std::size_t height_of(const SpaceState& space, const Node& node) const {
    if (!node.folder) return 0;
    std::size_t below = 0;
    for (const auto& [name, id] : node.children) {
      // The deepest branch counts: a folder that holds only files has height 1, one that holds
      // another such folder has height 2.
      below = std::max(below, height_of(space, space.nodes.at(id)));
    }
    return below + 1;
  }

  // Makes the entry from the node's present state, so an answer or a feed record made earlier
  // keeps the path and revision of its own time. The root's entry has no parent id, and folders
  // have size 0 and no digest.
  Entry entry_of(const SpaceState& space, const Node& node) const {
    Entry entry;
    entry.id = NodeId(node.id);
    if (node.parent) entry.parent_id = NodeId(*node.parent);
    entry.name = node.name;
    entry.path = path_of(space, node);
    entry.kind = node.folder ? protocol::NodeKind::Folder : protocol::NodeKind::File;
    entry.size = node.folder ? 0 : node.content.size();
    if (!node.folder) entry.sha256 = node.sha256;
    entry.revision = Revision(revision_text(node.revision));
    entry.status = protocol::AvailabilityStatus::Available;
    // Marks what refusal_for would refuse in these two kinds of space. A workspace's entries get
    // no reason here; its rights are part of the workspace listing.
    if (space.space.kind() == http::Space::Kind::PleskBackup) {
      entry.read_only = protocol::ReadOnlyReason::PleskBackup;
    } else if (space.space.kind() == http::Space::Kind::Shared && !space.share_can_edit) {
      entry.read_only = protocol::ReadOnlyReason::Permission;
    }
    entry.downloadable = true;
    entry.modified_at = protocol::Timestamp(node.modified_at);
    return entry;
  }

  // Attaches the node as it stands now, so the client that met the conflict learns the current
  // state without asking again.
  ApiError with_current(ApiError error, const SpaceState& space, const Node& node) const {
    error.current = entry_of(space, node);
    return error;
  }

  void record_change(SpaceState& space, protocol::ChangeKind kind, const Node& node) {
    protocol::Change change;
    change.kind = kind;
    change.node_id = NodeId(node.id);
    // A deletion carries the id alone. An upsert carries the whole entry as it is at this moment,
    // so it has to be recorded after the node was changed.
    if (kind == protocol::ChangeKind::Upsert) change.entry = entry_of(space, node);
    space.feed.emplace_back(++space.last_seq, std::move(change));
  }

  // The node and every node below it, parents first.
  std::vector<std::string> subtree(const SpaceState& space, const std::string& id) const {
    std::vector<std::string> out{id};
    // Breadth first, and by index because the vector grows while it is read. A root holding A and
    // C, with B inside A, gives root, A, C, B; callers rely on a parent coming before its
    // children.
    for (std::size_t i = 0; i < out.size(); ++i) {
      for (const auto& [name, child] : space.nodes.at(out[i]).children) out.push_back(child);
    }
    return out;
  }

  void record_subtree_upserts(SpaceState& space, const std::string& id) {
    // The nodes below have not changed themselves, but their paths have, so each gets a record: a
    // folder with three files makes four changes.
    for (const auto& each : subtree(space, id)) {
      record_change(space, protocol::ChangeKind::Upsert, space.nodes.at(each));
    }
  }

  ModelResult<Node*> existing(SpaceState& space, const NodeId& id) {
    auto it = space.nodes.find(id.text());
    if (it == space.nodes.end()) {
      return std::unexpected(api_error(ErrorCode::NotFound, "nodo non trovato"));
    }
    // The pointer leads into the space's map and stays valid while other nodes are added or
    // removed; it ends with the node's own removal.
    return &it->second;
  }

  ModelResult<Node*> parent_folder(SpaceState& space, const NodeId& id) {
    auto it = space.nodes.find(id.text());
    // A file given as the parent gets the same answer as an id that does not exist.
    if (it == space.nodes.end() || !it->second.folder) {
      return std::unexpected(
          api_error(ErrorCode::ParentNotFound, "cartella di destinazione non trovata"));
    }
    return &it->second;
  }

  std::optional<ApiError> name_refusal(std::string_view name) const {
    if (!name_accepted(name, options_.max_name_bytes)) {
      return api_error(ErrorCode::InvalidName, "nome non valido");
    }
    return std::nullopt;
  }

  // A name in `folder` free for `node` (none: a new node).
  std::optional<ApiError> name_taken(const SpaceState& space, const Node& folder,
                                     const std::string& name,
                                     const std::string* node = nullptr) const {
    // Names are compared byte for byte, so two that differ only in case can share a folder.
    // Passing the node's own id lets it keep its name in its present folder; any other holder of
    // the name is returned as the error's current entry.
    auto it = folder.children.find(name);
    if (it == folder.children.end() || (node != nullptr && it->second == *node)) {
      return std::nullopt;
    }
    return with_current(api_error(ErrorCode::NameConflict, "nome già in uso nella cartella"), space,
                        space.nodes.at(it->second));
  }

  std::optional<ApiError> revision_refusal(const SpaceState& space, const Node& node,
                                           const Revision& if_match) const {
    // Only the exact text of the current revision passes: with the node at revision 3 that is
    // "r3", and an older one gets the conflict with the current entry.
    if (if_match.text() == revision_text(node.revision)) return std::nullopt;
    return with_current(api_error(ErrorCode::Conflict, "revisione non corrente"), space, node);
  }

  // Added up anew from the personal space's files at each call. Trashed files have left that map
  // and so do not count, and neither do the other spaces.
  std::uint64_t quota_used() const {
    std::uint64_t used = 0;
    for (const auto& [id, node] : state_.spaces.at(http::Space::personal()).nodes) {
      if (!node.folder) used += node.content.size();
    }
    return used;
  }

  std::optional<ApiError> quota_refusal(const SpaceState& space, std::uint64_t added,
                                        std::uint64_t replaced) const {
    if (space.space.kind() != http::Space::Kind::Personal || !state_.quota_total) {
      return std::nullopt;
    }
    // The replaced file is part of the sum, so it is taken out before the new size goes in: with a
    // total of 100 and 90 used, replacing 40 by 45 gives 95 and passes. `replaced` must be the
    // size of a file counted in that sum, or the subtraction would wrap. Reaching the total
    // exactly is allowed.
    const std::uint64_t after = quota_used() - replaced + added;
    if (after <= *state_.quota_total) return std::nullopt;
    return api_error(ErrorCode::QuotaExceeded, "spazio dell'account esaurito");
  }

  // The caller has already checked the name and the parent: on a name already taken, emplace would
  // leave the old child listed and the new node unlisted.
  Node& add_node(SpaceState& space, Node& parent, std::string name, bool folder, Content content) {
    Node node;
    node.id = std::to_string(state_.next_node++);
    node.parent = parent.id;
    node.name = std::move(name);
    node.folder = folder;
    if (!folder) {
      // The digest is read before the content is moved away, and kept on the node so that later
      // entries need no hashing.
      node.sha256 = content.sha256();
      node.content = std::move(content);
    }
    node.modified_at = now_text();
    parent.children.emplace(node.name, node.id);
    // Copied because the node, and its id with it, is moved into the map in the next statement.
    const std::string id = node.id;
    Node& stored = space.nodes.emplace(id, std::move(node)).first->second;
    record_change(space, protocol::ChangeKind::Upsert, stored);
    return stored;
  }

  // Checks a commit target before any byte arrives or the file is written; `size` is the new
  // content's.
  ModelResult<void> check_target(SpaceState& space, const protocol::CommitTarget& target,
                                 std::uint64_t size) {
    // Runs twice in an upload that names its target at the start: at the opening with the declared
    // size, so the client sends nothing in vain, and again at the commit, since the tree, the
    // rights or the quota may have changed in between.
    if (const auto* overwrite = target.overwrite()) {
      if (auto refusal = refusal_for(space, Need::Update)) return std::unexpected(*refusal);
      auto node = existing(space, overwrite->node_id);
      if (!node) return std::unexpected(node.error());
      if ((*node)->folder) {
        return std::unexpected(api_error(ErrorCode::InvalidRequest, "il nodo è una cartella"));
      }
      if (auto refusal = revision_refusal(space, **node, overwrite->if_match)) {
        return std::unexpected(*refusal);
      }
      // The present file's size is credited, since the new content takes its place.
      if (auto refusal = quota_refusal(space, size, (*node)->content.size())) {
        return std::unexpected(*refusal);
      }
      return {};
    }
    // A target that is not an overwrite is taken to name a new file, so the pointer is used
    // without a test.
    const auto& new_file = *target.new_file();
    // The right is checked first, so a caller that may not create learns nothing about the folder
    // or the names in it.
    if (auto refusal = refusal_for(space, Need::Create)) return std::unexpected(*refusal);
    auto parent = parent_folder(space, new_file.parent_id);
    if (!parent) return std::unexpected(parent.error());
    if (auto refusal = name_refusal(new_file.name)) return std::unexpected(*refusal);
    if (auto refusal = name_taken(space, **parent, new_file.name)) {
      return std::unexpected(*refusal);
    }
    if (auto refusal = quota_refusal(space, size, 0)) return std::unexpected(*refusal);
    return {};
  }

  ModelResult<Entry> write_file(SpaceState& space, const protocol::CommitTarget& target,
                                Content content) {
    // After this check the nodes looked up below are known to exist, and nothing has been changed
    // yet if it refuses.
    if (auto checked = check_target(space, target, content.size()); !checked) {
      return std::unexpected(checked.error());
    }
    if (const auto* overwrite = target.overwrite()) {
      Node& node = space.nodes.at(overwrite->node_id.text());
      node.sha256 = content.sha256();
      node.content = std::move(content);
      // Makes each if_match taken before this write stale, so of two clients overwriting from the
      // same revision only the first succeeds.
      ++node.revision;
      node.modified_at = now_text();
      record_change(space, protocol::ChangeKind::Upsert, node);
      return entry_of(space, node);
    }
    const auto& new_file = *target.new_file();
    Node& parent = space.nodes.at(new_file.parent_id.text());
    return entry_of(space, add_node(space, parent, new_file.name, false, std::move(content)));
  }

  // Moves `node` under `new_parent` as `new_name`, refusing what would break the tree.
  ModelResult<Entry> move(SpaceState& space, Node& node, const NodeId& new_parent,
                          const std::string& new_name, bool check_name) {
    if (!node.parent) {
      return std::unexpected(api_error(ErrorCode::Forbidden, "la radice non si sposta"));
    }
    auto parent = parent_folder(space, new_parent);
    if (!parent) return std::unexpected(parent.error());
    // Climbs from the destination to the root. Meeting the node on the way means the destination
    // is the node itself or lies inside it, and moving it there would cut the branch off in a
    // cycle.
    for (const Node* at = *parent; at != nullptr;
         at = at->parent ? &space.nodes.at(*at->parent) : nullptr) {
      if (at->id == node.id) {
        return std::unexpected(
            api_error(ErrorCode::InvalidRequest, "una cartella non va dentro sé stessa"));
      }
    }
    // Skipped when the move plays another device, so a test can bring in names that a client's own
    // request may not use.
    if (check_name) {
      if (auto refusal = name_refusal(new_name)) return std::unexpected(*refusal);
    }
    if (auto refusal = name_taken(space, **parent, new_name, &node.id)) {
      return std::unexpected(*refusal);
    }
    // The moved branch hangs below the destination, so the two add up: under a folder at depth 2,
    // a folder of height 2 reaches level 4. A file has height 0 and adds nothing.
    if (depth_of(space, **parent) + height_of(space, node) > options_.max_folder_depth) {
      return std::unexpected(api_error(ErrorCode::FolderTooDeep, "troppi livelli di cartelle"));
    }
    // The old link goes first, while node.parent and node.name still say where it is. All refusals
    // lie above this line, so a refused move leaves the tree as it was.
    space.nodes.at(*node.parent).children.erase(node.name);
    node.parent = (*parent)->id;
    node.name = new_name;
    (*parent)->children.emplace(node.name, node.id);
    record_subtree_upserts(space, node.id);
    return entry_of(space, node);
  }

  ModelResult<void> trash(SpaceState& space, Node& node, bool recursive,
                          std::optional<std::string> operation_id, protocol::DeletedFrom from) {
    if (!node.parent) {
      return std::unexpected(api_error(ErrorCode::Forbidden, "la radice non va nel cestino"));
    }
    // Only a folder with something in it needs `recursive`; an empty one goes without.
    if (node.folder && !node.children.empty() && !recursive) {
      return std::unexpected(api_error(ErrorCode::FolderNotEmpty, "la cartella non è vuota"));
    }
    SpaceState::Trashed trashed;
    protocol::TrashItem& item = trashed.record.item;
    item.id = "t" + std::to_string(state_.next_trash++);
    item.kind = node.folder ? protocol::NodeKind::Folder : protocol::NodeKind::File;
    item.name = node.name;
    // Path and parent are noted while the node is still in the tree, because path_of climbs
    // through the live nodes.
    item.original_path = path_of(space, node);
    item.original_parent_id = *node.parent;
    item.deleted_at = now_text();
    item.deleted_from = from;
    if (!node.folder) item.sha256 = node.sha256;
    trashed.record.operation_id = std::move(operation_id);

    const auto ids = subtree(space, node.id);
    for (const auto& id : ids) {
      const Node& each = space.nodes.at(id);
      // For a folder this adds up the files at all levels below it, for a file its own size.
      if (!each.folder) item.size += each.content.size();
    }
    // The folder itself is not counted: one with three nodes below it gives 3.
    if (node.folder) item.item_count = ids.size() - 1;
    // Children before parents in the feed, so no reader meets a child whose folder is gone.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      record_change(space, protocol::ChangeKind::Delete, space.nodes.at(*it));
    }
    // Only the top node is unlinked from a folder that stays. The links inside the branch, and the
    // top node's own parent id, are kept as they are, and restore() relies on both.
    space.nodes.at(*node.parent).children.erase(node.name);
    for (const auto& id : ids) {
      // Takes each node out of the map and moves it into the record, in the same parents-first
      // order. The `node` reference passed in is dead after this loop.
      auto handle = space.nodes.extract(id);
      trashed.nodes.push_back(std::move(handle.mapped()));
    }
    space.trash.push_back(std::move(trashed));
    return {};
  }

  // Reports success or failure for one record inside the result, so one bad id does not stop the
  // others in the same request.
  protocol::TrashRestoreResult restore(SpaceState& space, const std::string& trash_id) {
    protocol::TrashRestoreResult result;
    result.id = trash_id;
    auto it = std::find_if(space.trash.begin(), space.trash.end(),
                           [&](const auto& t) { return t.record.item.id == trash_id; });
    if (it == space.trash.end()) {
      result.status = protocol::RestoreStatus::Error;
      // A record that was restored before answers NotInTrash; an id that never existed, or went
      // when the trash was emptied, answers NotFound.
      result.error = space.restored_trash_ids.contains(trash_id)
                         ? protocol::RestoreError::NotInTrash
                         : protocol::RestoreError::NotFound;
      return result;
    }
    // Taken out of the trash before anything else. From here on the restore always finds a place:
    // a missing folder or a taken name changes where or how the node comes back, but is not an
    // error.
    SpaceState::Trashed trashed = std::move(*it);
    space.trash.erase(it);
    space.restored_trash_ids.insert(trash_id);

    Node top = std::move(trashed.nodes.front());
    // Looked up by id, so a folder that was moved or renamed meanwhile still receives its node. If
    // the folder is gone, the node goes to the root and is reported as relocated.
    auto parent_it = space.nodes.find(*top.parent);
    if (parent_it == space.nodes.end() || !parent_it->second.folder) {
      parent_it = space.nodes.find(space.root_id);
      result.relocated = true;
    }
    Node& parent = parent_it->second;
    if (parent.children.contains(top.name)) {
      const std::string base = top.name;
      // Each try starts from the original name, giving "a.txt (1)" and then "a.txt (2)"; the
      // number goes after the extension.
      for (int n = 1; parent.children.contains(top.name); ++n) {
        top.name = base + " (" + std::to_string(n) + ")";
      }
      result.renamed = true;
    }
    top.parent = parent.id;
    parent.children.emplace(top.name, top.id);
    const std::string top_id = top.id;
    space.nodes.emplace(top_id, std::move(top));
    // The nodes below the top one still name each other as parent and child, so they only have to
    // be put back in the map.
    for (std::size_t i = 1; i < trashed.nodes.size(); ++i) {
      // The id is moved out to a string of its own, since the same statement moves the node it
      // belonged to.
      std::string id = trashed.nodes[i].id;
      space.nodes.emplace(std::move(id), std::move(trashed.nodes[i]));
    }
    record_subtree_upserts(space, top_id);
    result.status = protocol::RestoreStatus::Restored;
    // Counts the top node too; the nodes were moved from, but the vector keeps its length.
    result.restored_items = trashed.nodes.size();
    result.entry = entry_of(space, space.nodes.at(top_id));
    return result;
  }

  std::vector<Entry> listing(const SpaceState& space) const {
    std::vector<Entry> out;
    for (const auto& id : subtree(space, space.root_id)) {
      out.push_back(entry_of(space, space.nodes.at(id)));
    }
    return out;
  }

  // Turns a cursor into the number of the last change its holder has seen. With last_seq 9 and
  // compaction through 5, "c5" to "c9" are accepted, "c4" is expired and "c10" is invalid.
  ModelResult<std::uint64_t> cursor_seq(const SpaceState& space, std::string_view cursor) const {
    std::optional<std::uint64_t> seq;
    if (cursor.size() > 1 && cursor.front() == 'c') seq = parse_number(cursor.substr(1));
    if (!seq || *seq > space.last_seq) {
      return std::unexpected(api_error(ErrorCode::InvalidRequest, "cursore non valido"));
    }
    if (*seq < space.compacted_through) {
      return std::unexpected(api_error(ErrorCode::CursorExpired, "cursore scaduto"));
    }
    return *seq;
  }

  // Another device's change bypasses the access rules of the space but not its tree rules.
  SpaceState& seeded_space(const http::Space& space) {
    // A space the test never added is a mistake in the test and stops it. The `removed` flag is
    // not looked at, so another device can still change a space this account has lost.
    auto it = state_.spaces.find(space);
    CHECK(it != state_.spaces.end(), "a seeded space exists");
    return it->second;
  }

  std::optional<ApiError> session_refusal(const std::string& upload_id) {
    auto it = state_.uploads.find(upload_id);
    // Expired sessions are dropped when somebody next asks for them. The moment of expiry itself
    // already counts as expired, and the answer is the one for an unknown id. When this returns
    // none, callers can use at() on the session.
    if (it != state_.uploads.end() && clock_.now_ms() >= it->second.expires_ms) {
      state_.uploads.erase(it);
      it = state_.uploads.end();
    }
    if (it == state_.uploads.end()) {
      return api_error(ErrorCode::UploadNotFound, "sessione di caricamento sconosciuta");
    }
    return std::nullopt;
  }

 private:
  State& state_;
  platform::Clock& clock_;
  const ModelOptions& options_;
};

// --- The model ------------------------------------------------------------------------------

#define MODEL_OPS ModelOps ops(*state_, clock_, options_)

// Runs `operation` on the space a request addresses, with the model locked, once the space has
// let the request in; otherwise the space's refusal.
template <class F>
auto ModelOps::in_space(ArchiveModel& model, const http::Space& space, Need need, F&& operation)
    -> decltype(operation(std::declval<ModelOps&>(), std::declval<SpaceState&>())) {
  std::lock_guard lock(model.model_mutex_);
  ModelOps ops(*model.state_, model.clock_, model.options_);
  // Access is decided before `operation` runs, and the look-up of an earlier answer is part of
  // `operation`; so a repeated request is refused too once the space is gone or the right was
  // withdrawn.
  auto target = ops.space_for(space, need);
  if (!target) return std::unexpected(target.error());
  return operation(ops, **target);
}

// Starts with the personal space alone, its root id taken from the options, plus a ransomware list
// and a pause answer that tests can replace.
ArchiveModel::ArchiveModel(platform::Clock& clock, ModelOptions options)
    : clock_(clock), options_(std::move(options)), state_(std::make_unique<State>()) {
  state_->spaces.emplace(http::Space::personal(),
                         ModelOps::make_space(http::Space::personal(), options_.personal_root_id));
  protocol::SecurityPauseResult paused;
  paused.result = "paused";
  paused.notified = true;
  state_->pause_answer = paused;
  state_->ransomware.version = "1";
  state_->ransomware.extensions = {".locky", ".wncry"};
  state_->ransomware.ransom_notes = {"README_DECRYPT.txt"};
}

// Defined here because the state's type is complete only in this source, and destroying the
// pointer to it needs that.
ArchiveModel::~ArchiveModel() = default;

// Answers whether or not synchronisation is enabled, since its answer is where the client learns
// of it.
ModelResult<protocol::AccountStatus> ArchiveModel::account() {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  protocol::AccountStatus status;
  status.user_id = "u1";
  status.email = "utente@example.test";
  status.display_name = "Utente di prova";
  status.sync_enabled = state_->sync_enabled;
  status.root_id = options_.personal_root_id;
  status.quota.used = ops.quota_used();
  status.quota.total = state_->quota_total;
  status.device.id = "d1";
  status.device.name = "Questo computer";
  status.features = {std::string(protocol::account_feature::kShared),
                     std::string(protocol::account_feature::kWorkspaces),
                     std::string(protocol::account_feature::kTrash)};
  if (state_->plesk_listed) {
    status.features.emplace_back(protocol::account_feature::kPleskBackup);
  }
  // Comes last, so the test's edit sees the finished answer and can override any field. It runs
  // with the model locked.
  if (state_->edit_account) state_->edit_account(status);
  return status;
}

ModelResult<protocol::TreePage> ArchiveModel::tree_page(
    const http::Space& space, const std::optional<std::string>& page_token) {
  return ModelOps::in_space(
      *this, space, Need::Read,
      [&](ModelOps& ops, SpaceState& s) -> ModelResult<protocol::TreePage> {
        std::uint64_t listing_id = 0;
        std::size_t index = 0;
        if (!page_token) {
          // The first page freezes the whole listing together with the feed's position. Later
          // pages come from this copy even if the tree changes in between, and a client that reads
          // on from snapshot_cursor receives those changes as well.
          listing_id = state_->next_listing++;
          s.listings[listing_id] = {ops.listing(s), cursor_text(s.last_seq)};
        } else {
          // "L<listing>:<index>"
          const auto colon = page_token->find(':');
          std::optional<std::uint64_t> id, at;
          if (page_token->size() > 1 && page_token->front() == 'L' && colon != std::string::npos) {
            id = parse_number(std::string_view(*page_token).substr(1, colon - 1));
            at = parse_number(std::string_view(*page_token).substr(colon + 1));
          }
          // An index equal to the number of entries is accepted and gives an empty last page;
          // anything beyond it, or a listing this space does not hold, is refused.
          if (!id || !at || !s.listings.contains(*id) || *at > s.listings.at(*id).entries.size()) {
            return std::unexpected(api_error(ErrorCode::InvalidRequest, "page_token non valido"));
          }
          listing_id = *id;
          index = static_cast<std::size_t>(*at);
        }
        const auto& listing = s.listings.at(listing_id);
        const std::size_t end = std::min(listing.entries.size(), index + options_.tree_page_size);
        protocol::TreePage page;
        page.entries.assign(listing.entries.begin() + static_cast<std::ptrdiff_t>(index),
                            listing.entries.begin() + static_cast<std::ptrdiff_t>(end));
        // With five entries and pages of two, the first listing's tokens are "L1:2" and "L1:4",
        // and the third page has none.
        if (end < listing.entries.size()) {
          page.next_page_token = "L" + std::to_string(listing_id) + ":" + std::to_string(end);
        }
        page.snapshot_cursor = listing.snapshot_cursor;
        return page;
      });
}

ModelResult<protocol::ChangesPage> ArchiveModel::changes_page(const http::Space& space,
                                                              const std::string& cursor,
                                                              std::uint32_t limit,
                                                              std::uint32_t wait) {
  // The wait is in seconds and runs on the model's clock, so with a manual clock it ends when the
  // test moves the time.
  const std::uint64_t deadline = clock_.now_ms() + std::uint64_t{wait} * 1000;
  // A limit of 0 still returns one change, so a reader that is behind always gets further.
  const std::size_t count = std::clamp<std::uint32_t>(limit, 1, 1000);
  std::unique_lock lock(model_mutex_);
  while (true) {
    // Everything is looked up again in each round: the lock was released during the sleep, and
    // meanwhile the space may have been removed or the cursor compacted away.
    MODEL_OPS;
    auto target = ops.space_for(space, Need::Read);
    if (!target) return std::unexpected(target.error());
    const SpaceState& s = **target;
    auto seq = ops.cursor_seq(s, cursor);
    if (!seq) return std::unexpected(seq.error());
    const std::uint64_t now = clock_.now_ms();
    // Answers as soon as there is something newer, or with an empty page at the deadline; a wait
    // of 0 answers in the first round.
    if (s.last_seq > *seq || now >= deadline) {
      auto first = std::find_if(s.feed.begin(), s.feed.end(),
                                [&](const auto& change) { return change.first > *seq; });
      protocol::ChangesPage page;
      // An empty page returns the cursor it was given. Otherwise the cursor follows the last
      // change included: after "c5", a limit of 2 and changes up to 8, the page holds 6 and 7, the
      // cursor is "c7" and has_more is true.
      page.cursor = cursor_text(*seq);
      for (auto it = first; it != s.feed.end() && page.changes.size() < count; ++it) {
        page.changes.push_back(it->second);
        page.cursor = cursor_text(it->first);
      }
      page.has_more = first + static_cast<std::ptrdiff_t>(page.changes.size()) != s.feed.end();
      return page;
    }
    // The lock must not be held while sleeping, or no other thread could make the change this
    // request waits for.
    lock.unlock();
    // `now` is below the deadline here, so the difference cannot wrap, and the last step is cut
    // short to end on the deadline.
    clock_.sleep(std::min(options_.wait_step_ms, deadline - now));
    lock.lock();
  }
}

ModelResult<std::string> ArchiveModel::latest_cursor(const http::Space& space) {
  return ModelOps::in_space(*this, space, Need::Read,
                            [&](ModelOps&, SpaceState& s) -> ModelResult<std::string> {
                              // The feed's present end: reading on from it yields only what
                              // happens later.
                              return cursor_text(s.last_seq);
                            });
}

ModelResult<Entry> ArchiveModel::create_folder(const http::Space& space,
                                               const http::FolderRequest& request,
                                               const std::string& idempotency_key) {
  return ModelOps::in_space(
      *this, space, Need::Create, [&](ModelOps& ops, SpaceState& s) -> ModelResult<Entry> {
        // The operation's name is part of the key because folders, moves and direct uploads share
        // one map; the same client key in two of them must not return the other's entry.
        const auto key = std::make_pair(std::string("folder"), idempotency_key);
        // Returns the entry as it was first answered, even if the folder has been changed or
        // trashed since, and creates nothing a second time.
        if (auto it = s.entry_results.find(key); it != s.entry_results.end()) return it->second;
        auto parent = ops.parent_folder(s, request.parent_id);
        if (!parent) return std::unexpected(parent.error());
        if (auto refusal = ops.name_refusal(request.name)) return std::unexpected(*refusal);
        if (auto refusal = ops.name_taken(s, **parent, request.name))
          return std::unexpected(*refusal);
        // With a maximum of 3, a parent at depth 2 can still receive a folder and one at depth 3
        // cannot.
        if (ops.depth_of(s, **parent) + 1 > options_.max_folder_depth) {
          return std::unexpected(api_error(ErrorCode::FolderTooDeep, "troppi livelli di cartelle"));
        }
        Entry entry = ops.entry_of(s, ops.add_node(s, **parent, request.name, true, {}));
        // Only a success is remembered, so a request that was refused can be repeated with the
        // same key once its cause is gone.
        s.entry_results.emplace(key, entry);
        return entry;
      });
}

ModelResult<protocol::UploadSession> ArchiveModel::open_upload(
    const http::Space& space, const protocol::UploadOpenRequest& request,
    const std::string& idempotency_key) {
  return ModelOps::in_space(
      *this, space, Need::Read,
      [&](ModelOps& ops, SpaceState& s) -> ModelResult<protocol::UploadSession> {
        // A replay gives back the session as first answered, offset 0 included; upload_offset
        // tells how far it has come.
        if (auto it = s.open_results.find(idempotency_key); it != s.open_results.end()) {
          return it->second;
        }
        if (!is_lower_hex_digest(request.sha256)) {
          return std::unexpected(api_error(ErrorCode::InvalidRequest, "sha256 non valido"));
        }
        // With a target, its right, name, revision and quota are all checked now. Without one only
        // the right to create can be, and the rest waits for the commit. The space was entered
        // with Need::Read because the target decides between creating and updating.
        if (request.target) {
          if (auto checked = ops.check_target(s, *request.target, request.size); !checked) {
            return std::unexpected(checked.error());
          }
        } else if (auto refusal = ops.refusal_for(s, Need::Create)) {
          return std::unexpected(*refusal);
        }
        protocol::UploadSession session;
        session.upload_id = protocol::UploadId("u" + std::to_string(state_->next_upload++));
        session.offset = 0;
        // The client is told a wall-clock time, while the session itself expires on the monotonic
        // clock below; the two part ways if the test sets the wall clock.
        session.expires_at = protocol::Timestamp(engine::naming::format_utc(
            static_cast<std::int64_t>(clock_.unix_secs() + options_.upload_expiry_ms / 1000)));
        State::Session stored;
        stored.space = space;
        stored.request = request;
        stored.expires_ms = clock_.now_ms() + options_.upload_expiry_ms;
        state_->uploads.emplace(session.upload_id.text(), std::move(stored));
        s.open_results.emplace(idempotency_key, session);
        return session;
      });
}

ModelResult<std::uint64_t> ArchiveModel::upload_offset(const protocol::UploadId& upload_id) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  // An upload is found by its id alone. The space's access rules are not asked again until the
  // commit.
  if (auto refusal = ops.session_refusal(upload_id.text())) return std::unexpected(*refusal);
  return state_->uploads.at(upload_id.text()).received.size();
}

ModelResult<std::uint64_t> ArchiveModel::upload_chunk(const protocol::UploadId& upload_id,
                                                      std::uint64_t offset,
                                                      std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  if (auto refusal = ops.session_refusal(upload_id.text())) return std::unexpected(*refusal);
  auto& session = state_->uploads.at(upload_id.text());
  // Chunks are accepted only in order and without gaps. With 100 bytes held, a chunk at 80 or at
  // 120 is refused, and the error carries 100 so the client can go on from there.
  if (offset != session.received.size()) {
    ApiError error =
        api_error(ErrorCode::OffsetMismatch, "offset diverso da quello della sessione");
    error.current_offset = session.received.size();
    return std::unexpected(std::move(error));
  }
  // The bytes held never exceed the declared size, thanks to this very check, so the subtraction
  // cannot wrap.
  if (bytes.size() > session.request.size - session.received.size()) {
    return std::unexpected(
        api_error(ErrorCode::PayloadTooLarge, "dati oltre la dimensione dichiarata"));
  }
  // Room for the declared size at once: growing by doubling would hold a large upload nearly
  // twice while it moves.
  if (session.received.empty()) {
    // The declared size is only a claim, so the reservation is capped; a larger upload grows the
    // buffer as its bytes arrive.
    session.received.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(session.request.size, kReservedUploadBytes)));
    // Has to come before the first bytes are written, because the advice matters for pages not yet
    // touched.
    prefer_huge_pages(session.received.data(), session.received.capacity());
  }
  session.received.insert(session.received.end(), bytes.begin(), bytes.end());
  return session.received.size();
}

ModelResult<Entry> ArchiveModel::commit_upload(const protocol::CommitRequest& request,
                                               const std::string& idempotency_key) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  const auto key = std::make_pair(request.upload_id.text(), idempotency_key);
  // Looked up before the session, which a successful commit has erased: a client that lost the
  // answer and asks again would otherwise be told the upload is unknown.
  if (auto it = state_->commit_results.find(key); it != state_->commit_results.end()) {
    return it->second;
  }
  if (auto refusal = ops.session_refusal(request.upload_id.text())) {
    return std::unexpected(*refusal);
  }
  auto& session = state_->uploads.at(request.upload_id.text());
  // The session remembers the space it was opened for. Reading is enough to enter; write_file
  // checks the right to create or update for the target given now, which may differ from the one
  // at the opening.
  auto target = ops.space_for(session.space, Need::Read);
  if (!target) return std::unexpected(target.error());
  if (session.received.size() != session.request.size) {
    return std::unexpected(
        api_error(ErrorCode::UploadIncomplete, "caricamento incompleto: mancano dei byte"));
  }
  // Computed from the bytes that arrived and compared with the digest declared at the opening,
  // then handed on with the content, so the bytes are hashed once.
  std::string digest = platform::sha256_hex(session.received);
  if (digest != session.request.sha256) {
    return std::unexpected(
        api_error(ErrorCode::HashMismatch, "il contenuto non corrisponde allo sha256"));
  }
  // The received bytes become the content without a copy; a refused commit gives them back,
  // since its session may still be committed elsewhere.
  const Content content = Content::bytes(std::move(session.received), std::move(digest));
  auto entry = ops.write_file(**target, request.target, content);
  if (!entry) {
    session.received = content.all();
    return entry;
  }
  // Erased only after the file is written; the `session` reference must not be used after this.
  state_->uploads.erase(request.upload_id.text());
  state_->commit_results.emplace(key, *entry);
  return entry;
}

ModelResult<Entry> ArchiveModel::move_node(const http::Space& space,
                                           const http::MoveRequest& request,
                                           const std::string& idempotency_key) {
  return ModelOps::in_space(
      *this, space, Need::Move, [&](ModelOps& ops, SpaceState& s) -> ModelResult<Entry> {
        const auto key = std::make_pair(std::string("move"), idempotency_key);
        // Comes before the node is looked at, so a retry gets its first answer even if the node
        // has since been changed or trashed.
        if (auto it = s.entry_results.find(key); it != s.entry_results.end()) return it->second;
        auto node = ops.existing(s, request.node_id);
        if (!node) return std::unexpected(node.error());
        // Guards against moving a node whose content changed since the client last saw it.
        if (auto refusal = ops.revision_refusal(s, **node, request.if_match)) {
          return std::unexpected(*refusal);
        }
        auto entry = ops.move(s, **node, request.new_parent_id, request.new_name, true);
        if (entry) s.entry_results.emplace(key, *entry);
        return entry;
      });
}

ModelResult<void> ArchiveModel::trash_node(const http::Space& space,
                                           const http::TrashRequest& request,
                                           const std::string& idempotency_key) {
  return ModelOps::in_space(
      *this, space, Need::Delete, [&](ModelOps& ops, SpaceState& s) -> ModelResult<void> {
        // Has to come before the look-up: after a successful first request the node is gone, and a
        // retry would be answered NotFound.
        if (s.trash_results.contains(idempotency_key)) return {};
        auto node = ops.existing(s, request.node_id);
        if (!node) return std::unexpected(node.error());
        if (auto refusal = ops.revision_refusal(s, **node, request.if_match)) {
          return std::unexpected(*refusal);
        }
        auto trashed = ops.trash(s, **node, request.recursive, request.operation_id,
                                 protocol::DeletedFrom::ThisDevice);
        if (trashed) s.trash_results.insert(idempotency_key);
        return trashed;
      });
}

// `at` counts from the start of the answer, not of the file: with an offset of 100, reading at 25
// copies from byte 125.
void ContentSource::read(std::uint64_t at, std::span<std::uint8_t> out) const {
  CHECK(at <= length && out.size() <= length - at, "a read of an answer stays within it");
  content.copy(offset + at, out);
  // `flipped` is a position in the answer too. However the answer is split into reads, the same
  // single byte comes out wrong, in the caller's buffer only; the stored content stays as it is.
  if (flipped && *flipped >= at && *flipped - at < out.size()) out[*flipped - at] ^= 0x01;
}

ModelResult<ContentSource> ArchiveModel::content_source(const http::Space& space,
                                                        const http::DownloadRequest& request) {
  return ModelOps::in_space(*this, space, Need::Download,
                            [&](ModelOps& ops, SpaceState& s) -> ModelResult<ContentSource> {
                              auto node = ops.existing(s, request.node_id);
                              if (!node) return std::unexpected(node.error());
                              if ((*node)->folder) {
                                return std::unexpected(api_error(ErrorCode::InvalidRequest,
                                                                 "una cartella non ha contenuto"));
                              }
                              ContentSource source;
                              // Copying a Content shares its bytes, so the answer can be read
                              // after the lock is released, and a later overwrite of the file does
                              // not alter it.
                              source.content = (*node)->content;
                              // request.size marks where the wanted range ends in the file; it is
                              // not the length from the offset. With an 800-byte file, offset 600
                              // and size 1000 the answer has 200 bytes. An offset at or past the
                              // end gives an empty answer, not an error.
                              const std::uint64_t end =
                                  std::min(request.size, source.content.size());
                              source.offset = request.offset;
                              source.length = request.offset < end ? end - request.offset : 0;
                              source.total_size = source.content.size();
                              // The digest of the whole file, also when only a part of it is sent.
                              source.sha256 = (*node)->sha256;
                              source.revision = Revision(revision_text((*node)->revision));
                              // Empty answers do not use up the count, since nothing in them could
                              // be damaged.
                              if (damaged_left_ > 0 && source.length > 0) {
                                --damaged_left_;
                                if (damage_ == DownloadDamage::WrongBytes) {
                                  // The middle byte, which lies inside the answer even when it is
                                  // one byte long. The other kind of damage sends only the first
                                  // half. Size and digest still describe the intact file, so the
                                  // receiver has something to notice the damage by.
                                  source.flipped = source.length / 2;
                                } else {
                                  source.length /= 2;
                                }
                              }
                              return source;
                            });
}

ModelResult<ContentAnswer> ArchiveModel::download_content(const http::Space& space,
                                                          const http::DownloadRequest& request) {
  auto source = content_source(space, request);
  if (!source) return std::unexpected(std::move(source.error()));
  ContentAnswer answer;
  answer.content.data.resize(static_cast<std::size_t>(source->length));
  // Runs without the model's lock, on the shared content the source holds.
  source->read(0, answer.content.data);
  answer.content.total_size = source->total_size;
  answer.content.sha256 = std::move(source->sha256);
  answer.revision = std::move(source->revision);
  return answer;
}

void ArchiveModel::damage_downloads(DownloadDamage damage, std::size_t count) {
  std::lock_guard lock(model_mutex_);
  damage_ = damage;
  // Replaces what was left of an earlier call. The count runs over the downloads of all spaces
  // together.
  damaged_left_ = count;
}

ModelResult<void> ArchiveModel::report_mass_change(const protocol::MassChangeReport& report) {
  std::lock_guard lock(model_mutex_);
  state_->mass_reports.push_back(report);
  return {};
}

ModelResult<Entry> ArchiveModel::direct_upload(const http::Space& space,
                                               const protocol::DirectUploadMetadata& metadata,
                                               std::span<const std::uint8_t> bytes,
                                               const std::string& idempotency_key) {
  return ModelOps::in_space(
      *this, space, Need::Read, [&](ModelOps& ops, SpaceState& s) -> ModelResult<Entry> {
        const auto key = std::make_pair(std::string("direct"), idempotency_key);
        if (auto it = s.entry_results.find(key); it != s.entry_results.end()) return it->second;
        // Refusals go from the cheapest test to the dearest: the limit, then the declared size,
        // and only then the hash of all the bytes.
        if (bytes.size() > options_.direct_upload_max) {
          return std::unexpected(api_error(ErrorCode::PayloadTooLarge,
                                           "file troppo grande per il caricamento diretto"));
        }
        if (bytes.size() != metadata.size) {
          return std::unexpected(
              api_error(ErrorCode::InvalidRequest, "la dimensione non corrisponde ai dati"));
        }
        std::string digest = platform::sha256_hex(bytes);
        if (digest != metadata.sha256) {
          return std::unexpected(
              api_error(ErrorCode::HashMismatch, "il contenuto non corrisponde allo sha256"));
        }
        // write_file checks the right for the metadata's target, which is why the request entered
        // the space with Need::Read. The bytes are copied because the span belongs to the caller.
        auto entry =
            ops.write_file(s, metadata.target,
                           Content::bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                          std::move(digest)));
        if (entry) s.entry_results.emplace(key, *entry);
        return entry;
      });
}

ModelResult<protocol::TrashPage> ArchiveModel::trash_page(
    const http::Space& space, std::uint32_t limit, const std::optional<std::string>& cursor) {
  return ModelOps::in_space(
      *this, space, Need::Read, [&](ModelOps&, SpaceState& s) -> ModelResult<protocol::TrashPage> {
        std::size_t index = 0;
        if (cursor) {
          std::optional<std::uint64_t> at;
          // The cursor is "p" and the number of records already given, counted from the newest.
          if (cursor->size() > 1 && cursor->front() == 'p') {
            at = parse_number(std::string_view(*cursor).substr(1));
          }
          if (!at)
            return std::unexpected(api_error(ErrorCode::InvalidRequest, "cursore non valido"));
          index = static_cast<std::size_t>(*at);
        }
        protocol::TrashPage page;
        const std::size_t count = std::max<std::uint32_t>(limit, 1);
        // Newest first.
        for (std::size_t i = index; i < s.trash.size() && page.items.size() < count; ++i) {
          // The list is stored oldest first, so index 0 is its last element. Of five records with
          // a limit of 2, the first page takes positions 4 and 3 and the next cursor is "p2".
          page.items.push_back(s.trash[s.trash.size() - 1 - i].record.item);
        }
        const std::size_t next = index + page.items.size();
        page.has_more = next < s.trash.size();
        if (page.has_more) page.next_cursor = "p" + std::to_string(next);
        return page;
      });
}

ModelResult<std::vector<protocol::TrashRestoreResult>> ArchiveModel::restore_from_trash(
    const http::Space& space, std::span<const std::string> ids,
    const std::string& idempotency_key) {
  return ModelOps::in_space(
      *this, space, Need::Restore,
      [&](ModelOps& ops, SpaceState& s) -> ModelResult<std::vector<protocol::TrashRestoreResult>> {
        if (auto it = s.restore_results.find(idempotency_key); it != s.restore_results.end()) {
          return it->second;
        }
        std::vector<protocol::TrashRestoreResult> results;
        // Restored one after the other, so an earlier id can bring back the folder a later one
        // belongs in. An id given twice is restored once and then reported as no longer in the
        // trash.
        for (const auto& id : ids) results.push_back(ops.restore(s, id));
        s.restore_results.emplace(idempotency_key, results);
        return results;
      });
}

ModelResult<std::vector<protocol::WorkspaceInfo>> ArchiveModel::workspaces() {
  std::lock_guard lock(model_mutex_);
  std::vector<protocol::WorkspaceInfo> list;
  for (const auto& id : state_->workspace_order) {
    const SpaceState& s = state_->spaces.at(http::Space::workspace(id));
    // The id stays in the order list after a removal, so it is skipped here.
    if (s.removed) continue;
    protocol::WorkspaceInfo info = s.workspace;
    // Filled in at each call, because the stored record is not updated when the feed moves on.
    info.cursor = cursor_text(s.last_seq);
    list.push_back(std::move(info));
  }
  return list;
}

ModelResult<std::vector<protocol::SharedFolder>> ArchiveModel::shared_folders() {
  std::lock_guard lock(model_mutex_);
  std::vector<protocol::SharedFolder> list;
  for (const auto& id : state_->share_order) {
    const SpaceState& s = state_->spaces.at(http::Space::shared(id));
    if (s.removed) continue;
    protocol::SharedFolder share;
    share.id = id;
    share.name = s.share_name;
    share.owner = {"u2", s.share_owner};
    // Editing is the one right that varies, and read_only is its opposite, so the two fields
    // agree.
    share.permissions = {.view = true, .edit = s.share_can_edit, .download = true};
    share.read_only = !s.share_can_edit;
    share.root_id = s.root_id;
    share.cursor = cursor_text(s.last_seq);
    list.push_back(std::move(share));
  }
  return list;
}

ModelResult<protocol::RansomwareList> ArchiveModel::ransomware_list() {
  std::lock_guard lock(model_mutex_);
  return state_->ransomware;
}

ModelResult<http::RansomwareFetch> ArchiveModel::ransomware_list_if_changed(
    const std::optional<std::string>& etag) {
  std::lock_guard lock(model_mutex_);
  // The quotation marks are part of an ETag. The number is the model's own count of replacements,
  // not the version text inside the list.
  const std::string current = "\"rl-" + std::to_string(state_->ransomware_version) + "\"";
  http::RansomwareFetch fetch;
  fetch.etag = current;
  // A client without a tag also differs from the current one and gets the list; an empty `list`
  // tells the client that its copy is up to date.
  if (etag != current) fetch.list = state_->ransomware;
  return fetch;
}

ModelResult<protocol::SecurityPauseResult> ArchiveModel::report_security_pause(
    const protocol::SecurityPauseReport& report) {
  std::lock_guard lock(model_mutex_);
  // Kept even when the answer set by the test is an error, so a test can check what was sent in
  // either case.
  state_->pause_reports.push_back(report);
  return state_->pause_answer;
}

ModelResult<std::optional<protocol::PleskBackupFolder>> ArchiveModel::plesk_backup() {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  // An account without the folder gets a successful answer with nothing in it, not an error.
  if (!state_->plesk_listed) return std::optional<protocol::PleskBackupFolder>();
  const SpaceState& s = state_->spaces.at(http::Space::plesk_backup());
  protocol::PleskBackupFolder folder;
  // The first folder has a plain id and each renewal a numbered one, so a client can tell a
  // renewed folder from the one it knew.
  folder.id = state_->plesk_generation == 1 ? std::string("plesk")
                                            : "plesk-" + std::to_string(state_->plesk_generation);
  folder.read_only = true;
  for (const auto& [id, node] : s.nodes) {
    if (node.folder) continue;
    folder.size += node.content.size();
    ++folder.files;
  }
  folder.root_id = s.root_id;
  folder.cursor = cursor_text(s.last_seq);
  return folder;
}

ModelResult<void> ArchiveModel::confirm_wipe_done(const protocol::WipeDoneReport& report) {
  std::lock_guard lock(model_mutex_);
  state_->wipe_reports.push_back(report);
  return {};
}

ModelResult<void> ArchiveModel::logout() {
  std::lock_guard lock(model_mutex_);
  // Only counted: the model goes on answering requests afterwards.
  ++state_->logouts;
  return {};
}

// --- Set-up ---------------------------------------------------------------------------------

std::string ArchiveModel::personal_root_id() const { return options_.personal_root_id; }

// Also answers for a space that was removed; none means it was never added.
std::optional<std::string> ArchiveModel::root_id(const http::Space& space) const {
  std::lock_guard lock(model_mutex_);
  auto it = state_->spaces.find(space);
  if (it == state_->spaces.end()) return std::nullopt;
  return it->second.root_id;
}

void ArchiveModel::set_sync_enabled(bool enabled) {
  std::lock_guard lock(model_mutex_);
  state_->sync_enabled = enabled;
}

void ArchiveModel::edit_account(std::function<void(protocol::AccountStatus&)> edit) {
  std::lock_guard lock(model_mutex_);
  state_->edit_account = std::move(edit);
}

void ArchiveModel::set_quota_total(std::optional<std::uint64_t> total) {
  std::lock_guard lock(model_mutex_);
  // A total below what is already used removes nothing; it only refuses later writes that would
  // end above it. None means no limit.
  state_->quota_total = total;
}

http::Space ArchiveModel::add_workspace(WorkspaceSeed seed) {
  std::lock_guard lock(model_mutex_);
  const http::Space space = http::Space::workspace(seed.id);
  // A removed workspace still occupies its id, so it cannot be added again under the same one.
  CHECK(!state_->spaces.contains(space), "a workspace id is added once");
  SpaceState s = ModelOps::make_space(space, seed.root_id);
  s.workspace.id = seed.id;
  s.workspace.name = seed.name;
  s.workspace.role = seed.role;
  s.workspace.permissions = seed.permissions;
  s.workspace.root_id = seed.root_id;
  state_->spaces.emplace(space, std::move(s));
  // Added together with the space: workspaces() looks each listed id up with at(), which throws if
  // the space is missing.
  state_->workspace_order.push_back(seed.id);
  return space;
}

void ArchiveModel::set_workspace_permissions(const std::string& workspace_id,
                                             protocol::WorkspacePermissions permissions) {
  std::lock_guard lock(model_mutex_);
  // Takes effect with the next request. An id that was never added throws.
  state_->spaces.at(http::Space::workspace(workspace_id)).workspace.permissions = permissions;
}

void ArchiveModel::rename_workspace(const std::string& workspace_id, std::string name) {
  std::lock_guard lock(model_mutex_);
  state_->spaces.at(http::Space::workspace(workspace_id)).workspace.name = std::move(name);
}

void ArchiveModel::remove_workspace(const std::string& workspace_id) {
  std::lock_guard lock(model_mutex_);
  // Only flagged, so that the refusal names the revoked access and the test can still inspect the
  // contents.
  state_->spaces.at(http::Space::workspace(workspace_id)).removed = true;
}

http::Space ArchiveModel::add_share(const std::string& share_id, const std::string& name,
                                    bool can_edit) {
  std::lock_guard lock(model_mutex_);
  const http::Space space = http::Space::shared(share_id);
  CHECK(!state_->spaces.contains(space), "a share id is added once");
  // Each share's root has the id "0". That is no clash, since nodes are looked up inside their own
  // space.
  SpaceState s = ModelOps::make_space(space, "0");
  s.share_name = name;
  s.share_can_edit = can_edit;
  state_->spaces.emplace(space, std::move(s));
  state_->share_order.push_back(share_id);
  return space;
}

void ArchiveModel::edit_share(const std::string& share_id, const std::string& name,
                              const std::string& owner, bool can_edit) {
  std::lock_guard lock(model_mutex_);
  SpaceState& s = state_->spaces.at(http::Space::shared(share_id));
  s.share_name = name;
  s.share_owner = owner;
  // Changes the refusals and the read-only marks of entries made from now on; entries already in
  // the feed keep theirs.
  s.share_can_edit = can_edit;
}

void ArchiveModel::remove_share(const std::string& share_id) {
  std::lock_guard lock(model_mutex_);
  state_->spaces.at(http::Space::shared(share_id)).removed = true;
}

http::Space ArchiveModel::add_plesk_backup() {
  std::lock_guard lock(model_mutex_);
  const http::Space space = http::Space::plesk_backup();
  // Adding the folder again after a removal brings back the same tree, feed and root id;
  // renew_plesk_backup is the call that starts afresh.
  if (auto it = state_->spaces.find(space); it != state_->spaces.end()) {
    it->second.removed = false;
  } else {
    state_->spaces.emplace(space, ModelOps::make_space(space, "0"));
  }
  state_->plesk_listed = true;
  return space;
}

void ArchiveModel::remove_plesk_backup() {
  std::lock_guard lock(model_mutex_);
  state_->plesk_listed = false;
  if (auto it = state_->spaces.find(http::Space::plesk_backup()); it != state_->spaces.end()) {
    it->second.removed = true;
  }
}

http::Space ArchiveModel::renew_plesk_backup() {
  std::lock_guard lock(model_mutex_);
  const http::Space space = http::Space::plesk_backup();
  ++state_->plesk_generation;
  // Replaces the whole space: files, feed, trash and remembered answers go, and the second
  // generation's root is "p2". Sequence numbers start again from 0, so cursors of the old folder
  // do not belong to this one.
  state_->spaces.insert_or_assign(
      space, ModelOps::make_space(space, "p" + std::to_string(state_->plesk_generation)));
  state_->plesk_listed = true;
  return space;
}

void ArchiveModel::set_ransomware_list(protocol::RansomwareList list) {
  std::lock_guard lock(model_mutex_);
  state_->ransomware = std::move(list);
  // Makes the tags handed out earlier stale, even if the new list has the same version text.
  ++state_->ransomware_version;
}

void ArchiveModel::set_security_pause_answer(ModelResult<protocol::SecurityPauseResult> answer) {
  std::lock_guard lock(model_mutex_);
  state_->pause_answer = std::move(answer);
}

void ArchiveModel::compact_changes(const http::Space& space) {
  std::lock_guard lock(model_mutex_);
  SpaceState& s = state_->spaces.at(space);
  // With last_seq at 9, cursors up to "c8" expire and "c9" stays valid. A listing begun earlier
  // keeps its snapshot cursor, which then counts as expired if anything changed after it.
  s.compacted_through = s.last_seq;
  s.feed.clear();
}

// --- Another device -------------------------------------------------------------------------

ModelResult<Entry> ArchiveModel::put_folder(const http::Space& space, const NodeId& parent,
                                            std::string name) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  // Plays a change made elsewhere: access rights, name rules, quota and depth are not checked,
  // only that the parent is a folder and the name is free. A test can so create names that a
  // client's request would be refused.
  SpaceState& s = ops.seeded_space(space);
  auto folder = ops.parent_folder(s, parent);
  if (!folder) return std::unexpected(folder.error());
  if (auto refusal = ops.name_taken(s, **folder, name)) return std::unexpected(*refusal);
  return ops.entry_of(s, ops.add_node(s, **folder, std::move(name), true, {}));
}

ModelResult<Entry> ArchiveModel::put_file(const http::Space& space, const NodeId& parent,
                                          std::string name, Content content) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  SpaceState& s = ops.seeded_space(space);
  auto folder = ops.parent_folder(s, parent);
  if (!folder) return std::unexpected(folder.error());
  if (auto refusal = ops.name_taken(s, **folder, name)) return std::unexpected(*refusal);
  // The change enters the feed like a client's own, so a client waiting in changes_page receives
  // it.
  return ops.entry_of(s, ops.add_node(s, **folder, std::move(name), false, std::move(content)));
}

ModelResult<Entry> ArchiveModel::replace_content(const http::Space& space, const NodeId& node,
                                                 Content content) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  // Needs no revision, so it can overtake a client that still holds the old one; that client's
  // next if_match then fails.
  SpaceState& s = ops.seeded_space(space);
  auto file = ops.existing(s, node);
  if (!file) return std::unexpected(file.error());
  if ((*file)->folder) {
    return std::unexpected(api_error(ErrorCode::InvalidRequest, "il nodo è una cartella"));
  }
  (*file)->sha256 = content.sha256();
  (*file)->content = std::move(content);
  // Raised here as in write_file, so that revisions held by clients become stale.
  ++(*file)->revision;
  (*file)->modified_at = ops.now_text();
  ops.record_change(s, protocol::ChangeKind::Upsert, **file);
  return ops.entry_of(s, **file);
}

ModelResult<Entry> ArchiveModel::move_as_other(const http::Space& space, const NodeId& node,
                                               const NodeId& new_parent, std::string new_name) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  SpaceState& s = ops.seeded_space(space);
  auto moved = ops.existing(s, node);
  if (!moved) return std::unexpected(moved.error());
  // The name rules are skipped, but the tree's own stay: no cycle, no second node of the same
  // name, no branch deeper than the limit.
  return ops.move(s, **moved, new_parent, new_name, false);
}

ModelResult<void> ArchiveModel::trash_as_other(const http::Space& space, const NodeId& node) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  SpaceState& s = ops.seeded_space(space);
  auto trashed = ops.existing(s, node);
  if (!trashed) return std::unexpected(trashed.error());
  // Always recursive, so a folder goes with its contents, and without an operation id, since no
  // request of this client caused it.
  return ops.trash(s, **trashed, true, std::nullopt, protocol::DeletedFrom::OtherDevice);
}

void ArchiveModel::empty_trash_as_other(const http::Space& space) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  // The records go without a trace in restored_trash_ids, so restoring one of them later answers
  // NotFound.
  ops.seeded_space(space).trash.clear();
}

void ArchiveModel::set_trash_deleted_from(const http::Space& space, const std::string& trash_id,
                                          std::optional<protocol::DeletedFrom> from) {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  SpaceState& s = ops.seeded_space(space);
  for (auto& trashed : s.trash) {
    if (trashed.record.item.id == trash_id) {
      // None is allowed and leaves the record without an origin.
      trashed.record.item.deleted_from = from;
      return;
    }
  }
  CHECK(false, "the space's trash holds the record");
}

// --- Inspection -----------------------------------------------------------------------------

std::vector<Entry> ArchiveModel::entries(const http::Space& space) const {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  // The root comes first, then parents before children. A space that was never added throws, while
  // a removed one is listed.
  return ops.listing(state_->spaces.at(space));
}

std::optional<Entry> ArchiveModel::entry(const http::Space& space, const NodeId& node) const {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  const SpaceState& s = state_->spaces.at(space);
  auto it = s.nodes.find(node.text());
  // A trashed node has left the map, so it gives none just like an unknown id.
  if (it == s.nodes.end()) return std::nullopt;
  return ops.entry_of(s, it->second);
}

std::optional<Entry> ArchiveModel::entry_at(const http::Space& space, std::string_view path) const {
  // Locks inside entries() and searches the copy it returns. It builds the whole listing for one
  // path, which is fine for the trees of a test; "/" finds the root.
  for (auto& each : entries(space)) {
    if (each.path == path) return each;
  }
  return std::nullopt;
}

std::optional<Content> ArchiveModel::content(const http::Space& space, const NodeId& node) const {
  std::lock_guard lock(model_mutex_);
  const SpaceState& s = state_->spaces.at(space);
  auto it = s.nodes.find(node.text());
  if (it == s.nodes.end() || it->second.folder) return std::nullopt;
  // Shares the stored bytes and stays as it is when the file is replaced later.
  return it->second.content;
}

std::vector<TrashRecord> ArchiveModel::trash(const http::Space& space) const {
  std::lock_guard lock(model_mutex_);
  std::vector<TrashRecord> out;
  for (const auto& each : state_->spaces.at(space).trash) out.push_back(each.record);
  return out;
}

bool ArchiveModel::accepts_name(std::string_view name) const {
  return name_accepted(name, options_.max_name_bytes);
}

std::vector<std::string> ArchiveModel::trashed_digests(const http::Space& space) const {
  std::lock_guard lock(model_mutex_);
  std::vector<std::string> out;
  for (const auto& each : state_->spaces.at(space).trash) {
    for (const Node& node : each.nodes) {
      // Includes the files inside trashed folders, oldest record first; the same digest appears
      // once for each file that has it.
      if (!node.folder) out.push_back(node.sha256);
    }
  }
  return out;
}

std::size_t ArchiveModel::open_uploads() const {
  std::lock_guard lock(model_mutex_);
  const std::uint64_t now = clock_.now_ms();
  return static_cast<std::size_t>(
      std::count_if(state_->uploads.begin(), state_->uploads.end(),
                    [&](const auto& session) { return session.second.expires_ms > now; }));
}

std::vector<protocol::MassChangeReport> ArchiveModel::mass_change_reports() const {
  std::lock_guard lock(model_mutex_);
  return state_->mass_reports;
}

std::vector<protocol::SecurityPauseReport> ArchiveModel::security_pause_reports() const {
  std::lock_guard lock(model_mutex_);
  return state_->pause_reports;
}

std::vector<protocol::WipeDoneReport> ArchiveModel::wipe_done_reports() const {
  std::lock_guard lock(model_mutex_);
  return state_->wipe_reports;
}

std::size_t ArchiveModel::logouts() const {
  std::lock_guard lock(model_mutex_);
  return state_->logouts;
}

// Returns the first broken rule as text, or none. It looks at live nodes and the feed of each
// space, removed ones included, but not at the trash. Every file is hashed again, so it is slow on
// large contents.
std::optional<std::string> ArchiveModel::check_invariants() const {
  std::lock_guard lock(model_mutex_);
  MODEL_OPS;
  for (const auto& [space, s] : state_->spaces) {
    const std::string where = space.text() + ": ";
    auto root = s.nodes.find(s.root_id);
    if (root == s.nodes.end() || !root->second.folder || root->second.parent) {
      return where + "the root is missing, not a folder or has a parent";
    }
    for (const auto& [id, node] : s.nodes) {
      if (id != node.id) return where + "node " + id + " is filed under another id";
      if (node.parent) {
        auto parent = s.nodes.find(*node.parent);
        if (parent == s.nodes.end() || !parent->second.folder) {
          return where + "node " + id + " has no folder as its parent";
        }
        // Checks the link from child to folder; the loop over `children` below checks the other
        // direction, so a stale entry on either side is found.
        auto named = parent->second.children.find(node.name);
        if (named == parent->second.children.end() || named->second != id) {
          return where + "node " + id + " is not listed under its name in its folder";
        }
        std::size_t steps = 0;
        for (const Node* at = &node; at->parent; at = &s.nodes.at(*at->parent)) {
          // A path to the root cannot have more steps than the space has nodes, so going beyond
          // that number proves a cycle and also ends the loop.
          if (++steps > s.nodes.size()) return where + "node " + id + " lies on a cycle";
        }
      } else if (id != s.root_id) {
        return where + "node " + id + " has no parent";
      }
      for (const auto& [name, child] : node.children) {
        auto it = s.nodes.find(child);
        if (it == s.nodes.end() || it->second.parent != id || it->second.name != name) {
          return where + "folder " + id + " lists " + child + " which is not its child " + name;
        }
      }
      if (node.folder) {
        if (node.content.size() != 0 || !node.sha256.empty()) {
          return where + "folder " + id + " holds content";
        }
      } else if (node.sha256 != node.content.recomputed_sha256()) {
        return where + "file " + id + " has a digest that is not its content's";
      }
    }
    for (std::size_t i = 1; i < s.feed.size(); ++i) {
      if (s.feed[i].first <= s.feed[i - 1].first) return where + "the feed goes backwards";
    }
    // An empty feed is right even with last_seq above 0, as it is after compaction.
    if ((!s.feed.empty() && s.feed.back().first != s.last_seq) ||
        s.compacted_through > s.last_seq) {
      return where + "the feed's end or compaction point is wrong";
    }
  }
  return std::nullopt;
}

// --- The lasting state ----------------------------------------------------------------------

namespace {

using LastingJson = nlohmann::json;

// A declared record as the document holds it, and back.
template <class R>
LastingJson record_to_json(const R& record) {
  return LastingJson(wire_json(record));
}

// Throws where a record does not read, which restore_lasting_state catches and returns as its
// error; `what` names the record in the message.
template <class R>
R record_from_json(const LastingJson& value, std::string_view what) {
  auto read = protocol::json_value::read_record<R>(value);
  if (!read) throw std::runtime_error(std::string(what) + " non si legge");
  return std::move(*read);
}

// These words are stored in the document, and space_from_json has to accept each of them.
const char* space_kind_text(http::Space::Kind kind) {
  switch (kind) {
    case http::Space::Kind::Personal:
      return "personal";
    case http::Space::Kind::Workspace:
      return "workspace";
    case http::Space::Kind::Shared:
      return "shared";
    case http::Space::Kind::PleskBackup:
      return "plesk-backup";
  }
  return "personal";
}

http::Space space_from_json(const LastingJson& value) {
  const std::string kind = value.at("kind").get<std::string>();
  // Read for all kinds, also those that do not use it, because lasting_state writes it for each
  // space.
  const std::string id = value.at("id").get<std::string>();
  if (kind == "personal") return http::Space::personal();
  if (kind == "workspace") return http::Space::workspace(id);
  if (kind == "shared") return http::Space::shared(id);
  if (kind == "plesk-backup") return http::Space::plesk_backup();
  throw std::runtime_error("spazio di tipo sconosciuto: " + kind);
}

// A workspace's listing record, as the model sets it up.
LastingJson workspace_json(const protocol::WorkspaceInfo& info) {
  const protocol::WorkspacePermissions& p = info.permissions;
  // The rights are stored as a plain list, so their order here is the order workspace_from_json
  // reads them in; a change in one needs the same in the other.
  return {{"id", info.id},
          {"name", info.name},
          {"role", info.role.wire_name()},
          {"root_id", info.root_id},
          {"permissions", {p.view, p.download, p.create, p.update, p.delete_, p.move, p.restore}}};
}

protocol::WorkspaceInfo workspace_from_json(const LastingJson& value) {
  protocol::WorkspaceInfo info;
  info.id = value.at("id").get<std::string>();
  info.name = value.at("name").get<std::string>();
  const auto role = protocol::WorkspaceRole::find(value.at("role").get<std::string>());
  if (!role) throw std::runtime_error("ruolo sconosciuto in uno spazio di lavoro");
  info.role = *role;
  info.root_id = value.at("root_id").get<std::string>();
  const auto rights = value.at("permissions").get<std::vector<bool>>();
  // Checked before the list is indexed, so a short one is refused instead of being read past its
  // end.
  if (rights.size() != 7) throw std::runtime_error("permessi incompleti in uno spazio di lavoro");
  protocol::WorkspacePermissions& p = info.permissions;
  p.view = rights[0];
  p.download = rights[1];
  p.create = rights[2];
  p.update = rights[3];
  p.delete_ = rights[4];
  p.move = rights[5];
  p.restore = rights[6];
  return info;
}

}  // namespace

// Writes what should outlive the process. `keep` is called for each file, trashed ones included,
// with the model locked, and what it returns is what `find` later gets to bring the content back.
// Open uploads, frozen listings, answers kept by idempotency key, received reports and the server
// settings of the test are left out.
nlohmann::json ArchiveModel::lasting_state(
    const std::function<nlohmann::json(const Content&)>& keep) const {
  std::lock_guard lock(model_mutex_);
  const State& state = *state_;
  auto node_json = [&](const Node& node) {
    LastingJson out{{"id", node.id},
             {"name", node.name},
             {"folder", node.folder},
             {"revision", node.revision},
             {"modified_at", node.modified_at}};
    // The root is written without a parent. The top node of a trash record keeps the id of the
    // folder it came from, even if that folder no longer exists.
    if (node.parent) out["parent"] = *node.parent;
    if (!node.folder) {
      out["sha256"] = node.sha256;
      out["content"] = keep(node.content);
    }
    return out;
  };
  LastingJson spaces = LastingJson::array();
  for (const auto& [space, s] : state.spaces) {
    LastingJson nodes = LastingJson::array();
    // Parents before children, so a reader files each node under a folder it already has.
    for (const auto& id : ModelOps(*state_, clock_, options_).subtree(s, s.root_id)) {
      nodes.push_back(node_json(s.nodes.at(id)));
    }
    LastingJson feed = LastingJson::array();
    for (const auto& [seq, change] : s.feed) feed.push_back({seq, record_to_json(change)});
    LastingJson trash = LastingJson::array();
    for (const auto& trashed : s.trash) {
      LastingJson kept_nodes = LastingJson::array();
      // Kept in the record's own order, top node first, which reading them back depends on.
      for (const Node& node : trashed.nodes) kept_nodes.push_back(node_json(node));
      LastingJson record{{"item", record_to_json(trashed.record.item)}, {"nodes", std::move(kept_nodes)}};
      if (trashed.record.operation_id) record["operation_id"] = *trashed.record.operation_id;
      trash.push_back(std::move(record));
    }
    spaces.push_back({{"space", {{"kind", space_kind_text(space.kind())}, {"id", space.id()}}},
                      {"root_id", s.root_id},
                      {"removed", s.removed},
                      {"nodes", std::move(nodes)},
                      {"feed", std::move(feed)},
                      {"last_seq", s.last_seq},
                      {"compacted_through", s.compacted_through},
                      {"trash", std::move(trash)},
                      {"restored_trash_ids", s.restored_trash_ids},
                      {"share_can_edit", s.share_can_edit},
                      {"share_name", s.share_name},
                      {"share_owner", s.share_owner}});
    // Only workspaces have this record, and only for them does the reader ask for it.
    if (space.kind() == http::Space::Kind::Workspace) {
      spaces.back()["workspace"] = workspace_json(s.workspace);
    }
  }
  // The counters are saved along with the tree, so ids given out after a restore do not repeat
  // those of nodes, trash records, uploads or page tokens from before.
  LastingJson out{{"next_node", state.next_node},
           {"next_upload", state.next_upload},
           {"next_listing", state.next_listing},
           {"next_trash", state.next_trash},
           {"sync_enabled", state.sync_enabled},
           {"workspace_order", state.workspace_order},
           {"share_order", state.share_order},
           {"plesk_listed", state.plesk_listed},
           {"plesk_generation", state.plesk_generation},
           {"spaces", std::move(spaces)}};
  // Left out when there is no limit, and read back as none.
  if (state.quota_total) out["quota_total"] = *state.quota_total;
  return out;
}

// Builds a complete new state from the document, checks it, and only then puts it in place. A
// document that fails at any point leaves the model as it was and returns the reason.
std::expected<void, std::string> ArchiveModel::restore_lasting_state(
    const nlohmann::json& document,
    const std::function<std::optional<Content>(const nlohmann::json&)>& find) {
  auto read_node = [&](const LastingJson& value) {
    Node node;
    node.id = value.at("id").get<std::string>();
    if (value.contains("parent")) node.parent = value.at("parent").get<std::string>();
    node.name = value.at("name").get<std::string>();
    node.folder = value.at("folder").get<bool>();
    node.revision = value.at("revision").get<std::uint64_t>();
    node.modified_at = value.at("modified_at").get<std::string>();
    if (!node.folder) {
      node.sha256 = value.at("sha256").get<std::string>();
      auto content = find(value.at("content"));
      // The store behind `find` may have lost or changed the content since, so its digest must
      // equal the one saved with the node.
      if (!content || content->sha256() != node.sha256) {
        throw std::runtime_error("il contenuto del file " + node.id + " manca o è cambiato");
      }
      node.content = std::move(*content);
    }
    return node;
  };
  // Files each node under its folder, which comes before it.
  auto file_node = [](std::map<std::string, Node>& nodes, Node node) {
    // The children maps are not in the document; they are rebuilt here from each node's parent and
    // name. This needs the folder to be there already, and a failed emplace means two nodes with
    // the same name in it.
    if (node.parent) {
      auto parent = nodes.find(*node.parent);
      if (parent == nodes.end() || !parent->second.folder ||
          !parent->second.children.emplace(node.name, node.id).second) {
        throw std::runtime_error("il nodo " + node.id + " non ha una cartella o ha un doppio");
      }
    }
    // Copied first: the node is moved away in the next statement, and the message may still need
    // its id.
    const std::string id = node.id;
    if (!nodes.emplace(id, std::move(node)).second) {
      throw std::runtime_error("il nodo " + id + " compare due volte");
    }
  };

  auto state = std::make_unique<State>();
  try {
    // at() throws on a missing key and get() on a wrong type; both end in the catch below, so the
    // fields need no checks of their own.
    state->next_node = document.at("next_node").get<std::uint64_t>();
    state->next_upload = document.at("next_upload").get<std::uint64_t>();
    state->next_listing = document.at("next_listing").get<std::uint64_t>();
    state->next_trash = document.at("next_trash").get<std::uint64_t>();
    state->sync_enabled = document.at("sync_enabled").get<bool>();
    if (document.contains("quota_total")) {
      state->quota_total = document.at("quota_total").get<std::uint64_t>();
    }
    state->workspace_order = document.at("workspace_order").get<std::vector<std::string>>();
    state->share_order = document.at("share_order").get<std::vector<std::string>>();
    state->plesk_listed = document.at("plesk_listed").get<bool>();
    state->plesk_generation = document.at("plesk_generation").get<std::uint64_t>();
    for (const LastingJson& value : document.at("spaces")) {
      SpaceState s;
      s.space = space_from_json(value.at("space"));
      s.root_id = value.at("root_id").get<std::string>();
      s.removed = value.at("removed").get<bool>();
      for (const LastingJson& node : value.at("nodes")) {
        Node read = read_node(node);
        // True in both wrong cases: the root with a parent, and any other node without one.
        if (read.parent.has_value() == (read.id == s.root_id)) {
          throw std::runtime_error("la radice di " + s.space.text() + " non è al suo posto");
        }
        file_node(s.nodes, std::move(read));
      }
      if (!s.nodes.contains(s.root_id)) {
        throw std::runtime_error(s.space.text() + " non ha la sua radice");
      }
      for (const LastingJson& change : value.at("feed")) {
        s.feed.emplace_back(change.at(0).get<std::uint64_t>(),
                            record_from_json<protocol::Change>(change.at(1), "una modifica"));
      }
      s.last_seq = value.at("last_seq").get<std::uint64_t>();
      s.compacted_through = value.at("compacted_through").get<std::uint64_t>();
      for (const LastingJson& record : value.at("trash")) {
        SpaceState::Trashed trashed;
        trashed.record.item =
            record_from_json<protocol::TrashItem>(record.at("item"), "una voce del cestino");
        if (record.contains("operation_id")) {
          trashed.record.operation_id = record.at("operation_id").get<std::string>();
        }
        // The trashed folder's own children, as restoring files them again.
        std::map<std::string, Node> kept;
        std::vector<std::string> order;
        for (const LastingJson& node : record.at("nodes")) {
          Node read = read_node(node);
          order.push_back(read.id);
          // The top node's folder lies outside the record, so it is stored without being filed;
          // the nodes after it are filed under folders already in `kept`.
          if (kept.empty()) {
            const std::string id = read.id;
            kept.emplace(id, std::move(read));
          } else {
            file_node(kept, std::move(read));
          }
        }
        if (order.empty()) throw std::runtime_error("una voce del cestino non ha nodi");
        // Taken out in the order they were read: the map sorts ids as text, with "101" before
        // "99", but restore() needs the top node in front.
        for (const auto& id : order) trashed.nodes.push_back(std::move(kept.at(id)));
        s.trash.push_back(std::move(trashed));
      }
      s.restored_trash_ids = value.at("restored_trash_ids").get<std::set<std::string>>();
      if (s.space.kind() == http::Space::Kind::Workspace) {
        s.workspace = workspace_from_json(value.at("workspace"));
      }
      s.share_can_edit = value.at("share_can_edit").get<bool>();
      s.share_name = value.at("share_name").get<std::string>();
      s.share_owner = value.at("share_owner").get<std::string>();
      const http::Space space = s.space;
      // Two records for the same space are refused, where a plain emplace would silently ignore
      // the second.
      if (!state->spaces.emplace(space, std::move(s)).second) {
        throw std::runtime_error(space.text() + " compare due volte");
      }
    }
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  // The root id must also be the configured one, because account() reports the id from the options
  // as the account's root.
  if (!state->spaces.contains(http::Space::personal()) ||
      state->spaces.at(http::Space::personal()).root_id != options_.personal_root_id) {
    return std::unexpected(std::string("manca l'archivio personale"));
  }
  // The listing calls look each of these ids up with at(), so an id without its space would make
  // them throw later on.
  for (const auto& id : state->workspace_order) {
    if (!state->spaces.contains(http::Space::workspace(id))) {
      return std::unexpected("manca lo spazio di lavoro " + id);
    }
  }
  for (const auto& id : state->share_order) {
    if (!state->spaces.contains(http::Space::shared(id))) {
      return std::unexpected("manca la cartella condivisa " + id);
    }
  }
  // plesk_backup() reads the space without a test once the folder is listed.
  if (state->plesk_listed && !state->spaces.contains(http::Space::plesk_backup())) {
    return std::unexpected(std::string("manca la cartella Backup Plesk"));
  }
  // The same rules check_invariants applies to the feed. changes_page takes the first change above
  // the cursor and reads on from there, which is right only if the numbers rise.
  for (const auto& [space, s] : state->spaces) {
    for (std::size_t i = 1; i < s.feed.size(); ++i) {
      if (s.feed[i].first <= s.feed[i - 1].first) {
        return std::unexpected(space.text() + ": le modifiche tornano indietro");
      }
    }
    if ((!s.feed.empty() && s.feed.back().first != s.last_seq) ||
        s.compacted_through > s.last_seq) {
      return std::unexpected(space.text() + ": la fine delle modifiche non torna");
    }
  }

  // The document was read without the lock, so requests could still be answered meanwhile; it is
  // held only for the exchange.
  std::lock_guard lock(model_mutex_);
  // What the account answers and how the server behaves stay as they were set up.
  state->edit_account = std::move(state_->edit_account);
  // Carried over from the old state because the document does not hold them. Open uploads, reports
  // and the log-out count are not, and start empty.
  state->ransomware = std::move(state_->ransomware);
  state->ransomware_version = state_->ransomware_version;
  state->pause_answer = std::move(state_->pause_answer);
  // Replaces everything at once and frees the old state, so no request sees a mixture of the two.
  state_ = std::move(state);
  return {};
}

#undef MODEL_OPS

}  // namespace test_support
