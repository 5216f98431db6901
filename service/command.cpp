/*
 * Renders a command as text for debugging: its case name, followed by its members if it has any.
 * The name is looked up by the command's index, and overload resolution finds the function that
 * adds the members of that type. Whether such a function exists is decided at compile time, so a
 * command with members but no rendering does not build.
 */
#include "service/command.h"

#include <array>
#include <map>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/text/render.h"

namespace service {
namespace {

using platform::render::RecordWriter;

// The order must follow the indices that index() returns, as the name is taken by position: index
// 1 reads "Pause". Too few names would still compile and leave empty ones at the end.
constexpr std::array<std::string_view, Command::kCaseCount> kCommandCaseNames{
    "SyncNow",
    "Pause",
    "Resume",
    "ResolveMassChange",
    "RetryUploads",
    "RetryFailedItems",
    "SetSelection",
    "SetWorkspaceSelected",
    "SetShareSelected",
    "SetPleskBackupSelected",
    "PleskBackupChoice",
    "LegalPageOpened",
    "SetProtection",
    "ResolveUploadGuard",
    "Shutdown",
};

// The workspace choices of a selection: `{"w1": true, "w2": false}`, in key order.
struct WorkspaceChoices {
  // A reference, so the wrapper must not outlive the command; it is only made as a temporary
  // inside the call that renders it.
  const std::map<std::string, bool>& choices;

  friend void render_to(std::string& out, const WorkspaceChoices& workspaces) {
    out += '{';
    bool first = true;
    for (const auto& [id, selected] : workspaces.choices) {
      if (!first) out += ", ";
      first = false;
      platform::render::quote_to(out, id);
      out += ": ";
      platform::render_to(out, selected);
    }
    out += '}';
  }
};

void add_command_fields(RecordWriter& record, const Command::ResolveMassChange& command) {
  record.field("id", command.id).field("accept", command.accept);
}
void add_command_fields(RecordWriter& record, const Command::SetSelection& command) {
  record.field("online_only", command.online_only)
      .field("workspaces", WorkspaceChoices{command.workspaces});
}
void add_command_fields(RecordWriter& record, const Command::SetWorkspaceSelected& command) {
  record.field("id", command.id).field("selected", command.selected);
}
void add_command_fields(RecordWriter& record, const Command::SetShareSelected& command) {
  record.field("id", command.id).field("selected", command.selected);
}
void add_command_fields(RecordWriter& record, const Command::SetPleskBackupSelected& command) {
  record.field("selected", command.selected);
}
void add_command_fields(RecordWriter& record, const Command::PleskBackupChoice& command) {
  record.field("keep", command.keep);
}
void add_command_fields(RecordWriter& record, const Command::SetProtection& command) {
  record.field("protection", command.protection);
}
void add_command_fields(RecordWriter& record, const Command::ResolveUploadGuard& command) {
  record.field("resume", command.resume);
}

// New overloads belong above this concept. They live in an unnamed namespace, where lookup by
// argument type does not find them, so one declared further down would not be seen.
template <typename T>
concept HasCommandFields = requires(RecordWriter& record, const T& value) {
  add_command_fields(record, value);
};

}  // namespace

std::string Command::debug_text() const {
  std::string out;
  RecordWriter record(out, kCommandCaseNames[index()]);
  std::visit(
      [&](const auto& data) {
        using Data = std::remove_cvref_t<decltype(data)>;
        if constexpr (HasCommandFields<Data>) {
          add_command_fields(record, data);
        } else {
          // Reached by types without an overload. An empty one such as a plain pause renders as
          // its name alone; one that has gained a member stops the build here.
          static_assert(std::is_empty_v<Data>, "a command with data renders its members");
        }
      },
      value());
  // The record writes into `out`, so it has to be finished before the text is returned.
  record.finish();
  return out;
}

}  // namespace service
