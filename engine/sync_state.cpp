/*
 * Renders pause and blocked reasons, stop reasons, engine states and item errors as text for the
 * log. Names are looked up in tables by enum value or variant position. The variant types go
 * through render_case, which opens a record under the case's name, lets the matching
 * add_state_fields overload add the data and then finishes the record. Whether a case has such an
 * overload is settled at compile time, so a new case with data does not build until its members
 * are listed here.
 */
#include "engine/sync_state.h"

#include <array>
#include <type_traits>

#include "platform/text/render.h"
#include "protocol/renderings.h"

namespace engine {
namespace {

using platform::render::RecordWriter;

constexpr std::array<std::string_view, kPauseReasonCount> kPauseReasonNames{
    "QuotaFull", "StorageFull", "Maintenance", "MassChangePending", "User", "SpaceNotConfigured"};

// The log spellings are kept apart from the JSON names in state_json.cpp, but both tables follow
// the order of StopReasonCases::Variant. A case inserted in the middle of the variant shifts
// index() for the later ones, so both tables need their new entry at that same place.
constexpr std::array<std::string_view, StopReason::kCaseCount> kStopReasonNames{
    "NotEnabled",
    "DeviceRevoked",
    "DeviceWipe",
    "LoginRequired",
    "ClientTooOld",
    "ArchiveMoved",
    "LocalRootUnavailable",
    "TwoFactorSetupRequired",
    "EmailNotVerified",
    "ServerError",
    "SyncUnavailable",
    "TwoFactorReauthRequired",
    "OrganizationSuspended",
    "IpNotAllowed",
    "LegalAcceptanceRequired",
    "WorkspaceAccessRevoked",
    "ShareRevoked",
    "PleskBackupDisabled",
};

constexpr std::array<std::string_view, SyncState::kCaseCount> kSyncStateNames{
    "Idle", "Syncing", "Offline", "KeychainUnavailable", "Paused", "Stopped"};

constexpr std::array<std::string_view, kBlockedReasonCount> kBlockedReasonNames{
    "Ransomware", "OfficeMacros", "FileType", "Unknown"};

constexpr std::array<std::string_view, SyncError::kCaseCount> kSyncErrorNames{
    "Server",           "ServerUnknown", "Blocked",  "RetriesExhausted",
    "RepeatedConflict", "Network",       "Protocol", "LocalFs"};

// The members of the cases that carry data, in declaration order. A case without data has no
// overload and renders as its bare name.
void add_state_fields(RecordWriter& record, const StopReason::ClientTooOld& stop) {
  record.field("min_version", stop.min_version);
}
void add_state_fields(RecordWriter& record, const StopReason::ArchiveMoved& stop) {
  record.field("new_url", stop.new_url);
}
void add_state_fields(RecordWriter& record, const StopReason::ServerError& stop) {
  record.field("code", stop.code)
      .field("raw_code", stop.raw_code)
      .field("http_status", stop.http_status)
      .field("message", stop.message);
}
void add_state_fields(RecordWriter& record, const StopReason::LegalAcceptanceRequired& stop) {
  record.field("url", stop.url);
}
void add_state_fields(RecordWriter& record, const SyncState::Paused& state) {
  record.field("reason", state.reason);
}
// The reason is itself a StopReason, so its record nests in this one: Stopped { reason:
// ClientTooOld { min_version: None } }.
void add_state_fields(RecordWriter& record, const SyncState::Stopped& state) {
  record.field("reason", state.reason);
}
void add_state_fields(RecordWriter& record, const SyncError::Server& error) {
  record.field("code", error.code);
}
void add_state_fields(RecordWriter& record, const SyncError::ServerUnknown& error) {
  record.field("raw_code", error.raw_code)
      .field("http_status", error.http_status)
      .field("message", error.message);
}
// Writes all four members, with None for an absent one, whereas the JSON form drops an absent
// family or blocked_by.
void add_state_fields(RecordWriter& record, const SyncError::Blocked& error) {
  record.field("reason", error.reason)
      .field("message", error.message)
      .field("family", error.family)
      .field("blocked_by", error.blocked_by);
}
void add_state_fields(RecordWriter& record, const SyncError::RetriesExhausted& error) {
  record.field("attempts", error.attempts);
}
void add_state_fields(RecordWriter& record, const SyncError::RepeatedConflict& error) {
  record.field("copies", error.copies);
}
void add_state_fields(RecordWriter& record, const SyncError::LocalFs& error) {
  record.field("kind", error.kind);
}

// The overloads have to stand above this concept. Ordinary lookup from a template sees only
// functions declared before it, and argument-dependent lookup, which could find later ones, does
// not reach into an unnamed namespace.
template <typename T>
concept HasFields = requires(RecordWriter& record, const T& value) {
  add_state_fields(record, value);
};

// V is deduced from the OneOf base of StopReason, SyncState or SyncError, so one template serves
// all three.
template <typename V>
void render_case(std::string& out, const OneOf<V>& value, std::string_view name) {
  RecordWriter record(out, name);
  std::visit(
      [&](const auto& data) {
        using Data = std::remove_cvref_t<decltype(data)>;
        if constexpr (HasFields<Data>) {
          add_state_fields(record, data);
        } else {
          // Checked only for cases without an overload. Data must have its reference stripped
          // first: is_empty_v is false for a reference type, so even Idle would fail here.
          static_assert(std::is_empty_v<Data>, "a case with data lists its members");
        }
      },
      value.value());
  record.finish();
}

}  // namespace

std::string_view variant_name(PauseReason reason) {
  return kPauseReasonNames[static_cast<std::size_t>(reason)];
}

// Appends the bare name to what the string already holds, so it can be used in the middle of a
// longer line.
void render_to(std::string& out, PauseReason reason) { out += variant_name(reason); }

std::string_view StopReason::variant_name() const { return kStopReasonNames[index()]; }

void render_to(std::string& out, const StopReason& reason) {
  render_case(out, reason, reason.variant_name());
}

std::string_view SyncState::variant_name() const { return kSyncStateNames[index()]; }

void render_to(std::string& out, const SyncState& state) {
  render_case(out, state, state.variant_name());
}

std::string_view variant_name(BlockedReason reason) {
  return kBlockedReasonNames[static_cast<std::size_t>(reason)];
}

void render_to(std::string& out, BlockedReason reason) { out += variant_name(reason); }

std::string_view SyncError::variant_name() const { return kSyncErrorNames[index()]; }

void render_to(std::string& out, const SyncError& error) {
  render_case(out, error, error.variant_name());
}

}  // namespace engine
