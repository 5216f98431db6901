/*
 * Turns a workspace layout into JSON and back, and keeps the user's choices in it consistent.
 * Reading goes through the declarations in the header, while writing builds each object by hand
 * here, so a new member must be added in both places. to_json and save share layout_json and
 * therefore give the same members in the same order.
 */
#include "service/state/layout.h"

#include "protocol/compact_json.h"
#include "protocol/json_text/record.h"

namespace service::state {
namespace {

using Json = nlohmann::ordered_json;

Json space_folder_json(const SpaceFolder& entry) {
  Json value = Json::object();
  value["folder"] = entry.folder;
  value["server_name"] = entry.server_name;
  return value;
}

Json pending_archive_json(const PendingArchive& entry) {
  Json value = Json::object();
  value["id"] = entry.id;
  value["name"] = entry.name;
  value["folder"] = entry.folder;
  // The reason is written in its text form, although reading also takes an object form.
  value["reason"] = entry.reason.wire_name();
  return value;
}

Json archived_space_json(const ArchivedSpace& entry) {
  Json value = Json::object();
  value["id"] = entry.id;
  value["name"] = entry.name;
  value["path"] = entry.path;
  value["reason"] = entry.reason.wire_name();
  value["at_ms"] = entry.at_ms;
  return value;
}

// An ordered object keeps members in the order they are assigned, so the order of these statements
// is the order in the file.
Json layout_json(const Layout& layout) {
  Json value = Json::object();
  value["folder_name"] = name_json(layout.folder_name);
  value["archive_name"] = name_json(layout.archive_name);
  value["excluded"] = id_set_json(layout.excluded);
  value["selected"] = id_set_json(layout.selected);
  value["selection_v16"] = layout.selection_v16;
  value["evicting"] = id_set_json(layout.evicting);
  Json folders = Json::object();
  // The map iterates in byte order of the ids, so "10" is written before "9".
  for (const auto& [id, entry] : layout.folders) folders[id] = space_folder_json(entry);
  value["folders"] = std::move(folders);
  Json pending = Json::array();
  for (const PendingArchive& entry : layout.pending_archive) {
    pending.push_back(pending_archive_json(entry));
  }
  value["pending_archive"] = std::move(pending);
  Json archived = Json::array();
  for (const ArchivedSpace& entry : layout.archived) archived.push_back(archived_space_json(entry));
  value["archived"] = std::move(archived);
  return value;
}

}  // namespace

std::expected<Layout, protocol::DecodeError> Layout::from_json(std::string_view text) {
  return protocol::json_text::read_body<Layout>(text);
}

std::string Layout::to_json() const { return protocol::pretty_json(layout_json(*this)); }

Layout Layout::load(const std::string& state_folder) {
  return load_layout_file<Layout>(state_folder, kLayoutFile);
}

platform::FsResult<void> Layout::save(const Layout& layout, const std::string& state_folder) {
  return save_layout_file(state_folder, kLayoutFile, layout_json(layout));
}

bool Layout::is_undecided(std::string_view id) const {
  return !selected.contains(id) && !excluded.contains(id);
}

void Layout::set_selected(const std::string& id, bool choice) {
  // Each branch takes the id out of the other set first, so an id is never both selected and
  // excluded.
  if (choice) {
    excluded.erase(id);
    selected.insert(id);
  } else {
    selected.erase(id);
    excluded.insert(id);
  }
}

bool Layout::migrate_selection_v16() {
  if (selection_v16) return false;
  for (std::string& id : collect_ids()) selected.insert(std::move(id));
  // The flag is set even when no id was added, so the result is true on the first run whatever the
  // folders hold.
  selection_v16 = true;
  return true;
}

std::vector<std::string> Layout::collect_ids() const {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : folders) {
    if (!excluded.contains(id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace service::state
