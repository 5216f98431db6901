/*
 * Ranks sync states by severity, takes the worst entry of the member status map as the state of
 * the whole fleet, and hands it to the application. An update computes and stores that state under
 * the lock of the shared state, then calls the callback once the lock is released. The functions
 * that log or call out first check that the lock is not held, so a caller must finish its own
 * change to the map before asking for an update.
 */
#include "service/fleet/member_status.h"

#include <exception>
#include <string>
#include <utility>

#include "service/logfile.h"

namespace service::fleet {
namespace {

constexpr std::string_view kPersonal = "personal";

int paused_rank(engine::PauseReason reason) {
  switch (reason) {
    case engine::PauseReason::User:
      return 2;
    case engine::PauseReason::Maintenance:
      return 4;
    case engine::PauseReason::QuotaFull:
    case engine::PauseReason::StorageFull:
    case engine::PauseReason::SpaceNotConfigured:
      return 5;
    case engine::PauseReason::MassChangePending:
      return 6;
  }
  // Reached only by a value outside the cases above, since each of them returns; it ranks with the
  // out-of-room reasons.
  return 5;
}

int stopped_rank(const engine::StopReason& reason) {
  // A member the server took away is retired by the fleet; it is no trouble of the user's.
  if (reason.is<engine::StopReason::WorkspaceAccessRevoked>() ||
      reason.is<engine::StopReason::ShareRevoked>() ||
      reason.is<engine::StopReason::PleskBackupDisabled>()) {
    return 0;
  }
  return 9;
}

}  // namespace

int severity_rank(const engine::SyncState& state) {
  using S = engine::SyncState;
  if (state.is<S::Idle>()) return 0;
  if (state.is<S::Syncing>()) return 1;
  if (state.is<S::Offline>()) return 3;
  if (state.is<S::KeychainUnavailable>()) return 4;
  if (const auto* paused = state.get_if<S::Paused>()) return paused_rank(paused->reason);
  // Relies on Stopped being the only alternative left: the pointer is used unchecked, so a new
  // alternative of SyncState needs its own line above.
  return stopped_rank(state.get_if<S::Stopped>()->reason);
}

engine::SyncState fleet_wide_state(const std::map<std::string, engine::SyncState>& member_states) {
  const engine::SyncState* candidate = nullptr;
  // Starting from the personal entry lets it win a tie even against a key that sorts before it,
  // such as "ab".
  if (const auto personal = member_states.find(std::string(kPersonal));
      personal != member_states.end()) {
    candidate = &personal->second;
  }
  for (const auto& [key, state] : member_states) {
    if (key == kPersonal) continue;
    // The strict comparison keeps the earlier of two equals. With personal Idle (0), "sh:1" paused
    // by the user (2) and "ws:1" Syncing (1), the candidate moves to "sh:1" and stays there.
    if (candidate == nullptr || severity_rank(state) > severity_rank(*candidate)) {
      candidate = &state;
    }
  }
  if (candidate == nullptr) return engine::SyncState::Syncing{};
  return *candidate;
}

void log_line(std::string_view level, std::string_view message) {
  ServiceShared::check_not_held("a fleet log line");
  logfile::write_line(level, message);
}

void log_info(std::string_view message) { log_line(logfile::kInfo, message); }
void log_warn(std::string_view message) { log_line(logfile::kWarning, message); }
void log_error(std::string_view message) { log_line(logfile::kError, message); }

void deliver_event(const EventCallback& callback, ServiceEvent event) {
  ServiceShared::check_not_held("the event callback");
  // Both a null pointer and a pointer to an empty function count as no callback; the lock check
  // above runs even then.
  if (!callback || !*callback) return;
  try {
    (*callback)(std::move(event));
  } catch (const std::exception& e) {
    log_line(logfile::kError, std::string("il destinatario degli eventi ha fallito: ") + e.what());
  } catch (...) {
    log_line(logfile::kError, "il destinatario degli eventi ha fallito");
  }
}

namespace {

void report_member_status(ServiceShared& shared, const EventCallback& callback, bool always) {
  // Comparing and storing happen under one lock, and the optional carries a copy out for delivery
  // after it. The state is stored before the callback runs, so a callback that throws does not
  // cause the same state to be reported again by the next update.
  std::optional<engine::SyncState> reported = shared.with([always](SharedState& s) {
    engine::SyncState now = fleet_wide_state(s.member_states);
    if (now == s.state && !always) return std::optional<engine::SyncState>();
    s.state = now;
    return std::optional<engine::SyncState>(std::move(now));
  });
  if (!reported) return;
  deliver_event(
      callback,
      ServiceEvent{std::nullopt, std::nullopt,
                   engine::EngineEvent(engine::EngineEvent::StateChanged{std::move(*reported)})});
}

}  // namespace

void update_member_status(ServiceShared& shared, const EventCallback& callback) {
  ServiceShared::check_not_held("fleet::update_member_status");
  report_member_status(shared, callback, false);
}

void announce_member_status(ServiceShared& shared, const EventCallback& callback) {
  ServiceShared::check_not_held("fleet::announce_member_status");
  report_member_status(shared, callback, true);
}

}  // namespace service::fleet
