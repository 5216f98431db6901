// The member status map and the fleet-wide state derived from it. Every member's last state is
// kept in `member_states`; the fleet shows the most severe of them, and reports it to the
// application only when it changes, as a `StateChanged` that names no member.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "engine/sync_state.h"
#include "service/service_event.h"
#include "service/service_shared.h"

namespace service::fleet {

// Higher is more severe: Idle and a member retired by the server 0, Syncing 1, paused by the
// user 2, Offline 3, no keychain or maintenance 4, out of room 5, a mass change awaiting the
// user 6, any other stop 9.
int severity_rank(const engine::SyncState& state);

// The most severe state of the map: the personal archive's first, then the others in key order,
// an equally severe later one never replacing an earlier one; Syncing for an empty map.
engine::SyncState fleet_wide_state(const std::map<std::string, engine::SyncState>& member_states);

// Writes one fleet log line. Must not be called under the lock of the shared state.
void log_line(std::string_view level, std::string_view message);
// The same at the INFO, AVVISO and ERRORE levels.
void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

// Calls the callback, if any, with the event. A callback that throws is logged at ERRORE and
// the exception goes no further: the fleet and its engines go on. Must not be called under the
// lock.
void deliver_event(const EventCallback& callback, ServiceEvent event);

// Recomputes the fleet-wide state and, when it differs from the last one reported, stores it and
// reports it through the callback after the lock is released. Must not be called under the lock.
void update_member_status(ServiceShared& shared, const EventCallback& callback);
// The same, but the state is reported even when it did not change: what the user is shown beside
// it changed (the first choice of folders was made), and the application reads the status again
// on a report. Must not be called under the lock.
void announce_member_status(ServiceShared& shared, const EventCallback& callback);

}  // namespace service::fleet
