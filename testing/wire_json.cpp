/*
 * Builds the JSON of server answers from protocol records. The value_json overloads write the
 * member types that have a shape of their own, and record_json in the detail header chooses among
 * them by type as it walks a record's declared members. entry_json, error_object_json and
 * login_response_json start from that kind of result and erase, nest or merge members. The
 * functions share no state, so a result depends on the arguments alone.
 */
#include "testing/wire_json.h"

namespace test_support {
namespace wire_detail {

Json value_json(const std::string& text) { return text; }
Json value_json(bool flag) { return flag; }
Json value_json(std::uint32_t number) { return number; }
Json value_json(std::uint64_t number) { return number; }
Json value_json(const protocol::ErrorCode& code) { return std::string(code.wire_name()); }

Json value_json(const protocol::TenantRef& tenant) {
  return Json{{"id", tenant.id}, {"name", tenant.name}};
}

Json value_json(const protocol::AccountGroup& group) {
  // The optional members are tested by hand because this overload does not pass through
  // write_member; an absent one leaves no key.
  Json out{{"id", group.id}, {"name", group.name}};
  if (group.role) out["role"] = value_json(*group.role);
  if (group.role_label) out["role_label"] = *group.role_label;
  return out;
}

Json value_json(const protocol::OrgLogo& logo) {
  Json out{{"url", logo.url}, {"hash", logo.hash}};
  if (logo.content_type) out["content_type"] = *logo.content_type;
  if (logo.source) out["source"] = *logo.source;
  return out;
}

// Keyed by kind, as the account answer carries them.
Json value_json(const std::vector<protocol::WebLink>& links) {
  // Overload resolution prefers this function to the vector template, which would write an array.
  // Two links of one kind share a key, so the later url replaces the earlier.
  Json out = Json::object();
  for (const auto& link : links) out[std::string(value_json(link.kind))] = link.url;
  return out;
}

Json value_json(const protocol::ModuleCounts& counts) {
  Json out = Json::object();
  for (const auto& [kind, count] : counts) out[std::string(value_json(kind))] = count;
  return out;
}

void account_members(const protocol::AccountStatus& status, Json& out) {
  if (status.share_review) out["share_review"] = Json{{"old_links", *status.share_review}};
  // Presence is tested first and the value second, so a present false is written as "not_synced"
  // and an absent setting adds no member.
  if (status.workspaces_default_sync) {
    out["workspaces_default_sync"] = *status.workspaces_default_sync ? "synced" : "not_synced";
  }
}

}  // namespace wire_detail

namespace {
constexpr std::string_view kUnixEpochText = "1970-01-01T00:00:00Z";
}  // namespace

nlohmann::ordered_json entry_json(const protocol::Entry& entry, const EntryShape& shape) {
  nlohmann::ordered_json out = wire_json(entry);
  if (entry.parent_id && entry.parent_id->text() == shape.root_id) out.erase("parent_id");
  if (!shape.sparse) return out;
  // Size and digest go together or not at all: a folder of size 0 without a digest loses both,
  // while a folder of size 5 or an empty file keeps both.
  if (entry.kind == protocol::NodeKind::Folder && entry.size == 0 && !entry.sha256) {
    out.erase("size");
    out.erase("sha256");
  }
  if (entry.downloadable) out.erase("downloadable");
  if (entry.status == protocol::AvailabilityStatus::Available) out.erase("status");
  if (!entry.read_only) out.erase("read_only");
  if (entry.modified_at.text() == kUnixEpochText) out.erase("modified_at");
  if (entry.path.empty()) out.erase("path");
  return out;
}

nlohmann::ordered_json error_object_json(const protocol::ApiError& error,
                                         std::string_view root_id) {
  nlohmann::ordered_json out{{"code", std::string(error.code.wire_name())},
                             {"message", error.message}};
  if (error.retry_after_s) out["retry_after_s"] = *error.retry_after_s;
  if (error.current) out["current"] = entry_json(*error.current, {.root_id = root_id});
  if (error.current_offset) out["current_offset"] = *error.current_offset;
  if (error.min_version) out["min_version"] = *error.min_version;
  if (error.moved) out["moved"] = wire_json(*error.moved);
  return out;
}

nlohmann::ordered_json login_response_json(const protocol::LoginResponse& response) {
  nlohmann::ordered_json out{{"result", std::string(response.tag().wire_name())}};
  // Without tokens the challenge is dereferenced untested, so a response must hold one of the two.
  const nlohmann::ordered_json members =
      response.tokens() ? wire_json(*response.tokens()) : wire_json(*response.two_factor());
  for (const auto& [key, value] : members.items()) out[key] = value;
  return out;
}

}  // namespace test_support
