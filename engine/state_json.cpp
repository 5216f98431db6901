#include "engine/state_json.h"

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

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

template <typename T>
void put_if_present(ordered_json& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

// The members of the stop reasons that carry data; the others have none.
void add_fields(ordered_json& out, const StopReason::ClientTooOld& stop) {
  out["min_version"] = json_or_null(stop.min_version);
}
void add_fields(ordered_json& out, const StopReason::ArchiveMoved& stop) {
  out["new_url"] = json_or_null(stop.new_url);
}
void add_fields(ordered_json& out, const StopReason::ServerError& stop) {
  out["code"] = stop.code.wire_name();
  out["raw_code"] = json_or_null(stop.raw_code);
  out["http_status"] = json_or_null(stop.http_status);
  out["message"] = json_or_null(stop.message);
}
void add_fields(ordered_json& out, const StopReason::LegalAcceptanceRequired& stop) {
  out["url"] = json_or_null(stop.url);
}

void add_fields(ordered_json& out, const SyncError::Server& error) {
  out["code"] = error.code.wire_name();
}
void add_fields(ordered_json& out, const SyncError::ServerUnknown& error) {
  out["raw_code"] = json_or_null(error.raw_code);
  out["http_status"] = json_or_null(error.http_status);
  out["message"] = json_or_null(error.message);
}
void add_fields(ordered_json& out, const SyncError::Blocked& error) {
  out["reason"] = wire_name(error.reason);
  out["message"] = json_or_null(error.message);
  put_if_present(out, "family", error.family);
  put_if_present(out, "blocked_by", error.blocked_by);
}
void add_fields(ordered_json& out, const SyncError::RetriesExhausted& error) {
  out["attempts"] = error.attempts;
}
void add_fields(ordered_json& out, const SyncError::RepeatedConflict& error) {
  out["copies"] = error.copies;
}
void add_fields(ordered_json& out, const SyncError::LocalFs& error) {
  out["kind"] = platform::wire_name(error.kind);
}

template <typename T>
concept HasFields = requires(ordered_json& out, const T& value) {
  add_fields(out, value);
};

// Writes the data of the value's case into `out`, member by member.
template <typename V>
void add_case_fields(ordered_json& out, const OneOf<V>& value) {
  std::visit(
      [&](const auto& data) {
        using Data = std::remove_cvref_t<decltype(data)>;
        if constexpr (HasFields<Data>) {
          add_fields(out, data);
        } else {
          static_assert(std::is_empty_v<Data>, "a case with data lists its members");
        }
      },
      value.value());
}

}  // namespace

std::string_view wire_name(PauseReason reason) {
  return kPauseReasonWireNames[static_cast<std::size_t>(reason)];
}

std::string_view wire_name(BlockedReason reason) {
  return kBlockedReasonWireNames[static_cast<std::size_t>(reason)];
}

nlohmann::ordered_json to_json(const StopReason& reason) {
  const std::string name(kStopWireNames[reason.index()]);
  ordered_json fields = ordered_json::object();
  add_case_fields(fields, reason);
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
  add_case_fields(out, error);
  return out;
}

}  // namespace engine
