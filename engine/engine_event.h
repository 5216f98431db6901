// What an engine tells the outside world, one `EngineEvent` at a time, through its `EventSink`:
// its state, progress, items synchronised, conflicts, items that need the user and decisions it
// waits for. The fleet's member sink logs each event, keeps the member status and hands it to
// the front end as JSON: an object whose "type" names the variant, followed by its members in
// declaration order, for example
//   {"type":"item_synced","path":"docs/a.txt","direction":"upload","action":"created"}
// Paths are texts relative to the member's root, components joined with "/". Absent optionals
// are null, except where a member's comment says it is written only when present.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/event_paths.h"
#include "engine/sync_state.h"
#include "platform/fs/name_policy.h"
#include "protocol/wire_enum.h"
#include "protocol/wire_enums.h"

namespace engine {

// What happened to a synchronised item.
struct SyncActionDef {
  enum Value : std::uint8_t { Created, Modified, Moved, Deleted };
  static constexpr std::array<std::string_view, 4> kWireNames{"created", "modified", "moved",
                                                              "deleted"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
};
using SyncAction = protocol::WireEnum<SyncActionDef>;

// Why the server rejected an item.
struct RejectReasonDef {
  enum Value : std::uint8_t { Infected, TooLargeToScan };
  static constexpr std::array<std::string_view, 2> kWireNames{"infected", "too_large_to_scan"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
};
using RejectReason = protocol::WireEnum<RejectReasonDef>;

// A change the member's role does not allow.
struct RestrictedActionDef {
  enum Value : std::uint8_t { Move, Delete, Write };
  static constexpr std::array<std::string_view, 3> kWireNames{"move", "delete", "write"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
  // The case names, which the keys of announced restrictions carry.
  static constexpr std::array<std::string_view, 3> kDisplayNames{"Move", "Delete", "Write"};
};
using RestrictedAction = protocol::WireEnum<RestrictedActionDef>;

inline std::string_view display_name(RestrictedAction action) {
  return RestrictedActionDef::kDisplayNames[action.ordinal()];
}

// The variants of `EngineEvent`, in declaration order.
struct EngineEventCases {
  struct StateChanged {
    SyncState state;
    friend bool operator==(const StateChanged&, const StateChanged&) = default;
  };
  // The pass's transfers still to go, announced when it has planned and again as each
  // transfer ends: their bytes carried out and the bytes of those planned, less the failed.
  struct Progress {
    std::uint64_t pending_uploads = 0;
    std::uint64_t pending_downloads = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  // The announced problem of this item no longer comes up.
  struct AttentionResolved {
    std::string path;
    friend bool operator==(const AttentionResolved&, const AttentionResolved&) = default;
  };
  struct ItemSynced {
    std::string path;
    // Upload: the server side was changed; download: the local side.
    protocol::ChangeDirection direction = protocol::ChangeDirection::Upload;
    SyncAction action = SyncAction::Created;
    friend bool operator==(const ItemSynced&, const ItemSynced&) = default;
  };
  struct Conflict {
    std::string path;
    std::string conflict_copy;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  // A server item whose name cannot exist locally.
  struct IncompatibleName {
    std::string remote_path;
    platform::NameIssue issue;
    std::optional<std::string> remote_parent_id;       // written only when present
    std::optional<std::string> remote_parent_web_url;  // written only when present
    friend bool operator==(const IncompatibleName&, const IncompatibleName&) = default;
  };
  // A server item not available yet: its content is being scanned.
  struct Scanning {
    std::string path;
    friend bool operator==(const Scanning&, const Scanning&) = default;
  };
  struct Rejected {
    std::string path;
    std::optional<RejectReason> reason;  // written only when present
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  // A local change to an item the server keeps read-only.
  struct ReadOnlyViolation {
    std::string path;
    protocol::ReadOnlyReason reason = protocol::ReadOnlyReason::Permission;
    std::optional<std::string> conflict_copy;
    friend bool operator==(const ReadOnlyViolation&, const ReadOnlyViolation&) = default;
  };
  struct QuotaFull {
    std::uint64_t used = 0;
    std::optional<std::uint64_t> total;
    friend bool operator==(const QuotaFull&, const QuotaFull&) = default;
  };
  struct QuotaUpdated {
    std::uint64_t used = 0;
    std::optional<std::uint64_t> total;
    friend bool operator==(const QuotaUpdated&, const QuotaUpdated&) = default;
  };
  struct MassChangePending {
    std::string id;
    protocol::MassChangeKind kind = protocol::MassChangeKind::Delete;
    protocol::ChangeDirection direction = protocol::ChangeDirection::Upload;
    std::uint64_t count = 0;
    std::vector<std::string> sample_paths;    // at most 20
    std::vector<std::string> shared_folders;  // written only when not empty
    std::vector<std::string> paths;           // never written
    friend bool operator==(const MassChangePending&, const MassChangePending&) = default;
  };
  struct UploadGuardTriggered {
    std::uint64_t modified = 0;
    std::uint64_t suspicious = 0;
    std::uint64_t ransomware = 0;
    std::uint64_t encrypted = 0;
    std::vector<std::string> sample_paths;
    friend bool operator==(const UploadGuardTriggered&, const UploadGuardTriggered&) = default;
  };
  struct Locked {
    std::string path;
    friend bool operator==(const Locked&, const Locked&) = default;
  };
  struct ItemError {
    std::string path;
    SyncError error;
    friend bool operator==(const ItemError&, const ItemError&) = default;
  };
  struct FullResync {
    friend bool operator==(const FullResync&, const FullResync&) = default;
  };
  // A local file that changed while it was being deleted.
  struct ModifiedWhileRemoved {
    std::string path;
    friend bool operator==(const ModifiedWhileRemoved&, const ModifiedWhileRemoved&) = default;
  };
  struct RenamedToExcluded {
    std::string path;
    std::string new_name;
    friend bool operator==(const RenamedToExcluded&, const RenamedToExcluded&) = default;
  };
  struct RoleRestricted {
    std::string path;
    RestrictedAction action = RestrictedAction::Write;
    friend bool operator==(const RoleRestricted&, const RoleRestricted&) = default;
  };
  struct LocalCopySetAside {
    std::string path;
    std::string aside;
    friend bool operator==(const LocalCopySetAside&, const LocalCopySetAside&) = default;
  };
  // True while the move waits, false once the waiting node's server trash was carried out.
  struct CrossPerimeterMove {
    std::string path;
    bool waiting = false;
    friend bool operator==(const CrossPerimeterMove&, const CrossPerimeterMove&) = default;
  };
  struct SelectiveSetAside {
    std::string path;
    std::string aside;
    friend bool operator==(const SelectiveSetAside&, const SelectiveSetAside&) = default;
  };
  struct SpaceFreed {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const SpaceFreed&, const SpaceFreed&) = default;
  };

