/*
 * Runs the members of a sync fleet through one turn and turns the result into the loop's next
 * wait. run_due_cycles decides whether anything needs doing, cycles the personal member first and
 * the others after it, and folds what counts into one CycleOutcome. handle_outcome must then be
 * given that outcome with the same full_scan_due flag, because it writes the LoopState fields
 * (cycle_requested, timeout, failures, blocked) that the next run_due_cycles and the loop depend
 * on. The member tables can shrink during a turn, so the cycle helpers collect ids first and look
 * each one up again before using it.
 */
#include "service/fleet/sync_cycles.h"

#include <algorithm>
#include <expected>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/saturating.h"
#include "platform/text/render.h"
#include "service/error_view.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_reports.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/run_loop.h"
#include "service/fleet/selection.h"
#include "service/fleet/share_sync/share_list.h"
#include "service/fleet/workspace_archive.h"
#include "service/fleet/workspace_eviction.h"
#include "service/fleet/workspace_members.h"
#include "service/logfile.h"

namespace service::fleet {
namespace {

using engine::StopReason;
using engine::SyncState;

// A cursor that cannot be read and one that was never stored both come back as nullopt, and
// callers take that as a reason to sync.
std::optional<std::string> stored_cursor(engine::Engine& engine) {
  auto cursor = engine.cursor();
  if (!cursor) return std::nullopt;
  return std::move(*cursor);
}

// The personal member's stop, if it is stopped.
const StopReason* personal_stop(const MemberTable& members) {
  // The returned pointer aims into the member's current state, so use it before another cycle can
  // change that state.
  const auto* stopped = members.personal.state().get_if<SyncState::Stopped>();
  return stopped ? &stopped->reason : nullptr;
}

// An empty cursor means the latest one is not known. Passing it on as nullopt makes
// member_has_work answer true instead of comparing against an empty text.
std::optional<std::string> plesk_latest_cursor(const MemberTable& members) {
  if (members.plesk_cursor.empty()) return std::nullopt;
  return members.plesk_cursor;
}

// Whether the personal member has work: none when the check itself failed, with its outcome.
std::expected<bool, CycleOutcome> personal_has_work(MemberTable& members, http::SyncApi& client,
                                                    bool forced) {
  // Both local reasons are tested before the server is asked, so a forced turn or a due retry
  // costs no call here.
  if (forced || members.personal.has_due_retries()) return true;
  const std::optional<std::string> stored = stored_cursor(members.personal);
  auto latest = client.latest_cursor();
  if (latest) return !stored || *latest != *stored;
  const protocol::ClientError& error = latest.error();
  // Without an API reply there is no Retry-After to pass on, so the outcome carries none and the
  // wait is left to failure_delay.
  if (error.kind() != protocol::ClientError::Kind::Api) {
    return std::unexpected(CycleOutcome::Failed{});
  }
  const protocol::ApiError& api = error.api_error();
  // The cycle will find out what the archive wants.
  if (api.code == protocol::ErrorCode::Maintenance ||
      api.code == protocol::ErrorCode::LegalAcceptanceRequired) {
    return true;
  }
  // The server's Retry-After travels inside the outcome to handle_outcome, which hands it to
  // failure_delay.
  return std::unexpected(CycleOutcome::Failed{api.retry_after_s});
}

bool others_have_work(MemberTable& members, const state::Layout& layout) {
  for (auto& [id, member] : members.workspace_members) {
    if (member_has_work(member.engine, member.cursor)) return true;
  }
  // A pending eviction counts as work on its own. A large folder is emptied over several turns,
  // and without this an otherwise idle turn would end before reaching the next batch.
  if (!layout.evicting.empty()) return true;
  for (auto& [id, member] : members.share_members) {
    if (member_has_work(member.engine, member.list_cursor)) return true;
  }
  return members.plesk_member &&
         member_has_work(*members.plesk_member, plesk_latest_cursor(members));
}

void scan_pending_everywhere(MemberTable& members) {
  // With no workspace there is no second member in this scan for a file to have moved to or from,
  // so the scan is skipped.
  if (members.workspace_members.empty()) return;
  // Dropped: a failed scan only means the cross-member moves are seen a turn later.
  (void)members.personal.scan_pending();
  for (auto& [id, member] : members.workspace_members) (void)member.engine.scan_pending();
}

void cycle_workspaces(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                      const MemberOpener& opener, bool forced, CycleOutcome& merged) {
  for (const std::string& id : members_with_work(members, roots.layout, forced)) {
    const auto member = members.workspace_members.find(id);
    // The id list was taken before the loop, and retiring a member in an earlier round works on
    // this same table, so a missing id is passed over.
    if (member == members.workspace_members.end()) continue;
    const CycleOutcome outcome = run_sync_cycle(member->second.engine);
    if (!outcome.is<CycleOutcome::Stopped>()) {
      merged = merge_outcomes(merged, outcome);
      continue;
    }
    // A workspace's stop stays out of the merged outcome, so the loop keeps its normal rhythm for
    // the other members. Revoked access also retires the workspace; other stops leave it in the
    // table.
    const auto* stopped = member->second.engine.state().get_if<SyncState::Stopped>();
    if (stopped && stopped->reason.is<StopReason::WorkspaceAccessRevoked>()) {
      retire_workspace_member(members, server, roots, opener, id, state::ArchiveReason::Revoked);
    }
  }
}

void cycle_shares(MemberTable& members, RootLayouts& roots, const MemberOpener& opener, bool forced,
                  CycleOutcome& merged) {
  for (const std::string& id : collect_due_members(members, forced)) {
    if (!members.share_members.contains(id)) continue;
    if (!share_sync::check_before_cycle(members, roots, opener, id)) continue;
    // check_before_cycle receives the whole table and may change it, so the iterator is taken
    // after the check and not before.
    const auto member = members.share_members.find(id);
    if (member == members.share_members.end()) continue;
    const CycleOutcome outcome = run_sync_cycle(member->second.engine);
    if (outcome.is<CycleOutcome::Stopped>()) {
      share_sync::check_after_cycle(members, roots, opener, id);
    } else if (outcome.is<CycleOutcome::Maintenance>()) {
      merged = merge_outcomes(merged, outcome);
    }
  }
}

void cycle_plesk(MemberTable& members, ServerPicture& server, RootLayouts& roots, FleetFlags& flags,
                 const MemberOpener& opener, bool forced, CycleOutcome& merged) {
  if (!members.plesk_member) return;
  if (!forced && !member_has_work(*members.plesk_member, plesk_latest_cursor(members))) return;
  // The optional is tested a second time because the check is given the table and can empty it
  // even though the member was there on entry.
  if (!plesk_sync::check_before_cycle(members, server, roots, flags, opener) ||
      !members.plesk_member)
    return;
  const CycleOutcome outcome = run_sync_cycle(*members.plesk_member);
  if (outcome.is<CycleOutcome::Stopped>()) {
    plesk_sync::check_after_stopped_cycle(members, server, roots, flags, opener);
  } else if (outcome.is<CycleOutcome::Maintenance>()) {
    merged = merge_outcomes(merged, outcome);
  }
}

// The reasons no retry can cure: the loop waits for the user's sync_now.
bool blocks(const StopReason& reason) {
  return reason.is<StopReason::DeviceRevoked>() || reason.is<StopReason::DeviceWipe>() ||
         reason.is<StopReason::LoginRequired>() || reason.is<StopReason::ClientTooOld>() ||
         reason.is<StopReason::ArchiveMoved>();
}

// Legal acceptance and a refused address have their own waits and return early, so neither reaches
// the blocking test at the end. All three paths set cycle_requested, which makes the next turn
// forced: it skips the cursor check and tries the personal member directly.
void handle_stop(const MemberTable& members, LoopState& loop, const LoopInputs& inputs,
                 std::uint64_t now) {
  const FleetTimings& timings = inputs.timings;
  const StopReason* reason = personal_stop(members);
  if (reason && reason->is<StopReason::LegalAcceptanceRequired>()) {
    // The short interval applies while now is before legal_fast_until. With a limit of 100,000, a
    // stop handled at 99,999 is rechecked fast and one at 100,000 at the normal pace.
    const bool fast = loop.legal_fast_until && now < *loop.legal_fast_until;
    const std::uint64_t interval = fast ? timings.legal_recheck_fast_ms : timings.legal_recheck_ms;
    // legal_pending stays set between rechecks, so the line is logged once for a whole wait and
    // not at each recheck.
    if (!loop.legal_pending) {
      log_line(logfile::kInfo,
               fmt::format("condizioni di servizio aggiornate da accettare sul sito: ricontrollo "
                           "fra {} s",
                           interval / 1000));
    }
    loop.failures = 0;
    loop.legal_recheck_at = engine::saturating_add(now, interval);
    loop.legal_pending = true;
    loop.cycle_requested = true;
    loop.blocked = false;
    loop.timeout = interval;
    return;
  }
  if (reason && reason->is<StopReason::IpNotAllowed>()) {
    if (!loop.ip_denial) {
      log_line(logfile::kWarning,
               fmt::format("accesso negato per indirizzo IP: nuovo tentativo fra {} min o al "
                           "cambio di rete",
                           timings.ip_retry_ms / 60'000));
    }
    std::optional<std::string> fingerprint;
    if (timings.network_fingerprint) fingerprint = timings.network_fingerprint();
    // Each denial renews the record, moving the retry time forward and storing the network's
    // fingerprint as of now. The fingerprint stays empty when no function supplies one.
    loop.ip_denial =
        IpDenial{engine::saturating_add(now, timings.ip_retry_ms), std::move(fingerprint)};
    loop.cycle_requested = true;
    loop.blocked = false;
    loop.legal_recheck_at.reset();
    // The loop wakes at the shorter of the two periods so that a network change can be noticed
    // before the retry is due. With a retry of 1,800,000 ms and a check of 60,000 ms, the wait is
    // 60,000 ms.
    loop.timeout = std::min(timings.ip_retry_ms, timings.network_check_ms);
    return;
  }
  loop.blocked = reason != nullptr && blocks(*reason);
  // A stopped archive is looked at less often than an idle one: an idle delay of 30,000 ms becomes
  // 120,000 ms. The multiplication saturates, so a huge configured delay cannot wrap round to a
  // short one.
  loop.timeout = engine::saturating_mul(idle_delay(timings, loop.rng), 4);
  loop.cycle_requested = true;
  loop.legal_recheck_at.reset();
}

// What the personal archive's last account check met, when it is a failure of a kind of its own
// that the state (Offline) cannot tell: the user must see a refused certificate, a refused
// address or a proxy asking for a password for what they are.
void publish_connection_error(const MemberTable& members, ServiceShared& shared) {
  // Starts empty and is published whatever happens, so an error shown earlier disappears once the
  // account check succeeds or fails in a more ordinary way, such as a missing network.
  std::optional<ServiceErrorView> shown;
  if (const std::optional<protocol::ClientError>& failure = members.personal.account_failure()) {
    ServiceErrorView view = map_client_error(*failure);
    if (view.kind == ServiceErrorKind::Tls || view.kind == ServiceErrorKind::InsecureUrl ||
        view.kind == ServiceErrorKind::InvalidUrl ||
        view.kind == ServiceErrorKind::ProxyAuthRequired) {
      shown = std::move(view);
    }
  }
  shared.with([&](SharedState& s) { s.connection_error = std::move(shown); });
}

void set_next_retry(ServiceShared& shared, std::optional<std::uint64_t> at_ms) {
  shared.with([&](SharedState& s) { s.next_retry_at_ms = at_ms; });
}

}  // namespace

CycleOutcome run_sync_cycle(engine::Engine& engine) {
  auto report = engine.run_passes(kPassesPerCycle);
  if (!report) return CycleOutcome::Failed{};
  // The stop is tested before the halt, so a report with both reads as Stopped and the caller
  // looks at the engine's state for the reason.
  if (report->stop) return CycleOutcome::Stopped{};
  if (!report->halted) return CycleOutcome::Done{};
  const auto* paused = engine.state().get_if<SyncState::Paused>();
  if (paused && paused->reason == engine::PauseReason::Maintenance) {
    // When no back-off is left the wait is 0, and maintenance_delay still decides the real pause.
    return CycleOutcome::Maintenance{engine.backoff_remaining().value_or(0)};
  }
  return CycleOutcome::Failed{};
}

bool member_has_work(engine::Engine& engine, const std::optional<std::string>& latest_cursor) {
  const std::optional<std::string> stored = stored_cursor(engine);
  // Equal cursors are the one case that goes on to the retries: stored "a5" against latest "a5"
  // asks has_due_retries, while "a5" against "a6" is work at once.
  if (!stored || !latest_cursor || *stored != *latest_cursor) return true;
  return engine.has_due_retries();
}

std::vector<std::string> members_with_work(MemberTable& members, const state::Layout& layout,
                                           bool forced) {
  std::vector<std::string> ids;
  for (auto& [id, member] : members.workspace_members) {
    // Even a forced turn leaves these out, since a sync cycle would work on a folder that is being
    // emptied.
    if (layout.evicting.contains(id)) continue;
    if (forced || member_has_work(member.engine, member.cursor)) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> collect_due_members(MemberTable& members, bool forced) {
  std::vector<std::string> ids;
  for (auto& [id, member] : members.share_members) {
    if (forced || member_has_work(member.engine, member.list_cursor)) ids.push_back(id);
  }
  return ids;
}

// The order matters: scans before any cycle, the personal member before the rest, eviction before
// the workspaces. The outcome starts as Done, so a turn in which just the other members had work
// can still end Done.
CycleOutcome run_due_cycles(FleetContext& fleet, LoopState& loop, const LoopInputs&,
                            bool full_scan_due) {
  fleet.check_owner();
  const bool forced = loop.cycle_requested || full_scan_due;
  const auto personal_work = personal_has_work(fleet.members, *fleet.client, forced);
  // A failed check ends the turn before any member is cycled. A forced turn does not ask, so there
  // the same network fault shows up in the personal cycle, and a Failed result still lets the
  // other members run.
  if (!personal_work) return personal_work.error();
  if (!forced && !*personal_work && !others_have_work(fleet.members, fleet.roots.layout)) {
    return CycleOutcome::Done{};
  }

  scan_pending_everywhere(fleet.members);
  CycleOutcome merged = CycleOutcome::Done{};
  if (*personal_work) {
    merged = run_sync_cycle(fleet.members.personal);
    // A personal stop ends the turn here, before eviction and the other members; handle_stop then
    // reads its reason from the personal member's state.
    if (merged.is<CycleOutcome::Stopped>()) return merged;
  }
  if (merged.is<CycleOutcome::Done>() && !fleet.flags.first_sync_done) {
    fleet.flags.first_sync_done = true;
    // Dropped: the next member refresh asks again.
    if (!fleet.roots.layout.folder_name)
      (void)refresh_workspaces(fleet.members, fleet.server, fleet.roots, fleet.flags,
                               fleet.opener());
  }
  evict_deselected_workspaces(fleet);
  const MemberOpener opener = fleet.opener();
  cycle_workspaces(fleet.members, fleet.server, fleet.roots, opener, forced, merged);
  cycle_shares(fleet.members, fleet.roots, opener, forced, merged);
  cycle_plesk(fleet.members, fleet.server, fleet.roots, fleet.flags, opener, forced, merged);
  return merged;
}

bool halt_when_wipe_requested(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs) {
  // Returning true tells handle_outcome to leave the shared retry time as it is.
  if (!remote_wipe_requested(fleet, inputs.account.get())) return false;
  halt_for_remote_wipe(fleet);
  loop.wipe_halted = true;
  return true;
}

void handle_outcome(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs,
                    const CycleOutcome& outcome, bool full_scan_due) {
  fleet.check_owner();
  const FleetTimings& timings = inputs.timings;
  platform::Clock& clock = *fleet.environment.loop_clock;
  publish_selection(fleet);
  publish_connection_error(fleet.members, *fleet.shared);
  const bool failed = outcome.is<CycleOutcome::Failed>();
  // After a failure the full scan's time is not moved, so a full cycle that failed is still due
  // next turn. Clearing cycle_requested is provisional: the maintenance and stop branches below
  // set it again, and Done leaves it false.
  if (!failed) {
    loop.cycle_requested = false;
    if (full_scan_due) {
      // The interval depends on whether file watching is limited. It counts from the end of the
      // cycles: at 1,000,000 with an interval of 600,000, the next full scan falls at 1,600,000.
      const std::uint64_t every =
          loop.watch_limited ? timings.full_scan_limited_ms : timings.full_scan_ms;
      loop.next_full_scan = engine::saturating_add(clock.now_ms(), every);
    }
  }
  gather_member_reports(fleet, false);
  if (inputs.account && !loop.token_warning_given && inputs.account->credentials_memory_only()) {
    log_line(logfile::kError,
             "portachiavi: il token rinnovato non è stato salvato; al prossimo avvio servirà un "
             "nuovo accesso");
    loop.token_warning_given = true;
  }
  if (!outcome.is<CycleOutcome::Maintenance>() && loop.in_maintenance) {
    log_line(logfile::kInfo, "archivio di nuovo disponibile dopo la manutenzione");
    loop.in_maintenance = false;
  }
  if (loop.legal_pending) {
    // This looks at the personal member's state after the cycles and runs before handle_stop, so
    // an old legal wait is closed before a different stop is recorded.
    const StopReason* reason = personal_stop(fleet.members);
    if (!reason || !reason->is<StopReason::LegalAcceptanceRequired>()) {
      log_line(logfile::kInfo, "documenti legali accettati: sincronizzazione ripresa");
      loop.legal_pending = false;
      loop.legal_fast_until.reset();
    }
  }

  const std::uint64_t now = clock.now_ms();
  if (const auto* failure = outcome.get_if<CycleOutcome::Failed>()) {
    // The delay is computed from the count before this failure: the first one in a row passes 0
    // and is then logged as 1.
    const std::uint64_t delay =
        failure_delay(loop.failures, failure->retry_after_s, timings, loop.rng);
    // Holding at the maximum keeps the count from wrapping to 0, which would look like a first
    // failure again.
    if (loop.failures < std::numeric_limits<std::uint32_t>::max()) ++loop.failures;
    log_line(
        logfile::kWarning,
        fmt::format("ciclo non riuscito ({} di fila, Retry-After {}): nuovo tentativo fra {} ms",
                    loop.failures, platform::render::to_text(failure->retry_after_s), delay));
    if (halt_when_wipe_requested(fleet, loop, inputs)) return;
    // The shared time is wall-clock time, while loop.timeout is a plain duration. At unix time
    // 1,000,000 with a delay of 8,000, the shared value is 1,008,000 and the timeout 8,000.
    set_next_retry(*fleet.shared, engine::saturating_add(clock.unix_ms(), delay));
    loop.cycle_requested = true;
    loop.blocked = false;
    loop.legal_recheck_at.reset();
    loop.timeout = delay;
    return;
  }
  if (const auto* maintenance = outcome.get_if<CycleOutcome::Maintenance>()) {
    if (!loop.in_maintenance) {
      log_line(logfile::kInfo,
               fmt::format("archivio in aggiornamento (manutenzione): nuovo tentativo fra {} s",
                           maintenance->wait_ms / 1000));
    }
    loop.failures = 0;
    // The log line gives the engine's own wait, but the loop sleeps for what maintenance_delay
    // makes of it, so the two can differ.
    loop.timeout = maintenance_delay(maintenance->wait_ms, timings, loop.rng);
    loop.in_maintenance = true;
    loop.cycle_requested = true;
    loop.blocked = false;
    loop.legal_recheck_at.reset();
  } else if (outcome.is<CycleOutcome::Stopped>()) {
    handle_stop(fleet.members, loop, inputs, now);
  } else {
    // A Done turn ends any run of failures, and with cycle_requested left false the next turn
    // cycles only members that have work, unless something else forces it.
    loop.failures = 0;
    loop.timeout = idle_delay(timings, loop.rng);
    loop.blocked = false;
    loop.legal_recheck_at.reset();
  }
  // Outcomes other than Failed publish no retry time, so one left by an earlier failure is cleared
  // here unless a wipe has halted the loop.
  if (!halt_when_wipe_requested(fleet, loop, inputs)) set_next_retry(*fleet.shared, std::nullopt);
}

}  // namespace service::fleet
