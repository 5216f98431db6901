#include "engine/engine_event.h"

#include <type_traits>

#include "engine/state_json.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"

namespace engine {
namespace {

using nlohmann::ordered_json;

constexpr std::array<std::string_view, EngineEvent::kCaseCount> kEventTypes{
    "state_changed",
    "progress",
    "attention_resolved",
    "item_synced",
    "conflict",
    "incompatible_name",
    "scanning",
    "rejected",
    "read_only_violation",
    "quota_full",
    "quota_updated",
    "mass_change_pending",
    "upload_guard_triggered",
    "locked",
    "item_error",
    "full_resync",
    "modified_while_removed",
    "renamed_to_excluded",
    "role_restricted",
    "local_copy_set_aside",
    "cross_perimeter_move",
    "selective_set_aside",
    "space_freed",
};

constexpr std::array<std::string_view, 9> kNameIssueCodes{
    "empty",         "dot_name",      "forbidden_char",
    "control_char",  "reserved_name", "trailing_dot_or_space",
    "name_too_long", "path_too_long", "collision"};

void add_quota(ordered_json& out, std::uint64_t used, const std::optional<std::uint64_t>& total) {
  out["used"] = used;
  out["total"] = json_or_null(total);
}

using E = EngineEventCases;

void add_fields(ordered_json& out, const E::StateChanged& e) { out["state"] = to_json(e.state); }
void add_fields(ordered_json& out, const E::Progress& e) {
  out["pending_uploads"] = e.pending_uploads;
  out["pending_downloads"] = e.pending_downloads;
  out["bytes_done"] = e.bytes_done;
  out["bytes_total"] = e.bytes_total;
}
void add_fields(ordered_json& out, const E::AttentionResolved& e) { out["path"] = e.path; }
void add_fields(ordered_json& out, const E::ItemSynced& e) {
  out["path"] = e.path;
  out["direction"] = e.direction.wire_name();
  out["action"] = e.action.wire_name();
}
void add_fields(ordered_json& out, const E::Conflict& e) {
  out["path"] = e.path;
  out["conflict_copy"] = e.conflict_copy;
}
void add_fields(ordered_json& out, const E::IncompatibleName& e) {
  out["remote_path"] = e.remote_path;
  out["issue"] = to_json(e.issue);
  if (e.remote_parent_id) out["remote_parent_id"] = *e.remote_parent_id;
  if (e.remote_parent_web_url) out["remote_parent_web_url"] = *e.remote_parent_web_url;
}
void add_fields(ordered_json& out, const E::Scanning& e) { out["path"] = e.path; }
void add_fields(ordered_json& out, const E::Rejected& e) {
  out["path"] = e.path;
  if (e.reason) out["reason"] = e.reason->wire_name();
}
void add_fields(ordered_json& out, const E::ReadOnlyViolation& e) {
  out["path"] = e.path;
  out["reason"] = e.reason.wire_name();
  out["conflict_copy"] = json_or_null(e.conflict_copy);
}
void add_fields(ordered_json& out, const E::QuotaFull& e) { add_quota(out, e.used, e.total); }
void add_fields(ordered_json& out, const E::QuotaUpdated& e) { add_quota(out, e.used, e.total); }
void add_fields(ordered_json& out, const E::MassChangePending& e) {
  out["id"] = e.id;
  out["kind"] = e.kind.wire_name();
  out["direction"] = e.direction.wire_name();
  out["count"] = e.count;
  out["sample_paths"] = e.sample_paths;
  if (!e.shared_folders.empty()) out["shared_folders"] = e.shared_folders;
}
void add_fields(ordered_json& out, const E::UploadGuardTriggered& e) {
  out["modified"] = e.modified;
  out["suspicious"] = e.suspicious;
  out["ransomware"] = e.ransomware;
  out["encrypted"] = e.encrypted;
  out["sample_paths"] = e.sample_paths;
}
void add_fields(ordered_json& out, const E::Locked& e) { out["path"] = e.path; }
void add_fields(ordered_json& out, const E::ItemError& e) {
  out["path"] = e.path;
  out["error"] = to_json(e.error);
}
void add_fields(ordered_json&, const E::FullResync&) {}
void add_fields(ordered_json& out, const E::ModifiedWhileRemoved& e) { out["path"] = e.path; }
void add_fields(ordered_json& out, const E::RenamedToExcluded& e) {
  out["path"] = e.path;
  out["new_name"] = e.new_name;
}
void add_fields(ordered_json& out, const E::RoleRestricted& e) {
  out["path"] = e.path;
  out["action"] = e.action.wire_name();
}
void add_fields(ordered_json& out, const E::LocalCopySetAside& e) {
  out["path"] = e.path;
  out["aside"] = e.aside;
}
void add_fields(ordered_json& out, const E::CrossPerimeterMove& e) {
  out["path"] = e.path;
  out["waiting"] = e.waiting;
}
void add_fields(ordered_json& out, const E::SelectiveSetAside& e) {
  out["path"] = e.path;
  out["aside"] = e.aside;
}
void add_fields(ordered_json& out, const E::SpaceFreed& e) {
  out["files"] = e.files;
  out["bytes"] = e.bytes;
}

}  // namespace

std::string_view EngineEvent::type_name() const { return kEventTypes[index()]; }

nlohmann::ordered_json to_json(const platform::NameIssue& issue) {
  using K = platform::NameIssue::Kind;
  ordered_json out = ordered_json::object();
  out["code"] = kNameIssueCodes[static_cast<std::size_t>(issue.kind)];
  switch (issue.kind) {
    case K::ForbiddenChar:
    case K::ControlChar: {
      std::string ch;
      platform::unicode::append_utf8(ch, issue.ch);
      out["ch"] = ch;
      break;
    }
    case K::NameTooLong:
    case K::PathTooLong:
      out["len"] = issue.len;
      out["max"] = issue.max;
      break;
    case K::Collision:
      out["other"] = issue.other;
      break;
    case K::Empty:
    case K::DotName:
    case K::ReservedName:
    case K::TrailingDotOrSpace:
      break;
  }
  return out;
}

nlohmann::ordered_json to_json(const EngineEvent& event) {
  ordered_json out = ordered_json::object();
  out["type"] = event.type_name();
  std::visit([&](const auto& data) { add_fields(out, data); }, event.value());
  return out;
}

std::string to_json_text(const EngineEvent& event) {
  return protocol::compact_json(to_json(event));
}

}  // namespace engine