  using Variant =
      std::variant<StateChanged, Progress, AttentionResolved, ItemSynced, Conflict,
                   IncompatibleName, Scanning, Rejected, ReadOnlyViolation, QuotaFull, QuotaUpdated,
                   MassChangePending, UploadGuardTriggered, Locked, ItemError, FullResync,
                   ModifiedWhileRemoved, RenamedToExcluded, RoleRestricted, LocalCopySetAside,
                   CrossPerimeterMove, SelectiveSetAside, SpaceFreed>;

  friend bool operator==(const EngineEventCases&, const EngineEventCases&) = default;
};

class EngineEvent : public EngineEventCases, public OneOf<EngineEventCases::Variant> {
 public:
  using OneOf::OneOf;
  EngineEvent() = default;

  // The snake_case name the JSON form carries as "type".
  std::string_view type_name() const;
  // The case name, as the debug form starts.
  std::string_view variant_name() const;

  // The same event with each of its paths passed through `mapping`: `path` wherever a variant
  // has one, the conflict copies, the remote path of IncompatibleName and every text of the
  // path lists; every other member is kept as it is.
  static EngineEvent map_paths(EngineEvent event, const TextMapping& mapping);

  friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

// {"code":"forbidden_char","ch":":"}, {"code":"name_too_long","len":300,"max":255} ...
nlohmann::ordered_json to_json(const platform::NameIssue& issue);

nlohmann::ordered_json to_json(const EngineEvent& event);

// The debug form log lines show: `ItemSynced { path: "a.txt", direction: Upload, ... }`, every
// member in declaration order, a case without members as its bare name.
void render_to(std::string& out, const EngineEvent& event);

// The compact text of the event's JSON form.
std::string to_json_text(const EngineEvent& event);

}  // namespace engine
