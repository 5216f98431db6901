/*
 * Gives each plan action its debug text, its place in a plan and its mass-change key. Rendering
 * opens a record under the case's name, then visits the action to reach the add_fields overload
 * for that case. Ordering goes through rank_of, which reduces an action to a rank, a signed depth
 * and a borrowed path; action_sort_key, compare_actions and sort_actions all start from it and so
 * agree. Names and ranks are looked up by variant index, so both tables must follow the
 * declaration order of the cases.
 */
#include "engine/plan/plan_action.h"

#include <algorithm>
#include <array>

#include "platform/text/render.h"
#include "protocol/content_digest.h"
#include "protocol/renderings.h"

namespace engine::plan {
namespace {

using platform::render::RecordWriter;

// Read by variant index: entry 2 must name the third alternative, ForgetBase. The assertion below
// compares only the counts, so reordering the variant means reordering this table and kRanks by
// hand.
constexpr std::array<std::string_view, kPlanActionCount> kActionNames{
    "UpdateBase", "RebasePosition", "ForgetBase",  "ConflictCopy", "SetReadonly",
    "LocalMove",  "RemoteMove",     "LocalMkdir",  "RemoteMkdir",  "Download",
    "Upload",     "LocalDelete",    "LocalRmdir",  "RemoteTrash"};
static_assert(kPlanActionCount == std::variant_size_v<PlanActionCases::Variant>);

// A digest in debug text: only "sha256:" and its first 12 characters.
struct ShortDigest {
  std::string_view text;
};
void render_to(std::string& out, ShortDigest digest) { out += protocol::short_digest(digest.text); }

// The result views the string inside `digest`, so it must not outlive the action being rendered.
// None stays none.
std::optional<ShortDigest> short_of(const std::optional<std::string>& digest) {
  if (!digest) return std::nullopt;
  return ShortDigest{*digest};
}

// One overload per case, chosen at compile time by the visit in render_to: a case without one does
// not compile. Fields appear in the text in call order.
void add_fields(RecordWriter& r, const PlanAction::UpdateBase& a) {
  r.field("node", a.node).field("idx", a.idx).field("hash", short_of(a.hash));
}
void add_fields(RecordWriter& r, const PlanAction::RebasePosition& a) {
  r.field("node", a.node)
      .field("parent", a.parent)
      .field("name", a.name)
      .field("local_name", a.local_name);
}
void add_fields(RecordWriter& r, const PlanAction::ForgetBase& a) {
  r.field("node", a.node).field("hold", a.hold);
}
void add_fields(RecordWriter& r, const PlanAction::ConflictCopy& a) {
  r.field("node", a.node)
      .field("path", a.path)
      .field("is_dir", a.is_dir)
      .field("readonly", a.readonly);
}
void add_fields(RecordWriter& r, const PlanAction::SetReadonly& a) {
  r.field("path", a.path).field("readonly", a.readonly);
}
void add_fields(RecordWriter& r, const PlanAction::LocalMove& a) {
  r.field("node", a.node)
      .field("from", a.from)
      .field("to", a.to)
      .field("new_parent", a.new_parent)
      .field("new_name", a.new_name);
}
void add_fields(RecordWriter& r, const PlanAction::RemoteMove& a) {
  r.field("node", a.node)
      .field("if_match", a.if_match)
      .field("from", a.from)
      .field("new_name", a.new_name)
      .field("new_parent", a.new_parent);
}
void add_fields(RecordWriter& r, const PlanAction::LocalMkdir& a) {
  r.field("node", a.node).field("path", a.path);
}
void add_fields(RecordWriter& r, const PlanAction::RemoteMkdir& a) { r.field("path", a.path); }
void add_fields(RecordWriter& r, const PlanAction::Download& a) {
  r.field("node", a.node)
      .field("path", a.path)
      .field("replace", short_of(a.replace))
      .field("readonly", a.readonly);
}
void add_fields(RecordWriter& r, const PlanAction::Upload& a) {
  r.field("path", a.path)
      .field("overwrite", a.overwrite)
      .field("hash", ShortDigest{a.hash})
      .field("meta", a.meta);
}
void add_fields(RecordWriter& r, const PlanAction::LocalDelete& a) {
  r.field("node", a.node).field("path", a.path).field("expected", ShortDigest{a.expected});
}
void add_fields(RecordWriter& r, const PlanAction::LocalRmdir& a) {
  r.field("node", a.node).field("path", a.path);
}
void add_fields(RecordWriter& r, const PlanAction::RemoteTrash& a) {
  r.field("node", a.node).field("if_match", a.if_match).field("path", a.path);
}

// The rank of each case by its index; the path each case is ranked by.
constexpr std::array<std::uint8_t, kPlanActionCount> kRanks{0, 0, 0, 1, 1, 2, 2,
                                                            3, 3, 4, 4, 5, 5, 5};

// Points into the action, so the result is good only while the action is neither moved nor
// changed. Null means there is no path to rank by.
const RelPath* ranked_path(const PlanAction& action) {
  return std::visit(
      [](const auto& a) -> const RelPath* {
        using A = std::remove_cvref_t<decltype(a)>;
        if constexpr (std::is_same_v<A, PlanAction::UpdateBase> ||
                      std::is_same_v<A, PlanAction::RebasePosition>) {
          return nullptr;
        } else if constexpr (std::is_same_v<A, PlanAction::ForgetBase>) {
          // A hold on "a/b" puts the forgetting at depth 2; without a hold it stays at depth 0
          // beside the other bookkeeping.
          return a.hold ? &a.hold->path : nullptr;
        } else if constexpr (std::is_same_v<A, PlanAction::LocalMove> ||
                             std::is_same_v<A, PlanAction::RemoteMove>) {
          // A move is ranked by the place it leaves: "from/f" to "to" has depth 2, not 1.
          return &a.from;
        } else {
          // Each remaining case must have a `path` member; a new case without one fails to compile
          // until it gets a branch.
          return &a.path;
        }
      },
      action.value());
}

}  // namespace

void render_to(std::string& out, const PlanAction::Hold& hold) {
  platform::render::RecordWriter(out, "Hold")
      .field("path", hold.path)
      .field("sha256", short_of(hold.sha256))
      .field("reason", hold.reason)
      .finish();
}

void render_to(std::string& out, const PlanAction::Overwrite& overwrite) {
  platform::render::RecordWriter(out, "Overwrite")
      .field("node", overwrite.node)
      .field("if_match", overwrite.if_match)
      .finish();
}

std::string_view PlanAction::variant_name() const { return kActionNames[index()]; }

void render_to(std::string& out, const PlanAction& action) {
  RecordWriter record(out, action.variant_name());
  std::visit([&](const auto& data) { add_fields(record, data); }, action.value());
  record.finish();
}

namespace {

// An action's sort key with its path by reference: the order of action_sort_key without the
// text it builds.
struct RankedAction {
  std::uint8_t rank = 0;
  std::int64_t depth = 0;
  const RelPath* path = nullptr;  // none sorts as the root's empty text
};

RankedAction rank_of(const PlanAction& action) {
  RankedAction key;
  key.rank = kRanks[action.index()];
  if (const RelPath* path = ranked_path(action)) {
    const auto components = static_cast<std::int64_t>(path->size());
    // Ascending order then puts the deepest deletion first: "a/b/c.txt" gets -3 and its folder
    // "a/b" gets -2, so the file goes first. This needs the signed type.
    key.depth = key.rank == 5 ? -components : components;
    key.path = path;
  }
  return key;
}

// Also supplies the `<` that sort_actions applies to keys. Paths are compared only when rank and
// depth both tie.
std::strong_ordering operator<=>(const RankedAction& a, const RankedAction& b) {
  if (a.rank != b.rank) return a.rank <=> b.rank;
  if (a.depth != b.depth) return a.depth <=> b.depth;
  static const RelPath kRoot;
  return compare_joined(a.path != nullptr ? *a.path : kRoot, b.path != nullptr ? *b.path : kRoot);
}

}  // namespace

ActionSortKey action_sort_key(const PlanAction& action) {
  const RankedAction key = rank_of(action);
  return ActionSortKey{
      .rank = key.rank, .depth = key.depth, .text = key.path ? join_path(*key.path) : ""};
}

std::strong_ordering compare_actions(const PlanAction& a, const PlanAction& b) {
  return rank_of(a) <=> rank_of(b);
}

void sort_actions(std::vector<PlanAction>& actions) {
  // A pass emits the actions of one folder's entries in scan order, their sorted order: a
  // plan that is all of those, as a large folder's new files make it, needs no sorting.
  const auto in_order = [](const PlanAction& a, const PlanAction& b) {
    // Strictly less: is_sorted looks for an element less than the one before it, so neighbours
    // with equal keys count as in order.
    return compare_actions(a, b) < 0;
  };
  if (std::is_sorted(actions.begin(), actions.end(), in_order)) return;
  // Each key is computed once; the actions move only at the end.
  std::vector<std::pair<RankedAction, std::size_t>> keyed;
  keyed.reserve(actions.size());
  // The keys point at paths inside `actions`, so no element may move until the sort below is done.
  for (std::size_t i = 0; i < actions.size(); ++i) keyed.emplace_back(rank_of(actions[i]), i);
  // Compares the key alone, not the index beside it; stability is what keeps equal keys in append
  // order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PlanAction> sorted;
  sorted.reserve(actions.size());
  // From here the keys' path pointers must not be read, since the paths leave with their actions.
  // Each index occurs once, so no action is moved out twice.
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(actions[i]));
  actions = std::move(sorted);
}

// The category carries the direction of the change: a trash on the server is DeleteUpload, a
// deletion of a local file or folder is DeleteDownload.
std::optional<std::pair<db::MassCategory, NodeId>> mass_change_key(const PlanAction& action) {
  using db::MassCategory;
  if (const auto* trash = action.get_if<PlanAction::RemoteTrash>()) {
    return std::pair{MassCategory::DeleteUpload, trash->node};
  }
  if (const auto* del = action.get_if<PlanAction::LocalDelete>()) {
    return std::pair{MassCategory::DeleteDownload, del->node};
  }
  if (const auto* rmdir = action.get_if<PlanAction::LocalRmdir>()) {
    return std::pair{MassCategory::DeleteDownload, rmdir->node};
  }
  // An upload has no node of its own, so the node it overwrites is counted. A new file has none
  // and falls through.
  if (const auto* upload = action.get_if<PlanAction::Upload>(); upload && upload->overwrite) {
    return std::pair{MassCategory::ModifyUpload, upload->overwrite->node};
  }
  if (const auto* download = action.get_if<PlanAction::Download>();
      download && download->replace) {
    return std::pair{MassCategory::ModifyDownload, download->node};
  }
  return std::nullopt;
}

}  // namespace engine::plan
