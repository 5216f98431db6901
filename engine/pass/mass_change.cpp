// Mass-change detection, the waiting list and the user's decision (members of `Engine`), and
// the pure helpers of engine/pass/mass_change.h.

#include "engine/pass/mass_change.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/db/base_table.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/recent_table.h"
#include "engine/db/remote_table.h"
#include "engine/db/table_support.h"
#include "engine/engine.h"
#include "engine/local_digest.h"
#include "engine/node_tree.h"
#include "engine/plan/plan_action.h"
#include "engine/saturating.h"

namespace engine {

namespace {

using db::MassCategory;
using db::MassState;
using plan::PlanAction;

// Caps the sample paths in both the event and the server report. The event also carries the
// uncapped list in its paths field.
constexpr std::size_t kSamplePaths = 20;
constexpr std::string_view kMassRejected = "mass_rejected";
// Below this many files a deletion towards the server never reads as emptying the whole folder.
constexpr std::uint64_t kWholeFolderMinimum = 6;

// The value indexes arrays sized by kMassCategories without a bounds check, so the enumerators
// have to run from 0 without gaps and stay below that size.
std::size_t index_of(MassCategory category) { return static_cast<std::size_t>(category); }

// The path of an action that mass_change_key counts.
const RelPath& counted_path(const PlanAction& action) {
  // Tries each action kind in turn and takes whatever is left to be a Download, so call it only
  // for an action that mass_change_key accepted; another kind would end in a null dereference. The
  // result refers into the action and lives no longer than it does.
  if (const auto* trash = action.get_if<PlanAction::RemoteTrash>()) return trash->path;
  if (const auto* del = action.get_if<PlanAction::LocalDelete>()) return del->path;
  if (const auto* rmdir = action.get_if<PlanAction::LocalRmdir>()) return rmdir->path;
  if (const auto* upload = action.get_if<PlanAction::Upload>()) return upload->path;
  return action.get_if<PlanAction::Download>()->path;
}

std::uint64_t base_file_count(const db::BaseRows& base) {
  return static_cast<std::uint64_t>(std::count_if(base.begin(), base.end(), [](const auto& entry) {
    return entry.second.kind != protocol::NodeKind::Folder;
  }));
}

// Any outcome other than a digest gives nullopt, so a file that cannot be hashed does not stop a
// rejection; its path is then held without a digest.
std::optional<std::string> digest_or_none(platform::FileSystem& fs, const RelPath& path) {
  const HashOutcome outcome = hash_local_file(fs, path);
  if (const auto* file = outcome.get_if<FileDigest>()) return file->sha256;
  return std::nullopt;
}

// Clamps before the cast: a larger value would turn negative, and count_within_window reads
// negative times as 0.
std::int64_t stored_ms(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(ms, kMax));
}

// Sends the server the decision on `change`; the answer, a failure included, is dropped.
void report_mass_change(http::SyncApi& api, std::uint64_t recent_window_ms,
                        const db::MassChange& change, protocol::MassChangeDecision decision) {
  // Advisory for the server: a failure changes nothing here and is not sent again.
  static_cast<void>(
      api.report_mass_change(mass_change_report(change, decision, recent_window_ms / 1000)));
}

}  // namespace

// Both ends of the window count. With now = 10000 and window = 3000, a time of 7000 counts and
// 6999 does not.
std::uint64_t count_within_window(std::span<const std::int64_t> times, std::uint64_t now,
                                  std::uint64_t window) {
  return static_cast<std::uint64_t>(std::count_if(times.begin(), times.end(), [&](std::int64_t t) {
    const std::uint64_t at = t < 0 ? 0 : static_cast<std::uint64_t>(t);
    // A time ahead of the clock gets age 0 and so counts as recent; the unsigned subtraction would
    // otherwise wrap to a huge age and drop it.
    const std::uint64_t age = at > now ? 0 : now - at;
    return age <= window;
  }));
}

