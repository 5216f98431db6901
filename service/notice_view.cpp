/*
 * Turns a notice into its textual names and its debug form. The names come from tables indexed by
 * the active case's position in NoticeViewCases::Variant, so table order and variant order have to
 * change together. render_to starts a record with the case name, visits the active case to add its
 * members through the matching add_fields overload, and closes the record. Cases without members
 * have no overload and contribute the name alone.
 */
#include "service/notice_view.h"

#include <type_traits>

#include "platform/text/render.h"
#include "protocol/renderings.h"

namespace service {
namespace {

using platform::render::RecordWriter;

// Entry i names alternative i of NoticeViewCases::Variant: SharesAdded is the fifth alternative,
// so its index 4 picks the fifth name. A missing entry would still compile and leave an empty name
// at the end.
constexpr std::array<std::string_view, NoticeView::kCaseCount> kNoticeNames{
    "WorkspaceArchived",     "WorkspaceRenamed",
    "WorkspacesUnavailable", "WorkspacesAvailable",
    "SharesAdded",           "ShareRevoked",
    "ShareRightsChanged",    "ShareFolderRemoved",
    "PleskBackupRemoved",    "PleskBackupFolderRemoved",
    "PleskBackupNoSpace",    "PleskBackupChoice",
    "PleskBackupArchived",   "DeviceWipeRequested",
    "ModuleDisabled",        "WebTodo",
};

void add_fields(RecordWriter& record, const NoticeView::WorkspaceArchived& notice) {
  record.field("path", notice.path).field("reason", notice.reason);
}
void add_fields(RecordWriter& record, const NoticeView::WorkspaceRenamed& notice) {
  record.field("from", notice.from).field("to", notice.to);
}
void add_fields(RecordWriter& record, const NoticeView::SharesAdded& notice) {
  record.field("count", notice.count).field("name", notice.name).field("owner", notice.owner);
}
void add_fields(RecordWriter& record, const NoticeView::ShareRevoked& notice) {
  record.field("name", notice.name);
}
void add_fields(RecordWriter& record, const NoticeView::ShareRightsChanged& notice) {
  record.field("name", notice.name).field("edit", notice.edit);
}
void add_fields(RecordWriter& record, const NoticeView::ShareFolderRemoved& notice) {
  record.field("name", notice.name);
}
void add_fields(RecordWriter& record, const NoticeView::PleskBackupNoSpace& notice) {
  record.field("required", notice.required).field("available", notice.available);
}
void add_fields(RecordWriter& record, const NoticeView::PleskBackupArchived& notice) {
  record.field("path", notice.path);
}
void add_fields(RecordWriter& record, const NoticeView::ModuleDisabled& notice) {
  record.field("module", notice.module);
}
void add_fields(RecordWriter& record, const NoticeView::WebTodo& notice) {
  record.field("items", notice.items);
}

// The add_fields overloads have to stand above this concept: argument-dependent lookup does not
// search the unnamed namespace, so one declared further down would not be found.
template <typename T>
concept HasFields = requires(RecordWriter& record, const T& value) {
  add_fields(record, value);
};

}  // namespace

void render_to(std::string& out, const WebTodoItem& item) {
  RecordWriter(out, "WebTodoItem")
      .field("kind", item.kind)
      .field("count", item.count)
      .field("url", item.url)
      .finish();
}

std::string_view NoticeView::variant_name() const { return kNoticeNames[index()]; }

std::string_view NoticeView::tag() const { return kNoticeTags[index()]; }

void render_to(std::string& out, const NoticeView& notice) {
  RecordWriter record(out, notice.variant_name());
  std::visit(
      [&](const auto& data) {
        using Data = std::remove_cvref_t<decltype(data)>;
        if constexpr (HasFields<Data>) {
          add_fields(record, data);
        } else {
          // Cases such as WorkspacesUnavailable come here. A new case that has a member but no
          // add_fields overload stops the build instead of rendering without its data.
          static_assert(std::is_empty_v<Data>, "a case with data lists its members");
        }
      },
      notice.value());
  record.finish();
}

}  // namespace service
