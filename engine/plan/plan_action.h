// What a plan asks the engine to do, one `PlanAction` per step: fourteen cases in a fixed
// declaration order (the order ranks them in a plan, see action_sort_key), each owning its
// data. The engine carries a plan's actions out in list order, so the list order is part of
// the plan's meaning: folders before what is placed in them, moves before the places they
// free are reused, contents before their folders are deleted.
//
// Copies are explicit: `clone()` is the one way to duplicate an action, so that a memo entry
// or a plan list is never copied by accident.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/db/mass_table.h"
#include "engine/rel_path_ops.h"
#include "engine/sync_state.h"
#include "platform/fs/file_system.h"
#include "protocol/ids.h"
#include "protocol/wire_enums.h"

namespace engine::plan {

using protocol::NodeId;
using protocol::Revision;

// The cases of `PlanAction`, in declaration order. Digests are 64 lower-case hex characters.
struct PlanActionCases {
  // Record that the node is in step: its base row from its remote row and the local entry at
  // position `idx` of the scan, with `hash` as the digest when the planner computed one.
  struct UpdateBase {
    NodeId node;
    std::uint64_t idx = 0;
    std::optional<std::string> hash;
    friend bool operator==(const UpdateBase&, const UpdateBase&) = default;
  };
  // Rewrite only the base row's position: both sides already agree on it.
  struct RebasePosition {
    NodeId node;
    NodeId parent;
    std::string name;
    std::string local_name;
    friend bool operator==(const RebasePosition&, const RebasePosition&) = default;
  };
  // A path the next plans leave alone, written with the forgetting in one transaction.
  struct Hold {
    RelPath path;
    std::optional<std::string> sha256;
    std::string reason;
    friend bool operator==(const Hold&, const Hold&) = default;
  };
  struct ForgetBase {
    NodeId node;
    std::optional<Hold> hold;
    friend bool operator==(const ForgetBase&, const ForgetBase&) = default;
  };
  // Move the local item at `path` aside under a conflict-copy name, freeing its place.
  struct ConflictCopy {
    std::optional<NodeId> node;
    RelPath path;
    bool is_dir = false;
    std::optional<protocol::ReadOnlyReason> readonly;
    friend bool operator==(const ConflictCopy&, const ConflictCopy&) = default;
  };
  struct SetReadonly {
    RelPath path;
    bool readonly = false;
    friend bool operator==(const SetReadonly&, const SetReadonly&) = default;
  };
  // Follow a move on the server locally; new_parent and new_name are the base row's next place.
  struct LocalMove {
    NodeId node;
    RelPath from;
    RelPath to;
    NodeId new_parent;
    std::string new_name;
    friend bool operator==(const LocalMove&, const LocalMove&) = default;
  };
  // Follow a local move on the server; no new_parent keeps the parent (a rename in place).
  struct RemoteMove {
    NodeId node;
    Revision if_match;
    RelPath from;
    std::string new_name;
    std::optional<NodeId> new_parent;
    friend bool operator==(const RemoteMove&, const RemoteMove&) = default;
  };
  struct LocalMkdir {
    NodeId node;
    RelPath path;
    friend bool operator==(const LocalMkdir&, const LocalMkdir&) = default;
  };
  struct RemoteMkdir {
    RelPath path;
    friend bool operator==(const RemoteMkdir&, const RemoteMkdir&) = default;
  };
  // Fetch and place the node's content; `replace` is the digest the file at `path` must still
  // have to be replaced (none: nothing may be there).
  struct Download {
    NodeId node;
    RelPath path;
    std::optional<std::string> replace;
    bool readonly = false;
    friend bool operator==(const Download&, const Download&) = default;
  };
  // The node a new revision is committed to, guarded by the revision the plan saw.
  struct Overwrite {
    NodeId node;
    Revision if_match;
    friend bool operator==(const Overwrite&, const Overwrite&) = default;
  };
  // Upload the local file; `hash` and `meta` are what the file had when it was planned.
  struct Upload {
    RelPath path;
    std::optional<Overwrite> overwrite;
    std::string hash;
    platform::FsMeta meta;
    friend bool operator==(const Upload&, const Upload&) = default;
  };
  // Delete the local file, only while its content still has the digest `expected`.
  struct LocalDelete {
    NodeId node;
    RelPath path;
    std::string expected;
    friend bool operator==(const LocalDelete&, const LocalDelete&) = default;
  };
  struct LocalRmdir {
    NodeId node;
    RelPath path;
    friend bool operator==(const LocalRmdir&, const LocalRmdir&) = default;
  };
  struct RemoteTrash {
    NodeId node;
    Revision if_match;
    RelPath path;
    friend bool operator==(const RemoteTrash&, const RemoteTrash&) = default;
  };

  using Variant =
      std::variant<UpdateBase, RebasePosition, ForgetBase, ConflictCopy, SetReadonly, LocalMove,
                   RemoteMove, LocalMkdir, RemoteMkdir, Download, Upload, LocalDelete,
                   LocalRmdir, RemoteTrash>;

  friend bool operator==(const PlanActionCases&, const PlanActionCases&) = default;
};

inline constexpr std::size_t kPlanActionCount = 14;

class PlanAction : public PlanActionCases, public OneOf<PlanActionCases::Variant> {
 public:
  using OneOf::OneOf;

  PlanAction(PlanAction&&) = default;
  PlanAction& operator=(PlanAction&&) = default;
  PlanAction(const PlanAction&) = delete;
  PlanAction& operator=(const PlanAction&) = delete;

  // A deep copy: every text and path copied.
  PlanAction clone() const { return PlanAction(*this, CloneTag{}); }

  // "UpdateBase", "RebasePosition" ...
  std::string_view variant_name() const;

  friend bool operator==(const PlanAction&, const PlanAction&) = default;

 private:
  struct CloneTag {};
  PlanAction(const PlanAction& other, CloneTag) : PlanActionCases(other), OneOf(other) {}
};

// UpdateBase { node: NodeId("7"), idx: 3, hash: Some(sha256:e3b0c44298fc) }; digests are
// shown only by their short form.
void render_to(std::string& out, const PlanAction& action);
void render_to(std::string& out, const PlanAction::Hold& hold);
void render_to(std::string& out, const PlanAction::Overwrite& overwrite);

// The rank of an action in a plan: rank, then depth (signed), then the path text.
struct ActionSortKey {
  std::uint8_t rank = 0;
  std::int64_t depth = 0;
  std::string text;

  // std::string compares bytes as unsigned values, a prefix before the longer text.
  friend auto operator<=>(const ActionSortKey&, const ActionSortKey&) = default;
};

// Bookkeeping first, then conflict copies and read-only changes, moves, folder creations,
// transfers, and deletions deepest first (their depth is negated).
ActionSortKey action_sort_key(const PlanAction& action);
// The order of the two actions' keys, without building the keys' texts.
std::strong_ordering compare_actions(const PlanAction& a, const PlanAction& b);

// Sorts by action_sort_key, stably: equal keys keep the order the passes appended them in.
void sort_actions(std::vector<PlanAction>& actions);

// The mass-change category an action counts in and the node it counts for: remote trashes,
// local deletions, uploads over a node and downloads over a local file; none otherwise.
std::optional<std::pair<db::MassCategory, NodeId>> mass_change_key(const PlanAction& action);

}  // namespace engine::plan
