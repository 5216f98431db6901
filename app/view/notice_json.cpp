/*
 * Writes service events and the upload-guard alert as JSON. service_event_value puts the optional
 * perimeter and space into an object, then lets either the engine's writer or write_notice_body
 * append to that same object; write_notice is the compact text of the result. For a notice, a
 * visitor picks the write_members overload of the case held, and a case without one is written as
 * its type alone.
 */
#include "app/view/notice_json.h"

#include <type_traits>
#include <variant>

#include "app/view/engine_event_json.h"
#include "protocol/compact_json.h"

namespace app::view {
namespace {

using N = service::NoticeViewCases;

Json web_todo_item(const service::WebTodoItem& item) {
  Json out = Json::object();
  out["kind"] = item.kind;
  out["count"] = item.count;
  out["url"] = item.url;
  return out;
}

// The members after "type"; the cases without data write none.
void write_members(const N::WorkspaceArchived& n, Json& out) {
  out["path"] = n.path;
  out["reason"] = n.reason.wire_name();
}
void write_members(const N::WorkspaceRenamed& n, Json& out) {
  out["from"] = n.from;
  out["to"] = n.to;
}
void write_members(const N::SharesAdded& n, Json& out) {
  out["count"] = n.count;
  out["name"] = n.name;
  out["owner"] = n.owner;
}
void write_members(const N::ShareRevoked& n, Json& out) { out["name"] = n.name; }
void write_members(const N::ShareRightsChanged& n, Json& out) {
  out["name"] = n.name;
  out["edit"] = n.edit;
}
void write_members(const N::ShareFolderRemoved& n, Json& out) { out["name"] = n.name; }
void write_members(const N::PleskBackupNoSpace& n, Json& out) {
  out["required"] = n.required;
  out["available"] = n.available;
}
void write_members(const N::PleskBackupArchived& n, Json& out) { out["path"] = n.path; }
void write_members(const N::ModuleDisabled& n, Json& out) { out["module"] = n.module; }
void write_members(const N::WebTodo& n, Json& out) {
  // An empty list is written as [], so "items" is present in either case.
  out["items"] = array_of(n.items, web_todo_item);
}

// True when an overload above accepts the case. Overloads must stay declared before this point:
// one placed lower in the namespace is not found, and its case would count as having no members.
template <typename T>
concept HasMembers = requires(const T& notice, Json& out) {
  write_members(notice, out);
};

// Appends the notice's "type" and members to the open `object`.
void write_notice_body(const service::NoticeView& notice, Json& object) {
  object["type"] = notice.tag();
  std::visit(
      [&](const auto& data) {
        using Data = std::remove_cvref_t<decltype(data)>;
        if constexpr (HasMembers<Data>) {
          write_members(data, object);
        } else {
          // Reached only by cases without an overload. A new case that has data but no
          // write_members stops the build here, rather than losing its data silently.
          static_assert(std::is_empty_v<Data>, "a notice with data writes its members");
        }
      },
      notice.value());
}

}  // namespace

Json service_event_value(const service::ServiceEvent& event) {
  Json out = Json::object();
  // An unset perimeter or space leaves its key out; it is not written as null.
  if (event.perimeter) out["perimeter"] = *event.perimeter;
  if (event.space) out["space"] = *event.space;
  if (const auto* engine_event = std::get_if<engine::EngineEvent>(&event.payload)) {
    write_engine_event(*engine_event, out);
  } else {
    // std::get throws std::bad_variant_access if the payload is not a notice, so a further payload
    // type needs its own branch before this one.
    write_notice_body(std::get<service::NoticeView>(event.payload), out);
  }
  return out;
}

std::string write_notice(const service::ServiceEvent& event) {
  return protocol::compact_json(service_event_value(event));
}

Json write_upload_guard(const service::UploadGuardView& guard) {
  Json out = Json::object();
  out["modified"] = guard.modified;
  out["suspicious"] = guard.suspicious;
  out["ransomware"] = guard.ransomware;
  out["encrypted"] = guard.encrypted;
  out["reported"] = guard.reported;
  out["restore_point_url"] = or_null(guard.restore_point_url);
  out["restore_point_known"] = guard.restore_point_known;
  out["paths"] = text_array(guard.paths);
  return out;
}

}  // namespace app::view