// Walks from each shared folder up through its parents until it meets a candidate, which finds
// shared folders lying inside a deleted folder as well as those deleted directly. The result has
// one path per shared folder reached, even when several lie under the same candidate.
std::vector<std::string> shared_folders_hit(const PassContext& pass,
                                            const CandidateRefs& candidates) {
  // The keys are views into the candidates' ids, so the candidates must outlive this map.
  std::unordered_map<std::string_view, const MassCandidate*> by_node;
  for (const MassCandidate& candidate : candidates) by_node.try_emplace(candidate.node_id, &candidate);

  std::vector<std::string> reached;
  for (const auto& [id, row] : pass.remote_rows) {
    if (row.kind != protocol::NodeKind::Folder || !row.shared) continue;
    const protocol::NodeId* current = &id;
    std::vector<std::string_view> names;  // from the shared folder upward
    // The step limit ends the walk even if the parent links form a loop.
    for (std::size_t steps = 0; steps <= kMaxParentSteps; ++steps) {
      if (const auto hit = by_node.find(current->text()); hit != by_node.end()) {
        std::string path = hit->second->path;
        if (!names.empty()) {
          // A folder candidate may end in a slash, which has to go before names are appended. For
          // candidate "docs/" and shared folder b inside a, names holds b, a; read backwards they
          // give "docs/a/b". A shared folder that is itself the candidate keeps its path
          // unchanged.
          if (!path.empty() && path.back() == '/') path.pop_back();
          for (auto name = names.rbegin(); name != names.rend(); ++name) {
            path += '/';
            path += *name;
          }
        }
        reached.push_back(std::move(path));
        break;
      }
      // A parent without a remote row breaks the chain, and this shared folder then counts as not
      // reached.
      const auto remote = pass.remote_rows.find(*current);
      if (remote == pass.remote_rows.end()) break;
      const auto base = pass.base_rows.find(*current);
      // The local name from the base row wins; the server's name serves only nodes that have no
      // base row.
      names.push_back(base != pass.base_rows.end() ? std::string_view(base->second.local_name)
                                                   : std::string_view(remote->second.name));
      if (!remote->second.parent_id) break;
      current = &*remote->second.parent_id;
    }
  }
  return reached;
}

// Everything but the two modify categories is reported as a deletion, so a new category needs a
// look here and in mass_change_direction, where the default is Upload.
protocol::MassChangeKind mass_change_kind(MassCategory category) {
  const bool modify =
      category == MassCategory::ModifyUpload || category == MassCategory::ModifyDownload;
  return modify ? protocol::MassChangeKind::Modify : protocol::MassChangeKind::Delete;
}

protocol::ChangeDirection mass_change_direction(MassCategory category) {
  const bool download =
      category == MassCategory::DeleteDownload || category == MassCategory::ModifyDownload;
  return download ? protocol::ChangeDirection::Download : protocol::ChangeDirection::Upload;
}

// Here count is the number of items in the change, while the event sent by detect_mass_changes
// uses file_count over the sample paths; the two numbers can differ.
protocol::MassChangeReport mass_change_report(const db::MassChange& change,
                                              protocol::MassChangeDecision decision,
                                              std::uint64_t window_s) {
  return protocol::MassChangeReport{
      .report_id = change.id,
      .kind = mass_change_kind(change.category),
      .direction = mass_change_direction(change.category),
      .count = change.items.size(),
      .window_s = window_s,
      .sample_paths = first_texts(change.sample, kSamplePaths),
      .decision = decision,
  };
}

// detect_mass_changes reads these entries back, so deletions spread over several passes add up
// against the limit instead of each pass starting from zero.
db::DbResult<void> Engine::record_recent_delete() {
  check_owner();
  return db::insert_recent(db_, stored_ms(clock_->now_ms()), MassCategory::DeleteUpload);
}

