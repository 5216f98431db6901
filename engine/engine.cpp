/*
 * Opens a sync engine from its store and carries out its control operations, state changes and
 * attention bookkeeping. Opening repairs the stored times before the engine object exists, so a
 * store error leaves no half-ready engine. Control operations check the owning thread, then change
 * fields or single meta values. State changes pass through set_state and leave as events through
 * emit. Attention works in rounds: one call empties the seen keys, raising marks them, and
 * resolving closes the open keys left unmarked.
 */
#include "engine/engine.h"

#include <algorithm>
#include <expected>

#include "engine/db/meta_keys.h"
#include "engine/db/recent_table.h"
#include "engine/db/text_payloads.h"
#include "engine/guard_seen.h"
#include "platform/check.h"

namespace engine {
namespace {

namespace meta_key = db::meta_key;

// Every seen sign of an earlier run counts from now: monotonic times do not survive a restart.
db::DbResult<void> retime_guard_seen(db::StateDb& db, platform::Clock& clock) {
  auto stored = db.get_meta(meta_key::kGuardSeen);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return {};
  GuardSeen seen = parse_guard_seen(**stored);
  const std::uint64_t now = clock.now_ms();
  // A sign stamped 900000 before a restart would lie in the future of a clock that now reads 50,
  // so every entry takes the same current time.
  for (auto& [key, entry] : seen) entry.at_ms = now;
  return db.set_meta(meta_key::kGuardSeen, lines_text(seen));
}

// Only a store failure is an error here. A missing value gives none, while a stored [] gives a
// present but empty set.
db::DbResult<std::optional<std::set<std::string>>> read_selection(db::StateDb& db) {
  auto stored = db.get_meta(meta_key::kSelective);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  auto parsed = parse_text_set(**stored);
  if (!parsed) return std::nullopt;  // an unreadable selection is no selection
  return std::move(*parsed);
}

bool is_upload_pause(const SyncState& state) {
  const auto* paused = state.get_if<SyncState::Paused>();
  return paused != nullptr &&
         (paused->reason == PauseReason::QuotaFull || paused->reason == PauseReason::StorageFull ||
          paused->reason == PauseReason::SpaceNotConfigured);
}

}  // namespace

db::DbResult<Engine> Engine::open(const std::filesystem::path& db_path,
                                  std::unique_ptr<platform::FileSystem> fs,
                                  std::shared_ptr<const platform::NameRules> names,
                                  http::SyncApiHandle api, std::shared_ptr<platform::Clock> clock,
                                  std::unique_ptr<EventSink> sink, EngineConfig config) {
  CHECK(fs && names && api && clock && sink,
        "an engine needs its file system, names, server client, clock and sink");
  auto db = db::StateDb::open(db_path);
  if (!db) return std::unexpected(std::move(db.error()));
  // Both retimings use the clock through its pointer, so they must come before the pointers are
  // moved into the constructor.
  if (auto retimed = db::retime_recent(*db, clock->now_ms()); !retimed) {
    return std::unexpected(std::move(retimed.error()));
  }
  if (auto retimed = retime_guard_seen(*db, *clock); !retimed) {
    return std::unexpected(std::move(retimed.error()));
  }
  auto selective = read_selection(*db);
  if (!selective) return std::unexpected(std::move(selective.error()));
  return Engine(std::move(*db), std::shared_ptr<platform::FileSystem>(std::move(fs)),
                std::move(names), std::move(api), std::move(clock), std::move(sink),
                std::move(config), std::move(*selective));
}

// Members are initialised in the order the class declares them, so config_ must stay declared
// before parallel_max_, and that before parallel_limit_. The limit is read from config_, since the
// parameter has been moved from by then. A configured 0 becomes 1.
Engine::Engine(db::StateDb db, std::shared_ptr<platform::FileSystem> fs,
               std::shared_ptr<const platform::NameRules> names, http::SyncApiHandle api,
               std::shared_ptr<platform::Clock> clock, std::unique_ptr<EventSink> sink,
               EngineConfig config, std::optional<std::set<std::string>> selective)
    : config_(std::move(config)),
      db_(std::move(db)),
      fs_(std::move(fs)),
      names_(std::move(names)),
      api_(std::move(api)),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      parallel_max_(std::max<std::uint64_t>(config_.max_parallel_transfers, 1)),
      parallel_limit_(parallel_max_),
      selective_(std::move(selective)) {}

void Engine::check_owner() const {
  owner_.debug_check("engine called off the thread that owns it");
}

// Makes no owner check, because this call is what sets the owner. The sink follows only after the
// engine has been taken.
void Engine::bind_to_this_thread() {
  owner_.take_once("an engine is handed to the thread that runs it once only");
  sink_->bind_to_this_thread();
}

void Engine::set_first_choice_hold(bool on) {
  check_owner();
  first_choice_hold_ = on;
}

// Pausing replaces a pause of another reason. Resuming compares the whole state, so it lifts
// Paused{User} but leaves, for example, a QuotaFull pause standing.
void Engine::set_user_paused(bool paused) {
  check_owner();
  if (state_.is<SyncState::Stopped>()) return;
  if (paused) {
    set_state(SyncState::Paused{PauseReason::User});
  } else if (state_ == SyncState(SyncState::Paused{PauseReason::User})) {
    set_state(SyncState::Syncing{});
  }
}

// The records are cleared in any state, even under a user pause, which itself stays. Clearing the
// announced flag lets the next full quota be announced again.
void Engine::retry_paused_uploads() {
  check_owner();
  quota_refusal_.reset();
  quota_pause_.reset();
  quota_full_announced_ = false;
  storage_full_until_ = 0;
  space_unconfigured_until_ = 0;
  if (is_upload_pause(state_)) set_state(SyncState::Syncing{});
}

void Engine::clear_failed_items() {
  check_owner();
  failed_items_.clear();
}

bool Engine::has_due_retries() {
  check_owner();
  const std::uint64_t now = clock_->now_ms();
  // An item is due at its exact instant: a retry time of 5000 counts once the clock reads 5000.
  return std::any_of(failed_items_.begin(), failed_items_.end(),
                     [now](const auto& entry) { return entry.second.retry_at_ms <= now; });
}

std::optional<std::uint64_t> Engine::backoff_remaining() {
  check_owner();
  const std::uint64_t now = clock_->now_ms();
  // Testing first keeps the unsigned subtraction from wrapping. With the back-off ending at 12000,
  // a clock at 9500 gives 2500 and one at 12000 gives none.
  if (backoff_until_ <= now) return std::nullopt;
  return backoff_until_ - now;
}

db::DbResult<std::optional<std::string>> Engine::cursor() {
  check_owner();
  return db_.get_meta(meta_key::kCursor);
}

db::DbResult<void> Engine::forget_cursor() {
  check_owner();
  return db_.remove_meta(meta_key::kCursor);
}

db::DbResult<bool> Engine::base_is_empty() {
  check_owner();
  auto statement = db_.connection().prepare("SELECT 1 FROM base LIMIT 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // A step that gives a row means the table holds something; one row is enough to answer.
  return !*row;
}

void Engine::set_selection_config(std::optional<MassChangeRule> rule, bool guard,
                                  Exclusions exclusions) {
  check_owner();
  config_.protection = rule;
  config_.upload_guard = guard;
  config_.exclusions = std::move(exclusions);
}

void Engine::set_perimeter_rights(PerimeterRights rights) {
  check_owner();
  // Cached restrictions were learnt under the old rights. The field starts empty, so the first
  // call clears the cache too.
  if (perimeter_rights_ != rights) restriction_cache_.clear();
  perimeter_rights_ = rights;
  config_.rights = rights;
}

void Engine::set_root_web_url(std::optional<std::string> url) {
  check_owner();
  root_web_url_ = std::move(url);
}

void Engine::set_cross_move_board(std::string member_key, std::shared_ptr<CrossMoveBoard> board) {
  check_owner();
  cross_move_ = CrossMoveBinding{std::move(member_key), std::move(board)};
}

void Engine::set_ransomware_list(std::optional<protocol::RansomwareList> list) {
  check_owner();
  ransomware_ = std::move(list);
  // Reset even when the list given is none, so that the engine may ask the server again.
  ransomware_unavailable_ = false;
}

bool Engine::take_last_name_conflict(const std::set<protocol::NodeId>& nodes) {
  check_owner();
  auto stored = db_.get_meta(meta_key::kLastNameConflict);
  if (!stored || !*stored) return false;
  // A delete that fails leaves the value for the next move to overwrite; nothing else reads it.
  (void)db_.delete_meta(meta_key::kLastNameConflict);
  // The value was consumed above whether or not it matches, so a second call finds nothing unless
  // that delete failed.
  return nodes.contains(protocol::NodeId(std::move(**stored)));
}

void Engine::set_state(SyncState state) {
  check_owner();
  if (state == state_) return;
  state_ = std::move(state);
  // Reads the member, because the parameter has been moved from.
  emit(EngineEvent::StateChanged{state_});
}

void Engine::stop(SyncState stopped) {
  check_owner();
  CHECK(stopped.is<SyncState::Stopped>(), "a standing stop is a Stopped state");
  // Recorded apart from the state, since set_state returns early when the engine is already in
  // this same state. It is a copy, as the move comes after.
  standing_stop_ = stopped;
  set_state(std::move(stopped));
}

void Engine::raise_attention(std::string key, std::string path, EngineEvent event) {
  check_owner();
  // Marked before the early return below, so that a problem still present stays open, and before
  // the key is moved. For a key already open, the first path is kept.
  attention_seen_.insert(key);
  if (!attention_.try_emplace(std::move(key), std::move(path)).second) return;
  emit(std::move(event));
}

void Engine::begin_attention_round() {
  check_owner();
  attention_seen_.clear();
}

// Closed entries are gathered first and announced afterwards, so no event goes out while the map
// is being walked. A key without a colon is closed with no event.
void Engine::resolve_attention() {
  check_owner();
  std::vector<std::pair<std::string, std::string>> gone;
  for (auto it = attention_.begin(); it != attention_.end();) {
    if (attention_seen_.contains(it->first)) {
      ++it;
      continue;
    }
    // The iterator steps on before the extraction, which would invalidate it. Extracting lets the
    // key be moved out, which a map's const key would not allow in place.
    auto node = attention_.extract(it++);
    gone.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  for (auto& [key, path] : gone) {
    if (key.find(':') != std::string::npos) emit(EngineEvent::AttentionResolved{std::move(path)});
  }
}

ItemOutcome Engine::report_local_failure(std::string_view path, platform::FsErrorKind kind) {
  check_owner();
  switch (kind) {
    case platform::FsErrorKind::NotFound:
    case platform::FsErrorKind::AlreadyExists:
      break;
    case platform::FsErrorKind::Locked:
      emit(EngineEvent::Locked{std::string(path)});
      break;
    default:
      emit(EngineEvent::ItemError{std::string(path), SyncError::LocalFs{kind}});
      break;
  }
  return ItemOutcome::Failed{};
}

void Engine::emit(EngineEvent event) {
  check_owner();
  sink_->emit(std::move(event));
}

}  // namespace engine
