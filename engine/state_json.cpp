/*
 * Turns engine states, stop reasons and item errors into JSON for the front end. Names come from
 * tables indexed by enum value or variant position, and the data of a case comes from layouts that
 * pair a JSON member name with the field it is read from. The state form calls the stop-reason
 * form for its nested reason, so a stopped state and a bare stop reason share one shape. The
 * objects are ordered_json, which keeps insertion order, so the order of the writes is the order
 * in the output.
 */
#include "engine/state_json.h"

#include <array>
#include <string>
#include <tuple>

#include "engine/json_members.h"

namespace engine {
namespace {

using nlohmann::ordered_json;

constexpr std::array<std::string_view, kPauseReasonCount> kPauseReasonWireNames{
    "quota_full",          "storage_full", "maintenance",
    "mass_change_pending", "user",         "space_not_configured"};

constexpr std::array<std::string_view, kBlockedReasonCount> kBlockedReasonWireNames{
    "ransomware", "office_macros", "file_type", "unknown"};

constexpr std::array<std::string_view, SyncState::kCaseCount> kStateWireNames{
    "idle", "syncing", "offline", "keychain_unavailable", "paused", "stopped"};

// Positions must match StopReasonCases::Variant, because index() picks the entry: ServerError is
// the tenth alternative, index 9, and gets "server_error". One name too many fails to compile, but
// one too few still builds and leaves an empty name at the end.
constexpr std::array<std::string_view, StopReason::kCaseCount> kStopWireNames{
    "not_enabled",
    "device_revoked",
    "device_wipe",
    "login_required",
    "client_too_old",
    "archive_moved",
    "local_root_unavailable",
    "two_factor_setup_required",
    "email_not_verified",
    "server_error",
    "sync_unavailable",
    "two_factor_reauth_required",
    "organization_suspended",
    "ip_not_allowed",
    "legal_acceptance_required",
    "workspace_access_revoked",
    "share_revoked",
    "plesk_backup_disabled",
};

constexpr std::array<std::string_view, SyncError::kCaseCount> kErrorSourceWireNames{
    "server",  "server_unknown", "blocked", "retries_exhausted", "repeated_conflict",
    "network", "protocol",       "local_fs"};

using Stop = StopReason;
using Error = SyncError;

// The members of the cases that carry data; the others have none.
constexpr auto kStopLayouts = std::tuple{
    layout(member("min_version", &Stop::ClientTooOld::min_version)),
    layout(member("new_url", &Stop::ArchiveMoved::new_url)),
    layout(member("code", &Stop::ServerError::code),
           member("raw_code", &Stop::ServerError::raw_code),
           member("http_status", &Stop::ServerError::http_status),
           member("message", &Stop::ServerError::message)),
    layout(member("url", &Stop::LegalAcceptanceRequired::url)),
};

constexpr auto kErrorLayouts = std::tuple{
    layout(member("code", &Error::Server::code)),
    layout(member("raw_code", &Error::ServerUnknown::raw_code),
           member("http_status", &Error::ServerUnknown::http_status),
           member("message", &Error::ServerUnknown::message)),
    layout(member("reason", &Error::Blocked::reason), member("message", &Error::Blocked::message),
           member_if_present("family", &Error::Blocked::family),
           member_if_present("blocked_by", &Error::Blocked::blocked_by)),
    layout(member("attempts", &Error::RetriesExhausted::attempts)),
    layout(member("copies", &Error::RepeatedConflict::copies)),
    layout(member("kind", &Error::LocalFs::kind)),
};

}  // namespace

std::string_view wire_name(PauseReason reason) {
  return kPauseReasonWireNames[static_cast<std::size_t>(reason)];
}

std::string_view wire_name(BlockedReason reason) {
  return kBlockedReasonWireNames[static_cast<std::size_t>(reason)];
}

std::string_view wire_name(const StopReason& reason) { return kStopWireNames[reason.index()]; }

nlohmann::ordered_json to_json(const StopReason& reason) {
  const std::string name(wire_name(reason));
  ordered_json fields = ordered_json::object();
  write_case_members(fields, reason, kStopLayouts);
  // Empty only for a case without data. A ClientTooOld with no min_version still writes a null
  // member, so it gives {"client_too_old":{"min_version":null}} and not the bare string.
  if (fields.empty()) return name;
  ordered_json out = ordered_json::object();
  out[name] = std::move(fields);
  return out;
}

nlohmann::ordered_json to_json(const SyncState& state) {
  ordered_json out = ordered_json::object();
  out["state"] = kStateWireNames[state.index()];
  if (const auto* paused = state.get_if<SyncState::Paused>()) {
    out["reason"] = wire_name(paused->reason);
  } else if (const auto* stopped = state.get_if<SyncState::Stopped>()) {
    out["reason"] = to_json(stopped->reason);
  }
  return out;
}

nlohmann::ordered_json to_json(const SyncError& error) {
  ordered_json out = ordered_json::object();
  out["source"] = kErrorSourceWireNames[error.index()];
  // The members land beside "source" and are not nested under the case name as in a stop reason:
  // RetriesExhausted{7} gives {"source":"retries_exhausted","attempts":7}. No error layout may
  // therefore name a member "source".
  write_case_members(out, error, kErrorLayouts);
  return out;
}

}  // namespace engine
