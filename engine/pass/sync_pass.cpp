// The sync pass and the sync cycle: the order of the stages, what starts, skips or ends each,
// the planner's findings, the execution of the plan in its order and the state decided at the
// end. Each stage's own work lives with its stage.
//
// A pass ends in one of three ways besides its store errors: it runs to its end and decides
// the state; it halts after a stage set the state (or there was nothing to try); or it is
// abandoned after a failure that says nothing about the state, which it leaves as it was.
// A failure at the start of a pass must never read as "up to date".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/attention.h"
#include "engine/db/base_table.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/placement_table.h"
#include "engine/db/remote_table.h"
#include "engine/db/row_journal.h"
#include "engine/engine.h"
#include "engine/local_scan.h"
#include "engine/node_tree.h"
#include "engine/plan/local_pairing.h"
#include "engine/plan/plan_context.h"
#include "engine/saturating.h"
#include "platform/check.h"

namespace engine {
namespace {

using plan::PlanAction;
using plan::PlanNotice;
using Kind = protocol::ClientError::Kind;
using Code = protocol::ErrorCode;

SyncState root_unavailable() { return SyncState::Stopped{StopReason::LocalRootUnavailable{}}; }

// A placements row only lets the plan recognise, by its file id, a download renamed into place
// before its base row was written; the plan looks for it among the scanned files that are not
// folders and that no base node pairs with. When none of them carries the id, the rename never
// came (the staged file waits in the staging folder, and the next download of it writes the row
// again before its rename), the placed file is gone, or it went to the server as an item of its
// own: the row has nothing left to recognise, and where no download of the node comes any more
// (a node moved under a name this platform cannot hold) it would wait for ever. The ids among
// `wanted` that the plan could still claim, or none while a folder could not be listed, since
// the placed file may lie unseen inside it. The pairing walks the whole tree, so it is left out
// while no scanned file carries a wanted id: only a pass after an interruption between a rename
// and its base row finds one.
std::optional<std::set<std::uint64_t>> claimable_file_ids(const LocalScan& scan,
                                                          const db::BaseRows& base,
                                                          const platform::NameRules& names,
                                                          const protocol::NodeId& root_id,
                                                          const std::set<std::uint64_t>& wanted) {
  // Every link is held back too, so anything more held back is a folder left unlisted.
  if (scan.held_back().size() > scan.links().size()) return std::nullopt;
  std::vector<std::size_t> carriers;
  for (std::size_t i = 0; i < scan.entries().size(); ++i) {
    const LocalEntry& entry = scan.entries()[i];
    if (entry.meta.kind != platform::FsEntryKind::Dir && wanted.contains(entry.meta.file_id)) {
      carriers.push_back(i);
    }
  }
  std::set<std::uint64_t> ids;
  if (carriers.empty()) return ids;
  const std::vector<std::optional<protocol::NodeId>> paired =
      plan::match_local_to_base(base, scan, names, root_id);
  for (const std::size_t i : carriers) {
    if (!paired[i]) ids.insert(scan.entries()[i].meta.file_id);
  }
  return ids;
}

// Server faults at the account check that may pass by themselves: the pass gives up without a
// verdict and the next one asks again.
bool passes_by_itself(Code code) {
  switch (code) {
    case Code::FileNotAvailable:
    case Code::FileTemporarilyUnavailable:
    case Code::RateLimited:
    case Code::Maintenance:
    case Code::Internal:
      return true;
    default:
      return false;
  }
}

StopReason::ServerError server_error_stop(const protocol::ApiError& error) {
  StopReason::ServerError stop;
  stop.code = error.code;
  if (error.origin) {
    stop.raw_code = error.origin->raw_code;
    stop.http_status = error.origin->http_status;
  }
  if (error.code == Code::Unknown) stop.message = error.user_message();
  return stop;
}

bool is_transfer(const PlanAction& action) {
  return action.is<PlanAction::Upload>() || action.is<PlanAction::Download>();
}

// A server write, dropped from the plan when the member may not write.
bool writes_to_server(const PlanAction& action) {
  return action.is<PlanAction::RemoteMove>() || action.is<PlanAction::RemoteMkdir>() ||
         action.is<PlanAction::Upload>() || action.is<PlanAction::RemoteTrash>();
}

// The node an action names, if any.
const protocol::NodeId* action_node(const PlanAction& action) {
  return std::visit(
      [](const auto& each) -> const protocol::NodeId* {
        if constexpr (requires { each.node.has_value(); }) {
          return each.node ? &*each.node : nullptr;
        } else if constexpr (requires { each.node; }) {
          return &each.node;
        } else {
          return nullptr;
        }
      },
      action.value());
}

RestrictedAction restricted_action(std::uint8_t restriction) {
  switch (static_cast<plan::Restriction>(restriction)) {
    case plan::Restriction::MoveUndone:
      return RestrictedAction::Move;
    case plan::Restriction::DeleteNotPassed:
      return RestrictedAction::Delete;
    case plan::Restriction::ChangeRefused:
      return RestrictedAction::Write;
  }
  CHECK(false, "the planner names a restriction it does not have");
  return RestrictedAction::Write;
}

bool is_waiting_pause(const SyncState& state) {
  const auto* paused = state.get_if<SyncState::Paused>();
  if (paused == nullptr) return false;
  switch (paused->reason) {
    case PauseReason::QuotaFull:
    case PauseReason::StorageFull:
    case PauseReason::MassChangePending:
    case PauseReason::SpaceNotConfigured:
      return true;
    default:
      return false;
  }
}

bool nothing_counted(const PassReport& report) {
  return report.planned == 0 && report.failed == 0 && report.deferred == 0 && report.held == 0;
}

bool all_held_back(const PassReport& report) {
  return report.held != 0 && report.planned == report.held && report.failed == 0 &&
         report.deferred == 0;
}

// Forgets the base rows of items the exclusions now cover: they count as never synchronised.
db::DbResult<void> forget_excluded(db::StateDb& db, const Exclusions& exclusions, PassContext& pass,
                                   const protocol::NodeId& root_id) {
  if (exclusions.patterns.empty()) return {};
  std::vector<protocol::NodeId> excluded;
  LocalPathMemo memo;  // one walk of the base tree for every row
  for (const auto& [node, row] : pass.base_rows) {
    const std::optional<RelPath> path = local_path_of_base(pass.base_rows, root_id, memo, node);
    if (!path || path->is_root()) continue;
    if (is_excluded(exclusions, *path, row.kind == protocol::NodeKind::Folder)) {
      excluded.push_back(node);
    }
  }
  for (const protocol::NodeId& node : excluded) {
    if (auto deleted = db::delete_base(db, node); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
    pass.base_rows.erase(node);
  }
  return {};
}

// The web address of the server folder an incompatible name waits in, where it is known: its
// own, or the root's when the folder is the root.
std::optional<std::string> incompatible_parent_url(db::StateDb& db,
                                                   const std::optional<std::string>& root_web_url,
                                                   const PlanNotice::IncompatibleName& finding) {
  if (finding.remote_parent_web_url) return finding.remote_parent_web_url;
  if (finding.remote_parent_id && finding.remote_parent_id->text() != "0") {
    auto root = db.get_meta(db::meta_key::kRootId);
    if (!root || !*root || **root != finding.remote_parent_id->text()) return std::nullopt;
  }
  return root_web_url;
}

}  // namespace

db::DbResult<PassReport> Engine::sync_pass() {
  check_owner();
  PassContext pass;
  if (auto grouped = db_.connection().begin_group(); !grouped) {
    return std::unexpected(std::move(grouped.error()));
  }
  auto flow = run_stages(pass);
  // Whatever the pass wrote, a stop's records included, is made durable before it reports.
  auto committed = db_.connection().end_group();
  if (!flow) return std::unexpected(std::move(flow.error()));
  if (!committed) return std::unexpected(std::move(committed.error()));
  pass.report.halted = *flow == StageFlow::Halt;
  if (state_.is<SyncState::Stopped>()) pass.report.stop = state_;
  if (*flow == StageFlow::Go && !pass.report.stop) decide_state(pass);
  if (!pass.quota_refused && !quota_pause_) quota_full_announced_ = false;
  keep_pass_rows(pass);
  return std::move(pass.report);
}

db::DbResult<void> Engine::commit_writes() {
  check_owner();
  return db_.connection().commit_group();
}

db::DbResult<PassReport> Engine::run_passes(std::uint64_t max_passes) {
  check_owner();
  PassReport report;
  for (std::uint64_t run = 1; run <= max_passes; ++run) {
    auto pass = sync_pass();
    if (!pass) return std::unexpected(std::move(pass.error()));
    report = std::move(*pass);
    if (report.halted || report.stop || nothing_counted(report)) break;
    if (all_held_back(report)) break;
    if (report.done == 0 && is_waiting_pause(state_)) break;
  }
  return report;
}

db::DbResult<StageFlow> Engine::run_stages(PassContext& pass) {
  if (standing_stop_) {
    pass.report.stop = standing_stop_;
    return StageFlow::Halt;
  }
  if (clock_->now_ms() < backoff_until_) return StageFlow::Halt;
  if (check_local_root() == StageFlow::Halt) return StageFlow::Halt;

  const bool was_stopped = state_.is<SyncState::Stopped>();
  auto account = api_->account();
  if (!account) {
    account_failure_ = account.error();
    return account_failed(account.error(), pass);
  }
  account_failure_.reset();
  if (!account->sync_enabled) {
    set_state(SyncState::Stopped{StopReason::NotEnabled{}});
    return StageFlow::Halt;
  }
  if (was_stopped) set_state(SyncState::Syncing{});
  const protocol::NodeId root_id(account->root_id);
  if (auto stored = db_.set_meta(db::meta_key::kRootId, root_id.text()); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  note_quota(account->quota);

  // Held for the first choice: the remote side is read into the store and nothing else is
  // done, not even what an interruption left (nothing has been synchronised yet).
  if (first_choice_hold_) return take_remote_changes(pass);

  if (auto flow = replay_intents(); !flow || *flow != StageFlow::Go) return flow;
  if (auto flow = run_queued_ops(pass); !flow || *flow != StageFlow::Go) return flow;
  if (auto flow = take_remote_changes(pass); !flow || *flow != StageFlow::Go) return flow;

  if (auto loaded = load_pass_rows(pass); !loaded)
    return std::unexpected(std::move(loaded.error()));

  auto online_only = run_eviction(pass, root_id);
  if (!online_only) return std::unexpected(std::move(online_only.error()));
  begin_attention_round();
  auto scan = scan_local_tree(*fs_, *names_, config_.exclusions, *online_only);
  if (!scan) {
    set_state(root_unavailable());
    return StageFlow::Halt;
  }
  pass.local_scan = std::move(*scan);
  if (auto cleaned = clean_staging(pass); !cleaned) {
    return std::unexpected(std::move(cleaned.error()));
  }
  for (const RelPath& link : pass.local_scan.links()) {
    std::string path = join_path(link);
    raise_attention(
        attention::key(attention::kLink, path), path,
        EngineEvent::ItemError{path, SyncError::LocalFs{platform::FsErrorKind::Symlink}});
  }

  std::vector<PlanAction> actions;
  if (auto planned = plan_pass(pass, root_id, actions); !planned) {
    return std::unexpected(std::move(planned.error()));
  }
  if (config_.upload_guard) {
    if (auto guarded = guard_scan(actions, pass); !guarded) {
      return std::unexpected(std::move(guarded.error()));
    }
  }
  if (auto detected = seams_.detect_mass_changes ? seams_.detect_mass_changes(actions, pass)
                                                 : detect_mass_changes(actions, pass);
      !detected) {
    return std::unexpected(std::move(detected.error()));
  }
  actions = defer_failed_items(std::move(actions), pass);
  return execute_plan(actions, pass, root_id);
}

StageFlow Engine::check_local_root() {
  auto root = fs_->metadata(RelPath{});
  if (!root || !*root || (*root)->kind != platform::FsEntryKind::Dir) {
    set_state(root_unavailable());
    return StageFlow::Halt;
  }
  const RelPath staging{kStagingFolderName};
  auto existing = fs_->metadata(staging);
  if (!existing) {
    set_state(root_unavailable());
    return StageFlow::Halt;
  }
  if (*existing && (*existing)->kind == platform::FsEntryKind::Dir) return StageFlow::Go;
  // A file of that name is accepted: the staging code meets it when it needs the folder.
  auto created = fs_->create_dir(staging);
  if (!created && created.error().kind != platform::FsErrorKind::AlreadyExists) {
    set_state(root_unavailable());
    return StageFlow::Halt;
  }
  return StageFlow::Go;
}

db::DbResult<StageFlow> Engine::account_failed(const protocol::ClientError& error,
                                               PassContext& pass) {
  // The account check is the pass's first server call: an unreachable server is known here, and
  // waiting for more failures would leave the member looking up to date for ever. A certificate
  // the client refuses leaves the archive just as unreachable.
  if (error.kind() == Kind::Network || error.is_tls()) {
    set_state(SyncState::Offline{});
    return StageFlow::Halt;
  }
  if (react_to_client_error(error, pass).is<ItemOutcome::Halted>()) return StageFlow::Halt;
  if (error.kind() != Kind::Api || passes_by_itself(error.api_error().code)) {
    return StageFlow::Abandon;
  }
  // Not a standing stop: the next pass asks again.
  set_state(SyncState::Stopped{server_error_stop(error.api_error())});
  return StageFlow::Halt;
}

void Engine::note_quota(const protocol::Quota& quota) {
  check_owner();
  if (!quota_ || *quota_ != quota) emit(EngineEvent::QuotaUpdated{quota.used, quota.total});
  quota_ = quota;
  quota_pause_.reset();
}

db::DbResult<void> Engine::load_pass_rows(PassContext& pass) {
  auto stamp = db_.rows_stamp();
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  std::optional<KeptRows> kept = std::exchange(kept_rows_, std::nullopt);
  // The kept rows of a table hold, with the rows the store's writers noted since applied to
  // them, when those account for every row of it written since: the engine's own writes (a
  // change page, an upload's rows) are not read back. Otherwise the table is read again, its
  // kept rows dropped first: not two copies of a table at once.
  db::RowJournal& journal = db_.journal();
  const bool only_noted = kept && kept->stamp.same_elsewhere(*stamp);
  if (only_noted && kept->base &&
      stamp->base_writes - kept->stamp.base_writes == journal.base_writes()) {
    journal.apply_to(*kept->base);
    pass.base_rows = std::move(*kept->base);
  } else {
    if (kept) kept->base.reset();
    auto base = db::load_base(db_);
    if (!base) return std::unexpected(std::move(base.error()));
    pass.base_rows = std::move(*base);
  }
  if (only_noted && stamp->remote_writes - kept->stamp.remote_writes == journal.remote_writes()) {
    journal.apply_to(kept->remote);
    pass.remote_rows = std::move(kept->remote);
  } else {
    if (kept) kept->remote = db::RemoteRows();
    auto remote = db::load_remote(db_);
    if (!remote) return std::unexpected(std::move(remote.error()));
    pass.remote_rows = std::move(*remote);
  }
  journal.start();
  pass.rows_stamp = *stamp;
  return {};
}

void Engine::keep_pass_rows(PassContext& pass) {
  // The maps as read, and as the stages changed them: every stage that changes a map writes
  // the same change to the store first, which the journal noted (or, unnoted, has the next
  // pass read the table again); noted changes applied again to a map that has them already
  // change nothing. A base map with rows left out is not the table's and is not kept.
  if (!pass.rows_stamp) return;
  std::optional<db::BaseRows> base;
  if (!pass.base_rows_trimmed) base = std::move(pass.base_rows);
  kept_rows_.emplace(KeptRows{*pass.rows_stamp, std::move(base), std::move(pass.remote_rows)});
}

db::DbResult<StageFlow> Engine::take_remote_changes(PassContext& pass) {
  auto intake = pull_remote_changes();
  if (!intake) {
    if (const auto* failed = intake.error().get_if<db::DbError>()) {
      return std::unexpected(*failed);
    }
    const auto& error = *intake.error().get_if<protocol::ClientError>();
    return react_to_client_error(error, pass).is<ItemOutcome::Halted>() ? StageFlow::Halt
                                                                        : StageFlow::Abandon;
  }
  if (intake->full_listing) {
    pass.report.full_resync = true;
    emit(EngineEvent::FullResync{});
  }
  return StageFlow::Go;
}

bool Engine::take_periodic_flag() {
  const std::uint64_t now = clock_->now_ms();
  if (!last_periodic_) {
    last_periodic_ = now;
    return false;
  }
  const std::uint64_t elapsed = now >= *last_periodic_ ? now - *last_periodic_ : 0;
  if (elapsed < config_.periodic_check_ms) return false;
  last_periodic_ = now;
  return true;
}

std::optional<BoardProbe> Engine::publish_cross_moves(const PassContext& pass,
                                                      const protocol::NodeId& root_id) {
  if (!cross_move_ || !cross_move_->board) return std::nullopt;
  cross_move_->board->put(cross_move_->member_key,
                          plan::resolve_pass(pass.base_rows, pass.local_scan, *names_, root_id));
  return std::optional<BoardProbe>(std::in_place, *cross_move_->board, cross_move_->member_key);
}

db::DbResult<void> Engine::plan_pass(PassContext& pass, const protocol::NodeId& root_id,
                                     std::vector<PlanAction>& actions) {
  auto held = db::load_held(db_);
  if (!held) return std::unexpected(std::move(held.error()));
  const bool periodic = take_periodic_flag();
  if (auto forgot = forget_excluded(db_, config_.exclusions, pass, root_id); !forgot) {
    return std::unexpected(std::move(forgot.error()));
  }
  auto placements = db::load_placements(db_);
  if (!placements) return std::unexpected(std::move(placements.error()));
  // Only a node still on the server and without a base row waits for its placed file.
  std::set<std::uint64_t> waiting;
  for (const auto& [file_id, node] : *placements) {
    if (!pass.base_rows.contains(node) && pass.remote_rows.contains(node)) waiting.insert(file_id);
  }
  const std::optional<std::set<std::uint64_t>> claimable =
      waiting.empty()
          ? std::optional<std::set<std::uint64_t>>(std::in_place)
          : claimable_file_ids(pass.local_scan, pass.base_rows, *names_, root_id, waiting);
  for (auto it = placements->begin(); it != placements->end();) {
    if (waiting.contains(it->first) && (!claimable || claimable->contains(it->first))) {
      ++it;
      continue;
    }
    if (auto deleted = db::delete_placement(db_, it->second); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
    it = placements->erase(it);
  }
  const std::optional<BoardProbe> probe = publish_cross_moves(pass, root_id);

  std::set<protocol::NodeId> deselected;
  if (selective_) {
    for (const std::string& id : *selective_) deselected.emplace(id);
  }
  const PerimeterRights& rights = config_.rights;
  const plan::PlanInputs inputs{
      .cross_board = probe ? &*probe : nullptr,
      .names = *names_,
      .fs = *fs_,
      .device_label = config_.device_label,
      .conflict_label = config_.conflict_label,
      .now_s = clock_->unix_secs(),
      .max_folder_depth = config_.planner_limit.value_or(plan::kDefaultMaxFolderDepth),
      .root_id = root_id,
      .base = pass.base_rows,
      .remote = pass.remote_rows,
      .local = pass.local_scan,
      .held = *held,
      .busy_nodes = pass.queued_nodes,
      .busy_paths = pass.queued_paths,
      .busy_file_ids = pass.queued_file_ids,
      .busy_digests = pass.queued_digests,
      .placements = *placements,
      .exclusions = config_.exclusions,
      .deselected = deselected,
      .restrictions = restriction_cache_,
      .may_delete = rights.delete_,
      .may_move = rights.move_,
      .may_write = rights.write,
      .reverify = periodic,
      .decomposed = !config_.compose_names,
  };
  plan::Plan plan = seams_.planner ? seams_.planner(inputs) : plan::build_plan(inputs);
  pass.report.failed = pass.report.failed + plan.deferred;
  pass.report.deferred = pass.report.deferred + plan.scanning;
  pass.node_by_path.assign(pass.local_scan, std::move(plan.anchors));
  pass.moving_nodes = std::move(plan.moved);
  handle_findings(plan.notices, plan.actions);

  if (!rights.write) {
    const auto dropped = std::erase_if(plan.actions, writes_to_server);
    pass.report.failed = pass.report.failed + dropped;
  }
  actions = std::move(plan.actions);
  return {};
}

void Engine::handle_findings(const std::vector<PlanNotice>& notices,
                             const std::vector<PlanAction>& actions) {
  using N = PlanNotice;
  std::set<std::string> restrictions_seen;
  std::set<protocol::NodeId> waits_seen;
  for (const PlanNotice& notice : notices) {
    const std::string& path = notice.path();
    auto item_error = [&](std::string_view prefix, Code code) {
      raise_attention(attention::key(prefix, path), path,
                      EngineEvent::ItemError{path, SyncError::Server{code}});
    };
    std::visit(
        [&](const auto& finding) {
          using F = std::decay_t<decltype(finding)>;
          if constexpr (std::is_same_v<F, N::IncompatibleName>) {
            std::optional<std::string> parent_id;
            if (finding.remote_parent_id) parent_id = finding.remote_parent_id->text();
            raise_attention(attention::key(attention::kIncompatibleName, path), path,
                            EngineEvent::IncompatibleName{
                                path, finding.issue, std::move(parent_id),
                                incompatible_parent_url(db_, root_web_url_, finding)});
          } else if constexpr (std::is_same_v<F, N::Rejected>) {
            raise_attention(attention::key(attention::kRejected, path), path,
                            EngineEvent::Rejected{path, std::nullopt});
          } else if constexpr (std::is_same_v<F, N::Scanning>) {
            raise_attention(attention::key(attention::kScanning, path), path,
                            EngineEvent::Scanning{path});
          } else if constexpr (std::is_same_v<F, N::Locked>) {
            emit(EngineEvent::Locked{path});
          } else if constexpr (std::is_same_v<F, N::ReadOnlyViolation>) {
            raise_attention(attention::key(attention::kReadOnly, path), path,
                            EngineEvent::ReadOnlyViolation{path, finding.reason, std::nullopt});
          } else if constexpr (std::is_same_v<F, N::InvalidName>) {
            item_error(attention::kInvalidName, Code::InvalidName);
          } else if constexpr (std::is_same_v<F, N::NotAvailable>) {
            item_error(attention::kNotAvailable, Code::FileNotAvailable);
          } else if constexpr (std::is_same_v<F, N::NameConflict>) {
            item_error(attention::kNameConflict, Code::NameConflict);
          } else if constexpr (std::is_same_v<F, N::TooDeep>) {
            item_error(attention::kTooDeep, Code::FolderTooDeep);
          } else if constexpr (std::is_same_v<F, N::RoleRestricted>) {
            const RestrictedAction action = restricted_action(finding.restriction);
            std::string key = attention::key(display_name(action), path);
            if (!role_restrictions_.contains(key)) {
              emit(EngineEvent::RoleRestricted{path, action});
            }
            restrictions_seen.insert(std::move(key));
          } else if constexpr (std::is_same_v<F, N::CrossPerimeterMove>) {
            waits_seen.insert(finding.node);
            if (cross_perimeter_waits_.try_emplace(finding.node, path).second) {
              emit(EngineEvent::CrossPerimeterMove{path, true});
            }
          } else {
            static_assert(std::is_same_v<F, N::RenamedToExcluded>);
            raise_attention(attention::key(attention::kRenamedToExcluded, path), path,
                            EngineEvent::RenamedToExcluded{path, finding.new_name});
          }
        },
        notice.value());
  }
  // A restriction that no longer comes up is forgotten, and announced again when it returns.
  role_restrictions_ = std::move(restrictions_seen);
  resolve_attention();
  for (const PlanAction& action : actions) {
    if (const protocol::NodeId* node = action_node(action)) waits_seen.insert(*node);
  }
  std::erase_if(cross_perimeter_waits_,
                [&](const auto& wait) { return !waits_seen.contains(wait.first); });
}

db::DbResult<StageFlow> Engine::execute_plan(std::vector<PlanAction>& plan, PassContext& pass,
                                             const protocol::NodeId& root_id) {
  TransferProgress& progress = pass.progress;
  for (const PlanAction& action : plan) {
    if (const auto* trash = action.get_if<PlanAction::RemoteTrash>()) {
      pass.trashed_paths.insert(trash->path);
    }
    if (!is_transfer(action)) continue;
    std::optional<ItemRecord> record = item_record(action, pass);
    if (!record) continue;
    TransferProgress::Left left;
    if (const auto* upload = action.get_if<PlanAction::Upload>()) {
      left = {.upload = true, .bytes = upload->meta.size};
    } else {
      const auto row = pass.remote_rows.find(action.get_if<PlanAction::Download>()->node);
      if (row != pass.remote_rows.end()) left.bytes = row->second.size;
    }
    if (!progress.left.try_emplace(std::move(record->key), left).second) continue;
    ++(left.upload ? progress.uploads : progress.downloads);
    progress.bytes_total = saturating_add(progress.bytes_total, left.bytes);
  }
  pass.report.planned = pass.report.held + plan.size();
  announce_progress(pass);
  // From here on the pass carries work out: the member syncs until the verdict at its end. A
  // pass with nothing to carry out leaves the state alone, so a quiet pass never flickers; the
  // user's own pause stays what the user sees.
  if (!plan.empty() && state_ != SyncState(SyncState::Paused{PauseReason::User})) {
    set_state(SyncState::Syncing{});
  }

  const bool batches = config_.max_parallel_transfers >= 2;
  for (std::size_t next = 0; next < plan.size();) {
    ItemOutcome outcome;
    if (!is_transfer(plan[next]) || (!batches && seams_.execute)) {
      outcome = run_inline(plan[next], root_id, pass);
      ++next;
    } else {
      std::vector<PlanAction> batch;
      for (; next < plan.size() && is_transfer(plan[next]); ++next) {
        batch.push_back(std::move(plan[next]));
      }
      if (!batches) {
        // One after the other on this thread; the first window's commit ends the run before.
        outcome = run_transfers_inline(batch, root_id, pass);
      } else {
        // The inline run before the batch ends here.
        if (auto committed = commit_writes(); !committed) {
          return std::unexpected(std::move(committed.error()));
        }
        outcome = seams_.run_batch ? seams_.run_batch(batch, pass)
                                   : run_transfer_batch(batch, root_id, pass);
      }
      if (!outcome.is<ItemOutcome::Stop>()) {
        if (auto committed = commit_writes(); !committed) {
          return std::unexpected(std::move(committed.error()));
        }
      }
    }
    if (const auto* stop = outcome.get_if<ItemOutcome::Stop>()) {
      return std::unexpected(stop->error);
    }
    if (outcome.is<ItemOutcome::Halted>()) return StageFlow::Halt;
  }
  return StageFlow::Go;
}

ItemOutcome Engine::run_inline(const PlanAction& action, const protocol::NodeId& root_id,
                               PassContext& pass) {
  const std::optional<ItemRecord> record = item_record(action, pass);
  pass.retry = false;
  if (record) pass.progress.inline_item = record->key;
  ItemOutcome outcome =
      seams_.execute ? seams_.execute(action, pass) : execute_action(action, root_id, pass);
  book_item(record, outcome, pass);
  return outcome;
}

void Engine::book_item(const std::optional<ItemRecord>& record, const ItemOutcome& outcome,
                       PassContext& pass) {
  record_item_outcome(record, outcome, pass);
  if (outcome.is<ItemOutcome::Done>()) pass.report.done = pass.report.done + 1;
  if (outcome.is<ItemOutcome::Failed>()) pass.report.failed = pass.report.failed + 1;
  if (!record) return;
  TransferProgress& progress = pass.progress;
  if (progress.inline_item == record->key) progress.inline_item.reset();
  const auto left = progress.left.find(record->key);
  if (left == progress.left.end()) return;
  if (const auto moving = progress.moving.find(record->key); moving != progress.moving.end()) {
    progress.moving_bytes -= moving->second;
    progress.moving.erase(moving);
  }
  --(left->second.upload ? progress.uploads : progress.downloads);
  if (outcome.is<ItemOutcome::Done>()) {
    progress.bytes_done = saturating_add(progress.bytes_done, left->second.bytes);
  } else {
    progress.bytes_total -= std::min(progress.bytes_total, left->second.bytes);
  }
  progress.left.erase(left);
  announce_progress(pass);
}

void Engine::announce_progress(const PassContext& pass) {
  const TransferProgress& progress = pass.progress;
  emit(EngineEvent::Progress{progress.uploads, progress.downloads,
                             saturating_add(progress.bytes_done, progress.moving_bytes),
                             progress.bytes_total});
}

void Engine::note_moved(std::string_view key, std::uint64_t bytes, PassContext& pass) {
  TransferProgress& progress = pass.progress;
  const auto left = progress.left.find(key);
  if (left == progress.left.end()) return;
  // A resumed session may report fewer bytes than before; never more than the file holds.
  const std::uint64_t now = std::min(bytes, left->second.bytes);
  std::uint64_t& counted = progress.moving.try_emplace(std::string(key), 0).first->second;
  progress.moving_bytes = progress.moving_bytes - counted + now;
  counted = now;
  announce_progress(pass);
}

transfer::TransferMoved Engine::inline_moved(PassContext& pass) {
  return [this, &pass](std::uint64_t bytes) {
    if (pass.progress.inline_item) note_moved(*pass.progress.inline_item, bytes, pass);
  };
}

void Engine::decide_state(const PassContext& pass) {
  const PassReport& report = pass.report;
  const std::uint64_t now = clock_->now_ms();
  if (report.held != 0 && !config_.protection) {
    set_state(SyncState::Paused{PauseReason::MassChangePending});
  } else if (pass.quota_refused || quota_pause_) {
    set_state(SyncState::Paused{PauseReason::QuotaFull});
  } else if (now < space_unconfigured_until_) {
    set_state(SyncState::Paused{PauseReason::SpaceNotConfigured});
  } else if (now < storage_full_until_) {
    set_state(SyncState::Paused{PauseReason::StorageFull});
  } else if (nothing_counted(report)) {
    set_state(SyncState::Idle{});
  } else if (config_.protection && all_held_back(report)) {
    // Everything left waits for the user's decision: that is no "up to date".
    set_state(SyncState::Paused{PauseReason::MassChangePending});
  } else {
    set_state(SyncState::Syncing{});
  }
}

}  // namespace engine