// Sorts the planned actions into approved ones and candidates, decides for each category what to
// hold, and finally takes the held actions out of the plan. The plan is replaced only at the very
// end, so an error return leaves it as it came in, though some rows may already have been written.
db::DbResult<void> Engine::detect_mass_changes(std::vector<plan::PlanAction>& plan,
                                               PassContext& pass) {
  check_owner();
  const std::uint64_t now = clock_->now_ms();
  // Pruning comes before loading because the general rule below counts all loaded entries of a
  // category without looking at their age.
  if (auto pruned = db::prune_recent(db_, now, config_.recent_window_ms); !pruned) return pruned;
  auto recent = db::load_recent(db_);
  if (!recent) return std::unexpected(std::move(recent.error()));
  auto rows = db::load_mass(db_);
  if (!rows) return std::unexpected(std::move(rows.error()));

  // Kept per category, so approving the deletion of a node does not approve an overwrite of the
  // same node.
  std::array<std::unordered_set<std::string>, db::kMassCategories.size()> approved;
  for (const db::MassChange& row : *rows) {
    if (row.state != MassState::Approved) continue;
    approved[index_of(row.category)].insert(row.items.begin(), row.items.end());
  }

  const bool protection = config_.protection.has_value();
  std::set<std::pair<MassCategory, std::string>, std::less<>> approved_seen;
  std::array<std::vector<MassCandidate>, db::kMassCategories.size()> candidates;
  for (const PlanAction& action : plan) {
    auto key = plan::mass_change_key(action);
    if (!key) continue;
    const auto& [category, node] = *key;
    // An approved action never becomes a candidate, so it is neither counted as planned nor held.
    // It is noted in approved_seen, from which the approved rows are trimmed further down.
    if (approved[index_of(category)].contains(node.text())) {
      approved_seen.emplace(category, node.text());
      continue;
    }
    std::string path = join_path(counted_path(action));
    if (category == MassCategory::DeleteUpload && protection) {
      const auto base = pass.base_rows.find(node);
      // The trailing slash sets folders apart from files in the path lists, which matters for the
      // file counts of the deletion rule.
      if (base != pass.base_rows.end() && base->second.kind == protocol::NodeKind::Folder) {
        path += '/';
      }
    }
    candidates[index_of(category)].push_back(MassCandidate{node.text(), std::move(path)});
  }

  // Collects the nodes to hold back per category; the last loop drops the matching actions from
  // the plan.
  std::array<std::unordered_set<std::string>, db::kMassCategories.size()> held;
  const auto hold = [&](MassCategory category, const auto& keys) {
    for (const auto& key : keys) held[index_of(category)].insert(std::string(key));
  };
  // Stores a new pending change, commits it, then tells the user interface through the event and
  // the server through the report. If storing or committing fails, neither is sent.
  const auto make_mass_change = [&](MassCategory category, const CandidateRefs& fresh,
                                    std::vector<std::string> shared) -> db::DbResult<void> {
    auto id = db_.new_uuid();
    if (!id) return std::unexpected(std::move(id.error()));
    db::MassChange change{.id = std::move(*id),
                          .category = category,
                          .state = MassState::Pending,
                          .items = pair_ids(fresh),
                          .sample = pair_paths(fresh),
                          .shared = std::move(shared)};
    if (auto stored = db::upsert_mass(db_, change); !stored) return stored;
    // The change is on disk before the server hears of it under its id.
    if (auto committed = commit_writes(); !committed) return committed;
    emit(EngineEvent::MassChangePending{.id = change.id,
                                        .kind = mass_change_kind(category),
                                        .direction = mass_change_direction(category),
                                        .count = file_count(change.sample),
                                        .sample_paths = first_texts(change.sample, kSamplePaths),
                                        .shared_folders = change.shared,
                                        .paths = change.sample});
    report_mass_change(*api_, config_.recent_window_ms, change,
                       protocol::MassChangeDecision::Pending);
    return {};
  };

  for (MassCategory category : db::kMassCategories) {
    const std::vector<MassCandidate>& planned = candidates[index_of(category)];
    std::set<std::string, std::less<>> keys;
    // Holds views into the candidates, which are no longer modified at this point.
    std::unordered_map<std::string_view, std::string_view> planned_path;
    for (const MassCandidate& candidate : planned) {
      keys.insert(candidate.node_id);
      planned_path.try_emplace(candidate.node_id, candidate.path);
    }

    // Pending changes shrink to what is still planned, and vanish when nothing is.
    std::set<std::string, std::less<>> covered;
    // Becomes true when a waiting change still has planned items. Outside the deletion rule, this
    // alone is enough to hold the whole category.
    bool pending_live = false;
    for (db::MassChange& row : *rows) {
      if (row.category != category || row.state != MassState::Pending) continue;
      // Positions in row.items whose node is still planned; they stay valid only until row.items
      // is replaced.
      const std::vector<std::size_t> live = indices_known(row, keys);
      if (live.empty()) {
        if (auto deleted = db::delete_mass(db_, row.id); !deleted) return deleted;
        continue;
      }
      if (live.size() < row.items.size()) {
        // The sample is rebuilt before the items because the callback looks up row.items by old
        // position. With items a, b, c and only a and c planned, live is 0, 2, and position 2 must
        // still mean c.
        row.sample = texts_at(row.sample, live, [&](std::size_t position) {
          return std::string(planned_path.at(row.items[position]));
        });
        row.items = listed_items(row, live);
        if (auto stored = db::upsert_mass(db_, row); !stored) return stored;
      }
      covered.insert(row.items.begin(), row.items.end());
      pending_live = true;
    }

    // Planned nodes that no waiting change covers yet; a new change is made of these alone, so no
    // node is listed in two pending changes.
    const CandidateRefs fresh = candidates_not_in(planned, covered);
    bool hold_all = false;
    bool make = false;
    std::vector<std::string> shared;
    if (category == MassCategory::ModifyUpload && config_.upload_guard) {
      // The upload guard has limits of its own for overwrites; this only keeps a waiting
      // change and what follows it together.
      hold_all = make = pending_live;
    } else if (category == MassCategory::DeleteUpload && protection) {
      const MassChangeRule& rule = *config_.protection;
      // What already waits stays held, but newly planned deletions are held only if they trip a
      // rule themselves. A small later deletion can therefore go through while an older change is
      // waiting.
      hold(category, covered);
      if (!fresh.empty()) {
        shared = shared_folders_hit(pass, fresh);
        const std::uint64_t files = file_count(pair_paths(fresh));
        // One shared folder is enough to ask, however few files are involved and even with confirm
        // off.
        if (!shared.empty()) {
          make = true;
        } else if (rule.confirm) {
          const std::vector<std::int64_t> times = collect_by_category(*recent, category);
          // The limit itself still passes: with a threshold of 50 and 30 deletions in the window,
          // 20 new files run and 21 have to wait. The saturating sum keeps a huge count from
          // wrapping to a small one.
          make = saturating_add(files, count_within_window(times, now, rule.window_ms)) >
                 rule.threshold;
        } else {
          // With confirm off, only emptying the whole folder asks. Of 10 known files, deleting 10
          // is held and 9 is not; deleting 5 of 5 also runs, being below the minimum.
          make = files >= kWholeFolderMinimum && files >= base_file_count(pass.base_rows);
        }
        if (make) hold(category, pair_ids(fresh));
      }
    } else {
      // Recent and planned actions count together. With a threshold of 100 and 60 done, 40 planned
      // ones run, while 41 hold the whole category, including the first 40.
      const std::uint64_t done = collect_by_category(*recent, category).size();
      hold_all = make =
          saturating_add(done, planned.size()) > config_.mass_change_threshold || pending_live;
    }
    if (hold_all) hold(category, keys);
    // make can be true with nothing fresh, when the waiting changes already cover all that is
    // planned; no second change is created then.
    if (make && !fresh.empty()) {
      if (auto made = make_mass_change(category, fresh, std::move(shared)); !made) return made;
    }
  }

  // Approved changes: what runs now leaves the row; the row goes once all of it ran or none
  // of it is planned any more.
  for (db::MassChange& row : *rows) {
    if (row.state != MassState::Approved) continue;
    // Items of the approval that this plan does not contain. If the row lists a, b, c and the plan
    // has only a, then b and c remain for a later pass; an approval is thus used up item by item.
    const std::vector<std::size_t> unmatched = indices_new(row, approved_seen);
    if (unmatched.empty() || unmatched.size() == row.items.size()) {
      if (auto deleted = db::delete_mass(db_, row.id); !deleted) return deleted;
      continue;
    }
    // Unmatched items have no action in this plan to take a path from, so the callback can only
    // supply an empty text.
    row.sample = texts_at(row.sample, unmatched, [](std::size_t) { return std::string(); });
    row.items = listed_items(row, unmatched);
    if (auto stored = db::upsert_mass(db_, row); !stored) return stored;
  }

  std::vector<PlanAction> kept;
  kept.reserve(plan.size());
  for (PlanAction& action : plan) {
    const auto key = plan::mass_change_key(action);
    // Actions without a key are not subject to mass-change detection and always stay, in their
    // original order.
    if (key && held[index_of(key->first)].contains(key->second.text())) {
      ++pass.report.held;
      continue;
    }
    kept.push_back(std::move(action));
  }
  plan = std::move(kept);
  return {};
}

