// The engine's reaction to server failures: engine-wide (react_to_client_error), per item
// (report_item_error, handle_refusal) and in the failed-item book (record_item_outcome).

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "engine/attention.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/queue_table.h"
#include "engine/engine.h"
#include "engine/local_digest.h"
#include "engine/refusals.h"
#include "engine/saturating.h"
#include "protocol/web_url.h"

namespace engine {
namespace {

using Code = protocol::ErrorCode;
using Kind = protocol::ClientError::Kind;

// The first two differ in the call made, stop() or set_state(). Backoff only moves backoff_until_,
// while MaintenancePause moves it and also sets the Paused state.
enum class Reaction : std::uint8_t {
  StandingStop,  // Engine::stop: no pass runs until the engine is opened again
  StateStop,     // the state only: the next pass tries again
  Backoff,
  MaintenancePause,
};

using StopMaker = StopReason (*)(const protocol::ApiError&);

// Makes a stop reason that carries no data from the error, in the function shape the table stores.
template <typename Case>
StopReason plain(const protocol::ApiError&) {
  return Case{};
}

// An empty minimum version counts as absent, so the reason never carries an empty text as if it
// were a version.
StopReason client_too_old(const protocol::ApiError& error) {
  StopReason::ClientTooOld stop;
  if (error.min_version && !error.min_version->empty()) stop.min_version = error.min_version;
  return stop;
}

// The new address goes through checked_web_base_url before it enters the reason; without move
// details new_url keeps its default.
StopReason archive_moved(const protocol::ApiError& error) {
  StopReason::ArchiveMoved stop;
  if (error.moved) stop.new_url = protocol::checked_web_base_url(error.moved->new_base_url);
  return stop;
}

StopReason legal_acceptance(const protocol::ApiError& error) {
  return StopReason::LegalAcceptanceRequired{protocol::checked_optional_web_url(error)};
}

// `stop` stays null for Backoff and MaintenancePause, whose branches never call it. A rule with
// either stop reaction must set it, since it is called without a null test.
struct ReactionRule {
  Code code;
  Reaction reaction;
  StopMaker stop = nullptr;
};

using S = StopReason;

// Every code the engine as a whole reacts to; any other code is left to the caller.
constexpr std::array<ReactionRule, 20> kReactions{{
    {Code::TokenExpired, Reaction::StandingStop, plain<S::LoginRequired>},
    {Code::Unauthenticated, Reaction::StandingStop, plain<S::LoginRequired>},
    {Code::InvalidRefreshToken, Reaction::StandingStop, plain<S::LoginRequired>},
    {Code::DeviceRevoked, Reaction::StandingStop, plain<S::DeviceRevoked>},
    {Code::DeviceWipe, Reaction::StandingStop, plain<S::DeviceWipe>},
    {Code::NotEnabled, Reaction::StateStop, plain<S::NotEnabled>},
    {Code::TwoFactorSetupRequired, Reaction::StateStop, plain<S::TwoFactorSetupRequired>},
    {Code::EmailNotVerified, Reaction::StateStop, plain<S::EmailNotVerified>},
    {Code::TwoFactorReauthRequired, Reaction::StateStop, plain<S::TwoFactorReauthRequired>},
    {Code::OrganizationSuspended, Reaction::StateStop, plain<S::OrganizationSuspended>},
    {Code::IpNotAllowed, Reaction::StateStop, plain<S::IpNotAllowed>},
    {Code::LegalAcceptanceRequired, Reaction::StateStop, legal_acceptance},
    {Code::FeatureDisabled, Reaction::StateStop, plain<S::SyncUnavailable>},
    {Code::WorkspaceAccessRevoked, Reaction::StandingStop, plain<S::WorkspaceAccessRevoked>},
    {Code::ShareRevoked, Reaction::StandingStop, plain<S::ShareRevoked>},
    {Code::PleskBackupDisabled, Reaction::StandingStop, plain<S::PleskBackupDisabled>},
    {Code::ClientTooOld, Reaction::StandingStop, client_too_old},
    {Code::ArchiveMoved, Reaction::StandingStop, archive_moved},
    {Code::RateLimited, Reaction::Backoff},
    {Code::Maintenance, Reaction::MaintenancePause},
}};

// Null means that the code has no engine-wide meaning, and react_to_client_error then fails just
// the item.
const ReactionRule* reaction_for(Code code) {
  for (const ReactionRule& rule : kReactions) {
    if (rule.code == code) return &rule;
  }
  return nullptr;
}

// The third network failure within one pass makes the engine Offline.
constexpr std::uint32_t kNetworkFailuresBeforeOffline = 2;
// The retry delay doubles at most this many times before the maximum caps it anyway.
constexpr std::uint32_t kMaxDoublings = 40;

// The reason texts a policy refusal may carry.
constexpr std::array<std::pair<std::string_view, BlockedReason>, 4> kBlockedReasonTexts{{
    {"ransomware", BlockedReason::Ransomware},
    {"macros", BlockedReason::OfficeMacros},
    {"office_macros", BlockedReason::OfficeMacros},
    {"file_type_blocked", BlockedReason::FileType},
}};

// The kind is tested first, so api_error() is read only for an error that came from the API.
bool is_api(const protocol::ClientError& error, Code code) {
  return error.kind() == Kind::Api && error.api_error().code == code;
}

}  // namespace

// Failed lets the pass go on with other items, Halted ends it. The retry flag is set before any
// return, because record_item_outcome later reads it to decide whether the failure counts as an
// attempt. NotFound has no rule in the table, so after the cursor is removed it ends as Failed.
ItemOutcome Engine::react_to_client_error(const protocol::ClientError& error, PassContext& pass) {
  check_owner();
  if (is_retryable_fault(error)) pass.retry = true;
  if (is_api(error, Code::NotFound)) {
    // The next intake lists the whole tree; a failed delete only delays that.
    (void)db_.remove_meta(db::meta_key::kCursor);
  }
  switch (error.kind()) {
    case Kind::Network:
      pass.network_failures = pass.network_failures + 1;
      // The first two failures cost only their items; the third halts. Nothing here resets the
      // count on a success, so the failures need not follow one another.
      if (pass.network_failures <= kNetworkFailuresBeforeOffline) return ItemOutcome::Failed{};
      set_state(SyncState::Offline{});
      return ItemOutcome::Halted{};
    case Kind::Protocol:
      return ItemOutcome::Failed{};
    case Kind::Keychain:
      set_state(SyncState::KeychainUnavailable{});
      return ItemOutcome::Halted{};
    case Kind::Api:
      break;
  }
  const protocol::ApiError& api = error.api_error();
  const ReactionRule* rule = reaction_for(api.code);
  if (rule == nullptr) return ItemOutcome::Failed{};
  switch (rule->reaction) {
    case Reaction::StandingStop:
      stop(SyncState::Stopped{rule->stop(api)});
      break;
    case Reaction::StateStop:
      set_state(SyncState::Stopped{rule->stop(api)});
      break;
    case Reaction::Backoff:
    case Reaction::MaintenancePause: {
      // The server's wait is in seconds: 30 gives 30000 ms. Without one the configured delay
      // applies. Multiplication and the addition below saturate, so a huge wait cannot wrap round
      // to a time already past.
      std::uint64_t delay =
          api.retry_after_s ? saturating_mul(*api.retry_after_s, 1000) : config_.server_backoff_ms;
      if (rule->reaction == Reaction::MaintenancePause) {
        // Only maintenance is capped; a rate limit is waited out for as long as the server asks.
        delay = std::min(delay, config_.maintenance_backoff_max_ms);
      }
      backoff_until_ = saturating_add(clock_->now_ms(), delay);
      if (rule->reaction == Reaction::MaintenancePause) {
        set_state(SyncState::Paused{PauseReason::Maintenance});
      }
      break;
    }
  }
  return ItemOutcome::Halted{};
}

// Keeps a retryable fault from being announced on each attempt: once the path is in the
// failed-item book, later failures stay silent until record_item_outcome removes the entry on
// success. Other errors are emitted every time.
void Engine::report_item_error(const RelPath& path, const protocol::ClientError& error) {
  check_owner();
  std::string joined = join_path(path);
  if (is_retryable_fault(error)) {
    const bool booked = std::any_of(failed_items_.begin(), failed_items_.end(),
                                    [&](const auto& entry) { return entry.second.path == joined; });
    if (booked) return;
  }
  emit(EngineEvent::ItemError{std::move(joined), item_sync_error(error)});
}

// Fetches the list on first need and keeps it. A network failure leaves both members unset, so the
// next refusal asks again; any other failure sets the flag and ends the asking. The result points
// into the engine's own copy, and null means no list.
const protocol::RansomwareList* Engine::ransomware_for_refusals() {
  if (!ransomware_ && !ransomware_unavailable_) {
    auto fetched = api_->ransomware_list();
    if (fetched) {
      ransomware_ = std::move(*fetched);
    } else if (fetched.error().kind() != Kind::Network) {
      ransomware_unavailable_ = true;
    }
  }
  return ransomware_ ? &*ransomware_ : nullptr;
}

// Finds why a policy refused the item. A reason sent by the server decides alone, even when it is
// not in the table; only without one is the file name examined, which may fetch the ransomware
// list.
SyncError::Blocked Engine::blocked_error(const RelPath& path, const protocol::ApiError& error) {
  const protocol::ErrorOrigin origin = error.origin.value_or(protocol::ErrorOrigin{});
  BlockedReason reason = BlockedReason::Unknown;
  if (origin.reason) {
    // Compared exactly; a reason the client does not know stays unknown.
    for (const auto& [text, named] : kBlockedReasonTexts) {
      if (*origin.reason == text) reason = named;
    }
  } else if (!path.is_root()) {
    const std::string_view name = path.components().back();
    const protocol::RansomwareList* list = ransomware_for_refusals();
    // The list comes before the extension, so a name that fits both is reported as ransomware.
    // Without a list the extension is still tried.
    if (list != nullptr && list->matches_name(name)) {
      reason = BlockedReason::Ransomware;
    } else if (has_office_extension(name)) {
      reason = BlockedReason::OfficeMacros;
    }
  }
  // Just the detail that belongs to the reason is filled in below; an unknown reason falls back to
  // the server's message.
  SyncError::Blocked blocked{reason, {}, {}, {}};
  switch (reason) {
    case BlockedReason::Ransomware:
      blocked.family = origin.family;
      break;
    case BlockedReason::FileType:
      blocked.blocked_by = origin.blocked_by;
      break;
    case BlockedReason::Unknown:
      blocked.message = error.user_message();
      break;
    case BlockedReason::OfficeMacros:
      break;
  }
  return blocked;
}

// Settles a refused queue operation in a fixed order: drop the operation unless the code is
// transient, hold the path if the code has a holding reason, then handle a full quota, and leave
// the rest to react_to_client_error. Errors that are not from the API skip all this and keep their
// operation. A database failure returns Stop.
ItemOutcome Engine::handle_refusal(std::int64_t op_id, const RelPath& path,
                                   const protocol::ClientError& error, PassContext& pass) {
  check_owner();
  if (error.kind() != Kind::Api) return react_to_client_error(error, pass);
  const protocol::ApiError& api = error.api_error();
  if (!is_transient_code(api.code)) {
    if (auto dropped = db::delete_op(db_, op_id); !dropped) {
      return ItemOutcome::Stop{std::move(dropped.error())};
    }
  }
  const std::optional<std::string_view> reason = holding_reason(api.code);
  if (reason && !path.is_root()) {
    // The hash ties the hold to the content that was refused. When no file digest comes back, the
    // path is held without a hash.
    const HashOutcome digest = hash_local_file(*fs_, path);
    const auto* file = digest.get_if<FileDigest>();
    const std::string joined = join_path(path);
    const std::optional<std::string_view> sha256 =
        file != nullptr ? std::optional<std::string_view>(file->sha256) : std::nullopt;
    if (auto held = db::upsert_held(db_, joined, sha256, *reason); !held) {
      return ItemOutcome::Stop{std::move(held.error())};
    }
    // Each branch reports the hold once, in its own form: depth through raise_attention under a
    // key for this path, a policy block with its reason worked out, the rest through
    // report_item_error.
    if (api.code == Code::FolderTooDeep) {
      raise_attention(attention::key(attention::kTooDeep, joined), joined,
                      EngineEvent::ItemError{joined, SyncError::Server{Code::FolderTooDeep}});
    } else if (api.code == Code::FileBlockedPolicy) {
      emit(EngineEvent::ItemError{joined, blocked_error(path, api)});
    } else {
      report_item_error(path, error);
    }
    return ItemOutcome::Failed{};
  }
  // Reached for a full quota only if the code has no holding reason or the path is the root. The
  // refusal is remembered with the time its hold ends, and Failed rather than Halted lets the pass
  // continue.
  if (api.code == Code::QuotaExceeded) {
    pass.quota_refused = true;
    const QuotaFigures figures =
        quota_ ? QuotaFigures{quota_->used, quota_->total} : QuotaFigures{};
    quota_refusal_ =
        QuotaRefusal{figures, saturating_add(clock_->now_ms(), config_.refusal_hold_ms)};
    pause_for_quota(figures);
    return ItemOutcome::Failed{};
  }
  return react_to_client_error(error, pass);
}

// The figures are replaced on every call, but the event goes out only while quota_full_announced_
// is unset, so many refused uploads give one notice.
void Engine::pause_for_quota(const QuotaFigures& figures) {
  quota_pause_ = figures;
  if (!quota_full_announced_) {
    quota_full_announced_ = true;
    emit(EngineEvent::QuotaFull{figures.used, figures.total});
  }
}

void Engine::record_item_outcome(const std::optional<ItemRecord>& record,
                                 const ItemOutcome& outcome, PassContext& pass) {
  check_owner();
  // Cleared before any return, even without a record, so one item's retryable fault is never
  // charged to the next.
  const bool retry = std::exchange(pass.retry, false);
  if (!record) return;
  if (outcome.is<ItemOutcome::Done>()) {
    failed_items_.erase(record->key);
    return;
  }
  // Halted and Stop leave the book as it is, and so does a failure without the retry flag, such as
  // a path that handle_refusal has just held.
  if (!outcome.is<ItemOutcome::Failed>() || !retry) return;

  const std::uint64_t now = clock_->now_ms();
  // At least one attempt, so a configured 0 acts like 1: the first failure already exhausts the
  // item.
  const std::uint32_t max_attempts = std::max<std::uint32_t>(config_.retry_max_attempts, 1);
  auto [it, created] = failed_items_.try_emplace(record->key);
  FailedItem& item = it->second;
  if (created) {
    item = FailedItem{record->label, join_path(record->path), record->node, 0, 0};
  }
  // Another label under the same key is different work, so its count starts again at 1. A new
  // entry has the same label and a count of 0, and also reaches 1 below.
  if (item.description != record->label) {
    item.description = record->label;
    item.attempts = 1;
  } else {
    item.attempts = item.attempts + 1;
  }
  const std::uint32_t n = item.attempts;
  if (n < max_attempts) {
    // The count is at least 1, so n - 1 cannot wrap, and the cap keeps the shift below 64 bits.
    // With a base of 1000 ms and a maximum of 60000, attempt 1 waits 1000, attempt 4 waits 8000
    // and attempt 7 waits 60000 instead of 64000.
    const std::uint32_t doublings = std::min(n - 1, kMaxDoublings);
    const std::uint64_t delay = std::min(
        saturating_mul(config_.retry_base_ms, std::uint64_t{1} << doublings), config_.retry_max_ms);
    item.retry_at_ms = saturating_add(now, delay);
  } else {
    // The largest time stands for no further retry. The entry stays in the book, so
    // report_item_error keeps quiet about this path's retryable faults.
    item.retry_at_ms = kSaturated;
    emit(EngineEvent::ItemError{item.path, SyncError::RetriesExhausted{n}});
  }
}

}  // namespace engine