db::DbResult<std::vector<PendingMassChange>> Engine::pending_mass_changes() {
  check_owner();
  auto rows = db::load_mass(db_);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::erase_if(*rows, [](const db::MassChange& row) { return row.state != MassState::Pending; });
  std::uint64_t base_files = 0;
  // The base table is loaded only if a deletion towards the server is waiting; otherwise the
  // summaries receive a file count of 0.
  if (std::any_of(rows->begin(), rows->end(), [](const db::MassChange& row) {
        return row.category == MassCategory::DeleteUpload;
      })) {
    auto base = db::load_base(db_);
    if (!base) return std::unexpected(std::move(base.error()));
    base_files = base_file_count(*base);
  }
  std::vector<PendingMassChange> pending;
  pending.reserve(rows->size());
  for (db::MassChange& row : *rows) pending.push_back(summarize_mass_change(std::move(row), base_files));
  return pending;
}

// Accepting only marks the change as approved; its actions pass the next time detect_mass_changes
// finds them in a plan. Rejecting drops the change and records per item what must be forgotten or
// held. An unknown or already decided id counts as success, so a repeated answer does no harm.
db::DbResult<void> Engine::resolve_mass_change(std::string_view id, bool accept) {
  check_owner();
  auto rows = db::load_mass(db_);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const auto found = std::find_if(rows->begin(), rows->end(),
                                  [&](const db::MassChange& row) { return row.id == id; });
  // A change already decided, or one that vanished, is left alone.
  if (found == rows->end() || found->state != MassState::Pending) return {};
  db::MassChange change = std::move(*found);

  if (accept) {
    change.state = MassState::Approved;
    if (auto stored = db::upsert_mass(db_, change); !stored) return stored;
    report_mass_change(*api_, config_.recent_window_ms, change,
                       protocol::MassChangeDecision::Confirmed);
    return {};
  }

  auto base = db::load_base(db_);
  if (!base) return std::unexpected(std::move(base.error()));
  auto root = db_.get_meta(db::meta_key::kRootId);
  if (!root) return std::unexpected(std::move(root.error()));
  const protocol::NodeId root_id(root->value_or(std::string()));
  auto remote = db::load_remote(db_);
  if (!remote) return std::unexpected(std::move(remote.error()));

  // Everything read from disk first, so that the writes below form one short transaction.
  struct Undo {
    protocol::NodeId node;
    // Delete the node's base row.
    bool forget = false;
    // Path to put on the held list; empty when nothing is to be held.
    std::optional<std::string> held_path;
    // Content of the local file at the time of the rejection, stored with the held path.
    std::optional<std::string> digest;
  };
  std::vector<Undo> undo;
  undo.reserve(change.items.size());
  for (const std::string& item : change.items) {
    Undo step;
    step.node = protocol::NodeId(item);
    const std::optional<RelPath> path = base_path_of(*base, step.node, root_id);
    bool hold_item = false;
    switch (change.category) {
      case MassCategory::DeleteUpload:
        step.forget = true;
        break;
      case MassCategory::DeleteDownload:
        step.forget = true;
        // The path is held only if it can still be worked out from the base rows and the server
        // still has the node; the base row is forgotten in either case.
        hold_item = path.has_value() && remote->contains(step.node);
        break;
      case MassCategory::ModifyUpload:
      case MassCategory::ModifyDownload:
        // A rejected overwrite keeps its base row, since both sides still have the node, and only
        // holds the path.
        hold_item = path.has_value();
        break;
    }
    if (hold_item) {
      step.held_path = join_path(*path);
      step.digest = digest_or_none(*fs_, *path);
    }
    undo.push_back(std::move(step));
  }

  // Held paths, forgotten base rows and the removal of the change belong together: if one write
  // fails, the change must remain pending so that the user can decide again.
  auto rejected = db::in_transaction(db_.connection(), [&]() -> db::DbResult<void> {
    for (const Undo& step : undo) {
      if (step.held_path) {
        if (auto stored = db::upsert_held(db_, *step.held_path, db::optional_view(step.digest),
                                          kMassRejected);
            !stored) {
          return stored;
        }
      }
      if (step.forget) {
        if (auto forgotten = db::delete_base(db_, step.node); !forgotten) return forgotten;
      }
    }
    return db::delete_mass(db_, change.id);
  });
  if (!rejected) return rejected;
  // Sent only after the transaction has succeeded, so the server does not hear of a rejection that
  // was not stored.
  report_mass_change(*api_, config_.recent_window_ms, change,
                     protocol::MassChangeDecision::Rejected);
  return {};
}

}  // namespace engine
